// The device class over a virtual unit's boot loader on the virtual clock: getting ready, backup
// and restore, ROM burning and installation, the screen pictures and the status lines.
#include "base/System.h"
#include "controlcenter/tests/DeviceClassSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

using namespace devclasstest;
using namespace std::chrono_literals;

namespace {

// One flash bank of 32 KB. A ROM or RAM bank is two of them, and flash addresses here are written
// as bank number times this. ROM A starts at flash bank 64, so ROM bank n starts at 64 + 2n: ROM C
// (2) at 68, ROM D (3) at 70.
constexpr uint32_t kHalf = 32768;

// Since 13 * 256 is a multiple of 256, the product alone would repeat every 256 bytes; the i >> 9
// term shifts each 512-byte stretch by one against its neighbour, so misplaced stretches show up.
// `n` must be at least 1, because the first byte is set unconditionally.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
    b[0] = static_cast<uint8_t>(seed & 0x7F); // never an erased first page
    return b;
}

// A file that cannot be opened gives an empty result, not an error, so callers notice it through
// the size or the comparison.
Bytes fileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The fixture joins a virtual unit, a list entry and one device object over both. `app`, `queue`
// and `bridge` record what the device tells them and are not cleared by make(), so their counts
// add up over a whole test.
class DeviceClass : public ::testing::Test {
protected:
    void SetUp() override {
        unit = std::make_unique<SimBootLoaderChannel>(0x0210);
        // Pages land at once, so a page write costs no step of virtual time.
        sim::BootLoaderTimings timings;
        timings.pageWrite = std::chrono::nanoseconds(0);
        unit->hardware.setTimings(timings);
        // The entry copies its signature from the unit here, once. A test that later changes the
        // record on one side has to change the other itself if the two are to agree.
        entry = entryFor(*unit, "DD000000001", 0, 26);
        make();
    }
    // Builds a fresh device over the present `unit` and `entry`. SimDeviceObject takes the serial
    // number and signature from the entry only once, when it is first asked whether it is
    // connected, so tests that edit those fields call this before getReady().
    void make() {
        device = std::make_unique<OrvixNXDevice>(&app, [this] {
            object = new SimDeviceObject(*unit);
            return object;
        });
        device->setDeviceListEntry(&entry);
        device->setLibrarianQueue(&queue);
        device->setROMBridge(&bridge);
    }
    // Hands back what `fn` returns; steps that have no result of their own return true.
    template <class F> auto run(F fn) { return flashtest::onVirtualTime(scope.clock(), fn, 5ms); }
    // The counters are reset last, so a test counts only the commands of its own operation and not
    // those spent on getting ready. A failed ASSERT in here ends this helper, not the test that
    // called it.
    void getReady() {
        ASSERT_TRUE(run([&] { return device->waitForBIOS(); }));
        ASSERT_TRUE(device->isReady());
        unit->resetCounts();
    }
    // Distinct data in working-memory banks 2..15 and a user bank at ROM C.
    void fillUnit() {
        // Seeds run from 22 for bank 2 to 165 for bank 15, so no two banks hold the same data and
        // a bank put back in the wrong place is noticed.
        for (uint32_t b = 2; b < 16; ++b)
            unit->hardware.flash().write(b * kHalf, pattern(kHalf, static_cast<uint8_t>(b * 11)));
    }
    std::string path(const char* name) { return testsupport::root() + "/" + name; }

    // Members are destroyed in reverse order: the device goes first, while the entry, listener,
    // queue and bridge it was given pointers to still exist, and the virtual clock goes last.
    platform::Clock::VirtualScope scope;
    std::unique_ptr<SimBootLoaderChannel> unit;
    DeviceListEntry entry{};
    AppListener app;
    RecordingQueue queue;
    FactoryBridge bridge{0};
    SimDeviceObject* object = nullptr;
    std::unique_ptr<OrvixNXDevice> device;
};

