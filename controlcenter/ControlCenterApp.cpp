/*
 * Starts the program, mirrors the connected units into engine parameters and reacts to what the
 * user picks. boot() loads the engine and the window, looks up the parameters and listens to them,
 * reads the firmware package and only then fills the rows, because a row's status is judged
 * against the package's versions. After that, control arrives through parameterChanged(): a
 * selected row fills the details, and a confirmed one is copied to selected_ and flagged for the
 * reboot. Rows are copied while the manager's list is locked, so later steps use the copies
 * without the lock.
 */
#include "controlcenter/ControlCenterApp.h"

#include "device/OrvixFirmwarePack.h"
#include "controlcenter/ControlCenterWindowCommands.h"

#include "base/File.h"
#include "base/Paths.h"
#include "base/Resource.h"
#include "base/System.h"
#include "controlcenter/ControlCenterWindowCommands.h"
#include "controlcenter/Core.h"
#include "controlcenter/Domain.h"
#include "controlcenter/Expression.h"
#include "controlcenter/RepoParameter.h"
#include "controlcenter/StringParameter.h"
#include "controlcenter/Stringlist.h"
#include "controlcenter/Window.h"
#include "device/OrvixDeviceManager.h"
#include "device/OrvixFirmwarePack.h"
#include "model/ModelDescriptor.h"
#include "platform/clock/Clock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Ardent {

using LogicEngine::Expression;
using LogicEngine::Parameter;
using LogicEngine::StringParameter;

namespace {

// A name's position here is its index in should_; boot() puts "ControlCenter/" before it to find
// the expression.
constexpr const char* kShouldNames[6] = {"ShouldBackup",  "ShouldRestore",          "ShouldInstall",
                                         "ShouldBurnROM", "ShouldDoFactoryRestore", "ShouldSetName"};

// Holds the device manager's list for a scope.
class ListHold {
public:
    // Unlocking in the destructor also covers the early return in refreshDeviceRows().
    explicit ListHold(OrvixDeviceManager& m) : m_(m) { m_.lockList(); }
    ~ListHold() { m_.unlockList(); }

private:
    OrvixDeviceManager& m_;
};

} // namespace

// Two pairs of serials share a code: DR and ER give 4, DS and DT give 5. The comparison is
// case-sensitive, so "dp" gives 0 while "DP" gives 2.
int selectionFamilyCode(char first, char second) {
    if (first == 'D') {
        switch (second) {
        case 'D': return 1;
        case 'P': return 2;
        case 'K': return 3;
        case 'R': return 4;
        case 'S':
        case 'T': return 5;
        default: return 0;
        }
    }
    if (first == 'E') {
        switch (second) {
        case 'D': return 6;
        case 'P': return 7;
        case 'K': return 8;
        case 'R': return 4;
        default: return 0;
        }
    }
    return 0;
}

int rowStatus(const DeviceListEntry& entry, const FirmwareTable& table, bool* unsupportedModel) {
    if (unsupportedModel) *unsupportedModel = false;
    const int v = entry.bootLoaderVersion;
    // The boot loader is judged before anything else, so its result 4 wins even for a unit that
    // was not recognised. Versions 0x211 to 0x303 and everything from 0x400 up are refused; 0x210
    // and 0x304 pass.
    if ((v > 0x210 && v < 0x304) || v >= 0x400) return 4;
    if (entry.status == DeviceListEntry::kNotRecognised) return 3;
    const int model = entry.model ? entry.model->modelId : -1;
    // Any difference from the package's version gives 2, a newer system on the unit included.
    if (model >= 0 && model <= 2) return entry.osVersion == table.models[model].versionNumber ? 1 : 2;
    // A model outside the table still returns 1, so the flag is the only sign of it and a caller
    // that passes null can't tell.
    if (unsupportedModel) *unsupportedModel = true;
    return 1;
}

std::string userBankLetters(const uint8_t* block) {
    // Bytes 18 to 21 form a big-endian word; dropping its low 6 bits leaves 26, one for each
    // letter, with Z lowest and A highest. The block must therefore hold at least 22 bytes. For
    // example, 0x80 in byte 18 ends up as bit 25 and gives A, 0x40 in byte 21 ends up as bit 0 and
    // gives Z, and both together give "ZA".
    uint32_t bits = (uint32_t(block[18]) << 24 | uint32_t(block[19]) << 16 | uint32_t(block[20]) << 8 | block[21]) >> 6;
    std::string letters;
    for (char c = 'Z'; c >= 'A'; --c) {
        if (bits & 1) letters += c;
        bits >>= 1;
    }
    return letters;
}

