/*
 * Registers two peer drivers that share one set of dispatch routines and differ only in a template
 * flag. Loading a peer stores the child PDO it sits on, which tests fetch and pass to
 * `sendInternal` together with a registration built here. The callbacks named in that registration
 * append to one process-wide `Records` object under its mutex, and the accessors hand back copies
 * of the logs. Removing the device clears the stored PDO again.
 */
#include "PeerDrivers.h"

#include "platform/kernel/Kernel.h"

#include <atomic>

namespace drivertest {

namespace {

// `lower` is the device that requests are forwarded to; `midi` selects which child slot is cleared
// on removal and whether a registration has to be released first.
struct PeerExtension {
    PDEVICE_OBJECT lower;
    bool midi;
};

struct Records {
    std::mutex m;
    PDEVICE_OBJECT midiChild = nullptr;
    PDEVICE_OBJECT audioChild = nullptr;
    MidiClientInterface midiClient{};
    std::vector<uint32_t> midiEvents;
    std::vector<std::vector<uint8_t>> counted;
    std::vector<uint32_t> clientCodes;
    int periodCalls = 0;
    void* published = nullptr;
};

// The object is never deleted, so a callback that arrives late in process exit still finds a live
// mutex.
Records& records() {
    static Records* r = new Records;
    return *r;
}

int gClientToken; // the handle and context the peers give the driver

void onMidiEvent(void*, uint32_t event, uint32_t) {
    std::lock_guard<std::mutex> lock(records().m);
    records().midiEvents.push_back(event);
}
// Copies the bytes, so the record stays valid whatever the driver does with its buffer after the
// callback returns.
void onCountedPacket(void*, const uint8_t* bytes, uint32_t count) {
    std::lock_guard<std::mutex> lock(records().m);
    records().counted.emplace_back(bytes, bytes + count);
}
// `bridge` is read as an `MmeAttachRequest` for every code, so it must not be null. Only the
// buffer address of the latest call is kept, while the codes accumulate.
void onClient(void*, uint32_t code, void* bridge) {
    std::lock_guard<std::mutex> lock(records().m);
    records().clientCodes.push_back(code);
    records().published =
        reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<MmeAttachRequest*>(bridge)->publishedBuffer));
}
int32_t onNotify(void*, uint32_t, uint32_t) {
    return 0;
}
void onPeriod(void*, void*) {
    std::lock_guard<std::mutex> lock(records().m);
    ++records().periodCalls;
}

// The MIDI peer gives its registration back before it goes, as the outside driver does.
void releaseRegistration() {
    MidiClientInterface& client = records().midiClient;
    // The release call goes through a function pointer held in the record itself, so all three
    // fields must be nonzero. A record that was never fully registered is just reset.
    if (client.clientHandle && client.requestFunction && client.kernelDevice)
        reinterpret_cast<MidiClientRequestFunction>(static_cast<uintptr_t>(client.requestFunction))(
            reinterpret_cast<void*>(static_cast<uintptr_t>(client.kernelDevice)), kMidiRequestRelease, 0, nullptr);
    // Clearing the record keeps a second removal from releasing the same registration again.
    client = MidiClientInterface{};
}

// The minor code is saved first because the IRP may no longer exist once `IoCallDriver` returns.
// On removal the MIDI registration is released before the request goes down, while the driver
// below can still take the call; detaching and deleting come after it.
NTSTATUS peerPnp(PDEVICE_OBJECT device, PIRP irp) {
    auto* ext = static_cast<PeerExtension*>(device->DeviceExtension);
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    if (minor == IRP_MN_REMOVE_DEVICE && ext->midi) releaseRegistration();
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = IoCallDriver(ext->lower, irp);
    if (minor == IRP_MN_REMOVE_DEVICE) {
        {
            // The inner block drops the lock before the device is detached and deleted.
            std::lock_guard<std::mutex> lock(records().m);
            (ext->midi ? records().midiChild : records().audioChild) = nullptr;
        }
        IoDetachDevice(ext->lower);
        IoDeleteDevice(device);
    }
    return status;
}

// `PoStartNextPowerIrp` has to run while this driver still owns the current stack location, hence
// before the skip.
NTSTATUS peerPower(PDEVICE_OBJECT device, PIRP irp) {
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(static_cast<PeerExtension*>(device->DeviceExtension)->lower, irp);
}

NTSTATUS peerPassDown(PDEVICE_OBJECT device, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(static_cast<PeerExtension*>(device->DeviceExtension)->lower, irp);
}

