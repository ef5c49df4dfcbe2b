/*
 * Checks the shell's RTAS description from two sides: the single getters, and the group the kit
 * builds from the same data. That data is shared by the whole process, so a test sets it, reads it
 * and has to release it, or its names and options would reach the next test.
 */
#include "shell/RtasDescription.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Puts the first character in the top byte: "OCPB" gives 0x4F435042. The array bound of 5 lets
// only literals of four characters compile.
constexpr uint32_t fourCC(const char (&c)[5]) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint8_t(c[3]);
}

// Releases in a destructor, so the description also goes when a failed ASSERT leaves the test
// early.
struct Release {
    ~Release() { ReleaseRtasDescription(); }
};

} // namespace

TEST(RtasDescription, BothModelsReachTheKitAsTheShellHandsThemOver) {
    Release release;
    struct Row {
        const char* product;
        uint32_t productId;
    };
    for (Row r : {Row{"Orvix NX", fourCC("OCP ")}, Row{"Orvix NX Brio", fourCC("OCPB")}}) {
        // The second pass sets without a release in between, so it also shows that new values
        // replace the old ones. The last argument, 3, comes back split: 1 from RtasWantsMidi and 2
        // from RtasTypeOption.
        SetRtasDescription("Ardent Derad", r.product, r.productId, 6, 3);
        EXPECT_STREQ(RtasManufacturerName(), "Ardent Derad");
        EXPECT_STREQ(RtasProductName(), r.product);
        EXPECT_EQ(GetRtasDescriptionValue(0), fourCC("Ardn"));
        EXPECT_EQ(GetRtasDescriptionValue(1), r.productId);
        EXPECT_EQ(GetRtasDescriptionValue(2), fourCC("mono"));
        EXPECT_EQ(GetRtasDescriptionValue(3), fourCC("mtos"));
        EXPECT_EQ(GetRtasDescriptionValue(4), fourCC("ster"));
        EXPECT_EQ(GetRtasDescriptionValue(5), 0u);
        EXPECT_EQ(RtasWantsMidi(), 1);
        EXPECT_EQ(RtasTypeOption(), 2);
        EXPECT_EQ(RtasOutputCount(), 6);
        EXPECT_EQ(RtasTypeEnabled(1, 2), 1);

        RtasPlugInGroup group = RtasKitDescribePlugIn(RtasDescriptionOfShell());
        EXPECT_EQ(group.manufacturerName, "Ardent Derad");
        EXPECT_EQ(group.productName, r.product);
        EXPECT_EQ(group.manufacturerId, fourCC("Ardn"));
        EXPECT_EQ(group.productId, r.productId);
        ASSERT_EQ(group.types.size(), 3u);
        EXPECT_EQ(group.types[0].typeId, fourCC("ster"));
        EXPECT_EQ(group.types[1].typeId, fourCC("mono"));
        EXPECT_EQ(group.types[2].typeId, fourCC("mtos"));
        for (const RtasPlugInType& t : group.types)
            EXPECT_TRUE(t.enabled);
        EXPECT_TRUE(group.wantsMidi);
        // Six outputs make three pairs; 1+2 is not listed, which leaves two.
        EXPECT_EQ(group.outputPairs, (std::vector<std::string>{"Out 3+4", "Out 5+6"}));
    }
}

TEST(RtasDescription, NamesAreCutTo254CharactersAndGoneAfterRelease) {
    std::string longName(300, 'n');
    SetRtasDescription(nullptr, longName.c_str(), 0, 2, 0);
    EXPECT_EQ(std::strlen(RtasProductName()), 254u);
    EXPECT_STREQ(RtasManufacturerName(), "");
    EXPECT_EQ(RtasWantsMidi(), 0);
    EXPECT_EQ(RtasTypeOption(), 0);
    // The second release has nothing left to free and must do no harm.
    ReleaseRtasDescription();
    ReleaseRtasDescription();
    EXPECT_STREQ(RtasProductName(), "");

    SetRtasDescription("Ardent Derad", "Orvix NX Brio", fourCC("OCPB"), 6, 3);
    ReleaseRtasDescription();
    EXPECT_EQ(GetRtasDescriptionValue(1), 0u);
    // Without a description the count falls back to 2, not 0; setting 6 before makes that visible.
    EXPECT_EQ(RtasOutputCount(), 2);
    EXPECT_EQ(RtasWantsMidi(), 0);
    EXPECT_EQ(RtasTypeOption(), 0);
}
