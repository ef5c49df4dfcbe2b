// The unit's banks as the repository makes them from its URL, and their cache files.
#include "LibrarianFixtures.h"
#include "UnitFixture.h"
#include "base/Strings.h"
#include "librarian/BankCache.h"
#include "librarian/CacheWriter.h"
#include "model/DeviceRetirement.h"
#include "model/PathMacros.h"
#include "model/UserNotices.h"
#include "tests/support/SmallDisk.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

std::string cacheOf(const std::string& serial, const std::string& bank) {
    return expandPathMacros("{common_appdata}/Ardent Derad/Orvix NX/Cache/" + serial + "/" + bank);
}

// A dump of the current format: read into a RAM bank it is no pending write.
std::vector<uint8_t> currentDump(int bank, int slot, const std::string& name) {
    auto d = dump(bank, slot, name);
    upgradeSingleDump(d);
    return d;
}

std::vector<uint8_t> cacheImage(const std::vector<std::vector<uint8_t>>& dumps) {
    std::vector<std::span<const uint8_t>> spans(dumps.begin(), dumps.end());
    return BankCache::build(spans);
}

void writeCache(const std::string& serial, const std::string& bank, const std::vector<uint8_t>& image) {
    fs::create_directories(fs::path(cacheOf(serial, bank)).parent_path());
    writeFile(cacheOf(serial, bank), image);
}

std::vector<std::string> bankNames(COrvixBanksLocation* location) {
    std::vector<std::string> names;
    for (COrvixBank* bank : location->banks())
        names.push_back(bank->name());
    return names;
}

} // namespace

