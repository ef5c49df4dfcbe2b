// The device manager program's flash operations against the virtual unit's boot loader on the
// virtual clock: reads with and without the probe, pair writes that keep what they do not cover,
// erases and CRC checks, the information block, the screen and the boot-loader versions.
#include "device/OrvixDeviceObjectFlash.h"
#include "device/UnitSerial.h"
#include "device/tests/SimBootLoaderChannel.h"

#include <gtest/gtest.h>

#include <string>

using namespace flashtest;
using namespace std::chrono_literals;

namespace {

// Stands in for the program's progress display: it keeps all texts and bank steps in the order
// reported, and can play a user who stops an operation through the return value of progress().
class RecordingListener : public OrvixDeviceObjectProgressListener {
public:
    bool progress(const char* text, int, int, int) override {
        texts.emplace_back(text);
        // The count is of the texts held, not of the reports of one operation. With stopAfter 10
        // and an empty list, the tenth report is recorded and then answered with stop, so a test
        // clears the list or adds to its size first.
        return stopAfter == 0 || static_cast<int>(texts.size()) < stopAfter;
    }
    void bankStep(int bank) override { steps.push_back(bank); }
    bool saw(const std::string& prefix) const {
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        for (const auto& t : texts)
            if (t.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::vector<std::string> texts;
    std::vector<int> steps;
    int stopAfter = 0; // the n-th report answers stop; 0: never
};

// Values wrap at 256, so a ramp longer than that repeats: ramp(32, 9) runs from 9 to 40. No page
// of 32 bytes cut from a long ramp is all 0xFF, so none can pass for erased data.
Bytes ramp(size_t n, uint8_t from = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(from + i);
    return b;
}

// Members are destroyed in reverse order, so the flash object goes first, while the unit and the
// listener it was given still exist, and the virtual clock goes last.
class FlashOperations : public ::testing::Test {
protected:
    template <class F> auto run(F fn) { return onVirtualTime(scope.clock(), fn); }
    void open(uint16_t version = 0x0210) {
        unit = std::make_unique<SimBootLoaderChannel>(version);
        flash = std::make_unique<OrvixDeviceObjectFlash>(*unit);
        flash->setProgressListener(&listener);
        ASSERT_EQ(run([&] { return flash->readBootLoaderStatus(); }), 27);
        // Reading the status talks to the unit too; the reset lets each test count only the
        // commands it causes itself.
        unit->resetCounts();
    }

    platform::Clock::VirtualScope scope;
    RecordingListener listener;
    std::unique_ptr<SimBootLoaderChannel> unit;
    std::unique_ptr<OrvixDeviceObjectFlash> flash;
};

TEST_F(FlashOperations, ReadsWholeBanksAndProbesErasedOnesWithOneRead) {
    open();
    EXPECT_EQ(OrvixDeviceObjectFlash::bankCrc16(ramp(32768).data()), 0x806B);
    unit->writeFlash(70 * 0x8000, Bytes(32768, 0xFF)); // an erased bank
    Bytes dst(32768, 0x5A);
    // Success with nothing copied: one probing read is enough to take the bank for erased, and the
    // buffer stays as it was. A caller that needs the 0xFF bytes has to fill them in beforehand.
    EXPECT_TRUE(run([&] { return flash->readFromFlashBank(70, dst.data(), 32768, true, true); }));
    EXPECT_EQ(unit->count('r'), 1);
    EXPECT_EQ(dst, Bytes(32768, 0x5A)) << "left as the caller filled it";

    const Bytes data = ramp(32768, 3);
    for (uint32_t bank : {4u, 5u}) // working memory (SRAM) bank 4
        unit->hardware.flash().write(bank * 0x8000, data);
    EXPECT_TRUE(run([&] { return flash->readFromFlashBank(4, dst.data(), 32768, false, true); }));
    EXPECT_EQ(dst, data);
    // Counted since open(): one probe for bank 70, one for bank 4, then 32768 / 32 = 1024 pages,
    // because bank 4 turned out to hold data.
    EXPECT_EQ(unit->count('r'), 1 + 1 + 1024);
    EXPECT_EQ(listener.steps, (std::vector<int>{4, 4}));
    // 0x7fe0 is 32768 - 32, the start of the bank's last page.
    EXPECT_TRUE(listener.saw("reading bank 4 startaddress 7fe0"));

    // A stop of the listener fails the read.
    listener.stopAfter = 10;
    // Emptied so that the limit of 10 counts this read's reports alone.
    listener.texts.clear();
    EXPECT_FALSE(run([&] { return flash->readFromFlashBank(5, dst.data(), 32768, false, false); }));
    EXPECT_EQ(listener.texts.size(), 10u);
}

// A page read ends with the unit's answer: at once from a unit that has it, after the time a slow
// unit takes, and a unit that never answers is given up 100 ms after the command, as before.
TEST_F(FlashOperations, APageReadEndsWithTheAnswerWithinItsWindow) {
    open();
    struct Case {
        std::chrono::milliseconds replyAfter;
        bool never; // the unit takes the command and never answers
        bool read;
        int64_t tookMs;
        int replyReads;
    };
    // The expected times follow from looking for the answer at once and then every 5 ms. A reply
    // after 12 ms is found at 15 ms by the fourth look (0, 5, 10, 15). One after 100 ms is just
    // caught by the 21st look, while one after 101 ms would need a look at 105 ms, which is past
    // the window.
    const Case cases[] = {
        {0ms, false, true, 0, 1},       {12ms, false, true, 15, 4},  {100ms, false, true, 100, 21},
        {101ms, false, false, 100, 21}, {0ms, true, false, 100, 21},
    };
    const Bytes data = ramp(32, 9);
    unit->writeFlash(70 * 0x8000 + 0x20, data);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "reply after " << c.replyAfter.count() << " ms, never " << c.never);
        unit->replyAfter = c.replyAfter;
        unit->hardware.setFaults({.neverCompletes = static_cast<uint8_t>(c.never ? 'r' : 0)});
        unit->replyReads = 0;
        const int64_t from = scope.clock().nowNs();
        Bytes page(32, 0);
        // The bank is passed with 0x80 set, here 0xC6 for flash bank 70, and the second argument
        // is the offset inside the bank, so this reads the page written at 70 * 0x8000 + 0x20.
        EXPECT_EQ(run([&] { return flash->readFlashBlock32(0x80 | 70, 0x20, page.data()); }), c.read);
        EXPECT_EQ((scope.clock().nowNs() - from) / 1000000, c.tookMs);
        EXPECT_EQ(unit->replyReads, c.replyReads);
        if (c.read) EXPECT_EQ(page, data);
    }
}

// A unit that answers a page read with less than a page (a stale two-byte reply, a cut transfer)
// gives no page: a pair write would otherwise erase the pair and write zeros over what it keeps.
TEST_F(FlashOperations, AShortAnswerToAPageReadIsNoPage) {
    open();
    const Bytes data = ramp(32, 9);
    unit->writeFlash(70 * 0x8000 + 0x20, data);
    // A whole answer is 34 bytes, two more than the page. 33 is the telling case: longer than a
    // page, yet one byte short, so it must be refused.
    for (const uint32_t cut : {2u, 33u, 34u}) {
        SCOPED_TRACE(testing::Message() << "answer of " << cut << " bytes");
        unit->replyCut = cut;
        Bytes page(32, 0);
        const bool whole = cut == 34;
        EXPECT_EQ(run([&] { return flash->readFlashBlock32(0x80 | 70, 0x20, page.data()); }), whole);
        if (whole) EXPECT_EQ(page, data);
    }

    unit->replyCut = 2;
    unit->resetCounts();
    const Bytes before = unit->read(0, 0x10000);
    const Bytes part = ramp(0x200, 0x40);
    // 0x200 bytes at 0x8100 fill only part of the pair from 0 to 0xFFFF. The rest has to be read
    // first, and with every answer cut to two bytes that read fails, which ends the write.
    EXPECT_FALSE(run([&] { return flash->writeToFlashBank(0x8100, part.data(), part.size(), true, false); }));
    EXPECT_EQ(unit->count('e'), 0) << "nothing erased without what the pair keeps";
    EXPECT_EQ(unit->read(0, 0x10000), before);
}

TEST_F(FlashOperations, AWriteInsideAPairKeepsTheRestWithTheInformationBlock) {
    open();
    const Bytes before = unit->read(0, 0x10000);
    // The second copy of the information block fills the last 96 bytes of flash: three records of
    // 32 bytes, the serial record with the flash count being the third, at offset 64.
    const Bytes copyB = unit->read(0x3FFFA0, 96);
    flash->setFlashCountFlag(true);
    const Bytes data = ramp(0x200, 0x40);
    ASSERT_TRUE(run([&] { return flash->writeToFlashBank(0x8100, data.data(), data.size(), true, false); }));
    Bytes expected = before;
    std::copy(data.begin(), data.end(), expected.begin() + 0x8100);
    EXPECT_EQ(unit->read(0, 0x10000), expected);
    EXPECT_EQ(unit->count('e'), 2) << "the pair, then copy B's pair when finalizing";
    // The same two checks that a single pair costs in the erased-data test below, although two
    // pairs are erased here.
    EXPECT_EQ(unit->count('s'), 2);
    // Copy B keeps its records, its flash count one above the unit's.
    const Bytes after = unit->read(0x3FFFA0, 96);
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 64), Bytes(copyB.begin(), copyB.begin() + 64));
    // The higher count of both copies is the base, so the new one exceeds either: counts of 7 and
    // 5 would give 8. Copy A's serial record lies at 0xFFE0, copy B's 64 bytes into its block.
    const int count = std::max(flashrecords::serialFlashCount(before.data() + 0xFFE0),
                               flashrecords::serialFlashCount(copyB.data() + 64));
    EXPECT_EQ(flashrecords::serialFlashCount(after.data() + 64), count + 1);
    // Only the first 11 bytes can be compared, since the raised count changes the record beyond
    // them.
    EXPECT_EQ(Bytes(after.begin() + 64, after.begin() + 64 + 11), Bytes(copyB.begin() + 64, copyB.begin() + 75));
    EXPECT_FALSE(flash->flashCountFlag()) << "one increase per opening";

    // Data over the end of flash bank 1 gets the unit's serial record back.
    const Bytes wide = ramp(0x10000, 7);
    // This write covers the whole pair, so there is nothing to keep except the serial record: the
    // last 32 bytes of the data are replaced by the record from copy B, and everything below
    // 0xFFE0, including the other two records of copy A, is written as given.
    ASSERT_TRUE(run([&] { return flash->writeToFlashBank(0, wide.data(), wide.size(), true, false); }));
    const Bytes pair = unit->read(0, 0x10000);
    EXPECT_EQ(Bytes(pair.begin(), pair.begin() + 0xFFE0), Bytes(wide.begin(), wide.begin() + 0xFFE0));
    EXPECT_EQ(Bytes(pair.begin() + 0xFFE0, pair.end()), unit->read(0x3FFFE0, 32));
}

