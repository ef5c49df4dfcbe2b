// Bitmaps by name, their nine-part tiling and the bitmap fonts.
#include "editor/EBitmap.h"
#include "editor/EBitmapFont.h"
#include "editor/EBitmapManager.h"
#include "editor/tests/XmlTestSupport.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/win32/Resource.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace edtest;
using namespace VSTGUI;

namespace {

// An image whose every pixel comes from `color`.
CBitmap* paint(int w, int h, const std::function<CColor(int, int)>& color) {
    auto* b = new CBitmap(w, h);
    COffscreenContext c(b);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            c.setFillColor(color(x, y));
            c.drawRect(CRect(x, y, x + 1, y + 1), kDrawFilled);
        }
    return b;
}

TEST(EBitmapManager, LoadsOnceAndRetriesWhatIsMissing) {
    EBitmapManager m;
    EXPECT_EQ(m.getBitmap(""), nullptr);
    EXPECT_EQ(m.getBitmapFont(""), nullptr);
    EXPECT_TRUE(m.bitmaps().empty());

    EBitmap* a = m.getBitmap("BG_Bottom.png");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(m.getBitmap("BG_Bottom.png"), a);
    EXPECT_EQ(a->getName(), "BG_Bottom.png");
    EXPECT_EQ(a->getWidth(), 8);

    EXPECT_EQ(m.getBitmap("Late.png"), nullptr);
    EXPECT_EQ(m.getBitmapFont("Late.png"), nullptr);
    EXPECT_EQ(m.bitmaps().count("Late.png"), 0u);
    // The resource turns up (a module loaded later): the next request finds it.
    win32::ResourceData bytes = win32::findResource(nullptr, "PNG/DSP_Menu.png");
    ASSERT_TRUE(bytes);
    const win32::ResourceEntry entries[] = {{"PNG/Late.png", bytes.data, bytes.data + bytes.size},
                                            {nullptr, nullptr, nullptr}};
    win32::ResourceTableRegistration late("late", entries);
    EBitmap* later = m.getBitmap("Late.png");
    ASSERT_NE(later, nullptr);
    EBitmapFont* font = m.getBitmapFont("Late.png");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(m.getBitmapFont("Late.png"), font);
    EXPECT_EQ(font->getBitmap(), later);

    // A holder's reference outlives the manager's release.
    later->remember();
    m.releaseAll();
    EXPECT_TRUE(m.bitmaps().empty() && m.fonts().empty());
    EXPECT_EQ(later->getNbReference(), 1);
    later->forget();
}

TEST(EBitmapManager, BitmapsElementRoundTrip) {
    EBitmapManager m;
    Doc doc = parse(
        R"(<Editor><Bitmaps>)"
        R"(<anything Name="DSP_Menu.png" Tile="YES"><TileInsetRect left="3" top="2" right="19"/></anything>)"
        R"(<bmp1 Name="Missing.png" Tile="true"/><bmp2/>)"
        R"(<bmp3 Name="BG_Bottom.png"/></Bitmaps></Editor>)");
    m.readBitmaps(root(doc));
    ASSERT_EQ(m.bitmaps().size(), 2u);
    EBitmap* menu = m.getBitmap("DSP_Menu.png");
    EXPECT_EQ(menu->getTileMode(), 1);
    EXPECT_EQ(menu->getInsetRect().right, 19.f);
    EXPECT_EQ(menu->getInsetRect().bottom, 0.f);
    EXPECT_EQ(m.getBitmap("BG_Bottom.png")->getTileMode(), 0);

    Doc out = newDoc("Editor");
    m.writeBitmaps(root(out));
    m.writeBitmaps(root(out)); // a second export reuses the elements
    EXPECT_EQ(
        text(Ardent::findXmlChild(root(out), "Bitmaps")),
        R"(<Bitmaps><bmp00128 Name="BG_Bottom.png" Tile="false">)"
        R"(<TileInsetRect left="0" top="0" right="0" bottom="0"/></bmp00128>)"
        R"(<bmp00129 Name="DSP_Menu.png" Tile="true"><TileInsetRect left="3" top="2" right="19" bottom="0"/>)"
        R"(</bmp00129></Bitmaps>)");
}

