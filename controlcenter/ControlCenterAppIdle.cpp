// The 50 ms idle tick: discovery, the selection rows, the reboot state machine that brings the chosen
// unit into its boot loader and claims it, the watch on a unit being let go, the no-device help, and
// the error log of a reboot that hangs.
#include "controlcenter/ControlCenterApp.h"

#include "base/File.h"
#include "base/Paths.h"
#include "base/System.h"
#include "controlcenter/Parameter.h"
#include "controlcenter/RepoParameter.h"
#include "controlcenter/Stringlist.h"
#include "device/OrvixDeviceManager.h"
#include "device/OrvixDeviceObject.h"
#include "model/ModelDescriptor.h"
#include "platform/files/SafeWrite.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace Ardent {

using LogicEngine::Parameter;


namespace {

// Holds the manager's list lock for one scope, so leaving the block by any path unlocks it.
// writeErrorLog reads its entry pointers inside such a scope.
class ListHold {
public:
    explicit ListHold(OrvixDeviceManager& m) : m_(m) { m_.lockList(); }
    ~ListHold() { m_.unlockList(); }

private:
    OrvixDeviceManager& m_;
};

const char* const kNoDeviceHelp =
    "Please proceed as following:\n\n- Remove ALL cables including USB, power and audio cables from your Orvix "
    "NX\n- Wait for 30 seconds\n- Hold the \"EXIT\" key which is located left to the display while plugging in the "
    "power cable\n- Wait until your Orvix NX shows \"USB Update Mode\"\n- Plug-in the USB cable";

} // namespace

void ControlCenterApp::setDeviceMenuByTab() {
    ui_->enableDeviceMenu(!activeTab_ || activeTab_->get(0) != 4);
}

// Text longer than status_ is cut, in the dialog and in the log alike. rebootStep calls this on
// each tick of a waiting state, so the log repeats the line for as long as that state lasts.
void ControlCenterApp::showStatus(const char* text, bool log) {
    std::snprintf(status_, sizeof status_, "%s", text);
    ui_->setProgressDetail(status_);
    if (log) bootLog_.emplace_back(status_);
}

