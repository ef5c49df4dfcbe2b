/*
 * Checks small support classes: texts, reference-counted objects and their list, the named mutex,
 * registry settings, the timing probe and debug printing. Tracked makes ownership visible, since
 * its destructor raises a counter that the test holds. The mutex tests try the lock from a second
 * thread, because ownership belongs to a thread. The registry tests put odd values in place
 * through the raw API and read them through the class, and the probe runs on a virtual clock so
 * that its times are exact.
 */
#include "device/AsioRegistry.h"
#include "device/DebugPrintf.h"
#include "device/HVCollection.h"
#include "device/HVString.h"
#include "device/Mutex.h"
#include "device/TimingProbe.h"
#include "platform/clock/Clock.h"
#include "platform/win32/Registry.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Time.h"

#include "DebugCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts its deletions and answers to its own key.
class Tracked : public HVObject {
public:
    Tracked(int key, int* deletions) : key_(key), deletions_(deletions) {}
    ~Tracked() override { ++*deletions_; }
    bool matches(const void* key) const override { return *static_cast<const int*>(key) == key_; }

private:
    int key_;
    // Borrowed from the test, so the counter has to outlive the objects that count into it.
    int* deletions_;
};

} // namespace

TEST(HVString, ConstructionKeepsThirtyThreeBytesOfRoom) {
    const HVString empty;
    EXPECT_STREQ(empty.text(), "");
    // Room is the text length plus 33: 33 for no text, 36 for "abc".
    EXPECT_EQ(empty.capacity(), 33);
    const HVString none(static_cast<const char*>(nullptr));
    EXPECT_STREQ(none.text(), "");
    const HVString abc("abc");
    EXPECT_EQ(abc.length(), 3);
    EXPECT_EQ(abc.capacity(), 36);
    const HVString copy(abc);
    EXPECT_STREQ(copy.text(), "abc");
    EXPECT_EQ(copy.capacity(), 36);

    struct Case {
        char fill;
        int32_t count;
        const char* text;
        int32_t length;
        int32_t capacity;
    };
    // Capacity follows the count and length follows the text: four NULs read as an empty text yet
    // leave 4 + 33 = 37 bytes. A negative count acts as 0.
    const Case cases[] = {
        {'x', 4, "xxxx", 4, 37}, {'\0', 4, "", 0, 37}, {'x', 0, "", 0, 33}, {'x', -2, "", 0, 33}};
    for (const auto& c : cases) {
        const HVString s(c.fill, c.count);
        EXPECT_STREQ(s.text(), c.text) << c.count;
        EXPECT_EQ(s.length(), c.length) << c.count;
        EXPECT_EQ(s.capacity(), c.capacity) << c.count;
    }
}

TEST(HVString, SetLengthPadsWithSpacesOrCuts) {
    struct Case {
        const char* text;
        int32_t n;
        const char* result;
    };
    // A negative length empties the text. Padding "" to 40 goes past its initial 33 bytes, so
    // setLength() has to grow the buffer as well as fill it.
    const Case cases[] = {{"ab", 5, "ab   "},
                          {"abcdefg", 5, "abcde"},
                          {"abc", 3, "abc"},
                          {"abc", -1, ""},
                          {"", 40, "                                        "}};
    for (const auto& c : cases) {
        HVString s(c.text);
        s.setLength(c.n);
        EXPECT_STREQ(s.text(), c.result) << c.text << " " << c.n;
        EXPECT_EQ(s.length(), static_cast<int32_t>(std::string(c.result).size()));
        EXPECT_LT(s.length(), s.capacity());
    }
}

