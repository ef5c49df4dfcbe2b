// The repository keeping its copies of the unit's banks equal to the unit, through SimUnitLink.
#include "LibrarianFixtures.h"
#include "UnitFixture.h"
#include "base/Strings.h"
#include "base/System.h"
#include "model/PathMacros.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

std::string cacheOf(const std::string& serial, const std::string& bank) {
    return expandPathMacros("{common_appdata}/Ardent Derad/Orvix NX/Cache/" + serial + "/" + bank);
}

struct BankWatcher : public CRepositoryBankWatchClient {
    void patchChanged(int slot, const char* name) override { names[slot] = name; }
    std::map<int, std::string> names;
};

} // namespace

TEST(DeviceSync, FullPassAsksOncePerBankAndPatchThenCachesTheBanks) {
    UnitUnderSync u;
    ASSERT_TRUE(u.packageInstalled);
    EXPECT_EQ(u.repo->getSyncProgress(), 127);
    u.tick();
    EXPECT_EQ(u.repo->getSyncProgress(), 127); // the first step takes the total of none before it
    for (int i = 0; i < 6; ++i)
        u.tick();
    EXPECT_LT(u.repo->getSyncProgress(), 127);
    // A unit that answers at once is read at the pace of its answers: several patches a tick, not
    // one (512 ticks and more).
    EXPECT_LT(u.syncToEnd(), 100);
    EXPECT_EQ(u.repo->getSyncProgress(), 127);

    std::vector<std::vector<uint8_t>> expected;
    for (int bank = 1; bank <= 4; ++bank) {
        expected.push_back(prefix(0x07));
        expected.push_back(hashRequest(bank));
    }
    for (int bank = 1; bank <= 4; ++bank)
        for (int slot = 0; slot < 128; ++slot) {
            expected.push_back(prefix(0x04));
            expected.push_back(singleRequest(bank, slot));
        }
    EXPECT_EQ(u.received(), expected);
    for (int bank = 1; bank <= 4; ++bank)
        for (int slot = 0; slot < 128; ++slot)
            ASSERT_EQ(u.copyOf(bank, slot), u.brain->patch(bank, slot)) << bank << "/" << slot;
    // The ROM banks come from the package and equal the unit's.
    for (int bank : {5, 17, 30})
        for (int slot : {0, 63, 64, 127})
            EXPECT_EQ(u.copyOf(bank, slot), u.brain->patch(bank, slot)) << bank << "/" << slot;
    EXPECT_TRUE(u.events.events.empty());

    ASSERT_TRUE(u.repo->removeLocation(UnitUnderSync::kLocation));
    for (const char* bank : {"RAM A", "RAM B", "RAM C", "RAM D"})
        EXPECT_EQ(fs::file_size(cacheOf("DR000000001", bank)), 67592u) << bank;

    // Started again with one patch renamed on the unit: the caches fill the banks, and only that
    // patch is asked for.
    u.brain->renamePatch(3, 77, "Renamed");
    u.brain->clear();
    u.start();
    u.syncToEnd();
    expected.clear();
    for (int bank = 1; bank <= 4; ++bank) {
        expected.push_back(prefix(0x07));
        expected.push_back(hashRequest(bank));
    }
    expected.push_back(prefix(0x04));
    expected.push_back(singleRequest(3, 77));
    EXPECT_EQ(u.received(), expected);
    EXPECT_EQ(Ardent::trimSpaces(u.patch(3, 77)->name()), "Renamed");
}