TEST(DeviceBanks, UrlDecidesLayoutNamesNumbersAndSlots) {
    CSharedRepository shared;
    struct Case {
        const char* url;
        bool added;
        int layout;
        std::vector<std::string> names;
        std::vector<int> numbers;
        int slots;
    } cases[] = {
        {"orvix://DS1234/2/4",
         true,
         1,
         {"RAM 1+2", "RAM 3+4", "ROM 1+2", "ROM 3+4", "ROM 5+6", "ROM 7+8"},
         {1, 2, 5, 6, 7, 8},
         64},
        {"orvix://DR000000001/4/3",
         true,
         0,
         {"RAM A", "RAM B", "RAM C", "RAM D", "ROM A", "ROM B", "ROM C"},
         {1, 2, 3, 4, 5, 6, 7},
         128},
        {"orvix://E77/0x2/1", true, 2, {"RAM A", "RAM B", "ROM A"}, {1, 2, 5}, 128},
        {"orvix://X1/4", false, 0, {}, {}, 0},
        {"orvix://DR1/27/0", true, 0, {}, {}, 128}, // bank letters end at Z: 26 banks at most
        {"orvicks://X1/4/26", false, 0, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CRepository repo(&shared);
        ASSERT_EQ(repo.addLocation("Unit", c.url, 3), c.added);
        COrvixBanksLocation* location = repo.getDeviceLocation();
        if (!c.added) {
            EXPECT_EQ(location, nullptr);
            continue;
        }
        EXPECT_EQ(location->layout(), c.layout);
        if (c.names.empty()) {
            EXPECT_EQ(location->banks().size(), 26u);
            EXPECT_EQ(location->banks().back()->name(), "RAM Z");
            continue;
        }
        EXPECT_EQ(bankNames(location), c.names);
        std::vector<int> numbers;
        for (COrvixBank* bank : location->banks()) {
            numbers.push_back(bank->bankNumber());
            EXPECT_EQ(bank->slotCount, c.slots);
            EXPECT_EQ(bank->childCount(), 128);
            EXPECT_EQ(bank->isWritableNode(), bank->name()[1] == 'A');
        }
        EXPECT_EQ(numbers, c.numbers);
        // The banks are the first entries of REPLIST_LIBRARIES_AND_BANKS, RAM first.
        ListEntry entry;
        repo.getListEntry(REPLIST_LIBRARIES_AND_BANKS, 0, 0, entry);
        EXPECT_EQ(entry.node, location->banks().front());
        EXPECT_EQ(std::string(entry.name), "Unit/" + c.names.front());
    }
}

TEST(DeviceBanks, FlashedLettersAndSyncDecideWhereRomBanksComeFrom) {
    UnitUnderSync u(0);
    writeCache("DR000000001", "ROM B", cacheImage({dump(6, 0, "Cached")}));
    writeCache("DR000000001", "ROM C", cacheImage({dump(7, 0, "Cached")}));
    // B was written by the user and the unit's flash changed: its cache is not trusted and the unit
    // is asked; C was written too but its cache stands; A holds the factory sounds.
    u.start("orvix://DR000000001/0/26/CB/sync");
    COrvixBanksLocation* location = u.repo->getDeviceLocation();
    ASSERT_NE(location, nullptr);
    const auto banks = location->banks();
    EXPECT_FALSE(banks[0]->userFlashed);
    EXPECT_TRUE(banks[1]->userFlashed && banks[2]->userFlashed && banks[1]->ignoreRomCache);
    EXPECT_EQ(u.copyOf(5, 10), u.brain->patch(5, 10));
    EXPECT_FALSE(u.patch(6, 0)->holdsDump());
    EXPECT_FALSE(u.patch(7, 0)->holdsDump()); // with the sync flag no flashed bank's cache is read
    u.syncToEnd();
    for (int slot : {0, 77, 127})
        EXPECT_EQ(u.copyOf(6, slot), u.brain->patch(6, slot));

    u.repo->removeLocation(UnitUnderSync::kLocation);
    writeCache("DR000000001", "ROM C", cacheImage({dump(7, 0, "Cached")}));
    u.start("orvix://DR000000001/0/26/CB");
    EXPECT_EQ(Ardent::trimSpaces(u.patch(7, 0)->name()), "Cached");
}

TEST(DeviceBanks, CacheImagesAndTheirByteOrders) {
    const auto two = cacheImage({dump(1, 0), dump(1, 1)});
    ASSERT_EQ(two.size(), 1064u);
    EXPECT_EQ(std::vector<uint8_t>(two.begin(), two.begin() + 8),
              (std::vector<uint8_t>{'M', 'I', 'D', 'I', 0x00, 0x00, 0x04, 0x20}));
    EXPECT_EQ(std::vector<uint8_t>(two.begin() + 8, two.begin() + 12), (std::vector<uint8_t>{0, 0, 2, 12}));

    auto littleEndian = two;
    std::reverse(littleEndian.begin() + 4, littleEndian.begin() + 8);
    std::reverse(littleEndian.begin() + 8, littleEndian.begin() + 12);
    auto cutShort = two;
    cutShort[8 + 528 + 1] = 0x03; // the second block claims more than remains
    auto noMagic = two;
    noMagic[0] = 'X';
    const std::vector<uint8_t> tooShort(two.begin(), two.begin() + 7);
    const std::vector<uint8_t> truncated(two.begin(), two.end() - 1);
    struct Case {
        const char* what;
        const std::vector<uint8_t>* image;
        size_t blocks;
    } cases[] = {{"both", &two, 2},
                 {"little-endian lengths", &littleEndian, 2},
                 {"cut short", &cutShort, 1},
                 {"no magic", &noMagic, 0},
                 {"under 8 bytes", &tooShort, 0},
                 {"shorter than its length", &truncated, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto blocks = BankCache::parse(*c.image);
        ASSERT_EQ(blocks.size(), c.blocks);
        for (auto& b : blocks)
            EXPECT_EQ(b.size(), 524u);
    }
}

TEST(DeviceBanks, BankTakesOnlyItsOwnDumpsAndNoShortHashReplyFromItsCache) {
    CSharedRepository shared;
    std::vector<uint8_t> shortReply(256, 0);
    const uint8_t header[] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x14, 0x02};
    std::copy(std::begin(header), std::end(header), shortReply.begin());
    shortReply.back() = 0xF7;
    writeCache("DR000000001", "RAM B",
               cacheImage({currentDump(2, 5, "Mine"), currentDump(1, 6, "Other"), shortReply}));
    CRepository repo(&shared);
    ASSERT_TRUE(repo.addLocation("Unit", "orvix://DR000000001/4/0", 3));
    EXPECT_EQ(Ardent::trimSpaces(repo.findDevicePatch(2, 5)->name()), "Mine");
    EXPECT_FALSE(repo.findDevicePatch(2, 6)->holdsDump());
    EXPECT_FALSE(repo.findDevicePatch(2, 5)->pendingWrite);
    EXPECT_EQ(repo.countBanksAwaitingSync(), 4);
}

// A cache file larger than one bank (here 100 GB, sparse) is damaged: the bank is not filled from it
// and nothing tries to hold it in memory.
TEST(DeviceBanks, ACacheLargerThanOneBankIsNotRead) {
    CSharedRepository shared;
    writeCache("DR000000001", "RAM B", cacheImage({currentDump(2, 5, "Mine")}));
    ASSERT_EQ(::truncate(cacheOf("DR000000001", "RAM B").c_str(), off_t(100) << 30), 0);
    // Just within one bank's size it is still a cache.
    auto full = cacheImage({currentDump(3, 5, "Mine")});
    full.resize(BankCache::kMaxImageBytes, 0);
    writeCache("DR000000001", "RAM C", full);
    // Neither is anything that is no regular file; a FIFO would otherwise hold the open for good.
    writeCache("DR000000001", "RAM A", cacheImage({currentDump(1, 5, "Mine")}));
    fs::remove(cacheOf("DR000000001", "RAM A"));
    ASSERT_EQ(mkfifo(cacheOf("DR000000001", "RAM A").c_str(), 0644), 0);
    fs::create_directory(cacheOf("DR000000001", "RAM D"));
    CRepository repo(&shared);
    ASSERT_TRUE(repo.addLocation("Unit", "orvix://DR000000001/4/0", 3));
    EXPECT_FALSE(repo.findDevicePatch(2, 5)->holdsDump());
    EXPECT_FALSE(repo.findDevicePatch(1, 5)->holdsDump());
    EXPECT_EQ(Ardent::trimSpaces(repo.findDevicePatch(3, 5)->name()), "Mine");
}

TEST(DeviceBanks, TheSynthModelReadsAPatchOfTheUnitsBanks) {
    CSharedRepository shared;
    CRepository repo(&shared);
    DevicePatch patch;
    EXPECT_FALSE(repo.getDevicePatch(1, 0, patch)) << "no unit, no banks";

    const auto mine = currentDump(2, 5, "Mine");
    writeCache("DR000000001", "RAM B", cacheImage({mine}));
    ASSERT_TRUE(repo.addLocation("Unit", "orvix://DR000000001/4/0", 3));
    ASSERT_TRUE(repo.getDevicePatch(2, 5, patch));
    EXPECT_TRUE(patch.loaded);
    EXPECT_EQ(patch.dump, mine);
    EXPECT_TRUE(patch.inDeviceBank);
    EXPECT_EQ(patch.bankNumber, 2);
    EXPECT_EQ(patch.index, 5);

    // A dump the unit answers for the slot is trusted; an empty slot is found without data.
    auto fromUnit = currentDump(2, 7, "Sent");
    repo.findDevicePatch(2, 7)->push(fromUnit.data(), uint32_t(fromUnit.size()), 0, 0);
    ASSERT_TRUE(repo.getDevicePatch(2, 7, patch));
    EXPECT_TRUE(patch.loaded && patch.valid);
    ASSERT_TRUE(repo.getDevicePatch(2, 6, patch));
    EXPECT_FALSE(patch.loaded);
    EXPECT_TRUE(patch.dump.empty());
    EXPECT_FALSE(repo.getDevicePatch(9, 0, patch)) << "a bank the unit does not have";
}

TEST(DeviceBanks, BankNeverComparedWithTheUnitKeepsItsOldCache) {
    CSharedRepository shared;
    const auto old = cacheImage({dump(1, 3, "Old")});
    writeCache("DR000000001", "RAM A", old);
    {
        CRepository repo(&shared);
        ASSERT_TRUE(repo.addLocation("Unit", "orvix://DR000000001/1/1", 3));
        auto d = dump(1, 4, "New");
        repo.findDevicePatch(1, 4)->push(d.data(), uint32_t(d.size()), 0, 2);
    }
    EXPECT_EQ(readFile(cacheOf("DR000000001", "RAM A")), old);
    EXPECT_TRUE(fs::exists(cacheOf("DR000000001", "ROM A"))); // ROM banks need no comparing
}

// A cache that does not fit on the disk leaves the old one byte for byte and no temporary file.
TEST(DeviceBanks, CacheWriteOnAFullDiskLeavesTheOldCache) {
    CSharedRepository shared;
    const std::string folder = fs::path(cacheOf("DR000000001", "ROM A")).parent_path().string();
    testsupport::SmallDisk disk(folder, 16 * 1024);
    ASSERT_TRUE(disk.ready());
    const std::vector<uint8_t> old = {'M', 'I', 'D', 'I', 0, 0, 0, 0};
    writeCache("DR000000001", "ROM A", old);
    takeUserNotices();
    {
        CRepository repo(&shared);
        ASSERT_TRUE(repo.addLocation("Unit", "orvix://DR000000001/1/1", 3));
        // A whole bank, larger than the disk.
        for (int i = 0; i < 128; ++i) {
            const auto d = currentDump(5, i, "Rom");
            repo.findDevicePatch(5, i)->push(d.data(), uint32_t(d.size()), 0, 0);
        }
        ASSERT_TRUE(repo.findDevicePatch(5, 127)->holdsDump());
    }
    EXPECT_EQ(readFile(cacheOf("DR000000001", "ROM A")), old);
    const std::vector<std::string> notices = takeUserNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind(
                  "The bank cache \"" + cacheOf("DR000000001", "ROM A") + "\" could not be written (", 0),
              0u)
        << notices[0];
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::string>{"ROM A"});
}