TEST_F(DeviceClass, AUnitInNormalModeIsNeverReady) {
    unit->normalMode = true;
    // The wait succeeds even though the unit is not in its boot loader, so its result alone does
    // not mean ready; isReady() has to be asked as well.
    EXPECT_TRUE(run([&] { return device->waitForBIOS(); }));
    EXPECT_FALSE(device->isReady());
    EXPECT_EQ(device->deviceClassName(), "Orvix NX Plinth");
    unit->resetCounts();
    Ardent::IO::File file;
    ASSERT_TRUE(file.open(path("b.oqxbackup"), 2));
    const Bytes image(65536, 0);
    // Each operation refuses with -2 before it sends a command or touches the file, which the
    // empty log and the zero file size below confirm.
    EXPECT_EQ(run([&] { return device->BackupDevice(&file, 26); }), -2);
    EXPECT_EQ(run([&] { return device->RestoreDevice(&file, 26, false); }), -2);
    EXPECT_EQ(run([&] { return device->BackupROMBank(&file, 0, true); }), -2);
    EXPECT_EQ(run([&] { return device->RestoreROMBank(image.data(), 0, true); }), -2);
    EXPECT_EQ(run([&] { return device->BurnROMBank(image.data(), 0); }), -2);
    binfile::FlashImageSet set;
    EXPECT_EQ(run([&] { return device->InstallFirmware(set.data.data(), 0, 0, set.present, false); }), -2);
    EXPECT_EQ(unit->log.size(), 0u) << "nothing reached the unit";
    EXPECT_EQ(file.size(), 0);

    // Asked to, it reboots into its boot loader and becomes ready there.
    EXPECT_TRUE(run([&] { return device->bootIntoBIOS(); }));
    EXPECT_EQ(unit->reboots, 1);
    EXPECT_TRUE(device->isRebootPending());
    // The test plays the unit's part here by switching the mode itself. The pending flag stays set
    // until the next waitForBIOS() finds the boot loader.
    unit->normalMode = false;
    EXPECT_TRUE(run([&] { return device->waitForBIOS(); }));
    EXPECT_TRUE(device->isReady());
    EXPECT_FALSE(device->isRebootPending());
}

