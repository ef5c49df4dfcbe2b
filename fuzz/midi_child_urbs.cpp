// Fuzz target: the configuration-level USB requests that the outside MIDI driver sends to the
// driver's MIDI child device, with fuzzed lengths and counts. Every URB and transfer buffer is
// allocated to exactly the size it claims, so ASan sees any read or write past what the caller gave.
//   byte 0       the request: 0 SELECT_CONFIGURATION, 1 SELECT_INTERFACE, 2 GET_DESCRIPTOR_FROM_DEVICE,
//                3 ABORT_PIPE, 4 SYNC_RESET_PIPE_AND_CLEAR_STALL, 5 the function in byte 14
//   bytes 1-2    the URB's header length (the allocation: at least the 24-byte header)
//   byte 3, 4    interface number, alternate setting
//   bytes 5-8    NumberOfPipes
//   bytes 9-10   the interface record's length
//   byte 11      descriptor type
//   bytes 12-13  transfer buffer length (the buffer is exactly that long; 0: none)
//   byte 14      URB function for request 5
#include "driver/HVKernelDevice.h"
#include "driver/tests/PeerDrivers.h"
#include "fuzz/FuzzRoot.h"
#include "platform/clock/Clock.h"
#include "platform/usb/Machine.h"
#include "sim/Synthesizer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Rig {
    platform::Clock::VirtualScope clock;
    PDEVICE_OBJECT child = nullptr;

    void run(std::chrono::milliseconds d) {
        clock.clock().settle();
        for (auto t = 0ms; t < d; t += 10ms) {
            clock.clock().advance(10ms);
            clock.clock().settle();
        }
    }
    void build() {
        drivertest::PeerDrivers::install();
        platform::Machine::get().bus().plug(std::make_shared<sim::Synthesizer>(sim::UnitConfig{}));
        run(200ms);
        child = drivertest::PeerDrivers::midiChild();
    }
    void shutdown() {
        clock.clock().settle();
        platform::Machine::shutdown();
    }
};

Rig& rig() {
    static Rig* r = [] {
        fuzzing::usePrivateRoot("fuzz_midi_child_urbs");
        auto* created = new Rig;
        created->build();
        std::atexit([] { rig().shutdown(); });
        return created;
    }();
    return *r;
}

uint16_t u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 15) return 0;
    Rig& r = rig();
    if (!r.child) return 0;
    static const USHORT kFunctions[] = {URB_FUNCTION_SELECT_CONFIGURATION, URB_FUNCTION_SELECT_INTERFACE,
                                        URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, URB_FUNCTION_ABORT_PIPE,
                                        URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL};
    const uint32_t kind = data[0] % 6;
    const USHORT function = kind < 5 ? kFunctions[kind] : data[14];
    // Transfers would wait for the unit's data: only the requests answered or sent at once.
    if (function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) return 0;
    const uint16_t claimed = u16(data + 1);
    std::vector<uint8_t> memory(std::max<size_t>(claimed, sizeof(_URB_HEADER)), 0);
    auto* urb = reinterpret_cast<URB*>(memory.data());
    urb->UrbHeader.Length = claimed;
    urb->UrbHeader.Function = function;
    auto field = [&](size_t offset, const void* value, size_t n) {
        if (offset + n <= memory.size()) std::memcpy(memory.data() + offset, value, n);
    };
    const size_t record = function == URB_FUNCTION_SELECT_INTERFACE ? offsetof(_URB_SELECT_INTERFACE, Interface)
                                                                    : offsetof(_URB_SELECT_CONFIGURATION, Interface);
    const uint16_t recordLength = u16(data + 9);
    field(record + offsetof(USBD_INTERFACE_INFORMATION, Length), &recordLength, 2);
    field(record + offsetof(USBD_INTERFACE_INFORMATION, InterfaceNumber), data + 3, 1);
    field(record + offsetof(USBD_INTERFACE_INFORMATION, AlternateSetting), data + 4, 1);
    field(record + offsetof(USBD_INTERFACE_INFORMATION, NumberOfPipes), data + 5, 4);
    std::vector<uint8_t> transfer(u16(data + 12));
    if (function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE) {
        const void* buffer = transfer.empty() ? nullptr : transfer.data();
        const ULONG length = static_cast<ULONG>(transfer.size());
        field(offsetof(_URB_CONTROL_DESCRIPTOR_REQUEST, TransferBuffer), &buffer, sizeof buffer);
        field(offsetof(_URB_CONTROL_DESCRIPTOR_REQUEST, TransferBufferLength), &length, sizeof length);
        field(offsetof(_URB_CONTROL_DESCRIPTOR_REQUEST, DescriptorType), data + 11, 1);
    }
    std::atomic<bool> done{false};
    std::thread sender = platform::startRegisteredThread([&] {
        drivertest::sendInternal(r.child, IOCTL_INTERNAL_USB_SUBMIT_URB, nullptr, urb);
        done = true;
    });
    r.clock.clock().settle();
    for (int i = 0; i < 300 && !done; ++i) {
        r.clock.clock().advance(10ms);
        r.clock.clock().settle();
    }
    sender.join();
    return 0;
}
