#include "LibrarianFixtures.h"
#include "librarian/FileLocation.h"
#include "librarian/FileNode.h"
#include "librarian/RepositoryNode.h"
#include "librarian/SinglePatchNode.h"
#include "librarian/VirtualNodes.h"
#include "model/PathMacros.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// A writable bank whose own MIDI input is not used here.
class Bank : public CExplorableRepositoryNodeWithMidiQueue {
public:
    explicit Bank(const std::string& name) : CExplorableRepositoryNodeWithMidiQueue(name) { writable = true; }
    bool push(const uint8_t*, uint32_t, int, int) override { return false; }
};

// The sink comes first so that it outlives the location that reports to it. The bank is created
// with new because a successful addChild hands it over to the tree.
struct Tree {
    RecordingSink sink;
    CExplorableRepositoryNode location{"Device"};
    Bank* bank = new Bank("RAM A");
    Tree() {
        location.setListSink(&sink);
        location.addChild(bank);
    }
    CSinglePatchNode* patch(int slot) {
        // The patch is handed over to the bank and placed by its slot, not by the order of the
        // calls. The returned pointer is valid as long as the tree keeps it.
        auto* p = new CSinglePatchNode("", slot);
        bank->addChild(p);
        return p;
    }
};

} // namespace

TEST(RepositoryNode, SlashesShowAsBackslashesAndKeyTheChild) {
    CExplorableRepositoryNode folder("Top");
    auto* child = new CExplorableRepositoryNode("A/B");
    // Paths use the slash as separator, so a slash inside a name has to be replaced before the
    // name can be part of a path or a key.
    ASSERT_TRUE(folder.addChild(child));
    EXPECT_EQ(child->displayName(), "A\\B");
    EXPECT_EQ(child->fullPath(), "Top/A\\B");
    EXPECT_EQ(folder.childByName("A\\B"), child);
    EXPECT_EQ(folder.childByName("A/B"), nullptr);
    EXPECT_FALSE(folder.addChild(child));
    auto* twin = new CExplorableRepositoryNode("A\\B");
    EXPECT_FALSE(folder.addChild(twin)); // one child per display name
    // A refused child stays with the caller, so it has to be freed here.
    delete twin;
}

// An offset counts the list's members before the entry over the whole tree, so it shifts when an
// earlier slot joins or leaves.
TEST(RepositoryNode, MembersReportFlatOffsetsInChildOrder) {
    Tree t;
    CSinglePatchNode* p0 = t.patch(0);
    CSinglePatchNode* p5 = t.patch(5);
    CSinglePatchNode* p9 = t.patch(9);
    for (auto* p : {p0, p5, p9})
        p->joinList(REPLIST_SINGLES_LOAD, ENTRY_LOAD_SINGLE);
    auto events = t.sink.ofList(REPLIST_SINGLES_LOAD);
    ASSERT_EQ(events.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[size_t(i)].op, Event::Added);
        EXPECT_EQ(events[size_t(i)].offset, i);
        // The reporter is the location, which holds the sink, although the patches joined the list
        // two levels below it.
        EXPECT_EQ(events[size_t(i)].reporter, &t.location);
        EXPECT_EQ(events[size_t(i)].value, ENTRY_LOAD_SINGLE);
    }
    t.sink.events.clear();
    CSinglePatchNode* p2 = t.patch(2);
    p2->joinList(REPLIST_SINGLES_LOAD, ENTRY_LOAD_SINGLE);
    p9->updateListEntry(REPLIST_SINGLES_LOAD, ENTRY_LOAD_SINGLE);
    p0->leaveList(REPLIST_SINGLES_LOAD);
    p9->updateListEntry(REPLIST_SINGLES_LOAD, ENTRY_LOAD_SINGLE);
    events = t.sink.ofList(REPLIST_SINGLES_LOAD);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].offset, 1); // slot 2 between slots 0 and 5
    EXPECT_EQ(events[1].offset, 3); // slot 9 moved up
    EXPECT_EQ(events[2].op, Event::Removed);
    EXPECT_EQ(events[2].offset, 0);
    // After slot 0 has left, slots 2, 5 and 9 remain, so slot 9 drops from offset 3 to 2.
    EXPECT_EQ(events[3].offset, 2);
    EXPECT_EQ(t.bank->memberCount(REPLIST_SINGLES_LOAD), 3);
    EXPECT_EQ(t.location.memberCount(REPLIST_SINGLES_LOAD), 3);

    std::vector<std::string> path = {"RAM A", p9->displayName()};
    EXPECT_EQ(t.location.indexOfPath(REPLIST_SINGLES_LOAD, path, 0), 2);
    path = {"RAM B"};
    // A path that is not found gives the number of entries gone past, here all three, and not a
    // negative value.
    EXPECT_EQ(t.location.indexOfPath(REPLIST_SINGLES_LOAD, path, 0), 3); // every entry passed
}

