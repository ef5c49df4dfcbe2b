// The device manager's device class through the real driver on the virtual clock: a Plinth in its
// boot loader backed up, changed and restored, an operating system installed from the generated
// package, a ROM bank burnt, and the driver versions the program checks.
#include "ClientSupport.h"

#include "controlcenter/FirmwareContents.h"
#include "controlcenter/OrvixNXDevice.h"
#include "controlcenter/tests/DeviceClassSupport.h"
#include "device/OrvixDeviceManager.h"
#include "device/OrvixDeviceObject.h"
#include "device/OrvixDeviceObjectFlash.h"
#include "sim/FactoryData.h"
#include "sim/Hardware.h"
#include "tests/support/TestSupport.h"
#include "tools/firmware/GeneratedPackage.h"

#include <cstring>
#include <fstream>

namespace clienttest {
namespace {

using Bytes = std::vector<uint8_t>;
using devclasstest::AppListener;
using devclasstest::FactoryBridge;
using devclasstest::RecordingQueue;

constexpr uint32_t kHalf = 32768;
constexpr uint32_t kFlashBase = 128 * kHalf; // flash byte 0 in the unit's address space

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 29 + (i >> 10));
    b[0] = static_cast<uint8_t>(seed & 0x7F);
    return b;
}

class DeviceClassE2e : public ClientTest {
protected:
    void TearDown() override {
        if (device) call([this] { device.reset(); });
        if (manager) call([this] { manager.reset(); });
        ClientTest::TearDown();
    }
    // Runs `fn` on the client thread while virtual time moves on, for as long as it takes.
    template <class F> auto longCall(F fn) {
        decltype(fn()) result{};
        auto done = thread().post([&] { result = fn(); });
        // Steps of 5 ms: the flash reads wait that long for their reply, so each step wakes one.
        // Thousands of page writes run without a wait in between: the client thread may take long
        // to block on a loaded machine.
        const auto longSettle = [&] { ASSERT_TRUE(clock().settle(std::chrono::minutes(5))); };
        longSettle();
        for (auto t = 0ms; t < std::chrono::hours(2) && !done->load(); t += 5ms) {
            clock().advance(5ms);
            longSettle();
        }
        EXPECT_TRUE(done->load());
        return result;
    }
    sim::Flash& flashOf() { return unit->hardware()->flash(); }
    Bytes flashBytes(uint32_t address, uint32_t length) {
        Bytes out(length);
        flashOf().read(kFlashBase + address, out);
        return out;
    }
    Bytes sramBank(uint32_t bank) {
        Bytes out(kHalf);
        flashOf().read(bank * kHalf, out);
        return out;
    }
    void setRomBits(uint8_t byte18) {
        Bytes flsh = flashBytes(0x3FFFC0, 32);
        flsh[18] = byte18;
        flashOf().write(kFlashBase + 0x3FFFC0, flsh);
    }
    // A unit of `model` in its boot loader whose pages land at once.
    std::shared_ptr<sim::Synthesizer> makeUnit(sim::Model model, const char* serial) {
        sim::UnitConfig config;
        config.model = model;
        config.mode = sim::Mode::BootLoader;
        config.serial = serial;
        config.bootLoaderVersion = 0x0210;
        unit = std::make_shared<sim::Synthesizer>(config);
        sim::BootLoaderTimings timings;
        timings.pageWrite = std::chrono::nanoseconds(0);
        unit->hardware()->setTimings(timings);
        return unit;
    }
    // A Plinth with user ROM banks A and C and distinct data in working memory.
    std::shared_ptr<sim::Synthesizer> makePlinth() {
        makeUnit(sim::Model::Nx, "DD000000001");
        flashOf().write(kFlashBase + 64 * kHalf, pattern(65536, 0xA0)); // ROM A
        flashOf().write(kFlashBase + 68 * kHalf, pattern(65536, 0xC0)); // ROM C
        setRomBits(0xA0);
        for (uint32_t b = 2; b < 16; ++b)
            flashOf().write(b * kHalf, pattern(kHalf, static_cast<uint8_t>(b * 17)));
        return unit;
    }
    void plugPlinth() { plugFirst(makePlinth()); }
    // The first unit: the program's manager lists it, its device class gets ready.
    void plugFirst(std::shared_ptr<sim::Synthesizer> first) {
        unitId = plug(std::move(first));
        ASSERT_TRUE(call([&] {
            manager = std::make_unique<OrvixDeviceManager>();
            return manager->registerApplication("Orvix Control Center", "1.0");
        }));
        ASSERT_EQ(manager->getEntryCount(), 1);
        entry = *manager->getEntry(0);
        ASSERT_EQ(entry.status, DeviceListEntry::kIdentifiedInBootLoader);
        call([&] {
            device = std::make_unique<OrvixNXDevice>(&app);
            device->setDeviceListEntry(&entry);
            device->setLibrarianQueue(&queue);
            device->setROMBridge(&bridge);
        });
        ASSERT_TRUE(longCall([&] { return device->waitForBIOS(); }));
        ASSERT_TRUE(device->isReady());
    }
    // The unit leaves (unless it left by itself), and the device class, polled as the program's idle
    // step polls it, lets it go.
    void unplugUnit() {
        if (platform::Machine::get().bus().isPresent(unitId)) platform::Machine::get().bus().unplug(unitId);
        bool gone = false;
        for (int i = 0; i < 20 && !gone; ++i) {
            run(50ms);
            gone = !call([&] { return device->waitForBIOS(); });
        }
        ASSERT_TRUE(gone);
        ASSERT_FALSE(device->isReady());
    }
    // `next` arrives; the manager lists it and the device class takes its entry and gets ready.
    void plugAndSelect(std::shared_ptr<sim::Synthesizer> next) {
        unit = std::move(next);
        unitId = plug(unit);
        bool listed = false;
        for (int i = 0; i < 50 && !listed; ++i) {
            call([&] { manager->refresh(); });
            listed = manager->getEntryCount() == 1 && manager->getEntry(0)->status == DeviceListEntry::kIdentifiedInBootLoader;
            if (!listed) run(100ms);
        }
        ASSERT_TRUE(listed);
        call([&] { entry = *manager->getEntry(0); });
        bool ready = false;
        for (int i = 0; i < 20 && !ready; ++i)
            ready = longCall([&] { return device->waitForBIOS() && device->isReady(); });
        ASSERT_TRUE(ready);
    }
    std::string path(const char* name) { return testsupport::root() + "/" + name; }