TEST_F(FlashOperations, ErasedDataSendsNoPageButErasesAndChecks) {
    open();
    const Bytes blank(0x10000, 0xFF);
    ASSERT_TRUE(run([&] { return flash->writeToFlashBank(72 * 0x8000, blank.data(), blank.size(), true, false); }));
    EXPECT_EQ(unit->count('w'), 0);
    // The erase is what makes skipping correct: it leaves 0xFF everywhere, so blank pages are
    // already in place. Without it the old contents would remain.
    EXPECT_EQ(unit->count('e'), 1);
    EXPECT_EQ(unit->count('s'), 2);
    EXPECT_EQ(unit->read(72 * 0x8000, 0x10000), blank);
    // 0x10000 / 32 = 2048 pages, all of them blank.
    EXPECT_TRUE(listener.saw("0 blocks completed without errors, 2048 empty blocks skipped"));

    // Working memory is never skipped: an all-0xFF page is written over what it held.
    unit->hardware.flash().write(6 * 0x8000, ramp(0x10000));
    unit->resetCounts();
    ASSERT_TRUE(run([&] { return flash->writeToFlashBank(6 * 0x8000, blank.data(), blank.size(), false, false); }));
    // Working memory is written without an erase beforehand, so blank pages have to be sent like
    // any others: all 2048 go out.
    EXPECT_EQ(unit->count('u'), 2048);
    EXPECT_EQ(unit->count('e') + unit->count('s'), 0);
    EXPECT_EQ(unit->readSram(6, 0x10000), blank);
}

