/*
 * Moves samples from a writer into a circular buffer and out to a reader that advances by a
 * fractional step. The copy loops share one pattern: load the other side's position with acquire,
 * touch the samples, then store their own position with release, so the two positions order the
 * sample memory. writeInt() and readInt() convert in chunks around writeFloat() and readFloat().
 * Positions stay within [0, capacity), which the unchecked indexing in those loops depends on.
 */
#include "device/CSampleRateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Row j peaks at tap 3 + j / 512: row 0 is practically tap 3 alone, and row 256 weights taps 3 and
// 4 equally.
struct TableBuilder {
    CSampleRateConverter::InterpolationTable rows;

    TableBuilder() {
        const float pi = 3.14159265358979f;
        // The bound is inclusive so that a fraction of exactly 1.0 has a row; readFloat() stays at
        // row 511 or below because its fraction is less than 1.
        for (int j = 0; j <= CSampleRateConverter::kPhases; ++j) {
            const float a = static_cast<float>(j) / CSampleRateConverter::kPhases;
            for (int i = 0; i < CSampleRateConverter::kTaps; ++i) {
                const float x = (static_cast<float>(i) - a - 3.0f) * pi;
                const float s = x == 0.0f ? 1.0f : std::sin(x) / x;
                // Hamming window centred on tap 3 + a.
                const float w =
                    0.54f - 0.46f * std::cos((static_cast<float>(i) - a - 7.0f) * 2.0f * pi * 0.125f);
                rows[j][i] = w * s + 1e-12f;
            }
            rows[j][CSampleRateConverter::kTaps] = rows[j][0];
        }
    }
};

int32_t wrapIndex(int64_t i) {
    i %= CSampleRateConverter::kCapacity;
    return static_cast<int32_t>(i < 0 ? i + CSampleRateConverter::kCapacity : i);
}

double wrapPosition(double p) {
    const double capacity = CSampleRateConverter::kCapacity;
    if (p >= capacity)
        p -= capacity;
    else if (p < 0)
        p += capacity;
    // Reached by a move of more than a lap, and by rounding: -1e-20 plus 65536 gives exactly
    // 65536, which fmod turns into 0.
    if (p < 0 || p >= capacity) {
        p = std::fmod(p, capacity);
        if (p < 0) p += capacity;
    }
    return p;
}

int32_t saturateToInt(float v) {
    // The scale maps +1.0 to 2^31 - 256, but a full-scale positive sample read back is a little
    // above 1.0 and a host float may be anything: clamp to what an int32 holds.
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    // NaN fails both comparisons above and would make the cast undefined.
    if (v != v) return 0;
    return static_cast<int32_t>(v);
}

} // namespace

const CSampleRateConverter::InterpolationTable& CSampleRateConverter::interpolationTable() {
    static const TableBuilder table; // initialised once, thread-safe
    return table.rows;
}

CSampleRateConverter::CSampleRateConverter() : mTable(interpolationTable()) {
    clear();
    mGuardPending = true;
    mReaderPassed.store(0, std::memory_order_relaxed);
    mWriterPassed.store(0, std::memory_order_relaxed);
}

void CSampleRateConverter::resetRatio() {
    mRatio = 1.0;
    clear();
    mReaderPassed.store(0, std::memory_order_relaxed);
    mWriterPassed.store(0, std::memory_order_relaxed);
}

int CSampleRateConverter::resync() {
    // Any delay lands inside the ring, so the read window stays in bounds whatever was set.
    const int32_t p = wrapIndex(static_cast<int64_t>(mWriteIndex.load(std::memory_order_acquire)) - mDelay);
    mReadPos.store(static_cast<double>(p), std::memory_order_relaxed);
    mReaderPassed.store(0, std::memory_order_relaxed);
    mWriterPassed.store(0, std::memory_order_relaxed);
    return 0;
}

void CSampleRateConverter::clear() {
    std::memset(mRing, 0, sizeof mRing);
    mWriteIndex.store(0, std::memory_order_release);
    resync();
}

void CSampleRateConverter::skipWrite(int32_t n) {
    if (n < 0) return;
    const int32_t old = mWriteIndex.load(std::memory_order_relaxed);
    if (n >= mCapacity) {
        clear();
        mWriteIndex.store(wrapIndex(static_cast<int64_t>(old) + n), std::memory_order_release);
        return;
    }
    mReadPos.load(std::memory_order_acquire);
    // With old = 65000 and n = 1000, 536 slots are zeroed up to the end and 464 from the start;
    // the index becomes 464.
    const int32_t first = std::min(n, mCapacity - old);
    std::memset(mRing + old, 0, sizeof(float) * static_cast<size_t>(first));
    std::memset(mRing, 0, sizeof(float) * static_cast<size_t>(n - first));
    mWriteIndex.store((old + n) % mCapacity, std::memory_order_release);
}

