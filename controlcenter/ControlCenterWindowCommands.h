// The window's commands answered by the program's application.
#pragma once

#include "controlcenter/ControlCenterWindow.h"

namespace Ardent {

// The declaration is enough here: the header only holds a reference, and the calls are made in the
// .cpp.
class ControlCenterApp;

class ControlCenterWindowCommands : public ControlCenterCommands {
public:
    explicit ControlCenterWindowCommands(ControlCenterApp& app) : app_(app) {}

    bool isBusy() const override;
    std::string versionText() const override;
    std::string setNameText() const override;
    void switchDevice() override;
    void triggerFactoryRestore() override;
    void triggerSetName(const char* name) override;
    bool chooseBinfiles() override;
    void hiddenModeTimer(unsigned modifierKeys) override;
    double progressPercent() const override;
    void endAfterTask() override;

private:
    // Not owned, so the application must outlive this object, which the window itself may own.
    ControlCenterApp& app_;
};

} // namespace Ardent
