/*
 * Lets a knob stand in for another parameter's instance. A selector change arrives in
 * instanceValueChanged, and chooseDestination then looks up the mapping, moves the listener
 * registration and copies the new destination's limits and value. Later changes of the destination
 * arrive by the same callback and are passed on to the knob's listeners.
 */
#include "model/SoftknobHandler.h"

#include "model/SoftknobManager.h"

InstanceBlock CSoftknobHandler::createInstances(size_t count) {
    return InstanceBlock::make<CSoftknobHandlerInstance>(count, manager);
}

void CSoftknobHandler::init(const std::string& newName, int newMin, int newMax, int newDefault,
                            bool newPerPart, int newRange) {
    CParameter::init(newName, newMin, newMax, newDefault, newPerPart, newRange);
    setAutomatable(true);
}

void CSoftknobHandler::setSelector(CParameter* selector) {
    for (int part = 0; part < kParts; ++part) {
        auto* instance = static_cast<CSoftknobHandlerInstance*>(getInstance(part));
        if (instance) instance->setSelector(selector ? selector->getInstance(part) : nullptr);
    }
}

void CSoftknobHandlerInstance::init(CParameter* newOwner, const std::string& newName, int newMin, int newMax,
                                    int newDefault, int newPart, int newRange) {
    CParameterInstance::init(newOwner, newName, newMin, newMax, newDefault, newPart, newRange);
    setAutomatable(true);
}

void CSoftknobHandlerInstance::setSelector(CParameterInstance* newSelector) {
    if (selector) selector->removeListener(this);
    selector = newSelector;
    if (selector) {
        selector->addListener(this);
        // The selector's limits serve until chooseDestination finds a destination and puts that
        // one's in their place.
        min = selector->getMin();
        max = selector->getMax();
        range = selector->getRange();
    }
    setAutomatable(true);
    cast([&](CNotificationListener* l) { l->instanceValueChanged(this); });
}

void CSoftknobHandlerInstance::instanceValueChanged(CParameterInstance* source) {
    if (source && source == destination) {
        value = destination->getValue();
        cast([&](CNotificationListener* l) { l->instanceValueChanged(this); });
        return;
    }
    if (source && source == selector) chooseDestination();
}

void CSoftknobHandlerInstance::chooseDestination() {
    // Unregister before the pointer is dropped; afterwards nothing here could reach the old
    // destination to do it.
    if (destination) destination->removeListener(this);
    destination = nullptr;
    const SoftknobMapping* mapping = manager ? manager->findMapping(selector->getValue()) : nullptr;
    if (mapping && mapping->parameter) destination = mapping->parameter->getInstance(part);
    // With no mapping, or none that leads to an instance, the knob keeps its last limits and
    // stored value, and its listeners are not called.
    if (!destination) return;
    destination->addListener(this);
    min = destination->getMin();
    max = destination->getMax();
    range = destination->getRange();
    setValueList(destination->getValueList());
    value = destination->getValue();
    cast([&](CNotificationListener* l) { l->instanceValueChanged(this); });
}

void CSoftknobHandlerInstance::setValue(int newValue, bool send) {
    if (destination) destination->setValue(newValue, send);
    CParameterInstance::setValue(newValue, send);
}

int CSoftknobHandlerInstance::getValue() const {
    // Reading through keeps the answer current even before the destination's notification has
    // updated the stored value.
    return destination ? destination->getValue() : value;
}
