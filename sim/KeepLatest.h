// What the virtual devices record of the host's traffic, for tests to look at. A device may stay
// plugged for a whole session and be sent without end, so every such record keeps only its latest
// entries: past `limit` the older half goes at once, which keeps appending cheap.
#pragma once

#include <cstddef>

namespace sim {

constexpr size_t kRecordEntryLimit = size_t(1) << 20;
// Control requests logged with their data.
constexpr size_t kRequestLogLimit = size_t(1) << 16;

// Called after each append: at most `limit` entries stay, the latest ones.
template <class Vector> void keepLatest(Vector& v, size_t limit = kRecordEntryLimit) {
    if (v.size() > limit) v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(limit / 2));
}

} // namespace sim
