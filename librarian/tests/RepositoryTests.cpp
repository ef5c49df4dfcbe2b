// The repository's lists, searches, bank watches and shared file locations.
#include "LibrarianFixtures.h"
#include "UnitFixture.h"
#include "base/Strings.h"
#include "librarian/FileLocation.h"
#include "librarian/FileNode.h"
#include "librarian/SearchResult.h"
#include "model/PathMacros.h"
#include "model/RemoteDevice.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

// Puts each dump into one track as its own sysex event, in the order given, and returns the MIDI
// file's bytes without touching the disk. The address inside a dump, not its place in this list,
// decides its position in the bank: the sort test gives three dumps for positions 3, 10 and 20 and
// finds them there.
std::vector<uint8_t> library(const std::vector<std::vector<uint8_t>>& dumps) {
    Track t;
    for (auto& d : dumps)
        t.sysex(d);
    return smf({t});
}

// Creates the missing parent folders first, so a test can lay out its libraries before any
// repository knows the folder. A file written after a location was added shows up once the
// location is scanned again, as the shared rescan test does.
void writeLibrary(const std::string& folder, const std::string& name,
                  const std::vector<std::vector<uint8_t>>& dumps) {
    fs::create_directories(folder);
    writeFile(folder + "/" + name, library(dumps));
}

// Keeps its own copy of one list from the events alone, as a menu does.
class Mirror : public CRepositoryListNotificationListener {
public:
    // The index is clamped to the current size, so an entry announced past the end is appended
    // instead of inserted out of bounds. A negative index turns into a huge size_t and ends up at
    // the back as well.
    void entryAdded(int32_t, CRepositoryNode* node, int32_t index, int32_t) override {
        nodes.insert(nodes.begin() + std::min<size_t>(size_t(index), nodes.size()), node);
    }
    // Replaces the node in place. An index outside the copy changes no node but is still counted.
    void entryChanged(int32_t, CRepositoryNode* node, int32_t index, int32_t) override {
        if (size_t(index) < nodes.size()) nodes[size_t(index)] = node;
        ++changes;
    }
    // The bounds check keeps erase from being called past the end. A wrong index then shows up as
    // a difference between this copy and the real list.
    void entryRemoved(int32_t, CRepositoryNode*, int32_t index) override {
        if (size_t(index) < nodes.size()) nodes.erase(nodes.begin() + index);
    }
    // Only counted, since the event carries no entry. The search test compares the count before
    // and after a repeated search to see that listeners were not bothered.
    void listChanged() override { ++listChanges; }
    std::vector<CRepositoryNode*> nodes;
    int changes = 0;
    int listChanges = 0;
};

// Reads the nodes straight from the repository, as the reference for what a Mirror built from
// events. The lock spans the count and all the reads, so both belong to the same state of the
// list.
std::vector<CRepositoryNode*> listed(CRepository& repo, int list) {
    std::vector<CRepositoryNode*> out;
    repo.lock();
    for (int i = 0; i < repo.listCount(list); ++i) {
        ListEntry e;
        repo.getListEntry(list, 0, i, e);
        out.push_back(e.node);
    }
    repo.unlock();
    return out;
}

// Same walk as listed(), but keeps the displayed names. Each is copied into a string because the
// entry lives for one pass of the loop only.
std::vector<std::string> listedNames(CRepository& repo, int list) {
    std::vector<std::string> out;
    for (int i = 0; i < repo.listCount(list); ++i) {
        ListEntry e;
        repo.getListEntry(list, 0, i, e);
        out.emplace_back(e.name);
    }
    return out;
}

// Remembers the last name reported for each position of the watched bank. Reading a position that
// was not reported yields an empty string, because operator[] inserts one.
struct Names : public CRepositoryBankWatchClient {
    void patchChanged(int slot, const char* name) override { names[slot] = name; }
    std::map<int, std::string> names;
};

// Names in a dump are padded with spaces to ten characters, so "Lib" is reported as "Lib" and
// seven spaces. Tests that care about the text alone compare the trimmed form.
std::string trimmed(const std::string& s) {
    return Ardent::trimSpaces(s);
}

// Gives null when there is no child at the position or the child is not a single patch, because
// dynamic_cast passes null through.
CSinglePatchNode* patchIn(CRepositoryNode* bank, int position) {
    return dynamic_cast<CSinglePatchNode*>(bank->childAt(position));
}

} // namespace

