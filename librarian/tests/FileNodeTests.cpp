#include "LibrarianFixtures.h"
#include "librarian/FileBankView.h"
#include "librarian/FileLocation.h"
#include "librarian/FileNode.h"
#include "librarian/SinglePatchNode.h"
#include "model/DeviceRetirement.h"
#include "model/PathMacros.h"
#include "model/UserNotices.h"
#include "platform/clock/Clock.h"
#include "tests/support/FifoPartner.h"
#include "tests/support/FlockHolder.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> library(const std::vector<std::vector<uint8_t>>& dumps, const std::string& title = {}) {
    Track t;
    if (!title.empty()) t.meta(0x03, title);
    for (auto& d : dumps)
        t.sysex(d);
    return smf({t});
}

struct Folder {
    std::string path = testsupport::root() + "/Patches";
    RecordingSink sink;
    std::unique_ptr<CFileLocation> location;
    Folder() { fs::create_directories(path); }
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
        writeFile(path + "/" + name, bytes);
        return path + "/" + name;
    }
    CFileLocation& scan() {
        location =
            CFileLocation::create("Personal Libraries", "file://" + path, CFileLocation::kKindPatchLibraries);
        location->setListSink(&sink);
        location->explore();
        return *location;
    }
    CFileNode* library(const std::string& name) {
        return dynamic_cast<CFileNode*>(location->childByName(name));
    }
    ~Folder() {
        if (location) location->close();
    }
};

CSinglePatchNode* patchAt(CRepositoryNode* node, int position) {
    return dynamic_cast<CSinglePatchNode*>(node->childAt(position));
}

} // namespace

TEST(FileNode, PlacesPatchesByTheirSlotBytesWithoutMovingBack) {
    Folder f;
    f.file("order.mid", library({dump(1, 5, "Five"), dump(1, 3, "Three"), dump(1, 7, "Seven")}));
    std::vector<std::vector<uint8_t>> many;
    for (int i = 0; i < 130; ++i)
        many.push_back(dump(1, 0, "N" + std::to_string(i)));
    f.file("many.mid", library(many));
    f.file("wrap.mid", library({dump(1, 127, "Last"), dump(1, 0, "First")}));
    f.scan();

    CFileNode* order = f.library("order.mid");
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->childCount(), 128);
    EXPECT_EQ(patchAt(order, 5)->name(), "Five      ");
    EXPECT_EQ(patchAt(order, 6)->name(), "Three     ");
    EXPECT_EQ(patchAt(order, 7)->name(), "Seven     ");
    for (int i : {0, 4, 8, 127})
        EXPECT_FALSE(patchAt(order, i)->holdsDump()) << i;

    CFileNode* full = f.library("many.mid");
    EXPECT_EQ(patchAt(full, 127)->name(), "N127      ");
    EXPECT_EQ(full->memberCount(REPLIST_SINGLES_LOAD), 128);

    CSinglePatchNode* first = patchAt(f.library("wrap.mid"), 0);
    EXPECT_EQ(first->name(), "First     ");
    std::vector<uint8_t> d(first->dumpData(), first->dumpData() + first->dumpLength());
    EXPECT_EQ(d[7], 1);
    EXPECT_EQ(d[8], 0);
    EXPECT_TRUE(checksumsValid(d));

    // The location's tables follow the flat order: libraries by name, patches by slot.
    EXPECT_EQ(f.location->memberCount(REPLIST_LIBRARIES_AND_BANKS), 3);
    EXPECT_EQ(f.location->getEntry(REPLIST_LIBRARIES_AND_BANKS, 0).node, full);
    EXPECT_EQ(f.location->getEntry(REPLIST_SINGLES_LOAD, 131).node, first);
    EXPECT_STREQ(f.location->getEntry(REPLIST_LIBRARIES_AND_BANKS, 2).name, "Personal Libraries/wrap.mid");
    EXPECT_EQ(f.sink.ofList(REPLIST_SINGLES_LOAD).size(), 128u + 3 + 2);
}

