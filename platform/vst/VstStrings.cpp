/*
 * Copies and converts text into fixed-size fields. Each routine writes whole units while leaving
 * room for a terminator, then fills the rest of the field with zeros, which also supplies the
 * terminator. The UTF-8 and UTF-16 conversions go through one code point at a time, so a character
 * that does not fit ends the text instead of being split.
 */
#include "platform/vst/VstStrings.h"

#include <algorithm>

namespace Steinberg {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The next code point of a UTF-8 text; advances i past it.
char32_t decodeUtf8(const unsigned char* s, size_t& i) {
    unsigned char c = s[i++];
    if (c < 0x80) return c;
    // The number of continuation bytes follows from the lead byte. Stray continuation bytes (0x80
    // to 0xBF), 0xC0, 0xC1 and anything from 0xF5 up can never start a valid sequence.
    int extra = c >= 0xF5 ? -1 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
    if (extra < 0) return kReplacement;
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or
    // three further bytes.
    char32_t cp = c & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // The offending byte is not consumed, so it is decoded next: 0xE2 0x41 gives U+FFFD and
        // then "A".
        if ((s[i] & 0xC0) != 0x80) return kReplacement; // stops at the terminator too
        cp = (cp << 6) | (s[i++] & 0x3F);
    }
    // The smallest code point each length may carry, which rejects overlong forms: 0xE0 0x80 0x80
    // decodes to 0, below 0x800.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

// Cuts by unit, without looking at character boundaries as the conversions do. A count of 1 leaves
// just the terminator.
template <class Char>
void copyBounded(Char* dst, size_t count, const Char* src) {
    if (!dst || count == 0) return;
    size_t n = 0;
    if (src)
        while (n + 1 < count && src[n]) {
            dst[n] = src[n];
            ++n;
        }
    std::fill(dst + n, dst + count, Char{0});
}

} // namespace

void copyString8(char8* dst, size_t size, const char8* src) {
    copyBounded(dst, size, src);
}

void copyString16(char16* dst, size_t count, const char16* src) {
    copyBounded(dst, count, src);
}

void widenString(char16* dst, size_t count, const char8* src) {
    if (!dst || count == 0) return;
    size_t n = 0;
    if (src) {
        const auto* s = reinterpret_cast<const unsigned char*>(src);
        size_t i = 0;
        while (s[i]) {
            char32_t cp = decodeUtf8(s, i);
            size_t units = cp > 0xFFFF ? 2 : 1;
            // The 1 is the terminator. With count 3, "a" followed by U+1F600 stops at 1 + 2 + 1 >
            // 3 and leaves "a".
            if (n + units + 1 > count) break;
            if (units == 2) {
                // U+1F600 less 0x10000 is 0xF600; its upper ten bits give 0xD83D and its lower ten
                // 0xDE00.
                cp -= 0x10000;
                dst[n++] = static_cast<char16>(0xD800 + (cp >> 10));
                dst[n++] = static_cast<char16>(0xDC00 + (cp & 0x3FF));
            } else {
                dst[n++] = static_cast<char16>(cp);
            }
        }
    }
    std::fill(dst + n, dst + count, char16{0});
}

void narrowString(char8* dst, size_t size, const char16* src) {
    if (!dst || size == 0) return;
    size_t n = 0;
    if (src) {
        for (size_t i = 0; src[i];) {
            char32_t cp = src[i++];
            // Looking at src[i] stays within the text: after a final high surrogate it is the
            // terminator, which fails the range test.
            if (cp >= 0xD800 && cp <= 0xDBFF && src[i] >= 0xDC00 && src[i] <= 0xDFFF)
                cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i++] - 0xDC00);
            else if (cp >= 0xD800 && cp <= 0xDFFF)
                cp = kReplacement;
            char8 bytes[4];
            size_t len;
            if (cp < 0x80) {
                bytes[0] = static_cast<char8>(cp);
                len = 1;
            } else if (cp < 0x800) {
                bytes[0] = static_cast<char8>(0xC0 | (cp >> 6));
                bytes[1] = static_cast<char8>(0x80 | (cp & 0x3F));
                len = 2;
            } else if (cp < 0x10000) {
                // U+20AC becomes 0xE2 0x82 0xAC.
                bytes[0] = static_cast<char8>(0xE0 | (cp >> 12));
                bytes[1] = static_cast<char8>(0x80 | ((cp >> 6) & 0x3F));
                bytes[2] = static_cast<char8>(0x80 | (cp & 0x3F));
                len = 3;
            } else {
                bytes[0] = static_cast<char8>(0xF0 | (cp >> 18));
                bytes[1] = static_cast<char8>(0x80 | ((cp >> 12) & 0x3F));
                bytes[2] = static_cast<char8>(0x80 | ((cp >> 6) & 0x3F));
                bytes[3] = static_cast<char8>(0x80 | (cp & 0x3F));
                len = 4;
            }
            // Stops rather than skipping to a shorter character, so the result is always a prefix
            // of the source. A three-byte character needs a size of at least 4.
            if (n + len + 1 > size) break;
            for (size_t k = 0; k < len; ++k)
                dst[n++] = bytes[k];
        }
    }
    std::fill(dst + n, dst + size, char8{0});
}

} // namespace Steinberg