    std::shared_ptr<sim::Synthesizer> unit;
    platform::usb::DeviceId unitId{};
    std::unique_ptr<OrvixDeviceManager> manager;
    DeviceListEntry entry{};
    AppListener app;
    RecordingQueue queue;
    FactoryBridge bridge{sim::factory::kModelNx};
    std::unique_ptr<OrvixNXDevice> device;
};

TEST_F(DeviceClassE2e, FullBackupThenRestoreGivesEveryBankBack) {
    plugPlinth();
    const Bytes flash = flashBytes(0, 0x400000);
    std::vector<Bytes> sram;
    for (uint32_t b = 2; b < 16; ++b)
        sram.push_back(sramBank(b));
    ASSERT_EQ(longCall([&] {
                  Ardent::IO::File file;
                  return file.open(path("unit.oqxbackup"), 2) ? device->BackupDevice(&file, 26) : -6;
              }),
              0);
    std::ifstream in(path("unit.oqxbackup"), std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<size_t>(in.tellg()), 2162784u);
    EXPECT_EQ(bridge.reads, 24) << "factory banks from the librarian";

    // Change ROM banks, working memory and the bits, then restore.
    flashOf().write(kFlashBase + 64 * kHalf, Bytes(65536, 0x00));
    flashOf().erase(128 + 68);
    flashOf().write(kFlashBase + 70 * kHalf, pattern(65536, 0x11));
    for (uint32_t b = 2; b < 16; ++b)
        flashOf().write(b * kHalf, Bytes(kHalf, 0x3C));
    setRomBits(0x11);
    ASSERT_EQ(longCall([&] {
                  Ardent::IO::File file;
                  return file.open(path("unit.oqxbackup"), 1) ? device->RestoreDevice(&file, 26, false) : -6;
              }),
              0);
    const Bytes after = flashBytes(0, 0x400000);
    for (uint32_t bank = 0; bank < 128; ++bank) {
        const size_t at = bank * kHalf, len = (bank == 1 || bank == 127) ? kHalf - 96 : kHalf;
        EXPECT_TRUE(std::equal(after.begin() + at, after.begin() + at + len, flash.begin() + at)) << "bank " << bank;
    }
    for (uint32_t copy : {0xFFA0u, 0x3FFFA0u}) {
        const Bytes was(flash.begin() + copy, flash.begin() + copy + 96), now(after.begin() + copy, after.begin() + copy + 96);
        EXPECT_EQ(Bytes(now.begin() + 32, now.begin() + 36), Bytes(was.begin() + 32, was.begin() + 36)) << "FLSH";
        EXPECT_EQ(Bytes(now.begin() + 50, now.begin() + 64), Bytes(flash.begin() + 0x3FFFA0 + 50, flash.begin() + 0x3FFFA0 + 64))
            << "the bits of the backup";
        EXPECT_EQ(Bytes(now.begin() + 64, now.begin() + 75), Bytes(was.begin() + 64, was.begin() + 75)) << "serial";
    }
    for (uint32_t b = 2; b < 16; ++b)
        EXPECT_EQ(sramBank(b), sram[b - 2]) << "working-memory bank " << b;
}

