// The drift controller of one direction of sample-rate conversion. Its reader runs one control step
// per block of frames it consumes and passes in the ring's fill relative to its target; the step
// returns the read step (writer samples per reader sample) for the next block.
//
// The control is integral of the relative fill plus a damping term on its change, as a ratio
// around the nominal one: integral += g x (fill + D x (fill - previous fill)), ratio = (1 + integral)
// x nominal. The fill it uses is smoothed first (two first-order stages of kSmoothingSeconds each):
// the raw fill jumps by a whole block whenever the writer's and the reader's block grids beat, and
// the jump must not reach the ratio at once. g and D follow from the frames per step and the two
// rates, so that the loop closes with the same dynamics whatever the block sizes: a dominant pole
// pair of damping kDamping that settles in about kSettleSeconds, the smoothing's poles placed
// faster. The ratio moves by at most kMaxSlewPerSecond of the nominal ratio per second of reader
// time, and never less than kMaxStepChange per step; a step cut short takes the integral along, so
// that it does not wind up behind the limit.
//
// The state lives in the factor (previous fill, integral, and the two smoothing stages in its spare
// fields), so the factor's reset clears the controller too.
#pragma once

#include "device/CSampleRateConversionFactor.h"

#include <cstdint>

class DriftController {
public:
    static constexpr double kSettleSeconds = 10.0;
    static constexpr double kDamping = 0.7;
    static constexpr double kSmoothingSeconds = 0.5;
    static constexpr double kMaxStepChange = 8e-6;
    static constexpr double kMaxSlewPerSecond = 690e-6;

    // The loop in continuous time, fill error e (writer frames), ratio deviation u:
    // e' = -toRate x u, u = (kProportional x s + kIntegral) / (toRate x s) applied to the smoothed
    // fill. Placing the poles: (s^2 + 2 zeta w s + w^2)(s^2 + c1 s + c0) against
    // s^2 (1 + tau s)^2 + kProportional s + kIntegral.
    static constexpr double kOmega = 4.0 / (kDamping * kSettleSeconds);
    static constexpr double kC1 = 2.0 / kSmoothingSeconds - 2.0 * kDamping * kOmega;
    static constexpr double kC0 =
        1.0 / (kSmoothingSeconds * kSmoothingSeconds) - 2.0 * kDamping * kOmega * kC1 - kOmega * kOmega;
    static_assert(kC1 > 0 && kC0 > 0, "the smoothing must be faster than the loop");
    // Per second: ratio deviation per frame of fill (x toRate), and its integral's rate.
    static constexpr double kProportional =
        kSmoothingSeconds * kSmoothingSeconds * (2.0 * kDamping * kOmega * kC0 + kOmega * kOmega * kC1);
    static constexpr double kIntegral = kSmoothingSeconds * kSmoothingSeconds * kOmega * kOmega * kC0;

    explicit DriftController(CSampleRateConversionFactor& factor) : mFactor(factor) {}

    // Reader frames consumed per control step; 0 or less leaves the controller as it was.
    void setFramesPerStep(int32_t frames) {
        if (frames > 0) mFramesPerStep = frames;
    }
    int32_t framesPerStep() const { return mFramesPerStep; }

    // One control step with the fill relative to the target; the ratio to read with from now on.
    // While frozen the ratio stays as it is.
    double step(double fill);
    // Freezing a running controller resets it (ratio back to nominal); unfreezing keeps the ratio.
    void freeze(bool freeze);
    // Ratio := nominal, previous fill, integral and smoothing cleared.
    void reset() { mFactor.reset(); }
    // Reset, then run on from `ratio` (a measured one) as if the integral had reached it; a ratio
    // not finite or more than kFarthest from the nominal one resets only.
    void resetTo(double ratio);
    static constexpr double kFarthest = 0.05;

    // The step's gains for the current rates and frames per step.
    double integralGain() const;
    double dampingWeight() const;

    CSampleRateConversionFactor& factor() { return mFactor; }
    const CSampleRateConversionFactor& factor() const { return mFactor; }

private:
    CSampleRateConversionFactor& mFactor;
    int32_t mFramesPerStep = 128;
};
