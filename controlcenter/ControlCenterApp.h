// The device manager program's application: the logic engine and window of the framework, plus the
// unit the user works on. It lists the units in seven selection rows, reboots the chosen one into its
// boot loader and claims it (a state machine that takes one step per 50 ms idle tick), runs the
// device tasks when the engine's Should... expressions turn true, and reboots the unit back when it
// is let go. Pages never call it: their controls set engine parameters, which it listens to.
//
// Everything runs on the user-interface thread; a device task blocks it for its whole run while the
// device's progress reports keep the window painting. The progress dialog's own thread reads only
// the percent (atomic). Dialogs and the device menu go through ControlCenterUi.
#pragma once

#include "controlcenter/ControlCenterUi.h"
#include "controlcenter/FirmwareContents.h"
#include "controlcenter/OrvixNXDevice.h"
#include "controlcenter/OrvixNXDeviceObjectProgressListener.h"
#include "controlcenter/RepositoryROMBridgeOQX.h"
#include "controlcenter/StartupApplication.h"
#include "controlcenter/Stringlist.h"
#include "model/DeviceListEntry.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class OrvixDeviceManager;

namespace Ardent {

namespace LogicEngine {
class Expression;
class StringParameter;
} // namespace LogicEngine
class RepoParameter;

// The program's own version record.
inline constexpr const char* kControlCenterProductVersion = "5.1.7.00";
inline constexpr const char* kControlCenterCopyright = "Copyright (c) Ardent Derad. All rights reserved.";

// Task result codes.
enum TaskResult : int {
    kTaskOk = 0,
    kTaskFailed = -1,
    kTaskNotReady = -2,
    kTaskOtherFamily = -4,
    kTaskCorrupt = -6,
    kTaskMissing = -7,
    kTaskNotBackup = -8,
};

// Family code (1..9) of a serial number's first two letters for the selection page (0: unknown).
int selectionFamilyCode(char first, char second);
// Row status: 1 OK, 2 needs update, 3 error, 4 not supported (boot-loader version).
int rowStatus(const DeviceListEntry& entry, const FirmwareTable& table, bool* unsupportedModel);
// The user-bank letters of a flash information block, from Z down to A.
std::string userBankLetters(const uint8_t* flashSignature);

class ControlCenterApp : public StartupApplication, public OrvixNXDeviceObjectProgressListener {
public:
    static constexpr int kRows = 7;
    static constexpr int kRebootTimeoutSeconds = 30;
    static constexpr int kHelpAfterSeconds = 15;

    // `manager` null: the process's one. `maker`: the device object (tests give their own).
    explicit ControlCenterApp(OrvixDeviceManager* manager = nullptr,
                              OrvixNXDevice::DeviceObjectMaker maker = {});
    ~ControlCenterApp() override;

    // The dialogs; null: the app's own scripted one (answers OK and first buttons, cancels files).
    void setUi(ControlCenterUi* ui);
    ControlCenterUi& ui() { return *ui_; }
    // What ends the process after a reboot that hangs (default: exit).
    void setEndProcess(std::function<void(int)> end) { endProcess_ = std::move(end); }
    // Runs at the start of every idle tick, once the program has booted (the program looks into
    // its import mailbox there).
    void setIdleHook(std::function<void()> hook) { idleHook_ = std::move(hook); }

    // ---- Application frame ----
    bool boot(bool withWindow) override;
    void idle() override;
    bool shutdown() override;

    // ---- engine sink ----
    void parameterChanged(LogicEngine::Parameter* parameter, int index, int tag, uintptr_t,
                          uintptr_t) override;
    void expressionChanged(LogicEngine::Expression* expression, int index, int tag, uintptr_t,
                           uintptr_t) override;

    // ---- selection ----
    int refreshDeviceRows();
    void showSelectedRow(int row);
    void releaseSelectedDevice();
    void returnToDeviceSelection();
    bool writeErrorLog();

    // ---- tasks ----
    void beginTask(bool marquee);
    void finishTask(int result);
    void resetTaskParameters();
    void prepareInstallPage(bool factoryRestore);
    void updateROMUserBanks();
    void writeDevicePreferences();
    bool prepareROMSources();
    int runBackupTask();
    int runRestoreTask();
    int runBurnROMTask();
    int runOSInstallTask();
    int runFactoryRestoreTask();
    int runSetNameTask();
    int runBinfileInstallTask();

    // ---- window commands ----
    bool isBusy() const { return value("OrvixNX/Busy") == 1; }
    std::string versionText() const { return text("OrvixNX/VersionText"); }
    std::string setNameText() const { return text("OrvixNX/SetNameString"); }
    // Command 300: let the unit go, list the units again, back to the selection page.
    void switchDevice();
    void triggerFactoryRestore();
    void triggerSetName(const char* name);
    bool chooseBackupFile();
    bool chooseRestoreFile();
    // Ctrl-C while a task or reboot runs: the dialogs say that the program ends once it is over.
    void endAfterTask() { ui_->showEndingAfterTask(); }

