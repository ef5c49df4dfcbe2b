// What a unit in its boot loader answers the device manager's side, through the path the bytes
// really take: the device manager program's device object and the process's device manager talk
// to a virtual unit over the driver on the simulated bus, and the unit's vendor replies come from
// the input (sim/ScriptedUnit.h) until it is used up, then from the unit itself. One machine for
// the run, on the virtual clock; each input runs on a user-interface thread of its own:
//   - the manager identifies the unit (information block and operating-system record);
//   - the device class connects (`waitForBIOS`: status block, boot-loader version) and reads a
//     bank half by half, stopped by the user after a few blocks;
//   - the device object reads a flash block, the older 16-byte blocks and copy B's FLSH record;
//   - a flash write stopped during its read of the range reads both information-block copies.
// Input: 12 bytes of parameters, then the reply script. Byte 0 bit 0: read a bank, bit 1: the
// stopped write, bit 2: with the flash count to raise; bytes 1-4 the block's address, 5 its bank;
// 6-7 the older block's address; 8 the bank read (bit 7: working memory); 9 the reports before the
// user stops (1-16); 10-11 where in the flash the write goes.
// What must hold: every read stays inside the caller's buffer of exactly the asked size, the list
// entry keeps its texts terminated and a known status, and a write stopped before its erase
// erases and writes nothing on the unit.
#include "controlcenter/OrvixNXDevice.h"
#include "controlcenter/OrvixNXDeviceObjectProgressListener.h"
#include "device/BootLoaderProtocol.h"
#include "device/OrvixDeviceManager.h"
#include "device/OrvixDeviceObject.h"
#include "device/OrvixDeviceObjectFlash.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzClientThread.h"
#include "fuzz/FuzzRoot.h"
#include "fuzz/FuzzWarmUp.h"
#include "platform/clock/Clock.h"
#include "platform/usb/Machine.h"
#include "sim/ScriptedUnit.h"
#include "sim/Synthesizer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using fuzzing::check;

namespace {

constexpr const char* kName = "fuzz_device_unit_replies";
constexpr size_t kParameters = 12;

// The user who stops an operation after `limit` reports; what reached the unit is checked after.
class Stopper : public OrvixDeviceObjectProgressListener {
public:
    bool progress(const char*, int, int, int) override { return ++reports < limit; }
    int limit = 1, reports = 0;
};

class Application : public OrvixNXDeviceObjectProgressListener {
public:
    void setProgress(double, double) override {}
    void setStatus(const char*, const char*) override {}
    void bankWritten(int) override {}
};

bool terminated(const char* text, size_t room) { return strnlen(text, room) < room; }

void checkEntry(const DeviceListEntry& e) {
    check(e.status == DeviceListEntry::kReady || e.status == DeviceListEntry::kIdentifiedInBootLoader ||
          e.status == DeviceListEntry::kNotRecognised || e.status == DeviceListEntry::kFirmwareTooOld);
    check(terminated(e.modelName, sizeof e.modelName) && terminated(e.displayName, sizeof e.displayName) &&
          terminated(e.osVersionText, sizeof e.osVersionText) && terminated(e.message, sizeof e.message));
}

struct Rig {
    platform::Clock::VirtualScope clock;
    std::shared_ptr<sim::Synthesizer> synth;
    std::shared_ptr<sim::ScriptedUnit> unit;
    std::unique_ptr<fuzzing::ClientThread> client;
    std::unique_ptr<OrvixDeviceManager> manager;
    Application application;