TEST_F(DeviceClass, BackupThenRestoreGivesTheBanksBack) {
    fillUnit();
    const Bytes romC = pattern(65536, 0x33);
    unit->writeFlash(68 * kHalf, romC);
    uint8_t flsh[32];
    std::memcpy(flsh, entry.flashSignature, 32);
    // The top bit of byte 18 stands for ROM A and the following ones for the next banks, so bank n
    // is 0x80 >> n: 0x80 >> 2 = 0x20 for ROM C.
    flsh[18] = 0x20; // ROM C written by the user
    std::memcpy(entry.flashSignature, flsh, 32);
    make();
    getReady();
    // Snapshots of all 128 flash banks and of working-memory banks 2 to 15, taken before the
    // backup; the restore is measured against them. Bank b of the working memory lies at (b - 2) *
    // kHalf in `sram`.
    const Bytes before = unit->read(0, 0x400000);
    Bytes sram(14 * kHalf);
    for (uint32_t b = 2; b < 16; ++b) {
        const Bytes one = unit->readSram(b);
        std::copy(one.begin(), one.end(), sram.begin() + (b - 2) * kHalf);
    }
    {
        Ardent::IO::File file;
        ASSERT_TRUE(file.open(path("full.oqxbackup"), 2));
        // Four ROM banks keep the test short; the full size runs end to end.
        ASSERT_EQ(run([&] { return device->BackupDevice(&file, 4); }), 0);
    }
    const Bytes file = fileBytes(path("full.oqxbackup"));
    ASSERT_EQ(file.size(), backupfile::sizeFor(4));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data())), "DD000000001");
    // After the 32-byte header come four RAM banks of 64 KB, then the ROM banks. RAM A is
    // working-memory banks 2 and 3; ROM C is the seventh block, at 32 + 6 * 65536.
    EXPECT_EQ(Bytes(file.begin() + 32, file.begin() + 32 + 65536), Bytes(sram.begin(), sram.begin() + 65536));
    EXPECT_EQ(Bytes(file.begin() + 32 + 6 * 65536, file.begin() + 32 + 7 * 65536), romC);
    // Of the four ROM banks only C has its bit set, so A, B and D are asked of the bridge, once
    // each.
    EXPECT_EQ(bridge.reads, 3) << "every bank but the user's comes from the librarian";
    // Four RAM, one user and three multi banks make 8, each of two halves. A half takes 1024
    // reads, 32 bytes apiece, and one more: 2 * 8 * 1025 = 16400.
    EXPECT_EQ(unit->count('r'), 2 * (4 + 1 + 3) * (1 + 1024)) << "only the RAM, multi and user banks are read";
    EXPECT_DOUBLE_EQ(device->percent(), 100);
    EXPECT_GT(app.progressCalls, 0);
    EXPECT_TRUE(app.sawStatus("Backing up ROM C"));
    EXPECT_TRUE(app.sawStatus("Backing up Multi Patches"));

    // Change ROM banks, working memory and the bits; then restore a compact part of the file.
    unit->writeFlash(68 * kHalf, Bytes(65536, 0x00));
    unit->writeFlash(64 * kHalf, Bytes(65536, 0x11));
    for (uint32_t b = 2; b < 16; ++b)
        unit->hardware.flash().write(b * kHalf, Bytes(kHalf, 0x5A));
    // The backup ended at 100 percent. Without this reset the first, lower report of the restore
    // would count as a drop.
    app.lastPercent = -1;
    app.percentDrops = 0;
    {
        Ardent::IO::File in;
        ASSERT_TRUE(in.open(path("full.oqxbackup"), 1));
        ASSERT_EQ(run([&] { return device->RestoreDevice(&in, 4, false); }), 0);
    }
    EXPECT_EQ(app.percentDrops, 0) << "the percent only rises while the banks are written";
    const Bytes after = unit->read(0, 0x400000);
    for (uint32_t bank = 0; bank < 128; ++bank) {
        const size_t at = bank * kHalf;
        // The last 96 bytes of banks 1 and 127, at 0xFFA0 and 0x3FFFA0, hold date stamps and
        // counts that a restore may change, so they are left out of the comparison.
        const size_t len = (bank == 1 || bank == 127) ? kHalf - 96 : kHalf; // information blocks apart
        EXPECT_TRUE(std::equal(after.begin() + at, after.begin() + at + len, before.begin() + at)) << "flash bank " << bank;
    }
    for (uint32_t b = 2; b < 16; ++b)
        EXPECT_EQ(unit->readSram(b), Bytes(sram.begin() + (b - 2) * kHalf, sram.begin() + (b - 1) * kHalf)) << b;
    const Bytes copyB = unit->read(0x3FFFC0, 32);
    EXPECT_EQ(copyB[18], 0x20) << "the bits of the file";
    // Bytes 0 to 17 are the tag and the date stamp, which are not compared; everything after the
    // first byte of bits must be as it was.
    EXPECT_EQ(Bytes(copyB.begin() + 19, copyB.end()), Bytes(flsh + 19, flsh + 32));
    // Four RAM, four ROM and three multi banks are each reported once. Neither this list nor the
    // queue was cleared after the backup, so the totals also show that a backup reports and queues
    // nothing.
    EXPECT_EQ(app.written.size(), 4u + 4 + 3);
    // RAM banks reach the librarian as banks 1..4, ROM banks as 5.., multi banks not at all.
    ASSERT_EQ(queue.blocks.size(), (4u + 4) * 128);
    EXPECT_EQ(queue.blocks.front()[7], 1);
    // Each bank goes out as 128 dumps with the librarian's bank number in byte 7. The four RAM
    // banks fill the first 512 blocks, so block 512 is the first of ROM A, number 5, and the last
    // block belongs to ROM D, number 8.
    EXPECT_EQ(queue.blocks[4 * 128][7], 5);
    EXPECT_EQ(queue.blocks.back()[7], 8);
}