TEST(FileNode, ScanTakesLibrariesByNameAndLeavesOutWhatCannotBeRead) {
    Folder f;
    f.file("Upper.MID", library({dump(1, 0)}));
    f.file("titled.mid", library({dump(1, 0)}, "Strings"));
    f.file("long.midi", library({dump(1, 0)}));
    f.file(".hidden.mid", library({dump(1, 0)}));
    f.file("empty.mid", {});
    f.file("other.mid", {'R', 'I', 'F', 'F', 0, 0, 0, 0});
    auto corrupt = library({dump(1, 0)});
    corrupt[21] = 0xFF; // track longer than the file
    f.file("corrupt.mid", corrupt);
    f.file("multi.mid", smf({Track().sysex(dump(1, 0))}, 1, 1));
    fs::create_directories(f.path + "/Sub/Deeper");
    writeFile(f.path + "/Sub/Deeper/deep.mid", library({dump(1, 0)}));
    fs::create_directory_symlink(f.path, f.path + "/Sub/loop");
    // What else a user may leave there: none waits, none is read whole.
    ASSERT_EQ(mkfifo((f.path + "/fifo.mid").c_str(), 0644), 0);
    fs::create_symlink(f.path + "/loop.mid", f.path + "/loop.mid");
    fs::create_directory(f.path + "/folder.mid");
    f.file("big.mid", library({dump(1, 0)}));
    fs::resize_file(f.path + "/big.mid", uintmax_t(2) << 30); // sparse
    f.scan();

    std::vector<std::string> names;
    for (int i = 0; i < f.location->memberCount(REPLIST_LIBRARIES_AND_BANKS); ++i)
        names.push_back(f.location->getEntry(REPLIST_LIBRARIES_AND_BANKS, i).name);
    EXPECT_EQ(names, (std::vector<std::string>{"Personal Libraries/Strings",
                                               "Personal Libraries/Sub/Deeper/deep.mid",
                                               "Personal Libraries/Upper.MID"}));
    EXPECT_NE(f.location->findFileNode(f.path + "/Sub/Deeper/deep.mid"), nullptr);
    EXPECT_NE(f.location->findFolder(f.path + "/Sub/Deeper"), nullptr);
}

TEST(FileNode, ReadOnlyLibraryIsListedButTakesNoPatches) {
    Folder f;
    const std::string path = f.file("locked.mid", library({dump(1, 0)}));
    ::chmod(path.c_str(), 0444);
    f.scan();
    CFileNode* locked = f.library("locked.mid");
    ASSERT_NE(locked, nullptr);
    EXPECT_TRUE(locked->isMember(REPLIST_LIBRARIES_AND_BANKS));
    EXPECT_FALSE(locked->isMember(REPLIST_LIBRARIES_AND_BANKS_ACCEPTING_TARGETS));
    EXPECT_EQ(f.location->memberCount(REPLIST_SINGLES_SAVE), 0);
    NameClient client;
    CRepositoryLocationViewBase* view = f.location->createView(REPLIST_LIBRARIES_AND_BANKS, 0, &client);
    EXPECT_FALSE(view->isWritable());
    EXPECT_EQ(view->viewKind(), CRepositoryLocationViewBase::KindFile);

    // A dump that still reaches it is not written behind the file's mode; the bank shows the file.
    const auto before = readFile(path);
    auto d = dump(1, 1, "Sneaked");
    view->storePatch(1, d.data(), uint32_t(d.size()));
    EXPECT_FALSE(locked->save());
    EXPECT_FALSE(locked->isModified());
    EXPECT_FALSE(view->isPatchLoaded(1));
    EXPECT_EQ(readFile(path), before);
    f.location->destroyView(view);
}