// Bitmaps loaded ahead without a manager: what loads is kept (missing and nameless entries are
// not), and a manager adopting them keeps what it already handed out and still applies the tiling
// when it reads the element.
TEST(EBitmapManager, BitmapsLoadedAheadAreAdoptedWithoutReplacingHeldOnes) {
    Doc doc = parse(R"(<Editor><Bitmaps><a Name="DSP_Menu.png" Tile="true"/><b Name="Missing.png"/><c/>)"
                    R"(<d Name=""/><e Name="BG_Bottom.png"/></Bitmaps></Editor>)");
    std::vector<EBitmap*> loaded = EBitmapManager::loadListedBitmaps(root(doc));
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0]->getName(), "DSP_Menu.png");
    EXPECT_EQ(loaded[1]->getName(), "BG_Bottom.png");
    EXPECT_TRUE(EBitmapManager::loadListedBitmaps(root(parse("<Editor/>"))).empty());

    EBitmapManager m;
    EBitmap* held = m.getBitmap("BG_Bottom.png");
    ASSERT_NE(held, nullptr);
    EBitmap* ahead = loaded[0];
    m.adoptBitmaps(loaded);
    ASSERT_EQ(m.bitmaps().size(), 2u);
    EXPECT_EQ(m.getBitmap("BG_Bottom.png"), held);
    EXPECT_EQ(m.getBitmap("DSP_Menu.png"), ahead);
    EXPECT_EQ(ahead->getNbReference(), 1);
    m.readBitmaps(root(doc));
    EXPECT_EQ(m.getBitmap("DSP_Menu.png"), ahead);
    EXPECT_EQ(ahead->getTileMode(), 1);
    EXPECT_EQ(m.bitmaps().size(), 2u);
}

TEST(EBitmap, NinePartTilingKeepsTheBordersAndRepeatsTheMiddle) {
    // Column x of the source is red x * 8; rows 0-1 and 9 are the top and bottom borders.
    CBitmap* source = paint(30, 10, [](int x, int y) {
        return MakeCColor(static_cast<unsigned char>(x * 8), y == 0 ? 1 : 0, 0);
    });
    EBitmap tiled(*source);
    source->forget();
    tiled.setTileMode(1);
    tiled.setInsetRect(EFloatRect{3, 2, 19, 1});
    COffscreenContext target(nullptr, 60, 10, kBlackCColor);
    tiled.draw(&target, CRect(0, 0, 60, 10), CPoint(7, 7)); // the offset is not used when tiling
    for (int x = 0; x < 60; ++x) {
        int expected = x < 3 ? x : x >= 41 ? x - 30 : 3 + (x - 3) % 8;
        EXPECT_EQ(target.getPixel(x, 5).red, expected * 8) << x;
    }
    EXPECT_EQ(target.getPixel(20, 0).green, 1);
    EXPECT_EQ(target.getPixel(20, 1).green, 0);

    CRect parts[9];
    EBitmap::calcPartRects(CRect(0, 0, 10, 10), EFloatRect{6, 0, 6, 0}, parts); // crossing insets
    EXPECT_EQ(parts[8], CRect(4, 0, 6, 10));
    EXPECT_EQ(parts[1], CRect(0, 0, 4, 10));
}

TEST(EBitmapFont, MeasuresCellsByMarkerOrByCount) {
    CBitmap* plain = paint(6, 864, [](int, int) { return kWhiteCColor; });
    EBitmapFont font(plain);
    plain->forget();
    EXPECT_EQ(font.getCharCount(), 96);
    EXPECT_EQ(font.getCharHeight(), 9);
    EXPECT_EQ(font.getGlyphWidth(0), 6);
    EXPECT_EQ(font.getGlyphWidth(95), 6);
    EXPECT_EQ(font.getStringWidth("AB"), 12);
    EXPECT_EQ(font.getStringWidth("A\x01\x7f\xc3\xa9"
                                  "B"),
              18); // DEL is the last cell; bytes above 127 are not
    EXPECT_EQ(font.getStringWidth(nullptr), 0);

    // Markers in the first row of the cells: cell height 12, glyph widths from each cell's marker.
    CBitmap* marked = paint(10, 300, [](int x, int y) {
        if (y % 12 == 0 && x == (y == 0 ? 4 : 8)) return EBitmapFont::kMarkerColor;
        return kBlackCColor;
    });
    EBitmapFont m(marked);
    marked->forget();
    EXPECT_EQ(m.getCharHeight(), 12);
    EXPECT_EQ(m.getCharCount(), 25);
    EXPECT_EQ(m.getGlyphWidth(0), 3);
    EXPECT_EQ(m.getGlyphWidth(1), 7);
    EXPECT_EQ(m.getStringWidth(" !"), 10);

    auto copy = std::unique_ptr<EBitmapFont, void (*)(EBitmapFont*)>(static_cast<EBitmapFont*>(m.newCopy()),
                                                                     [](EBitmapFont* f) { f->forget(); });
    EXPECT_EQ(copy->getBitmap(), m.getBitmap());
    EXPECT_EQ(copy->getNbReference(), 1);
    EXPECT_EQ(m.getBitmap()->getNbReference(), 2);
}

