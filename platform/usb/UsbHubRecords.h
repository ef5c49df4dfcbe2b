// The records of the hub's user-mode I/O controls (IOCTL_USB_GET_NODE_INFORMATION and
// IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION), packed as they cross to user mode.
#pragma once

#include "platform/usb/UsbDescriptors.h"

#include <cstddef>

inline constexpr ULONG IOCTL_USB_GET_NODE_INFORMATION = 0x00220408;
inline constexpr ULONG IOCTL_USB_GET_NODE_CONNECTION_INFORMATION = 0x0022040C;
inline constexpr ULONG IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION = 0x00220410;

#pragma pack(push, 1)

// The fixed four-byte type puts the union at offset 4; the value tells which arm of it holds data.
enum USB_HUB_NODE : int32_t { UsbHub = 0, UsbMIParent = 1 };

struct USB_HUB_INFORMATION {
    USB_HUB_DESCRIPTOR HubDescriptor;
    BOOLEAN HubIsBusPowered;
};
// With no padding, the 71-byte descriptor and the one-byte flag make 72.
static_assert(sizeof(USB_HUB_INFORMATION) == 72);

struct USB_NODE_INFORMATION {
    USB_HUB_NODE NodeType;
    union {
        USB_HUB_INFORMATION HubInformation;
        ULONG NumberOfInterfaces;  // UsbMIParent
    } u;
};
static_assert(sizeof(USB_NODE_INFORMATION) == 76);
// 4 bytes of NodeType plus 2 into the hub descriptor: user mode reads the port count at byte 6.
static_assert(offsetof(USB_NODE_INFORMATION, u) + offsetof(USB_HUB_DESCRIPTOR, bNumberOfPorts) == 6);

struct USB_DESCRIPTOR_REQUEST {
    ULONG ConnectionIndex;
    USB_DEFAULT_PIPE_SETUP_PACKET SetupPacket;
    // Measure the header with offsetof, which gives 12; sizeof gives 13 because it counts this
    // byte.
    UCHAR Data[1];  // the answer follows
};
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, Data) == 12);

#pragma pack(pop)