// A null manager means the process's own one. ui_ starts on the scripted dialogs, so messages have
// a receiver before any window exists.
ControlCenterApp::ControlCenterApp(OrvixDeviceManager* manager, OrvixNXDevice::DeviceObjectMaker maker)
    : manager_(manager ? manager : &OrvixDeviceManager::instance()),
      ownUi_(std::make_unique<ScriptedControlCenterUi>()),
      endProcess_([](int code) { std::exit(code); }),
      device_(this, std::move(maker)) {
    ui_ = ownUi_.get();
}

// The window is deleted before the engine because its controls refer to the engine's parameters.
// The members, the source list among them, are destroyed only after this body has run.
ControlCenterApp::~ControlCenterApp() {
    // The engine goes before the lists its parameters point at.
    delete window_;
    window_ = nullptr;
    delete core_;
    core_ = nullptr;
}

void ControlCenterApp::setUi(ControlCenterUi* ui) { ui_ = ui ? ui : ownUi_.get(); }

double ControlCenterApp::nowSeconds() const { return static_cast<double>(platform::Clock::get().wallSeconds()); }

// An unknown path reads as 0, the same as a parameter that holds 0.
int ControlCenterApp::value(const char* path) const {
    Parameter* p = parameter(path);
    return p ? p->get(0) : 0;
}

// An unknown path is ignored, so callers needn't check whether the engine defines the parameter.
void ControlCenterApp::setValue(const char* path, int v) {
    if (Parameter* p = parameter(path)) p->set(0, v, 0);
}

std::string ControlCenterApp::text(const char* path) const {
    Parameter* p = parameter(path);
    const char* t = p ? p->getValueText(0) : nullptr;
    return t ? t : "";
}

void ControlCenterApp::setTextValue(const char* path, const char* t) {
    if (Parameter* p = parameter(path)) p->setText(0, t, 0);
}

// ---- boot ----

void ControlCenterApp::addOwnParameters() {
    // boot() comes here even after a failed load. If the domain or set is missing nothing is added
    // and repoParameter_ stays null, which parameterChanged() allows for.
    LogicEngine::Domain* domain = core_->findDomain("ControlCenter");
    LogicEngine::Set* set = domain ? domain->findSet("OrvixNX") : nullptr;
    if (!set) return;
    auto* patches = new RepoParameter;
    patches->setName(core_->pool("ROMTargetPatchSelect"));
    patches->setup(0, 127, 0, 0, nullptr, 1);
    patches->setEnablingExpression(domain->findExpression("NotBusy"));
    set->addParameter(patches);
    repoParameter_ = patches;
    addString("InstallText", 128, "");
    addString("InstallTextUserVersion", 64, "");
    productVersion_.assign(kControlCenterProductVersion, strnlen(kControlCenterProductVersion, 48));
    addString("InstallTextOCCVersion", 64, "");
    const std::string version =
        std::string("Orvix Control Center ") + productVersion_ + "\n" + kControlCenterCopyright;
    addString("VersionText", 128, version.c_str());
}

// Null means either that the model number is outside 0 to 2 or that the package holds no image for
// that model.
const FirmwareImage* ControlCenterApp::imageForModel(int modelId) const {
    if (modelId < 0 || modelId > 2 || !table_.models[modelId].image) return nullptr;
    return &table_.models[modelId];
}

bool ControlCenterApp::readFirmwarePackage() {
    IO::File file;
    // An empty package was found: it is a damaged one, not a missing one (below).
    if (!file.open("{PROGRAMS}/Ardent Derad/Orvix NX/Common/firmware.bin", 1) || file.size() < 0) {
        ui_->showMessage("Could not open firmware payload",
                         "The firmware payload was not found on your computer.\nPlease reinstall Orvix NX Software "
                         "Suite and contact Ardent support should the problem persist.",
                         false);
        return false;
    }
    const int64_t size = file.size();
    package_.clear();
    // An oversized file isn't read at all, and a failed read is cleared again, so both leave
    // package_ empty, as an empty file does. The defect text below tells them apart by testing the
    // size first: size 0 gives "the file is empty", and only a file of acceptable size gets as far
    // as "it cannot be read".
    if (size <= kMaxPackageBytes) {
        package_.resize(static_cast<size_t>(size));
        if (!file.read(package_.data(), package_.size())) package_.clear();
    }
    packageReader_ = std::make_unique<IO::IFF>(package_.data(), package_.size());
    // The same checks as every reader of the package: one the updater refuses is refused here too,
    // and the message ends with what is wrong.
    std::string defect = size == 0                ? "the file is empty"
                         : size > kMaxPackageBytes ? "it is larger than any firmware package"
                         : package_.empty()        ? "it cannot be read"
                                                   : OrvixFirmwarePack::defectOf(package_.data(), package_.size());
    // The contents are parsed into table_ only when no defect was found before; a package without
    // a usable image then counts as defective too.
    if (defect.empty() && !readFirmwareContents(packageReader_.get(), table_)) defect = "it holds no model's image";
    if (!defect.empty()) {
        const std::string text = "Some files could not be read.\nPlease reinstall Orvix NX Software Suite and contact "
                                 "Ardent support should the problem persist.\n(firmware.bin: " + defect + ")";
        ui_->showMessage("Corrupt firmware payload", text.c_str(), false);
        packageReader_.reset();
        return false;
    }
    return true;
}

