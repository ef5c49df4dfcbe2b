// The repository's threads: the unit's answers arriving on another thread while `idle` runs, and
// two instances writing one shared library while they search. Meant to run under ThreadSanitizer
// as well; the virtual clock is installed and never moved, so no time-out can fire.
#include "LibrarianFixtures.h"
#include "UnitFixture.h"
#include "base/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

using namespace fixtures;
namespace fs = std::filesystem;

TEST(RepositoryThreads, AnswersFromAnotherThreadWhileIdleRuns) {
    UnitUnderSync u(1);
    u.brain->setReplies(sim::SynthBrain::Replies::Hold);
    std::atomic<bool> stop{false};
    std::thread answering([&] {
        while (!stop.load()) {
            u.brain->releaseHeldReplies();
            std::this_thread::yield();
        }
    });
    bool done = false;
    for (long i = 0; i < 50000000 && !done; ++i) {
        u.repo->idle(&u.link);
        done = i > 0 && !u.repo->isSyncRunning() && u.repo->outstandingRequests() == 0;
        if (!done) std::this_thread::yield();
    }
    stop = true;
    answering.join();
    ASSERT_TRUE(done);
    for (int slot = 0; slot < 128; ++slot)
        ASSERT_EQ(u.copyOf(1, slot), u.brain->patch(1, slot)) << slot;
    EXPECT_EQ(u.received().size(), 2u * (1 + 128));
}

namespace {

struct Writer : public CRepositoryBankWatchClient {
    void patchChanged(int, const char*) override { ++reports; }
    int reports = 0;
};

// One plug-in instance: its own repository on its own thread, writing into the shared library,
// searching, saving and reading its lists.
void instance(CSharedRepository& shared, const std::string& url, char tag, std::atomic<int>& ready,
              int& listed) {
    CRepository repo(&shared);
    repo.addLocation("Shared", url, 4);
    Writer client;
    const int slot = repo.addBankWatch(&client);
    ++ready;
    while (ready.load() < 2)
        std::this_thread::yield();
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%c%02d", tag, i);
        auto d = dump(1, i, name);
        repo.storeDumpInWatchedBank(slot, (tag == 'A' ? 0 : 50) + i, d.data(), uint32_t(d.size()));
        repo.search(std::string(1, i % 2 ? 'A' : 'B'), 0, "");
        repo.renameWatchedPatch(slot, (tag == 'A' ? 100 : 114) + i % 14, std::string(1, tag) + "-renamed");
        repo.saveModified();
        repo.lock();
        for (int n = 0; n < repo.listCount(REPLIST_SINGLES_LOAD); ++n) {
            ListEntry entry;
            repo.getListEntry(REPLIST_SINGLES_LOAD, 0, n, entry);
        }
        repo.unlock();
    }
    repo.search("", 0, "");
    listed = repo.listCount(REPLIST_SINGLES_LOAD);
    // Both stay until both have counted: the library lives while one of them holds it.
    ++ready;
    while (ready.load() < 4)
        std::this_thread::yield();
}

} // namespace

TEST(RepositoryThreads, TwoInstancesWriteOneSharedLibraryWhileSearching) {
    platform::Clock::VirtualScope clock;
    CSharedRepository shared;
    const std::string folder = testsupport::root() + "/Shared";
    fs::create_directories(folder);
    std::vector<std::vector<uint8_t>> dumps;
    for (int i = 0; i < 128; ++i)
        dumps.push_back(dump(1, i, "Start"));
    Track track;
    for (auto& d : dumps)
        track.sysex(d);
    writeFile(folder + "/a.mid", smf({track}));
    std::atomic<int> ready{0};
    int listedA = 0, listedB = 0;
    std::thread a(instance, std::ref(shared), "file://" + folder, 'A', std::ref(ready), std::ref(listedA));
    std::thread b(instance, std::ref(shared), "file://" + folder, 'B', std::ref(ready), std::ref(listedB));
    a.join();
    b.join();
    EXPECT_EQ(listedA, 128);
    EXPECT_EQ(listedB, 128);
    // What both wrote is in the file.
    CRepository reader(&shared);
    ASSERT_TRUE(reader.addLocation("Shared", "file://" + folder, 4));
    EXPECT_EQ(Ardent::trimSpaces(reader.findPatchByPath("Shared/a.mid/039 A39       ")->name()), "A39");
    EXPECT_EQ(Ardent::trimSpaces(reader.findPatchByPath("Shared/a.mid/089 B39       ")->name()), "B39");
}
