// The MIDI engine's IN reads as the USB stack completes them: a started engine's five reads go down
// to a lower device that holds them, and the input completes them one by one, at dispatch level,
// through the engine's own completion routine, with any status (a halt too, after which the pipe is
// reset and the reads issued again), any bytes the stack wrote into the request and any length it
// reported, for a device of each IN parser. What the parsers hand on must lie inside the request's
// buffer and its packet sizes; every read comes back, and a stop leaves nothing pending.
//
// Input: byte 0 picks the device; then records of (how, length, bytes).
#include "driver/devices/midi/MidiEngine.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzKernel.h"
#include "fuzz/FuzzRoot.h"
#include "platform/kernel/Kernel.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

using fuzzing::Reader;

using fuzzing::check;

constexpr USBD_STATUS kHalted = static_cast<USBD_STATUS>(0xC0000000u);

using fuzzing::forgetTransfer;

struct Host : MidiEngineHost {
    DeviceIdentity id;
    bool usbMidi = false;
    bool halted = false;
    uint32_t requestBytes = MidiEngine::kRequestBytes;
    std::vector<uint8_t> seen; // every byte handed on, read as a client would

    void take(const uint8_t* bytes, uint32_t count) { seen.insert(seen.end(), bytes, bytes + count); }

    DeviceIdentity identity() const override { return id; }
    bool hasUsbMidiInterface() const override { return usbMidi; }
    bool usesMidiEngine() const override { return true; }
    bool isBulkStreamingDevice() const override { return false; }
    uint32_t currentRate() const override { return 48000; }
    int32_t bulkOutFramesPerBlock() const override { return 10; }
    USBD_PIPE_HANDLE pipeHandle(void* pipe) const override { return pipe; }
    uint32_t pipePacketSize(void*) const override { return 64; }
    NTSTATUS resetPipe(void*) override { return STATUS_SUCCESS; }
    void onMidiInPipeHalted() override { halted = true; }
    const char16_t* serviceKey() const override { return nullptr; }
    void forwardMidiInTwoCable(const uint8_t* packet) override { take(packet, 9); }
    void forwardMidiInEvent(const uint8_t* bytes, uint32_t count) override {
        check(count >= 1 && count <= 9);
        take(bytes, count);
    }
    void forwardMidiInBulk(const uint8_t* packet) override { take(packet, 9); }
    void forwardMidiInFiltered(const uint8_t* bytes, uint32_t count) override {
        check(count >= 1 && count <= 8);
        take(bytes, count);
    }
    void forwardMidiInStream(const uint8_t* buffer, uint32_t length) override {
        check(length >= 1 && length <= requestBytes);
        take(buffer, length);
    }
    void setPanelValue(uint16_t) override {}
    void us3xxUpdateSwitches(uint8_t, bool) override {}
    Us3xxLevelRecord& levelRecord() override { return levels; }
    Us3xxLevelRecord levels;
};

struct Device {
    uint16_t vendor, product;
    bool usbMidi;
};
// Two-cable, filtered, event, TEAC controller groups, USB-MIDI stream, bulk packets.
constexpr Device kDevices[] = {{0x1A4E, 0x7011, false}, {0x15E4, 0x0071, false}, {0x0644, 0x800E, false},
                               {0x0644, 0x8041, false}, {0x1A4E, 0x7012, true},  {0x0A4A, 0xD064, false}};

struct Rig {
    Rig() {
        fuzzing::usePrivateRoot("midi-in-completions");
        platform::kernel::start();
        platform::kernel::registerDriver("fuzzmidilower", fuzzing::holdingLowerEntry);
        PDRIVER_OBJECT driver = platform::kernel::driverObject("fuzzmidilower");
        check(driver &&
              IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &lower) == STATUS_SUCCESS);
        for (size_t i = 0; i < std::size(kDevices); ++i) {
            hosts[i].id = {kDevices[i].vendor, kDevices[i].product, 0x0100};
            hosts[i].usbMidi = kDevices[i].usbMidi;
            engines[i].init(&hosts[i]);
            engines[i].attachPipes(lower, true, &inPipe, &outPipe);
            engines[i].configure(static_cast<CCHAR>(lower->StackSize + 1), true);
        }
    }
    PDEVICE_OBJECT lower = nullptr;
    Host hosts[std::size(kDevices)];
    MidiEngine engines[std::size(kDevices)];
    int inPipe = 0, outPipe = 0;
};

// Completes a held read as the stack would, at dispatch level; false when it is being cancelled.
bool complete(PIRP irp, NTSTATUS status, USBD_STATUS usbStatus, Reader& in, bool anyLength) {
    if (!IoSetCancelRoutine(irp, nullptr)) return false;
    forgetTransfer(irp);
    auto* urb = static_cast<_URB_BULK_OR_INTERRUPT_TRANSFER*>(
        IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    const std::vector<uint8_t> bytes = in.bytes(MidiEngine::kRequestBytes);
    const uint32_t written =
        std::min<uint32_t>(urb->TransferBufferLength, static_cast<uint32_t>(bytes.size()));
    std::copy_n(bytes.begin(), written, static_cast<uint8_t*>(urb->TransferBuffer));
    urb->TransferBufferLength = anyLength ? in.take<uint32_t>() : written;
    urb->Hdr.Status = usbStatus;
    irp->IoStatus.Status = status;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, 0);
    KeLowerIrql(old);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig* rig = new Rig;
    Reader in{data, size};
    const size_t which = in.take<uint8_t>() % std::size(kDevices);
    MidiEngine& engine = rig->engines[which];
    Host& host = rig->hosts[which];
    host.halted = false;
    host.seen.clear();
    engine.start();
    check(fuzzing::heldTransfers.size() == MidiEngine::kInRequests);
    const uint32_t asked =
        static_cast<_URB_BULK_OR_INTERRUPT_TRANSFER*>(
            IoGetCurrentIrpStackLocation(fuzzing::heldTransfers.front())->Parameters.Others.Argument1)
            ->TransferBufferLength;
    check(asked >= 1 && asked <= MidiEngine::kRequestBytes);
    host.requestBytes = asked;

    for (int record = 0; record < 64 && in.more() && !fuzzing::heldTransfers.empty(); ++record) {
        const uint8_t how = in.take<uint8_t>();
        PIRP irp = fuzzing::heldTransfers[how % fuzzing::heldTransfers.size()];
        switch ((how >> 3) % 8) {
        case 0:
            complete(irp, STATUS_UNSUCCESSFUL, USBD_STATUS_SUCCESS, in, false);
            break;
        case 1: {
            // A stall fails every read on the pipe; the engine resets it and reads again.
            while (!fuzzing::heldTransfers.empty())
                complete(fuzzing::heldTransfers.front(), STATUS_UNSUCCESSFUL, kHalted, in, false);
            check(host.halted);
            host.halted = false;
            engine.rearmInput(true);
            check(fuzzing::heldTransfers.size() == MidiEngine::kInRequests);
            break;
        }
        case 2:
            complete(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS, in, true);
            break;
        default:
            complete(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS, in, false);
            break;
        }
    }
    engine.stop();
    check(fuzzing::heldTransfers.empty());
    check(engine.pending() == 0);
    return 0;
}