TEST_F(FlashOperations, EraseAndCrcFailures) {
    open();
    unit->resetCounts();
    // A pair starts at an even bank. An odd one is refused before any command is sent, which the
    // empty log shows.
    EXPECT_FALSE(flash->eraseBankPair(63)) << "odd";
    EXPECT_EQ(unit->log.size(), 0u);

    // A checksum that never matches: ten tries, then failure.
    unit->hardware.setFaults({.wrongChecksum = true});
    const Bytes data = ramp(0x10000);
    EXPECT_FALSE(run([&] { return flash->writeToFlashBank(80 * 0x8000, data.data(), data.size(), true, false); }));
    EXPECT_EQ(flash->crcFailures(), 10);
    // Each try starts again from the erase, as programmed flash can't simply be rewritten, so ten
    // failed checks mean ten erases.
    EXPECT_EQ(unit->count('e'), 10);

    // An erase that never answers fails the write before any page.
    unit->hardware.setFaults({.neverCompletes = 'e'});
    unit->resetCounts();
    EXPECT_FALSE(run([&] { return flash->writeToFlashBank(80 * 0x8000, data.data(), data.size(), true, false); }));
    EXPECT_EQ(unit->count('w'), 0);
    EXPECT_TRUE(listener.saw("erasing flash bank 80 failed!!"));

    // A stop of the listener fails the write.
    unit->hardware.setFaults({});
    // The texts of the earlier writes are still in the list, so the limit is set relative to it:
    // with 40 held, the 43rd stops, the third report of this write.
    listener.stopAfter = static_cast<int>(listener.texts.size()) + 3;
    EXPECT_FALSE(run([&] { return flash->writeToFlashBank(6 * 0x8000, data.data(), data.size(), false, false); }));
}

