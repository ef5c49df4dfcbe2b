/*
 * Builds the records a fresh store starts with and recognises the header they share; every
 * position comes from the constants in the header file.
 */
#include "repository/RemoteTemplateRecords.h"

#include <algorithm>
#include <cstring>

namespace RemoteTemplateRecords {

TemplateRecord defaultTemplate(int t) {
    TemplateRecord r{};
    std::copy(std::begin(kHeader), std::end(kHeader), r.begin());
    r[kTemplateAt] = uint8_t(t);
    r[kMarkAt] = kTemplateMark;
    // Copies 16 bytes, blanks included, so the literal's terminating zero stays out of the flags
    // byte at 25.
    std::memcpy(&r[kTemplateNameAt], "Init Template   ", kTemplateNameLength);
    r[kTemplateLength - 1] = 0xF7;
    return r;
}

KnobRecord defaultKnob(int t, int n) {
    KnobRecord r{};
    std::copy(std::begin(kHeader), std::end(kHeader), r.begin());
    r[kTemplateAt] = uint8_t(t);
    r[kKnobAt] = uint8_t(n);
    std::fill_n(&r[kKnobNameAt], kKnobNameLength, uint8_t(' '));
    // Low nibble first: 0E, 0F reads as FE, so the string ends at its first pair.
    r[kStringAt] = kEndLow;
    r[kStringAt + 1] = kEndHigh;
    r[kKnobLength - 1] = 0xF7;
    return r;
}

bool hasHeader(const uint8_t* data, size_t length) {
    return data && length >= kHeaderLength && std::equal(std::begin(kHeader), std::end(kHeader), data);
}

} // namespace RemoteTemplateRecords
