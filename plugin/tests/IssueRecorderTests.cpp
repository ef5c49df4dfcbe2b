// The issue report: flight recorder records and their slots, the system profile file with and
// without plug-in objects, and the small file class beside it.
#include "base/Paths.h"
#include "model/DeviceRetirement.h"
#include "model/Parameter.h"
#include "model/RemoteDevice.h"
#include "platform/clock/Clock.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Time.h"
#include "plugin/CFile.h"
#include "plugin/FlightRecorder.h"
#include "plugin/IssueBlocks.h"
#include "plugin/tests/PlugInTestHost.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

using namespace plugtest;
using namespace Ardent::Issues;
namespace fs = std::filesystem;

namespace {

// A path that cannot be opened gives an empty vector, not an error, so check the size before
// indexing into the result.
std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// There is no bounds check: four bytes must exist from `at`. They are widened before the shift, so
// that a top byte of 0x80 or more stays unsigned. 10 00 00 00 reads as 16.
uint32_t little32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::string id(const std::vector<uint8_t>& b, size_t at) {
    return std::string(b.begin() + long(at), b.begin() + long(at) + 4);
}

// The index names the slot written last, not the next free one. The reference points into the ring
// itself and shows a newer record once the ring has come round to that slot.
const FlightRecord& lastRecord() {
    return flightRecorderRing()[flightRecorderIndex()];
}

TEST(FlightRecorder, RecordsCarryTheirFieldsAndPayloads) {
    platform::Clock::VirtualScope clock;
    clock.clock().advance(std::chrono::milliseconds(3));
    flightRecorderLog(1128, -7, 2.5f, nullptr, 0x18);
    const FlightRecord& plain = lastRecord();
    EXPECT_EQ(plain.id, 1128u);
    EXPECT_EQ(plain.flags, 0x18u);
    EXPECT_EQ(plain.processId, GetCurrentProcessId());
    EXPECT_EQ(plain.processId2, GetCurrentProcessId());
    EXPECT_EQ(plain.counter, 30000); // 3 ms at 10 MHz
    EXPECT_EQ(plain.intValue, -7);
    EXPECT_EQ(plain.floatValue, 2.5f);
    EXPECT_EQ(plain.payload[0], 0);

    // A text is cut to 63 characters and padded; the record's last byte is not written.
    FlightRecord& slot = flightRecorderRing()[(flightRecorderIndex() + 1) % kFlightRecords];
    // The slot after the current one is predicted to be next, and its last byte is marked
    // beforehand to show whether the log touches it. The address comparison below confirms the
    // prediction.
    slot.payload[63] = 0xAB;
    const std::string seventy(70, 'x');
    flightRecorderLog(1, 0, 0.0f, seventy.c_str(), 0);
    EXPECT_EQ(&lastRecord(), &slot);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot.payload), 63), std::string(63, 'x'));
    EXPECT_EQ(slot.payload[63], 0xAB);
    flightRecorderLog(1, 0, 0.0f, "ab", 0);
    EXPECT_EQ(std::memcmp(lastRecord().payload, "ab\0\0\0", 5), 0);

    // With flag bit 2 the 64 bytes are copied as they are, zeros included.
    uint8_t binary[64];
    for (int i = 0; i < 64; ++i)
        binary[i] = uint8_t(i * 3);
    // The first byte is zero as well, so a copy that treated this as text would end at once.
    binary[1] = 0;
    flightRecorderLog(2, 0, 0.0f, binary, 4);
    EXPECT_EQ(std::memcmp(lastRecord().payload, binary, 64), 0);
    EXPECT_EQ(lastRecord().flags, 4u);
}

TEST(FlightRecorder, TheRingWrapsAndEveryCallGetsItsOwnSlot) {
    // The ring is shared by the whole process, so its index can be anywhere when this test begins.
    // Logging up to the last slot makes the next record land in slot 0.
    while (flightRecorderIndex() != kFlightRecords - 1)
        flightRecorderLog(3, 0, 0.0f, nullptr, 0);
    flightRecorderLog(4, 0, 0.0f, nullptr, 0);
    EXPECT_EQ(flightRecorderIndex(), 0u);
    EXPECT_EQ(flightRecorderRing()[0].id, 4u);

    // Four threads at once: no record is shared or lost.
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                flightRecorderLog(100 + uint32_t(t), i, 0.0f, nullptr, 0);
        });
    for (auto& t : threads)
        t.join();
    // One counter per record: call 5 of thread 2 is 2 * 2000 + 5 = 4005. A lost record leaves a 0,
    // a doubled one a 2.
    std::vector<int> seen(kThreads * kEach, 0);
    // The wrap left the index at 0, so the 4 * 2000 records fill slots 1 to 8000. This needs a
    // ring longer than that and nobody else logging meanwhile.
    for (uint32_t r = 1; r <= kThreads * kEach; ++r) {
        const FlightRecord& record = flightRecorderRing()[r];
        // Checked before the unsigned subtraction below, where a smaller id would wrap to a huge
        // counter index.
        ASSERT_GE(record.id, 100u);
        ASSERT_LT(record.id, 100u + kThreads);
        ++seen[size_t((record.id - 100) * kEach + uint32_t(record.intValue))];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kThreads * kEach);
}