TEST_F(DeviceClass, ARestoreReadsTheWholeFileBeforeItWrites) {
    getReady();
    const Bytes whole = unit->read(0, 0x400000);
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
    };
    // A complete file for four ROM banks. Each case below cuts it at a different part: inside the
    // header, one byte before the end of the eighth bank, and 40 bytes into the records.
    Bytes good(backupfile::sizeFor(4), 0x20);
    std::memcpy(good.data(), "DD000000009", 11);
    Bytes cut = good;
    cut.resize(32 + 8 * 65536 - 1);
    Bytes compact = good;
    // The second letter of the serial number tells the unit's type; "DS" on a "DD" unit is refused
    // with -4, not treated as a damaged file.
    compact[1] = 'S';
    for (const Case& c : {Case{"header only", Bytes(good.begin(), good.begin() + 20), -1},
                          Case{"a bank short", cut, -1},
                          Case{"records missing", Bytes(good.begin(), good.begin() + 32 + 8 * 65536 + 40), -1},
                          Case{"compact into a full-size unit", compact, -4}}) {
        // The stream is a temporary that closes at the end of this statement, so the data is on
        // disk before the file is opened again for the restore.
        std::ofstream(path("x.oqxbackup"), std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        Ardent::IO::File in;
        ASSERT_TRUE(in.open(path("x.oqxbackup"), 1));
        unit->resetCounts();
        EXPECT_EQ(run([&] { return device->RestoreDevice(&in, 4, false); }), c.result) << c.what;
        // Not one erase, page write or upload may have been sent, since a file found bad halfway
        // through would leave the unit with mixed contents.
        EXPECT_EQ(unit->count('e') + unit->count('w') + unit->count('u'), 0) << c.what;
    }
    EXPECT_EQ(unit->read(0, 0x400000), whole);
    EXPECT_EQ(run([&] { return device->RestoreDevice(nullptr, 4, false); }), -1);
}

TEST_F(DeviceClass, FamilyRules) {
    struct Case {
        const char* unitSerial;
        char header;
        bool allowed;
    };
    // The file's first letter always equals the unit's, so only the second one decides. An "ES"
    // unit refuses even a file from its own type.
    for (const Case& c : {Case{"DD000000001", 'R', true}, Case{"DD000000001", 'S', false},
                          Case{"DS000000001", 'T', true}, Case{"DS000000001", 'K', false},
                          Case{"ER000000001", 'P', true}, Case{"ER000000001", 'S', false},
                          Case{"ES000000001", 'S', false}}) {
        entry = entryFor(*unit, c.unitSerial, 0, 4);
        make();
        getReady();
        // A file that fails after the family check: the answer tells which side of it we are.
        Bytes header(32, 0);
        header[0] = c.unitSerial[0];
        header[1] = c.header;
        std::ofstream(path("f.oqxbackup"), std::ios::binary).write(reinterpret_cast<const char*>(header.data()), 32);
        Ardent::IO::File in;
        ASSERT_TRUE(in.open(path("f.oqxbackup"), 1));
        // The file is nothing but a header. If the family is accepted, the restore goes on and
        // fails with -1 for want of banks; if not, it stops with -4.
        EXPECT_EQ(run([&] { return device->RestoreDevice(&in, 4, false); }), c.allowed ? -1 : -4)
            << c.unitSerial << " from " << c.header;
    }
}