Window* ControlCenterApp::createWindow() {
    auto* window = new ControlCenterWindow(this, core_, std::make_unique<ControlCenterWindowCommands>(*this));
    // Without dialogs of the caller's own, the window's are the program's.
    if (ui_ == ownUi_.get()) ui_ = window;
    return window;
}

bool ControlCenterApp::boot(bool withWindow) {
    // The engine has to exist before the window, because createWindow() hands core_ to it. Objects
    // that already exist are kept.
    if (!core_) core_ = new LogicEngine::Core;
    if (!window_ && withWindow) {
        window_ = createWindow();
        // A window that draws the program's dialogs serves them, unless the caller gave its own.
        if (auto* dialogs = dynamic_cast<ControlCenterUi*>(window_.load()); dialogs && ui_ == ownUi_.get()) setUi(dialogs);
    }
    bool result = Application::boot(withWindow);
    if (result) {
        core_->init(65536);
        result = core_->load(IO::Resource("XML/Engine.xml"));
    }
    // Added between the two loads: the set comes from the engine's description, and the window's
    // controls can then find these parameters while the editor loads.
    addOwnParameters();
    if (result && window_) result = getWindow()->loadEditor(IO::Resource("XML/Editor.xml"));
    if (!result) return false;

    // The lookup has to follow both the load and addOwnParameters(). parameterChanged() tells
    // parameters apart by comparing with these pointers, not by name.
    busy_ = parameter("OrvixNX/Busy");
    progress_ = parameter("OrvixNX/Progress");
    orvixSelected_ = parameter("SelectOrvix/OrvixSelected");
    orvixBooting_ = parameter("SelectOrvix/OrvixBooting");
    install_ = parameter("OrvixNX/Install");
    installFinished_ = parameter("OrvixNX/InstallFinished");
    activeTab_ = parameter("Tabs/ActiveTab");
    romSource_ = parameter("OrvixNX/ROMSource");
    romTarget_ = parameter("OrvixNX/ROMTarget");
    triggerRestore_ = parameter("OrvixNX/TriggerRestore");
    triggerBackup_ = parameter("OrvixNX/TriggerBackup");
    choosePathOK_ = parameter("OrvixNX/ChoosePathOK");
    selectOrvixOK_ = parameter("SelectOrvix/SelectOrvixOK");
    selectedRow_ = parameter("SelectOrvix/SelectedRow");
    selectedOrvixIndex_ = parameter("SelectOrvix/SelectedOrvixIndex");
    numOrvixes_ = parameter("SelectOrvix/NumOrvixes");
    installReboot_ = parameter("OrvixNX/InstallReboot");
    backupRestore_ = parameter("OrvixNX/BackupRestore");
    backupRestorePath_ = parameter("OrvixNX/BackupRestorePath");
    backupRestoreOK_ = parameter("OrvixNX/BackupRestoreOK");
    binfileInstallTrigger_ = parameter("OrvixNX/BinfileInstallTrigger");
    for (int i = 0; i < 6; ++i) {
        should_[i] = core_->findExpression((std::string("ControlCenter/") + kShouldNames[i]).c_str());
        if (should_[i]) should_[i]->addSink(this);
    }
    // Listening starts after both descriptions have loaded, so values set during loading don't
    // arrive in parameterChanged().
    for (Parameter* p : {activeTab_, romTarget_, triggerRestore_, triggerBackup_, choosePathOK_, selectOrvixOK_,
                         selectedRow_, numOrvixes_, installReboot_, backupRestorePath_})
        if (p) p->addSink(this);

    deviceCount_ = 0;
    discoveryStarted_ = false;
    if (!readFirmwarePackage()) return false;

    device_.markClientInitialised();
    if (!checkDriverVersions(device_)) {
        ui_->showMessage("Component mismatch",
                         "The installed drivers do not match the version required by the Orvix Control Center.\n"
                         "Please reinstall the Orvix NX Software Suite and contact Ardent support should the problem "
                         "persist.",
                         false);
        // No return here, so that the package reader is dropped on this path too.
        result = false;
    }
    if (result) {
        returnToDeviceSelection();
        if (refreshDeviceRows() > 0) showSelectedRow(0);
        // A failed registration is accepted if the manager is registered already; only when
        // neither holds is the unit taken to be in use elsewhere and the start given up.
        if (!manager_->registerApplication("Orvix Control Center", productVersion_.c_str()) &&
            !manager_->isRegistered()) {
            ui_->showMessage("Device not available",
                             "Orvix NX is in use by the Orvix Control Plug-In.\nPlease close the Orvix Control Plug-In "
                             "and restart the Orvix Control Center.",
                             false);
            result = false;
        }
    }
    packageReader_.reset();
    return result;
}

