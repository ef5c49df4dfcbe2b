#include "model/VSTAutomation.h"

#include <algorithm>

void CVSTAutomation::enqueue(CVSTAutomationObject* slot) {
    std::lock_guard<std::mutex> guard(lock);
    if (std::find(changes.begin(), changes.end(), slot) == changes.end()) changes.push_back(slot);
}

bool CVSTAutomation::isQueued(CVSTAutomationObject* slot) {
    std::lock_guard<std::mutex> guard(lock);
    return std::find(changes.begin(), changes.end(), slot) != changes.end();
}
