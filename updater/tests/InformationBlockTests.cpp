// The information block as the updater rewrites it: which signature wins, the counter, the user
// banks; and the log files' names and locking.
#include "base/Paths.h"
#include "updater/FirmwareUpdateThread.h"
#include "updater/InformationBlock.h"
#include "updater/LogFile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace ib = information_block;
using Block = std::array<uint8_t, ib::kSize>;

// Every byte starts as 0x5A, so a test can tell bytes the updater wrote from bytes it left alone.
// With a null signature bytes 32-63 keep that fill and the block counts as unsigned; otherwise
// they are zeroed first, which ends a signature of up to 31 characters with a NUL.
Block blockWith(const char* signature, uint16_t counter = 0) {
    Block b;
    b.fill(0x5A);
    if (signature) {
        std::memset(b.data() + 32, 0, 32);
        std::memcpy(b.data() + 32, signature, std::strlen(signature));
    }
    // Set after the fill, which would otherwise read as a counter of 0x5A5A.
    ib::setUpdateCounter(b.data(), counter);
    return b;
}

// Reads up to the first zero byte, so it needs a block whose signature is terminated; on an
// unsigned one it would run on through the fill.
std::string signatureOf(const Block& b) { return std::string(reinterpret_cast<const char*>(b.data() + 32)); }

TEST(InformationBlock, TheNewerOrOnlySignatureWins) {
    struct Case {
        // The copy the log lines call FLSH 129; b is the one they call FLSH 255. Null stands for a
        // copy without a signature.
        const char* a;
        const char* b;
        const char* line;
        const char* both; // the signature both copies carry after
    };
    for (const Case& c : {
             Case{"FLSH2009", nullptr, "WARN: FLSH 255 not present, applying FLSH 129", "FLSH2009"},
             Case{nullptr, "FLSH2009", "WARN: FLSH 129 not present, applying FLSH 255", "FLSH2009"},
             Case{nullptr, nullptr, "INFO: Initialising FLSH signature", "FLSH20080101000001"},
             Case{"FLSH2008", "FLSH2009", "WARN: FLSH 129 not current, applying FLSH 255", "FLSH2009"},
             Case{"FLSH2010", "FLSH2009", "WARN: FLSH 255 not present, applying FLSH 129", "FLSH2010"},
             Case{"FLSH2009", "FLSH2009", "INFO: FLSH signature is current", "FLSH2009"},
         }) {
        SCOPED_TRACE(c.line);
        Block a = blockWith(c.a), b = blockWith(c.b);
        // The call rewrites both blocks in place and returns its log line, so the checks below
        // look at the same two arrays.
        EXPECT_STREQ(ib::applyFlashSignature(a.data(), b.data()), c.line);
        EXPECT_EQ(signatureOf(a), c.both);
        EXPECT_EQ(signatureOf(b), c.both);
        EXPECT_EQ(std::memcmp(a.data() + 64, b.data() + 64, 32), 0) << "the rest is carried";
        // Byte 0 lies before the signature and must still hold the fill.
        EXPECT_EQ(a[0], 0x5A);
    }
}

TEST(InformationBlock, CounterAndUserBanks) {
    Block a = blockWith("FLSH", 7), b = blockWith("FLSH", 0x0102);
    // The larger of the two counters plus one, whichever copy holds it: 7 and 0x0102 give 0x0103.
    EXPECT_EQ(ib::nextUpdateCounter(a.data(), b.data()), 0x0103);
    // The counter has 16 bits, in bytes 79 and 80: after 0xFFFF the next one wraps to 0, although
    // the other copy still holds 0x0102.
    ib::setUpdateCounter(a.data(), 0xFFFF);
    EXPECT_EQ(ib::nextUpdateCounter(a.data(), b.data()), 0);
    EXPECT_EQ(a[79], 0xFF);
    EXPECT_EQ(a[80], 0xFF);

    // Banks A and C and Z: bits 31, 29 and 6 of the big-endian field at bytes 50-53.
    const uint32_t field = 1u << 31 | 1u << 29 | 1u << 6 | 1u << 5; // bit 5 names no bank
    // Bank n, counted from A as 0, has bit 31 - n: C is 31 - 2 = 29 and Z is 31 - 25 = 6. The text
    // runs the other way, Z leftmost and A last, with a dot for each bank not set.
    b[50] = static_cast<uint8_t>(field >> 24);
    b[51] = static_cast<uint8_t>(field >> 16);
    b[52] = static_cast<uint8_t>(field >> 8);
    b[53] = static_cast<uint8_t>(field);
    EXPECT_EQ(ib::userBankText(b.data()), "detected: Z......................C.A");
    EXPECT_TRUE(ib::isUserBank(b.data(), 0));
    EXPECT_FALSE(ib::isUserBank(b.data(), 1));
    EXPECT_TRUE(ib::isUserBank(b.data(), 25));
    // Index 26 would fall on bit 5, which is set above, so only a range check can make this false.
    EXPECT_FALSE(ib::isUserBank(b.data(), 26));
    // The fill in bytes 50-53 has bits set that would name banks, such as bit 30 for B; "none"
    // therefore comes from the absent signature and not from an empty field.
    const Block unsignedBlock = blockWith(nullptr);
    EXPECT_EQ(ib::userBankText(unsignedBlock.data()), "none");
    EXPECT_FALSE(ib::isUserBank(unsignedBlock.data(), 0));
}

class LogFiles : public ::testing::Test {
protected:
    std::string folder() {
        std::string out;
        EXPECT_TRUE(Ardent::expandFolderMacros(out, "{DOCUMENTS}/Ardent Derad/Orvix NX"));
        return out;
    }
};

// Lines end CR LF and are appended across openings; a held log is not opened a second time; the
// serial cannot take the name out of its folder.
TEST_F(LogFiles, AppendedLockedAndNamedSafely) {
    // Opening a log does not create its folder, as the missing one at the end shows.
    std::filesystem::create_directories(folder());
    const std::string path = "{DOCUMENTS}/Ardent Derad/Orvix NX/test.txt";
    // Each pass closes its file at the end of the scope, which lets the next pass open the same
    // log again and append to it.
    for (int run = 0; run < 2; ++run) {
        Ardent::IO::File file;
        ASSERT_TRUE(updater_log::openForAppend(file, path));
        Ardent::IO::File second;
        EXPECT_FALSE(updater_log::openForAppend(second, path)) << "shared with nobody";
        std::vector<std::string> lines = {"one", "two"};
        updater_log::writeLines(file, lines);
        EXPECT_TRUE(lines.empty());
    }
    std::ifstream in(folder() + "/test.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "one\r\ntwo\r\none\r\ntwo\r\n");

    // Each character outside the safe set becomes one underscore, so the four of "/../" give four,
    // and the serial adds no path separator.
    EXPECT_EQ(FirmwareUpdateThread::logFilePath("Orvix NX Plinth", "DD0000/../x"),
              "{DOCUMENTS}/Ardent Derad/Orvix NX/Firmwareupdate Orvix NX Plinth (DD0000____x).txt");
    EXPECT_EQ(updater_log::fileNameSafe("Ab-9_z"), "Ab-9_z");

    // A missing folder: nothing opens, lines are dropped.
    Ardent::IO::File file;
    // The file stays closed, yet writeLines still empties the list, so a caller's lines do not
    // pile up when its log cannot be opened.
    EXPECT_FALSE(updater_log::openForAppend(file, "{DOCUMENTS}/missing/log.txt"));
    std::vector<std::string> lines = {"lost"};
    updater_log::writeLines(file, lines);
    EXPECT_TRUE(lines.empty());
}

} // namespace