TEST_F(DeviceClass, BurnWritesBothBanksSetsTheBitAndTellsTheLibrarian) {
    getReady();
    const Bytes image = pattern(65536, 0x42);
    ASSERT_EQ(run([&] { return device->BurnROMBank(image.data(), 3); }), 0);
    EXPECT_EQ(unit->read(70 * kHalf, 65536), image);
    EXPECT_EQ(unit->read(0x3FFFC0, 32)[18], 0x10) << "bank D's bit on the unit";
    // The device works on the caller's entry through the pointer it was given, so the burn updates
    // the signature there as well as on the unit.
    EXPECT_EQ(entry.flashSignature[18], 0x10) << "and in the list entry";
    ASSERT_EQ(queue.blocks.size(), 128u);
    for (int i : {0, 127}) {
        // A dump carries 512 bytes of the bank as two runs of 256, at 9 to 264 and 266 to 521.
        // Byte 265 is the low seven bits of the sum of bytes 5 to 264. Byte 7 is the ROM bank plus
        // 5, byte 8 the dump's place in the bank.
        const Bytes& dump = queue.blocks[i];
        ASSERT_EQ(dump.size(), 524u);
        EXPECT_EQ(dump[7], 3 + 5);
        EXPECT_EQ(dump[8], i);
        EXPECT_TRUE(std::equal(dump.begin() + 9, dump.begin() + 265, image.begin() + i * 512));
        EXPECT_TRUE(std::equal(dump.begin() + 266, dump.begin() + 522, image.begin() + i * 512 + 256));
        int sum = 0;
        for (int k = 5; k < 265; ++k)
            sum += dump[k];
        EXPECT_EQ(dump[265], sum & 0x7F);
    }
    EXPECT_EQ(queue.tags.front(), 2);
    EXPECT_EQ(app.written, std::vector<int>{3});
    EXPECT_EQ(device->percent(), 100);
}

TEST_F(DeviceClass, InstallKeepsUserBanksAndWritesTheMarkLast) {
    uint8_t flsh[32];
    std::memcpy(flsh, entry.flashSignature, 32);
    flsh[18] = 0x20; // ROM C is the user's
    // Unit and entry both get the changed record, so they agree on which bank is the user's.
    unit->writeFlash(0x3FFFC0, Bytes(flsh, flsh + 32));
    std::memcpy(entry.flashSignature, flsh, 32);
    const Bytes romC = pattern(65536, 0x77);
    unit->writeFlash(68 * kHalf, romC);
    make();
    getReady();
    binfile::FlashImageSet set;
    // Slots 0 and 1 are a full pair, 3 is an odd slot without its even partner, 64 and 65 are ROM
    // A, 68 and 69 the user's ROM C, and 126 and 127 the last pair, which must not be taken over.
    // Slot 130 is working-memory bank 2, counted from 128.
    for (int s : {0, 1, 3, 64, 65, 68, 69, 126, 127, 130}) {
        const Bytes b = pattern(kHalf, static_cast<uint8_t>(s));
        std::copy(b.begin(), b.end(), set.slot(s));
        set.present[s] = 1;
    }
    // Flash is erased in pairs, so writing slot 3 also wipes bank 2. Its contents are kept here to
    // show that the install puts them back.
    const Bytes slot2 = unit->read(2 * kHalf, kHalf);
    // The 9 and the 1 are the numbers of slots present for flash and for working memory.
    ASSERT_EQ(run([&] { return device->InstallFirmware(set.data.data(), 9, 1, set.present, false); }), 0);
    for (int s : {0, 3, 64, 65})
        EXPECT_EQ(unit->read(s * kHalf, kHalf), Bytes(set.slot(s), set.slot(s) + kHalf)) << s;
    const Bytes bank1 = unit->read(kHalf, kHalf);
    EXPECT_TRUE(std::equal(bank1.begin(), bank1.end() - 32, set.slot(1))) << "bank 1 but its serial record";
    // The serial record is the last 32 bytes of the bank, so its 11 serial characters end 21 bytes
    // before the end. They must match the copy at 0x3FFFE0.
    EXPECT_EQ(Bytes(bank1.end() - 11 - 21, bank1.end() - 21), Bytes(unit->read(0x3FFFE0, 11)));
    EXPECT_EQ(unit->read(2 * kHalf, kHalf), slot2) << "the even half of a lone odd slot is kept";
    EXPECT_EQ(unit->read(68 * kHalf, 65536), romC) << "the user's bank C";
    EXPECT_EQ(unit->read(0x3FFFC0, 32)[18], 0x20);
    EXPECT_NE(unit->read(126 * kHalf, kHalf), Bytes(set.slot(126), set.slot(126) + kHalf));
    EXPECT_EQ(unit->readSram(2), Bytes(set.slot(130), set.slot(130) + kHalf));
    // The first erase is pair 62, the last page the mark at 0x1F8000.
    std::vector<Bytes> erases, pages;
    for (const Bytes& c : unit->log) {
        if (c[0] == 'e') erases.push_back(c);
        if (c[0] == 'w') pages.push_back(c);
    }
    ASSERT_FALSE(erases.empty());
    // A pair is named by its even bank. Bank 63, at 63 * 32768 = 0x1F8000, holds the mark; because
    // it is erased first and written last, an install cut off in between leaves no mark behind.
    EXPECT_EQ(erases.front(), (Bytes{'e', 62}));
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(Bytes(pages.back().begin(), pages.back().begin() + 5), (Bytes{'w', 63 | 0x80, 0, 0, 0x00}));
    EXPECT_EQ(unit->read(0x1F8000, 1)[0], 0x00);
    ASSERT_EQ(queue.blocks.size(), 128u) << "ROM A reached the librarian";
    EXPECT_EQ(queue.blocks[0][7], 5);
}

