// The device tasks: started when one of the engine's six Should... expressions turns true, run to
// their end on the user-interface thread behind the progress dialog, their result shown once.
#include "controlcenter/ControlCenterApp.h"

#include "base/File.h"
#include "base/Paths.h"
#include "base/System.h"
#include "controlcenter/Expression.h"
#include "controlcenter/Parameter.h"
#include "controlcenter/RepoParameter.h"
#include "controlcenter/StringParameter.h"
#include "device/OrvixDeviceObjectFlash.h"
#include "model/ModelDescriptor.h"
#include "platform/files/SafeWrite.h"
#include "platform/win32/Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ardent {

using LogicEngine::Expression;
using LogicEngine::Parameter;

namespace {

// Gives the general sentence for a result code; finishTask uses it when the task left no
// taskError_. Codes without a case of their own fall to the last text.
const char* resultText(int code) {
    switch (code) {
    case kTaskNotReady:
        return "The Orvix NX has lost communication with Orvix Control Center. Please try the operation "
               "again.";
    case kTaskCorrupt:
        return "The target file is corrupt and cannot be used.";
    case kTaskMissing:
        return "The target file was not found or could not be opened.";
    case kTaskNotBackup:
        return "This file is not a Orvix NX backup file.";
    default:
        return "The operation failed. Please try the operation again, and contact Ardent support should the "
               "problem "
               "persist.";
    }
}

constexpr int kFlashSetSize = 8 * 1024 * 1024;

} // namespace

// OrvixNX/Family must have been set by prepareInstallPage before this is asked; family 5 has the
// compact count, all others the full one.
int ControlCenterApp::romBankCountForFamily() const {
    return value("OrvixNX/Family") == 5 ? backupfile::kCompactRomBanks : backupfile::kFullRomBanks;
}

int ControlCenterApp::completeBackupSize() const {
    return static_cast<int>(backupfile::sizeFor(romBankCountForFamily()));
}

// The complete size less the Multi banks; the restore tells the two layouts apart by size alone.
int ControlCenterApp::olderBackupSize() const {
    return completeBackupSize() - backupfile::kMultiBanks * static_cast<int>(backupfile::kBankSize);
}

void ControlCenterApp::expressionChanged(Expression* expression, int index, int, uintptr_t, uintptr_t) {
    // Keeps tasks from starting inside one another: a task's own parameter changes, such as those
    // in resetTaskParameters, can raise expressions again while busy_ is still 1, and those calls
    // end here.
    if (busy_ && busy_->get(0) == 1) return;
    int which = -1;
    for (int i = 0; i < 6; ++i)
        if (expression == should_[i]) which = i;
    // The place in should_ is the task number. A result of 0 is an expression turning false and
    // starts nothing.
    if (which < 0 || expression->getResultValue(index) == 0) return;
    beginTask(which == 5);
    int result = kTaskFailed;
    switch (which) {
    case 0:
        result = runBackupTask();
        break;
    case 1:
        result = runRestoreTask();
        break;
    case 2:
        result = binfileInstallTrigger_ && binfileInstallTrigger_->get(0) != 0 ? runBinfileInstallTask()
                                                                               : runOSInstallTask();
        break;
    case 3:
        result = runBurnROMTask();
        break;
    case 4:
        result = runFactoryRestoreTask();
        break;
    case 5:
        result = runSetNameTask();
        break;
    }
    const bool binfiles = which == 2 && binfileInstallTrigger_ && binfileInstallTrigger_->get(0) != 0;
    finishTask(result);
    if (binfiles) binfileInstallTrigger_->set(0, 0, 0);
}

void ControlCenterApp::beginTask(bool marquee) {
    // busy_ goes first, as it shuts expressionChanged before anything else changes; together with
    // taskRunning_ it makes idle do little more than move the bar.
    busy_->set(0, 1, 0);
    if (installFinished_->get(0) == 0) ui_->enableDeviceMenu(false);
    taskRunning_ = true;
    ui_->showProgress(marquee, nullptr);
}