TEST_F(FlashOperations, BootLoaderVersionsGateCommandsScreenAndCrc) {
    struct Case {
        uint16_t version;
        bool noReply;
        bool open, quiet, done; // 'Y', 'y', 'd' sent
        bool screen, crc;
    };
    // A higher version does not mean more commands: 0x0300 refuses 'd', which 0x0202 accepts. The
    // last case gives no version reply, so its own number never shows; the object falls back to 90
    // and treats the unit as legacy.
    for (const Case& c : {Case{0x0210, false, true, true, true, true, true},   // 528
                          Case{0x0202, false, false, false, true, true, true}, // 514
                          Case{0x0300, false, false, false, false, true, true},
                          Case{0x0102, true, false, false, false, false, false}}) {
        unit = std::make_unique<SimBootLoaderChannel>(c.version);
        if (c.noReply) unit->hardware.setFaults({.noVersionReply = true});
        flash = std::make_unique<OrvixDeviceObjectFlash>(*unit);
        ASSERT_EQ(run([&] { return flash->readBootLoaderStatus(); }), 27);
        EXPECT_EQ(flash->bootLoaderVersion(), c.noReply ? 90 : c.version);
        EXPECT_EQ(flash->isLegacy(), c.noReply);
        unit->resetCounts();
        EXPECT_EQ(flash->sendStateCommand('Y'), c.open);
        EXPECT_EQ(flash->sendStateCommand('y'), c.quiet);
        EXPECT_EQ(flash->sendStateCommand('d'), c.done);
        // The flags add up as 0 or 1, so this proves that a refused command sends nothing: 3 for
        // 0x0210, 1 for 0x0202.
        EXPECT_EQ(unit->count('Y') + unit->count('y') + unit->count('d'), c.open + c.quiet + c.done);
        const Bytes picture = ramp(640, 9);
        run([&] {
            flash->setScreenImage(picture.data());
            flash->writeScreen(false);
            return true;
        });
        // The picture's 640 bytes go out as 20 blocks of 32, followed by a single 'z'. A unit
        // without screen support gets neither.
        EXPECT_EQ(unit->count('u'), c.screen ? 20 : 0) << c.version;
        EXPECT_EQ(unit->count('z'), c.screen ? 1 : 0);
        if (c.screen) {
            const auto shown = unit->hardware.screen();
            EXPECT_EQ(Bytes(shown.begin(), shown.end()), picture);
        }
        // A checksum of 0 stands for no result, as the legacy unit gives.
        EXPECT_EQ(run([&] { return flash->requestBankCrc(64) != 0; }), c.crc);
    }
}

TEST_F(FlashOperations, ScreenSendsOnlyChangedBlocks) {
    open();
    Bytes picture(640, 0x11);
    run([&] {
        flash->setScreenImage(picture.data());
        flash->writeScreen(true);
        picture[165] = 0x22; // row 1, block 0
        flash->setScreenImage(picture.data());
        flash->writeScreen(true);
        flash->writeScreen(true); // nothing changed: nothing sent
        return true;
    });
    // The first call sends all 20 blocks, the second only the one holding byte 165, and the third
    // none: 20 + 1 = 21. The two 'z' commands below match, one for each call that sent something.
    EXPECT_EQ(unit->count('u'), 21);
    EXPECT_EQ(unit->count('z'), 2);
    EXPECT_EQ(unit->log.back()[0], 'z');
}