// The mirrors are registered before any location exists, so everything they hold comes from
// events. The unit is added last but listed first, which means its banks are inserted ahead of
// entries the mirrors already have; a wrong index in an event would leave their order different
// from the list's.
TEST(RepositoryLists, DeviceBanksComeFirstAndListenersKeepTheSameIndices) {
    CSharedRepository shared;
    writeLibrary(expandPathMacros("{mydocuments}/Ardent Derad/Orvix NX/Patches"), "b.mid",
                 {dump(1, 0, "One"), dump(1, 1, "Two")});
    writeLibrary(expandPathMacros("{userpatches}/Ardent Derad/Orvix NX/Patches"), "u.mid",
                 {dump(1, 0, "User")});
    writeLibrary(expandPathMacros("{patches}/Ardent Derad/Orvix NX/Patches"), "p.mid",
                 {dump(1, 0, "Public")});
    CRepository repo(&shared);
    Mirror mirrors[3];
    const int lists[3] = {REPLIST_SINGLES_LOAD, REPLIST_SINGLES_SAVE, REPLIST_LIBRARIES_AND_BANKS};
    for (int i = 0; i < 3; ++i)
        repo.addListListener(lists[i], &mirrors[i]);
    repo.addDefaultLocations(1);
    // The two numbers at the end of the address are the counts of RAM and ROM banks: 2/1 gives RAM
    // A, RAM B and ROM A.
    ASSERT_TRUE(repo.addLocation("Unit", "orvix://DR000000001/2/1", 3));
    EXPECT_EQ(listedNames(repo, REPLIST_LIBRARIES_AND_BANKS),
              (std::vector<std::string>{"Unit/RAM A", "Unit/RAM B", "Unit/ROM A",
                                        "Personal Libraries/My Patches.mid", "Personal Libraries/b.mid",
                                        "User Libraries/u.mid", "Public Libraries/p.mid"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(mirrors[i].nodes, listed(repo, lists[i])) << lists[i];

    // A late listener is told every entry in order.
    Mirror late;
    repo.addListListener(REPLIST_SINGLES_LOAD, &late);
    EXPECT_EQ(late.nodes, listed(repo, REPLIST_SINGLES_LOAD));
    repo.removeListListener(REPLIST_SINGLES_LOAD, &late);

    int index = 0;
    // The returned flag does not say whether the path was found. It is false here because the
    // caller's revision is the list's current one, and the position arrives through index all the
    // same.
    EXPECT_FALSE(repo.findListEntryIndex(REPLIST_SINGLES_LOAD, repo.listRevision(REPLIST_SINGLES_LOAD),
                                         "Personal Libraries/b.mid/001 Two       ", index));
    ListEntry entry;
    repo.getListEntry(REPLIST_SINGLES_LOAD, 0, index, entry);
    EXPECT_EQ(entry.node, repo.findPatchByPath("Personal Libraries/b.mid/001 Two       "));
    ASSERT_NE(entry.node, nullptr);
    EXPECT_EQ(entry.value, ENTRY_LOAD_SINGLE);
    // A location by itself and a library in an unknown location are not entries of this list. The
    // index still holds the hit from above, so the -1 must have been written by the call.
    for (const char* path : {"Personal Libraries", "Nowhere/b.mid"}) {
        repo.findListEntryIndex(REPLIST_SINGLES_LOAD, 0, path, index);
        EXPECT_EQ(index, -1) << path;
    }
    // Position 9 of the library is empty, and the second path names the library itself. Neither
    // leads to a patch.
    EXPECT_EQ(repo.findPatchByPath("Personal Libraries/b.mid/009 Nothing"), nullptr);
    EXPECT_EQ(repo.findPatchByPath("Personal Libraries/b.mid"), nullptr);

    // Taken before the removal, so that the read below arrives with an outdated revision and gets
    // true, the sign that the list has changed since. Entry 0 is then the first library, the
    // unit's three banks being gone.
    const int32_t revision = repo.listRevision(REPLIST_LIBRARIES_AND_BANKS);
    ASSERT_TRUE(repo.removeLocation("Unit"));
    EXPECT_FALSE(repo.removeLocation("Unit"));
    EXPECT_TRUE(repo.getListEntry(REPLIST_LIBRARIES_AND_BANKS, revision, 0, entry));
    EXPECT_EQ(std::string(entry.name), "Personal Libraries/My Patches.mid");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(mirrors[i].nodes, listed(repo, lists[i])) << lists[i];
    // The mirrors are declared after the repository and so are destroyed before it. They have to
    // be taken off its lists while they still exist.
    for (int i = 0; i < 3; ++i)
        repo.removeListListener(lists[i], &mirrors[i]);
}

// Loading and storing address patches by their index in a list. With a single library of 128
// positions, index and position are the same number.
TEST(RepositoryLists, PositionsByIndexLoadAndStoreAndNothingBeyondTheList) {
    CSharedRepository shared;
    const std::string folder = testsupport::root() + "/Libraries";
    writeLibrary(folder, "a.mid", {dump(1, 0, "Zero")});
    CRepository repo(&shared);
    ASSERT_TRUE(repo.addLocation("Libraries", "file://" + folder, 4));
    RecordingQueue queue;
    // List index 0 names the patch, and the 5 comes out as byte 8 of the dump that is sent, next
    // to the 0 in byte 7.
    repo.loadListSingle(0, 5, &queue, false);
    ASSERT_EQ(queue.blocks.size(), 1u);
    EXPECT_EQ(queue.blocks[0].bytes[7], 0);
    EXPECT_EQ(queue.blocks[0].bytes[8], 5);
    EXPECT_EQ(queue.blocks[0].tag, 2);

    // The dump says bank 9, slot 99, but is stored at index 3 of the save list, which also offers
    // empty positions. Bytes 7 and 8 are rewritten to 1 and 3, so the stored patch carries the
    // address of the place that received it.
    auto d = dump(9, 99, "Stored");
    repo.storeListSingle(3, d.data(), uint32_t(d.size()));
    CSinglePatchNode* stored = repo.findPatchByPath("Libraries/a.mid/003 Stored    ");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->dumpData()[7], 1);
    EXPECT_EQ(stored->dumpData()[8], 3);

    // Positions past the lists have no node: nothing happens.
    const int32_t revision = repo.listRevision(REPLIST_SINGLES_SAVE);
    // The block count and the save list's revision are compared afterwards: an index of 500 must
    // neither send anything nor alter the list.
    repo.loadListSingle(500, 0, &queue, false);
    repo.storeListSingle(500, d.data(), uint32_t(d.size()));
    EXPECT_EQ(queue.blocks.size(), 1u);
    EXPECT_EQ(repo.listRevision(REPLIST_SINGLES_SAVE), revision);
    ListEntry entry;
    // For an index past the end the entry comes back blank, with a null node and an empty name, so
    // callers can test the node.
    repo.getListEntry(REPLIST_SINGLES_SAVE, 0, 500, entry);
    EXPECT_EQ(entry.node, nullptr);
    EXPECT_EQ(entry.name[0], '\0');
}

namespace {

// One library, a repository on it and a mirror of the load list. The repository is declared after
// the shared part it points to, so it is destroyed first.
struct SearchFixture {
    CSharedRepository shared;
    std::string folder = testsupport::root() + "/Libraries";
    std::unique_ptr<CRepository> repo;
    Mirror loads;
    // Separate from construction because ASSERT_TRUE returns from the function it stands in, which
    // a constructor does not allow. The file has to exist before the location is added.
    void open(const std::vector<std::vector<uint8_t>>& dumps) {
        writeLibrary(folder, "a.mid", dumps);
        repo = std::make_unique<CRepository>(&shared);
        ASSERT_TRUE(repo->addLocation("Libraries", "file://" + folder, 4));
        repo->addListListener(REPLIST_SINGLES_LOAD, &loads);
    }
    // The mirror is destroyed before the repository, being declared after it, so it is taken off
    // the list here. A test that did not get as far as open() has no repository.
    ~SearchFixture() {
        if (repo) repo->removeListListener(REPLIST_SINGLES_LOAD, &loads);
    }
    CRepositorySearchResult* result() { return repo->getSearchResult(); }
    // Needs a search to be in place: after an empty search result() is null.
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (auto* page : result()->pageList())
            out.push_back(page->title());
        return out;
    }
    // Entry 0 is the library even while results are shown, since the result pages are listed after
    // it.
    CRepositoryNode* libraryNode() {
        ListEntry e;
        repo->getListEntry(REPLIST_LIBRARIES_AND_BANKS, 0, 0, e);
        return e.node;
    }
};

} // namespace

// The names run from "Pad 000" to "Pad 127", so all 128 patches match "pad" whatever the case and
// each forms its own cluster. Exactly 128 results already open a second page, still empty; 127 fit
// on one.
TEST(Search, PagesOf128AppearAndGoWithTheResults) {
    SearchFixture f;
    std::vector<std::vector<uint8_t>> dumps;
    for (int i = 0; i < 128; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Pad %03d", i);
        dumps.push_back(dump(1, i, name));
    }
    f.open(dumps);
    f.repo->search("pad", 0, "");
    ASSERT_NE(f.result(), nullptr);
    EXPECT_EQ(f.result()->clusters().size(), 128u);
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Name contains \"pad\" (page 1 of 2)",
                                                    "Name contains \"pad\" (page 2 of 2)"}));
    EXPECT_EQ(f.repo->getFirstSearchHit(), "Search Results/Name contains \"pad\" (page 1 of 2)");
    // The pages are banks of list 3, the clusters patches of list 1, after the library's.
    EXPECT_EQ(f.repo->listCount(REPLIST_LIBRARIES_AND_BANKS), 3);
    // 128 patches of the library plus 128 clusters. The bank list above counts one library plus
    // two pages.
    EXPECT_EQ(f.repo->listCount(REPLIST_SINGLES_LOAD), 256);
    EXPECT_EQ(f.loads.nodes, listed(*f.repo, REPLIST_SINGLES_LOAD));
    CSinglePatchNode* cluster =
        f.repo->findPatchByPath("Search Results/Name contains \"pad\" (page 1 of 2)/005 Pad 005   ");
    ASSERT_NE(cluster, nullptr);
    EXPECT_EQ(trimmed(cluster->name()), "Pad 005");

    // One patch renamed away from the search: 127 results, one page again. A table showing the
    // second page keeps its watch, with nothing in it.
    Names table;
    const int slot = f.repo->addBankWatch(&table);
    int second = -1;
    // With the library at 0 and the pages behind it, the second page is at 2. Looking it up by
    // path keeps the test independent of that.
    f.repo->findListEntryIndex(REPLIST_LIBRARIES_AND_BANKS, 0, "Search Results/" + f.titles()[1], second);
    f.repo->selectWatchedBank(slot, second);
    EXPECT_EQ(f.repo->watches()[size_t(slot)].view->attachedNode(), f.result()->pageList()[1]);
    CRepositoryNode* lib = f.libraryNode();
    // Renaming the patch updates the results at once, without another search. The count drops from
    // 128 to 127, so the second page disappears while the watch is still attached to it; the watch
    // must let go of that node instead of keeping a pointer to it.
    patchIn(lib, 17)->rename("Lead");
    EXPECT_EQ(f.repo->watches()[size_t(slot)].view->attachedNode(), nullptr);
    EXPECT_FALSE(f.repo->isWatchedPatchLoaded(slot, 0));
    f.repo->removeBankWatch(slot);
    EXPECT_EQ(f.result()->clusters().size(), 127u);
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Name contains \"pad\" (page 1 of 1)"}));
    EXPECT_EQ(f.repo->listCount(REPLIST_LIBRARIES_AND_BANKS), 2);
    EXPECT_EQ(f.loads.nodes, listed(*f.repo, REPLIST_SINGLES_LOAD));
    // Matches "pad" again, which brings the count back to 128 and the second page with it.
    patchIn(lib, 17)->rename("Pad X");
    EXPECT_EQ(f.titles().size(), 2u);

    // The same search again changes nothing; an empty one takes the results away.
    const int32_t revision = f.repo->listRevision(REPLIST_SINGLES_LOAD);
    // Revision and notification count are both recorded, because either one moving would make
    // menus rebuild for a search that finds the same things.
    const int changes = f.loads.listChanges;
    f.repo->search("pad", 0, "");
    EXPECT_EQ(f.repo->listRevision(REPLIST_SINGLES_LOAD), revision);
    EXPECT_EQ(f.loads.listChanges, changes);
    f.repo->search("", 0, "");
    EXPECT_EQ(f.result(), nullptr);
    EXPECT_EQ(f.repo->getFirstSearchHit(), "");
    EXPECT_EQ(f.repo->listCount(REPLIST_SINGLES_LOAD), 128);
    EXPECT_EQ(f.loads.nodes, listed(*f.repo, REPLIST_SINGLES_LOAD));
}

