// The kernel stand-in as a whole: driver packages, start and stop, and the PnP manager's side
// that a bus (the USB stack) uses to report devices.
//
// A driver package is registered by name with its DriverEntry and the device ids it serves
// (matched against a device's hardware ids, then its compatible ids; case-insensitive; an id
// ending in '*' matches by prefix). start() runs every DriverEntry; a device that a bus reports
// gets its ids queried (IRP_MN_QUERY_ID), the matching driver's AddDevice, IRP_MN_START_DEVICE
// and its bus relations queried for child devices. Removal sends IRP_MN_SURPRISE_REMOVAL and
// then IRP_MN_REMOVE_DEVICE, children first.
//
// PnP work runs on the PnP thread, in order. On the virtual clock wait for it with the clock's
// settle(); on the real clock with waitForPnp().
#pragma once

#include "platform/kernel/Io.h"

#include <string>
#include <vector>

namespace platform::kernel {

using DriverEntryFunction = NTSTATUS (*)(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

// Registers a driver package; its DriverEntry runs at start() (or at once when the kernel is
// already running). A name registered again replaces the earlier entry.
void registerDriver(const std::string& name, DriverEntryFunction entry,
                    std::vector<std::string> deviceIds = {});
void unregisterDriver(const std::string& name);

// Starts the kernel: DPC and PnP threads, every registered DriverEntry (registry path
// "\REGISTRY\Machine\System\CurrentControlSet\Services\<name>"), and the user-mode broker.
// False when it was already running.
bool start();
// Removes every device, unloads the drivers (DriverUnload), stops the threads.
void shutdown();
bool isRunning();

// The driver object of a loaded driver package, or null.
PDRIVER_OBJECT driverObject(const std::string& name);

// ---- Bus side ------------------------------------------------------------------------------------
// A bus reports a new PDO (created with IoCreateDevice on its own driver object). `parent` is the
// PDO of the bus device it sits on, or null for the root.
void deviceArrived(PDEVICE_OBJECT pdo, PDEVICE_OBJECT parent = nullptr);
// The device behind `pdo` is gone: surprise removal, then removal, of it and its children.
void deviceRemoved(PDEVICE_OBJECT pdo);
// Orderly removal (an eject): IRP_MN_QUERY_REMOVE_DEVICE to the device and its children
// (children first); when all accept, IRP_MN_REMOVE_DEVICE without a surprise removal; when one
// refuses, IRP_MN_CANCEL_REMOVE_DEVICE to those that had accepted and the devices stay.
void deviceEjected(PDEVICE_OBJECT pdo);
// Rebalance: IRP_MN_QUERY_STOP_DEVICE; when accepted IRP_MN_STOP_DEVICE and a new
// IRP_MN_START_DEVICE, else IRP_MN_CANCEL_STOP_DEVICE.
void deviceRestarted(PDEVICE_OBJECT pdo);
// One PnP request to the top of the device's stack, sent from the calling thread
// (PASSIVE_LEVEL) and waited for; the status as the stack completed it (preset
// STATUS_NOT_SUPPORTED). For tests of a driver's handling of single requests.
NTSTATUS sendPnpRequest(PDEVICE_OBJECT pdo, UCHAR minor, ULONG_PTR* information = nullptr,
                        void (*setup)(PIO_STACK_LOCATION, void*) = nullptr, void* context = nullptr);
// Blocks until the PnP thread has nothing left to do (real clock; on the virtual clock use
// settle(), since PnP work may wait on virtual time).
void waitForPnp();

// Sends IRP_MN_SET_POWER for the system state to every started device (children first when
// leaving PowerSystemWorking, parents first when returning to it). Runs on the PnP thread.
void setSystemPowerState(SYSTEM_POWER_STATE state);

// Joins every system thread whose routine has returned (a driver waits for its thread's object, which
// is signalled before the thread's last instructions); one still running is not waited for. For a
// caller that must know such threads gone, with what they free, before it goes on.
void joinEndedSystemThreads();

// ---- Introspection (tests, device manager views) ----------------------------------------------------
enum class DeviceState { Initialized, Started, StartFailed, SurpriseRemoved, Removed, NoDriver };
struct DeviceInfoView {
    uint32_t devInst = 0;
    uint32_t parentDevInst = 0;
    std::string instanceId;
    std::vector<std::string> hardwareIds;
    std::vector<std::string> compatibleIds;
    std::string description;
    std::string driverName;
    DeviceState state = DeviceState::Initialized;
};
std::vector<DeviceInfoView> devices();
bool findDevice(PDEVICE_OBJECT pdo, DeviceInfoView* out);

} // namespace platform::kernel
