#include "LibrarianFixtures.h"
#include "librarian/FileBankView.h"
#include "librarian/FileLocation.h"
#include "librarian/FileNode.h"
#include "librarian/SinglePatchNode.h"
#include "model/PathMacros.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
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

    // A dump that still reaches it is kept in memory, but the file is not replaced behind its mode.
    const auto before = readFile(path);
    auto d = dump(1, 1, "Sneaked");
    view->storePatch(1, d.data(), uint32_t(d.size()));
    EXPECT_FALSE(locked->save());
    EXPECT_TRUE(locked->isModified());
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

    // A save that cannot replace the file reports it, stays modified and leaves no partial file.
    lib->setTitle("Again");
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_FALSE(lib->save());
    EXPECT_TRUE(lib->isModified());
    int files = 0;
    for (auto& e : fs::directory_iterator(f.path))
        files += e.is_regular_file();
    EXPECT_EQ(files, 0);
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
