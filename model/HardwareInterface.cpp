/*
 * Registers listeners by address: null and repeated pointers are ignored, removing an unknown one
 * does nothing, and neither call deletes a listener.
 */
#include "model/HardwareInterface.h"

#include <algorithm>

void CHardwareInterface::addListener(CHardwareInterfaceListener* listener) {
    if (!listener || std::find(listeners.begin(), listeners.end(), listener) != listeners.end()) return;
    listeners.push_back(listener);
}

void CHardwareInterface::removeListener(CHardwareInterfaceListener* listener) {
    auto it = std::find(listeners.begin(), listeners.end(), listener);
    if (it != listeners.end()) listeners.erase(it);
}