TEST_F(DeviceClass, InstallFailures) {
    getReady();
    binfile::FlashImageSet set;
    for (int s : {64, 65, 66, 67}) {
        std::fill(set.slot(s), set.slot(s) + kHalf, static_cast<uint8_t>(s));
        set.present[s] = 1;
    }
    // Erases that never answer: every range is tried, then the answer is a failure.
    unit->hardware.setFaults({.neverCompletes = 'e'});
    Ardent::TraceCapture trace;
    EXPECT_EQ(run([&] { return device->InstallFirmware(set.data.data(), 4, 0, set.present, false); }), -1);
    EXPECT_TRUE(trace.contains("FAILED writing bank pairs 64, 65\n"));
    EXPECT_TRUE(trace.contains("FAILED writing bank pairs 66, 67\n"));

    // Without the unit's record nothing is erased.
    unit->hardware.setFaults({.neverCompletes = 'r'});
    unit->resetCounts();
    EXPECT_EQ(run([&] { return device->InstallFirmware(set.data.data(), 4, 0, set.present, false); }), -1);
    EXPECT_EQ(unit->count('e') + unit->count('w'), 0);
}

TEST_F(DeviceClass, ScreenPicturesAndStatusLines) {
    getReady();
    const Bytes a(640, 0x01), b(640, 0x02), c(640, 0x03);
    EXPECT_TRUE(device->addScreenImage("backup", 0, a.data()));
    EXPECT_TRUE(device->addScreenImage("backup", 1, b.data()));
    // Step 7 leaves steps 2 to 6 without a picture, and they are filled with this one. The list
    // keeps the caller's pointers, not copies, so the buffers must live as long as the pictures
    // may be shown.
    EXPECT_TRUE(device->addScreenImage("backup", 7, c.data()));
    ASSERT_EQ(device->imageList(0).size(), 8u);
    for (size_t i = 2; i < 8; ++i)
        EXPECT_EQ(device->imageList(0)[i], c.data());
    EXPECT_TRUE(device->addScreenImage("backup", 1, a.data()));
    EXPECT_EQ(device->imageList(0)[1], a.data());
    Ardent::TraceCapture trace;
    // Task names are compared with their case: "Backup" is not "backup". An unknown task and a
    // null picture are both refused.
    EXPECT_FALSE(device->addScreenImage("Backup", 0, a.data()));
    EXPECT_TRUE(trace.contains("ERROR: Task 'Backup' is not recognized\n"));
    EXPECT_FALSE(device->addScreenImage("restore", 0, nullptr));

    // With no task the screen is left alone; the application still hears the step.
    unit->resetCounts();
    run([&] {
        device->bankStep(3);
        return true;
    });
    EXPECT_EQ(unit->count('u'), 0);
    EXPECT_EQ(app.steps, std::vector<int>{3});

    FirmwareTable table;
    ScreenImageRecord connected{};
    std::memset(connected.image, 0x44, sizeof connected.image);
    std::strcpy(connected.task, "connected");
    table.screens.push_back(connected);
    fileScreenImages(*device, &entry, table);
    run([&] {
        device->showConnectedImage();
        return true;
    });
    const auto shown = unit->hardware.screen();
    EXPECT_EQ(Bytes(shown.begin(), shown.end()), Bytes(640, 0x44));

    struct Case {
        int model;
        int bank;
        const char* expected;
    };
    // Model 0 and 2 name banks by letter, 25 being Z. Model 1 counts in pairs, so bank n is 2n + 1
    // and 2n + 2: bank 1 reads "3/4". With -1 the bank is left out.
    for (const Case& s : {Case{0, 2, "Burning patches to ROM C"}, Case{2, 25, "Burning patches to ROM Z"},
                          Case{1, 1, "Burning patches to ROM 3/4"}, Case{0, -1, "Burning patches to ROM"}}) {
        // The model is changed in place and no new device is made, because the device looks at the
        // entry when it builds the text.
        entry.model = findModelDescriptor(s.model);
        device->setStatusText("Burning patches to", s.bank, "ROM");
        EXPECT_EQ(app.statuses.back(), s.expected);
    }
}