void ControlCenterApp::idle() {
    if (idleHook_) idleHook_();
    // 1. The first tick looks for units.
    if (!discoveryStarted_) {
        ui_->showProgress(true, "Looking for devices");
        manager_->registerApplication("Orvix Control Center", productVersion_.c_str());
        int count;
        {
            ListHold hold(*manager_);
            count = manager_->getEntryCount();
        }
        if (count == 0) {
            // With no unit present the dialog stays open, and waitingForAttach_ makes a later tick
            // close it when the first one turns up.
            ui_->setProgressTitle("Please attach your Orvix NX to the computer");
            ui_->setProgressDetail("Scanning for devices ...");
            waitingForAttach_ = true;
        } else {
            ui_->closeProgress();
        }
        scanStart_ = nowSeconds();
        discoveryStarted_ = true;
        return;
    }
    // 2.
    manager_->refresh();
    // 3. A task runs: only the page's figure moves.
    if (busy_ && busy_->get(0) == 1 && taskRunning_) {
        // Tasks run on this same thread and setProgress pumps the window's messages, so a tick can
        // arrive in the middle of one. Returning here keeps it from going on to the reboot steps
        // and the unit watch below.
        progress_->set(0, static_cast<int>(percent_.load()), 0);
        return;
    }
    // 4.
    if (rebootStart_) {
        rebootStart_ = false;
        rebootRunning_ = true;
        stepBase_ = 9;
        return;
    }
    // 5. The reboot state machine.
    if (rebootRunning_) {
        // State 0 sets bootStart_, so the timeout counts from state 1 on; before that the field
        // may hold an older time.
        if (rebootState_ > 0 && nowSeconds() - bootStart_ > kRebootTimeoutSeconds) {
            ui_->closeProgress();
            ui_->hideNoDeviceHelp();
            // A true answer is 'Quit' and skips the log; false writes it. The process ends in both
            // cases.
            if (!ui_->askChoice(
                    "A communication error occurred",
                    "Press 'Dump Log' to create a logfile on the desktop or 'Quit' to simply exit Orvix "
                    "Control Center.",
                    "Quit", "Dump Log") &&
                !writeErrorLog()) {
                const std::string why = "The log file on the desktop could not be written: " +
                                        platform::files::reasonText(errno) + ".";
                ui_->showMessage("Operation Failed", why.c_str(), false);
            }
            rebootRunning_ = false;
            endProcess_(0);
            return;
        }
        refreshDeviceRows();
        // stepBase_ is 9 here, so state 0 shows 9 / 15 = 60 percent and state 6 shows 100.
        percent_ = (rebootState_ + stepBase_) / 15.0 * 100.0;
        progress_->set(0, static_cast<int>(percent_.load()), 0);
        const int before = rebootState_;
        rebootStep();
        // Tests the state as it was before the step: the tick that moves to 6 returns here, and
        // the next one runs the ready step and ends the reboot.
        if (before != 6) return;
        commonEnd();
        return;
    }
    // 6. Not running.
    if (orvixSelected_ && orvixSelected_->get(0) != 0) {
        // True means the unit still answers, and the tick ends. False is taken as the unit having
        // gone, which gives up the claim and goes back to the selection. The list watch below thus
        // runs with no unit selected.
        if (device_.waitForBIOS()) return;
        refreshDeviceRows();
        returnToDeviceSelection();
        commonEnd();
        return;
    }
    if (orvixBooting_ && orvixBooting_->get(0) != 0) {
        // Here a unit was told to reboot by releaseSelectedDevice, outside the state machine. The
        // bar shows elapsed time as a share of the timeout, and a unit that does not come back in
        // time just ends the wait.
        const double t = nowSeconds() - bootStart_;
        if (t > kRebootTimeoutSeconds) {
            orvixBooting_->set(0, 0, 0);
            ui_->closeProgress();
            ui_->hideNoDeviceHelp();
        } else {
            percent_ = t / kRebootTimeoutSeconds * 100.0;
            progress_->set(0, static_cast<int>(percent_.load()), 0);
        }
    } else {
        if (waitingForAttach_ && scanStart_ > 0 && nowSeconds() - scanStart_ > kHelpAfterSeconds) {
            // The help opens once, and again only after it was dismissed; scanStart_ restarts
            // either way, so the question comes up once per kHelpAfterSeconds.
            if (!helpShown_ || dismissed_) {
                ui_->closeProgress();
                helpShown_ = true;
                ui_->showNoDeviceHelp("No Orvix NX can be found.", kNoDeviceHelp, &lookAgain_, &dismissed_);
            }
            scanStart_ = nowSeconds();
        }
        if (lookAgain_) {
            ui_->showProgress(true, "Looking for devices");
            lookAgain_ = false;
        }
    }
    // 6.4 The list changed?
    const int32_t generation = manager_->getChangeCount();
    if (generation == generation_) return;
    // Renewed before the rows are rebuilt, so a change that arrives during the rebuild is picked
    // up by the next tick.
    generation_ = generation;
    const int oldCount = deviceCount_;
    deviceCount_ = refreshDeviceRows();
    // Ends before the waiting flags are touched: with an empty list a wait for a reboot or for a
    // first unit goes on.
    if (deviceCount_ == 0) {
        showSelectedRow(-1);
        return;
    }
    if (waitingForAttach_) {
        waitingForAttach_ = false;
        ui_->closeProgress();
        ui_->hideNoDeviceHelp();
    }
    // A rebooting unit first leaves the list and then returns, so a growing count is taken as its
    // return: 1 falls to 0, and the step from 0 to 1 ends the wait.
    if (orvixBooting_ && orvixBooting_->get(0) != 0 && oldCount < deviceCount_) {
        orvixBooting_->set(0, 0, 0);
        ui_->closeProgress();
        ui_->hideNoDeviceHelp();
    }
    if (oldCount == deviceCount_) return;
    if (selectedRow_ && selectedRow_->get(0) > deviceCount_) {
        selectedRow_->set(0, deviceCount_ - 1, 0);
        return;
    }
    if (selectedRow_) selectedRow_->set(0, 0, 0);
    showSelectedRow(0);
}

