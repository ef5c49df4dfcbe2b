// Known hosts and how the plug-in adapts to them: one row per host, tried in order; the first row
// whose vendor and product texts are case-insensitive prefixes of the host's strings decides, even
// when the host's version is below the row's minimum (later rows for the same host never apply).
#pragma once

#include <cstdint>

struct HostProfile {
    const char* vendor;
    const char* product;
    int32_t minimumVersion;
    int32_t blockFactor;
    bool timeInfoCompensation;
    bool eventCompensation;
    bool realtimeEvents;
    bool checkDevicePeriod;
};

// The first matching row, or null.
const HostProfile* findHostProfile(const char* vendor, const char* product);

// ASCII letter case ignored, no locale; true when text starts with prefix.
bool startsWithIgnoringCase(const char* text, const char* prefix);
// Whole strings, ASCII letter case ignored.
bool equalsIgnoringCase(const char* a, const char* b);