void ControlCenterApp::finishTask(int result) {
    taskRunning_ = false;
    progress_->set(0, 0, 0);
    device_.showConnectedImage();
    percent_ = 0;
    secondsLeft_ = 0;
    ui_->taskEnded(result == kTaskOk);
    ui_->closeProgress();
    // Read now, since resetTaskParameters sets it back to 0 before this method ends. 1 is a backup
    // and 2 a restore; with another value a success shows no message.
    const int mode = backupRestore_ ? backupRestore_->get(0) : 0;
    const bool brio = claimed_.model && claimed_.model->modelId == 1;
    if (result == kTaskOk) {
        const char* text = nullptr;
        if (mode == 1)
            text =
                brio ? "All RAM and ROM sounds along with the Multi Patches have been backed up successfully."
                     : "All RAM and ROM sounds along with the Multi Patches and remote templates have been "
                       "backed "
                       "up successfully.";
        else if (mode == 2 && multiSkipped_)
            text = "All RAM and ROM sounds have been restored successfully. The file holds no Multi Patches: "
                   "those on your Orvix NX were left as they were.";
        else if (mode == 2)
            text =
                brio ? "All RAM and ROM sounds along with the Multi Patches have been restored successfully."
                     : "All RAM and ROM sounds along with the Multi Patches and remote templates have been "
                       "restored successfully.";
        if (text) ui_->showMessage("Orvix Control Center", text, true);
    } else if (result == kTaskOtherFamily) {
        // The task returned no more than the code, so the file is opened again to find the model's
        // name. The path is still set, because the parameters are reset further down.
        char header[32] = {};
        IO::File file;
        const char* other = nullptr;
        if (file.open(text("OrvixNX/BackupRestorePath"), 1) &&
            file.readCount(header, sizeof header) == sizeof header)
            other = familyModelName(header[0], header[1]);
        if (other) {
            char message[256];
            std::snprintf(message, sizeof message,
                          "This file was created from a %s and cannot be used to restore your %s.", other,
                          selected_.modelName);
            ui_->showMessage("Operation Failed", message, false);
        } else {
            // No family of any unit: the file was never a backup.
            ui_->showMessage("Operation Failed", resultText(kTaskNotBackup), false);
        }
    } else if (!taskError_.empty()) {
        // A text left by the task names the file and the cause, so it goes before the general one
        // for the code.
        ui_->showMessage("Operation Failed", taskError_.c_str(), false);
    } else {
        ui_->showMessage("Operation Failed", resultText(result), false);
    }
    taskError_.clear();
    multiSkipped_ = false;
    resetTaskParameters();
    busy_->set(0, 0, 0);
    if (installFinished_->get(0) == 0) setDeviceMenuByTab();
}

void ControlCenterApp::resetTaskParameters() {
    triggerBackup_->set(0, 0, 0);
    triggerRestore_->set(0, 0, 0);
    backupRestore_->set(0, 0, 0);
    backupRestoreOK_->set(0, 0, 0);
    choosePathOK_->set(0, 0, 0);
    backupRestorePath_->setText(0, "No File Selected", 0);
    romTarget_->set(0, 0, 0);
    romSource_->set(0, 0, 0);
    setValue("OrvixNX/BurnROMOK", 0);
    if (repoParameter_) repoParameter_->forgetBank();
    setValue("OrvixNX/FactoryRestoreTrigger", 0);
    setValue("OrvixNX/SetNameTrigger", 0);
    selectedRow_->set(0, 0, 0);
    selectedOrvixIndex_->set(0, 0, 0);
}

void ControlCenterApp::checkBackupPath() {
    const std::string path = text("OrvixNX/BackupRestorePath");
    if (path.empty() || path.size() >= 260 || path == "No File Selected") return;
    const size_t dot = path.rfind('.');
    // The match is exact and case counts: 'a.oqxbackup' passes, 'a.OQXBACKUP' and
    // 'a.oqxbackup.zip' do not. A name without a dot is refused too.
    if (dot == std::string::npos || path.compare(dot + 1, std::string::npos, "oqxbackup") != 0) {
        // A backup names a file still to be made: the advice for an existing file does not fit it.
        ui_->showMessage("This file is not a Orvix NX backup file.",
                         backupRestore_->get(0) == 1 ? "Please save the backup as a file ending in .oqxbackup."
                                                     : "Please select a valid file created by Orvix Control Center.",
                         false);
        backupRestorePath_->setText(0, "No File Selected", 0);
        choosePathOK_->set(0, 0, 0);
        return;
    }
    if (backupRestore_->get(0) == 2) {
        // Only a file of the older layout lacks the Multi Patches; any other size is refused by the
        // restore with what is wrong with it.
        const int64_t size = getFileSize(path.c_str());
        // Informs only: runRestoreTask compares the size again itself and skips the Multi Patches
        // on its own.
        if (size == olderBackupSize())
            ui_->showMessage(
                "Multi Patches will not be restored",
                "This file was created with an older version of Orvix Control Center.  The Multi Patches "
                "on your Orvix NX will not be overwritten.",
                true);
    }
}

