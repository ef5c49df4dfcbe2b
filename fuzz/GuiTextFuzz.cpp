// Texts reach the view layer as bytes from anywhere (a unit's patch names, files): any byte string
// must decode to valid UTF-8 that keeps every ASCII byte in order, and measure and draw without
// stopping later drawing.
#include "platform/gui/COffscreenContext.h"
#include "platform/gui/TextEncoding.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool validUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

std::string ascii(const std::string& s) {
    std::string out;
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x80) out += c;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = bytes.substr(0, bytes.find('\0'));
    const std::string utf8 = VSTGUI::textAsUtf8(text.c_str());
    if (!validUtf8(utf8) || ascii(utf8) != ascii(text)) std::abort();
    if (text.size() <= 256) {
        VSTGUI::COffscreenContext ctx(nullptr, 64, 16);
        ctx.setFontColor(VSTGUI::kWhiteCColor);
        if (ctx.getStringWidth(text.c_str()) < 0) std::abort();
        ctx.drawString(text.c_str(), VSTGUI::CRect(0, 0, 64, 16));
        ctx.setFillColor(VSTGUI::kRedCColor);
        ctx.drawRect(VSTGUI::CRect(60, 0, 64, 4), VSTGUI::kDrawFilled);
        if (ctx.getPixel(62, 2) != VSTGUI::kRedCColor) std::abort();
    }
    return 0;
}