TEST(HVString, AppendAssignAndFormatGrowTheBuffer) {
    HVString s("key");
    std::string expected = "key";
    // Each round adds 4 characters, 3 + 40 * 4 = 163 in the end, far past the 36 bytes that "key"
    // starts with.
    for (int i = 0; i < 40; ++i) {
        s.append("\\Sub");
        expected += "\\Sub";
        ASSERT_LT(s.length(), s.capacity());
    }
    EXPECT_EQ(std::string(s.text()), expected);
    s.append(nullptr);
    EXPECT_EQ(s.length(), static_cast<int32_t>(expected.size()));

    // Appending a string to itself reads the text before the buffer is replaced.
    HVString twice("0123456789012345678901234567890");
    // Copying up to the NUL within one buffer would overwrite the very NUL it is looking for and
    // run on.
    twice.append(twice.text());
    EXPECT_EQ(std::string(twice.text()), "01234567890123456789012345678900123456789012345678901234567890");
    HVString tail("abcdef");
    tail.assign(tail.text() + 2);
    EXPECT_STREQ(tail.text(), "cdef");

    s.assign(std::string(100, 'q').c_str());
    EXPECT_EQ(s.length(), 100);
    s.assign(nullptr);
    EXPECT_STREQ(s.text(), "");

    s.format("Last_%d", 48000);
    EXPECT_STREQ(s.text(), "Last_48000");
    s.format("%s", std::string(5000, 'z').c_str());
    // Formatted output is cut at 2047 characters, however long the argument.
    EXPECT_EQ(s.length(), 2047);

    HVString mixed("Orvix usb 2");
    mixed.toUpper();
    EXPECT_STREQ(mixed.text(), "ORVIX USB 2");
    mixed.reserve(200);
    EXPECT_EQ(mixed.capacity(), 201);
    EXPECT_STREQ(mixed.text(), "ORVIX USB 2");
}

TEST(HVString, ComparesTextsBytewise) {
    // 0xC0 is 192 unsigned but -64 as a signed char, which would sort it before 'a' (97) instead
    // of after.
    const HVString a("abc"), b("abd"), a2("abc"), high("\xC0");
    EXPECT_EQ(a.compare(&b), -1);
    EXPECT_EQ(b.compare(&a), 1);
    EXPECT_EQ(a.compare(&a2), 0);
    EXPECT_EQ(a.compare(&high), -1); // bytes compare unsigned
    const HVObject plain;
    // 0 is also the answer for an object that is no string and for null, so it does not prove
    // equal texts.
    EXPECT_EQ(a.compare(&plain), 0);
    EXPECT_EQ(a.compare(nullptr), 0);
}

TEST(HVCollection, GrowsByDoublingAndRefusesPastItsLimit) {
    int deletions = 0;
    HVCollection list;
    EXPECT_FALSE(list.add(nullptr));
    std::vector<int32_t> capacities;
    while (list.count() < HVCollection::kMaxCapacity) {
        auto* o = new Tracked(list.count(), &deletions);
        ASSERT_TRUE(list.add(o));
        if (capacities.empty() || capacities.back() != list.capacity()) capacities.push_back(list.capacity());
    }
    // Doubling 20480 would give 40960, so the last step stops at the limit of 32767 instead.
    EXPECT_EQ(capacities, (std::vector<int32_t>{5, 10, 20, 40, 80, 160, 320, 640, 1280, 2560, 5120, 10240,
                                                20480, 32767}));
    // On the stack, so a reference taken and dropped by the list would delete an object that was
    // never allocated. The refused add must leave the count at 0.
    Tracked extra(-1, &deletions);
    EXPECT_FALSE(list.add(&extra));
    EXPECT_EQ(extra.refCount(), 0u);
    const int key = 32766;
    // Each object got the list's count at its insertion as its key, so key and index agree.
    EXPECT_EQ(list.indexOfMatch(&key), 32766);
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(deletions, 32767);
}