// An operation cut off at the n-th command (the unit unplugged) never reports success; plugged back
// and run again it leaves the unit as an uninterrupted run does.
class Interrupted : public DeviceClass {
protected:
    using Op = std::function<int(OrvixNXDevice&)>;
    std::function<void()> prepare; // what the unit holds before each run; all working memory unless set
    // Runs the fixture's SetUp again for a new unit and device, so no run inherits anything from
    // the one before. The command count is cleared last, which makes command n mean the same in
    // the counting run and in the cut ones.
    void fresh() {
        SetUp();
        if (prepare)
            prepare();
        else
            fillUnit();
        getReady();
        unit->commandsSeen = 0;
    }
    // Flash without the two information blocks (their date stamps and counts differ run to run),
    // and working memory.
    Bytes memory() {
        // The blocks are zeroed, not removed, so offsets in the result still equal flash
        // addresses.
        Bytes m = unit->read(0, 0x400000);
        for (uint32_t block : {0xFFA0u, 0x3FFFA0u})
            std::fill(m.begin() + block, m.begin() + block + 96, 0);
        for (uint32_t b = 2; b < 16; ++b) {
            const Bytes s = unit->readSram(b);
            m.insert(m.end(), s.begin(), s.end());
        }
        return m;
    }
    // Runs `op` once undisturbed for the reference, then once per cut: from a fresh unit, cut off,
    // plugged in and repeated. `op` takes the device as an argument because fresh() replaces it.
    // `observe` adds a result outside the unit, such as a file.
    void check(const Op& op, const std::function<Bytes()>& observe = {}) {
        fresh();
        ASSERT_EQ(run([&] { return op(*device); }), 0);
        // Taken before memory() reads the unit, so that reading cannot add to the number.
        const int commands = unit->commandsSeen;
        const Bytes reference = memory();
        const Bytes referenceSeen = observe ? observe() : Bytes();
        // More than 20 commands keep the three cuts apart and in order; 21 would give 3, 10 and
        // 16.
        ASSERT_GT(commands, 20);
        for (int n : {3, commands / 2, commands - 5}) {
            fresh();
            unit->unplugAtCommand = n;
            EXPECT_NE(run([&] { return op(*device); }), 0) << "cut at " << n << " of " << commands;
            // Only the connection is restored. The second run uses the same device without
            // getReady(), so it has to recover by itself.
            unit->unplugged = false;
            unit->unplugAtCommand = 0;
            EXPECT_EQ(run([&] { return op(*device); }), 0) << "again after " << n;
            EXPECT_TRUE(memory() == reference) << "after a cut at " << n;
            if (observe) EXPECT_TRUE(observe() == referenceSeen) << "after a cut at " << n;
        }
    }
};

