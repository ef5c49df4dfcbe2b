/*
 * Passes device changes from the broker on to windows as WM_DEVICECHANGE messages. Registering a
 * window, or calling listenForDeviceChanges, puts deliver on the current broker; deliver then
 * either broadcasts to the top-level windows or sends to the registrations whose class matches.
 * The registrations and the record of which broker is being listened to share one mutex.
 */
#include "platform/win32/DeviceNotify.h"

#include <cstddef>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

namespace {

struct Registration {
    HWND window;
    bool allClasses;
    GUID classGuid;
};

struct Notifications {
    std::mutex m;
    // A list, because the address of an element is the handle given to the caller and must stay
    // the same while others come and go.
    std::list<Registration> registrations;
    // Weak, so that listening does not keep a stopped kernel's broker alive.
    std::weak_ptr<win32::DeviceBroker> broker; // the broker our listener is on
    uint64_t listener = 0;
};

Notifications& state() {
    static Notifications* n = new Notifications;
    return *n;
}

BOOL collectTopLevel(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

void deliver(const win32::DeviceChange& change) {
    DWORD_PTR result = 0;
    if (change.kind == win32::DeviceChange::DevNodesChanged) {
        // A broadcast: every top-level window hears it, registered or not.
        std::vector<HWND> windows;
        EnumWindows(collectTopLevel, reinterpret_cast<LPARAM>(&windows));
        // Windows are told one after another, each with up to 5000 ms to answer, so three slow
        // ones can hold this thread for 15 seconds. The replies are not used.
        for (HWND w : windows)
            SendMessageTimeoutA(w, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0, SMTO_ABORTIFHUNG, 5000, &result);
        return;
    }
    std::vector<Registration> targets;
    {
        std::lock_guard<std::mutex> lk(state().m);
        // Copied so that the lock is free during the sends: a window may register or unregister
        // while it handles the message. A registration removed after this copy is still sent this
        // change.
        targets.assign(state().registrations.begin(), state().registrations.end());
    }
    for (auto& r : targets) {
        if (!r.allClasses && !(r.classGuid == change.interface.classGuid)) continue;
        // Sized for the fixed fields, the path and its terminating null: a path of 10 characters
        // takes the offset of dbcc_name plus 11 bytes.
        auto buf = std::make_shared<std::vector<char>>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) +
                                                       change.interface.path.size() + 1);
        auto* rec = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(buf->data());
        rec->dbcc_size = static_cast<DWORD>(buf->size());
        rec->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        rec->dbcc_classguid = change.interface.classGuid;
        std::memcpy(rec->dbcc_name, change.interface.path.c_str(), change.interface.path.size() + 1);
        WPARAM what = change.kind == win32::DeviceChange::InterfaceArrival ? DBT_DEVICEARRIVAL
                                                                           : DBT_DEVICEREMOVECOMPLETE;
        win32::sendMessageTimeoutWithData(r.window, WM_DEVICECHANGE, what, reinterpret_cast<LPARAM>(rec), 5000,
                                          buf, &result);
    }
}

// Puts our listener on the broker in force (a kernel started after the registration gets it at
// the next registration).
void ensureListener() {
    auto broker = win32::deviceBroker();
    if (!broker) return;
    auto& s = state();
    // A broker that is gone locks to null and so differs from the new one, which then gets the
    // listener; for the same broker nothing is added, so changes are not delivered twice.
    if (s.broker.lock() == broker) return;
    // The caller holds the mutex that deliver takes, so addListener must not wait for a delivery
    // to finish.
    s.listener = broker->addListener(deliver);
    s.broker = broker;
}

} // namespace

HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags) {
    auto* f = static_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(filter);
    // Only windows can be recipients. The size must cover the fields before the name; the name
    // itself is not read.
    if (!recipient || !IsWindow(static_cast<HWND>(recipient)) || (flags & 1) || !f ||
        f->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        f->dbcc_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lk(state().m);
    ensureListener();
    state().registrations.push_back(Registration{
        static_cast<HWND>(recipient), (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0, f->dbcc_classguid});
    return &state().registrations.back();
}

void win32::listenForDeviceChanges() {
    std::lock_guard<std::mutex> lk(state().m);
    ensureListener();
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
    std::lock_guard<std::mutex> lk(state().m);
    auto& regs = state().registrations;
    for (auto it = regs.begin(); it != regs.end(); ++it) {
        // Compares addresses without reading through the handle, so null or an unknown handle
        // matches nothing and ends in ERROR_INVALID_HANDLE.
        if (&*it == handle) {
            regs.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
