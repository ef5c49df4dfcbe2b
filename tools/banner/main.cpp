// reflash-banner <out.png> <font.png>: draws the updater's banner (resources/reflash/BITMAP/129)
// with the framework's bitmap font (resources/reflash/PNG/FNT_LCD_5x7_White.png).
#include "tools/banner/Banner.h"

#include <cstdio>
#include <fstream>
#include <iterator>

int main(int argc, char** argv) {
    // Wrong usage ends with 2, a failure in loading, drawing or writing with 1.
    if (argc != 3) {
        std::fprintf(stderr, "usage: reflash-banner <out.png> <font.png>\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    VSTGUI::CBitmap font(0, 0);
    if (!font.loadPNG(bytes.data(), bytes.size())) {
        std::fprintf(stderr, "reflash-banner: %s is no PNG\n", argv[2]);
        return 1;
    }
    // Null when the font is not loaded; the test of image before && keeps it from being
    // dereferenced.
    VSTGUI::CBitmap* image = banner::draw(font);
    const bool ok = image && banner::writeRgbPng(*image, argv[1]);
    // Released whether or not the write succeeded, since draw passed a reference on.
    if (image) image->forget();
    return ok ? 0 : 1;
}
