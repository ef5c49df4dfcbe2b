// The device manager's main window: the framework's window with the menu bar (File, Device, Help),
// its commands, and the program's native dialogs (progress, message boxes, the two-button question,
// the no-device help, the file dialogs, "Set Device Name"). It is the application's ControlCenterUi.
//
// The commands reach the application through ControlCenterCommands; everything runs on the
// user-interface thread except the progress dialog's update thread (ProgressDialog.h).
#pragma once

#include "controlcenter/ControlCenterUi.h"
#include "controlcenter/Window.h"

#include <atomic>
#include <memory>
#include <string>

namespace Ardent {

class ProgressDialog;

// What the window's commands ask of the application.
class ControlCenterCommands {
public:
    virtual ~ControlCenterCommands() = default;
    // "ControlCenter/OrvixNX/Busy" is 1: a task or reboot runs.
    virtual bool isBusy() const = 0;
    // The texts of "ControlCenter/OrvixNX/VersionText" and ".../SetNameString".
    virtual std::string versionText() const = 0;
    virtual std::string setNameText() const = 0;
    // Command 300: let the unit go, list the units again, back to the selection page.
    virtual void switchDevice() = 0;
    // FactoryRestoreTrigger := 1.
    virtual void triggerFactoryRestore() = 0;
    // SetNameString := name, SetNameTrigger := 1.
    virtual void triggerSetName(const char* name) = 0;
    // Command 303.
    virtual bool chooseBinfiles() = 0;
    // Timer 666, five seconds after the window opened, with the modifier keys held then.
    virtual void hiddenModeTimer(unsigned modifierKeys) = 0;
    // The progress dialog's figure (the application's percent).
    virtual double progressPercent() const = 0;
    // Ctrl-C came while a task or reboot runs: the user is told that the program ends once it is
    // over (ControlCenterUi::showEndingAfterTask of the program's dialogs).
    virtual void endAfterTask() {}
};

class ControlCenterWindow : public Window, public ControlCenterUi {
public:
    static constexpr WORD kMenuId = 109;
    static constexpr WORD kIconId = 107;
    static constexpr UINT_PTR kHiddenModeTimerId = 666;
    static constexpr UINT kHiddenModeTimerMs = 5000;
    enum Command : UINT {
        kAbout = 104,
        kExit = 105,
        kSwitchDevice = 300,
        kFactoryRestore = 301,
        kSetDeviceName = 302,
        kInstallBinfiles = 303,
        kVst3Compatibility = 400,
    };
    // Dialog resources.
    static constexpr WORD kProgressDialog = 132;
    static constexpr WORD kSetNameDialog = 133;
    static constexpr WORD kChoiceDialog = 135;
    static constexpr WORD kHelpDialog = 138;
    static constexpr WORD kPictureBitmap = 137;
    static constexpr int kNameEdit = 1004;
    static constexpr int kTitleText = 1008;
    static constexpr int kBodyText = 1009;
    static constexpr int kNameLimit = 24;
    // Ctrl-C, posted from any thread (again and again until the window has gone): the window closes
    // as its close button closes it; while a task or reboot runs, once that is over, and the user
    // is told so once.
    static constexpr UINT kInterruptMessage = WM_APP + 0x1C0;
    // The progress dialog's title of its template, until a task names its own.
    static constexpr const char* kProgressTemplateTitle = "Talking to device";

    ControlCenterWindow(Application* application, LogicEngine::Core* core, ControlCenterCommands* commands);
    // The window keeps the commands.
    ControlCenterWindow(Application* application, LogicEngine::Core* core, std::unique_ptr<ControlCenterCommands> commands);
    ~ControlCenterWindow() override;

    // The frame's open, then the device commands greyed and the hidden-mode timer started.
    bool open() override;
    void close() override;
    LRESULT windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

    // The Shift (0x10) and Ctrl (0x11) codes held, OR-ed together.
    unsigned modifierKeys() const { return modifierKeys_; }
    HWND setNameDialog() const { return setNameDialog_.load(); }
    HWND choiceDialog() const { return choiceDialog_.load(); }
    HWND helpDialog() const { return helpDialog_.load(); }
    ProgressDialog& progressDialog() { return *progress_; }

    // ---- ControlCenterUi ----
    void showProgress(bool marquee, const char* title) override;
    void setProgressTitle(const char* text) override;
    void setProgressDetail(const char* text) override;
    void closeProgress() override;
    bool isProgressShown() const override;
    bool showMessage(const char* caption, const char* text, bool information) override;
    bool askChoice(const char* title, const char* text, const char* first, const char* second) override;
    void showNoDeviceHelp(const char* title, const char* text, bool* lookAgain, bool* dismissed) override;
    void hideNoDeviceHelp() override;
    bool chooseRestoreFile(std::string& path) override;
    bool chooseBackupFile(std::string& path) override;
    bool chooseBinfiles(std::string& result) override;
    void enableDeviceMenu(bool enabled) override;
    void insertBinfilesCommand() override;
    void pumpMainWindow() override;
    void taskEnded(bool succeeded) override;
    // The progress dialog's title gets " (then closing)"; the console says what is finished first.
    void showEndingAfterTask() override;

private:
    static void hiddenModeTimerProc(HWND window, UINT, UINT_PTR, DWORD);
    static intptr_t setNameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void openSetNameDialog();
    void toggleVst3Compatibility();

    // Where dialogs 135 and 138 write their answer.
    struct DialogAnswer {
        bool* result = nullptr;
        bool* done = nullptr;
    };
    friend intptr_t messageDialogProc(HWND, UINT, WPARAM, LPARAM);

    std::unique_ptr<ControlCenterCommands> ownCommands_;
    ControlCenterCommands* commands_;
    DialogAnswer helpAnswer_;
    unsigned modifierKeys_ = 0;
    // Made on the user-interface thread; others look them up to press and read them.
    std::atomic<HWND> setNameDialog_{nullptr};
    std::atomic<HWND> choiceDialog_{nullptr};
    std::atomic<HWND> helpDialog_{nullptr};
    std::unique_ptr<ProgressDialog> progress_;
    // The progress dialog's title as the application set it (empty: the template's).
    std::string progressTitle_;
    bool endingAfterTask_ = false;
    bool endingNoted_ = false;
};

// The VST 3 cross-platform switch the plug-in reads: HKEY_CURRENT_USER
// "SOFTWARE\Ardent Derad\Orvix NX\Orvix Control", "VST3CrossPlatformCompatibility" (REG_DWORD).
void writeVST3Compatibility(bool flag);
// True only when the value reads as 1.
bool readVST3Compatibility();

} // namespace Ardent