// A log on the host's audio thread never takes the first-touch fault of a ring page: the first
// plug-in made has the whole ring faulted in, on a thread of its own.
TEST(FlightRecorder, EveryPageOfTheRingIsInMemoryOnceAPlugInIsMade) {
    ASSERT_TRUE(kAttached);
    {
        platform::Clock::VirtualScope clock;
        RecordingHost host;
        PlugIn plugIn(0);
        ASSERT_TRUE(plugIn);
    }
    // The faulting thread may still be at work when the plug-in is gone; without the join,
    // mincore() could look at pages it has not reached.
    flightRecorderPrefaultJoin();
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    // mincore() wants a page-aligned address, so the start is rounded down: with 4096-byte pages
    // 0x12340 becomes 0x12000.
    const auto begin = reinterpret_cast<uintptr_t>(flightRecorderRing()) & ~(page - 1);
    const auto end = reinterpret_cast<uintptr_t>(flightRecorderRing() + kFlightRecords);
    // One byte per page, rounded up: 10000 bytes of 4096-byte pages need 3. The lowest bit says
    // whether the page is resident, which avoids reading the ring and so faulting it in.
    std::vector<unsigned char> resident((end - begin + page - 1) / page);
    ASSERT_EQ(mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()), 0);
    size_t missing = 0;
    for (unsigned char r : resident)
        missing += (r & 1) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << "of " << resident.size() << " pages";
}

TEST(IssueFile, WithoutPlugInObjectsHoldsOnlyItsHeader) {
    // Blocks are registered for the whole process, so an instance left alive by an earlier test
    // would show up here.
    ASSERT_EQ(issueBlockCount(), 0u);
    const std::string path = writeIssueFile();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(readAll(path), (std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 0}));
    EXPECT_EQ(fs::path(path).parent_path(), [] {
        std::string desktop;
        Ardent::getSpecialFolderPath(desktop, "DESKTOP");
        return fs::path(desktop);
    }());
    // The name carries the local time with '-' for ':'.
    EXPECT_EQ(issueFileName(0).find(':'), std::string::npos);
    // rfind() from position 0 can match only at the start, which makes this a prefix test. The
    // name still holds the {DESKTOP} placeholder, whereas writeIssueFile() returned a resolved
    // path.
    EXPECT_EQ(issueFileName(0).rfind("{DESKTOP}/Orvix NX System Profile ", 0), 0u);
    EXPECT_EQ(fs::path(issueFileName(0)).extension(), ".issue");
}

TEST(IssueFile, HoldsTheFlightRecorderAndTheFirstInstancesSequencerInfo) {
    platform::Clock::VirtualScope clock;
    RecordingHost host;
    std::string path;
    {
        PlugIn first;
        PlugIn second;
        EXPECT_EQ(issueBlockCount(), 3u);
        // Nothing may log between this marker and the reading of flightRecorderIndex() below,
        // because the marker's place in the file is worked out from that index.
        flightRecorderLog(77, 1, 1.0f, "marker", 0);
        path = writeIssueFile();
        std::string text;
        for (const std::string& line : first->getLogLines())
            text += line + "\r\n";
        // The closing zero belongs to the block and counts in its length.
        text += '\0';
        const std::vector<uint8_t> file = readAll(path);
        // 8 bytes of file header, 8 + 16 for FRHd, 8 + 6291456 for FRec with the ring, then 8 and
        // the text for Snfo.
        ASSERT_EQ(file.size(), 8 + 24 + 6291464 + 8 + text.size());
        EXPECT_EQ(id(file, 0), "RIFF");
        EXPECT_EQ(little32(file, 4), file.size() - 8);
        EXPECT_EQ(id(file, 8), "FRHd");
        EXPECT_EQ(little32(file, 12), 16u);
        EXPECT_EQ(little32(file, 16), 16u);
        EXPECT_EQ(little32(file, 20), 0u);
        EXPECT_EQ(little32(file, 24), uint32_t(win32::kPerformanceFrequency));
        EXPECT_EQ(id(file, 32), "FRec");
        EXPECT_EQ(little32(file, 36), kFlightRingBytes);
        // The ring's bytes begin at 8 + 24 + 8 = 40 and lie in slot order, not by age. The id is
        // the first field of a record.
        const size_t marker = 40 + size_t(flightRecorderIndex()) * sizeof(FlightRecord);
        EXPECT_EQ(little32(file, marker), 77u);
        const size_t info = 40 + kFlightRingBytes;
        EXPECT_EQ(id(file, info), "Snfo");
        EXPECT_EQ(little32(file, info + 4), text.size());
        EXPECT_EQ(std::string(file.begin() + long(info) + 8, file.end()), text);
        EXPECT_NE(text.find("HostProduct: Test Host\r\n"), std::string::npos);

        // A second file repeats the text; then the first object goes and its blocks with it.
        EXPECT_EQ(readAll(writeIssueFile()).size(), file.size());
        first.close();
        // The second instance is still open but does not take the blocks over; they return when a
        // new instance is made.
        EXPECT_EQ(issueBlockCount(), 0u);
        PlugIn third;
        EXPECT_EQ(issueBlockCount(), 3u);
        EXPECT_EQ(issueBlockId(0), fourCharCode("FRHd"));
        EXPECT_EQ(issueBlockId(1), fourCharCode("FRec"));
        EXPECT_EQ(issueBlockId(2), fourCharCode("Snfo"));
    }
    EXPECT_EQ(issueBlockCount(), 0u);
}