TEST_F(DeviceClassE2e, InstallFromThePackageKeepsTheUserBankAndRestarts) {
    plugPlinth();
    const Bytes package = firmware_package::generatedBytes();
    ASSERT_FALSE(package.empty());
    const Ardent::IO::IFF iff(package.data(), package.size());
    FirmwareTable table;
    ASSERT_TRUE(readFirmwareContents(&iff, table));
    binfile::FlashImageSet set;
    ASSERT_TRUE(readBinfile(table.models[0].image.get(), set));
    // Half the operating system and the ROM banks A..D keep the test short.
    for (size_t s = 4; s < binfile::kSlotCount; ++s)
        if (s < 64 || s >= 72) set.present[s] = 0;
    const Bytes romA = flashBytes(64 * kHalf, 65536), romC = flashBytes(68 * kHalf, 65536);
    unit->hardware()->clearRequestLog();
    ASSERT_EQ(longCall([&] { return device->InstallFirmware(set.data.data(), set.flashCount, set.sramCount, set.present, false); }),
              0);
    const auto log = unit->hardware()->requestLog();
    std::vector<sim::LoggedRequest> erases, pages;
    for (const auto& r : log) {
        if (r.index == 17 && !r.bytes.empty() && r.bytes[0] == 'e') erases.push_back(r);
        if (r.index == 17 && !r.bytes.empty() && r.bytes[0] == 'w') pages.push_back(r);
    }
    ASSERT_FALSE(erases.empty());
    EXPECT_EQ(erases.front().bytes, (Bytes{'e', 62}));
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(Bytes(pages.back().bytes.begin(), pages.back().bytes.begin() + 4), (Bytes{'w', 63 | 0x80, 0, 0}));
    for (size_t s = 0; s < 72; ++s) {
        if (!set.present[s] || (s >= 64 && s <= 65) || (s >= 68 && s <= 69)) continue; // user banks A, C
        const Bytes now = flashBytes(static_cast<uint32_t>(s) * kHalf, kHalf);
        const size_t len = s == 1 ? kHalf - 32 : kHalf; // bank 1 keeps the unit's serial record
        EXPECT_TRUE(std::equal(now.begin(), now.begin() + len, set.slot(s))) << "slot " << s;
    }
    EXPECT_EQ(flashBytes(64 * kHalf, 65536), romA);
    EXPECT_EQ(flashBytes(68 * kHalf, 65536), romC);
    EXPECT_EQ(flashBytes(0x3FFFC0, 32)[18], 0xA0) << "the user banks keep their bits";
    // Each written bank answers the checksum of its image.
    std::vector<uint16_t> crcs;
    longCall([&] {
        for (uint32_t bank : {0u, 3u, 66u, 71u})
            crcs.push_back(device->flash()->requestBankCrc(bank));
        return true;
    });
    EXPECT_EQ(crcs, (std::vector<uint16_t>{OrvixDeviceObjectFlash::bankCrc16(set.slot(0)),
                                           OrvixDeviceObjectFlash::bankCrc16(set.slot(3)),
                                           OrvixDeviceObjectFlash::bankCrc16(set.slot(66)),
                                           OrvixDeviceObjectFlash::bankCrc16(set.slot(71))}));
    // Out of the boot loader, the unit comes back with the package's system.
    call([&] { device->Reboot(); });
    run(3000ms);
    bool listed = false;
    for (int i = 0; i < 50 && !listed; ++i) {
        call([&] { manager->refresh(); });
        listed = manager->getEntryCount() == 1 && manager->getEntry(0)->status == DeviceListEntry::kReady;
        if (!listed) run(100ms);
    }
    ASSERT_TRUE(listed);
    EXPECT_STREQ(manager->getEntry(0)->osVersionText, "5.1.7.00");
}