// Runs after the ready step of a reboot and after a selected unit has gone. The menu stays as it
// is while a finished install waits for its OK.
void ControlCenterApp::commonEnd() {
    if (orvixBooting_) orvixBooting_->set(0, 0, 0);
    rebootRunning_ = false;
    if (busy_) busy_->set(0, 0, 0);
    if (installFinished_ && installFinished_->get(0) == 0) setDeviceMenuByTab();
}

// Runs one step per tick; a step that has to wait leaves rebootState_ alone and is tried again on
// the next tick. The path is 0, 1, 2, 6 for a unit already in its boot loader, otherwise 0, 1, 2,
// 4, 5, 6.
void ControlCenterApp::rebootStep() {
    switch (rebootState_) {
    case 0: {
        uint32_t key = 0;
        std::memcpy(&key, selected_.key, sizeof key);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", key);
        // Whole, however long the unit's names: the log is read when a reboot hangs.
        bootLog_.push_back(std::string("--- Rebooting ") + selected_.modelName + " (" +
                           selected_.serialNumber + "), " + hex + " ---\n");
        prepareROMSources();
        showStatus("Initializing reboot", false);
        orvixSelected_->set(0, 1, 0);
        orvixBooting_->set(0, 1, 0);
        bootStart_ = nowSeconds();
        percent_ = 0;
        busy_->set(0, 1, 0);
        if (installFinished_->get(0) == 0) ui_->enableDeviceMenu(false);
        rebootState_ = 1;
        break;
    }
    case 1: {
        showStatus("Waiting for response from Orvix NX", true);
        // A unit without a serial number is looked up by display name and model instead. The claim
        // fills claimed_, which the later steps read for the unit's state and version.
        const bool claimed =
            selected_.serialNumber[0] == 0
                ? manager_->claimDevice(this, "", selected_.displayName,
                                        selected_.model ? selected_.model->modelId : -1, 3, &claimed_)
                : manager_->claimDevice(this, selected_.serialNumber, "", -1, 3, &claimed_);
        if (claimed) rebootState_ = 2;
        break;
    }
    case 2: {
        bootLog_.emplace_back("Device is ready");
        fileScreenImages(device_, &claimed_, table_);
        orvixSelected_->set(0, 1, 0);
        if (device_.waitForBIOS()) {
            if (claimed_.inBootLoader) {
                rebootState_ = 6;
            } else {
                showStatus("Putting Orvix NX into updater mode", false);
                device_.bootIntoBIOS();
                rebootState_ = 4;
                orvixSelected_->set(0, 0, 0);
            }
        }
        break;
    }
    case 4:
        showStatus("Waiting for Orvix NX...", true);
        // The old connection has to drop first; going on while the unit still answers would let
        // state 5 claim it before it has restarted.
        if (!device_.waitForBIOS()) rebootState_ = 5;
        break;
    case 5: {
        showStatus("Looking for Orvix NX...", true);
        const bool claimed =
            selected_.serialNumber[0] == 0
                ? manager_->claimDevice(this, "", selected_.displayName,
                                        selected_.model ? selected_.model->modelId : -1, 3, &claimed_)
                : manager_->claimDevice(this, selected_.serialNumber, "", -1, 4, &claimed_);
        if (claimed) {
            // The new object has to be in place before waitForBIOS and suspend are called, so that
            // both act on the restarted unit.
            device_.recreateDeviceObject();
            device_.waitForBIOS();
            if (OrvixDeviceObject* object = device_.deviceObject()) object->suspend();
            rebootState_ = 6;
        }
        break;
    }
    case 6: {
        showStatus("Orvix is ready", true);
        fileScreenImages(device_, &claimed_, table_);
        orvixSelected_->set(0, 1, 0);
        device_.showConnectedImage();
        updateROMUserBanks();
        const int model = claimed_.model ? claimed_.model->modelId : -1;
        int tab = activeTab_->get(0);
        if (model >= 0 && model <= 2) {
            // A unit older than the package opens on the install tab, 2; one with the same or a
            // newer version opens on tab 0. Hidden mode goes to the install tab whatever the
            // version.
            tab = hiddenInstallMode_ || claimed_.osVersion < table_.models[model].versionNumber ? 2 : 0;
        } else {
            tab = hiddenInstallMode_ ? 2 : 0;
            ui_->showMessage("Unsupported device",
                             "Orvix Control Center could not connect to this device.\nPlease contact Ardent support "
                             "for more details.",
                             false);
        }
        activeTab_->set(0, tab, 0);
        device_.setLibrarianQueue(&bridge_);
        device_.setROMBridge(&bridge_);
        setTextValue("OrvixNX/SetNameString", claimed_.displayName);
        // Needs claimed_ from the earlier steps and sets OrvixNX/Family, on which the backup size
        // and the ROM bank count depend.
        prepareInstallPage(false);
        ui_->closeProgress();
        ui_->hideNoDeviceHelp();
        percent_ = 0;
        break;
    }
    default:
        break;
    }
}

