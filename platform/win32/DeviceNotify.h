// Device change notifications to windows: RegisterDeviceNotification for a device interface
// class, delivered as WM_DEVICECHANGE (DBT_DEVICEARRIVAL / DBT_DEVICEREMOVECOMPLETE with a
// DEV_BROADCAST_DEVICEINTERFACE_A record) to the registered window; DBT_DEVNODES_CHANGED is
// broadcast to every top-level window of the process (the kernel starts the delivery when it
// starts, through listenForDeviceChanges()).
// The message is sent from the kernel's PnP thread with a time limit of 5000 ms, so that a window
// whose thread does not take messages cannot stall the kernel; the record lives until the window
// procedure has returned, also when the sender stopped waiting first.
#pragma once

#include "platform/win32/DeviceBroker.h"
#include "platform/win32/Window.h"

using HDEVNOTIFY = void*;

inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEQUERYREMOVE = 0x8001;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;
inline constexpr LRESULT BROADCAST_QUERY_DENY = 0x424D5144;
inline constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;
inline constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x00000004;

struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};

struct DEV_BROADCAST_DEVICEINTERFACE_A {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    char dbcc_name[1];
};
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_classguid) == 12 &&
              offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) == 28);

// `filter` is a DEV_BROADCAST_DEVICEINTERFACE_A naming the class (any class with
// DEVICE_NOTIFY_ALL_INTERFACE_CLASSES). Only window recipients are supported.
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

namespace win32 {
// Starts delivering device changes from the device broker in force (idempotent).
void listenForDeviceChanges();
} // namespace win32
