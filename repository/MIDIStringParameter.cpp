/*
 * Parses typed text into a fixed array of nibbles and renders such an array back as hex text.
 * transformText collects the bytes, replaces the instance's nibbles with them and returns what
 * textOf reads from the new array, so the text the user gets back is made from the stored form,
 * not from the typing. textOf needs no instance and can render nibbles from elsewhere.
 */
#include "repository/MIDIStringParameter.h"

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace RemoteTemplateRecords;

namespace {

constexpr size_t kMaxText = 255;

// Knows upper-case digits only; transformText raises the case before it calls this. -1 marks a
// character that is no hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isPlaceholder(char c) {
    return c == '*' || c == 'V' || c == 'X';
}

} // namespace

CMIDIStringParameterInstance::CMIDIStringParameterInstance() {
    nibbles[0] = kEndLow;
    nibbles[1] = kEndHigh;
}

std::string CMIDIStringParameterInstance::textOf(const uint8_t* n) {
    std::string text;
    for (size_t i = 0; i < kStringBytes; ++i) {
        const uint8_t low = n[2 * i] & 0x0F, high = n[2 * i + 1] & 0x0F;
        if (low == kEndLow && high == kEndHigh) break;
        const uint8_t byte = uint8_t(high << 4 | low);
        if (byte == kPlaceholder) {
            text += "* ";
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", byte);
            text += hex;
        }
    }
    return text;
}

std::string CMIDIStringParameterInstance::transformText(const std::string& typed) {
    std::string s = typed.substr(0, kMaxText);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    std::vector<uint8_t> bytes;
    size_t i = 0;
    while (i < s.size() && bytes.size() < kStringBytes) {
        const char c = s[i];
        if (c == '%') {
            ++i;
            if (i >= s.size() || s[i] < '0' || s[i] > '9') continue;
            int number = 0;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                // The cap keeps a long run of digits from overflowing int: "%99999" runs 9, 99,
                // 999, 1000, 1000 and is stored as 255.
                number = std::min(number * 10 + (s[i] - '0'), 1000);
                ++i;
            }
            bytes.push_back(uint8_t(std::min(number, 255)));
        } else if (isPlaceholder(c)) {
            while (i < s.size() && isPlaceholder(s[i]))
                ++i;
            bytes.push_back(kPlaceholder);
        } else if (const int high = hexValue(c); high >= 0) {
            // "7F" gives 0x7F and uses both characters; "4G" gives 0x04 and leaves the G to the
            // next pass, which skips it.
            const int low = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
            if (low >= 0) {
                bytes.push_back(uint8_t(high << 4 | low));
                i += 2;
            } else {
                bytes.push_back(uint8_t(high));
                ++i;
            }
        } else {
            // Blanks, punctuation and other letters separate bytes and are not kept.
            ++i;
        }
    }
    nibbles.fill(0);
    for (size_t b = 0; b < bytes.size(); ++b) {
        nibbles[2 * b] = bytes[b] & 0x0F;
        nibbles[2 * b + 1] = bytes[b] >> 4;
    }
    // A full string has no room for the mark, and textOf then stops by its byte count.
    if (bytes.size() < kStringBytes) {
        nibbles[2 * bytes.size()] = kEndLow;
        nibbles[2 * bytes.size() + 1] = kEndHigh;
    }
    return textOf(nibbles.data());
}
