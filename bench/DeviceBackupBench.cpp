// A full backup of a Plinth with all 26 ROM banks written by its user (every bank read from the
// unit) through the real driver on the virtual clock: the real time it takes beside the virtual
// time it spans. The budget is 5 % of the virtual time.
#include "controlcenter/OrvixNXDevice.h"
#include "device/OrvixDeviceManager.h"
#include "device/OrvixDeviceObject.h"
#include "platform/clock/Clock.h"
#include "platform/usb/Machine.h"
#include "platform/win32/Window.h"
#include "sim/Hardware.h"
#include "sim/Synthesizer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

// Bank n starts at n * kHalf in the flash filled below; 128 * kHalf is 4 MiB, which puts the
// patched bytes at 0x7FFFC0.
constexpr uint32_t kHalf = 32768;

// Empties the message queue without blocking. PeekMessageA sees the calling thread's messages
// alone, so the worker calls this itself.
void pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
}

void BM_FullBackupThroughTheDriver(benchmark::State& state) {
    std::string root = "/tmp/orvix-bench-XXXXXX";
    if (!mkdtemp(root.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("ORVIX_ROOT", root.c_str(), 1);
    double realSeconds = 0, virtualSeconds = 0;
    int result = 0;
    for (auto _ : state) {
        platform::Clock::VirtualScope scope;
        platform::Clock& clock = scope.clock();
        platform::Machine::get();
        sim::UnitConfig config;
        config.mode = sim::Mode::BootLoader;
        config.serial = "DD000000001";
        config.bootLoaderVersion = 0x0210;
        auto unit = std::make_shared<sim::Synthesizer>(config);
        sim::BootLoaderTimings timings;
        timings.pageWrite = std::chrono::nanoseconds(0);
        unit->hardware()->setTimings(timings);
        sim::Flash& flash = unit->hardware()->flash();
        std::vector<uint8_t> data(kHalf);
        // The fill depends on bank and offset, so these banks differ: at offset 10, bank 2 gets 2
        // + 310 = 312, stored as 56, and bank 3 gets 57.
        for (uint32_t bank = 2; bank < 16; ++bank) {
            for (uint32_t i = 0; i < kHalf; ++i)
                data[i] = static_cast<uint8_t>(bank + i * 31);
            flash.write(bank * kHalf, data);
        }
        // Read, changed and written back so that the other 28 bytes keep their values. Three bytes
        // of 0xFF and the top two bits of 0xC0 make 26 set bits, one per ROM bank.
        std::vector<uint8_t> flsh(32);
        flash.read(128 * kHalf + 0x3FFFC0, flsh);
        flsh[18] = flsh[19] = flsh[20] = 0xFF;
        flsh[21] = 0xC0; // every ROM bank the user's
        flash.write(128 * kHalf + 0x3FFFC0, flsh);
        platform::Machine::get().bus().plug(unit);
        // Gives the plugged unit 40 * 5 = 200 ms of virtual time before the start times are taken,
        // which keeps it out of the figures.
        for (int i = 0; i < 40; ++i) {
            clock.settle();
            clock.advance(std::chrono::milliseconds(5));
        }

        std::atomic<bool> done{false};
        const int64_t virtualStart = clock.nowNs();
        const auto realStart = std::chrono::steady_clock::now();
        // Reserved before the thread starts and moved into it; otherwise the clock loop below
        // could run before the worker had registered.
        auto reservation = platform::ThreadRegistration::reserve();
        std::thread worker([&, r = std::move(reservation)]() mutable {
            platform::ThreadRegistration registration(std::move(r));
            pump();
            {
                // This block ends before done is set, so the destructors run while the main thread
                // still advances the clock.
                OrvixDeviceManager manager;
                DeviceListEntry entry{};
                if (manager.registerApplication("Orvix Control Center", "1.0") && manager.getEntryCount() == 1)
                    entry = *manager.getEntry(0);
                OrvixNXDevice device(nullptr);
                device.setDeviceListEntry(&entry);
                pump();
                device.waitForBIOS();
                Ardent::IO::File file;
                result = file.open(root + "/unit.oqxbackup", 2) ? device.BackupDevice(&file, 26) : -6;
                device.deviceObject()->closeDevice();
            }
            done = true;
        });
        // Moves virtual time while the worker runs. Testing done again after settle spares a
        // finished backup another 5 ms step.
        while (!done) {
            clock.settle();
            if (!done) clock.advance(std::chrono::milliseconds(5));
        }
        worker.join();
        realSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
        virtualSeconds += static_cast<double>(clock.nowNs() - virtualStart) / 1e9;
        platform::Machine::shutdown();
    }
    if (result != 0) state.SkipWithError("the backup failed");
    state.counters["real_s"] = realSeconds / static_cast<double>(state.iterations());
    state.counters["virtual_s"] = virtualSeconds / static_cast<double>(state.iterations());
    state.counters["real_share_pct"] = 100.0 * realSeconds / virtualSeconds;
    state.counters["budget_pct"] = 5.0;
    std::string cleanup = "rm -rf " + root;
    (void)std::system(cleanup.c_str());
}
// The benchmark's own time also covers the flash setup inside the loop, while real_s starts just
// before the worker.
BENCHMARK(BM_FullBackupThroughTheDriver)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