// What another instance's model registered under the unit tree's id while a deleted instance's
// model still waited on the retirement thread: only the model that registered a block takes it away.
bool secondTreeText(int32_t, const char*, void*, const uint8_t** data, uint32_t* length) {
    // Static, because the data is read through the pointer after this function has returned. The
    // length leaves out the closing zero, so it is 6.
    static const char kText[] = "second";
    *data = reinterpret_cast<const uint8_t*>(kText);
    *length = sizeof kText - 1;
    return true;
}

TEST(IssueFile, AnInstanceThatGoesTakesOnlyTheUnitTreeBlockItsModelRegistered) {
    platform::Clock::VirtualScope clock;
    RecordingHost host;
    const int32_t tree = CRemoteDevice::kUsbTreeBlockId;
    auto unitTreeTexts = [] {
        std::vector<std::string> texts;
        const std::vector<uint8_t> file = readAll(writeIssueFile());
        // Each step skips the 8-byte head and the length it names: from 8, with 16 bytes of data,
        // to 32. Odd lengths are not padded.
        for (size_t at = 8; at + 8 <= file.size(); at += 8 + little32(file, at + 4))
            if (id(file, at) == "Unfo")
                texts.emplace_back(file.begin() + long(at) + 8, file.begin() + long(at) + 8 + little32(file, at + 4));
        return texts;
    };
    std::promise<void> go;
    {
        PlugIn one, two;
        CRemoteDevice* oneModel = one->getRemoteDevice();
        registerHandlerBlock(tree, "USB Tree Info", &CRemoteDevice::usbTreeBlockHandler, oneModel);
        // The deleted instance's model waits behind a held job while the other instance registers.
        DeviceRetirement::hand([held = go.get_future().share()] { held.wait(); });
        one.close();
        registerHandlerBlock(tree, "USB Tree Info", secondTreeText, two->getRemoteDevice());
        // The held job has to be released before finish() waits for it. The first model then goes
        // while the second one's block already stands under the same id.
        go.set_value();
        DeviceRetirement::finish();
        EXPECT_EQ(unitTreeTexts(), std::vector<std::string>{"second"});
    }
    // The second instance ended with the scope, and its model too has to be through the retirement
    // thread before the file is read.
    DeviceRetirement::finish();
    EXPECT_TRUE(unitTreeTexts().empty());
}