namespace {

// What killed backups left beside the target: temporaries whose writer has ended, and the ".part"
// files of earlier versions. Regular files only, looked at without opening them: a FIFO or a link
// of such a name is the user's and stays.
bool isBackupLeftover(const std::string& name) {
    return name.find(".oqxbackup.orvix-") != std::string::npos;
}

void removeEndedBackupParts(const std::filesystem::path& folder) {
    platform::files::sweepTemporaries(folder.string(), isBackupLeftover);
    std::error_code ec;
    // A folder that cannot be read sets the error code instead of throwing, and the loop just
    // ends; the backup goes on without the clean-up.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat st {};
        // The suffix has 15 characters, so a name needs at least one before it: 'a.oqxbackup.part'
        // goes, '.oqxbackup.part' stays. lstat looks at a link itself and not at its target.
        if (name.size() > 15 && name.compare(name.size() - 15, 15, ".oqxbackup.part") == 0 &&
            ::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(it->path().c_str());
    }
}

// An error of 0 would read as success, so it is reported as EIO.
std::string cannotWrite(const std::string& path, int error) {
    return "The backup could not be written to \"" + path +
           "\": " + platform::files::reasonText(error ? error : EIO) + ".";
}

} // namespace

int ControlCenterApp::runBackupTask() {
    const int romBanks = romBankCountForFamily();
    const std::string target = text("OrvixNX/BackupRestorePath");
    // Runs before openForWriting, so this backup's own temporary does not exist yet when the old
    // ones are removed.
    removeEndedBackupParts(std::filesystem::path(target).parent_path());
    // Written as a replacement of the target (a link to a regular file is written through, anything
    // else refused and left): the target takes it only when the whole backup succeeded.
    // No file is made at the target before the whole backup is: a killed backup leaves none.
    IO::File file;
    if (!file.openForWriting(target)) {
        taskError_ = cannotWrite(target, errno);
        return kTaskFailed;
    }
    int result = device_.BackupDevice(&file, romBanks);
    if (result != kTaskOk) {
        // A write error gets a text that names the file; otherwise taskError_ stays empty and
        // finishTask goes by the code. discard leaves an existing target as it was.
        if (file.writeError) taskError_ = cannotWrite(target, file.writeError);
        file.discard();
        return result;
    }
    // The target is replaced in this call, so a failure here turns a backup that was read
    // completely into a failed one.
    if (!file.close()) {
        taskError_ = cannotWrite(target, file.writeError);
        result = kTaskFailed;
    }
    return result;
}

