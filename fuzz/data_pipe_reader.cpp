// Fuzz target: the client's half of the data pipe's reader ring rewritten between the unit's
// transfers. The client owns its ring's memory and may write anything into the header at any time;
// the driver's deliveries must stay inside the ring (the ring is allocated to its exact size, so
// ASan sees any write past it) and keep the driver going.
//   per step, 17 bytes: u32 read index, u32 fill, u32 write index, u32 capacity (written into the
//   header as they come, or with bit 4 of the last byte modulo 32,800, near the ring's bounds), then
//   one byte: bits 0-2 the number of notes the unit sends, bit 3 a re-arm first
// At most 8 steps per input; each step lets 2 virtual ms of bus frames run.
#include "driver/HVKernelDevice.h"
#include "fuzz/FuzzRoot.h"
#include "platform/clock/Clock.h"
#include "platform/usb/Machine.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/Handles.h"
#include "platform/win32/SetupApi.h"
#include "sim/MidiBrain.h"
#include "sim/Synthesizer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

using namespace std::chrono_literals;

namespace {

struct Rig {
    platform::Clock::VirtualScope clock;
    std::shared_ptr<sim::RecordingBrain> brain;
    HANDLE main = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    DataPipeReaderRing* ring = nullptr;
    bool ready = false;

    void run(std::chrono::milliseconds d) {
        clock.clock().settle();
        for (auto t = 0ms; t < d; t += 1ms) {
            clock.clock().advance(1ms);
            clock.clock().settle();
        }
    }
    bool ask(uint32_t code, void* buffer, uint32_t length) {
        DWORD bytes = 0;
        return DeviceIoControl(main, code, nullptr, 0, buffer, length, &bytes, nullptr) != FALSE;
    }
    void build() {
        auto unit = std::make_shared<sim::Synthesizer>(sim::UnitConfig{});
        brain = std::dynamic_pointer_cast<sim::RecordingBrain>(unit->brain());
        platform::Machine::get().bus().plug(unit);
        run(200ms);
        HDEVINFO set = SetupDiGetClassDevsA(&kHVDeviceInterfaceGuidValue, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        char buffer[512];
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiEnumDeviceInterfaces(set, nullptr, &kHVDeviceInterfaceGuidValue, 0, &data) &&
            SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr))
            main = CreateFileA(detail->DevicePath, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        SetupDiDestroyDeviceInfoList(set);
        if (main == INVALID_HANDLE_VALUE) return;
        // Exactly the ring's size: nothing may be written past it.
        ring = static_cast<DataPipeReaderRing*>(std::calloc(1, sizeof(DataPipeReaderRing)));
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ring->header.capacity = 32768;
        ring->event = reinterpret_cast<uintptr_t>(event);
        ready = ask(HVIOCTL_DATAPIPE_ATTACH_READER, ring, sizeof *ring) &&
                ask(HVIOCTL_DATAPIPE_REARM_READ, nullptr, 0);
    }
    void shutdown() {
        if (main != INVALID_HANDLE_VALUE) CloseHandle(main); // detaches the reader first
        clock.clock().settle();
        platform::Machine::shutdown();
        std::free(ring);
        if (event) CloseHandle(event);
    }
};

Rig& rig() {
    static Rig* r = [] {
        fuzzing::usePrivateRoot("fuzz_data_pipe_reader");
        auto* created = new Rig;
        created->build();
        std::atexit([] { rig().shutdown(); });
        return created;
    }();
    return *r;
}

uint32_t word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& r = rig();
    if (!r.ready) return 0;
    constexpr size_t kStep = 17;
    for (size_t at = 0, steps = 0; at + kStep <= size && steps < 8; at += kStep, ++steps) {
        const uint8_t* s = data + at;
        if (s[16] & 8) r.ask(HVIOCTL_DATAPIPE_REARM_READ, nullptr, 0);
        ByteRingHeader& h = r.ring->header;
        const uint32_t bound = s[16] & 0x10 ? 32800 : 0;
        auto value = [&](int i) { return bound ? word(s + 4 * i) % bound : word(s + 4 * i); };
        std::atomic_ref<uint32_t>(h.readIndex).store(value(0));
        std::atomic_ref<uint32_t>(h.fill).store(value(1));
        std::atomic_ref<uint32_t>(h.writeIndex).store(value(2));
        std::atomic_ref<uint32_t>(h.capacity).store(value(3));
        const uint8_t notes = s[16] & 7;
        for (uint8_t i = 0; i < notes; ++i) {
            const uint8_t note[3] = {0x90, static_cast<uint8_t>(0x30 + i), 0x40};
            r.brain->send(0, note);
        }
        r.run(2ms);
    }
    // The next input starts from an empty ring.
    r.ask(HVIOCTL_DATAPIPE_REARM_READ, nullptr, 0);
    return 0;
}