TEST_F(FlashOperations, FlashRecordBitsAndDateStamp) {
    open();
    scope.clock().setWallOrigin(1767225600 + 86400 * 40 + 3600 * 13); // 2026-02-10 13:00 (UTC)
    // The stamp in the record follows the time zone, so the zone is fixed for the expected text to
    // hold on any machine; tzset makes the change take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_FALSE(OrvixDeviceObjectFlash::romBankBit(0, flash->flashRecord())) << "absent record";
    flash->setRomBankBit(2, true);
    flash->setRomBankBit(25, true);
    const uint8_t* r = flash->flashRecord();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r), 18), "FLSH20260210130000");
    // The bank bits follow the 18 characters of tag and stamp, eight to a byte, highest bit first.
    // Bank 2 is 0x80 >> 2 = 0x20 in byte 18; bank 25 is in byte 18 + 25 / 8 = 21, as 0x80 >> 1 =
    // 0x40.
    EXPECT_EQ(r[18], 0x20);
    EXPECT_EQ(r[21], 0x40);
    EXPECT_TRUE(OrvixDeviceObjectFlash::romBankBit(2, r));
    EXPECT_FALSE(OrvixDeviceObjectFlash::romBankBit(3, r));
    flash->setRomBankBit(2, false);
    EXPECT_FALSE(OrvixDeviceObjectFlash::romBankBit(2, flash->flashRecord()));
    EXPECT_TRUE(flash->settingsChanged());
}

TEST_F(FlashOperations, DeviceSettingsWriteBothCopiesAndNeedWholeReads) {
    open();
    // Everything in the first pair below the information block, which shares the pair and so
    // forces it to be erased and rewritten as a whole.
    const Bytes os = unit->read(0, 0xFFA0);
    flash->takeUnitRecords("DD000000001", nullptr, nullptr, true);
    flash->setDeviceName("Studio B");
    const Bytes serialA = unit->read(0xFFE0, 32), serialB = unit->read(0x3FFFE0, 32);
    const int count = std::max(flashrecords::serialFlashCount(serialA.data()),
                               flashrecords::serialFlashCount(serialB.data()));
    ASSERT_TRUE(run([&] { return flash->applyDeviceSettings(); }));
    EXPECT_FALSE(flash->settingsChanged());
    EXPECT_EQ(unit->read(0, 0xFFA0), os) << "the operating system's start is kept";
    // Both copies have the same layout: name at 0, flash record at 32, serial record at 64. Both
    // must end up with the same count, one above the higher of the old two.
    for (uint32_t copy : {0xFFA0u, 0x3FFFA0u}) {
        const Bytes block = unit->read(copy, 96);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data())), "Studio B");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()) + 32, 4), "FLSH");
        // Zeroed, with one byte more than the 11 characters, so the text is terminated for the
        // comparison.
        char serial[12] = {};
        unitserial::unscramble(block.data() + 64, serial);
        EXPECT_STREQ(serial, "DD000000001");
        EXPECT_EQ(flashrecords::serialFlashCount(block.data() + 64), count + 1);
    }

    // A read that fails before the erase leaves the unit untouched.
    const Bytes whole = unit->read(0, 0x400000);
    unit->resetCounts();
    // A pair takes up to 2048 page reads, so command 500 falls while the old contents are still
    // being read.
    unit->unplugAtCommand = 500;
    EXPECT_FALSE(run([&] { return flash->applyDeviceSettings(); }));
    EXPECT_EQ(unit->count('e'), 0);
    EXPECT_EQ(unit->read(0, 0x400000), whole);
}

TEST_F(FlashOperations, EntryAndExitRequests) {
    open();
    EXPECT_TRUE(run([&] { return flash->isInBootLoader(); }));
    unit->normalMode = true;
    EXPECT_FALSE(run([&] { return flash->isInBootLoader(); }));
    // Finding the unit outside its boot loader also clears the version read earlier, so the status
    // is read anew below before leaving.
    EXPECT_EQ(flash->bootLoaderVersion(), 0);
    EXPECT_TRUE(flash->requestBootLoader());
    EXPECT_EQ(unit->reboots, 1);
    EXPECT_TRUE(flash->rebootRequested());
    unit->normalMode = false;
    run([&] { return flash->readBootLoaderStatus(); });
    EXPECT_TRUE(flash->leaveBootLoader());
    EXPECT_EQ(unit->log.back(), Bytes{'x'});
}

} // namespace