// AddDevice receives no context argument, so the kind of peer is fixed at compile time. The slot
// stores `pdo`, not the new device, so tests address the child itself.
template <bool Midi> NTSTATUS addDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT device = nullptr;
    const NTSTATUS status = IoCreateDevice(driver, sizeof(PeerExtension), nullptr, 0x22, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) return status;
    auto* ext = static_cast<PeerExtension*>(device->DeviceExtension);
    ext->midi = Midi;
    ext->lower = IoAttachDeviceToDeviceStack(device, pdo);
    // The I/O manager clears this flag only for devices created in DriverEntry, so AddDevice must
    // do it.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    std::lock_guard<std::mutex> lock(records().m);
    (Midi ? records().midiChild : records().audioChild) = pdo;
    return STATUS_SUCCESS;
}

template <bool Midi> NTSTATUS peerEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverExtension->AddDevice = addDevice<Midi>;
    driver->MajorFunction[IRP_MJ_PNP] = peerPnp;
    driver->MajorFunction[IRP_MJ_POWER] = peerPower;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = peerPassDown;
    return STATUS_SUCCESS;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED stops completion here, which leaves the IRP in the
// hands of `sendInternal` to read and free.
NTSTATUS signalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

void PeerDrivers::install() {
    platform::kernel::registerDriver("PEERMIDI", peerEntry<true>, {kMidiId});
    platform::kernel::registerDriver("PEERAUDIO", peerEntry<false>, {kAudioId});
    clearRecords();
}

PDEVICE_OBJECT PeerDrivers::midiChild() {
    std::lock_guard<std::mutex> lock(records().m);
    return records().midiChild;
}

PDEVICE_OBJECT PeerDrivers::audioChild() {
    std::lock_guard<std::mutex> lock(records().m);
    return records().audioChild;
}

// Returns the live record rather than a copy, because its address is what `validRegistration` puts
// in `record`.
MidiClientInterface& PeerDrivers::midiClient() {
    return records().midiClient;
}

// The result is a copy whose `record` field points at the live `midiClient()`, so it describes its
// own address only once stored there. `requestFunction` and `kernelDevice` stay zero.
MidiClientInterface PeerDrivers::validRegistration() {
    MidiClientInterface r{};
    r.record = reinterpret_cast<uintptr_t>(&records().midiClient);
    r.clientHandle = reinterpret_cast<uintptr_t>(&gClientToken);
    r.eventCallback = reinterpret_cast<uintptr_t>(&onMidiEvent);
    r.interfaceVersion = kInterfaceVersion;
    r.countedPacketCallback = reinterpret_cast<uintptr_t>(&onCountedPacket);
    return r;
}

std::vector<uint32_t> PeerDrivers::midiEvents() {
    std::lock_guard<std::mutex> lock(records().m);
    return records().midiEvents;
}

std::vector<std::vector<uint8_t>> PeerDrivers::countedPackets() {
    std::lock_guard<std::mutex> lock(records().m);
    return records().counted;
}

MmeAttachRequest PeerDrivers::audioRegistration(uint32_t version) {
    MmeAttachRequest r{};
    r.context = reinterpret_cast<uintptr_t>(&gClientToken);
    r.clientCallback = reinterpret_cast<uintptr_t>(&onClient);
    r.notifyCallback = reinterpret_cast<uintptr_t>(&onNotify);
    r.periodCallback = reinterpret_cast<uintptr_t>(&onPeriod);
    r.interfaceVersion = version;
    return r;
}

std::vector<uint32_t> PeerDrivers::clientCodes() {
    std::lock_guard<std::mutex> lock(records().m);
    return records().clientCodes;
}

int PeerDrivers::periodCalls() {
    std::lock_guard<std::mutex> lock(records().m);
    return records().periodCalls;
}

void* PeerDrivers::lastPublishedBuffer() {
    std::lock_guard<std::mutex> lock(records().m);
    return records().published;
}

// Resets only the logs. The child PDOs and the MIDI registration describe drivers that may still
// be loaded, so they are kept.
void PeerDrivers::clearRecords() {
    std::lock_guard<std::mutex> lock(records().m);
    records().midiEvents.clear();
    records().counted.clear();
    records().clientCodes.clear();
    records().periodCalls = 0;
    records().published = nullptr;
}

NTSTATUS sendInternal(PDEVICE_OBJECT device, ULONG code, void* userBuffer, void* argument1, bool* pending) {
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.Others.Argument1 = argument1;
    irp->UserBuffer = userBuffer;
    // A preset status makes a request that is completed without being handled show up as
    // unsupported.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The three TRUE flags run the routine on success, error and cancel alike, so the wait below
    // cannot miss an outcome.
    IoSetCompletionRoutine(irp, signalDone, &done, TRUE, TRUE, TRUE);
    const NTSTATUS called = IoCallDriver(device, irp);
    if (pending) *pending = called == STATUS_PENDING;
    // `done` lives on this stack, so the function may not return before a pending request
    // completes. Otherwise the routine has already run.
    if (called == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // The final status comes from the IRP, since `called` may be just STATUS_PENDING, and it must
    // be read before the IRP is freed.
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

} // namespace drivertest