// The checks go from general to particular: can be opened, not empty, not larger than the largest
// backup, not from another model, then one of the two sizes for this unit. RestoreDevice is
// reached only when all have passed.
int ControlCenterApp::runRestoreTask() {
    const int romBanks = romBankCountForFamily();
    const std::string path = text("OrvixNX/BackupRestorePath");
    // Sets the text finishTask shows and passes the code through; a plain return of a code,
    // without it, gets the general text.
    const auto refuse = [&](const std::string& problem, int code) {
        taskError_ = "The backup file \"" + path + "\" " + problem + ".";
        return code;
    };
    IO::File file;
    // Cleared so that an older errno is not reported if open fails without setting one; 0 then
    // becomes EIO.
    errno = 0;
    if (!file.open(path, 1)) {
        const int error = errno;
        // EISDIR and ENODEV mean that something is at the path but is no plain file, so it counts
        // as corrupt and not as missing.
        if (error == EISDIR || error == ENODEV) return refuse(IO::File::describeError(error), kTaskCorrupt);
        return refuse("cannot be read: " + IO::File::describeError(error ? error : EIO), kTaskMissing);
    }
    const int64_t size = file.size();
    if (size <= 0) return refuse("is empty", kTaskCorrupt);
    // Larger than any model's backup: none, refused unread.
    if (size > int64_t(backupfile::sizeFor(backupfile::kFullRomBanks)))
        return refuse("is too large to be a backup of this unit", kTaskNotBackup);
    // A backup of another model is named so, with the model it was made from, before its size
    // (which differs from model to model) could call it too large or truncated.
    char header[2] = {};
    // A header that names no known model goes on to the size checks; one that names a known model
    // which does not fit this unit ends here.
    if (file.readCount(header, sizeof header) == sizeof header && familyModelName(header[0], header[1]) &&
        !backupFitsUnit(device_.serialNumber(), header[1]))
        return kTaskOtherFamily;
    errno = 0;
    // Opened afresh because reading the two header bytes has moved the read position, and
    // RestoreDevice is to begin at the start.
    if (!file.open(path, 1)) return refuse("cannot be read: " + IO::File::describeError(errno ? errno : EIO), kTaskMissing);
    if (size > completeBackupSize()) return refuse("is too large to be a backup of this unit", kTaskNotBackup);
    if (size != completeBackupSize() && size != olderBackupSize()) {
        // Cut short only if it starts as a backup does, with the serial number of a unit of a family.
        char start[backupfile::kHeaderSize] = {};
        const bool backupHeader = ::pread(file.descriptor, start, sizeof start, 0) == ssize_t(sizeof start) &&
                                  familyModelName(start[0], start[1]) != nullptr;
        return backupHeader ? refuse("is truncated", kTaskCorrupt) : kTaskNotBackup;
    }
    const bool noMulti = size != completeBackupSize();
    const int result = device_.RestoreDevice(&file, romBanks, noMulti);
    multiSkipped_ = result == kTaskOk && noMulti;
    if (result == kTaskOk) {
        // A restore can change which ROM banks count as user-written, so the flags and the stored
        // signature are renewed.
        updateROMUserBanks();
        writeDevicePreferences();
    }
    return result;
}

int ControlCenterApp::runBurnROMTask() {
    // Rows start at 1, row 0 being the prompt, so an unset choice becomes -1 and fails below.
    const int source = romSource_->get(0) - 1;
    const int target = romTarget_->get(0) - 1;
    const char* sourceName = romSource_->getValueText(0);
    traceMessage("Burning: '%s' -> ROM %c\n", sourceName ? sourceName : "", 'A' + target);
    std::vector<uint8_t> buffer(128 * 512);
    int result = kTaskOk;
    // source runs through three ranges: 0 to 3 are RAM banks, the next romBankCount are ROM banks,
    // and the rest belong to the librarian. With 26 ROM banks, 2 is RAM bank 2, 10 is ROM bank 6
    // and 30 is the first librarian bank.
    if (source < 0 || target < 0 || target > 25) {
        result = kTaskFailed;
    } else if (source < 4) {
        setStatus("Performing ROM Burn", "Reading patches from Orvix RAM");
        result = device_.readBank(buffer.data(), source, true, true);
    } else if (source < 4 + selected_.romBankCount) {
        setStatus("Performing ROM Burn", "Reading patches from Orvix ROM");
        result = device_.readBank(buffer.data(), source - 4, false, true);
    } else {
        bridge_.readBankImages(source, buffer.data());
    }
    if (result == kTaskOk) {
        // In hidden mode ROM A is not burned: the export starts at the same source number and
        // reads its banks itself, without using buffer.
        if (hiddenInstallMode_ && target == 0)
            result = exportFlashBinfiles(source);
        else
            result = device_.BurnROMBank(buffer.data(), target);
    }
    percent_ = 0;
    secondsLeft_ = 0;
    if (repoParameter_) repoParameter_->forgetBank();
    if (result == kTaskOk) {
        updateROMUserBanks();
        writeDevicePreferences();
    }
    traceMessage("Finished ROM burn\n");
    return result;
}

