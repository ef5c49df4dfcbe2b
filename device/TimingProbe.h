// Measures a stretch of time on the performance counter and, when it has a name, reports on the
// debug output ("<name> used <n> us") once the stretch reaches its threshold.
#pragma once

#include <cstdint>

class TimingProbe {
public:
    TimingProbe() = default;
    // Starts a named probe now; it reports when it ends.
    TimingProbe(const char* name, uint32_t thresholdUs) { start(name, thresholdUs); }
    ~TimingProbe();
    TimingProbe(const TimingProbe&) = delete;
    TimingProbe& operator=(const TimingProbe&) = delete;

    // Reads the counter frequency and starts counting now. A null name never reports.
    void start(const char* name, uint32_t thresholdUs);
    // Microseconds since the start; the start moves to now.
    int64_t lap();
    // The start := `counter` (a performance-counter value taken elsewhere); reports and returns
    // the microseconds from it to now.
    int64_t startAt(int64_t counter);
    // Microseconds since the start, without moving it.
    int64_t elapsedUs() const;

private:
    void report(int64_t us) const;
    int64_t usBetween(int64_t from, int64_t to) const;

    const char* mName = nullptr;
    int64_t mStart = 0;
    int64_t mFrequency = 0;
    uint32_t mThresholdUs = 0;
};