// A unit's 26 ROM bank caches that cannot be written (a file where their folder goes) are one
// notice that counts them and names the first, not 26; the file in the folder's place stays.
TEST(DeviceBanks, CachesThatCannotBeWrittenAreOneNoticeCountingThem) {
    CSharedRepository shared;
    const std::string folder = fs::path(cacheOf("DR000000001", "ROM A")).parent_path().string();
    fs::create_directories(fs::path(folder).parent_path());
    writeFile(folder, {'m', 'i', 'n', 'e'});
    takeUserNotices();
    {
        CRepository repo(&shared);
        ASSERT_TRUE(repo.addLocation("Unit", "orvix://DR000000001/4/26", 3));
        const auto banks = repo.getDeviceLocation()->banks();
        ASSERT_EQ(banks.size(), 30u);
        for (COrvixBank* bank : banks) {
            const auto d = currentDump(bank->bankNumber(), 0, "Mine");
            bank->patchAt(0)->push(d.data(), uint32_t(d.size()), 0, 0);
        }
    }
    const std::vector<std::string> notices = takeUserNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind("26 bank caches could not be saved: Not a directory.\n", 0), 0u) << notices[0];
    EXPECT_NE(notices[0].find(".\nThe bank cache \"" + folder + "/"), std::string::npos) << notices[0];
    EXPECT_EQ(readFile(folder), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
}

