/*
 * Reduces the on and off changes of many watched parameters to one position at part 0, keeping a
 * count per part in step with the set of active sources.
 */
#include "model/SectionCounterParameter.h"

void CSectionCounterParameter::parameterValueChanged(CNotificationCaster* source, int part) {
    auto* watched = dynamic_cast<CParameter*>(source);
    if (!watched || part < 0 || part >= kParts) return;
    bool isOn = watched->getPosition(part) != 0;
    auto key = std::make_pair(static_cast<const CNotificationCaster*>(source), part);
    if (isOn) {
        if (!on.insert(key).second) return;
        ++counters[part];
        if (anyOn == 0) {
            anyOn = 1;
            setPosition(0, 1, true);
        }
        return;
    }
    if (on.erase(key) == 0) return;
    if (--counters[part] > 0) return;
    if (anyOn == 1) {
        // With counts of 1 in parts 0 and 3, switching part 0 off still finds part 3, so the
        // indicator stays 1.
        bool stillOn = false;
        for (int c : counters)
            stillOn = stillOn || c > 0;
        if (!stillOn) {
            setPosition(0, 0, true);
            anyOn = 0;
        }
    }
    counters[part] = 0;
}