// Patches join a cluster when they differ only in their address, as the first two do. Clusters are
// sorted by plain byte value: 'A' (65) comes before 'a' (97), and 'a' before 'b' (98).
TEST(Search, ClustersHoldOnlyIdenticalPatchesInByteOrderOfNames) {
    SearchFixture f;
    auto same = dump(1, 0, "beta");
    auto twin = dump(1, 1, "beta");
    auto alike = dump(1, 2, "beta"); // the same sum of bytes, another sound
    // Exchanging two bytes leaves any plain sum over the dump as it was, so a comparison by sum
    // alone would merge this patch with the two above. The check that follows makes sure the two
    // bytes differed and the exchange did change the dump.
    std::swap(alike[20], alike[40]);
    ASSERT_NE(alike[20], alike[40]);
    fixSingleDumpChecksum(alike.data(), 524);
    auto category = dump(1, 3, "Alpha");
    // Byte 260 holds the category, and 3 is the one searched for below as "Bass". The checksum
    // covers the edited data, so it is computed again.
    category[260] = 3;
    fixSingleDumpChecksum(category.data(), 524);
    f.open({same, twin, alike, category, dump(1, 4, "alpha")});
    // Matches anywhere in the name and in either case, so "beta" is found through its last letter.
    f.repo->search("A", 0, "");
    std::vector<std::string> names;
    for (auto* c : f.result()->clusters())
        names.push_back(trimmed(c->name()));
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "beta"}));
    const auto& clusters = f.result()->clusters();
    EXPECT_EQ(clusters[2]->members().size(), 2u);
    EXPECT_EQ(clusters[3]->members().size(), 1u);
    // The paths of all members are joined by a carriage return, with none after the last.
    EXPECT_EQ(clusters[2]->memberPaths(), "Libraries/a.mid/000 beta      \rLibraries/a.mid/001 beta      ");

    f.repo->search("", 3, "Bass");
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Category is \"Bass\" (page 1 of 1)"}));
    ASSERT_EQ(f.result()->clusters().size(), 1u);
    f.repo->search("alp", 3, "Bass");
    EXPECT_EQ(f.titles(),
              (std::vector<std::string>{"Name contains \"alp\" and category is \"Bass\" (page 1 of 1)"}));
    // The title becomes part of the pages' paths, where a slash separates the levels, so the slash
    // typed by the user is shown as a dash. A search without hits still has one page.
    f.repo->search("nothing/here", 0, "");
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Name contains \"nothing-here\" (page 1 of 1)"}));
}