TEST_F(DeviceClassE2e, BurnAndDriverVersions) {
    plugPlinth();
    EXPECT_TRUE(call([&] { return checkDriverVersions(*device); }));
    const Bytes image = pattern(65536, 0x5D);
    ASSERT_EQ(longCall([&] { return device->BurnROMBank(image.data(), 4); }), 0);
    EXPECT_EQ(flashBytes(72 * kHalf, 65536), image);
    EXPECT_EQ(flashBytes(0x3FFFC0, 32)[18], 0xA8) << "A, C and now E";
    EXPECT_EQ(queue.blocks.size(), 128u);
}


// A Brio's backup has the compact size: four ROM banks, here all the factory's and so the
// librarian's, and its working memory read from the unit (data in one half, the others empty).
TEST_F(DeviceClassE2e, ABrioBacksUpIntoTheCompactSize) {
    makeUnit(sim::Model::Brio, "DS000000001");
    setRomBits(0);
    for (uint32_t b = 2; b < 16; ++b)
        flashOf().write(b * kHalf, Bytes(kHalf, 0xFF));
    const Bytes ramA = pattern(kHalf, 0x5B);
    flashOf().write(2 * kHalf, ramA);
    bridge = FactoryBridge(sim::factory::kModelBrio);
    plugFirst(unit);
    EXPECT_EQ(device->deviceClassName(), "Orvix NX Brio");
    ASSERT_EQ(longCall([&] {
                  Ardent::IO::File file;
                  return file.open(path("brio.oqxbackup"), 2) ? device->BackupDevice(&file, 4) : -6;
              }),
              0);
    std::ifstream in(path("brio.oqxbackup"), std::ios::binary);
    const Bytes file(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(file.size(), 720992u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data())), "DS000000001");
    EXPECT_TRUE(std::equal(ramA.begin(), ramA.end(), file.begin() + 32)) << "RAM A, first half";
    EXPECT_EQ(Bytes(file.begin() + 32 + kHalf, file.begin() + 32 + 4 * 65536), Bytes(4 * 65536 - kHalf, 0xFF));
    EXPECT_EQ(bridge.reads, 4);
    Bytes factoryD(65536);
    ASSERT_TRUE(bridge.readBankImages(7, factoryD.data()));
    EXPECT_TRUE(std::equal(factoryD.begin(), factoryD.end(), file.begin() + 32 + 7 * 65536)) << "ROM D";
    const size_t records = 32 + 8 * 65536;
    EXPECT_TRUE(std::equal(file.begin() + records, file.begin() + records + 32, entry.flashSignature));
    EXPECT_EQ(Bytes(file.begin() + records + 64, file.end()), Bytes(3 * 65536, 0xFF)) << "multi banks";
}

// An operation cut off by pulling the unit out at its n-th boot-loader command fails with -1. Cut
// early, then in the middle, then late, each time run again on what the cut before left, and then
// run whole, the unit ends as an uninterrupted run leaves it.
class DeviceClassCutE2e : public DeviceClassE2e {
protected:
    // What the unit holds besides what makePlinth gives it; each test keeps its operation short.
    std::function<void()> prepare;