bool ControlCenterApp::shutdown() {
    // The unit is let go before the framework shuts down, so that it isn't left in its boot
    // loader.
    releaseSelectedDevice();
    return Application::shutdown();
}

// ---- rows ----

int ControlCenterApp::refreshDeviceRows() {
    // Held for the whole refresh, because getEntry() hands out pointers to the manager's entries
    // and they are read throughout the loop.
    ListHold hold(*manager_);
    const int count = manager_->getEntryCount();
    // The count stored by the last refresh decides: if it is equal, the rows stay as they are and
    // nothing is written or shown.
    if (numOrvixes_ && count == numOrvixes_->get(0)) return count;
    char path[64];
    std::vector<UnitRow> shownRows;
    // Runs over all the rows, not just the used ones, to clear what an earlier list left behind.
    // With two units, rows 2 to 6 get empty texts and status 0.
    for (int i = 0; i < kRows; ++i) {
        const DeviceListEntry* entry = i < count ? manager_->getEntry(i) : nullptr;
        rowUsed_[i] = entry != nullptr;
        // A copy, so that showSelectedRow() and confirmSelection() can use the row after the list
        // is unlocked.
        rows_[i] = entry ? *entry : DeviceListEntry{};
        std::snprintf(path, sizeof path, "SelectOrvix/Row%dOrvixName", i);
        setTextValue(path, entry && entry->model ? entry->displayName : "");
        std::snprintf(path, sizeof path, "SelectOrvix/Row%dOrvixTypeName", i);
        setTextValue(path, entry && entry->model ? entry->modelName : "");
        int status = 0;
        // An entry without a model keeps status 0 and empty texts in the engine, but is still
        // listed below as an unrecognised device.
        if (entry && entry->model) {
            bool unsupported = false;
            status = rowStatus(*entry, table_, &unsupported);
            if (unsupported)
                ui_->showMessage("Unsupported device",
                                 "Orvix Control Center could not connect to this device.\nPlease contact Ardent "
                                 "support for more details.",
                                 false);
        }
        std::snprintf(path, sizeof path, "SelectOrvix/Row%dNeedsUpdate", i);
        setValue(path, status);
        if (entry && entry->model) {
            // Reads back the parameter that was just set, so the parameter itself supplies the
            // words for the status number. This has to follow setValue() above.
            const std::string statusText = text(path);
            shownRows.push_back({entry->modelName, entry->displayName, entry->osVersionText, statusText,
                                 entry->serialNumber});
        } else if (entry) {
            shownRows.push_back(
                {"Unrecognised device", entry->displayName, "", "unknown", entry->serialNumber});
        }
    }
    // Stored after the rows, so whoever listens to the count finds them filled. It is the full
    // count: with nine units it is 9, although only seven have a row.
    if (numOrvixes_) numOrvixes_->set(0, count, 0);
    ui_->showUnits(shownRows);
    return count;
}