TEST(FileNode, SaveWritesRetargetedPatchesAndTextsThroughATemporaryFile) {
    Folder f;
    const std::string path = f.file("mine.mid", library({dump(1, 5, "Five"), dump(1, 3, "Three")}, "Mine"));
    f.scan();
    CFileNode* lib = f.library("Mine");
    ASSERT_NE(lib, nullptr);
    EXPECT_FALSE(lib->save()); // nothing changed
    lib->setComment("edited");
    auto d = dump(9, 99, "Stored");
    d[5] = 0x7F;
    patchAt(lib, 20)->push(d.data(), uint32_t(d.size()), 0, 2);
    EXPECT_TRUE(lib->save());
    EXPECT_FALSE(lib->isModified());

    auto bytes = readFile(path);
    CPatchLibrarySMFDecoder reread(bytes.data(), bytes.size());
    EXPECT_EQ(reread.title(), "Mine");
    EXPECT_EQ(reread.comment(), "edited");
    std::vector<LibraryEntry> entries;
    reread.decodeBank(entries);
    ASSERT_EQ(entries.size(), 3u);
    const int slots[] = {5, 6, 20};
    for (size_t i = 0; i < 3; ++i) {
        std::vector<uint8_t> e(entries[i].data, entries[i].data + entries[i].length);
        EXPECT_EQ(e[5], 0x10);
        EXPECT_EQ(e[8], slots[i]);
        EXPECT_TRUE(checksumsValid(e));
    }

    // A save that cannot replace the file says so, shows what was last stored and leaves no
    // partial file; nothing waits to be retried at close.
    takeUserNotices();
    lib->setTitle("Again");
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_FALSE(lib->save());
    EXPECT_FALSE(lib->isModified());
    EXPECT_EQ(lib->getTitle(), "Mine");
    EXPECT_EQ(takeUserNotices().size(), 1u);
    int files = 0;
    for (auto& e : fs::directory_iterator(f.path))
        files += e.is_regular_file();
    EXPECT_EQ(files, 0);
}

