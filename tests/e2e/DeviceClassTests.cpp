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
    // A Plinth in its boot loader with user ROM banks A and C and distinct data in working memory.
    void plugPlinth(bool pageWritesAtOnce = true) {
        sim::UnitConfig config;
        config.mode = sim::Mode::BootLoader;
        config.serial = "DD000000001";
        config.bootLoaderVersion = 0x0210;
        unit = std::make_shared<sim::Synthesizer>(config);
        if (pageWritesAtOnce) {
            sim::BootLoaderTimings timings;
            timings.pageWrite = std::chrono::nanoseconds(0);
            unit->hardware()->setTimings(timings);
        }
        flashOf().write(kFlashBase + 64 * kHalf, pattern(65536, 0xA0)); // ROM A
        flashOf().write(kFlashBase + 68 * kHalf, pattern(65536, 0xC0)); // ROM C
        setRomBits(0xA0);
        for (uint32_t b = 2; b < 16; ++b)
            flashOf().write(b * kHalf, pattern(kHalf, static_cast<uint8_t>(b * 17)));
        plug(unit);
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
    std::string path(const char* name) { return testsupport::root() + "/" + name; }

    std::shared_ptr<sim::Synthesizer> unit;
    std::unique_ptr<OrvixDeviceManager> manager;
    DeviceListEntry entry{};
    AppListener app;
    RecordingQueue queue;
    FactoryBridge bridge{0};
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
    EXPECT_STREQ(manager->getEntry(0)->osVersionText, "2.10 Orvix NX OS");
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

} // namespace
} // namespace clienttest