// A cluster keeps no copy of the dump: the comparisons of dumpData() are comparisons of pointers
// into a member's own memory. When that member receives another dump, the cluster has to move to a
// member that still holds the old one.
TEST(Search, ClusterNeverShowsADumpThatIsGone) {
    UnitUnderSync u(1);
    u.syncToEnd();
    auto same = dump(1, 0, "Twin");
    u.patch(1, 0)->push(same.data(), 524, 0, 0);
    // Byte 8 is the slot, so the second copy is addressed to slot 1 and the two dumps are
    // otherwise the same sound.
    same[8] = 1;
    u.patch(1, 1)->push(same.data(), 524, 0, 0);
    u.repo->search("twin", 0, "");
    ASSERT_EQ(u.repo->getSearchResult()->clusters().size(), 1u);
    CRepositoryPatchCluster* cluster = u.repo->getSearchResult()->clusters()[0];
    EXPECT_EQ(cluster->dumpData(), u.patch(1, 0)->dumpData());
    // The shown member gets another dump: the cluster shows the other member, and every byte it
    // shows can be read.
    auto other = dump(1, 0, "Other");
    u.patch(1, 0)->push(other.data(), 524, 0, 0);
    ASSERT_EQ(u.repo->getSearchResult()->clusters().size(), 1u);
    // Fetched again after the push, since the pointer from before may belong to a cluster that was
    // replaced.
    cluster = u.repo->getSearchResult()->clusters()[0];
    EXPECT_EQ(cluster->dumpData(), u.patch(1, 1)->dumpData());
    EXPECT_EQ(std::vector<uint8_t>(cluster->dumpData(), cluster->dumpData() + 524),
              std::vector<uint8_t>(u.patch(1, 1)->dumpData(), u.patch(1, 1)->dumpData() + 524));
    // Its patches closed with their location, the results are empty.
    ASSERT_TRUE(u.repo->removeLocation(UnitUnderSync::kLocation));
    // The search itself stays in place, so the result object is still there, only without
    // clusters.
    EXPECT_TRUE(u.repo->getSearchResult()->clusters().empty());
    EXPECT_EQ(u.repo->listCount(REPLIST_SINGLES_LOAD), 0);
}

