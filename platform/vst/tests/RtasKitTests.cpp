/*
 * Feeds a set of callbacks to RtasKitDescribePlugIn and checks the group it returns, then checks
 * the module entry's answer and its count per reason. The callbacks read the shared variables
 * outputs and flags when they are called, so a test sets these before describing. A value set by
 * one test stays set for the next.
 */
#include "platform/vst/RtasKit.h"

#include <gtest/gtest.h>

namespace {

int32_t outputs = 6;
int32_t flags = 1;

RtasDescriptionSource source() {
    RtasDescriptionSource s{};
    s.manufacturerName = [] { return "Ardent Derad"; };
    s.productName = [] { return "Orvix NX Brio"; };
    // 100 plus the kind, so an id in the group tells which kind was asked: 104 came from kind 4.
    s.descriptionValue = [](unsigned kind) -> uint32_t { return 100 + kind; };
    s.wantsMidi = [] { return flags & 1; };
    s.typeOption = [] { return flags & 2; };
    s.outputCount = [] { return outputs; };
    s.typeEnabled = [](int32_t in, int32_t out) { return int32_t(in == 1 && out == 1 ? 0 : 1); };
    return s;
}

} // namespace

TEST(RtasKit, RegistersOneGroupWithTheShellsValues) {
    outputs = 6;
    flags = 1;
    RtasPlugInGroup g = RtasKitDescribePlugIn(source());
    EXPECT_EQ(g.manufacturerName, "Ardent Derad");
    EXPECT_EQ(g.productName, "Orvix NX Brio");
    EXPECT_EQ(g.manufacturerId, 100u);
    EXPECT_EQ(g.productId, 101u);
    ASSERT_EQ(g.types.size(), 3u);
    // Stereo (kind 4), mono (kind 2), mono to stereo (kind 3), each as the shell enables it.
    EXPECT_EQ(g.types[0].typeId, 104u);
    EXPECT_EQ(g.types[0].inputs, 2);
    EXPECT_TRUE(g.types[0].enabled);
    EXPECT_EQ(g.types[1].typeId, 102u);
    EXPECT_FALSE(g.types[1].enabled);
    EXPECT_EQ(g.types[2].typeId, 103u);
    EXPECT_EQ(g.types[2].outputs, 2);
    EXPECT_TRUE(g.wantsMidi);
    EXPECT_FALSE(g.typeOption);
    EXPECT_EQ(g.outputPairs, (std::vector<std::string>{"Out 3+4", "Out 5+6"}));
}

TEST(RtasKit, OutputPairsFollowTheOutputCount) {
    struct Row {
        int32_t outputs;
        size_t pairs;
    };
    // The first two outputs are not listed, an odd last one is dropped and the list stops at 31: 7
    // outputs give two pairs.
    for (Row r : {Row{2, 0}, Row{3, 0}, Row{4, 1}, Row{7, 2}, Row{-5, 0}, Row{1 << 30, 31}}) {
        outputs = r.outputs;
        EXPECT_EQ(RtasKitDescribePlugIn(source()).outputPairs.size(), r.pairs) << r.outputs;
    }
    RtasDescriptionSource empty{};
    RtasPlugInGroup g = RtasKitDescribePlugIn(empty);
    EXPECT_EQ(g.productName, "");
    EXPECT_TRUE(g.outputPairs.empty());
    EXPECT_FALSE(g.types[0].enabled);
}

TEST(RtasKit, EntryAnswersTrueAndCountsEachReason) {
    // The count outlives a single test, so the check is against its starting value.
    int before = RtasKitDllMainCalls(1);
    EXPECT_EQ(RtasKitDllMain(nullptr, 1, nullptr), TRUE);
    EXPECT_EQ(RtasKitDllMain(nullptr, 0, nullptr), TRUE);
    EXPECT_EQ(RtasKitDllMain(nullptr, 9, nullptr), TRUE);
    EXPECT_EQ(RtasKitDllMainCalls(1), before + 1);
}
