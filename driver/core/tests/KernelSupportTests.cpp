/*
 * Checks the small kernel helpers: timed waits, the use count of a mapped user buffer, contiguous
 * memory, counted strings and pool allocation. Tests that wait run the blocking call on a Worker
 * under a virtual clock: settle lets the worker reach its wait, advance moves the time, and done
 * tells whether the call has returned. Others raise the IRQL for a few calls and must lower it
 * again before they end. One test races real threads against unmap instead.
 */
#include "driver/core/ContiguousBuffer.h"
#include "driver/core/KernelWait.h"
#include "driver/core/Pool.h"
#include "driver/core/UnicodeBuffer.h"
#include "driver/core/UserBufferMapping.h"
#include "driver/core/tests/TraceCapture.h"
#include "driver/core/tests/Worker.h"
#include "platform/clock/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(KeWaitForEvent, TimesOutOnTheClockAndWakesWhenSignalled) {
    platform::Clock::VirtualScope clock;
    auto& c = platform::Clock::get();
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // Neither STATUS_SUCCESS nor STATUS_TIMEOUT, so a wait that never stored its result would be
    // noticed.
    NTSTATUS first = -1, second = -1;
    {
        Worker worker([&] { first = KeWaitForEvent(&event, 10, 1); });
        c.settle();
        // 9 ms is still short of the 10 ms time-out; the 2 ms that follow bring the clock to 11
        // and past it.
        c.advance(9ms);
        c.settle();
        EXPECT_FALSE(worker.done);
        c.advance(2ms);
        c.settle();
        EXPECT_TRUE(worker.done);
    }
    EXPECT_EQ(first, STATUS_TIMEOUT);
    {
        Worker worker([&] { second = KeWaitForEvent(&event, -1, 1); });
        c.settle();
        c.advance(1000000ms);
        c.settle();
        EXPECT_FALSE(worker.done); // no time-out
        // Signalled inside the scope, as nothing else would end this wait and the worker must be
        // finished before second is read.
        KeSetEvent(&event, 0, FALSE);
    }
    EXPECT_EQ(second, STATUS_SUCCESS);
}

TEST(KeWaitForEvent, AbovePassiveOnlyAZeroTimeoutPoll) {
    TraceCapture trace;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NTSTATUS poll = KeWaitForEvent(&event, 0, 3);
    // A refused wait returns STATUS_SUCCESS although the event is not signalled, so above
    // PASSIVE_LEVEL the status of a call with a time-out does not prove a signal; the trace is
    // what tells.
    const NTSTATUS refused = KeWaitForEvent(&event, 10, 4);
    const NTSTATUS sleep = KeSleep(50);
    KeLowerIrql(old);
    EXPECT_EQ(poll, STATUS_TIMEOUT);
    EXPECT_EQ(refused, STATUS_SUCCESS);
    EXPECT_EQ(sleep, STATUS_SUCCESS);
    EXPECT_TRUE(trace.contains("KeWaitForEvent - invalid IRQ Level 2 / timeout 10 /ID 4"));
    EXPECT_TRUE(trace.contains("timeout 50 /ID 16"));
    EXPECT_FALSE(trace.contains("timeout 0 /ID 3"));

    KeRaiseIrql(APC_LEVEL, &old);
    KeSetEvent(&event, 0, FALSE);
    EXPECT_EQ(KeWaitForEvent(&event, 0, 5), STATUS_SUCCESS); // a signalled event polls satisfied
    KeLowerIrql(old);
}

TEST(UserBufferMapping, UsesBracketTheMemoryAndUnmapWaitsForTheLast) {
    platform::Clock::VirtualScope clock;
    auto& c = platform::Clock::get();
    std::vector<uint8_t> user(4096, 7);
    UserBufferMapping mapping;
    mapping.init();
    EXPECT_EQ(mapping.map(nullptr, 16), nullptr);
    auto* system = static_cast<uint8_t*>(mapping.map(user.data(), static_cast<uint32_t>(user.size())));
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system[100], 7);
    EXPECT_EQ(mapping.useCount(), 1);

    // map holds one use of its own, so this makes two. unmap gives up the first and waits for the
    // others: the count goes 2, 1 as unmap starts, 2 and 1 with the extra use, and 0 at the last
    // release.
    void* use = mapping.acquire();
    ASSERT_EQ(use, system);
    EXPECT_EQ(mapping.useCount(), 2);
    {
        Worker unmapper([&] { mapping.unmap(); });
        c.settle();
        EXPECT_FALSE(unmapper.done);          // waits for the use still held
        EXPECT_EQ(mapping.acquire(), system); // while unmapping, a use still succeeds
        mapping.release();
        c.settle();
        EXPECT_FALSE(unmapper.done);
        mapping.release(); // the last use ends
        c.settle();
        EXPECT_TRUE(unmapper.done);
    }
    EXPECT_FALSE(mapping.isMapped());
    EXPECT_EQ(mapping.acquire(), nullptr);
    EXPECT_EQ(mapping.useCount(), 0);

    // Mapped again, a second unmap waits again instead of finding the old signal.
    ASSERT_NE(mapping.map(user.data(), 64), nullptr);
    ASSERT_NE(mapping.acquire(), nullptr);
    {
        Worker unmapper([&] { mapping.unmap(); });
        c.settle();
        EXPECT_FALSE(unmapper.done);
        mapping.release();
        c.settle();
    }
    EXPECT_FALSE(mapping.isMapped());
}

// Busy for a moment without giving the processor away.
void spinFor(int iterations) {
    static std::atomic<int> sink{0};
    for (int i = 0; i < iterations; ++i)
        sink.fetch_add(1, std::memory_order_relaxed);
}