namespace {

// A repository with one watch, on a library and, if an address is given, on a unit as well. The
// watch is added last, when there are banks for it to show.
struct WatchFixture {
    CSharedRepository shared;
    std::string folder = testsupport::root() + "/Libraries";
    std::unique_ptr<CRepository> repo;
    Names client;
    int slot = -1;
    WatchFixture(const std::vector<std::vector<uint8_t>>& dumps, const std::string& unit = {}) {
        writeLibrary(folder, "a.mid", dumps);
        repo = std::make_unique<CRepository>(&shared);
        if (!unit.empty()) {
            // The ROM banks take their patches from the firmware package, so it is installed and
            // loaded before the unit's location is added.
            firmware_package::installGenerated();
            repo->firmwarePackage().load();
            repo->addLocation("Unit", unit, 3);
        }
        repo->addLocation("Libraries", "file://" + folder, 4);
        slot = repo->addBankWatch(&client);
    }
    CRepositoryNode* watched() { return repo->watches()[size_t(slot)].view->attachedNode(); }
    // Requires an attached bank, because watched() is dereferenced through patchIn. For a position
    // without a patch node nameAt gives "(none)", while an empty position still has its node.
    CSinglePatchNode* at(int position) { return patchIn(watched(), position); }
    std::string nameAt(int position) { return at(position) ? trimmed(at(position)->name()) : "(none)"; }
    // Gives -1 for an unknown path. The unit's banks come before the library, so the library's
    // index depends on the address the fixture was given.
    int indexOf(const std::string& path) {
        int index = -1;
        repo->findListEntryIndex(REPLIST_LIBRARIES_AND_BANKS, 0, path, index);
        return index;
    }
};

} // namespace

// The bank list is RAM A, RAM B, ROM A and then the library, at 0 to 3. A new watch starts in the
// location of the first bank, here the unit.
TEST(BankWatches, SelectingFollowsTheListAndSlotsAreReused) {
    WatchFixture f({dump(1, 0, "Lib")}, "orvix://DR000000001/2/1");
    EXPECT_EQ(f.slot, 0);
    EXPECT_EQ(f.repo->watches()[0].locationNode, f.repo->getDeviceLocation());
    CRepositoryLocationViewBase* view = f.repo->watches()[0].view;
    f.repo->selectWatchedBank(f.slot, 2);
    EXPECT_EQ(f.repo->watches()[0].view, view); // same location: the view moves along
    EXPECT_EQ(f.watched()->name(), "ROM A");
    EXPECT_EQ(trimmed(f.client.names[5]), "A005 Init");
    EXPECT_EQ(f.repo->getWatchedBankSize(f.slot), 128);
    EXPECT_FALSE(f.repo->isWatchedBankWritable(f.slot));
    EXPECT_EQ(view->viewKind(), CRepositoryLocationViewBase::KindDevice);
    f.repo->selectWatchedBank(f.slot, f.indexOf("Libraries/a.mid"));
    // Another location: a view of its own kind (the old one may have left its memory to it).
    EXPECT_EQ(f.repo->watches()[0].view->viewKind(), CRepositoryLocationViewBase::KindFile);
    EXPECT_EQ(f.client.names[0], "Lib       ");
    EXPECT_TRUE(f.repo->isWatchedBankWritable(f.slot));
    f.repo->selectWatchedBank(f.slot, 99); // beyond the list: the view stays
    EXPECT_EQ(f.watched()->name(), "a.mid");

    Names second;
    // The second watch gets number 1. Once 0 is released it is handed out again, and in between it
    // answers with size 0, as does 7, which was not given out at all.
    EXPECT_EQ(f.repo->addBankWatch(&second), 1);
    f.repo->removeBankWatch(0);
    EXPECT_EQ(f.repo->getWatchedBankSize(0), 0);
    EXPECT_EQ(f.repo->addBankWatch(&second), 0);
    EXPECT_EQ(f.repo->getWatchedBankSize(7), 0);

    // Without any bank there is no view, and no size.
    CRepository empty(&f.shared);
    EXPECT_EQ(empty.getWatchedBankSize(empty.addBankWatch(&second)), 0);
}