namespace {

std::vector<std::string> namesInFile(const std::string& path) {
    auto bytes = readFile(path);
    CPatchLibrarySMFDecoder reread(bytes.data(), bytes.size());
    reread.selectBank(0);
    std::vector<LibraryEntry> entries;
    reread.decodeBank(entries);
    std::vector<std::string> names(128);
    for (const LibraryEntry& e : entries)
        if (e.length > 8 && e.data[8] < 128) names[e.data[8]] = singleDumpName(e.data, e.length);
    return names;
}

void store(CFileNode* lib, int slot, const std::string& name) {
    auto d = dump(1, slot, name);
    patchAt(lib, slot)->push(d.data(), uint32_t(d.size()), 0, 2);
}

// A patch name as shown: ten characters, padded with spaces.
std::string padded(std::string name) {
    name.resize(10, ' ');
    return name;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Two programs, each with its own copy of the library in memory, store in turn: neither store drops
// the other's patch, and each shows the other's once it has stored.
TEST(FileNode, StoresOfTwoHoldersInterleavedKeepBothPatches) {
    Folder a, b;
    const std::string path = a.file("My Patches.mid", library({dump(1, 0, "Zero")}));
    a.scan();
    b.scan();
    CFileNode* la = a.library("My Patches.mid");
    CFileNode* lb = b.library("My Patches.mid");
    ASSERT_TRUE(la && lb);

    store(lb, 3, "FromB");
    EXPECT_TRUE(lb->save());
    store(la, 2, "FromA");
    la->setComment("A's comment");
    EXPECT_TRUE(la->save());
    auto names = namesInFile(path);
    EXPECT_EQ(names[0], "Zero      ");
    EXPECT_EQ(names[2], "FromA     ");
    EXPECT_EQ(names[3], "FromB     ");
    EXPECT_EQ(patchAt(la, 3)->name(), "FromB     ");

    // The same slot stored by both: the later store wins, and the other's patches stay.
    store(lb, 2, "LaterB");
    store(lb, 4, "FourB");
    EXPECT_TRUE(lb->save());
    names = namesInFile(path);
    EXPECT_EQ(names[2], "LaterB    ");
    EXPECT_EQ(names[3], "FromB     ");
    EXPECT_EQ(names[4], "FourB     ");
    EXPECT_EQ(lb->getComment(), "A's comment");
}

// An import replaces the library while a plug-in holds it: the plug-in's next store keeps every
// imported patch, and its bank shows them.
TEST(FileNode, StoreAfterAnImportKeepsTheImportedPatches) {
    Folder f;
    const std::string path = f.file("Bank.mid", library({dump(1, 0, "Old0"), dump(1, 1, "Old1")}));
    f.scan();
    CFileNode* lib = f.library("Bank.mid");
    ASSERT_NE(lib, nullptr);
    std::vector<std::vector<uint8_t>> bank;
    for (int i = 0; i < 128; ++i)
        bank.push_back(dump(1, i, "Imp" + std::to_string(i)));
    const auto imported = library(bank);
    {
        LibraryFileLock lock(path);
        ASSERT_TRUE(writeFileAtomically(path, imported.data(), imported.size()));
    }
    store(lib, 5, "Mine");
    EXPECT_TRUE(lib->save());
    const auto names = namesInFile(path);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(names[size_t(i)], i == 5 ? "Mine      " : padded("Imp" + std::to_string(i))) << i;
    EXPECT_EQ(patchAt(lib, 100)->name(), "Imp100    ");
}

// A store that does not fit on the disk: the file stays byte for byte, no temporary file is left,
// the user is told, and the bank shows what the file holds.
TEST(FileNode, StoreOnAFullDiskLeavesTheFileAndSaysSo) {
    Folder f;
    testsupport::SmallDisk disk(f.path, 32 * 1024);
    ASSERT_TRUE(disk.ready());
    const std::string path = f.file("Lib.mid", library({dump(1, 0, "Zero")}));
    const auto before = readFile(path);
    f.scan();
    CFileNode* lib = f.library("Lib.mid");
    ASSERT_NE(lib, nullptr);
    takeUserNotices();
    for (int i = 1; i < 128; ++i)
        store(lib, i, "Big");
    EXPECT_FALSE(lib->save());
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(filesIn(f.path), std::vector<std::string>{"Lib.mid"});
    EXPECT_FALSE(patchAt(lib, 5)->holdsDump());
    EXPECT_EQ(patchAt(lib, 0)->name(), "Zero      ");
    EXPECT_FALSE(lib->isModified());
    const auto notices = takeUserNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(path), std::string::npos) << notices[0];
}

// A library replaced by a FIFO or a link to a device after it was listed: the store is refused with
// the file's name and what it is, the odd file stays, and nothing waits on the FIFO (its partner
// writer only lets a blocking open through, which would then replace it).
TEST(FileNode, StoreOverAFifoOrDeviceLinkIsRefusedAndLeavesIt) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
        Folder f;
        const std::string path = f.file("Lib.mid", library({dump(1, 0, "Zero")}));
        f.scan();
        CFileNode* lib = f.library("Lib.mid");
        ASSERT_NE(lib, nullptr);
        fs::remove(path);
        takeUserNotices();
        store(lib, 3, "Mine");
        {
            std::unique_ptr<testsupport::FifoPartner> partner;
            if (fifo) {
                partner = std::make_unique<testsupport::FifoPartner>(path, testsupport::root() + "/spare-fifo");
                ASSERT_TRUE(partner->made());
            } else {
                fs::create_symlink("/dev/zero", path);
            }
            EXPECT_FALSE(lib->save());
        }
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
        if (!fifo) EXPECT_EQ(fs::read_symlink(path), "/dev/zero");
        EXPECT_EQ(filesIn(f.path), std::vector<std::string>{"Lib.mid"});
        const auto notices = takeUserNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], "The patch library \"" + path +
                                  "\" could not be written (is not a regular file). The changes were not stored.");
        EXPECT_FALSE(lib->isModified());
        fs::remove(path);
    }
}