    // ---- hidden install mode ----
    // The window's 5 s timer: Shift or Ctrl held at that moment enters the mode.
    void hiddenModeTimer(unsigned modifierKeys);
    void enableHiddenInstallMode();
    bool chooseBinfiles();
    void announceBinfileInstall();
    bool isHiddenInstallMode() const { return hiddenInstallMode_; }
    const std::vector<std::string>& binfiles() const { return binfiles_; }

    // ---- progress listener ----
    void setProgress(double percent, double secondsLeft) override;
    void setStatus(const char* title, const char* text) override;
    void bankWritten(int bank) override;

    // ---- views for tests and the window ----
    double progressPercent() const { return percent_.load(std::memory_order_relaxed); }
    int rebootState() const { return rebootState_; }
    bool isRebootRunning() const { return rebootRunning_; }
    bool isTaskRunning() const { return taskRunning_; }
    const DeviceListEntry& claimedEntry() const { return claimed_; }
    const DeviceListEntry& selectedEntry() const { return selected_; }
    const std::vector<std::string>& bootLog() const { return bootLog_; }
    OrvixNXDevice& device() { return device_; }
    RepositoryROMBridgeOQX& bridge() { return bridge_; }
    RepoParameter* repoParameter() const { return repoParameter_; }
    const FirmwareTable& firmwareTable() const { return table_; }
    OrvixDeviceManager& manager() const { return *manager_; }
    int value(const char* path) const;
    void setValue(const char* path, int value);
    std::string text(const char* path) const;
    void setTextValue(const char* path, const char* text);

protected:
    void addOwnParameters() override;
    // The main window over the engine (the menu window replaces the framework's plain one).
    virtual Window* createWindow();

private:
    struct FlashExport;
    int completeBackupSize() const;
    // A backup of the older layout: the complete one without its Multi Patches.
    int olderBackupSize() const;
    int romBankCountForFamily() const;
    void checkBackupPath();
    void confirmSelection();
    void rebootStep();
    void commonEnd();
    void setDeviceMenuByTab();
    void showStatus(const char* text, bool log);
    double nowSeconds() const;
    bool readFirmwarePackage();
    const FirmwareImage* imageForModel(int modelId) const;
    int exportFlashBinfiles(int source);
    void rowChanged(int row);

    OrvixDeviceManager* manager_;
    ControlCenterUi* ui_ = nullptr;
    std::unique_ptr<ScriptedControlCenterUi> ownUi_;
    std::function<void(int)> endProcess_;
    std::function<void()> idleHook_;

    // reboot state machine
    bool rebootStart_ = false;
    bool rebootRunning_ = false;
    int rebootState_ = 0;
    int stepBase_ = 0;

    // firmware package
    std::vector<uint8_t> package_;
    std::unique_ptr<IO::IFF> packageReader_;
    FirmwareTable table_;

    DeviceListEntry rows_[kRows] = {};
    bool rowUsed_[kRows] = {};
    DeviceListEntry claimed_{};
    DeviceListEntry selected_{};
    OrvixNXDevice device_;
    RepositoryROMBridgeOQX bridge_;
    RepoParameter* repoParameter_ = nullptr;
    struct SourceList {
        LogicEngine::Stringlist list;
        std::deque<std::string> texts;
    };
    std::unique_ptr<SourceList> sourceList_; // the ROM source list and its texts

    char status_[64] = {};
    std::string productVersion_;
    const char* packageVersion_ = nullptr;

    bool hiddenInstallMode_ = false;
    bool discoveryStarted_ = false;
    bool taskRunning_ = false;
    // What a failed task could not do with a file, with its path and the system's reason; shown
    // instead of the result code's text.
    std::string taskError_;
    // The restore that ended left the unit's Multi Patches as they were (the file holds none).
    bool multiSkipped_ = false;
    bool waitingForAttach_ = false;
    bool helpShown_ = false;
    bool lookAgain_ = false;
    bool dismissed_ = false;

    std::atomic<double> percent_{0};
    std::atomic<double> secondsLeft_{0};
    std::vector<std::string> bootLog_;
    std::vector<std::string> binfiles_;
    double bootStart_ = 0;
    double scanStart_ = 0;
    int deviceCount_ = 0;
    int32_t generation_ = 0;

    // engine references
    LogicEngine::Parameter *busy_ = nullptr, *progress_ = nullptr, *orvixSelected_ = nullptr,
                           *orvixBooting_ = nullptr, *install_ = nullptr, *installFinished_ = nullptr,
                           *activeTab_ = nullptr, *romSource_ = nullptr, *romTarget_ = nullptr,
                           *triggerRestore_ = nullptr, *triggerBackup_ = nullptr, *choosePathOK_ = nullptr,
                           *selectOrvixOK_ = nullptr, *selectedRow_ = nullptr, *selectedOrvixIndex_ = nullptr,
                           *numOrvixes_ = nullptr, *installReboot_ = nullptr, *backupRestore_ = nullptr,
                           *backupRestorePath_ = nullptr, *backupRestoreOK_ = nullptr,
                           *binfileInstallTrigger_ = nullptr;
    LogicEngine::Expression* should_[6] = {};
};

} // namespace Ardent
