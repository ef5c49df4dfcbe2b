/*
 * Checks what drawing calls leave in memory, pixel by pixel. The tests draw either straight into
 * an offscreen context or through a frame, whose idle() draws the views that need it into the back
 * buffer; the pixels are then read back, in one case after a round through a PNG file. Shapes and
 * bitmaps are held against exact colours or blends within a small tolerance, text by counting lit
 * pixels or comparing whole images. Frames and bitmaps are reference counted, so a test releases
 * with forget() what it made and did not hand to a frame. The last test covers the byte conversion
 * of texts.
 */
#include "GuiTestSupport.h"

#include "platform/gui/COffscreenContext.h"
#include "platform/gui/TextEncoding.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadPageFaults.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <utility>


using namespace VSTGUI;
using namespace guitest;

namespace {

// A view that draws whatever the test gives it.
class Painter : public CView {
public:
    Painter(const CRect& size, std::function<void(CDrawContext*, const CRect&)> paint)
        : CView(size), paint_(std::move(paint)) {}
    // Here size is the view's own rectangle from CView. A function that captures by reference
    // needs those locals alive until the last drawing.
    void draw(CDrawContext* context) override { paint_(context, size); }

private:
    std::function<void(CDrawContext*, const CRect&)> paint_;
};

// A failed load is not reported: the bitmap is returned either way, and the test notices by the
// size it asserts. The caller releases it.
CBitmap* readPNG(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto* b = new CBitmap(0, 0);
    b->loadPNG(bytes.data(), bytes.size());
    return b;
}

// Channels within `tolerance` of the expected colour.
testing::AssertionResult near(const CColor& got, const CColor& want, int tolerance = 2) {
    // Some slack is needed since blending rounds: half of white over black is 127.5 and may be
    // stored as 127 or 128.
    auto close = [&](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (close(got.red, want.red) && close(got.green, want.green) && close(got.blue, want.blue) &&
        close(got.alpha, want.alpha))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "got (" << int(got.red) << ", " << int(got.green) << ", " << int(got.blue) << ", "
           << int(got.alpha) << "), want (" << int(want.red) << ", " << int(want.green) << ", "
           << int(want.blue) << ", " << int(want.alpha) << ")";
}

// Right and bottom edges are outside, as for drawn rectangles. The match is exact, so the blended
// rim pixels of a glyph do not count, just the fully covered ones.
int countColour(const CBitmap* b, const CRect& area, const CColor& c) {
    int n = 0;
    for (int y = int(area.top); y < int(area.bottom); ++y)
        for (int x = int(area.left); x < int(area.right); ++x)
            if (b->getPixel(x, y) == c) ++n;
    return n;
}

// Neither black nor a pure colour, so it differs from the frame's background and shows how much a
// blend lets through.
constexpr CColor kGround = {40, 40, 40, 255};

TEST(Drawing, FrameRendersShapesTextAndBitmapIntoTheWrittenImage) {
    auto* frame = new CFrame(CRect(0, 0, 200, 100));
    auto* container = new CViewContainer(CRect(20, 10, 180, 90));
    container->setBackgroundColor(kGround);
    auto* strip = new CBitmap("Test_Strip.png");
    ASSERT_TRUE(strip->isLoaded());
    // Everything below is drawn in the container's coordinates, i.e. shifted by (20, 10).
    container->addView(new Painter(CRect(0, 0, 160, 80), [&](CDrawContext* c, const CRect&) {
        c->setFillColor(kRedCColor);
        // In the frame this is (30, 20)-(50, 40), so the last red pixel is (49, 39).
        c->drawRect(CRect(10, 10, 30, 30), kDrawFilled);
        c->setFrameColor(kGreenCColor);
        // A line takes in both of its end points, unlike a rectangle: frame (60, 20) up to and
        // including (80, 20).
        c->moveTo(CPoint(40, 10));
        c->lineTo(CPoint(60, 10));
        // The offset (4, 0) picks the strip's right half, whose green has alpha 128; halved that
        // is 64 of 255, about a quarter. Over the ground's 40 this gives 40 x 0.75 = 30 for red
        // and blue and 30 + 64 = 94 for green.
        strip->draw(c, CRect(70, 10, 74, 14), CPoint(4, 0), 0.5f); // right half at half alpha
        strip->draw(c, CRect(80, 10, 88, 14));
        c->setFont(kNormalFont, 24, kBoldFace);
        c->setFontColor(kYellowCColor);
        c->drawString("WW", CRect(100, 40, 140, 80), kLeftText, false);
    }));
    frame->addView(container);
    frame->idle();
    // The probes read the image after writing and loading it, so the PNG's way out and in is
    // tested along with the drawing.
    const std::string path = testsupport::root() + "/frame.png";
    ASSERT_TRUE(frame->getBackBuffer()->writePNG(path));
    // Released after idle(), as the painter's function uses the strip through a captured
    // reference.
    strip->forget();
    frame->forget();

    CBitmap* image = readPNG(path);
    ASSERT_EQ(image->getWidth(), 200);
    ASSERT_EQ(image->getHeight(), 100);
    struct Probe {
        int x, y;
        CColor want;
    };
    const Probe probes[] = {
        {5, 5, kBlackCColor}, // frame background
        {20, 10, kGround},    // container corner
        {30, 20, kRedCColor},
        {49, 39, kRedCColor}, // rectangle, both ends
        {50, 20, kGround},
        {30, 40, kGround}, // right and bottom edges are outside
        {60, 20, kGreenCColor},
        {80, 20, kGreenCColor}, // line, both end points
        {59, 20, kGround},
        {81, 20, kGround},
        {70, 21, kGround},
        {90, 20, {30, 94, 30, 255}}, // green at 128 x 0.5 over the ground
        {90, 23, kGround},           // transparent source part
        {100, 20, kRedCColor},
        {100, 23, kBlueCColor},        // bitmap without offset: left half
        {104, 20, {20, 148, 20, 255}}, // green at 128 over the ground
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(near(image->getPixel(p.x, p.y), p.want)) << p.x << ", " << p.y;

    // The text lies inside its rectangle (frame (120, 50)-(160, 90)), in its colour.
    EXPECT_GT(countColour(image, CRect(120, 50, 160, 90), kYellowCColor), 20);
    EXPECT_EQ(countColour(image, CRect(160, 50, 200, 100), kYellowCColor), 0);
    EXPECT_EQ(countColour(image, CRect(100, 10, 200, 50), kYellowCColor), 0);
    image->forget();
}

TEST(Drawing, TextFollowsItsAlignment) {
    struct Case {
        CHoriTxtAlign align;
        CRect inked;
        CRect blank;
    };
    const Case cases[] = {
        {kLeftText, CRect(0, 0, 60, 40), CRect(100, 0, 160, 40)},
        {kRightText, CRect(100, 0, 160, 40), CRect(0, 0, 60, 40)},
        {kCenterText, CRect(60, 0, 100, 40), CRect(0, 0, 30, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.align);
        COffscreenContext ctx(nullptr, 160, 40);
        ctx.setFont(kNormalFontBig, 20);
        ctx.setFontColor(kWhiteCColor);
        EXPECT_GT(ctx.getStringWidth("IIIIII"), 10);
        ctx.drawString("IIIIII", CRect(0, 0, 160, 40), c.align, false);
        EXPECT_GT(countColour(ctx.getBitmap(), c.inked, kWhiteCColor), 0);
        EXPECT_EQ(countColour(ctx.getBitmap(), c.blank, kWhiteCColor), 0);
        // Vertically centred: nothing in the top and bottom rows.
        EXPECT_EQ(countColour(ctx.getBitmap(), CRect(0, 0, 160, 4), kWhiteCColor), 0);
        EXPECT_EQ(countColour(ctx.getBitmap(), CRect(0, 36, 160, 40), kWhiteCColor), 0);
    }
}

// The pixels of `text` drawn white on black in a 160 x 40 context.
std::vector<CColor> textPixels(const char* text, CFontRef font, CCoord size = 20) {
    COffscreenContext ctx(nullptr, 160, 40);
    ctx.setFont(font, size);
    ctx.setFontColor(kWhiteCColor);
    ctx.drawString(text, CRect(0, 0, 160, 40), kLeftText, true);
    std::vector<CColor> pixels;
    // Row after row: the pixel (x, y) is at index y * 160 + x, which the test of the font family
    // relies on.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 160; ++x)
            pixels.push_back(ctx.getPixel(x, y));
    return pixels;
}

TEST(Drawing, TextThatIsNotUtf8IsDrawnAndDoesNotStopLaterDrawing) {
    // Texts from outside (a unit's patch names) may hold any bytes.
    const char* texts[] = {"Pad \xE9t\xE9", "\xC3", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        COffscreenContext ctx(nullptr, 160, 40);
        ctx.setFont(kNormalFontBig, 20);
        ctx.setFontColor(kWhiteCColor);
        EXPECT_GT(ctx.getStringWidth(text), 5);
        ctx.drawString(text, CRect(0, 0, 160, 40), kLeftText, false);
        EXPECT_GT(countColour(ctx.getBitmap(), CRect(0, 0, 160, 40), kWhiteCColor), 0);
        // A cairo context keeps its first error and ignores the drawing after it, and text that is
        // not UTF-8 is such an error. The red square shows that the context still draws.
        ctx.setFillColor(kRedCColor);
        ctx.drawRect(CRect(150, 0, 160, 10), kDrawFilled);
        EXPECT_EQ(ctx.getPixel(155, 5), kRedCColor);
    }
    // Windows-1252 bytes draw the glyphs of the characters they stand for.
    EXPECT_EQ(textPixels("Pad \xE9t\xE9", kNormalFont), textPixels("Pad \xC3\xA9t\xC3\xA9", kNormalFont));
    EXPECT_EQ(textPixels("\x80 \x9C", kNormalFont), textPixels("\xE2\x82\xAC \xC5\x93", kNormalFont));
    // Guards the comparisons above: were the accented letters left out on both sides, those would
    // pass as well.
    EXPECT_NE(textPixels("Pad \xE9t\xE9", kNormalFont), textPixels("Pad ", kNormalFont));
}

TEST(Drawing, EveryFaceNameDrawsInThePinnedFamily) {
    // Whatever Arial or Symbol resolve to on this machine, the windows draw in one family.
    CFontDesc pinned(pinnedFontFamily("Arial"), 12);
    CFontDesc arial("Arial", 12), symbol("Symbol", 12), helvetica("Helvetica", 12);
    const auto want = textPixels("Oscillator 1 Wave", &pinned, 12);
    EXPECT_STREQ(pinnedFontFamily("Arial"), "DejaVu Sans");
    EXPECT_EQ(textPixels("Oscillator 1 Wave", &arial, 12), want);
    EXPECT_EQ(textPixels("Oscillator 1 Wave", &symbol, 12), want);
    EXPECT_EQ(textPixels("Oscillator 1 Wave", &helvetica, 12), want);
    // Measuring uses the same layout as drawing: the text's last lit column is within its width.
    COffscreenContext ctx(nullptr, 160, 40);
    ctx.setFont(&arial, 12);
    const CCoord width = ctx.getStringWidth("Oscillator 1 Wave");
    EXPECT_GT(ctx.getStringHeight("Oscillator 1 Wave"), 12);
    EXPECT_LT(ctx.getStringHeight("Oscillator 1 Wave"), 18);
    // Columns are walked from left to right, so the last assignment leaves the rightmost lit one.
    // The measured width may exceed it by less than 3 pixels or fall short by less than 1.
    int lastLit = -1;
    for (int x = 0; x < 160; ++x)
        for (int y = 0; y < 40; ++y)
            if (want[y * 160 + x] != kBlackCColor) lastLit = x;
    EXPECT_GT(lastLit, width - 3);
    EXPECT_LT(lastLit, width + 1);
}

// A transparent offscreen is left as the allocator gave it (zero): a 4 MB image must not be
// written page by page when it is made. Page faults are counted, no time is involved.
TEST(Drawing, ANewOffscreenHoldsItsBackgroundAndATransparentOneIsNotWritten) {
    // The count is taken before a pixel is read, as reading touches pages too. 1024 x 1024 pixels
    // of 4 bytes are 4 MB, or 1,024 pages of 4 KB; writing them would fault in each, so fewer than
    // 512 shows it was not done.
    const long before = testsupport::threadPageFaults();
    COffscreenContext clear(nullptr, 1024, 1024, kTransparentCColor);
    const long faults = testsupport::threadPageFaults() - before;
    if (testsupport::kFaultsCountOurPagesOnly) EXPECT_LT(faults, 512) << "a cleared image faults in its 1,024 pages";
    for (auto [x, y] : {std::pair{0, 0}, std::pair{1023, 1023}, std::pair{512, 700}})
        EXPECT_EQ(clear.getPixel(x, y).alpha, 0);

    COffscreenContext blue(nullptr, 8, 8, kBlueCColor);
    EXPECT_EQ(blue.getPixel(7, 7), kBlueCColor);
    // Without a colour the background is black, which other tests here count on when they look for
    // untouched pixels.
    COffscreenContext black(nullptr, 8, 8);
    EXPECT_EQ(black.getPixel(0, 0), kBlackCColor);
}

TEST(Drawing, ShapesCoverTheirPixels) {
    COffscreenContext ctx(nullptr, 60, 60);
    const CBitmap* px = ctx.getBitmap();

    ctx.setFrameColor(kWhiteCColor);
    // The outline lies wholly inside the rectangle: column 9 is lit, column 10 is not, and the
    // middle stays empty.
    ctx.drawRect(CRect(0, 0, 10, 10));
    EXPECT_EQ(px->getPixel(0, 0), kWhiteCColor);
    EXPECT_EQ(px->getPixel(9, 9), kWhiteCColor);
    EXPECT_EQ(px->getPixel(9, 0), kWhiteCColor);
    EXPECT_EQ(px->getPixel(5, 5), kBlackCColor);
    EXPECT_EQ(px->getPixel(10, 5), kBlackCColor);

    // A width of 3 spreads evenly around y = 5, over rows 4 to 6; the pen still ends on the given
    // point.
    ctx.setLineWidth(3);
    ctx.setFrameColor(kRedCColor);
    ctx.moveTo(CPoint(20, 5));
    ctx.lineTo(CPoint(30, 5));
    EXPECT_EQ(px->getPixel(25, 4), kRedCColor);
    EXPECT_EQ(px->getPixel(25, 6), kRedCColor);
    EXPECT_EQ(px->getPixel(25, 8), kBlackCColor);
    EXPECT_EQ(ctx.getPenLocation(), CPoint(30, 5));
    ctx.setLineWidth(1);

    // The slanted edge runs where x + (y - 20) = 20: (2, 22) gives 4 and is inside, (17, 37) gives
    // 34 and is outside.
    const CPoint triangle[] = {{0, 20}, {20, 20}, {0, 40}};
    ctx.setFillColor(kGreenCColor);
    ctx.drawPolygon(triangle, 3, kDrawFilled);
    EXPECT_EQ(px->getPixel(2, 22), kGreenCColor);
    EXPECT_EQ(px->getPixel(17, 37), kBlackCColor);

    // A filled arc from 0 to 90 degrees is the lower right quarter.
    ctx.setFillColor(kBlueCColor);
    // The centre is (40, 40). With y pointing down the angles run clockwise from the right, and
    // one pixel in each quarter shows that the other three stay empty.
    ctx.drawArc(CRect(20, 20, 60, 60), 0.f, 90.f, kDrawFilled);
    EXPECT_EQ(px->getPixel(48, 45), kBlueCColor);
    EXPECT_EQ(px->getPixel(30, 30), kBlackCColor);
    EXPECT_EQ(px->getPixel(48, 30), kBlackCColor);
    EXPECT_EQ(px->getPixel(30, 48), kBlackCColor);

    ctx.drawPoint(CPoint(59, 0), kYellowCColor);
    EXPECT_EQ(px->getPixel(59, 0), kYellowCColor);
    EXPECT_EQ(px->getPixel(58, 0), kBlackCColor);

    // The alpha stays set on the context, so this comes last. White at half strength over black is
    // 127.5, stored as about 128.
    ctx.setGlobalAlpha(0.5f);
    ctx.setFillColor(kWhiteCColor);
    ctx.drawRect(CRect(40, 0, 50, 10), kDrawFilled);
    EXPECT_TRUE(near(px->getPixel(45, 5), {128, 128, 128, 255}));
}

TEST(Drawing, ClipAndOffsetAreHonoured) {
    COffscreenContext ctx(nullptr, 40, 40);
    ctx.setOffset(CPoint(10, 10));
    ctx.setClipRect(CRect(0, 0, 10, 10)); // target (10, 10)-(20, 20)
    // The clip is read back in the coordinates it was set in, before the offset is added.
    EXPECT_EQ(ctx.getClipRect(), CRect(0, 0, 10, 10));
    ctx.setFillColor(kRedCColor);
    ctx.setFontColor(kRedCColor);
    // The text is drawn in the same red as the rectangle, so a glyph that got past the clip would
    // lift the count above 10 x 10 = 100.
    ctx.drawString("IIIII", CRect(-10, -10, 30, 30));
    ctx.drawRect(CRect(-10, -10, 30, 30), kDrawFilled);
    const CBitmap* px = ctx.getBitmap();
    EXPECT_EQ(countColour(px, CRect(0, 0, 40, 40), kRedCColor), 100);
    EXPECT_EQ(px->getPixel(10, 10), kRedCColor);
    EXPECT_EQ(px->getPixel(19, 19), kRedCColor);
    EXPECT_EQ(px->getPixel(20, 19), kBlackCColor);

    ctx.resetClipRect();
    // With the offset this is (30, 30)-(40, 40): resetting the clip leaves the offset in force.
    ctx.drawRect(CRect(20, 20, 30, 30), kDrawFilled);
    EXPECT_EQ(px->getPixel(39, 39), kRedCColor);
}

TEST(Drawing, OnlyDirtyViewsAreDrawnAgain) {
    RecordingListener listener;
    auto* frame = new CFrame(CRect(0, 0, 100, 50));
    auto* left = new RecordingControl(CRect(0, 0, 50, 50), &listener, 1, kRedCColor);
    auto* right = new RecordingControl(CRect(50, 0, 100, 50), &listener, 2, kBlueCColor);
    frame->addView(left);
    frame->addView(right);
    frame->idle();
    EXPECT_EQ(left->draws, 1);
    EXPECT_EQ(right->draws, 1);
    frame->idle();
    EXPECT_EQ(left->draws, 1); // nothing changed

    right->setValue(0.7f); // a new value makes the control dirty
    // Set after the value, yet in time: the drawing waits for the next idle().
    right->color = kGreenCColor;
    frame->idle();
    EXPECT_EQ(left->draws, 1);
    EXPECT_EQ(right->draws, 2);
    EXPECT_EQ(frame->getBackBuffer()->getPixel(75, 25), kGreenCColor);

    // A hidden control is not drawn; its area shows what lies below.
    left->setVisible(false);
    frame->idle();
    EXPECT_EQ(left->draws, 1);
    EXPECT_EQ(frame->getBackBuffer()->getPixel(25, 25), kBlackCColor);

    // The area lies within the right control, so that one is drawn again although its value did
    // not change.
    frame->invalidate(CRect(60, 10, 70, 20));
    frame->idle();
    EXPECT_EQ(right->draws, 3);
    frame->forget();
}

// Case does not matter and the type may stand before the name, but a bare name does not find
// Yellow.png, which has to be asked for as SKIN/Yellow.png.
TEST(Bitmaps, ResourcesAreFoundByFileNameOrTypeAndName) {
    struct Case {
        const char* name;
        bool loaded;
        int width;
        int height;
    };
    const Case cases[] = {
        {"Test_Strip.png", true, 8, 4}, {"PNG/Test_Strip.png", true, 8, 4},
        {"test_strip.PNG", true, 8, 4}, {"SKIN/Yellow.png", true, 3, 3},
        {"Yellow.png", false, 0, 0},    {"Missing.png", false, 0, 0},
        {"Broken.png", false, 0, 0},    {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* b = new CBitmap(c.name);
        EXPECT_EQ(b->isLoaded(), c.loaded);
        EXPECT_EQ(b->getWidth(), c.width);
        EXPECT_EQ(b->getHeight(), c.height);
        // A bitmap that did not load draws nothing and reads as transparent.
        COffscreenContext ctx(nullptr, 8, 8, kBlackCColor);
        b->draw(&ctx, CRect(0, 0, 8, 8));
        // The comparison holds because the first pixel of the loaded images is opaque, so nothing
        // of the black shows through.
        EXPECT_EQ(ctx.getPixel(0, 0), c.loaded ? b->getPixel(0, 0) : kBlackCColor);
        b->forget();
    }
}

TEST(Bitmaps, PixelsReadBackUnpremultiplied) {
    auto* b = new CBitmap("Test_Strip.png");
    EXPECT_EQ(b->getPixel(0, 0), kRedCColor);
    EXPECT_EQ(b->getPixel(3, 3), kBlueCColor);
    // Cairo stores colours multiplied by their alpha, so the green is held as 128; getPixel
    // divides it out again and gives 255.
    EXPECT_EQ(b->getPixel(4, 0), (CColor{0, 255, 0, 128}));
    EXPECT_EQ(b->getPixel(7, 3), (CColor{0, 0, 0, 0}));
    // The strip is 8 pixels wide: reading just outside it on either side gives transparent black.
    EXPECT_EQ(b->getPixel(8, 0), (CColor{0, 0, 0, 0}));
    EXPECT_EQ(b->getPixel(-1, 0), (CColor{0, 0, 0, 0}));

    // A copy shares the pixels; a failed load keeps the pixels it had.
    CBitmap copy(*b);
    EXPECT_EQ(copy.getPixel(0, 0), kRedCColor);
    const std::string path = testsupport::root() + "/strip.png";
    ASSERT_TRUE(b->writePNG(path));
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(b->loadPNG(bytes.data(), bytes.size() / 2));
    EXPECT_FALSE(b->loadPNG(bytes.data(), 0));
    EXPECT_TRUE(b->isLoaded());
    EXPECT_EQ(b->getPixel(4, 0), (CColor{0, 255, 0, 128}));
    b->forget();
}

// An image without alpha (most of the editor's) reads back opaque in the one layout, its pixels
// stay whole for as long as any copy holds them, and it can be drawn into.
TEST(Bitmaps, OpaqueImagesLoadAsOpaqueArgbThatOutlivesTheLoad) {
    // The picture is built with cairo and written to memory, as a PNG without an alpha channel is
    // needed: columns 0 to 2 red, 3 to 5 blue.
    cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 6, 2);
    cairo_t* cr = cairo_create(rgb);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, 3, 2);
    cairo_fill(cr);
    cairo_destroy(cr);
    std::string bytes;
    cairo_surface_write_to_png_stream(
        rgb,
        [](void* into, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(into)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(rgb);

    auto* b = new CBitmap(0, 0);
    ASSERT_TRUE(b->loadPNG(bytes.data(), bytes.size()));
    EXPECT_EQ(cairo_image_surface_get_format(b->getPlatformBitmap()), CAIRO_FORMAT_ARGB32);
    auto* copy = new CBitmap(*b);
    // The original goes first, so the reads below depend on the copy alone keeping the pixels
    // alive.
    b->forget();
    EXPECT_EQ(copy->getPixel(0, 0), kRedCColor);
    EXPECT_EQ(copy->getPixel(5, 1), kBlueCColor);
    {
        // The inner block ends the context, and with it the drawing, before the bitmap is read.
        COffscreenContext into(copy);
        into.setFillColor(kGreenCColor);
        into.drawRect(CRect(5, 0, 6, 1), kDrawFilled);
    }
    EXPECT_EQ(copy->getPixel(5, 0), kGreenCColor);
    EXPECT_EQ(copy->getPixel(4, 0), kBlueCColor);
    COffscreenContext dest(nullptr, 6, 2, kBlackCColor);
    copy->draw(&dest, CRect(0, 0, 6, 2));
    EXPECT_EQ(dest.getPixel(1, 1), kRedCColor) << "drawn opaque";
    copy->forget();
}

TEST(Bitmaps, EmptyBitmapsCanBeDrawnIntoAndCopied) {
    auto* canvas = new CBitmap(10, 10);
    EXPECT_EQ(canvas->getPixel(5, 5), (CColor{0, 0, 0, 0}));
    {
        COffscreenContext into(canvas);
        into.setFillColor(CColor{255, 0, 0, 128});
        into.drawRect(CRect(0, 0, 5, 10), kDrawFilled);
    }
    EXPECT_TRUE(near(canvas->getPixel(2, 2), {255, 0, 0, 128}));
    // A count of 1 shows that the context kept no reference to the bitmap after its end.
    EXPECT_EQ(canvas->getNbReference(), 1);

    COffscreenContext source(nullptr, 10, 10, kGreenCColor);
    COffscreenContext dest(nullptr, 20, 20);
    // The context called is the source and the argument the target, whatever the name suggests:
    // the green goes into dest at (5, 5)-(15, 15).
    source.copyFrom(&dest, CRect(5, 5, 15, 15));
    EXPECT_EQ(dest.getPixel(5, 5), kGreenCColor);
    EXPECT_EQ(dest.getPixel(14, 14), kGreenCColor);
    EXPECT_EQ(dest.getPixel(4, 4), kBlackCColor);
    EXPECT_EQ(dest.getPixel(15, 15), kBlackCColor);
    canvas->forget();
}

} // namespace

namespace {

TEST(Drawing, BackgroundBitmapsOfViewsAndContainers) {
    auto* frame = new CFrame(CRect(0, 0, 40, 20));
    auto* yellow = new CBitmap("SKIN/Yellow.png");
    auto* strip = new CBitmap("Test_Strip.png");
    auto* container = new CViewContainer(CRect(20, 0, 40, 20), frame, yellow);
    container->setBackgroundColor(kGreenCColor);
    auto* view = new CView(CRect(0, 0, 8, 4));
    view->setBackground(strip);
    // setBackground takes a reference of its own beside the test's, hence 2.
    EXPECT_EQ(strip->getNbReference(), 2);
    frame->addView(view);
    frame->addView(container);
    frame->idle();
    const COffscreenContext* image = frame->getBackBuffer();
    EXPECT_EQ(image->getPixel(0, 0), kRedCColor);
    EXPECT_EQ(image->getPixel(0, 3), kBlueCColor);
    EXPECT_EQ(image->getPixel(20, 0), kYellowCColor); // the container's bitmap over its colour
    EXPECT_EQ(image->getPixel(22, 2), kYellowCColor);
    EXPECT_EQ(image->getPixel(25, 10), kGreenCColor);

    // Replacing the background releases the old one and redraws.
    view->setBackground(yellow);
    EXPECT_EQ(strip->getNbReference(), 1);
    frame->idle();
    EXPECT_EQ(image->getPixel(0, 0), kYellowCColor);
    EXPECT_EQ(image->getPixel(5, 0), kBlackCColor); // the yellow image is 3 pixels wide
    frame->forget();
    // The container and the view both used the yellow bitmap; with the frame gone the test's
    // reference is the one left.
    EXPECT_EQ(yellow->getNbReference(), 1);
    yellow->forget();
    strip->forget();
}

} // namespace

namespace {

TEST(Drawing, TiledPartRepeatsFromTheCornerAndStopsAtTheEdges) {
    // A 4 x 1 strip: red, green, blue, white; the part (1, 0, 3, 1) is green then blue.
    CBitmap* strip = new CBitmap(4, 1);
    {
        COffscreenContext c(strip);
        const CColor colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
        for (int x = 0; x < 4; ++x) {
            c.setFillColor(colours[x]);
            c.drawRect(CRect(x, 0, x + 1, 1), kDrawFilled);
        }
    }
    COffscreenContext target(nullptr, 12, 4);
    target.setOffset(CPoint(1, 0)); // the context's offset moves the tiles along
    // The offset moves the target to x = 3 to 7. Five columns filled by a part two wide give
    // green, blue, green, blue, green: the third tile is cut in half.
    target.drawBitmapTiled(strip, CRect(2, 1, 7, 3), CRect(1, 0, 3, 1));
    auto at = [&](int x, int y) { return target.getBitmap()->getPixel(x, y); };
    const CColor green{0, 255, 0, 255}, blue{0, 0, 255, 255}, none{0, 0, 0, 255}; // over the black start
    const CColor row[] = {none, none, none, green, blue, green, blue, green, none, none};
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(at(x, 1), row[x]) << x;
        EXPECT_EQ(at(x, 2), row[x]) << x;
        EXPECT_EQ(at(x, 0), none) << x;
        EXPECT_EQ(at(x, 3), none) << x;
    }
    strip->forget();
}

} // namespace

// A sequence that is not valid UTF-8 is read byte by byte: the surrogate's ED A0 80 becomes three
// characters, the last of them the euro sign, while the valid four-byte sequence passes unchanged.
TEST(TextEncoding, Utf8StaysAndOtherBytesAreReadAsWindows1252) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Pad \xE9t\xE9", "Pad \xC3\xA9t\xC3\xA9"},
        {"Pad \xC3\xA9t\xC3\xA9", "Pad \xC3\xA9t\xC3\xA9"},
        {"\x80\x9F\xFF", "\xE2\x82\xAC\xC5\xB8\xC3\xBF"},
        {"\x81\x8D", "\xC2\x81\xC2\x8D"},                 // unassigned: the control of that value
        {"\xC3", "\xC3\x83"},                             // cut sequence
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                 // overlong
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"}, // surrogate
        {"\xF0\x9F\x8E\xB9 ok", "\xF0\x9F\x8E\xB9 ok"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(textAsUtf8(c.in), c.out);
    }
    // A null pointer counts as an empty text.
    EXPECT_EQ(textAsUtf8(nullptr), "");
}