// A writer killed in the middle of its write (here by the kernel at its file size limit) leaves the
// old library whole; its temporary file goes at the next scan, one still being written stays.
TEST(FileNode, KilledWriterLeavesTheOldFileAndItsLeftoverGoesAtTheNextScan) {
    Folder f;
    const std::string path = f.file("Lib.mid", library({dump(1, 0, "Zero")}));
    const auto before = readFile(path);
    std::vector<uint8_t> big(256 * 1024, 0x55);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit small{16 * 1024, 16 * 1024};
        setrlimit(RLIMIT_FSIZE, &small);
        std::signal(SIGXFSZ, SIG_DFL);
        writeFileAtomically(path, big.data(), big.size());
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readFile(path), before);
    ASSERT_EQ(filesIn(f.path).size(), 2u); // the library and the killed write's leftover

    // A temporary file whose writer is at work: its name says which process that is.
    const std::string busyName = "Lib.mid.orvix-" + std::to_string(::getpid()) + "-Busy01";
    // A user's own file of a like name is no temporary file.
    writeFile(path + ".backup", {4, 5, 6});
    writeFile(f.path + "/" + busyName, {1, 2, 3});
    f.scan();
    EXPECT_EQ(filesIn(f.path), (std::vector<std::string>{"Lib.mid", "Lib.mid.backup", busyName}));
    ASSERT_NE(f.library("Lib.mid"), nullptr);
}

TEST(FileNode, BankViewStoresCopiesAndNamesPatches) {
    Folder f;
    f.file("bank.mid", library({dump(1, 0, "Zero")}));
    f.scan();
    NameClient client;
    CRepositoryLocationViewBase* view = f.location->createView(REPLIST_LIBRARIES_AND_BANKS, 0, &client);
    ASSERT_TRUE(view->isWritable());
    EXPECT_EQ(view->patchCount(), 128);
    EXPECT_TRUE(view->isPatchLoaded(0));
    EXPECT_FALSE(view->isPatchLoaded(1));

    auto d = dump(5, 77, "Incoming");
    view->storePatch(42, d.data(), uint32_t(d.size()));
    CFileNode* lib = f.library("bank.mid");
    EXPECT_EQ(patchAt(lib, 42)->name(), "Incoming  ");
    // The location tells the view's client about the changed patch.
    ASSERT_FALSE(client.reports.empty());
    EXPECT_EQ(client.reports.back(), (std::pair<int, std::string>(42, "Incoming  ")));
    std::vector<uint8_t> oversized(601, 0xF0);
    view->storePatch(43, oversized.data(), uint32_t(oversized.size()));
    EXPECT_FALSE(view->isPatchLoaded(43));
    // A position past the bank must not wrap around the slot byte into another patch.
    for (int outside : {-1, 128, 256 + 44}) {
        view->storePatch(outside, d.data(), uint32_t(d.size()));
        EXPECT_FALSE(view->isPatchLoaded(44)) << outside;
        EXPECT_FALSE(view->isPatchLoaded(77)) << outside;
    }

    RecordingQueue q;
    view->copyPatchToQueue(42, 3, 9, &q);
    ASSERT_EQ(q.blocks.size(), 1u);
    EXPECT_EQ(q.blocks[0].bytes[7], 3);
    EXPECT_EQ(q.blocks[0].bytes[8], 9);
    EXPECT_TRUE(checksumsValid(q.blocks[0].bytes));

    client.reports.clear();
    view->enumerateNames(&client);
    EXPECT_EQ(client.reports.size(), 128u);
    EXPECT_EQ(client.reports[0], (std::pair<int, std::string>(0, "Zero      ")));

    view->storePatch(42, nullptr, 0);
    EXPECT_FALSE(view->isPatchLoaded(42));
    f.location->destroyView(view);
    EXPECT_TRUE(f.location->openViews().empty());
}