int ControlCenterApp::runOSInstallTask() {
    const FirmwareImage* image = imageForModel(device_.modelId());
    if (!image) return kTaskMissing;
    auto set = std::make_unique<binfile::FlashImageSet>(0);
    // Stops the build if the slot layout no longer adds up to 8 MiB.
    static_assert(binfile::kSlotCount * binfile::kSlotSize == kFlashSetSize);
    if (!readBinfile(image->image.get(), *set)) return kTaskCorrupt;
    if (hiddenInstallMode_) {
        // Takes the 26 sound banks out of the set: two slots a bank, from 64 to 64 + 2 * 25 + 1 =
        // 115. flashCount must fall together with present, as InstallFirmware is given both.
        for (int i = 64; i <= 115; ++i)
            if (set->present[i]) {
                set->present[i] = 0;
                --set->flashCount;
            }
    }
    traceMessage("Starting OS installation of Orvix NX\n");
    char line[256];
    std::snprintf(line, sizeof line, "Updating Orvix NX (%s) to Version %s", claimed_.displayName,
                  image->version);
    setTextValue("OrvixNX/InstallText", line);
    const int result =
        device_.InstallFirmware(set->data.data(), set->flashCount, set->sramCount, set->present, false);
    installFinished_->set(0, 1, 0);
    selectOrvixOK_->set(0, 0, 0);
    std::snprintf(line, sizeof line, "Orvix NX (%s) successfully updated.  Hit OK to reboot device.",
                  claimed_.displayName);
    setTextValue("OrvixNX/InstallText", line);
    setTextValue("OrvixNX/InstallTextUserVersion", "");
    setTextValue("OrvixNX/InstallTextOCCVersion", "");
    return result;
}

int ControlCenterApp::runFactoryRestoreTask() {
    traceMessage(std::strcmp(device_.deviceClassName().c_str(), "Orvix NX Brio") == 0
                     ? "Updating for OQX Brio\n"
                     : "Updating for OQX\n");
    const FirmwareImage* image = imageForModel(device_.modelId());
    if (!image) return kTaskMissing;
    activeTab_->set(0, 2, 0);
    install_->set(0, 1, 0);
    prepareInstallPage(true);
    auto set = std::make_unique<binfile::FlashImageSet>(0);
    if (!readBinfile(image->image.get(), *set)) return kTaskCorrupt;
    traceMessage("Starting OS installation of Orvix NX\n");
    // The last argument is true here and false in the two update tasks. No slots are taken out
    // either, so the sound banks in the image stay in the set in hidden mode too.
    const int result =
        device_.InstallFirmware(set->data.data(), set->flashCount, set->sramCount, set->present, true);
    installFinished_->set(0, 1, 0);
    selectOrvixOK_->set(0, 0, 0);
    setTextValue("OrvixNX/InstallText",
                 "Orvix NX successfully restored to factory defaults.  Hit OK to reboot device.");
    setTextValue("OrvixNX/InstallTextUserVersion", "");
    setTextValue("OrvixNX/InstallTextOCCVersion", "");
    writeDevicePreferences();
    return result;
}

int ControlCenterApp::runSetNameTask() {
    const std::string name = text("OrvixNX/SetNameString");
    traceMessage("Setting orvix name to %s\n", name.c_str());
    return device_.applyDeviceName(name.c_str()) ? kTaskOk : kTaskFailed;
}

void ControlCenterApp::prepareInstallPage(bool factoryRestore) {
    // Emptied first, so that the early returns below do not leave the version of an earlier unit.
    packageVersion_ = nullptr;
    const char a = claimed_.serialNumber[0], b = claimed_.serialNumber[1];
    // The first two letters of the serial number give the family: 'DK' is 3, 'DS' and 'DT' are
    // both 5, 'EP' is 7. An empty serial number or another pair gives 0, and the page stays
    // unprepared.
    int family = 0;
    if (a == 'D')
        family = b == 'D' ? 1 : b == 'P' ? 2 : b == 'K' ? 3 : b == 'R' ? 4 : (b == 'S' || b == 'T') ? 5 : 0;
    if (a == 'E') family = b == 'D' ? 6 : b == 'P' ? 7 : b == 'K' ? 8 : b == 'R' ? 9 : 0;
    if (family == 0) {
        ui_->showMessage(
            "Cannot recognize Orvix NX",
            "Your Orvix NX could not be identified by the Orvix Control Center.\nPlease contact Ardent "
            "support to resolve this matter.",
            false);
        return;
    }
    setValue("OrvixNX/Family", family);
    if (family == 5) setValue("OrvixNX/IsBrio", 1);
    const int model = claimed_.model ? claimed_.model->modelId : -1;
    if (model < 0 || model > 2) return;
    packageVersion_ = table_.models[model].version;
    const int packageNumber = table_.models[model].versionNumber;
    // Reached only when family and model are both known, as the returns above come first;
    // returnToDeviceSelection sets it back to 0.
    setValue("OrvixNX/DeviceOK", 1);
    // The page's texts keep what fits them.
    setTextValue(
        "OrvixNX/InstallTextOCCVersion",
        (std::string("Will update to version:      ") + (packageVersion_ ? packageVersion_ : "")).c_str());
    setTextValue("OrvixNX/InstallTextUserVersion",
                 (std::string("Currently installed version: ") + claimed_.osVersionText).c_str());
    // The order decides: a factory restore keeps its own text even in hidden mode. Being up to
    // date needs both the version text and the version number to match.
    const char* text;
    if (factoryRestore)
        text = "Restoring Orvix NX to factory defaults and overwriting all ROM patches.";
    else if (hiddenInstallMode_)
        text = "SUPER SECRET INSTALL MODE! No sound banks will be installed.";
    else if (compareVersions(claimed_.osVersionText, packageVersion_) == 0 &&
             packageNumber == claimed_.osVersion)
        text = "Your Orvix NX is up to date. Press 'Start Update' to re-install the operating system.";
    else
        text = "Press 'Start Update' to proceed.";
    setTextValue("OrvixNX/InstallText", text);
}