// The names from positions 3, 10 and 20 move together at the front and leave their old places
// empty. Byte 8 of the patch at position 1 reads 1, where it was 20 before: a move rewrites the
// address too.
TEST(BankWatches, SortOrdersWritableBanksByNameWithoutRegardToCase) {
    auto beta = dump(1, 3, "beta");
    auto upper = dump(1, 10, "Alpha");
    auto lower = dump(1, 20, "alpha");
    WatchFixture f({beta, upper, lower}, "orvix://DR000000001/0/1");
    f.repo->selectWatchedBank(f.slot, f.indexOf("Libraries/a.mid"));
    f.repo->sortWatchedBank(f.slot);
    EXPECT_EQ(f.nameAt(0), "Alpha");
    EXPECT_EQ(f.nameAt(1), "alpha");
    EXPECT_EQ(f.nameAt(2), "beta");
    for (int p : {3, 10, 20, 127})
        EXPECT_FALSE(f.at(p)->holdsDump()) << p;
    EXPECT_EQ(f.at(1)->dumpData()[8], 1);
    EXPECT_FALSE(f.watched()->isModified()); // and saved
    // A bank that is not writable is left alone.
    f.repo->selectWatchedBank(f.slot, 0);
    const std::string first = f.nameAt(0);
    f.repo->sortWatchedBank(f.slot);
    EXPECT_EQ(f.nameAt(0), first);
    EXPECT_EQ(f.nameAt(1), "A001 Init");
}

// The watch is on list entry 1, which is bank 2 of the unit. A swapped dump that kept its old
// address would be written over the wrong patch on the unit, so bytes 7 and 8 are checked against
// the receiving place, and pendingWrite shows that the next synchronisation will send it.
TEST(BankWatches, SwapsAddressEachDumpToTheBankThatReceivesIt) {
    UnitUnderSync u(2);
    u.syncToEnd();
    Names client;
    const int slot = u.repo->addBankWatch(&client);
    u.repo->selectWatchedBank(slot, 1); // RAM B
    const std::string three = u.patch(2, 3)->name();
    const std::string nine = u.patch(2, 9)->name();
    u.repo->swapWatchedPatches(slot, 3, 9);
    EXPECT_EQ(u.patch(2, 3)->name(), nine);
    EXPECT_EQ(u.patch(2, 9)->name(), three);
    for (int p : {3, 9}) {
        EXPECT_EQ(u.patch(2, p)->dumpData()[7], 2);
        EXPECT_EQ(u.patch(2, p)->dumpData()[8], p);
        EXPECT_TRUE(u.patch(2, p)->pendingWrite);
    }
    // With the patch of RAM A slot 7 named by its path: each lands addressed to its own bank.
    const std::string other = u.patch(1, 7)->name();
    // Slot 3 holds the former slot 9 after the first swap, so that name travels to bank 1 slot 7,
    // and what was there comes to bank 2 slot 3.
    u.repo->swapWatchedPatchWithNode(slot, 3, u.patch(1, 7)->fullPath());
    EXPECT_EQ(u.patch(2, 3)->name(), other);
    EXPECT_EQ(u.patch(1, 7)->name(), nine);
    EXPECT_EQ(u.patch(1, 7)->dumpData()[7], 1);
    EXPECT_EQ(u.patch(2, 3)->dumpData()[7], 2);
    u.syncToEnd();
    EXPECT_EQ(u.brain->patch(2, 9), u.copyOf(2, 9));
    EXPECT_EQ(u.brain->patch(1, 7), u.copyOf(1, 7));
    // The caches keep every moved patch.
    ASSERT_TRUE(u.repo->removeLocation(UnitUnderSync::kLocation));
    // Forgets the messages so far, so the count below covers the new start alone. Had a cache
    // missed a moved patch, its bank hash would differ from the unit's and single requests would
    // follow.
    u.brain->clear();
    u.start();
    u.syncToEnd();
    EXPECT_EQ(u.received().size(), 4u); // two prefixed bank hash requests, nothing to fetch
    EXPECT_EQ(u.patch(1, 7)->name(), nine);
}

TEST(BankWatches, SwapWithAnEmptySideMovesAndWithAReadOnlyPatchOnlyCopies) {
    WatchFixture f({dump(1, 0, "Mine"), dump(1, 1, "Keep")}, "orvix://DR000000001/0/1");
    f.repo->selectWatchedBank(f.slot, f.indexOf("Libraries/a.mid"));
    f.repo->swapWatchedPatches(f.slot, 0, 50);
    EXPECT_EQ(f.nameAt(50), "Mine");
    EXPECT_FALSE(f.at(0)->holdsDump());
    f.repo->swapWatchedPatches(f.slot, 60, 61); // both empty: nothing
    EXPECT_FALSE(f.at(60)->holdsDump());

    CSinglePatchNode* rom = f.repo->findDevicePatch(5, 9);
    // A copy, because comparing the ROM patch with its own memory afterwards would prove nothing.
    const std::vector<uint8_t> romBefore(rom->dumpData(), rom->dumpData() + rom->dumpLength());
    // The library's patch cannot go into a ROM bank, so only the library side changes: "Keep" is
    // replaced and the ROM's dump takes the address 1/1.
    f.repo->swapWatchedPatchWithNode(f.slot, 1, rom->fullPath());
    EXPECT_EQ(f.nameAt(1), "A009 Init");
    EXPECT_EQ(f.at(1)->dumpData()[7], 1);
    EXPECT_EQ(f.at(1)->dumpData()[8], 1);
    EXPECT_EQ(std::vector<uint8_t>(rom->dumpData(), rom->dumpData() + rom->dumpLength()), romBefore);
    // A path to no patch changes nothing.
    f.repo->swapWatchedPatchWithNode(f.slot, 50, "Unit/ROM A/200 none");
    EXPECT_EQ(f.nameAt(50), "Mine");
}

