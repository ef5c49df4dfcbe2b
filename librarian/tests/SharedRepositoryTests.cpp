/*
 * Checks how one file location serves several holders, with recording sinks in the place of
 * repositories. A small library is written to disk first, then sinks acquire a location by name
 * and URL, and the tests compare the returned pointers, the reference counts and the events each
 * sink collected. A patch pushed into the shared tree is the way a change travels to the holders,
 * and a location stays shared until its last holder releases it.
 */
#include "LibrarianFixtures.h"
#include "librarian/FileLocation.h"
#include "librarian/SharedRepository.h"
#include "librarian/SinglePatchNode.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

// Must be built before a location is acquired, because the patches in the file are expected as
// events as soon as the first acquire returns.
struct Libraries {
    std::string url = "file://" + testsupport::root() + "/Shared";
    Libraries() {
        fs::create_directories(testsupport::root() + "/Shared");
        writeFile(testsupport::root() + "/Shared/a.mid",
                  smf({Track().sysex(dump(1, 0, "One")).sysex(dump(1, 1, "Two"))}));
    }
};

int added(const RecordingSink& sink, int list) {
    int n = 0;
    for (auto& e : sink.ofList(list))
        n += e.op == Event::Added;
    return n;
}

} // namespace

TEST(SharedRepository, InstancesShareOneLocationUntilTheLastLetsGo) {
    Libraries libs;
    CSharedRepository shared;
    RecordingSink first, second;
    CRepositoryLocationBase* a = shared.acquireFileLocation(&first, "Personal Libraries", libs.url, 4);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(added(first, REPLIST_SINGLES_LOAD), 2);
    EXPECT_EQ(added(first, REPLIST_LIBRARIES_AND_BANKS), 1);
    const size_t firstEvents = first.events.size();

    // Same name and URL again: the second sink is told of the contents already loaded, while the
    // first must see no further event.
    CRepositoryLocationBase* b = shared.acquireFileLocation(&second, "Personal Libraries", libs.url, 4);
    EXPECT_EQ(a, b);
    EXPECT_EQ(shared.referenceCount("Personal Libraries"), 2);
    EXPECT_EQ(first.events.size(), firstEvents); // nothing repeated to the first
    auto loads = second.ofList(REPLIST_SINGLES_LOAD);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].offset, 0);
    EXPECT_EQ(loads[1].offset, 1);
    // Each slot is a save target whether filled or not, so a file with two dumps still gives 128
    // entries.
    EXPECT_EQ(second.ofList(REPLIST_SINGLES_SAVE).size(), 128u);

    // A store through the location reaches both holders.
    auto* lib = dynamic_cast<CFileLocation*>(a)->childByName("a.mid");
    auto d = dump(1, 1, "Changed");
    dynamic_cast<CSinglePatchNode*>(lib->childAt(1))->push(d.data(), uint32_t(d.size()), 0, 2);
    for (auto* sink : {&first, &second}) {
        auto events = sink->ofList(REPLIST_SINGLES_LOAD);
        EXPECT_EQ(events.back().op, Event::Changed);
        EXPECT_EQ(events.back().offset, 1);
    }

    RecordingSink stranger;
    // A sink that holds no claim is refused and the count stays at 2, which is why the first
    // sink's release then leaves exactly 1.
    EXPECT_FALSE(shared.releaseFileLocation(&stranger, a));
    EXPECT_TRUE(shared.releaseFileLocation(&first, a));
    EXPECT_TRUE(shared.isSharedLocation(a));
    EXPECT_EQ(shared.referenceCount("Personal Libraries"), 1);
    EXPECT_TRUE(shared.releaseFileLocation(&second, a));
    EXPECT_FALSE(shared.isSharedLocation(a));
    EXPECT_EQ(shared.referenceCount("Personal Libraries"), 0);
}

TEST(SharedRepository, NamesAreExactAndOnlyFileUrlsMakeLocations) {
    Libraries libs;
    CSharedRepository shared;
    RecordingSink repo;
    CRepositoryLocationBase* a = shared.acquireFileLocation(&repo, "Libraries", libs.url, 4);
    // Only the case of the name differs, yet this is a second location with its own release, even
    // for the same sink and URL.
    CRepositoryLocationBase* b = shared.acquireFileLocation(&repo, "libraries", libs.url, 4);
    EXPECT_NE(a, b);
    EXPECT_EQ(shared.acquireFileLocation(&repo, "Device", "orvix://DS1/4/26", 4), nullptr);
    EXPECT_EQ(shared.acquireFileLocation(&repo, "Bad", "file://{nosuchmacro", 4), nullptr);
    EXPECT_TRUE(shared.releaseFileLocation(&repo, a));
    EXPECT_TRUE(shared.releaseFileLocation(&repo, b));
}

TEST(SharedRepository, ChangedPatchIsSearchedForEveryHolder) {
    Libraries libs;
    CSharedRepository shared;
    RecordingSink first, second;
    // The text is set before anything loads. Neither "One" nor "Two" contains it, so the single
    // result can only come from the push below, and "chang" finding "Changed" shows that case is
    // ignored.
    first.searchText = "chang";
    second.searchText = "chang";
    CRepositoryLocationBase* loc = shared.acquireFileLocation(&first, "L", libs.url, 4);
    shared.acquireFileLocation(&second, "L", libs.url, 4);
    auto* lib = dynamic_cast<CFileLocation*>(loc)->childByName("a.mid");
    auto d = dump(1, 0, "Changed");
    dynamic_cast<CSinglePatchNode*>(lib->childAt(0))->push(d.data(), uint32_t(d.size()), 0, 2);
    for (auto* sink : {&first, &second}) {
        auto results = sink->ofList(REPLIST_SEARCH_RESULTS);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].op, Event::Added);
    }
    shared.releaseFileLocation(&first, loc);
    shared.releaseFileLocation(&second, loc);
}