void ControlCenterApp::updateROMUserBanks() {
    char path[64];
    for (int i = 0; i < 26; ++i) {
        std::snprintf(path, sizeof path, "%s%d", "OrvixNX/ROMUserBank", i);
        setValue(path, device_.isRomBankUserWritten(i) ? 1 : 0);
    }
}

void ControlCenterApp::writeDevicePreferences() {
    OrvixDeviceObjectFlash* flash = device_.flash();
    const uint8_t* signature = flash ? flash->flashRecord() : nullptr;
    // An empty signature is not stored, so a value written earlier for this unit stays in the
    // registry.
    if (!signature || signature[0] == 0) {
        traceMessage("ROM bitfield is NULL; not writing device preferences\n");
        return;
    }
    char key[64];
    std::snprintf(key, sizeof key, "SOFTWARE\\Ardent Derad\\Orvix NX\\Orvix Control\\%s",
                  selected_.serialNumber);
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr) !=
        0)
        return;
    // Writes a fixed count of bytes whatever the length of the text, so the record must be at
    // least kSignatureTextBytes long.
    RegSetValueExA(handle, "FLSH", 0, REG_SZ, signature, DeviceListEntry::kSignatureTextBytes);
    RegCloseKey(handle);
}

// ---- window commands ----

void ControlCenterApp::switchDevice() {
    // The reboot is asked for while the claim is still held; returnToDeviceSelection then gives
    // the claim up. orvixBooting_ stays 1, so idle goes on waiting for the unit's return.
    releaseSelectedDevice();
    refreshDeviceRows();
    returnToDeviceSelection();
}

void ControlCenterApp::triggerFactoryRestore() {
    // Starts nothing itself: the parameter turns an expression true, and expressionChanged runs
    // the task.
    setValue("OrvixNX/FactoryRestoreTrigger", 1);
}

void ControlCenterApp::triggerSetName(const char* name) {
    // The name goes before the trigger, since the trigger can start runSetNameTask at once and
    // that reads the name.
    setTextValue("OrvixNX/SetNameString", name);
    setValue("OrvixNX/SetNameTrigger", 1);
}

bool ControlCenterApp::chooseBackupFile() {
    std::string path;
    if (!ui_->chooseBackupFile(path)) return false;
    // Set before the path, because checkBackupPath clears it for a wrong ending; set afterwards it
    // would undo that refusal.
    choosePathOK_->set(0, 1, 0);
    backupRestorePath_->setText(0, path.c_str(), 0);
    return true;
}

bool ControlCenterApp::chooseRestoreFile() {
    std::string path;
    if (!ui_->chooseRestoreFile(path)) return false;
    choosePathOK_->set(0, 1, 0);
    backupRestorePath_->setText(0, path.c_str(), 0);
    return true;
}

// ---- progress listener ----

void ControlCenterApp::setProgress(double percent, double secondsLeft) {
    // The task holds the user-interface thread, so without this the window would not handle its
    // messages until the next pump or the end of the task.
    ui_->pumpMainWindow();
    secondsLeft_ = secondsLeft;
    percent_ = percent;
}

void ControlCenterApp::setStatus(const char* title, const char* text) {
    if (title) ui_->setProgressTitle(title);
    if (text) ui_->setProgressDetail(text);
}

void ControlCenterApp::bankWritten(int bank) {
    // bank counts from 0, while selectBank is given numbers from 1.
    if (repoParameter_) repoParameter_->selectBank(bank + 1);
}

} // namespace Ardent