// Asks the unit to reboot and returns without waiting. orvixSelected_ stays set; either the caller
// resets it or idle does when waitForBIOS turns false.
void ControlCenterApp::releaseSelectedDevice() {
    if (!orvixSelected_ || orvixSelected_->get(0) == 0) return;
    ui_->showProgress(false, "Looking for Orvix NX...");
    percent_ = 0;
    progress_->set(0, 0, 0);
    orvixBooting_->set(0, 1, 0);
    busy_->set(0, 1, 0);
    if (installFinished_->get(0) == 0) ui_->enableDeviceMenu(false);
    bootStart_ = nowSeconds();
    device_.Reboot();
}

void ControlCenterApp::returnToDeviceSelection() {
    if (taskRunning_) {
        taskRunning_ = false;
        progress_->set(0, 0, 0);
        device_.showConnectedImage();
        percent_ = 0;
        secondsLeft_ = 0;
        ui_->closeProgress();
        ui_->showMessage("Operation Failed",
                         "The operation was interrupted. Please perform the operation again.\nIf your Orvix NX has "
                         "been left in an unbootable state, hold down the EXIT key while you unplug and plug in the "
                         "Orvix NX.",
                         false);
        resetTaskParameters();
        busy_->set(0, 0, 0);
        if (installFinished_->get(0) == 0) setDeviceMenuByTab();
    }
    // A claim of ours outlives the selection only until the unit is let go.
    if (claimed_.owner == this) manager_->releaseDevice(this, claimed_.key);
    // Cleared so that a second call does not release the claim again.
    claimed_.owner = nullptr;
    activeTab_->set(0, 4, 0);
    showSelectedRow(0);
    orvixSelected_->set(0, 0, 0);
    selectedRow_->set(0, 0, 0);
    selectOrvixOK_->set(0, 0, 0);
    selectedOrvixIndex_->set(0, 0, 0);
    setValue("OrvixNX/DeviceOK", 0);
    installReboot_->set(0, 0, 0);
    install_->set(0, 0, 0);
    installFinished_->set(0, 0, 0);
    busy_->set(0, 0, 0);
    setDeviceMenuByTab();
    ui_->enableDeviceMenu(false);
}

