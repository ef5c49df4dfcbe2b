/*
 * Provides null- and zero-tolerant byte helpers and works out the driver's display name. The name
 * is read out of a marked field in the driver's own data, checked by driverDisplayNameFromField
 * and cached for later calls.
 */
#include "driver/core/ByteFunctions.h"

#include <cstring>
#include <mutex>

void copyBytes(void* destination, const void* source, size_t n) {
    // memmove allows the two ranges to overlap.
    if (n) std::memmove(destination, source, n);
}

bool equalBytes(const void* a, const void* b, int64_t n) {
    if (n <= 0) return true;
    return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
}

size_t stringLength(const char* text) {
    return text ? std::strlen(text) : 0;
}

namespace {
// A tool finds the markers in the driver file and writes the name between them.
volatile const char kDisplayNameField[] =
    "#$HNASIONAMESTRT$#--------------------------------#$HNASIONAMESTOP$#";
constexpr size_t kStartMarkerLength = 18;
const char kDefaultDisplayName[] = "Orvix USB ASIO driver";
} // namespace

void driverDisplayNameFromField(const char* field, char* out) {
    std::memcpy(out, field, 32);
    out[31] = 0;
    // The field counts as unset when its first 31 characters are all dashes; the 32nd gives way to
    // the terminator and is not looked at.
    bool unset = true;
    for (int i = 0; i < 31; ++i)
        unset = unset && field[i] == '-';
    if (unset) {
        std::strncpy(out, kDefaultDisplayName, 31);
        out[31] = 0;
    }
}

const char* getDriverDisplayName() {
    static char name[32];
    static std::once_flag once;
    // Callers arriving at the same time wait here until the name is complete; the static array
    // keeps the returned pointer valid.
    std::call_once(once, [] {
        char field[32];
        for (size_t i = 0; i < 32; ++i)
            field[i] = kDisplayNameField[kStartMarkerLength + i];
        driverDisplayNameFromField(field, name);
    });
    return name;
}
