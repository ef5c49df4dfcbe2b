// Copies between the fixed text fields of the VST 3 records: every copy is cut to the field,
// terminated and zero-filled to its end; null sources give empty fields. Conversions between
// the 8-bit fields (UTF-8) and the UTF-16 ones keep whole characters only.
#pragma once

#include "platform/vst/FUnknown.h"

#include <cstddef>
#include <string>

namespace Steinberg {

void copyString8(char8* dst, size_t size, const char8* src);
void copyString16(char16* dst, size_t count, const char16* src);
// UTF-8 to UTF-16; a malformed byte becomes U+FFFD.
void widenString(char16* dst, size_t count, const char8* src);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
void narrowString(char8* dst, size_t size, const char16* src);

template <size_t N> void copyString8(char8 (&dst)[N], const char8* src) {
    copyString8(dst, N, src);
}
template <size_t N> void copyString16(char16 (&dst)[N], const char16* src) {
    copyString16(dst, N, src);
}
template <size_t N> void widenString(char16 (&dst)[N], const char8* src) {
    widenString(dst, N, src);
}
template <size_t N> void narrowString(char8 (&dst)[N], const char16* src) {
    narrowString(dst, N, src);
}

} // namespace Steinberg