// A unit that takes its time: each tick it works through a few of the requests waiting for it.
// The read keeps it supplied from the first patch to the last, the ends of the banks included,
// and still asks for every patch once, in order.
TEST(DeviceSync, AUnitAnsweringAtItsOwnPaceIsNeverLeftWithoutWorkBetweenBanks) {
    struct PacedUnit : CMidiQueue {
        explicit PacedUnit(testsupport::SimUnitLink& unit) : unit(unit) {}
        bool push(const uint8_t* data, uint32_t length, int time, int port) override {
            waiting.push_back({std::vector<uint8_t>(data, data + length), time, port});
            return true;
        }
        static bool isSingleRequest(const std::vector<uint8_t>& m) { return m.size() == 10 && m[6] == 0x30; }
        size_t requestsWaiting() const {
            return size_t(std::count_if(waiting.begin(), waiting.end(),
                                        [](const Message& m) { return isSingleRequest(m.bytes); }));
        }
        // The unit takes up to `n` patch requests (and what comes with them) off the line.
        void work(size_t n) {
            while (!waiting.empty() && n > 0) {
                const Message m = waiting.front();
                waiting.pop_front();
                unit.push(m.bytes.data(), uint32_t(m.bytes.size()), m.time, m.port);
                if (isSingleRequest(m.bytes)) {
                    --n;
                    ++answered;
                }
            }
        }
        struct Message {
            std::vector<uint8_t> bytes;
            int time, port;
        };
        testsupport::SimUnitLink& unit;
        std::deque<Message> waiting;
        size_t answered = 0;
    };
    constexpr size_t kPace = 6;
    constexpr size_t kPatches = 4 * 128;
    UnitUnderSync u;
    PacedUnit paced(u.link);
    int starved = 0, ticks = 0;
    for (; ticks < 2000 && paced.answered < kPatches; ++ticks) {
        u.repo->idle(&paced);
        // Patches are asked for, and the unit has fewer waiting than it could answer though more
        // are still to come.
        const size_t waiting = paced.requestsWaiting();
        if (paced.answered > 0 && waiting < kPace && paced.answered + waiting < kPatches) ++starved;
        paced.work(kPace);
        u.clock.clock().advance(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(starved, 0);
    u.syncToEnd();
    EXPECT_EQ(u.repo->getSyncProgress(), 127);
    std::vector<std::vector<uint8_t>> asked;
    for (const auto& m : u.received())
        if (PacedUnit::isSingleRequest(m)) asked.push_back(m);
    ASSERT_EQ(asked.size(), kPatches);
    for (size_t i = 0; i < kPatches; ++i)
        ASSERT_EQ(asked[i], singleRequest(int(i / 128) + 1, int(i % 128))) << i;
    for (int bank = 1; bank <= 4; ++bank)
        for (int slot : {0, 127})
            EXPECT_EQ(u.copyOf(bank, slot), u.brain->patch(bank, slot)) << bank << "/" << slot;
}

// A line that loses one reply in ten, bank hashes and patches alike (50 to 60 of a read's replies).
// Each lost patch is asked again as soon as a later answer shows it lost, so the read ends with
// every patch; only losses no later answer reveals are waited out (with these draws at most two
// bank hashes, 5 s each, and the last patch's answer, 10 s), not a time-out per loss.
TEST(DeviceSync, AReadLosingOneReplyInTenEndsWithEveryPatchSoon) {
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        fs::remove_all(fs::path(cacheOf(UnitUnderSync::kSerial, "RAM A")).parent_path()); // read afresh
        UnitUnderSync u;
        u.intake.loseOneIn = 10;
        u.intake.seed = seed;
        const int ticks = u.syncToEnd();
        EXPECT_GE(u.intake.lost, 45);
        EXPECT_LE(ticks * 20, 2000 + 2 * 5000 + 10000);
        EXPECT_EQ(u.repo->getSyncProgress(), 127);
        for (int bank = 1; bank <= 4; ++bank)
            for (int slot = 0; slot < 128; ++slot)
                ASSERT_EQ(u.copyOf(bank, slot), u.brain->patch(bank, slot)) << bank << "/" << slot;
        EXPECT_TRUE(u.events.events.empty());
    }
}

TEST(DeviceSync, PatchStoredInAWatchedBankReachesTheUnitInThatBank) {
    UnitUnderSync u;
    u.syncToEnd();
    BankWatcher watcher;
    const int slot = u.repo->addBankWatch(&watcher);
    u.repo->selectWatchedBank(slot, 1);
    EXPECT_EQ(watcher.names[10], u.patch(2, 10)->name());
    auto d = dump(9, 3, "Stored");
    u.repo->storeDumpInWatchedBank(slot, 10, d.data(), uint32_t(d.size()));
    EXPECT_EQ(Ardent::trimSpaces(watcher.names[10]), "Stored");
    u.brain->clear();
    u.syncToEnd();
    const auto onUnit = u.brain->patch(2, 10);
    ASSERT_EQ(onUnit.size(), 524u);
    EXPECT_EQ(onUnit[7], 2);
    EXPECT_EQ(onUnit[8], 10);
    EXPECT_TRUE(checksumsValid(onUnit));
    EXPECT_EQ(Ardent::trimSpaces(singleDumpName(onUnit.data(), 524)), "Stored");
    EXPECT_EQ(onUnit, u.copyOf(2, 10));
    EXPECT_EQ(u.received().size(), 1u); // the write alone
}

TEST(DeviceSync, OlderDumpOnTheUnitComesBackUpgraded) {
    UnitUnderSync u;
    u.brain->setPatch(3, 20, shortDump(3, 20, 3));
    u.syncToEnd();
    const auto onUnit = u.brain->patch(3, 20);
    ASSERT_EQ(onUnit.size(), 524u);
    EXPECT_GE(onUnit[9], 9);
    EXPECT_TRUE(checksumsValid(onUnit));
    EXPECT_EQ(onUnit, u.copyOf(3, 20));
}

TEST(DeviceSync, EditMadeBeforeTheBankHashesIsSentNotReplaced) {
    UnitUnderSync u;
    u.syncToEnd();
    auto edit = dump(1, 5, "Edited");
    u.patch(1, 5)->push(edit.data(), uint32_t(edit.size()), 0, 2);
    u.repo->startFullSync();
    u.brain->clear();
    u.syncToEnd();
    EXPECT_EQ(Ardent::trimSpaces(singleDumpName(u.brain->patch(1, 5).data(), 524)), "Edited");
    EXPECT_EQ(Ardent::trimSpaces(u.patch(1, 5)->name()), "Edited");
    for (const auto& m : u.received())
        EXPECT_NE(m, singleRequest(1, 5));
}

TEST(DeviceSync, SilentUnitIsAskedSevenTimesThenGivenUp) {
    UnitUnderSync u;
    u.brain->setReplies(sim::SynthBrain::Replies::Drop);
    std::vector<int64_t> at;
    for (int i = 0; i < 2500; ++i) {
        const size_t before = u.received().size();
        u.tick();
        if (u.received().size() > before) at.push_back(u.clock.clock().nowMs() - 20);
    }
    std::vector<std::vector<uint8_t>> expected;
    for (int i = 0; i < 7; ++i) {
        expected.push_back(prefix(0x07));
        expected.push_back(hashRequest(1));
    }
    EXPECT_EQ(u.received(), expected);
    EXPECT_EQ(at, (std::vector<int64_t>{0, 5000, 10000, 15000, 20000, 25000, 30000}));
    using E = EventListener::Event;
    EXPECT_EQ(u.events.events, (std::vector<E>{{34, 0, 1}, {34, 0, 1}, {34, 0, 1}, {33, 0, 1}}));
    EXPECT_EQ(u.repo->countBanksAwaitingSync(), 0);
}

TEST(DeviceSync, TheDeviceManagersBuildSendsItsOwnCodesOnFiveLists) {
    UnitUnderSync u(4, CRepository::Build::DeviceManager);
    EventListener searches, templates;
    u.repo->addListListener(REPLIST_SEARCH_RESULTS, &searches);
    u.repo->addListListener(REPLIST_REMOTE_TEMPLATE_FILES, &templates);
    u.brain->setReplies(sim::SynthBrain::Replies::Drop);
    for (int i = 0; i < 2500; ++i)
        u.tick();
    using E = EventListener::Event;
    EXPECT_EQ(u.events.events, (std::vector<E>{{21, 0, 1}, {21, 0, 1}, {21, 0, 1}, {20, 0, 1}}));
    EXPECT_EQ(u.repo->countBanksAwaitingSync(), 0) << "the synchronisation stopped";
    u.repo->trigger(CRepository::kEventSyncGaveUpDeviceManager, REPLIST_SEARCH_RESULTS, 1, nullptr);
    u.repo->trigger(CRepository::kEventSyncGaveUpDeviceManager, REPLIST_REMOTE_TEMPLATE_FILES, 1, nullptr);
    EXPECT_TRUE(searches.events.empty());
    EXPECT_TRUE(templates.events.empty());
    EXPECT_EQ(u.repo->listsServed(), 5);
}

// The device manager's build traces each step it takes; the plug-in's takes the same steps silently.
TEST(DeviceSync, TheDeviceManagersBuildTracesItsSteps) {
    auto syncLines = [](const Ardent::TraceCapture& capture) {
        std::vector<std::string> out;
        for (const std::string& line : capture.lines())
            if (line.rfind("SYNC:: ", 0) == 0) out.push_back(line);
        return out;
    };
    {
        Ardent::TraceCapture capture;
        UnitUnderSync u(1, CRepository::Build::DeviceManager);
        u.tick();
        u.tick();
        std::vector<std::string> expected = {
            "SYNC:: mNextRequestClock set to +5\n",
            "SYNC:: Requesting CRCs from Orvix for Bank (1)\n",
            "SYNC:: Sending CRC Request for Bank RAM 1\n",
        };
        for (int slot = 0; slot < CRepository::kRequestWindow; ++slot) { // the first, together
            expected.push_back("SYNC:: Requesting single patch (1," + std::to_string(slot) + ")\n");
            expected.push_back("SYNC:: Requesting bank 1 patch " + std::to_string(slot) + "\n");
        }
        EXPECT_EQ(syncLines(capture), expected);
        u.syncToEnd();
        capture.clear();
        u.patch(1, 3)->rename("Traced");
        for (int i = 0; i < 1000; ++i) // the idle step comes every 16 s
            u.tick();
        EXPECT_EQ(syncLines(capture),
                  (std::vector<std::string>{"SYNC:: Sending patch '" + u.patch(1, 3)->name() +
                                            "' to orvix (1,3)\n"}));
    }
    Ardent::TraceCapture capture;
    UnitUnderSync u(1);
    u.syncToEnd();
    EXPECT_TRUE(syncLines(capture).empty());
}

TEST(DeviceSync, UnansweredPatchesGetThePlaceholderAndTheThirdEndsThePass) {
    UnitUnderSync u;
    for (int i = 0; i < 4; ++i)
        u.tick(); // the four bank hashes, each answered at once
    u.brain->setReplies(sim::SynthBrain::Replies::Drop);
    u.brain->clear();
    for (int i = 0; i < 8000; ++i)
        u.tick();
    // The first patches are asked for together; each of the first three is then asked three times
    // more.
    std::vector<std::vector<uint8_t>> expected;
    for (int slot = 0; slot < CRepository::kRequestWindow; ++slot) {
        expected.push_back(prefix(0x04));
        expected.push_back(singleRequest(1, slot));
    }
    for (int slot = 0; slot < 3; ++slot)
        for (int i = 0; i < 3; ++i) {
            expected.push_back(prefix(0x04));
            expected.push_back(singleRequest(1, slot));
        }
    EXPECT_EQ(u.received(), expected);
    using E = EventListener::Event;
    EXPECT_EQ(u.events.events, (std::vector<E>{{33, 0, 0}, {33, 0, 0}, {33, 0, 0}}));
    for (auto [bank, slot] : {std::pair{1, 0}, {1, 2}, {4, 127}}) {
        CSinglePatchNode* p = u.patch(bank, slot);
        EXPECT_TRUE(p->hasData);
        EXPECT_FALSE(p->pendingWrite);
        EXPECT_EQ(p->name(), "!NOTSYNCED");
    }
}
