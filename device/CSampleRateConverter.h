// One audio channel's bridge between two clocks: a ring of 65,536 float samples written at one
// rate and read at another. The reader steps a fractional read position through the ring by the
// ratio (ring samples per output sample) and reconstructs the signal between stored samples with an
// 8-tap windowed sinc from a table of 512 phases; the output for read position p is the signal at
// ring position int(p) + 3 + frac(p), so what is read lags the writer by the delay minus 3 samples.
// Without interpolation the ring is a plain delay line read at integer positions.
//
// The 8 slots after the ring mirror slots 0-7, so an interpolation window never wraps. Distances
// count a reader more than 16,384 samples ahead of the writer as one lap behind; the pass counters
// note a writer or reader that crossed the other, so that fill() reports a lapped ring far outside
// any target until the next resync.
//
// One writer thread and one reader thread, no lock: the write index is published after the samples
// it covers; the ratio, the delay and resync belong to the reader. Under- and overruns are not
// prevented here; the owner watches the fill and resynchronises. Nothing allocates after
// construction; integer reads and writes go through scratch buffers inside the object.
#pragma once

#include <atomic>
#include <cstdint>

class CSampleRateConverter {
public:
    static constexpr int32_t kCapacity = 65536;
    static constexpr int32_t kTaps = 8;
    // Interpolating, the output for read position p is the signal at p + kCentreTap.
    static constexpr int32_t kCentreTap = 3;
    static constexpr int32_t kPhases = 512;
    static constexpr int32_t kScratchSamples = 8192;
    // A reader this far ahead of the writer is taken as one lap behind.
    static constexpr double kLapThreshold = 16384.0;
    // The float just above 2^-31: a 32-bit sample to the float scale.
    static constexpr float kIntToFloat = 4.656613428e-10f;
    // 2^31 - 256, the largest float below 2^31: the float scale back to 32-bit samples.
    static constexpr float kFloatToInt = 2147483392.0f;

    // One row per phase a / 512 (a = 0..512): the 8 taps and a copy of tap 0.
    using InterpolationTable = float[kPhases + 1][kTaps + 1];
    // Built once per process, on first use, by whichever thread gets there first.
    static const InterpolationTable& interpolationTable();

    CSampleRateConverter();
    virtual ~CSampleRateConverter() = default;
    CSampleRateConverter(const CSampleRateConverter&) = delete;
    CSampleRateConverter& operator=(const CSampleRateConverter&) = delete;

    // Ratio 1, an empty ring at index 0, read position resynchronised, pass counters 0.
    virtual void resetRatio();
    virtual void setInterpolate(bool on) { mInterpolating = on; }
    // Read position := write index - delay (wrapped into the ring); pass counters 0. Returns 0.
    virtual int resync();
    virtual void setDelay(int32_t delay) { mDelay = delay; }
    // Zeroes the ring and its mirror, write index 0, then resync.
    virtual void clear();
    // n zero samples (lost or muted audio). From a whole ring on: the ring is cleared and the write
    // index still moves by n. The mirror and the pass counters stay as they are.
    virtual void skipWrite(int32_t n);
    // Ignores a step that is not finite or not within (0, capacity): the reader must stay inside.
    virtual void setRatio(double ratio);
    // Moves the read position by x, wrapping into the ring.
    virtual void advanceRead(double x);
    // Write index - read position, corrected for a lap and for recorded passes.
    virtual double fill() const;
    // 32-bit samples scaled to floats, any count (in chunks of the scratch size).
    virtual void writeInt(const int32_t* samples, int32_t n);
    virtual void writeFloat(const float* samples, int32_t n);
    virtual double getReadPos() const { return mReadPos.load(std::memory_order_relaxed); }
    virtual int32_t getWritePos() const { return mWriteIndex.load(std::memory_order_relaxed); }
    // The 8-tap sum over x[0..7] at phase int(fraction x 512), accumulated in tap order.
    virtual float interpolateLoop(const float* x, double fraction) const;
    // The same sum in the order the reader uses.
    virtual float interpolate(const float* x, double fraction) const;
    // Write index - read position - delay, corrected for a lap.
    virtual double fillRelative() const;
    // Floats scaled to 32-bit samples, saturating at the int32 limits. Returns readFloat's result.
    virtual double readInt(int32_t* out, int32_t n);
    // n output samples; returns the fill relative to the delay after the read.
    virtual double readFloat(float* out, int32_t n);
    // n samples from the integer read position on; the read position ends after them. Returns n.
    virtual double readPlain(float* out, int32_t n);
    // Moves the write index without writing (a reference ring that carries no audio).
    virtual void advanceWrite(int32_t n);
    // Moves the read position as reading n output samples would; returns what readFloat would.
    virtual double advanceReadBy(int32_t n);

    bool isInterpolating() const { return mInterpolating; }
    double getRatio() const { return mRatio; }
    int32_t getDelay() const { return mDelay; }
    int32_t readerPassed() const { return mReaderPassed.load(std::memory_order_relaxed); }
    int32_t writerPassed() const { return mWriterPassed.load(std::memory_order_relaxed); }

private:
    float interpolateAt(const float* x, const float* taps) const;
    // Write index - read position - delay after a read; notes a reader that passed the writer.
    double finishRead(double readPos);
    void noteWriterPass(double from, int32_t to);

    bool mInterpolating = false;
    double mRatio = 1.0;
    int32_t mDelay = 0;
    float mRing[kCapacity + kTaps + 1];
    const int32_t mCapacity = kCapacity;
    std::atomic<int32_t> mWriteIndex{0};
    std::atomic<double> mReadPos{0.0};
    std::atomic<int32_t> mReaderPassed{0};
    std::atomic<int32_t> mWriterPassed{0};
    bool mGuardPending = true;
    float mInputScratch[kScratchSamples];
    float mOutputScratch[kScratchSamples];
    const InterpolationTable& mTable;
};