TEST(HVCollection, RemoveAndClearDropOneReferenceEach) {
    int deletions = 0;
    auto* held = new Tracked(1, &deletions);
    auto* listed = new Tracked(2, &deletions);
    auto* third = new Tracked(3, &deletions);
    held->addRef(); // a holder outside the list
    {
        HVCollection list;
        for (HVObject* o :
             {static_cast<HVObject*>(held), static_cast<HVObject*>(listed), static_cast<HVObject*>(third)})
            ASSERT_TRUE(list.add(o));
        EXPECT_EQ(held->refCount(), 2u);

        const int two = 2, nine = 9;
        EXPECT_EQ(list.findMatch(&two), listed);
        EXPECT_EQ(list.indexOfMatch(&nine), -1);
        EXPECT_EQ(list.indexOfMatch(nullptr), -1);
        EXPECT_EQ(list.findMatch(&nine), nullptr);

        list.remove(listed); // its only holder: deleted, later entries move down
        EXPECT_EQ(deletions, 1);
        EXPECT_EQ(list.count(), 2);
        EXPECT_EQ(list.itemAt(1), third);
        EXPECT_EQ(list.itemAt(2), nullptr);
        EXPECT_EQ(list.itemAt(-1), nullptr);
        int strangerDeletions = 0;
        Tracked stranger(7, &strangerDeletions);
        // Removing an object that is not listed must change nothing, above all not release it: the
        // stranger lives on the stack with no references.
        list.remove(&stranger);
        EXPECT_EQ(list.count(), 2);
        EXPECT_FALSE(list.contains(&stranger));
        EXPECT_TRUE(list.contains(third));
        EXPECT_EQ(list.indexOf(held), 0);
    } // the destructor clears: third goes, held survives with its outside holder
    EXPECT_EQ(deletions, 2);
    EXPECT_EQ(held->refCount(), 1u);
    held->release();
    EXPECT_EQ(deletions, 3);
}

TEST(HVObject, ReferenceCountsFromTwoThreadsAddUp) {
    int deletions = 0;
    auto* shared = new Tracked(0, &deletions);
    shared->addRef(); // the list's reference
    constexpr int kRounds = 200000;
    // Each round adds and drops one reference while the first one is held, so the count never
    // falls below 1. A lost update in the 400000 pairs could delete the object early or leave a
    // count other than 1.
    auto churn = [shared] {
        for (int i = 0; i < kRounds; ++i) {
            shared->addRef();
            shared->release();
        }
    };
    std::thread a(churn), b(churn);
    a.join();
    b.join();
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(shared->refCount(), 1u);
    shared->release();
    EXPECT_EQ(deletions, 1);
}

TEST(Mutex, CountsNestedHoldsOfItsOwner) {
    Mutex m;
    EXPECT_EQ(m.lock(0), Mutex::kFailed); // no handle yet
    ASSERT_TRUE(m.create("HVDeviceMutex_7", false, false));
    EXPECT_FALSE(m.create("HVDeviceMutex_7", false, false)); // one handle per object

    // Another holder of the same name, as a second client would be.
    Mutex other;
    ASSERT_TRUE(other.create("HVDeviceMutex_7", false, false));
    // Tries the lock from a thread of its own, since the thread that owns a mutex would get it
    // again at once. A successful try unlocks on the same thread, leaving the mutex as it was.
    auto otherTry = [&other] {
        int result = -1;
        std::thread t([&] {
            result = other.lock(0);
            if (result == Mutex::kLocked) other.unlock();
        });
        t.join();
        return result;
    };

    EXPECT_EQ(m.lock(INFINITE), Mutex::kLocked);
    EXPECT_EQ(m.lock(INFINITE), Mutex::kLocked); // the owner does not wait on itself
    EXPECT_EQ(m.owner(), GetCurrentThreadId());
    m.unlock();
    EXPECT_EQ(otherTry(), Mutex::kTimedOut); // the outer hold keeps it
    m.unlock();
    EXPECT_EQ(m.owner(), 0u);
    EXPECT_EQ(otherTry(), Mutex::kLocked);

    // An unlock from a thread that does not own it changes nothing.
    EXPECT_EQ(m.lock(INFINITE), Mutex::kLocked);
    std::thread([&] { m.unlock(); }).join();
    EXPECT_EQ(otherTry(), Mutex::kTimedOut);
    m.unlock();
    EXPECT_EQ(otherTry(), Mutex::kLocked);

    // A holder that closes its handle gives the mutex up with it.
    EXPECT_EQ(m.lock(INFINITE), Mutex::kLocked);
    // `other` still has the named object open, so closing the handle alone would leave it owned by
    // this thread; close() has to release it first.
    m.close();
    EXPECT_EQ(otherTry(), Mutex::kLocked);
}

