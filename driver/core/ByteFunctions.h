// Small byte helpers and the patchable display name of the driver.
#pragma once

#include <cstddef>
#include <cstdint>

void copyBytes(void* destination, const void* source, size_t n);
bool equalBytes(const void* a, const void* b, int64_t n); // n of 0 or less: equal
size_t stringLength(const char* text);

// The display name: the 32-byte field between the markers of the driver's data, or the default
// name while the field is unpatched. Computed once.
const char* getDriverDisplayName();
// The rule behind it, for one 32-byte field; writes a NUL-terminated name into out[32].
void driverDisplayNameFromField(const char* field, char* out);
