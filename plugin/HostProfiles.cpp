/*
 * Picks the table row that suits a host by comparing its vendor and product strings with each
 * row's prefixes. The version plays no part in the search, so a caller has to compare
 * minimumVersion itself. The returned row is static and must not be freed.
 */
#include "plugin/HostProfiles.h"

namespace {

// Order matters: a product reported as "Cubase VST" already matches the "Cubase" row, since that
// text is a prefix of it.
const HostProfile kProfiles[] = {
    {"FXPansion/Tessel Digital GmbH", "RTAS Wrapper", 0, 1, true, true, false, true},
    {"FXpansion", "Vst2Rtas2", 0, 4, true, true, false, true},
    {"Emagic", "Logic", 0, 1, false, false, false, false},
    {"steinberg", "Cubase", 4500, 1, true, true, false, false},
    {"Steinberg", "Cubase VST", 7000, 1, true, true, false, false},
    {"Steinberg", "Nuendo", 3000, 1, true, true, false, false},
    {"Ableton", "Live", 5000, 1, true, true, true, false},
    {"Apple", "Logic", 959143, 1, true, true, false, false},
    {"Apple", "Garage", 0, 1, true, true, false, false},
    {"motu", "Digital Performer", 6000, 1, true, true, true, false},
    {"motu", "Digital Performer", 4500, 1, true, true, false, false},
    {"motu", "Digital Performer", 0, 1, false, false, false, false},
    {"Image-Line", "Fruity Wrapper", 6400, 1, true, true, true, true},
    {"Image-Line", "Fruity Wrapper", 3, 1, false, false, true, true},
    {"Twelve Tone Systems", "Cakewalk VST", 4, 1, true, true, false, false},
};

// Bytes outside A to Z pass unchanged, including those of UTF-8 letters.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// An empty prefix matches every text but null; a text that ends early, such as "Log" against
// "Logic", does not match.
bool startsWithIgnoringCase(const char* text, const char* prefix) {
    if (!text || !prefix) return false;
    for (; *prefix; ++prefix, ++text)
        if (!*text || lower(*text) != lower(*prefix)) return false;
    return true;
}

bool equalsIgnoringCase(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    // The loop stops at the shorter string's end, so the two are equal only if both have reached
    // their terminator.
    return *a == *b;
}

const HostProfile* findHostProfile(const char* vendor, const char* product) {
    for (const HostProfile& row : kProfiles)
        if (startsWithIgnoringCase(vendor, row.vendor) && startsWithIgnoringCase(product, row.product))
            return &row;
    return nullptr;
}