TEST(Mutex, CreateCanInsistOnANewName) {
    Mutex first;
    // The second argument asks to own the mutex at once, the third to fail if the name already
    // exists.
    ASSERT_TRUE(first.create("HVDeviceMutex_3", true, true));
    EXPECT_EQ(first.owner(), GetCurrentThreadId());
    Mutex second;
    EXPECT_FALSE(second.create("HVDeviceMutex_3", true, true));
    EXPECT_FALSE(second.isOpen());
    // Opening the existing name does not take it.
    ASSERT_TRUE(second.create("HVDeviceMutex_3", true, false));
    // Ownership was requested but comes only with a new mutex, so a caller that opened an existing
    // name must still lock it.
    EXPECT_EQ(second.owner(), 0u);
    first.unlock();
    EXPECT_EQ(second.lock(0), Mutex::kLocked);
    second.close();
    EXPECT_EQ(second.lock(0), Mutex::kFailed);
}

TEST(AsioRegistry, ReadDwordCountsOnlyFourByteDwords) {
    AsioRegistry key("SOFTWARE\\ASIO\\Test Driver\\Settings");
    HKEY raw = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.path(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw,
                              nullptr),
              ERROR_SUCCESS);
    const uint32_t four = 0x11223344;
    const uint64_t eight = 0x5566778899AABBCCull;
    RegSetValueExA(raw, "binary4", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&four), 4);
    RegSetValueExA(raw, "dword8", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&eight), 8);
    RegSetValueExA(raw, "short", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&four), 2);
    RegCloseKey(raw);
    ASSERT_TRUE(key.writeDword("mode", 3));

    struct Case {
        const char* name;
        bool ok;
        uint32_t value;
    };
    const Case cases[] = {
        {"mode", true, 3},     {"binary4", false, 0x11223344}, // the bytes landed although the type is wrong
        {"dword8", false, 77}, {"short", false, 77},           {"missing", false, 77},
    };
    // 77 is the default and v starts at 0, so a 77 shows that a failed read still stores
    // something. The return value has to be checked all the same: "binary4" fails and leaves
    // 0x11223344.
    for (const auto& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(key.readDword(c.name, v, 77), c.ok) << c.name;
        EXPECT_EQ(v, c.value) << c.name;
    }
    uint32_t v = 0;
    EXPECT_FALSE(AsioRegistry("SOFTWARE\\ASIO\\Nobody").readDword("mode", v, 5));
    EXPECT_EQ(v, 5u);
    EXPECT_FALSE(AsioRegistry("").readDword("mode", v, 6));
    EXPECT_EQ(v, 6u);

    // A subkey is created by its first write.
    auto last = key.subKey("Last_48000");
    EXPECT_STREQ(last->path(), "SOFTWARE\\ASIO\\Test Driver\\Settings\\Last_48000");
    EXPECT_TRUE(last->writeDword("CONFIG", 1));
    EXPECT_TRUE(last->readDword("CONFIG", v, 99));
    EXPECT_EQ(v, 1u);
}