TEST(BankWatches, StoresAndCopiesNeedAPatchAtThePositionAndAFittingDump) {
    WatchFixture f({dump(1, 0, "Mine")});
    f.repo->selectWatchedBank(f.slot, 0);
    std::vector<uint8_t> big(600, 0);
    // The first 524 bytes are a proper dump and the rest is zero, so length is the only thing that
    // can make the store refuse it.
    std::copy_n(dump(1, 0).begin(), 524, big.begin());
    f.repo->storeDumpInWatchedBank(f.slot, 5, big.data(), uint32_t(big.size()));
    EXPECT_FALSE(f.at(5)->holdsDump());
    auto d = dump(7, 7, "New");
    // Positions 200 and 300 lie beyond the bank's 128, and the last path names no patch. The load
    // list still counting one entry shows that none of the three calls stored anything.
    f.repo->storeDumpInWatchedBank(f.slot, 200, d.data(), 524);
    f.repo->copyNodeToWatchedBank(f.slot, 300, "Libraries/a.mid/000 Mine      ");
    f.repo->copyNodeToWatchedBank(f.slot, 6, "Libraries/a.mid/nothing");
    EXPECT_EQ(f.repo->listCount(REPLIST_SINGLES_LOAD), 1);
    f.repo->storeDumpInWatchedBank(f.slot, 5, d.data(), 524);
    EXPECT_EQ(f.nameAt(5), "New");
    EXPECT_EQ(f.at(5)->dumpData()[8], 5);
    f.repo->copyNodeToWatchedBank(f.slot, 6, "Libraries/a.mid/000 Mine      ");
    EXPECT_EQ(f.nameAt(6), "Mine");
    EXPECT_EQ(f.at(6)->dumpData()[8], 6);
}

// Restoring exchanges the bank with the snapshot instead of only reading it. The first restore
// brings back "Zero", "One" and the empty position 9 and keeps the edited state, so the second
// returns to the swapped pair and "Nine".
TEST(BankWatches, RestoreGoesBackToTheSnapshotAndAgainForward) {
    WatchFixture f({dump(1, 0, "Zero"), dump(1, 1, "One")});
    f.repo->selectWatchedBank(f.slot, 0);
    f.repo->snapshotWatchedBanks();
    EXPECT_TRUE(f.repo->hasQueuedWatchTransfers());
    f.repo->swapWatchedPatches(f.slot, 0, 1);
    auto d = dump(1, 9, "Nine");
    f.repo->storeDumpInWatchedBank(f.slot, 9, d.data(), 524);
    f.repo->restoreWatchedBanks();
    EXPECT_EQ(f.nameAt(0), "Zero");
    EXPECT_EQ(f.nameAt(1), "One");
    EXPECT_FALSE(f.at(9)->holdsDump());
    f.repo->restoreWatchedBanks();
    EXPECT_EQ(f.nameAt(0), "One");
    EXPECT_EQ(f.nameAt(9), "Nine");
    f.repo->clearWatchQueues();
    EXPECT_FALSE(f.repo->hasQueuedWatchTransfers());
}

// Both repositories add the same folder through one shared object. Only the first is told to scan
// again; the second has to learn of the new and the missing file through the location they share,
// and pass it on to its own listener and watch.
TEST(SharedLocations, RescanIsHeardByEveryHolder) {
    CSharedRepository shared;
    const std::string folder = testsupport::root() + "/Shared";
    writeLibrary(folder, "a.mid", {dump(1, 0, "One")});
    CRepository first(&shared), second(&shared);
    Mirror mirror;
    ASSERT_TRUE(first.addLocation("Shared", "file://" + folder, 4));
    ASSERT_TRUE(second.addLocation("Shared", "file://" + folder, 4));
    second.addListListener(REPLIST_LIBRARIES_AND_BANKS, &mirror);
    Names client;
    const int slot = second.addBankWatch(&client);

    writeLibrary(folder, "b.mid", {dump(1, 0, "Two")});
    fs::remove(folder + "/a.mid");
    first.rescanFileLocations();
    for (CRepository* r : {&first, &second})
        EXPECT_EQ(listedNames(*r, REPLIST_LIBRARIES_AND_BANKS), (std::vector<std::string>{"Shared/b.mid"}));
    EXPECT_EQ(mirror.nodes, listed(second, REPLIST_LIBRARIES_AND_BANKS));
    EXPECT_EQ(second.listCount(REPLIST_SINGLES_LOAD), 1);
    // The other holder's watch shows the library now at its position.
    EXPECT_EQ(client.names[0], "Two       ");
    EXPECT_EQ(second.getWatchedBankSize(slot), 128);
    second.removeListListener(REPLIST_LIBRARIES_AND_BANKS, &mirror);
}

