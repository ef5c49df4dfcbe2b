// The VST 3 records' text fields from any bytes: names and texts that reach the host as UTF-8 and
// UTF-16 (bus and unit names, class infos, parameter titles) converted into fields of any size.
//   byte 0       the field's size (1-256 units)
//   byte 1       bit 0: the rest is UTF-16 (little-endian pairs) rather than UTF-8
//   the rest     the text, terminated here at its first NUL
// Every conversion stays inside its field, terminates it and zero-fills the rest; it keeps whole
// characters only, so what a small field holds is the start of what a large one holds; its output
// is well-formed; a well-formed text that fits comes back unchanged from the other form.
#include "fuzz/FuzzCheck.h"
#include "platform/vst/VstStrings.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using fuzzing::check;
using namespace Steinberg;

namespace {

constexpr size_t kGuard = 8;
constexpr char16 kGuard16 = 0xBEEF;
constexpr char kGuard8 = '\x5A';

// Strict UTF-8: shortest forms, no surrogates, nothing past U+10FFFF.
bool wellFormed8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        if (extra == 9 || i + extra >= s.size()) return false;
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = cp << 6 | (t & 0x3F);
        }
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

bool wellFormed16(const std::u16string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) return false;
        if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
            ++i;
        }
    }
    return true;
}

// Converts into a field of `count` units with guards on both sides; answers the field's text.
template <class Out, class In, class Convert>
std::basic_string<Out> into(size_t count, const In* text, Out guard, Convert convert) {
    std::vector<Out> field(count + 2 * kGuard, guard);
    convert(field.data() + kGuard, count, text);
    for (size_t i = 0; i < kGuard; ++i)
        check(field[i] == guard && field[kGuard + count + i] == guard);
    const Out* f = field.data() + kGuard;
    size_t n = 0;
    while (n < count && f[n])
        ++n;
    check(n < count); // terminated inside
    for (size_t i = n; i < count; ++i)
        check(f[i] == 0); // zero-filled to the end
    return std::basic_string<Out>(f, n);
}

std::u16string widen(size_t count, const char8* text) {
    return into<char16>(count, text, kGuard16, [](char16* d, size_t c, const char8* s) { widenString(d, c, s); });
}

std::string narrow(size_t count, const char16* text) {
    return into<char8>(count, text, kGuard8, [](char8* d, size_t c, const char16* s) { narrowString(d, c, s); });
}

bool startsWith(const auto& whole, const auto& part) {
    return whole.compare(0, part.size(), part) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t count = 1 + data[0];
    const size_t kWhole = 4 * size + 16; // room for the whole text in either form
    if (data[1] & 1) {
        std::u16string text;
        for (size_t i = 2; i + 1 < size; i += 2)
            text.push_back(static_cast<char16>(data[i] | data[i + 1] << 8));
        text = text.substr(0, text.find(u'\0'));
        const std::string all = narrow(kWhole, text.c_str());
        const std::string part = narrow(count, text.c_str());
        check(wellFormed8(all) && wellFormed8(part));
        check(startsWith(all, part));
        if (wellFormed16(text)) check(widen(kWhole, all.c_str()) == text);
        const std::u16string copied = into<char16>(count, text.c_str(), kGuard16,
                                                   [](char16* d, size_t c, const char16* s) { copyString16(d, c, s); });
        check(startsWith(text, copied) && copied.size() == std::min(text.size(), count - 1));
    } else {
        std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
        text = text.substr(0, text.find('\0'));
        const std::u16string all = widen(kWhole, text.c_str());
        const std::u16string part = widen(count, text.c_str());
        check(wellFormed16(all) && wellFormed16(part));
        check(startsWith(all, part));
        // Whole characters: a surrogate pair is never cut.
        check(part.empty() || part.back() < 0xD800 || part.back() > 0xDBFF);
        if (wellFormed8(text)) check(narrow(kWhole, all.c_str()) == text);
        const std::string copied = into<char8>(count, text.c_str(), kGuard8,
                                               [](char8* d, size_t c, const char8* s) { copyString8(d, c, s); });
        check(startsWith(text, copied) && copied.size() == std::min(text.size(), count - 1));
    }
    return 0;
}
