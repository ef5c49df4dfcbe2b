// The PnP manager's device tree, shared with the user-mode broker; not for drivers.
#pragma once

#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"
#include "platform/win32/DeviceBroker.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::kernel::detail {

struct DevNode {
    DWORD devInst = 0;
    DevNode* parent = nullptr;
    std::vector<DevNode*> children;
    PDEVICE_OBJECT pdo = nullptr; // referenced while the node lives
    std::string deviceId;
    std::string instanceId;
    std::vector<std::string> hardwareIds;
    std::vector<std::string> compatibleIds;
    std::string description;
    PDRIVER_OBJECT driver = nullptr;
    std::string driverName;
    DeviceState state = DeviceState::Initialized;
    bool removing = false; // its IRP_MN_REMOVE_DEVICE is on its way
};

struct Interface {
    DevNode* node = nullptr;
    GUID guid{};
    std::string reference;
    std::string link; // "\??\..."
    bool enabled = false;
    bool announced = false; // user mode was told it is present
};

struct Package {
    DriverEntryFunction entry = nullptr;
    std::vector<std::string> deviceIds;
    PDRIVER_OBJECT driver = nullptr;
    std::u16string registryPath;
};

struct Pnp {
    std::mutex m;
    platform::CondVar cv;
    std::deque<std::function<void()>> tasks;
    bool busy = false;
    bool stopping = false;
    bool running = false;
    std::thread thread;
    // Removals of unplugged devices, each on a thread of its own: a driver that waits there for its
    // open files holds up no other device's arrival or removal. One that has ended names itself in
    // endedRemovals and is joined at the next removal: a machine whose units come and go keeps no
    // ended thread (its stack and its object) until it stops.
    std::vector<std::thread> removals;
    std::vector<std::thread::id> endedRemovals;
    int pendingRemovals = 0;
    std::map<std::string, Package> packages;
    std::vector<std::string> order;
    DevNode root;
    std::vector<std::unique_ptr<DevNode>> nodes;
    DWORD nextDevInst = 2;
    std::vector<std::unique_ptr<Interface>> interfaces;
    std::map<uint64_t, win32::DeviceBroker::Listener> listeners;
    uint64_t nextListener = 1;
};

Pnp& pnp();
std::string userPath(const Interface& i);
DevNode* devnodeByInst(DWORD devInst); // caller holds pnp().m
void queuePnpTask(std::function<void()> task);

void installBroker();
void uninstallBroker();

} // namespace platform::kernel::detail
