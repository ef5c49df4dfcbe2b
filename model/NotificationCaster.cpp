/*
 * Keeps a list of distinct listeners and passes parameter changes to them synchronously, within
 * the caller's own call.
 */
#include "model/NotificationCaster.h"

#include <algorithm>

void CNotificationCaster::addListener(CNotificationListener* listener) {
    if (!listener) return;
    // A second add is ignored; otherwise the listener would be called twice for one change.
    if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end()) return;
    listeners.push_back(listener);
}

void CNotificationCaster::removeListener(CNotificationListener* listener) {
    listeners.remove(listener);
}

void CNotificationCaster::castParameterValueChanged(CNotificationCaster* caster, int part) {
    // The sender is an argument, not this object, so a caster can report changes on behalf of
    // another.
    cast([&](CNotificationListener* l) { l->parameterValueChanged(caster, part); });
}

void CNotificationCaster::castParameterValueListChanged(CNotificationCaster* caster, int part, int entry) {
    cast([&](CNotificationListener* l) { l->parameterValueListChanged(caster, part, entry); });
}

void CNotificationCaster::castParameterContentChanged(CNotificationCaster* caster, int part) {
    cast([&](CNotificationListener* l) { l->parameterContentChanged(caster, part); });
}
