/*
 * Paints the banner back to front into an offscreen context: the colour sweep, the wave over it,
 * then the title, whose dots are read straight from the pixels of the font image. draw gives out a
 * counted reference to the finished bitmap, and writeRgbPng copies such a bitmap onto a surface
 * without alpha before writing it.
 */
#include "tools/banner/Banner.h"

#include "platform/gui/BitmapFont.h"
#include "platform/gui/COffscreenContext.h"

#include <cairo.h>
#include <cmath>

namespace banner {
namespace {

using VSTGUI::CColor;
using VSTGUI::CRect;

constexpr const char* kTitle = "ORVIX NX FIRMWARE UPDATER";
constexpr int kDot = 3;

// Linear blend per channel: t = 0 gives a, t = 1 gives b, and red 16 to 80 at t = 0.5 gives 48. t
// must stay within 0 to 1 to keep the result in a byte.
CColor mix(CColor a, CColor b, double t) {
    auto m = [t](unsigned char x, unsigned char y) {
        return static_cast<unsigned char>(std::lround(x + (y - x) * t));
    };
    return CColor{m(a.red, b.red), m(a.green, b.green), m(a.blue, b.blue), 255};
}

// One glyph of the font, its dots enlarged; returns the pen's advance.
int drawGlyph(VSTGUI::COffscreenContext& context, Ardent::GUI::BitmapFont& font, VSTGUI::CBitmap& image,
              unsigned char c, int x, int y) {
    const int glyph = c - Ardent::GUI::BitmapFont::kFirstCharacter;
    const int width = font.getGlyphWidth(glyph), height = font.getGlyphHeight();
    context.setFillColor(CColor{235, 240, 255, 255});
    // Glyphs are stacked downwards in the image, each `height` rows tall. Row 0 is not drawn, so
    // row 1 lands on y itself. Transparent and marker pixels are left out.
    for (int row = 1; row < height; ++row)
        for (int column = 0; column <= width; ++column)
            if (image.getPixel(column, glyph * height + row).alpha > 127 &&
                image.getPixel(column, glyph * height + row) != Ardent::GUI::BitmapFont::kMarker)
                context.drawRect(CRect(x + column * kDot, y + (row - 1) * kDot, x + (column + 1) * kDot,
                                       y + row * kDot),
                                 VSTGUI::kDrawFilled);
    return width * kDot;
}

} // namespace

VSTGUI::CBitmap* draw(VSTGUI::CBitmap& font) {
    if (!font.isLoaded()) return nullptr;
    Ardent::GUI::BitmapFont glyphs(&font);
    VSTGUI::COffscreenContext context(nullptr, kWidth, kHeight, VSTGUI::kBlackCColor);
    const CColor left{16, 24, 72, 255}, right{80, 24, 96, 255};
    for (int x = 0; x < kWidth; ++x) {
        // Dividing by kWidth - 1 lets the last column, 499, reach exactly the right colour.
        context.setFillColor(mix(left, right, static_cast<double>(x) / (kWidth - 1)));
        context.drawRect(CRect(x, 0, x + 1, kHeight), VSTGUI::kDrawFilled);
    }
    // A wave under the title, one dot per column.
    for (int x = 0; x < kWidth; ++x) {
        // The product stays within -8 to 8, so y runs from 36 to 52 and the two-pixel dot stays
        // inside the 60 rows.
        const int y = 44 + static_cast<int>(std::lround(8 * std::sin(x * 0.05) * std::cos(x * 0.013)));
        context.setFillColor(CColor{90, 180, 255, 255});
        context.drawRect(CRect(x, y, x + 1, y + 2), VSTGUI::kDrawFilled);
    }
    int x = 16;
    for (const char* p = kTitle; *p; ++p)
        x += drawGlyph(context, glyphs, font, static_cast<unsigned char>(*p), x, 10);
    VSTGUI::CBitmap* image = context.getBitmap();
    // The context goes at return; this reference keeps the bitmap alive for the caller.
    image->remember();
    return image;
}

bool writeRgbPng(VSTGUI::CBitmap& image, const std::string& path) {
    cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(image.getWidth()),
                                                      static_cast<int>(image.getHeight()));
    cairo_t* cr = cairo_create(rgb);
    cairo_set_source_surface(cr, image.getPlatformBitmap(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The status is taken before the surface is destroyed.
    const bool ok = cairo_surface_write_to_png(rgb, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(rgb);
    return ok;
}

} // namespace banner