TEST(EBitmapFont, DrawsGlyphCellsClippedToTheRectangle) {
    // 96 cells of 9 rows, 6 wide: row 0 of a cell is the marker row, rows 1-8 the glyph. The glyph
    // of "A" is solid white, every other glyph empty.
    CBitmap* image = paint(6, 864, [](int, int y) {
        return y / 9 == 'A' - 32 && y % 9 != 0 ? kWhiteCColor : kTransparentCColor;
    });
    EBitmapFont font(image);
    image->forget();
    COffscreenContext target(nullptr, 40, 20, kBlackCColor);
    font.drawString(&target, CRect(10, 2, 20, 19), "A", 0, 32, 1.f);
    EXPECT_EQ(target.getPixel(10, 2), kWhiteCColor);
    EXPECT_EQ(target.getPixel(15, 9), kWhiteCColor);
    EXPECT_EQ(target.getPixel(16, 2), kBlackCColor);  // 6 pixels wide
    EXPECT_EQ(target.getPixel(10, 10), kBlackCColor); // 8 rows high

    COffscreenContext clipped(nullptr, 40, 20, kBlackCColor);
    font.drawString(&clipped, CRect(10, 2, 16, 19), "A", 0, 64, 1.f); // bottom: rows 10..17
    EXPECT_EQ(clipped.getPixel(15, 12), kWhiteCColor);
    EXPECT_EQ(clipped.getPixel(16, 12), kBlackCColor);
    EXPECT_EQ(clipped.getPixel(12, 9), kBlackCColor);

    COffscreenContext centred(nullptr, 40, 20, kBlackCColor);
    font.drawString(&centred, CRect(0, 0, 40, 20),
                    "\x01"
                    "A\xff",
                    1, 0, 1.f); // unknown bytes take no room
    EXPECT_EQ(centred.getPixel(17, 6), kWhiteCColor);
    EXPECT_EQ(centred.getPixel(16, 6), kBlackCColor);
    EXPECT_EQ(centred.getPixel(22, 6), kWhiteCColor);
    EXPECT_EQ(centred.getPixel(23, 6), kBlackCColor);
}

// A text wider than its box shows its start from the box's left edge, whatever the alignment, in
// whole glyphs: no glyph is cut through at either edge.
TEST(EBitmapFont, ATextWiderThanItsBoxShowsItsStartInWholeGlyphs) {
    CBitmap* image = paint(6, 864, [](int, int y) { return y % 9 != 0 ? kWhiteCColor : kTransparentCColor; });
    EBitmapFont font(image);
    image->forget();
    for (int align : {0, 1, 2}) {
        SCOPED_TRACE(align);
        COffscreenContext target(nullptr, 40, 10, kBlackCColor);
        font.drawString(&target, CRect(5, 0, 25, 10), "ABCDEF", align, 32, 1.f); // 36 pixels into 20
        for (int x = 0; x < 40; ++x)
            EXPECT_EQ(target.getPixel(x, 3), x >= 5 && x < 23 ? kWhiteCColor : kBlackCColor) << x;
    }
    // One that fits keeps its alignment.
    COffscreenContext right(nullptr, 40, 10, kBlackCColor);
    font.drawString(&right, CRect(5, 0, 25, 10), "AB", 2, 32, 1.f);
    EXPECT_EQ(right.getPixel(12, 3), kBlackCColor);
    EXPECT_EQ(right.getPixel(13, 3), kWhiteCColor);
    EXPECT_EQ(right.getPixel(24, 3), kWhiteCColor);
}

// A text drawn again comes from the font's image of it: the alpha of each call still applies, and a
// new font image replaces what was drawn from the old one.
TEST(EBitmapFont, RepeatedTextsFollowTheAlphaAndTheFontsImage) {
    auto glyphs = [](char lit) {
        return paint(6, 864, [lit](int, int y) {
            return y / 9 == lit - 32 && y % 9 != 0 ? kWhiteCColor : kTransparentCColor;
        });
    };
    CBitmap* aLit = glyphs('A');
    EBitmapFont font(aLit);
    aLit->forget();
    for (float alpha : {1.f, 0.5f, 1.f}) {
        COffscreenContext target(nullptr, 20, 10, kBlackCColor);
        font.drawString(&target, CRect(0, 0, 20, 10), "AB", 0, 32, alpha);
        const uint8_t level = target.getPixel(2, 3).red;
        EXPECT_NEAR(level, alpha * 255, 1) << alpha;
        EXPECT_EQ(target.getPixel(8, 3), kBlackCColor) << alpha;
    }
    CBitmap* bLit = glyphs('B');
    font.setBitmap(bLit);
    bLit->forget();
    COffscreenContext target(nullptr, 20, 10, kBlackCColor);
    font.drawString(&target, CRect(0, 0, 20, 10), "AB", 0, 32, 1.f);
    EXPECT_EQ(target.getPixel(2, 3), kBlackCColor);
    EXPECT_EQ(target.getPixel(8, 3), kWhiteCColor);
}

} // namespace
