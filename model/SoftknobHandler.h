// A softknob parameter: per part, it follows the destination that its selector instance names
// through the manager's mapping, takes the destination's range, value list and value, and forwards
// every assignment to it. Without a destination its value is only stored.
#pragma once

#include "model/Parameter.h"
#include "model/ParameterInstance.h"

class CSoftknobManager;

class CSoftknobHandler : public CParameter {
public:
    explicit CSoftknobHandler(CSoftknobManager* manager) : manager(manager) {}
    ~CSoftknobHandler() override = default;

    InstanceBlock createInstances(size_t count) override;
    // As a parameter's, but the handler and every instance are automatable.
    void init(const std::string& name, int min, int max, int defaultValue, bool perPart, int range) override;

    // Each part's instance follows the selector's instance for its part from now on; the
    // destination is chosen at the selector's next change.
    void setSelector(CParameter* selector);
    CSoftknobManager* getManager() const { return manager; }

private:
    CSoftknobManager* manager;
};

class CSoftknobHandlerInstance : public CParameterInstance {
public:
    explicit CSoftknobHandlerInstance(CSoftknobManager* manager) : manager(manager) {}
    ~CSoftknobHandlerInstance() override = default;

    // From the destination: take its value. From the selector: choose the destination again.
    void instanceValueChanged(CParameterInstance* source) override;
    void init(CParameter* owner, const std::string& name, int min, int max, int defaultValue, int part,
              int range) override;
    // The destination first, with the same arguments, then the knob's own value.
    void setValue(int value, bool send) override;
    int getValue() const override;

    void setSelector(CParameterInstance* selector);
    CParameterInstance* getSelector() const { return selector; }
    CParameterInstance* getDestination() const { return destination; }

private:
    void chooseDestination();

    CParameterInstance* destination = nullptr;
    CParameterInstance* selector = nullptr;
    CSoftknobManager* manager;
};
