// The device manager as it starts: the engine from its description, the application's own
// parameters, the window from its description, and the state a start with no unit leaves (the
// device selection page, no unit listed). The device logic builds on it.
#pragma once

#include "controlcenter/Application.h"

namespace Ardent {

namespace LogicEngine {
class Parameter;
class StringParameter;
} // namespace LogicEngine

class StartupApplication : public Application {
public:
    static constexpr const char* kProductVersion = "1.0.0";

    bool boot(bool createWindow) override;

    // "ControlCenter/" + path, or null.
    LogicEngine::Parameter* parameter(const char* path) const;

protected:
    // Adds the application's parameters to the set "OrvixNX" (before the window is read).
    virtual void addOwnParameters();
    LogicEngine::StringParameter* addString(const char* name, int length, const char* text);
};

} // namespace Ardent