bool ControlCenterApp::writeErrorLog() {
    const std::time_t now = static_cast<std::time_t>(platform::Clock::get().wallSeconds());
    std::tm local{};
    localtime_r(&now, &local);
    char name[512];
    // tm_mon counts from 0, hence the + 1. The name has no seconds, so two logs made within one
    // minute share it and the later takes the place of the earlier.
    std::snprintf(name, sizeof name, "{DESKTOP}/OCC error log %02d-%02d %02d-%02d.txt", local.tm_mday,
                  local.tm_mon + 1, local.tm_hour, local.tm_min);
    std::string path;
    if (!expandFolderMacros(path, name)) return false;
    IO::File file;
    if (!file.open(path, 2)) return false;
    char line[512];
    const auto put = [&](const char* format, auto... args) {
        std::snprintf(line, sizeof line, format, args...);
        file.write(line, std::strlen(line));
    };
    put("%s", "--- ODM Info ---\n");
    {
        ListHold hold(*manager_);
        const int count = manager_->getEntryCount();
        put("%d devices known to ODM\n", count);
        put("%s", "Device Dump:\n");
        for (int i = 0; i < count; ++i) {
            const DeviceListEntry* e = manager_->getEntry(i);
            if (!e) continue;
            put("ODII %d Type: '%s'\n", i, e->modelName);
            put("ODII %d SN: '%s'\n", i, e->serialNumber);
            put("ODII %d Name: '%s'\n", i, e->displayName);
            put("ODII %d A/B: %d/%d\n", i, e->hardwareA, e->hardwareB);
            put("ODII %d RAM/ROM: %d/%d\n", i, e->ramBankCount, e->romBankCount);
            put("ODII %d In BIOS: %d\n", i, e->inBootLoader ? 1 : 0);
            put("ODII %d DeviceType: %d/%d/%d\n\n", i, e->model ? e->model->modelId : -1,
                e->model ? e->model->partCount : 0, e->model ? e->model->audioInputs : 0);
        }
    }
    put("%s", "--- Bootup Log ---\n");
    for (const std::string& l : bootLog_) {
        file.write(l.data(), l.size());
        file.write("\n", 1);
    }
    // A line that could not be written keeps the log from replacing anything: it says so.
    return file.close();
}

bool ControlCenterApp::prepareROMSources() {
    const std::string letters = userBankLetters(selected_.flashSignature);
    const std::string name = std::string(selected_.model ? selected_.model->name : "") + " (" +
                             selected_.displayName + ")";
    OrvixDeviceObject* object = device_.deviceObject();
    bridge_.openDevice(selected_.serialNumber, selected_.ramBankCount, selected_.romBankCount, letters.c_str(),
                       object, selected_.model ? selected_.model->modelId : 0, name.c_str());
    int count = 0;
    int32_t revision = -1;
    const bool changed = bridge_.getBankCount(count, revision);
    if (romSource_) {
        auto fresh = std::make_unique<SourceList>();
        fresh->list.setSizes(count, count);
        // Row 0 is the prompt and bank i - 1 is row i; runBurnROMTask takes the 1 off again.
        fresh->list.addEntry("Select Source Bank", 0, 0);
        char bankName[512];
        for (int i = 1; i <= count; ++i) {
            bridge_.getBankName(i - 1, revision, bankName, sizeof bankName);
            fresh->texts.emplace_back(bankName);
            fresh->list.addEntry(fresh->texts.back().c_str(), i, i);
        }
        romSource_->setup(0, count, 0, 0, &fresh->list, 1);
        // The old list is destroyed here, after setup has given romSource_ the new one.
        sourceList_ = std::move(fresh);
    }
    if (repoParameter_) repoParameter_->attach(bridge_.repository(), bridge_.bankWatch());
    // Back to the prompt row; a burn started with it has source -1 and is refused.
    if (romSource_) romSource_->set(0, 0, 0);
    return changed;
}

} // namespace Ardent
