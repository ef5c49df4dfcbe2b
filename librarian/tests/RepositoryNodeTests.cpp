#include "LibrarianFixtures.h"
#include "librarian/PathMacros.h"
#include "librarian/RepositoryNode.h"
#include "librarian/SinglePatchNode.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// A writable bank whose own MIDI input is not used here.
class Bank : public CExplorableRepositoryNodeWithMidiQueue {
public:
    explicit Bank(const std::string& name) : CExplorableRepositoryNodeWithMidiQueue(name) { writable = true; }
    bool push(const uint8_t*, uint32_t, int, int) override { return false; }
};

struct Tree {
    RecordingSink sink;
    CExplorableRepositoryNode location{"Device"};
    Bank* bank = new Bank("RAM A");
    Tree() {
        location.setListSink(&sink);
        location.addChild(bank);
    }
    CSinglePatchNode* patch(int slot) {
        auto* p = new CSinglePatchNode("", slot);
        bank->addChild(p);
        return p;
    }
};

} // namespace

TEST(RepositoryNode, SlashesShowAsBackslashesAndKeyTheChild) {
    CExplorableRepositoryNode folder("Top");
    auto* child = new CExplorableRepositoryNode("A/B");
    ASSERT_TRUE(folder.addChild(child));
    EXPECT_EQ(child->displayName(), "A\\B");
    EXPECT_EQ(child->fullPath(), "Top/A\\B");
    EXPECT_EQ(folder.childByName("A\\B"), child);
    EXPECT_EQ(folder.childByName("A/B"), nullptr);
    EXPECT_FALSE(folder.addChild(child));
    auto* twin = new CExplorableRepositoryNode("A\\B");
    EXPECT_FALSE(folder.addChild(twin)); // one child per display name
    delete twin;
}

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
    EXPECT_EQ(events[3].offset, 2);
    EXPECT_EQ(t.bank->memberCount(REPLIST_SINGLES_LOAD), 3);
    EXPECT_EQ(t.location.memberCount(REPLIST_SINGLES_LOAD), 3);

    std::vector<std::string> path = {"RAM A", p9->displayName()};
    EXPECT_EQ(t.location.indexOfPath(REPLIST_SINGLES_LOAD, path, 0), 2);
    path = {"RAM B"};
    EXPECT_EQ(t.location.indexOfPath(REPLIST_SINGLES_LOAD, path, 0), 3); // every entry passed
}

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
    const std::string mixed = expandPathMacros("{mydocuments}\\{patches}");
    EXPECT_EQ(mixed, "{mydocuments}/" + librarianSpecialFolder(LibrarianFolder::CommonAppData));
    EXPECT_EQ(expandPathMacros("plain\\text"), "plain/text");
    EXPECT_EQ(safeFileName("../a/b\\c\n"), ".._a_b_c_");
    EXPECT_EQ(safeFileName(".."), "__");
}
