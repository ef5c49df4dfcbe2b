/*
 * Draws the editor's bitmaps in code and saves them as PNG files. A table pairs each file name and
 * size with a paint function, and writeImages runs it entry by entry on a new transparent bitmap.
 * Controls with several states are film strips whose frames are stacked downwards, so painters add
 * a frame's top offset to its coordinates. The name list comes from the same table and so follows
 * it.
 */
#include "tools/editor/EditorImages.h"

#include "platform/gui/COffscreenContext.h"
#include "tools/editor/DotMatrixFont.h"

#include <cmath>
#include <functional>
#include <memory>

using namespace VSTGUI;

namespace editorimages {
namespace {

// Shared palette as red, green, blue and alpha; 255 is opaque and only kTransparent has alpha 0.
constexpr CColor kBase = {40, 46, 58, 255};
constexpr CColor kPanel = {30, 36, 46, 255};
constexpr CColor kTitle = {52, 60, 76, 255};
constexpr CColor kEdge = {84, 96, 116, 255};
constexpr CColor kDeep = {14, 17, 22, 255};
constexpr CColor kAmber = {255, 170, 40, 255};
constexpr CColor kKnob = {70, 78, 92, 255};
constexpr CColor kLight = {222, 228, 236, 255};
constexpr CColor kTransparent = {0, 0, 0, 0};

// Width and height describe the whole bitmap, a full strip included, and paint receives them
// unchanged.
struct Image {
    const char* name;
    int width;
    int height;
    std::function<void(COffscreenContext&, int w, int h)> paint;
};

void fill(COffscreenContext& c, const CRect& r, const CColor& color) {
    c.setFillColor(color);
    c.drawRect(r, kDrawFilled);
}

// Sets colour and width itself, so the result does not depend on what earlier drawing left in the
// context.
void frame(COffscreenContext& c, const CRect& r, const CColor& color) {
    c.setFrameColor(color);
    c.setLineWidth(1);
    c.drawRect(r, kDrawStroked);
}

// A framed box: fill, then a one-pixel edge.
void box(COffscreenContext& c, const CRect& r, const CColor& inside, const CColor& edge) {
    fill(c, r, inside);
    frame(c, r, edge);
}

// Draws square frames of the given size, from the lowest value at the top of the strip to the
// highest at the bottom. It needs at least two frames, because value divides by frames - 1.
void knobStrip(COffscreenContext& c, int size, int frames) {
    c.setDrawMode(kAntiAliasing);
    for (int f = 0; f < frames; ++f) {
        const double top = double(f) * size;
        const double value = double(f) / (frames - 1);
        const CRect body(3, top + 3, size - 3, top + size - 3);
        c.setFillColor(kKnob);
        c.drawEllipse(body, kDrawFilled);
        c.setFrameColor(kDeep);
        c.setLineWidth(1);
        c.drawEllipse(body, kDrawStroked);
        // The value arc from the bottom left clockwise, and the pointer.
        const CRect ring(1.5, top + 1.5, size - 1.5, top + size - 1.5);
        // Angles are in degrees and, with y growing downwards, run clockwise. Value 0 gives 135,
        // the lower left; frame 32 of 65 has value 0.5 and gives 270, straight up; value 1 gives
        // 405, the lower right.
        const float angle = static_cast<float>(135 + 270 * value);
        c.setFrameColor(kDeep);
        c.setLineWidth(2);
        // The dark full-length track goes first so that the amber part covers it.
        c.drawArc(ring, 135, 405, kDrawStroked);
        // At value 0 the arc would start and end at 135 degrees, so it is left out.
        if (value > 0) {
            c.setFrameColor(kAmber);
            c.drawArc(ring, 135, angle, kDrawStroked);
        }
        // The pointer stays inside the body: for size 32, r is 16 - 6 = 10 and the line runs from
        // 3 to 10 pixels off the centre.
        const double cx = size / 2.0, cy = top + size / 2.0, r = size / 2.0 - 6;
        const double rad = angle * M_PI / 180;
        c.setFrameColor(kLight);
        c.setLineWidth(2);
        c.moveTo(CPoint(cx + std::cos(rad) * r * 0.3, cy + std::sin(rad) * r * 0.3));
        c.lineTo(CPoint(cx + std::cos(rad) * r, cy + std::sin(rad) * r));
    }
    c.setDrawMode(kAliasing);
}

// Here h is the height of one frame, not of the strip. At least two frames are needed for the
// division below.
void sliderStrip(COffscreenContext& c, int w, int h, int frames, bool vertical) {
    for (int f = 0; f < frames; ++f) {
        const double top = double(f) * h;
        const double value = double(f) / (frames - 1);
        if (vertical) {
            fill(c, CRect(w / 2 - 1, top + 2, w / 2 + 1, top + h - 2), kDeep);
            // The 10 is the 6-pixel handle plus a margin of 2 at each end. With h = 34 the
            // handle's top moves from 26 at value 0 to 2 at value 1, inverted because y grows
            // downwards.
            const double y = top + 2 + (1 - value) * (h - 10);
            box(c, CRect(1, y, w - 1, y + 6), kKnob, kLight);
        } else {
            fill(c, CRect(2, top + h / 2 - 1, w - 2, top + h / 2 + 1), kDeep);
            // The amber part ends at the handle's left edge, so its length is the handle's travel.
            // With w = 56 that is 0 to 44 pixels, and the handle's right side stops at 54.
            fill(c, CRect(2, top + h / 2 - 1, 2 + value * (w - 12), top + h / 2 + 1), kAmber);
            const double x = 2 + value * (w - 12);
            box(c, CRect(x, top + 1, x + 8, top + h - 1), kKnob, kLight);
        }
    }
}

// Two states stacked: off, then on.
void pair(COffscreenContext& c, int w, int h) {
    // Here h is the height of one state, so callers pass half the bitmap's height: a 32-pixel
    // image gives 16 for each.
    box(c, CRect(0, 0, w, h), kKnob, kDeep);
    // A one-pixel highlight just inside the top edge. It must follow the box, which would paint
    // over it.
    fill(c, CRect(1, 1, w - 1, 2), kEdge);
    box(c, CRect(0, h, w, 2 * h), kAmber, kDeep);
    fill(c, CRect(1, h + 1, w - 1, h + 2), kLight);
}

void ledPair(COffscreenContext& c, int size) {
    c.setDrawMode(kAntiAliasing);
    for (int on = 0; on < 2; ++on) {
        // The size serves as both width and frame height, so the bitmap has to be twice as high as
        // it is wide.
        const CRect r(1, on * size + 1, size - 1, on * size + size - 1);
        c.setFillColor(on ? kAmber : kDeep);
        c.drawEllipse(r, kDrawFilled);
        c.setFrameColor(kEdge);
        c.setLineWidth(1);
        c.drawEllipse(r, kDrawStroked);
    }
    c.setDrawMode(kAliasing);
}

void arrowPair(COffscreenContext& c, int size, bool up) {
    for (int on = 0; on < 2; ++on) {
        const double top = on * size;
        box(c, CRect(0, top, size, top + size), on ? kAmber : kKnob, kDeep);
        // The first two points are the base and the third is the tip. For size 12 pointing up, the
        // base lies at y = 8 and the tip at y = 3; pointing down, 4 and 9.
        const CPoint points[3] = {CPoint(3, top + (up ? size - 4 : 4)),
                                  CPoint(size - 3, top + (up ? size - 4 : 4)),
                                  CPoint(size / 2.0, top + (up ? 3 : size - 3))};
        c.setFillColor(on ? kDeep : kLight);
        c.drawPolygon(points, 3, kDrawFilled);
    }
}

// A film strip of kMeterFrames images, kMeterHeight pixels each: image i lights the i lowest
// segments, so the first (a part at rest) is dark and the last fully lit.
constexpr int kMeterHeight = 40, kMeterSegments = 12, kMeterFrames = kMeterSegments + 1;

void meter(COffscreenContext& c, int w, int) {
    for (int f = 0; f < kMeterFrames; ++f) {
        const int top = f * kMeterHeight;
        fill(c, CRect(0, top, w, top + kMeterHeight), kDeep);
        for (int s = 0; s < kMeterSegments; ++s) {
            // Segments are 2 pixels high on a pitch of 3, so y runs from 35 for segment 0 to 2 for
            // segment 11. Changing the height or the segment count means checking that they still
            // fit.
            const int y = kMeterHeight - 5 - 3 * s; // segment s from the bottom
            // The colour depends on the segment's position, not on the frame: segments 0 to 6 are
            // green, 7 to 9 yellow, and 10 and 11 red, since segment 10 has y = 5 and level 0.875.
            const double level = 1 - double(y) / kMeterHeight;
            const CColor lit = level > 0.85  ? CColor{230, 60, 40, 255}
                               : level > 0.6 ? CColor{240, 200, 40, 255}
                                             : CColor{70, 200, 90, 255};
            fill(c, CRect(2, top + y, w - 2, top + y + 2), s < f ? lit : kKnob);
        }
    }
}

void font(COffscreenContext& c, const CColor& color) {
    // Only the dots are painted, so the space around the glyphs stays transparent.
    c.clear(kTransparent);
    for (int code = 32; code < 128; ++code)
        for (int row = 0; row < kGlyphRows; ++row)
            for (int col = 0; col < kGlyphColumns; ++col)
                if (glyphDot(code, col, row)) {
                    // Each code takes a cell of 9 rows with the first left blank. Code 65 starts
                    // its dots at 33 * 9 + 1 = 298, and the 96 codes fill 864 rows, the height
                    // given for the font images.
                    const double y = (code - 32) * 9 + 1 + row;
                    fill(c, CRect(col, y, col + 1, y + 1), color);
                }
}

void background(COffscreenContext& c, int w, int h) {
    // The base covers the whole bitmap, so it has to come before the title bar and lines drawn on
    // top of it.
    fill(c, CRect(0, 0, w, h), kBase);
    fill(c, CRect(0, 0, w, 22), kTitle);
    fill(c, CRect(0, 22, w, 23), kEdge);
    fill(c, CRect(0, 44, w, 45), kEdge);
    fill(c, CRect(0, 442, w, 443), kEdge);
    // A faint pin-stripe over the page area.
    for (int y = 48; y < 440; y += 4)
        fill(c, CRect(0, y, w, y + 1), CColor{44, 50, 63, 255});
}

// Strip heights are written as frame height times frame count, and the same two numbers go to the
// painter. Change them together, or frames are cut off or empty space remains.
std::vector<Image> images() {
    return {
        {"BG_Main.png", 907, 513, background},
        {"Panel.png", 24, 24,
         [](COffscreenContext& c, int w, int h) {
             box(c, CRect(0, 0, w, h), kPanel, kEdge);
             fill(c, CRect(1, 1, w - 1, 13), kTitle);
         }},
        {"Page.png", 24, 24,
         [](COffscreenContext& c, int w, int h) { box(c, CRect(0, 0, w, h), kBase, kEdge); }},
        {"Field.png", 12, 12,
         [](COffscreenContext& c, int w, int h) { box(c, CRect(0, 0, w, h), kDeep, kEdge); }},
        {"Display.png", 16, 16,
         [](COffscreenContext& c, int w, int h) {
             box(c, CRect(0, 0, w, h), CColor{10, 22, 30, 255}, kEdge);
             fill(c, CRect(4, 8, w - 4, 9), CColor{24, 48, 60, 255});
         }},
        {"Table.png", 16, 24,
         [](COffscreenContext& c, int w, int h) {
             box(c, CRect(0, 0, w, h), kDeep, kEdge);
             fill(c, CRect(1, 1, w - 1, 15), kTitle);
         }},
        {"Knob_Strip.png", 32, 32 * 65, [](COffscreenContext& c, int w, int) { knobStrip(c, w, 65); }},
        {"Knob_Big_Strip.png", 40, 40 * 65, [](COffscreenContext& c, int w, int) { knobStrip(c, w, 65); }},
        {"Slider_V_Strip.png", 16, 34 * 33,
         [](COffscreenContext& c, int w, int) { sliderStrip(c, w, 34, 33, true); }},
        {"Slider_H_Strip.png", 56, 16 * 33,
         [](COffscreenContext& c, int w, int) { sliderStrip(c, w, 16, 33, false); }},
        {"Button_Pair.png", 48, 32, [](COffscreenContext& c, int w, int h) { pair(c, w, h / 2); }},
        {"Button_Wide_Pair.png", 96, 32, [](COffscreenContext& c, int w, int h) { pair(c, w, h / 2); }},
        {"Button_Small_Pair.png", 48, 22, [](COffscreenContext& c, int w, int h) { pair(c, w, h / 2); }},
        {"Led_Pair.png", 12, 24, [](COffscreenContext& c, int w, int) { ledPair(c, w); }},
        {"Arrow_Up_Pair.png", 12, 24, [](COffscreenContext& c, int w, int) { arrowPair(c, w, true); }},
        {"Arrow_Down_Pair.png", 12, 24, [](COffscreenContext& c, int w, int) { arrowPair(c, w, false); }},
        {"Meter.png", 12, kMeterHeight * kMeterFrames, meter},
        {"Handle.png", 12, 4,
         [](COffscreenContext& c, int w, int h) { box(c, CRect(0, 0, w, h), kLight, kDeep); }},
        {"Handle_Dot.png", 8, 8,
         [](COffscreenContext& c, int w, int h) {
             // The mode needs no reset here, because the context serves this one image.
             c.setDrawMode(kAntiAliasing);
             c.setFillColor(kAmber);
             c.drawEllipse(CRect(1, 1, w - 1, h - 1), kDrawFilled);
         }},
        {"Handle_H.png", 10, 6,
         [](COffscreenContext& c, int w, int h) { box(c, CRect(0, 0, w, h), kAmber, kDeep); }},
        {"Handle_V.png", 6, 10,
         [](COffscreenContext& c, int w, int h) { box(c, CRect(0, 0, w, h), kAmber, kDeep); }},
        {"Step_On.png", 8, 8,
         [](COffscreenContext& c, int w, int h) { box(c, CRect(0, 0, w, h), kAmber, kDeep); }},
        {"Step_Off.png", 8, 8,
         [](COffscreenContext& c, int w, int h) { box(c, CRect(0, 0, w, h), kKnob, kDeep); }},
        {"Font_Label.png", 6, 864,
         [](COffscreenContext& c, int, int) {
             font(c, CColor{190, 198, 210, 255});
         }},
        {"Font_Value.png", 6, 864, [](COffscreenContext& c, int, int) { font(c, kAmber); }},
        {"Font_Title.png", 6, 864, [](COffscreenContext& c, int, int) { font(c, kLight); }},
        {"Font_Disabled.png", 6, 864,
         [](COffscreenContext& c, int, int) {
             font(c, CColor{96, 104, 116, 255});
         }},
        {"Font_Selected.png", 6, 864,
         [](COffscreenContext& c, int, int) {
             font(c, CColor{90, 220, 255, 255});
         }},
    };
}

} // namespace

// Returns the file names without painting anything, in the order in which writeImages creates
// them.
std::vector<std::string> imageNames() {
    std::vector<std::string> names;
    for (const Image& i : images())
        names.push_back(i.name);
    return names;
}

// Stops at the first file that cannot be written and names it in error; images saved before it
// stay on disk. On success error is left as it was.
bool writeImages(const std::string& folder, std::string& error) {
    for (const Image& image : images()) {
        // The bitmap is reference counted and starts with one reference held here, which forget
        // gives up below.
        auto* target = new CBitmap(image.width, image.height);
        {
            // The inner block ends the context's life before the bitmap is saved and released.
            COffscreenContext c(target);
            // Some painters leave areas untouched, such as the corners around a knob, and those
            // must come out transparent.
            c.clear(kTransparent);
            image.paint(c, image.width, image.height);
        }
        // The result is kept so that the bitmap is released on failure as well as on success.
        const bool written = target->writePNG(folder + "/" + image.name);
        target->forget();
        if (!written) {
            error = std::string("cannot write ") + folder + "/" + image.name;
            return false;
        }
    }
    return true;
}

} // namespace editorimages
