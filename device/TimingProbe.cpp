/*
 * Measures time between two performance-counter readings and prints it for a named probe that has
 * reached its threshold. start() sets the frequency and origin the rest relies on, and the
 * destructor reports whatever has passed since that origin last moved.
 */
#include "device/TimingProbe.h"

#include "device/DebugPrintf.h"
#include "platform/win32/Time.h"

namespace {

int64_t counterNow() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

} // namespace

TimingProbe::~TimingProbe() {
    report(elapsedUs());
}

void TimingProbe::start(const char* name, uint32_t thresholdUs) {
    mName = name;
    mThresholdUs = thresholdUs;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    mFrequency = frequency.QuadPart;
    mStart = counterNow();
}

int64_t TimingProbe::usBetween(int64_t from, int64_t to) const {
    // A probe that was never started has frequency 0 and measures 0 instead of dividing by it.
    if (mFrequency <= 0) return 0;
    // Split so that the product cannot overflow for any counter distance.
    const int64_t ticks = to - from;
    return ticks / mFrequency * 1000000 + ticks % mFrequency * 1000000 / mFrequency;
}

int64_t TimingProbe::elapsedUs() const {
    return usBetween(mStart, counterNow());
}

int64_t TimingProbe::lap() {
    // One reading ends this lap and begins the next, so no ticks are lost between them.
    const int64_t now = counterNow();
    const int64_t us = usBetween(mStart, now);
    mStart = now;
    return us;
}

int64_t TimingProbe::startAt(int64_t counter) {
    mStart = counter;
    const int64_t us = elapsedUs();
    report(us);
    return us;
}

void TimingProbe::report(int64_t us) const {
    if (mName && us >= static_cast<int64_t>(mThresholdUs))
        debugPrintf("%s used %d us\n", mName, static_cast<int>(us));
}
