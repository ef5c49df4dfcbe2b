/*
 * Turns bytes of mixed origin into UTF-8 in one pass: a well-formed sequence is copied whole, and
 * a byte that starts none is converted by itself.
 */
#include "platform/gui/TextEncoding.h"

namespace VSTGUI {
namespace {

// Windows-1252 0x80..0x9F; the rest of the page is Latin-1.
constexpr char32_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes at most three bytes, enough up to U+FFFF, and the values passed here stay below that.
// 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string textAsUtf8(const char* text) {
    std::string out;
    if (!text) return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        const unsigned char c = *s;
        // The length the lead byte promises. 0 marks bytes that cannot lead: continuation bytes,
        // C0 and C1 (overlong forms only) and F5 upwards (beyond U+10FFFF).
        const size_t len = c < 0x80                   ? 1
                           : (c >= 0xC2 && c <= 0xDF) ? 2
                           : (c >= 0xE0 && c <= 0xEF) ? 3
                           : (c >= 0xF0 && c <= 0xF4) ? 4
                                                      : 0;
        bool ok = len > 0;
        for (size_t i = 1; ok && i < len; ++i) // stops at the terminating zero
            ok = (s[i] & 0xC0) == 0x80;
        // No overlong forms, no surrogates, nothing above U+10FFFF.
        if (ok && ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0) || (c == 0xF0 && s[1] < 0x90) ||
                   (c == 0xF4 && s[1] >= 0x90)))
            ok = false;
        if (ok) {
            out.append(reinterpret_cast<const char*>(s), len);
            s += len;
        } else {
            appendUtf8(out, c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : char32_t(c));
            // Only one byte is given up, so a valid sequence right after it is still found. In E9
            // 41 the E9 promises three bytes, 41 does not continue it, so C3 A9 is written and 41
            // is read next as "A".
            ++s;
        }
    }
    return out;
}

} // namespace VSTGUI
