/*
 * Derives the nominal step from two rates and restarts the controller state whenever they change.
 */
#include "device/CSampleRateConversionFactor.h"

void CSampleRateConversionFactor::setRates(double from, double to) {
    // The negated tests also reject NaN.
    if (!(from > 0.0) || !(to > 0.0)) return;
    fromRate = from;
    toRate = to;
    nominalRatio = to / from;
    reset();
}

void CSampleRateConversionFactor::reset() {
    ratio = nominalRatio;
    previousFill = 0.0;
    spare0 = 0.0;
    integral = 0.0;
    spare1 = 0.0;
    spare2 = 0;
}