// Removing from the end keeps the offsets of the remaining entries valid: the patches go at 2, 1
// and 0, and the bank's own entry follows its children.
TEST(RepositoryNode, CloseReportsEveryEntryRemovedFromTheBottomUp) {
    Tree t;
    for (int slot : {1, 2, 3})
        t.patch(slot)->joinList(REPLIST_SINGLES_LOAD, ENTRY_LOAD_SINGLE);
    t.bank->joinList(REPLIST_LIBRARIES_AND_BANKS, ENTRY_BANK);
    t.sink.events.clear();
    t.location.close();
    ASSERT_EQ(t.sink.events.size(), 4u);
    EXPECT_EQ(t.sink.events[0].offset, 2); // last child first
    EXPECT_EQ(t.sink.events[2].offset, 0);
    EXPECT_EQ(t.sink.events[3].list, REPLIST_LIBRARIES_AND_BANKS);
    EXPECT_EQ(t.location.childCount(), 0);
}

// Between beginRewrite and endRewrite a push marks a patch as written, even when the bytes are the
// same as before. Ending the rewrite clears the patches that got no push, and a second end without
// a new begin returns false.
TEST(RepositoryNode, EndRewriteEmptiesThePatchesNotWritten) {
    Tree t;
    auto d = dump(1, 0, "Kept");
    CSinglePatchNode* kept = t.patch(0);
    CSinglePatchNode* stale = t.patch(1);
    kept->push(d.data(), uint32_t(d.size()), 0, 0);
    stale->push(d.data(), uint32_t(d.size()), 0, 0);
    t.bank->beginRewrite();
    auto again = dump(1, 0, "Kept");
    kept->push(again.data(), uint32_t(again.size()), 0, 0);
    EXPECT_TRUE(t.bank->endRewrite());
    EXPECT_TRUE(kept->holdsDump());
    EXPECT_FALSE(stale->holdsDump());
    EXPECT_FALSE(t.bank->endRewrite());
}

TEST(PathMacros, FirstMacroInSearchOrderIsReplacedOnce) {
    EXPECT_EQ(expandPathMacros("{patches}/x"), expandPathMacros("{common_appdata}/x"));
    EXPECT_EQ(expandPathMacros("{patches}/x"), librarianSpecialFolder(LibrarianFolder::CommonAppData) + "/x");
    // The search goes by macro, not by position in the text: {patches} is found first and
    // replaced, and {mydocuments} stays as it is although it stands further left. Backslashes
    // become slashes in any case.
    const std::string mixed = expandPathMacros("{mydocuments}\\{patches}");
    EXPECT_EQ(mixed, "{mydocuments}/" + librarianSpecialFolder(LibrarianFolder::CommonAppData));
    EXPECT_EQ(expandPathMacros("plain\\text"), "plain/text");
}

TEST(PathMacros, FolderThatCannotBeHadNeverTurnsIntoTheFileSystemRoot) {
    // Special folders longer than the system's path limit cannot be had.
    setenv("ORVIX_ROOT",
           (testsupport::root() + "/" + std::string(150, 'r') + "/" + std::string(150, 'r')).c_str(), 1);
    // The checks below mean something only if the folder really cannot be had, so the test stops
    // here otherwise.
    ASSERT_EQ(librarianSpecialFolder(LibrarianFolder::UserDocuments), "");
    // Putting an empty folder in place of the macro would leave "/Ardent Derad", a path from the
    // file system root. The whole result is empty instead, and callers must take that as a
    // failure.
    EXPECT_EQ(expandPathMacros("{mydocuments}/Ardent Derad"), "");
    EXPECT_EQ(expandPathMacros("{documentation}\\Videos\\a.wmv"), "");
    EXPECT_EQ(
        CFileLocation::create("Libraries", "file://{patches}/Patches", CFileLocation::kKindPatchLibraries),
        nullptr);
    EXPECT_FALSE(ensureDefaultPatchLibrary());
}