TEST(FileNode, ViewsOutliveARescanWithoutTheClosedNodes) {
    Folder f;
    f.file("bank.mid", library({dump(1, 0, "Zero")}));
    f.scan();
    NameClient client;
    CRepositoryLocationViewBase* view = f.location->createView(REPLIST_LIBRARIES_AND_BANKS, 0, &client);
    f.location->close();
    EXPECT_EQ(view->patchCount(), 0);
    EXPECT_FALSE(view->isPatchLoaded(0));
    f.location->explore();
    f.location->reattachView(view, REPLIST_LIBRARIES_AND_BANKS, 0);
    EXPECT_TRUE(view->isPatchLoaded(0));
    f.location->destroyView(view);
}

TEST(FileNode, DefaultLibraryIsCreatedOnlyWhenMissing) {
    const std::string path = testsupport::root() + "/Docs/My Patches.mid";
    ASSERT_TRUE(ensurePatchLibraryFile(path));
    EXPECT_EQ(readFile(path), std::vector<uint8_t>(kEmptyPatchLibrary, kEmptyPatchLibrary + 26));
    writeFile(path, {1, 2, 3});
    ::chmod(path.c_str(), 0);
    EXPECT_TRUE(ensurePatchLibraryFile(path));
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(readFile(path), (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(ensureDefaultPatchLibrary());
    EXPECT_TRUE(fs::exists(expandPathMacros("{mydocuments}/Ardent Derad/Orvix NX/Patches/My Patches.mid")));
}

TEST(FileNode, EmptyDefaultLibrarySavesUnchanged) {
    ASSERT_TRUE(ensureDefaultPatchLibrary());
    RecordingSink sink;
    auto location =
        CFileLocation::create("Personal Libraries", "file://{mydocuments}/Ardent Derad/Orvix NX/Patches",
                              CFileLocation::kKindPatchLibraries);
    location->setListSink(&sink);
    EXPECT_EQ(location->explore(), 1);
    auto* lib = dynamic_cast<CFileNode*>(location->childByName("My Patches.mid"));
    ASSERT_NE(lib, nullptr);
    EXPECT_TRUE(lib->isMember(REPLIST_LIBRARIES_AND_BANKS_ACCEPTING_TARGETS));
    EXPECT_EQ(location->memberCount(REPLIST_SINGLES_SAVE), 128);
    EXPECT_EQ(location->memberCount(REPLIST_SINGLES_LOAD), 0);
    lib->markModified();
    EXPECT_TRUE(location->save());
    EXPECT_EQ(readFile(lib->filePath()), std::vector<uint8_t>(kEmptyPatchLibrary, kEmptyPatchLibrary + 26));
    location->close();
}

// A title with control bytes or bytes that are no UTF-8 is listed with the replacement character;
// the file keeps its bytes.
TEST(FileNode, TitleIsListedWithTheReplacementCharacterForWhatCannotBeShown) {
    Folder f;
    const std::string path = f.file("odd.mid", library({dump(1, 0)}, "Bell\x07"
                                                                     "Caf\xE9"));
    f.scan();
    ASSERT_EQ(f.library("odd.mid"), nullptr);
    CFileNode* lib = f.library("Bell\xEF\xBF\xBD"
                               "Caf\xEF\xBF\xBD");
    ASSERT_NE(lib, nullptr);
    lib->setComment("changed");
    ASSERT_TRUE(lib->save());
    auto bytes = readFile(path);
    CPatchLibrarySMFDecoder reread(bytes.data(), bytes.size());
    EXPECT_EQ(reread.title(), "Bell\x07"
                              "Caf\xE9");
}

// The same in two processes: the child reads the library, the parent stores while the child holds
// its copy, then the child stores; both patches are in the file.
TEST(FileNode, StoresOfTwoProcessesKeepBothPatches) {
    Folder mine;
    const std::string path = mine.file("Shared.mid", library({dump(1, 0, "Zero")}));
    mine.scan();
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Folder theirs;
        theirs.scan();
        char go = 0;
        (void)!write(toParent[1], "r", 1);
        (void)!read(toChild[0], &go, 1); // the parent has stored
        CFileNode* lib = theirs.library("Shared.mid");
        if (!lib) _exit(2);
        store(lib, 3, "Child");
        _exit(lib->save() ? 0 : 1);
    }
    char ready = 0;
    ASSERT_EQ(read(toParent[0], &ready, 1), 1);
    CFileNode* lib = mine.library("Shared.mid");
    ASSERT_NE(lib, nullptr);
    store(lib, 2, "Parent");
    EXPECT_TRUE(lib->save());
    ASSERT_EQ(write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        ::close(fd);
    const auto names = namesInFile(path);
    EXPECT_EQ(names[0], "Zero      ");
    EXPECT_EQ(names[2], "Parent    ");
    EXPECT_EQ(names[3], "Child     ");
}

// A library kept as a link into another folder (a synced one) is written through: the file the link
// leads to gets the new bank and the link stays. A link that leads round in a loop is refused and left.
TEST(FileNode, ALinkedLibraryIsWrittenThroughAndALinkLoopIsLeft) {
    Folder f;
    const std::string synced = testsupport::root() + "/Synced";
    fs::create_directories(synced);
    writeFile(synced + "/Lib.mid", library({dump(1, 0, "Zero")}));
    const std::string path = f.path + "/Lib.mid";
    fs::create_symlink(synced + "/Lib.mid", path);
    f.scan();
    CFileNode* lib = f.library("Lib.mid");
    ASSERT_NE(lib, nullptr);
    store(lib, 3, "Mine");
    EXPECT_TRUE(lib->save());
    EXPECT_EQ(fs::read_symlink(path), synced + "/Lib.mid");
    const auto names = namesInFile(synced + "/Lib.mid");
    EXPECT_EQ(names[0], padded("Zero"));
    EXPECT_EQ(names[3], padded("Mine"));
    EXPECT_EQ(filesIn(synced), std::vector<std::string>{"Lib.mid"});
    EXPECT_EQ(filesIn(f.path), std::vector<std::string>{"Lib.mid"});

    fs::remove(path);
    fs::create_symlink("Lib.mid", path);
    takeUserNotices();
    store(lib, 4, "Loop");
    EXPECT_FALSE(lib->save());
    EXPECT_EQ(fs::read_symlink(path), "Lib.mid");
    const auto notices = takeUserNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "The patch library \"" + path +
                              "\" could not be written (Too many levels of symbolic links). The changes were "
                              "not stored.");
}

namespace {

// Moves the virtual clock on in steps of 100 ms until `done` or `limit` passed.
void advanceUntil(platform::Clock& clock, const std::function<bool()>& done,
                  std::chrono::milliseconds limit) {
    for (auto passed = std::chrono::milliseconds(0); passed < limit && !done();
         passed += std::chrono::milliseconds(100)) {
        clock.settle();
        clock.advance(std::chrono::milliseconds(100));
    }
    clock.settle();
}

std::string inUse(const std::string& path) {
    return "The patch library \"" + path +
           "\" is in use by another program, so the change could not be stored. Store it again once the "
           "library "
           "is free, or store it into another library.";
}

} // namespace

// A program's store into a library another process holds (with flock, or with the POSIX record
// locks other programs take) waits for it on the clock, at most a bounded time, then says the
// library is in use; the change is kept and the next save writes it.
TEST(FileNode, AStoreIntoALibraryAnotherProcessHoldsWaitsABoundedTimeThenSaysItIsInUse) {
    using Lock = testsupport::FlockHolder::Lock;
    for (Lock lock : {Lock::Flock, Lock::Record}) {
        SCOPED_TRACE(lock == Lock::Flock ? "flock" : "fcntl");
        platform::Clock::VirtualScope scope;
        Folder f;
        const std::string path = f.file("Lib.mid", library({dump(1, 0, "Zero")}));
        f.scan();
        CFileNode* lib = f.library("Lib.mid");
        ASSERT_NE(lib, nullptr);
        takeUserNotices();
        store(lib, 3, "Mine");
        testsupport::FlockHolder other(path, lock);
        ASSERT_TRUE(other.held());
        std::atomic<bool> done{false};
        bool saved = true;
        // Registered with the clock, so that each step of the clock waits until it sleeps again.
        std::thread saver = platform::startRegisteredThread([&] {
            saved = lib->save();
            done = true;
        });
        advanceUntil(
            scope.clock(), [&] { return done.load(); }, std::chrono::seconds(30));
        saver.join();
        EXPECT_FALSE(saved);
        EXPECT_GE(scope.clock().nowMs(), 5000u) << "waited for the other program";
        EXPECT_LE(scope.clock().nowMs(), 6000u) << "no longer than its bound";
        EXPECT_EQ(takeUserNotices(), std::vector<std::string>{inUse(path)});
        EXPECT_TRUE(lib->isModified()) << "the change is kept";
        EXPECT_EQ(namesInFile(path)[3], "");
        other.release();
        EXPECT_TRUE(lib->save());
        EXPECT_EQ(namesInFile(path)[3], padded("Mine"));
    }
}

// In the plug-in a store never waits on the caller's (the host's) thread: the save returns at once
// and the plug-in's own thread writes the change once the library is free, even after the library
// was closed; a library still held after the bound is said to be in use.
TEST(FileNode, OffTheCallersThreadAHeldLibraryIsWrittenOnceFreeOrSaidToBeInUse) {
    struct OffThread {
        OffThread() { CFileNode::setWaitOffThread(true); }
        ~OffThread() { CFileNode::setWaitOffThread(false); }
    } offThread;
    platform::Clock::VirtualScope scope;
    Folder f;
    const std::string path = f.file("Lib.mid", library({dump(1, 0, "Zero")}));
    f.scan();
    CFileNode* lib = f.library("Lib.mid");
    ASSERT_NE(lib, nullptr);
    takeUserNotices();
    {
        testsupport::FlockHolder other(path);
        ASSERT_TRUE(other.held());
        store(lib, 3, "Mine");
        EXPECT_FALSE(lib->save());
        EXPECT_EQ(scope.clock().nowNs(), 0) << "the caller never waited";
        EXPECT_TRUE(lib->isModified());
        store(lib, 4, "Later");
        EXPECT_FALSE(lib->save()) << "brings the handed change up to date";
        f.location->close();
        f.location.reset();
        advanceUntil(
            scope.clock(), [] { return false; }, std::chrono::seconds(2));
        EXPECT_EQ(namesInFile(path)[3], "");
        other.release();
        advanceUntil(
            scope.clock(), [] { return DeviceRetirement::idle(); }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(DeviceRetirement::idle());
    auto names = namesInFile(path);
    EXPECT_EQ(names[0], padded("Zero"));
    EXPECT_EQ(names[3], padded("Mine"));
    EXPECT_EQ(names[4], padded("Later"));
    EXPECT_TRUE(takeUserNotices().empty());

    f.scan();
    lib = f.library("Lib.mid");
    ASSERT_NE(lib, nullptr);
    testsupport::FlockHolder other(path);
    ASSERT_TRUE(other.held());
    store(lib, 5, "Held");
    EXPECT_FALSE(lib->save());
    advanceUntil(
        scope.clock(), [] { return DeviceRetirement::idle(); }, std::chrono::seconds(10));
    EXPECT_TRUE(DeviceRetirement::idle());
    EXPECT_EQ(takeUserNotices(), std::vector<std::string>{inUse(path)});
    EXPECT_TRUE(lib->isModified()) << "kept, for the next store to write";
    other.release();
    EXPECT_TRUE(lib->save());
    EXPECT_EQ(namesInFile(path)[5], padded("Held"));
}
