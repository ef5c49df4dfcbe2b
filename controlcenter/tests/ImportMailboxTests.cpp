// The hand-over of an import from a second start to the running device manager, on the virtual
// clock: taken once by the running one, withdrawn when nobody takes it in time.
#include "controlcenter/ImportMailbox.h"

#include "platform/clock/Clock.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// A second start posts `path` on a thread of its own; the running one looks into the mailbox every
// 50 ms once `runningFromMs` of virtual time have passed (never when negative).
struct Handover {
    bool taken = false;
    int64_t endedAtMs = -1;
    std::vector<std::string> imported;
};

Handover handOver(const controlcenter::ImportMailbox& box, const std::string& path, int64_t runningFromMs) {
    platform::Clock::VirtualScope scope;
    auto& clock = scope.clock();
    Handover h;
    std::atomic<bool> done{false};
    std::thread second = platform::startRegisteredThread([&] {
        h.taken = box.post(path, controlcenter::kImportHandoffLimit);
        h.endedAtMs = int64_t(clock.nowMs());
        done = true;
    });
    while (!done && clock.nowMs() < 20000) {
        clock.settle();
        if (runningFromMs >= 0 && int64_t(clock.nowMs()) >= runningFromMs && clock.nowMs() % 50 == 0)
            box.collect([&](const std::string& p) { h.imported.push_back(p); });
        clock.settle();
        if (!done) clock.advance(10ms);
    }
    second.join();
    return h;
}

TEST(ImportMailbox, TheRunningOneTakesAPostedImportOnceWithItsAbsolutePath) {
    const controlcenter::ImportMailbox box(testsupport::root() + "/mailbox");
    const Handover h = handOver(box, "Demo Patches.mid", 3000);
    EXPECT_TRUE(h.taken);
    EXPECT_GE(h.endedAtMs, 3000);
    EXPECT_LT(h.endedAtMs, 3100);
    EXPECT_EQ(h.imported,
              std::vector<std::string>{(std::filesystem::current_path() / "Demo Patches.mid").string()});
    EXPECT_EQ(filesIn(box.folder()), std::vector<std::string>{});
    EXPECT_EQ(box.collect([](const std::string&) { FAIL() << "taken twice"; }), 0);
}

// Nobody runs to take it (the other copy hangs or just ended): the second start hears so at the
// limit, and the request is withdrawn: no later start imports it unasked.
TEST(ImportMailbox, ARequestNobodyTakesIsWithdrawnAtTheLimit) {
    const controlcenter::ImportMailbox box(testsupport::root() + "/mailbox");
    const Handover h = handOver(box, "/banks/a.mid", -1);
    EXPECT_FALSE(h.taken);
    EXPECT_EQ(h.endedAtMs, controlcenter::kImportHandoffLimit.count());
    EXPECT_EQ(filesIn(box.folder()), std::vector<std::string>{});
    EXPECT_EQ(box.collect([](const std::string&) { FAIL() << "a withdrawn request was taken"; }), 0);
}

// Several starts while the running one is busy: each import is carried out, oldest first.
TEST(ImportMailbox, SeveralWaitingImportsAreTakenOldestFirst) {
    const controlcenter::ImportMailbox box(testsupport::root() + "/mailbox");
    platform::Clock::VirtualScope scope;
    std::vector<std::thread> seconds;
    std::atomic<int> taken{0};
    for (const char* name : {"/b/first.mid", "/b/second.mid", "/b/third.mid"}) {
        seconds.push_back(
            platform::startRegisteredThread([&, name] { taken += box.post(name, 1s) ? 1 : 0; }));
        scope.clock().settle();
        scope.clock().advance(1ms);
    }
    scope.clock().settle();
    std::vector<std::string> imported;
    EXPECT_EQ(box.collect([&](const std::string& p) { imported.push_back(p); }), 3);
    for (int i = 0; i < 10 && taken < 3; ++i) {
        scope.clock().advance(20ms);
        scope.clock().settle();
    }
    for (auto& t : seconds)
        t.join();
    EXPECT_EQ(taken.load(), 3);
    EXPECT_EQ(imported, (std::vector<std::string>{"/b/first.mid", "/b/second.mid", "/b/third.mid"}));
}

} // namespace