// readFloat() and advanceReadBy() wrap with one subtraction per step, which suffices only while a
// step is shorter than the ring.
void CSampleRateConverter::setRatio(double ratio) {
    if (std::isfinite(ratio) && ratio > 0.0 && ratio < mCapacity) mRatio = ratio;
}

void CSampleRateConverter::advanceRead(double x) {
    if (!std::isfinite(x)) return;
    mReadPos.store(wrapPosition(mReadPos.load(std::memory_order_relaxed) + x), std::memory_order_relaxed);
}

// A writer at 100 and a reader at 65000 differ by -64900, which is past the threshold and becomes
// 636. One recorded writer pass takes a lap off that again, and a reader pass adds one. The delay
// is not subtracted, unlike in fillRelative().
double CSampleRateConverter::fill() const {
    double d = mWriteIndex.load(std::memory_order_acquire) - mReadPos.load(std::memory_order_relaxed);
    if (d < -kLapThreshold) d += mCapacity;
    const int32_t writer = mWriterPassed.load(std::memory_order_relaxed);
    const int32_t reader = mReaderPassed.load(std::memory_order_relaxed);
    if (writer != 0 || reader != 0) d -= static_cast<double>(writer - reader) * mCapacity;
    return d;
}

void CSampleRateConverter::writeInt(const int32_t* samples, int32_t n) {
    while (n > 0) {
        const int32_t chunk = std::min(n, kScratchSamples);
        for (int32_t i = 0; i < chunk; ++i)
            mInputScratch[i] = static_cast<float>(samples[i]) * kIntToFloat;
        writeFloat(mInputScratch, chunk);
        samples += chunk;
        n -= chunk;
    }
}

// Both comparisons are strict: a reader exactly at either end of the written span does not count
// as overtaken.
void CSampleRateConverter::noteWriterPass(double from, int32_t to) {
    const double r = mReadPos.load(std::memory_order_relaxed);
    if (r > from && r < to) mWriterPassed.fetch_add(1, std::memory_order_relaxed);
}

void CSampleRateConverter::writeFloat(const float* samples, int32_t n) {
    if (n <= 0) return;
    // Loaded once: the reader is done with the samples behind this read position.
    mReadPos.load(std::memory_order_acquire);
    int32_t w = mWriteIndex.load(std::memory_order_relaxed);
    int32_t partStart = w;
    while (n > 0) {
        const int32_t chunk = std::min(n, mCapacity - w);
        std::memcpy(mRing + w, samples, sizeof(float) * static_cast<size_t>(chunk));
        samples += chunk;
        n -= chunk;
        partStart = w;
        w += chunk;
        if (w == mCapacity) {
            w = 0;
            mGuardPending = true;
        }
    }
    // The mirror stays pending until slots 0-7 have all been rewritten. A write that wraps to w =
    // 3 mirrors 3 slots; the next one of 10 samples reaches 13, mirrors 8 and ends it. The copy
    // precedes the index store, so a published wrap comes with its mirrored samples.
    if (mGuardPending && w > 0) {
        std::memcpy(mRing + mCapacity, mRing, sizeof(float) * static_cast<size_t>(std::min(w, kTaps)));
        if (w >= kTaps) mGuardPending = false;
    }
    mWriteIndex.store(w, std::memory_order_release);
    // A write that stopped at the ring's end passes mCapacity, since 0 would make the span empty.
    noteWriterPass(partStart, w == 0 ? mCapacity : w);
}

float CSampleRateConverter::interpolateLoop(const float* x, double fraction) const {
    const float* t = mTable[static_cast<int>(fraction * kPhases)];
    float sum = 0.0f;
    for (int i = 0; i < kTaps; ++i)
        sum += t[i] * x[i];
    return sum;
}

// Float sums depend on grouping, so this can differ from interpolateLoop() in the last bits.
// readFloat() and interpolate() both go through it.
inline float CSampleRateConverter::interpolateAt(const float* x, const float* t) const {
    return (t[1] * x[1] + t[3] * x[3] + t[5] * x[5] + t[7] * x[7]) +
           (t[2] * x[2] + t[0] * x[0] + t[4] * x[4] + t[6] * x[6]);
}

