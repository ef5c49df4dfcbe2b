// The committed banner is what the generator draws, in the size and pixel format the dialog's
// bitmap resource has.
#include "tools/banner/Banner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Banner, TheCommittedImageIsTheGeneratorsIn24BitRgb) {
    const std::string root = ORVIX_SOURCE_DIR;
    const std::string fontBytes = readFile(root + "/resources/reflash/PNG/FNT_LCD_5x7_White.png");
    VSTGUI::CBitmap font(0, 0);
    ASSERT_TRUE(font.loadPNG(fontBytes.data(), fontBytes.size()));
    VSTGUI::CBitmap* drawn = banner::draw(font);
    ASSERT_NE(drawn, nullptr);

    const std::string committed = readFile(root + "/resources/reflash/BITMAP/129");
    // The PNG signature (8 bytes) and the whole IHDR chunk (25) make 33, so the two header bytes
    // read next exist.
    ASSERT_GT(committed.size(), 33u);
    // Signature 8, chunk length 4, chunk type 4, width 4 and height 4 put the bit depth at offset
    // 24 and the colour type at 25.
    EXPECT_EQ(static_cast<unsigned char>(committed[24]), 8) << "8 bits per channel";
    EXPECT_EQ(static_cast<unsigned char>(committed[25]), 2) << "RGB without alpha";
    VSTGUI::CBitmap stored(0, 0);
    ASSERT_TRUE(stored.loadPNG(committed.data(), committed.size()));
    ASSERT_EQ(stored.getWidth(), banner::kWidth);
    ASSERT_EQ(stored.getHeight(), banner::kHeight);
    // Counted over the whole image, so a mismatch gives one failure with its extent instead of up
    // to 30000.
    long differing = 0;
    for (int y = 0; y < banner::kHeight; ++y)
        for (int x = 0; x < banner::kWidth; ++x)
            if (drawn->getPixel(x, y) != stored.getPixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
    // The title's dots are there: the sweep alone has no near-white pixel.
    bool title = false;
    // Row 12 is the last pixel row of the title's top dots, which start at 10. The sweep's red
    // ends at 80, the title's is 235.
    for (int x = 16; x < 200 && !title; ++x)
        title = drawn->getPixel(x, 12).red > 200;
    EXPECT_TRUE(title);
    drawn->forget();

    // An image that was never loaded takes draw's early return.
    VSTGUI::CBitmap none(0, 0);
    EXPECT_EQ(banner::draw(none), nullptr);
}

} // namespace