// The plug-in's banks hand their caches off the closing thread. A process that exits right after
// closing them still finds them written, though they wait behind a unit still settling there.
TEST(DeviceBanksDeathTest, CachesHandedOffTheClosingThreadAreOnDiskWhenTheProcessExits) {
    const auto d = currentDump(5, 7, "Kept");
    EXPECT_EXIT(
        {
            CacheWriter::setOffThread(true);
            DeviceRetirement::hand([] { DeviceRetirement::settle(std::chrono::minutes(10)); });
            {
                CSharedRepository shared;
                CRepository repo(&shared);
                repo.addLocation("Unit", "orvix://DR000000001/1/1", 3);
                repo.findDevicePatch(5, 7)->push(d.data(), uint32_t(d.size()), 0, 0);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(cacheOf("DR000000001", "ROM A")), cacheImage({d}));
}

TEST(DeviceBanks, SerialTextCannotNameAnotherFolder) {
    for (auto [serial, folder] : {std::pair{"DR000000001", "DR000000001"},
                                  {"../../etc", "______etc"},
                                  {"a b/c\\d", "a_b_c_d"},
                                  {"A-b_9", "A-b_9"}}) {
        EXPECT_EQ(cacheFolderName(serial), folder);
    }
    CSharedRepository shared;
    CRepository repo(&shared);
    // Only the name parts of a URL split at "/" can carry the serial; dots are what remains to try.
    ASSERT_TRUE(repo.addLocation("Unit", "orvix://../1/0", 3));
    const std::string path = repo.getDeviceLocation()->banks()[0]->cachePath();
    EXPECT_EQ(path, expandPathMacros("{common_appdata}/Ardent Derad/Orvix NX/Cache/__/RAM A"));
}

// The unit's banks built ahead (the plug-in's poll has them built off its lock) take neither the
// repository's lock nor the shared one, which this thread holds meanwhile, and report nothing until
// addLocation places them: then all at once, in front, as an add without them makes them; events
// of their patches reach the listeners from then on. A URL asked for before is dropped.
TEST(DeviceBanks, BanksBuiltAheadArePlacedWholeAsAnAddMakesThem) {
    struct Counts : CRepositoryListNotificationListener {
        void entryAdded(int32_t, CRepositoryNode*, int32_t, int32_t) override { ++added; }
        void listChanged() override { ++listChanges; }
        int added = 0, listChanges = 0;
    };
    const std::string url = "orvix://DR000000001/2/1";
    const int lists[] = {REPLIST_SINGLES_LOAD, REPLIST_LIBRARIES_AND_BANKS,
                         REPLIST_LIBRARIES_AND_BANKS_ACCEPTING_TARGETS};
    auto names = [&](CRepository& r, int count) {
        std::vector<std::string> out;
        for (int list : lists)
            for (int i = 0; i < std::min(count, r.listCount(list)); ++i) {
                ListEntry e;
                r.getListEntry(list, 0, i, e);
                out.emplace_back(e.name);
            }
        return out;
    };
    CSharedRepository shared;
    writeCache("DR000000001", "RAM B", cacheImage({currentDump(2, 5, "Mine")}));
    std::vector<std::string> made;
    int entries = 0;
    {
        CRepository inlineAdd(&shared);
        ASSERT_TRUE(inlineAdd.addLocation("Unit", url, 3));
        made = names(inlineAdd, 1000);
        for (int list : lists)
            entries += inlineAdd.listCount(list);
    }
    ASSERT_EQ(std::count(made.begin(), made.end(), "Unit/RAM B"), 2) << "banks and writable banks";

    CRepository repo(&shared);
    repo.addDefaultLocations(1);
    Counts counts;
    for (int list : lists)
        repo.addListListener(list, &counts);
    const int shownBefore = counts.added;
    repo.lock();
    EXPECT_FALSE(repo.prepareLocation("Unit", "file:///tmp", 3));
    repo.prepareLocation("Unit", "orvix://DS1/2/1", 3);
    while (!repo.prepareLocation("Unit", url, 3))
        std::this_thread::yield();
    EXPECT_EQ(counts.added, shownBefore) << "reported before it was placed";
    EXPECT_EQ(repo.getDeviceLocation(), nullptr);
    repo.unlock();

    counts.listChanges = 0;
    ASSERT_TRUE(repo.addLocation("Unit", url, 3));
    EXPECT_EQ(counts.added - shownBefore, entries);
    EXPECT_EQ(counts.listChanges, 3) << "one change of each list";
    // In front of the libraries, each list as the add without building ahead made it.
    const std::vector<std::string> placed = names(repo, 1000);
    std::vector<std::string> front;
    for (const std::string& name : placed)
        if (name.rfind("Unit", 0) == 0) front.push_back(name);
    EXPECT_EQ(front, made);
    EXPECT_EQ(placed.front().rfind("Unit", 0), 0u);
    EXPECT_EQ(repo.getDeviceLocation()->layout(), 0) << "the URL asked for first was placed";
    EXPECT_EQ(Ardent::trimSpaces(repo.findDevicePatch(2, 5)->name()), "Mine");

    // Built without one, every node of the banks reports to the repository now (a reply wakes its sync).
    EXPECT_EQ(repo.findDevicePatch(1, 7)->getListSink(), &repo);
    EXPECT_EQ(repo.findDevicePatch(1, 7)->getParent()->getListSink(), &repo);
    EXPECT_TRUE(repo.removeLocation("Unit"));
}

// Cache writers killed mid-write (here by the kernel at a file size limit) leave their temporaries;
// the next start's banks sweep those of ended writers, never one still at work nor anything that
// is no regular file. A FIFO in a cache's place is refused with what it is and left.
TEST(DeviceBanks, KilledCacheWritersLeftoversGoAtTheNextStartAndAFifoIsSaidToBeNoFile) {
    const std::string folder = fs::path(cacheOf("DR000000001", "ROM A")).parent_path().string();
    fs::create_directories(folder);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit small{4 * 1024, 4 * 1024};
        setrlimit(RLIMIT_FSIZE, &small);
        std::signal(SIGXFSZ, SIG_DFL);
        CSharedRepository shared;
        {
            CRepository repo(&shared);
            repo.addLocation("Unit", "orvix://DR000000001/1/1", 3);
            for (int i = 0; i < 128; ++i) {
                const auto d = currentDump(5, i, "Rom");
                repo.findDevicePatch(5, i)->push(d.data(), uint32_t(d.size()), 0, 0);
            }
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "killed in the middle of a cache's write";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder))
        left.push_back(e.path().filename().string());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("ROM A.orvix-" + std::to_string(child) + "-", 0), 0u) << left[0];
    const std::string atWork = "ROM B.orvix-" + std::to_string(getpid()) + "-aB3dE9";
    writeFile(folder + "/" + atWork, {1});
    ASSERT_EQ(mkfifo((folder + "/ROM C.orvix-" + std::to_string(child) + "-fifo00").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((folder + "/ROM A").c_str(), 0644), 0);
    takeUserNotices();
    {
        CSharedRepository shared;
        CRepository repo(&shared);
        ASSERT_TRUE(repo.addLocation("Unit", "orvix://DR000000001/1/1", 3));
        const auto d = currentDump(5, 0, "Mine");
        repo.findDevicePatch(5, 0)->push(d.data(), uint32_t(d.size()), 0, 0);
    }
    left.clear();
    for (const auto& e : fs::directory_iterator(folder))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"ROM A", atWork,
                                              "ROM C.orvix-" + std::to_string(child) + "-fifo00"}));
    EXPECT_TRUE(fs::is_fifo(folder + "/ROM A"));
    const std::vector<std::string> notices = takeUserNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              "The bank cache \"" + cacheOf("DR000000001", "ROM A") +
                  "\" could not be written (it is not a regular file). The bank will be read from the "
                  "unit again.");
}