namespace {

class Holder : public CRepositoryListHolder {
public:
    CRepositoryNode* entryAt(int index) override {
        // An index outside the list gives null, which the pages need in order to show where the
        // last one ends. The nodes belong to the tree, not to the holder.
        return index >= 0 && size_t(index) < nodes.size() ? nodes[size_t(index)] : nullptr;
    }
    std::string clusterPath(const CRepositoryPatchCluster*) override {
        return "Search Results/Page 1/cluster";
    }
    std::vector<CRepositoryNode*> nodes;
};

} // namespace

// A page covers 128 entries, so page index 1 starts at entry 128: its child 1 is entry 129, and
// child 2 would be entry 130, past the end. Names are the page index padded to five digits, while
// titles count from 1.
TEST(VirtualNodes, PagesShowTheirSliceOfTheHolder) {
    Tree t;
    Holder holder;
    for (int i = 0; i < 130; ++i)
        holder.nodes.push_back(t.patch(i));
    RecordingSink owner;
    owner.searchText = "Device";
    CRepositoryVirtualBank first(0, 2, "%s %d of %d", &holder, &owner);
    CRepositoryVirtualBank second(1, 2, "%s %d of %d %n%s", &holder, &owner);
    CRepositoryVirtualBank twelfth(12, 13, "%d", &holder, nullptr);
    EXPECT_EQ(first.name(), "00000");
    EXPECT_EQ(twelfth.name(), "00012");
    EXPECT_EQ(first.title(), "Device 1 of 2");
    EXPECT_EQ(second.title(), "Device 2 of 2 %n%s"); // only the expected conversions are taken
    EXPECT_EQ(second.fullPath(), "Device 2 of 2 %n%s");
    EXPECT_EQ(second.childAt(1), holder.nodes[129]);
    EXPECT_EQ(second.childAt(2), nullptr);
    EXPECT_EQ(first.childByName(holder.nodes[5]->displayName()), holder.nodes[5]);
    // Lookup by name stays within the page's own slice, so an entry of the first page is not found
    // from the second.
    EXPECT_EQ(second.childByName(holder.nodes[5]->displayName()), nullptr);
}

// Patches with equal dumps join one cluster, which shows the dump of its first member and takes
// its path from the holder. Paths of the members are joined with a carriage return.
TEST(VirtualNodes, ClusterGathersIdenticalPatchesWithoutOwningThem) {
    Tree t;
    Holder holder;
    auto d = dump(1, 0, "Same");
    CSinglePatchNode* a = t.patch(3);
    CSinglePatchNode* b = t.patch(4);
    CSinglePatchNode* other = t.patch(5);
    for (auto* p : {a, b})
        p->push(d.data(), uint32_t(d.size()), 0, 0);
    auto e = dump(1, 0, "Else");
    other->push(e.data(), uint32_t(e.size()), 0, 0);
    {
        CRepositoryPatchCluster cluster(a, &holder);
        // Compares pointers: the cluster hands out the patch's own data, not a copy.
        EXPECT_EQ(cluster.dumpData(), a->dumpData());
        EXPECT_FALSE(cluster.isWritableNode());
        EXPECT_TRUE(cluster.accept(b));
        EXPECT_FALSE(cluster.accept(other));
        EXPECT_EQ(cluster.memberPaths(), a->fullPath() + "\r" + b->fullPath());
        EXPECT_EQ(cluster.fullPath(), "Search Results/Page 1/cluster");
        // Taking out the first member while another remains returns false; taking out the second
        // one after it returns true.
        EXPECT_FALSE(cluster.removeMember(a));
        EXPECT_TRUE(cluster.removeMember(b));
        CSinglePatchProxy proxy;
        proxy.attachTo(other);
        EXPECT_EQ(proxy.name(), other->name());
        // Clearing the proxy drops only its own reference; the patch it was attached to must still
        // hold its dump below.
        proxy.clearDump();
        EXPECT_EQ(proxy.dumpData(), nullptr);
    }
    // The inner block has ended by now, so the destructors of the cluster and the proxy have run
    // before these checks.
    EXPECT_TRUE(a->holdsDump()); // the cluster freed nothing of its members
    EXPECT_TRUE(other->holdsDump());
}