void ControlCenterApp::showSelectedRow(int row) {
    int count;
    {
        // The lock is needed only for the count; everything below reads the copies in rows_.
        ListHold hold(*manager_);
        count = manager_->getEntryCount();
    }
    // The row must exist both in the manager's present list and in the copies, since units may
    // have come or gone since the last refresh. Selecting row 1 when one unit is left clears the
    // details instead of showing old ones.
    if (row < 0 || row >= count || row >= kRows || !rowUsed_[row]) {
        setValue("SelectOrvix/Family", 0);
        setTextValue("SelectOrvix/SelectedOrvixName", "");
        setTextValue("SelectOrvix/SelectedOrvixOS", "");
        setTextValue("SelectOrvix/SelectedOrvixStatus", "");
        return;
    }
    const DeviceListEntry& e = rows_[row];
    // The family comes from the first two letters of the serial number, not from the model.
    setValue("SelectOrvix/Family", selectionFamilyCode(e.serialNumber[0], e.serialNumber[1]));
    setTextValue("SelectOrvix/SelectedOrvixName", e.modelName);
    setTextValue("SelectOrvix/SelectedOrvixOS", e.osVersionText);
    char path[64];
    std::snprintf(path, sizeof path, "SelectOrvix/Row%dNeedsUpdate", row);
    Parameter* status = parameter(path);
    const char* t = status ? status->getValueText(0) : nullptr;
    setTextValue("SelectOrvix/SelectedOrvixStatus", t ? t : "");
}

// ---- notifications ----

void ControlCenterApp::parameterChanged(Parameter* p, int index, int, uintptr_t, uintptr_t) {
    // Changes that arrive while Busy is 1 are dropped, not kept for later.
    if (busy_ && busy_->get(0) == 1) return;
    const int v = p->get(index);
    if (p == activeTab_) {
        resetTaskParameters();
    } else if (p == triggerBackup_) {
        if (v != 0) {
            backupRestore_->set(0, 1, 0);
            // Reset before the file dialog opens, so that the next press is a change from 0 to 1
            // again. A notification caused by the reset itself carries 0 and does nothing.
            // BackupRestore is set first and tells the direction: 1 for a backup, 2 for a restore.
            triggerBackup_->set(0, 0, 0);
            chooseBackupFile();
        }
    } else if (p == triggerRestore_) {
        if (v != 0) {
            backupRestore_->set(0, 2, 0);
            triggerRestore_->set(0, 0, 0);
            chooseRestoreFile();
        }
    } else if (p == romTarget_) {
        if (repoParameter_) repoParameter_->selectBank(v);
    } else if (p == installReboot_) {
        if (v >= 1) {
            releaseSelectedDevice();
            refreshDeviceRows();
        }
    } else if (p == numOrvixes_) {
        if (v == 0) setValue("SelectOrvix/Family", 0);
    } else if (p == selectedRow_) {
        showSelectedRow(v);
    } else if (p == selectOrvixOK_) {
        if (v >= 1) confirmSelection();
    } else if (p == backupRestorePath_) {
        checkBackupPath();
    }
}

void ControlCenterApp::confirmSelection() {
    const int row = selectedRow_ ? selectedRow_->get(0) : 0;
    if (selectedOrvixIndex_) selectedOrvixIndex_->set(0, row, 0);
    if (orvixSelected_) orvixSelected_->set(0, 1, 0);
    rebootState_ = 0;
    stepBase_ = 0;
    // An unused or out-of-range row gives an empty entry, whose null model leads straight to the
    // message below.
    selected_ = row >= 0 && row < kRows && rowUsed_[row] ? rows_[row] : DeviceListEntry{};
    if (!selected_.model) {
        ui_->showMessage("Cannot recognize Orvix NX",
                         "Your Orvix NX could not be identified by the Orvix Control Center.\nPlease contact Ardent "
                         "support to resolve this matter.",
                         false);
        // Leaves without setting rebootStart_, so a unit that can't be identified is never
        // rebooted from here.
        return;
    }
    if (selected_.status == DeviceListEntry::kNotRecognised) {
        const std::string text =
            std::string("The following instructions will reset the USB communication of your Orvix NX. Please follow "
                        "them carefully to solve the problem:\n\n- Detach all cables from the Orvix NX and wait for 30 "
                        "seconds.\n- Hold the [EXIT] key which is located to the left to the display while reconnecting "
                        "the power cable.\n- Keep holding [EXIT] until the display shows") +
            " \"- USB Update Mode -\".\n- Connect the USB cable in between the Orvix NX and this computer.\n";
        // "Rescan" gives up this attempt without a reboot. "Ignore" falls through and treats the
        // unit like a recognised one.
        if (ui_->askChoice("There is a problem communicating with your Orvix NX", text.c_str(), "Rescan", "Ignore")) {
            generation_ = 0;
            rebootState_ = 0;
            stepBase_ = 0;
            return;
        }
    }
    // Only a flag: the reboot itself runs in steps on the idle ticks, so this returns to the
    // parameter's notification at once.
    rebootStart_ = true;
    // Cleared before the dialog opens, because the dialog's own thread reads the percent and could
    // otherwise show the end of the previous run.
    percent_ = 0;
    ui_->showProgress(false, "Talking to Orvix NX");
}

} // namespace Ardent