TEST(AsioRegistry, TextsAreBinaryValuesEndedByTheirNul) {
    AsioRegistry key("SOFTWARE\\ASIO\\Test Driver\\Settings");
    ASSERT_TRUE(key.writeText("LastVendor", "Ardent"));
    HVString s("old");
    EXPECT_TRUE(key.readText("LastVendor", s, "fallback"));
    EXPECT_STREQ(s.text(), "Ardent");

    HKEY raw = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.path(), 0, KEY_ALL_ACCESS, &raw), ERROR_SUCCESS);
    const std::string full(2048, 'n'); // no NUL stored: the text ends with the value
    const std::string toolong(2049, 'x');
    RegSetValueExA(raw, "full", 0, REG_BINARY, reinterpret_cast<const BYTE*>(full.data()), 2048);
    // 2048 bytes are the most a text may have; one more is refused rather than cut.
    RegSetValueExA(raw, "toolong", 0, REG_BINARY, reinterpret_cast<const BYTE*>(toolong.data()), 2049);
    // The type is wrong on purpose: a text is accepted as REG_BINARY, not as REG_SZ.
    RegSetValueExA(raw, "sz", 0, REG_SZ, reinterpret_cast<const BYTE*>("text"), 5);
    RegCloseKey(raw);

    EXPECT_TRUE(key.readText("full", s, "fallback"));
    EXPECT_EQ(std::string(s.text()), full);
    s.assign("kept");
    EXPECT_FALSE(key.readText("toolong", s, "fallback"));
    EXPECT_FALSE(key.readText("sz", s, "fallback"));
    EXPECT_FALSE(key.readText("missing", s, "fallback"));
    EXPECT_FALSE(AsioRegistry("SOFTWARE\\ASIO\\Nobody").readText("LastVendor", s, "fallback"));
    // The four failed reads above left the string alone and did not hand out the fallback, in
    // contrast to readDword(), which stores its default for a missing value.
    EXPECT_STREQ(s.text(), "kept");
    EXPECT_FALSE(AsioRegistry("").readText("LastVendor", s, "fallback"));
    EXPECT_STREQ(s.text(), "fallback");
}

TEST(TimingProbe, MeasuresOnThePerformanceCounterAndReportsAtItsThreshold) {
    // Time moves only when the test advances it, so the microseconds can be compared exactly.
    // Clock and capture are made before the probe because its destructor still reads the one and
    // prints to the other.
    platform::Clock::VirtualScope clock;
    DebugCapture debug;
    {
        TimingProbe probe("pump", 500);
        clock.clock().advance(std::chrono::microseconds(1200));
        EXPECT_EQ(probe.lap(), 1200);
        clock.clock().advance(std::chrono::microseconds(300));
        // lap() moved the start, so this counts 300 and not 1500.
        EXPECT_EQ(probe.elapsedUs(), 300);

        LARGE_INTEGER stamp;
        QueryPerformanceCounter(&stamp);
        clock.clock().advance(std::chrono::microseconds(499));
        EXPECT_EQ(probe.startAt(stamp.QuadPart), 499); // below the threshold: quiet
        EXPECT_TRUE(debug.lines().empty());
        QueryPerformanceCounter(&stamp);
        clock.clock().advance(std::chrono::microseconds(700));
        EXPECT_EQ(probe.startAt(stamp.QuadPart), 700);
        EXPECT_EQ(debug.lines(), std::vector<std::string>{"pump used 700 us\n"});
        debug.clear();
        // Moves the start without printing; otherwise the destructor would report 1300 us instead
        // of 600.
        probe.lap();
        clock.clock().advance(std::chrono::microseconds(600));
    } // ends after 600 us: reported
    EXPECT_EQ(debug.lines(), std::vector<std::string>{"pump used 600 us\n"});
    debug.clear();
    {
        // A threshold of 0 is met by any elapsed time, so the null name alone keeps this probe
        // quiet.
        TimingProbe unnamed(nullptr, 0);
        clock.clock().advance(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(debug.lines().empty());
}

TEST(DebugPrintf, FormatsAndCutsLongOutput) {
    DebugCapture debug;
    debugPrintf("ASIO modify ThreadPrio to:%d\n", 15);
    // Cut at 2047 characters like HVString::format(), and still delivered as one entry.
    debugPrintf("%s", std::string(3000, 'y').c_str());
    const auto lines = debug.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ASIO modify ThreadPrio to:15\n");
    EXPECT_EQ(lines[1], std::string(2047, 'y'));
}
