/*
 * Steers a resampling ratio so that a ring's fill returns to its target. step smooths the fill
 * twice, integrates it and limits the change of ratio; freeze and resetTo set the state that the
 * next step continues from.
 */
#include "device/DriftController.h"

#include <algorithm>
#include <cmath>

// The factor names the writer's rate toRate and the reader's fromRate.
double DriftController::integralGain() const {
    return kIntegral * mFramesPerStep / (mFactor.toRate * mFactor.fromRate);
}

double DriftController::dampingWeight() const {
    return kProportional * mFactor.fromRate / (kIntegral * mFramesPerStep);
}

double DriftController::step(double fill) {
    CSampleRateConversionFactor& f = mFactor;
    if (f.frozen) return f.ratio;
    if (!std::isfinite(fill)) return f.ratio;
    const double alpha = std::min(1.0, mFramesPerStep / (f.fromRate * kSmoothingSeconds));
    double& first = f.spare0;
    double& smoothed = f.spare1;
    first += alpha * (fill - first);
    smoothed += alpha * (first - smoothed);
    f.integral += integralGain() * (smoothed + dampingWeight() * (smoothed - f.previousFill));
    f.previousFill = smoothed;
    const double wanted = (1.0 + f.integral) * f.nominalRatio;
    const double stepSeconds = mFramesPerStep / f.fromRate;
    // With 128 frames at 48,000 Hz a step lasts 2.67 ms, so the slew gives 1.8e-6 and the 8e-6
    // floor wins; from about 557 frames on, the slew is larger.
    const double limit = std::max(kMaxStepChange, kMaxSlewPerSecond * stepSeconds) * f.nominalRatio;
    f.ratio = std::clamp(wanted, f.ratio - limit, f.ratio + limit);
    if (f.ratio != wanted) f.integral = f.ratio / f.nominalRatio - 1.0;
    return f.ratio;
}

void DriftController::freeze(bool freeze) {
    // Only the change to frozen resets, so freezing twice keeps the state.
    if (freeze && !mFactor.frozen) mFactor.reset();
    mFactor.frozen = freeze;
}

void DriftController::resetTo(double ratio) {
    mFactor.reset();
    const double nominal = mFactor.nominalRatio;
    if (!std::isfinite(ratio) || !(nominal > 0) || std::fabs(ratio / nominal - 1.0) > kFarthest) return;
    mFactor.ratio = ratio;
    mFactor.integral = ratio / nominal - 1.0;
}