float CSampleRateConverter::interpolate(const float* x, double fraction) const {
    return interpolateAt(x, mTable[static_cast<int>(fraction * kPhases)]);
}

double CSampleRateConverter::fillRelative() const {
    const double r = mReadPos.load(std::memory_order_relaxed);
    const int32_t w = mWriteIndex.load(std::memory_order_acquire);
    double d = w - r - mDelay;
    if (r - w > kLapThreshold) d += mCapacity;
    return d;
}

double CSampleRateConverter::finishRead(double r) {
    // Published after the samples it passed were read: a writer a lap later writes over them after.
    mReadPos.store(r, std::memory_order_release);
    const int32_t w = mWriteIndex.load(std::memory_order_acquire);
    double d = w - r - mDelay;
    // A lead smaller than the threshold means the reader ran past the writer; it is counted once
    // for every call that ends in that state.
    if (r - w > kLapThreshold)
        d += mCapacity;
    else if (r > w)
        mReaderPassed.fetch_add(1, std::memory_order_relaxed);
    return d;
}

double CSampleRateConverter::readInt(int32_t* out, int32_t n) {
    if (n <= 0) return mInterpolating ? fillRelative() : n;
    const int32_t total = n;
    double result = 0;
    while (n > 0) {
        const int32_t chunk = std::min(n, kScratchSamples);
        result = readFloat(mOutputScratch, chunk);
        for (int32_t i = 0; i < chunk; ++i)
            out[i] = saturateToInt(mOutputScratch[i] * kFloatToInt);
        out += chunk;
        n -= chunk;
    }
    // In plain mode readFloat() returns the size of its own chunk, so the last result would be
    // 1808 for 10000 samples; the total is returned instead.
    return mInterpolating ? result : total;
}

double CSampleRateConverter::readFloat(float* out, int32_t n) {
    if (!mInterpolating) return readPlain(out, n);
    // Loaded once: the samples up to this write index are complete.
    mWriteIndex.load(std::memory_order_acquire);
    double r = mReadPos.load(std::memory_order_relaxed);
    const double ratio = mRatio;
    const double capacity = mCapacity;
    // From r = 65535.25 with a ratio of 1.5: j is 65535, the phase row is 128, the window runs
    // into the mirror up to slot 65542, and r continues at 0.75.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = static_cast<int32_t>(r);
        const double f = r - j;
        out[i] = interpolateAt(mRing + j, mTable[static_cast<int>(f * kPhases)]);
        r += ratio;
        if (r >= capacity) r -= capacity;
    }
    return finishRead(r);
}

double CSampleRateConverter::readPlain(float* out, int32_t n) {
    if (n <= 0) return n;
    mWriteIndex.load(std::memory_order_acquire);
    // A fraction left by interpolated reading is dropped here; the position stored afterwards is
    // whole.
    int32_t p = static_cast<int32_t>(mReadPos.load(std::memory_order_relaxed));
    int32_t left = n;
    while (left > 0) {
        const int32_t chunk = std::min(left, mCapacity - p);
        std::memcpy(out, mRing + p, sizeof(float) * static_cast<size_t>(chunk));
        out += chunk;
        left -= chunk;
        p = (p + chunk) % mCapacity;
    }
    mReadPos.store(p, std::memory_order_release);
    return n;
}

void CSampleRateConverter::advanceWrite(int32_t n) {
    // Wrapped however far it moves: the write index is also where samples are written.
    const int32_t w = wrapIndex(static_cast<int64_t>(mWriteIndex.load(std::memory_order_relaxed)) + n);
    mWriteIndex.store(w, std::memory_order_release);
    // The start is left unwrapped: w = 10 after n = 100 tests the span from -90 to 10, which
    // covers the slots passed since the wrap.
    noteWriterPass(static_cast<double>(w) - n, w);
}

double CSampleRateConverter::advanceReadBy(int32_t n) {
    double r = mReadPos.load(std::memory_order_relaxed);
    if (!mInterpolating) {
        mReadPos.store(wrapPosition(r + n), std::memory_order_relaxed);
        return n;
    }
    const double ratio = mRatio;
    const double capacity = mCapacity;
    // Steps one by one like readFloat(): a single multiplication would round differently, and the
    // two positions would drift apart.
    for (int32_t i = 0; i < n; ++i) {
        r += ratio;
        if (r >= capacity) r -= capacity;
    }
    return finishRead(r);
}