// The help menu's "System Profile" writes the profile onto the desktop with every registered block
// and says so; a profile that cannot be written there (the desktop full, or no folder) leaves no
// file and a box that names the file and why, never the box that says it was stored.
TEST(IssueFile, TheHelpMenusSystemProfileIsOnTheDesktopWhenTheBoxSaysSo) {
    platform::Clock::VirtualScope clock;
    RecordingHost host;
    win32::ScriptedDialogs dialogs;
    std::string desktop;
    ASSERT_TRUE(Ardent::getSpecialFolderPath(desktop, "DESKTOP"));
    // The error_code form makes a folder that does not exist count as empty instead of throwing.
    const auto profiles = [&] {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(desktop, ec))
            found.push_back(e.path());
        return found;
    };
    PlugIn p(0); // the product's own descriptions, with its help menu
    p.start();
    CParameter* help = p->getRemoteDevice()->findParameter("OrvixControl/Help Menu");
    ASSERT_NE(help, nullptr);

    fs::create_directories(desktop);
    help->setValue(0, 31, true);
    ASSERT_FALSE(dialogs.shown().empty());
    EXPECT_EQ(dialogs.shown().back().caption, "Timing Profile Created");
    const std::vector<fs::path> written = profiles();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].extension(), ".issue");
    const std::vector<uint8_t> file = readAll(written[0]);
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(id(file, 0), "RIFF");
    EXPECT_EQ(little32(file, 4), file.size() - 8);
    std::vector<std::string> ids;
    for (size_t at = 8; at + 8 <= file.size(); at += 8 + little32(file, at + 4))
        ids.push_back(id(file, at));
    EXPECT_EQ(ids, (std::vector<std::string>{"FRHd", "FRec", "Snfo", "Unfo"}));
    fs::remove(written[0]);

    // The write may fail because the disk is full or because the file is too large, so either
    // reason is accepted.
    const std::string reasonFull = std::strerror(ENOSPC), reasonLimit = "it is too large";
    {
        testsupport::SmallDisk full(desktop, 1 << 20); // the ring alone is 6 MB
        ASSERT_TRUE(full.ready());
        help->setValue(0, 31, true);
        EXPECT_TRUE(profiles().empty()) << "no short profile left";
    }
    const auto box = dialogs.shown().back();
    EXPECT_EQ(box.caption, "Timing Profile Not Created");
    EXPECT_EQ(box.text.rfind("The Orvix NX system profile could not be stored on your desktop as \"" +
                                 desktop + "/Orvix NX System Profile ",
                             0),
              0u)
        << box.text;
    EXPECT_TRUE(box.text.find(".issue\": " + reasonFull + ".") != std::string::npos ||
                box.text.find(".issue\": " + reasonLimit + ".") != std::string::npos)
        << box.text;

    // A plain file takes the folder's name, so the path exists but is no folder. The stream is a
    // temporary and closes with its statement, before the menu is used again.
    fs::remove_all(desktop);
    std::ofstream(desktop) << "a file where the desktop was";
    help->setValue(0, 31, true);
    EXPECT_EQ(dialogs.shown().back().caption, "Timing Profile Not Created");
    EXPECT_EQ(dialogs.shown().back().text, "The Orvix NX system profile could not be stored on your desktop: "
                                           "the desktop folder cannot be found.");
    EXPECT_TRUE(fs::is_regular_file(desktop)) << "left as it is";
    fs::remove(desktop);
}

TEST(CFile, ReadsWritesAndAnswersNothingWhenClosed) {
    CFile file;
    char byte = 0;
    EXPECT_EQ(file.size(), 0);
    EXPECT_EQ(file.read(&byte, 1), 0u);
    EXPECT_EQ(file.write("x", 1), 0u);
    EXPECT_FALSE(file.seek(0, 0));
    EXPECT_TRUE(file.eof());

    // The path mixes both separators: opening for writing has to make the folders and take the
    // backslash as a separator too.
    const std::string path = testsupport::root() + "/a/b\\c/file.bin";
    ASSERT_EQ(file.open(path.c_str(), true), 0);
    EXPECT_TRUE(fs::is_regular_file(testsupport::root() + "/a/b/c/file.bin"));
    EXPECT_EQ(file.write("hello", 5), 5u);
    file.close();
    ASSERT_EQ(file.open(path.c_str(), false), 0);
    EXPECT_EQ(file.size(), 5);
    char text[8] = {};
    EXPECT_EQ(file.read(text, 3), 3u);
    EXPECT_STREQ(text, "hel");
    // Origin 2 counts from the end, so this stands on the last of the 5 bytes; the read below asks
    // for 8 and gets the 1 that is left.
    EXPECT_TRUE(file.seek(-1, 2));
    EXPECT_FALSE(file.eof());
    EXPECT_EQ(file.read(text, 8), 1u);
    EXPECT_TRUE(file.eof());
    EXPECT_TRUE(file.seek(1, 7)); // another origin: nothing moves
    // A failed open also gives up the file that was open before, so isOpen() is false afterwards.
    EXPECT_EQ(file.open((testsupport::root() + "/missing").c_str(), false), -1);
    EXPECT_FALSE(file.isOpen());
    // The name alone has kMaxPath letters, so with the folder in front the path is over the limit
    // wherever the test root lies.
    const std::string tooLong = testsupport::root() + "/" + std::string(CFile::kMaxPath, 'n');
    EXPECT_EQ(file.open(tooLong.c_str(), true), -1);
}

} // namespace
