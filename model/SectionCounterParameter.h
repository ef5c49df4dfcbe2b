// An indicator that is 1 while any watched parameter is on in any part. It listens to the
// parameters it watches and counts, per part, the watched parameters that are on.
#pragma once

#include "model/Parameter.h"

#include <set>
#include <utility>

class CSectionCounterParameter : public CParameter {
public:
    ~CSectionCounterParameter() override = default;

    void parameterValueChanged(CNotificationCaster* source, int part) override;

    int getCounter(int part) const { return part >= 0 && part < kParts ? counters[part] : 0; }
    bool isAnyOn() const { return anyOn != 0; }

private:
    int counters[kParts] = {};
    int anyOn = 0;
    // Which watched parameter counts as on in which part: a parameter set on twice is counted once,
    // so switching it off once brings the count back.
    std::set<std::pair<const CNotificationCaster*, int>> on;
};