TEST(SharedLocations, LettingGoOfAHeldLocationLeavesNothingBehind) {
    CSharedRepository shared;
    const std::string folder = testsupport::root() + "/Shared";
    writeLibrary(folder, "a.mid", {dump(1, 0, "One"), dump(1, 1, "Two")});
    CRepository keeper(&shared);
    ASSERT_TRUE(keeper.addLocation("Shared", "file://" + folder, 4));
    {
        CRepository leaver(&shared);
        Mirror mirror;
        ASSERT_TRUE(leaver.addLocation("Shared", "file://" + folder, 4));
        leaver.addListListener(REPLIST_SINGLES_LOAD, &mirror);
        // Both "One" and "Two" contain an "o", giving two clusters on patches that the other
        // repository also holds.
        leaver.search("o", 0, "");
        ASSERT_EQ(leaver.getSearchResult()->clusters().size(), 2u);
        ASSERT_TRUE(leaver.removeLocation("Shared"));
        EXPECT_TRUE(leaver.getSearchResult()->clusters().empty());
        EXPECT_EQ(leaver.listCount(REPLIST_SINGLES_LOAD), 0);
        EXPECT_EQ(leaver.listCount(REPLIST_SINGLES_SAVE), 0);
        EXPECT_TRUE(mirror.nodes.empty());
        leaver.removeListListener(REPLIST_SINGLES_LOAD, &mirror);
        // Taken up again and searched, so that this repository is destroyed while it still holds
        // the location and live results, the other way of letting go besides removeLocation.
        ASSERT_TRUE(leaver.addLocation("Shared", "file://" + folder, 4));
        leaver.search("t", 0, "");
    }
    EXPECT_EQ(keeper.listCount(REPLIST_SINGLES_LOAD), 2);
    // The patches no longer know the repository that left: changing them reaches only the keeper.
    auto d = dump(1, 1, "Three");
    // If the patch still listed the destroyed repository among those to notify, this change would
    // reach freed memory.
    keeper.findPatchByPath("Shared/a.mid/001 Two       ")->push(d.data(), 524, 0, 2);
    EXPECT_EQ(keeper.listCount(REPLIST_SINGLES_LOAD), 2);
}

// The model takes ownership of the repository and the raw pointer serves for looking inside, valid
// only while the model lives. The inner block ends the model, and the repository with it, before
// the shared object goes.
TEST(RepositoryForTheModel, SynthModelStartsAndEndsWithTheLibrarian) {
    CSharedRepository shared;
    auto owned = std::make_unique<CRepository>(&shared);
    CRepository* repo = owned.get();
    {
        CRemoteDevice model(std::move(owned));
        model.initialize();
        EXPECT_EQ(model.getLibrarian(), repo);
        EXPECT_EQ(listedNames(*repo, REPLIST_LIBRARIES_AND_BANKS),
                  (std::vector<std::string>{"Personal Libraries/My Patches.mid"}));
        EXPECT_NE(repo->getMidiQueue(), nullptr);
        // The model hears the librarian's events on list 0.
        repo->trigger(CRepository::kEventSyncGaveUp, REPLIST_EVENTS, 1, nullptr);
        // A location and a running search are left open on purpose, so that the model's end has to
        // clean up both.
        ASSERT_TRUE(repo->addLocation("Unit", "orvix://DR000000001/1/0", 3));
        repo->search("init", 0, "");
    }
}

// Every repository of the process holds the one read of the firmware package; once none holds it,
// the next reads the installed package again.
TEST(RepositoryFirmware, OneReadOfThePackageIsSharedByEveryRepository) {
    ASSERT_TRUE(firmware_package::installGenerated());
    CSharedRepository shared;
    auto a = std::make_unique<CRepository>(&shared);
    auto b = std::make_unique<CRepository>(&shared);
    a->addDefaultLocations(1);
    b->addDefaultLocations(1);
    // Compares addresses: it is one object, not two equal reads.
    EXPECT_EQ(&a->firmwarePackage(), &b->firmwarePackage());
    EXPECT_GT(a->firmwarePackage().getBlockCount(0), 0);

    // Changed while held: the holders keep what was read.
    ASSERT_TRUE(firmware_package::install({}));
    // Created after the package was replaced by an empty one, yet it gets the read the other two
    // are still holding.
    auto c = std::make_unique<CRepository>(&shared);
    c->addDefaultLocations(1);
    EXPECT_EQ(&c->firmwarePackage(), &a->firmwarePackage());
    // All three have to go, because a single remaining holder would keep the old read alive for
    // the next repository.
    a.reset();
    b.reset();
    c.reset();
    // Holds back whatever is written to stderr while the empty package is read. The text is
    // dropped; the test judges by the block count alone.
    testing::internal::CaptureStderr();
    CRepository d(&shared);
    d.addDefaultLocations(1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.firmwarePackage().getBlockCount(0), 0);
}