    Rig() {
        sim::UnitConfig config;
        config.mode = sim::Mode::BootLoader;
        config.serial = "DD000000001";
        config.bootLoaderVersion = 0x0210;
        synth = std::make_shared<sim::Synthesizer>(config);
        unit = std::make_shared<sim::ScriptedUnit>(synth);
        platform::Machine::get().bus().plug(unit);
        advance(300ms);
        client = std::make_unique<fuzzing::ClientThread>();
        call([&] {
            manager = std::make_unique<OrvixDeviceManager>();
            manager->registerApplication("Orvix Control Center", "1.0");
        });
    }
    void call(const std::function<void()>& fn) { client->call(clock.clock(), fn); }
    void advance(std::chrono::milliseconds d) {
        clock.clock().settle();
        for (auto t = 0ms; t < d; t += 10ms) {
            clock.clock().advance(10ms);
            clock.clock().settle();
        }
    }

    // Before the process's own teardown, which has no one to move the clock on.
    void shutdown() {
        call([&] { manager.reset(); });
        if (OrvixDeviceManager::instance().state) call([] { oc_term(&OrvixDeviceManager::instance()); });
        client.reset();
        clock.clock().settle();
        platform::Machine::shutdown();
    }

    // The unit's list entry; false when the manager lists none (it never leaves: nothing here
    // reboots it past the script).
    bool entry(DeviceListEntry& out) {
        bool found = false;
        call([&] {
            manager->refresh();
            if (const DeviceListEntry* e = manager->getEntry(0)) {
                out = *e;
                found = true;
            }
        });
        return found;
    }
};

Rig& rig() {
    static Rig* r = [] {
        fuzzing::usePrivateRoot(kName);
        fuzzing::fillBoundedCaches(kName);
        auto* created = new Rig;
        std::atexit([] { rig().shutdown(); });
        return created;
    }();
    return *r;
}

void run(Rig& r, const uint8_t* p, DeviceListEntry listed) {
    // The manager's identification: a copy of the entry, so that the list stays as it was.
    DeviceListEntry identified = listed;
    r.manager->identifyDevice(&identified);
    checkEntry(identified);

    Stopper stopper;
    stopper.limit = p[9] % 16 + 1;
    OrvixNXDevice device(&r.application);
    device.setDeviceListEntry(&listed);
    device.waitForBIOS();
    device.identifyDevice();
    OrvixDeviceObjectFlash* flash = device.flash();
    if (!flash) return;
    flash->setProgressListener(&stopper);

    if (p[0] & 1) {
        std::vector<uint8_t> bank(65536);
        device.readBank(bank.data(), p[8] % 30, (p[8] & 0x80) != 0, false);
    }
    uint32_t address;
    std::memcpy(&address, p + 1, 4);
    auto block = std::make_unique<uint8_t[]>(32);
    flash->readFlashBlock32(p[5], address, block.get());
    auto older = std::make_unique<uint8_t[]>(16);
    flash->readFlashLegacy16(p[5], static_cast<uint32_t>(p[6] << 8 | p[7]), older.get());
    auto record = std::make_unique<uint8_t[]>(32);
    flash->readFlashRecord(record.get());

    if (p[0] & 2) {
        // Somewhere inside a pair, so that the rest of the pair is read first: the stop comes there.
        const uint32_t at = (p[10] % 64) * 0x10000u + 0x100u + (p[11] % 64) * 32u;
        std::vector<uint8_t> data(32, p[11]);
        stopper.reports = 0;
        r.synth->hardware()->clearRequestLog();
        flash->setFlashCountFlag((p[0] & 4) != 0);
        flash->writeToFlashBank(at, data.data(), static_cast<uint32_t>(data.size()), true, false);
        for (const sim::LoggedRequest& logged : r.synth->hardware()->requestLog())
            check(logged.index != bootloader::kIndexCommand || logged.bytes.empty() ||
                  (logged.bytes[0] != bootloader::kCommandErasePair &&
                   logged.bytes[0] != bootloader::kCommandWriteFlashPage));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kParameters) return 0;
    Rig& r = rig();
    DeviceListEntry listed{};
    r.unit->setScripts({}, {});
    if (!r.entry(listed)) return 0;
    r.unit->setScripts({data + kParameters, size - kParameters}, {});
    r.call([&] { run(r, data, listed); });
    r.unit->setScripts({}, {});
    return 0;
}
