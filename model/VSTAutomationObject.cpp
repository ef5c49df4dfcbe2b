/*
 * Routes a slot's value reports: a queued one leaves the slot unsent in the owner's change list,
 * another goes to the listeners at once.
 */
#include "model/VSTAutomationObject.h"

#include "model/VSTAutomation.h"
#include "platform/clock/Clock.h"

void CVSTAutomationObject::report(float value, bool queued) {
    setEditDeadline(static_cast<uint32_t>(platform::Clock::get().nowMs()) + kEditWindowMs);
    if (queued) {
        // No echo is counted yet, because nothing has gone to the host at this point.
        setSent(false);
        if (owner) owner->enqueue(this);
        return;
    }
    addEcho();
    castAutomationValueChanged(value);
}

void CVSTAutomationObject::castAutomationValueChanged(float value) {
    cast([&](CNotificationListener* l) { l->automationValueChanged(this, hostIndex, value); });
}

void CVSTAutomationObject::castBeginEdit() {
    cast([&](CNotificationListener* l) { l->automationBeginEdit(this, hostIndex); });
}

void CVSTAutomationObject::castEndEdit() {
    cast([&](CNotificationListener* l) { l->automationEndEdit(this, hostIndex); });
}