TEST_F(Interrupted, Backup) {
    // Data in RAM bank A only: the other banks read as empty and cost one read each.
    prepare = [&] {
        for (uint32_t b : {2u, 3u})
            unit->hardware.flash().write(b * kHalf, pattern(kHalf, static_cast<uint8_t>(b)));
    };
    // A backup leaves its result in the file, so the file is compared too. The -6 for a file that
    // does not open is never taken for success.
    check(
        [&](OrvixNXDevice& d) {
            Ardent::IO::File file;
            return file.open(path("cut.oqxbackup"), 2) ? d.BackupDevice(&file, 4) : -6;
        },
        [&] { return fileBytes(path("cut.oqxbackup")); });
}

TEST_F(Interrupted, RestoreLeavesItsFileAlone) {
    // One ROM bank: the others only repeat its writes.
    Bytes file(backupfile::sizeFor(1));
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    std::memcpy(file.data(), "DD000000001", 12);
    // A 32-byte header, four RAM banks and one ROM bank come before the records: 32 + 5 * 65536 =
    // 327712. The pattern there is cleared first, so that only the tag, date and one bit are set.
    const size_t records = 32 + 5 * 65536;
    std::memset(file.data() + records, 0, 64);
    std::memcpy(file.data() + records, "FLSH20260101000000", 18);
    file[records + 18] = 0x80; // the ROM bank the file brings
    std::ofstream(path("in.oqxbackup"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    check([&](OrvixNXDevice& d) {
        Ardent::IO::File in;
        return in.open(path("in.oqxbackup"), 1) ? d.RestoreDevice(&in, 1, false) : -6;
    });
    EXPECT_EQ(fileBytes(path("in.oqxbackup")), file);
}

TEST_F(Interrupted, Burn) {
    const Bytes image = pattern(65536, 0x61);
    check([&](OrvixNXDevice& d) { return d.BurnROMBank(image.data(), 2); });
}

TEST_F(Interrupted, Install) {
    binfile::FlashImageSet set;
    for (int s : {0, 1, 66, 67, 130}) {
        const Bytes b = pattern(kHalf, static_cast<uint8_t>(s + 1));
        std::copy(b.begin(), b.end(), set.slot(s));
        set.present[s] = 1;
    }
    check([&](OrvixNXDevice& d) { return d.InstallFirmware(set.data.data(), 4, 1, set.present, false); });
}

// The arguments are the first two letters of a serial number. A pair without a model gives null,
// not an empty name, so callers must check before they use it.
TEST(DeviceClassNames, FamilyModelNames) {
    EXPECT_STREQ(familyModelName('D', 'D'), "Orvix NX Plinth");
    EXPECT_STREQ(familyModelName('D', 'T'), "Orvix NX Brio");
    EXPECT_STREQ(familyModelName('E', 'R'), "Orvix NX2");
    EXPECT_EQ(familyModelName('E', 'S'), nullptr);
    EXPECT_EQ(familyModelName('F', 'D'), nullptr);
}

} // namespace
