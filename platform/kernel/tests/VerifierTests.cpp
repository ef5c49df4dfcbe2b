// The driver verifier's reference accounting: each misuse of a counted reference is one fault that
// names the call site where it happened; a balanced life records none.
#include "platform/kernel/Verifier.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace platform::kernel;

// A counter as a driver keeps it, reporting every change.
struct Count {
    int32_t value = 0;
    Count() { verifierTrack(this, "test count"); }
    void take(ReferenceTag tag, CallSite site = CallSite::here()) {
        verifierAcquire(
            this, tag, [](void* c) { return ++static_cast<Count*>(c)->value; }, site);
    }
    void give(ReferenceTag tag, CallSite site = CallSite::here()) {
        verifierRelease(
            this, tag, [](void* c) { return --static_cast<Count*>(c)->value; }, site);
    }
};

class Verifier : public ::testing::Test {
protected:
    void SetUp() override {
        verifierSetEnabled(true);
        verifierTakeFaults();
    }
};

TEST_F(Verifier, BalancedLifeRecordsNothing) {
    int fileA = 0, fileB = 0;
    Count c;
    c.take({"base", &c});
    c.take({"file", &fileA});
    c.take({"file", &fileB});
    c.take({"call", nullptr});
    c.give({"call", nullptr});
    c.give({"base", &c});
    c.give({"file", &fileB}); // in any order
    c.give({"file", &fileA});
    verifierEnded(&c, c.value, true, {});
    EXPECT_TRUE(verifierTakeFaults().empty());

    // Past its wait, a device may end with clients' files still open; they close later.
    Count late;
    late.take({"base", &late});
    late.take({"file", &fileA});
    late.give({"base", &late});
    verifierEnded(&late, late.value, false, {"file"});
    late.give({"file", &fileA});
    EXPECT_TRUE(verifierTakeFaults().empty());

    // A request that comes in after the count drained takes its reference, finds the removal and
    // gives it back, as a remove lock's acquire does.
    Count drained;
    drained.take({"base", &drained});
    drained.give({"base", &drained});
    drained.take({"call", nullptr});
    drained.give({"call", nullptr});
    verifierEnded(&drained, drained.value, true, {});
    EXPECT_TRUE(verifierTakeFaults().empty());
}

TEST_F(Verifier, EachMisuseIsOneFaultNamingItsCallSite) {
    int file = 0, other = 0;
    struct Case {
        const char* name;
        std::function<void(Count&)> misuse;
        const char* fault;
    };
    const Case cases[] = {
        {"below zero",
         [&](Count& c) {
             c.give({"base", &c});
         },
         "count below zero (-1)"},
        {"release without acquire",
         [&](Count& c) {
             c.take({"file", &file});
             c.give({"file", &other});
         },
         "release without acquire: file"},
        {"the same file given back twice",
         [&](Count& c) {
             c.take({"base", &c});
             c.take({"file", &file});
             c.give({"file", &file});
             c.give({"file", &file});
         },
         "release without acquire: file"},
        {"ended on its event with references held",
         [&](Count& c) {
             c.take({"base", &c});
             verifierEnded(&c, c.value, true, {"file"});
         },
         "torn down on its drained event with 1 references held"},
        {"ended past its wait holding more than files",
         [&](Count& c) {
             c.take({"file", &file});
             c.take({"isoc", &other});
             verifierEnded(&c, c.value, false, {"file"});
         },
         "torn down with 1 reference(s) held: isoc"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Count c;
        k.misuse(c);
        const auto faults = verifierTakeFaults();
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_NE(faults[0].find(k.fault), std::string::npos) << faults[0];
        EXPECT_NE(faults[0].find("VerifierTests.cpp:"), std::string::npos)
            << "names the call site: " << faults[0];
        EXPECT_EQ(faults[0].rfind("test count: ", 0), 0u) << faults[0];
    }
}

// A device's record goes with it once nothing of it is held, so that a machine whose units come and
// go keeps no record per device it ever had; a file a client keeps open past the end keeps it.
TEST_F(Verifier, AnEndedCountersRecordGoesWithItsLastReference) {
    int file = 0;
    const size_t before = verifierTrackedCount();
    {
        Count drained;
        drained.take({"base", &drained});
        drained.give({"base", &drained});
        EXPECT_EQ(verifierTrackedCount(), before + 1);
        verifierEnded(&drained, drained.value, true, {});
        EXPECT_EQ(verifierTrackedCount(), before);
    }
    Count late;
    late.take({"file", &file});
    verifierEnded(&late, late.value, false, {"file"});
    EXPECT_EQ(verifierTrackedCount(), before + 1) << "the open file is still accounted for";
    late.give({"file", &file});
    EXPECT_EQ(verifierTrackedCount(), before);
    EXPECT_TRUE(verifierTakeFaults().empty());
}

// A counter never tracked, or any counter with the verifier off, is only counted: nothing recorded,
// and the count moves all the same (release builds count their I/O through these calls too).
TEST_F(Verifier, UntrackedOrOffCountersAreOnlyCounted) {
    int32_t unknown = 0;
    EXPECT_EQ(
        verifierRelease(&unknown, {"base", &unknown}, [](void* c) { return --*static_cast<int32_t*>(c); }),
        -1);
    EXPECT_TRUE(verifierTakeFaults().empty());

    Count off;
    verifierSetEnabled(false);
    off.give({"base", &off});
    off.take({"file", &off});
    off.take({"file", &off});
    verifierSetEnabled(true);
    EXPECT_EQ(off.value, 1);
    EXPECT_TRUE(verifierTakeFaults().empty());
}

} // namespace
