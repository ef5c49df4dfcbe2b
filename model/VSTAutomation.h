// The host automation map's change list: slots whose reported changes wait for the timer.
// Only what reporting needs is here; binding, processing and the saved state join it later.
#pragma once

#include <list>
#include <mutex>

class CVSTAutomationObject;

class CVSTAutomation {
public:
    CVSTAutomation() = default;
    virtual ~CVSTAutomation() = default;

    // Enters the slot once; a slot already waiting stays where it is.
    void enqueue(CVSTAutomationObject* slot);
    bool isQueued(CVSTAutomationObject* slot);

protected:
    std::mutex lock;
    std::list<CVSTAutomationObject*> changes;
};