// Real-time users race unmap: a use handed out must always be one that unmap waits for.
TEST(UserBufferMapping, NoUseOutlivesUnmap) {
    platform::Clock::VirtualScope clock;
    std::vector<uint8_t> user(256, 1);
    UserBufferMapping mapping;
    mapping.init();
    std::atomic<bool> stop{false}, unmapped{false};
    std::atomic<int> lateUses{0};
    std::vector<std::unique_ptr<Worker>> users;
    // Two users and the unmapping thread: on a two-core machine all three still run, and nobody gives
    // its processor away (a yield there costs a whole time slice per call).
    for (int t = 0; t < 2; ++t) {
        users.push_back(std::make_unique<Worker>([&] {
            while (!stop.load()) {
                if (mapping.acquire()) {
                    // The use is held at this point, so unmap cannot have returned for this
                    // mapping; seeing the flag means a use was handed out that unmap did not wait
                    // for.
                    if (unmapped.load()) ++lateUses;
                    mapping.release();
                }
            }
        }));
    }
    for (int round = 0; round < 20000; ++round) {
        ASSERT_NE(mapping.map(user.data(), static_cast<uint32_t>(user.size())), nullptr);
        spinFor(200);
        mapping.unmap();
        // True only between the end of unmap and the next map. It must be cleared before mapping
        // again, or rightful uses of the new mapping would count as late.
        unmapped = true;
        spinFor(40);
        unmapped = false;
    }
    stop = true;
    // Ends the workers before the counts are read, as they use the mapping and the counters by
    // reference.
    users.clear();
    EXPECT_EQ(lateUses.load(), 0);
    EXPECT_EQ(mapping.useCount(), 0);
}

TEST(UserBufferMapping, UnreadableBufferIsRefused) {
    UserBufferMapping mapping;
    mapping.init();
    // An address with no readable memory behind it: map must report failure by returning null and
    // leave nothing mapped.
    EXPECT_EQ(mapping.map(reinterpret_cast<void*>(0x1000), 64), nullptr);
    EXPECT_FALSE(mapping.isMapped());
    mapping.unmap(); // nothing to undo
}

TEST(ContiguousBuffer, KeptWhileLargeEnoughAndZeroedWhenNew) {
    ContiguousBuffer buffer;
    auto* first = static_cast<uint8_t*>(buffer.allocate(0xFFFFFFFF, 4096));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(buffer.size(), 4096u);
    for (int i = 0; i < 4096; i += 512)
        EXPECT_EQ(first[i], 0);
    // A marker that tells a block handed back as it was from a fresh one, which is zeroed.
    first[10] = 0x55;
    EXPECT_EQ(buffer.allocate(0xFFFFFFFF, 100), first);
    EXPECT_EQ(first[10], 0x55); // handed back as it is
    // 12288 bytes exceed the 4096 held, so a new block is needed; the marker must not appear in
    // it.
    auto* second = static_cast<uint8_t*>(buffer.allocate(0xFFFFFFFF, 3 * 4096));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(buffer.size(), 3u * 4096);
    EXPECT_EQ(second[10], 0);
    buffer.free();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.data(), nullptr);
}

TEST(UnicodeBuffer, SizesAppendsAndNumbers) {
    UnicodeBuffer text;
    text.allocate(8);
    EXPECT_EQ(text.string.MaximumLength, 24);
    text.assign(u"Out");
    text.append(u"3");
    text.append(nullptr);
    // Length counts bytes, so it is halved to get characters: 8 bytes for the four here. Appending
    // null has added nothing.
    EXPECT_EQ(std::u16string(text.string.Buffer, text.string.Length / 2), u"Out3");
    text.setDecimal(2096600);
    EXPECT_EQ(std::u16string(text.string.Buffer, text.string.Length / 2), u"2096600");
    text.setHex(0x815);
    EXPECT_EQ(std::u16string(text.string.Buffer, text.string.Length / 2), u"815");
    text.free();
    text.append(u"x"); // no memory: nothing
    EXPECT_EQ(text.string.Length, 0);

    UnicodeBuffer huge;
    huge.allocate(100000);
    // MaximumLength is a 16-bit field, so a request for 100000 characters is capped at the largest
    // value it can hold.
    EXPECT_EQ(huge.string.MaximumLength, 65535);
    huge.free();

    // Preset to a wrong value to show that both are written. The 18 is the byte size of the wide
    // text: 8 characters and a terminator, 2 bytes each.
    uint32_t length = 99, size = 99;
    char* ansi = unicodeToAnsi(u"ORVIXUSB", &length, &size);
    ASSERT_NE(ansi, nullptr);
    EXPECT_STREQ(ansi, "ORVIXUSB");
    EXPECT_EQ(length, 18u);
    EXPECT_EQ(size, 18u);
    // The converted string comes from the pool and belongs to the caller, who must free it.
    poolFree(ansi);
    EXPECT_EQ(unicodeToAnsi(nullptr, &length, &size), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(Pool, PagedPoolOnlyBelowDispatch) {
    void* paged = poolAllocatePaged(64);
    EXPECT_NE(paged, nullptr);
    poolFree(paged);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Paged memory may not be resident and a page fault cannot be served at DISPATCH_LEVEL, so the
    // request is refused with null.
    EXPECT_EQ(poolAllocatePaged(64), nullptr);
    KeLowerIrql(old);
    auto* zeroed = static_cast<uint8_t*>(poolNew(0)); // a size of 0 counts as 1
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(zeroed[0], 0);
    poolDelete(zeroed);
    poolFree(nullptr);
}

} // namespace
