// The hand-over of host parameter values: a setter that never waits against an applier that holds
// the process lock.
#include "plugin/HostParameterValues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(HostParameterValues, EverySetIsCountedOnceAndTheLastValueIsAppliedLast) {
    constexpr int kSlots = 130; // three bit words, the last one partial
    constexpr int kSets = 20000;
    const std::vector<int> indices = {0, 63, 64, 129};
    HostParameterValues values(kSlots, 0.5f);
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int n = 1; n <= kSets; ++n)
            for (int index : indices)
                values.put(index, float(n));
        done = true;
    });
    std::vector<uint64_t> sets(kSlots, 0);
    std::vector<float> last(kSlots, 0.0f);
    bool ordered = true;
    const auto apply = [&](int index, float value, uint32_t count) {
        ordered = ordered && value > last[size_t(index)];
        last[size_t(index)] = value;
        sets[size_t(index)] += count;
    };
    while (!done)
        values.applyWaiting(apply);
    host.join();
    values.applyWaiting(apply);
    EXPECT_TRUE(ordered); // never an older value after a newer one, never one twice
    for (int index = 0; index < kSlots; ++index) {
        const bool used = index == 0 || index == 63 || index == 64 || index == 129;
        EXPECT_EQ(sets[size_t(index)], used ? uint64_t(kSets) : 0u) << index;
        EXPECT_FALSE(values.isWaiting(index));
    }
    EXPECT_EQ(last[129], float(kSets));
    EXPECT_EQ(values.read(129, -1.0f), float(kSets)); // shows the applied value until shown otherwise
}

TEST(HostParameterValues, ReadsAnswerTheWaitingValueElseTheShownOne) {
    HostParameterValues values(4, 0.5f);
    EXPECT_EQ(values.read(2, -1.0f), 0.5f);
    EXPECT_EQ(values.read(4, -1.0f), -1.0f);
    EXPECT_FALSE(values.put(-1, 0.1f));
    EXPECT_FALSE(values.put(4, 0.1f));

    values.show(2, 0.25f);
    EXPECT_EQ(values.read(2, -1.0f), 0.25f);
    EXPECT_TRUE(values.put(2, 0.75f));
    values.show(2, 0.125f); // the holder's older view does not hide what the host set since
    EXPECT_EQ(values.read(2, -1.0f), 0.75f);

    values.watch(1);
    values.watch(2);
    std::vector<int> asked;
    values.showWatched([&](int index) {
        asked.push_back(index);
        return 0.0f;
    });
    EXPECT_EQ(asked, (std::vector<int>{1, 2}));
    EXPECT_EQ(values.read(1, -1.0f), 0.0f);
    EXPECT_EQ(values.read(2, -1.0f), 0.75f);
}

} // namespace
