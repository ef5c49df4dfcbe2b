/*
 * Byte-wise text helpers: letter case is folded for A-Z alone, so results do not depend on the
 * locale. The scanning loops test their bound before each read, because a string_view need not end
 * in a terminator. splitString and tokenizeString empty their output vector first, while
 * collectUsbTreeInfo appends to what is there. Only displayableText looks at whole UTF-8
 * sequences; the others handle bytes above 0x7F one at a time and unchanged.
 */
#include "base/Strings.h"

#include <cstdint>
#include <cstdio>

namespace Ardent {
namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool contains(std::string_view set, char c) {
    return set.find(c) != std::string_view::npos;
}

// Value of a hexadecimal digit, or -1, which parseInteger uses as its end-of-number test.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

size_t boundedStrLen(const char* text, size_t maximum) {
    if (!text) return 0;
    size_t n = 0;
    // The bound is tested before the byte, so a buffer without a terminator is read for `maximum`
    // bytes and no further.
    while (n < maximum && text[n] != '\0')
        ++n;
    return n;
}

std::string formatInt(int value) {
    // The longest value, -2147483648, takes 11 characters and a terminator, so nothing is cut and
    // n is the true length.
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%i", value);
    return std::string(buf, static_cast<size_t>(n));
}

std::string toLowerAscii(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        c = lowerAscii(c);
    return s;
}

int findNoCase(std::string_view text, std::string_view pattern) {
    // An empty pattern would otherwise match at offset 0.
    if (pattern.empty() || pattern.size() > text.size()) return -1;
    for (size_t start = 0; start + pattern.size() <= text.size(); ++start) {
        size_t i = 0;
        while (i < pattern.size() && lowerAscii(text[start + i]) == lowerAscii(pattern[i]))
            ++i;
        if (i == pattern.size()) return static_cast<int>(start);
    }
    return -1;
}

std::string trimSpaces(std::string_view text) {
    size_t b = text.find_first_not_of(' ');
    // Text of blanks alone must leave here: substr throws for a start of npos.
    if (b == std::string_view::npos) return {};
    size_t e = text.find_last_not_of(' ');
    return std::string(text.substr(b, e - b + 1));
}

std::string concatStrings(std::string_view a, std::string_view b) {
    std::string s;
    s.reserve(a.size() + b.size());
    s.append(a).append(b);
    return s;
}

int parseInteger(const char* text) {
    // The explicit string_view selects the other overload; passing the pointer on would call this
    // function again without end.
    return text ? parseInteger(std::string_view(text)) : 0;
}

int parseInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == ' '))
        ++i;
    // Unsigned arithmetic: an over-long number wraps instead of overflowing.
    uint32_t value = 0;
    // Only a lower-case x marks hexadecimal: "0x1F" gives 1 * 16 + 15 = 31, while "0X1F" is read
    // as decimal and stops after the 0.
    if (i + 1 < text.size() && text[i] == '0' && text[i + 1] == 'x') {
        for (i += 2; i < text.size() && hexDigit(text[i]) >= 0; ++i)
            value = value * 16u + static_cast<uint32_t>(hexDigit(text[i]));
    } else {
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    // The upper half of the unsigned range comes out negative: "4294967295" gives -1.
    return static_cast<int>(value);
}

size_t splitString(std::string_view text, std::vector<std::string>& out, char separator) {
    // `text` must not view a string held in `out`, which is destroyed here before the text is
    // read.
    out.clear();
    size_t start = 0;
    for (size_t pos; (pos = text.find(separator, start)) != std::string_view::npos; start = pos + 1)
        out.emplace_back(text.substr(start, pos - start));
    // The rest after the last separator is a piece even when empty: "a,,b" gives "a", "", "b" and
    // "a," gives "a", "".
    out.emplace_back(text.substr(start));
    return out.size();
}

void tokenizeString(std::string_view text, std::vector<std::string>& out, std::string_view separators,
                    std::string_view singles, std::string_view quotes, std::string_view escapes) {
    out.clear();
    std::string token;
    bool quoted = false;
    char openingQuote = 0;
    auto flush = [&] {
        if (!token.empty()) out.push_back(std::move(token));
        // A moved-from string has an unspecified value, so it is cleared before the next token is
        // gathered.
        token.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Escapes are tested first, inside quotes too, so an escaped quote is plain text and does
        // not close the section.
        if (contains(escapes, c)) {
            // A trailing escape has nothing to make literal and is dropped.
            if (++i < text.size()) token += text[i];
        } else if (contains(quotes, c) && (!quoted || c == openingQuote)) {
            // A quote does not end the token: with blank as separator, a"b c"d becomes the one
            // token ab cd. The other quote characters are literal until the opening one returns.
            quoted = !quoted;
            openingQuote = quoted ? c : 0;
        } else if (!quoted && contains(separators, c)) {
            flush();
        } else if (!quoted && contains(singles, c)) {
            flush();
            out.emplace_back(1, c);
        } else {
            token += c;
        }
    }
    // The last token has no separator after it; the text of an unclosed quote is also delivered
    // here.
    flush();
}

void collectUsbTreeInfo(std::vector<std::string>& lines) {
    lines.emplace_back("Not yet available under Windows!");
}

std::string displayableText(std::string_view text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t lowest = 0;
        if (lead >= 0x20 && lead < 0x7F) {
            out += char(lead);
            ++i;
            continue;
        }
        // `lowest` is the smallest code that needs this many bytes. Lead bytes 0x80 to 0xC1 and
        // above 0xF4 match no branch, keep length 0 and are replaced.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            lowest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            lowest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            lowest = 0x10000;
        }
        bool wellFormed = length > 0 && i + length <= text.size();
        // The mask strips the length bits of the lead and each further byte adds six bits: E2 82
        // AC gives 2, then 0x82, then 0x20AC.
        uint32_t code = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (size_t k = 1; wellFormed && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            wellFormed = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are no characters.
        wellFormed = wellFormed && code >= lowest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (wellFormed) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += kReplacement;
            // Only the lead byte is skipped, so a good character behind a broken sequence
            // survives: C3 41 gives U+FFFD and then "A".
            ++i;
        }
    }
    return out;
}

} // namespace Ardent