    std::shared_ptr<sim::Synthesizer> freshUnit() {
        auto next = makePlinth();
        if (prepare) prepare();
        return next;
    }
    // Flash without the two information blocks (their date stamps and counts differ run to run),
    // and working memory.
    Bytes memory() {
        Bytes m = flashBytes(0, 0x400000);
        for (uint32_t block : {0xFFA0u, 0x3FFFA0u})
            std::fill(m.begin() + block, m.begin() + block + 96, 0);
        for (uint32_t b = 2; b < 16; ++b) {
            const Bytes s = sramBank(b);
            m.insert(m.end(), s.begin(), s.end());
        }
        return m;
    }
    size_t commandsSent() {
        size_t n = 0;
        for (const auto& r : unit->hardware()->requestLog())
            n += r.index == 17;
        return n;
    }
    void check(const std::function<int()>& op, const std::function<Bytes()>& observe = {}) {
        plugFirst(freshUnit());
        unit->hardware()->clearRequestLog();
        ASSERT_EQ(longCall(op), 0);
        const size_t commands = commandsSent();
        const Bytes reference = memory();
        const Bytes referenceSeen = observe ? observe() : Bytes();
        ASSERT_GT(commands, 20u);

        unplugUnit();
        plugAndSelect(freshUnit());
        for (size_t n : {size_t{3}, commands / 2, commands - 5}) {
            unit->hardware()->setCommandHook(n, true);
            EXPECT_EQ(longCall(op), -1) << "cut at " << n << " of " << commands;
            run(20ms);
            // Else the operation failed on its own before the cut.
            EXPECT_FALSE(platform::Machine::get().bus().isPresent(unitId)) << "cut at " << n;
            // The same unit, with what its memory kept, plugged back.
            const sim::UnitConfig config = unit->config();
            const auto hardware = unit->hardware();
            unplugUnit();
            plugAndSelect(std::make_shared<sim::Synthesizer>(config, nullptr, hardware));
        }
        EXPECT_EQ(longCall(op), 0);
        EXPECT_TRUE(memory() == reference);
        if (observe) EXPECT_TRUE(observe() == referenceSeen);
    }
    Bytes fileBytes(const char* name) {
        std::ifstream f(path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
};

TEST_F(DeviceClassCutE2e, Backup) {
    // Every ROM bank the factory's (from the librarian) and data in one half of working memory:
    // the empty halves cost one read each.
    prepare = [&] {
        setRomBits(0);
        for (uint32_t b = 2; b < 16; ++b)
            flashOf().write(b * kHalf, Bytes(kHalf, 0xFF));
        flashOf().write(3 * kHalf, pattern(kHalf, 0x33));
    };
    check(
        [&] {
            Ardent::IO::File file;
            return file.open(path("cut.oqxbackup"), 2) ? device->BackupDevice(&file, 4) : -6;
        },
        [&] { return fileBytes("cut.oqxbackup"); });
}

TEST_F(DeviceClassCutE2e, RestoreLeavesItsFileAlone) {
    // Working memory and the records only: the burn and the installation cut ROM bank writes.
    Bytes file(backupfile::sizeFor(0) - backupfile::kMultiBanks * backupfile::kBankSize);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    std::memcpy(file.data(), "DD000000001", 12);
    const size_t records = 32 + 4 * 65536;
    std::memset(file.data() + records, 0, 64);
    std::memcpy(file.data() + records, "FLSH20260101000000", 18);
    file[records + 18] = 0x80;
    std::ofstream(path("in.oqxbackup"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    check([&] {
        Ardent::IO::File in;
        return in.open(path("in.oqxbackup"), 1) ? device->RestoreDevice(&in, 0, true) : -6;
    });
    EXPECT_EQ(fileBytes("in.oqxbackup"), file);
    EXPECT_TRUE(sramBank(2) == Bytes(file.begin() + 32, file.begin() + 32 + kHalf)) << "RAM A restored";
}

TEST_F(DeviceClassCutE2e, Burn) {
    const Bytes image = pattern(65536, 0x61);
    check([&] { return device->BurnROMBank(image.data(), 2); });
}

TEST_F(DeviceClassCutE2e, Install) {
    binfile::FlashImageSet set;
    for (int s : {0, 1, 66, 67, 130}) {
        const Bytes b = pattern(kHalf, static_cast<uint8_t>(s + 1));
        std::copy(b.begin(), b.end(), set.slot(s));
        set.present[s] = 1;
    }
    check([&] { return device->InstallFirmware(set.data.data(), 4, 1, set.present, false); });
}

} // namespace
} // namespace clienttest
