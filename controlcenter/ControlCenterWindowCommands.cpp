/*
 * Forwards each request of the main window to the ControlCenterApp it holds by reference. It keeps
 * no state of its own and checks nothing, so arguments and results pass through unchanged.
 */
#include "controlcenter/ControlCenterWindowCommands.h"

#include "controlcenter/ControlCenterApp.h"

namespace Ardent {

bool ControlCenterWindowCommands::isBusy() const {
    return app_.isBusy();
}

std::string ControlCenterWindowCommands::versionText() const {
    return app_.versionText();
}

std::string ControlCenterWindowCommands::setNameText() const {
    return app_.setNameText();
}

void ControlCenterWindowCommands::switchDevice() {
    app_.switchDevice();
}

void ControlCenterWindowCommands::triggerFactoryRestore() {
    app_.triggerFactoryRestore();
}

void ControlCenterWindowCommands::triggerSetName(const char* name) {
    app_.triggerSetName(name);
}

bool ControlCenterWindowCommands::chooseBinfiles() {
    return app_.chooseBinfiles();
}

void ControlCenterWindowCommands::hiddenModeTimer(unsigned modifierKeys) {
    app_.hiddenModeTimer(modifierKeys);
}

double ControlCenterWindowCommands::progressPercent() const {
    return app_.progressPercent();
}

// The interface's own version does nothing; without this override the application would not hear
// that it must end after the task.
void ControlCenterWindowCommands::endAfterTask() {
    app_.endAfterTask();
}

} // namespace Ardent
