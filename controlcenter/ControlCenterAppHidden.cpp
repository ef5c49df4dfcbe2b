// The hidden install mode: entered by holding Shift or Ctrl when the window's 5 s timer fires; it
// installs the operating system without sound banks, exports 26 librarian banks as flash binfiles on
// the desktop, and installs chosen binfiles or a firmware package.
#include "controlcenter/ControlCenterApp.h"

#include "base/File.h"
#include "base/IFF.h"
#include "base/Paths.h"
#include "base/System.h"
#include "controlcenter/BinfileInstall.h"
#include "controlcenter/Parameter.h"
#include "model/ModelDescriptor.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace Ardent {

// Acts on bit 0x10 of the mask alone; a mask without that bit leaves the normal mode in place.
void ControlCenterApp::hiddenModeTimer(unsigned modifierKeys) {
    if (!(modifierKeys & 0x10)) return;
    traceMessage("Super-secret install mode triggered\n");
    enableHiddenInstallMode();
}

void ControlCenterApp::enableHiddenInstallMode() {
    ui_->showMessage("Welcome to ye olde super secret mode",
                     "Super Secret Install Mode!\n In this mode, no sound banks will be flashed. You will find a new "
                     "option 'Install Flash Binfiles'.\n To use the mkpatchbanks function, create a folder 'flash' on "
                     "the desktop\n 2) copy the source MIDI files to your patches folder\n 3) run OCC and enable super "
                     "secret install mode\n and open any Orvix NX device\n 4) go to 'burn rom banks'\n 5) select the "
                     "first of the 26 banks from the repository\n    (like 'NEW STUFF\\ROM A.mid')\n 6) select 'ROM "
                     "A' as target bank\n and press OK\n",
                     true);
    // Four places read this flag: rebootStep opens the install tab, prepareInstallPage shows a
    // text of its own, runOSInstallTask drops flash slots 64 to 115, and runBurnROMTask exports
    // instead of burning when the target is ROM A.
    hiddenInstallMode_ = true;
    ui_->insertBinfilesCommand();
}

bool ControlCenterApp::chooseBinfiles() {
    // Emptied before the dialog, so a cancelled choice leaves no earlier selection behind.
    binfiles_.clear();
    std::string result;
    if (!ui_->chooseBinfiles(result)) {
        traceMessage("GetOpenFileName() failed with error code %d\n", 0);
        return false;
    }
    binfiles_ = binfileinstall::splitSelection(result);
    if (binfiles_.empty()) return false;
    announceBinfileInstall();
    return true;
}

void ControlCenterApp::announceBinfileInstall() {
    // expressionChanged reads this trigger to choose runBinfileInstallTask over runOSInstallTask,
    // and clears it once the task has ended.
    binfileInstallTrigger_->set(0, 1, 0);
    activeTab_->set(0, 2, 0);
    int64_t total = 0;
    for (const std::string& path : binfiles_) {
        const int64_t size = getFileSize(path);
        if (size > 0) total += size;
    }
    char line[256];
    std::snprintf(line, sizeof line, "Binfile Install Triggered: %d files, %d bytes", static_cast<int>(binfiles_.size()),
                  static_cast<int>(total));
    setTextValue("OrvixNX/InstallText", line);
}

// Turns the selection into one IFF container, unpacks it with readBinfile and hands the slots to
// the device. A firmware package among the files wins: bare binfiles are then not used.
int ControlCenterApp::runBinfileInstallTask() {
    const binfileinstall::Scan found = binfileinstall::scan(
        binfiles_, [](const std::string& path) { return getFileSize(path); },
        [](const std::string& path, int64_t size, std::vector<uint8_t>& out) {
            IO::File file;
            if (!file.open(path, 1)) return false;
            out.resize(static_cast<size_t>(size));
            return file.read(out.data(), out.size());
        });
    if (!found.usable()) return kTaskMissing;

    std::vector<uint8_t> bytes;
    // Declared outside the branches because image points into package or container and is read
    // after the branches have ended.
    FirmwareTable package;
    IO::IFF container;
    const IO::IFF* image = nullptr;
    if (!found.firmware.empty()) {
        IO::File file;
        if (!file.open(found.firmware, 1)) return kTaskMissing;
        const int64_t size = file.size();
        // Checked before the resize, so the file's size cannot ask for more memory than
        // kMaxPackageBytes.
        if (size <= 0 || size > kMaxPackageBytes) return kTaskCorrupt;
        bytes.resize(static_cast<size_t>(size));
        if (!file.read(bytes.data(), bytes.size())) return kTaskCorrupt;
        container.assign(bytes.data(), bytes.size());
        if (!readFirmwareContents(&container, package)) return kTaskNotBackup;
        // The family is set by prepareInstallPage. 5 takes model 1, 6 and above take model 2, the
        // rest model 0: family 7 gives models[2], family 3 gives models[0].
        const int family = value("OrvixNX/Family");
        image = package.models[family == 5 ? 1 : family >= 6 ? 2 : 0].image.get();
    } else {
        bytes = binfileinstall::container(found);
        container.assign(bytes.data(), bytes.size());
        image = &container;
    }
    if (!image) return kTaskFailed;
    auto set = std::make_unique<binfile::FlashImageSet>(0);
    if (!readBinfile(image, *set)) return kTaskCorrupt;
    if (!found.firmware.empty()) {
        // Slots 64 to 115 are the 52 halves of the 26 ROM banks, numbered as exportFlashBinfiles
        // numbers its files. flashCount goes down with each slot taken out, so it keeps in step
        // with present.
        for (int i = 64; i <= 115; ++i)
            if (set->present[i]) {
                set->present[i] = 0;
                --set->flashCount;
            }
    } else {
        // The range check keeps table_.models from being indexed with -1 when the unit has no
        // model; the set then keeps the bytes it came with.
        const int model = claimed_.model ? claimed_.model->modelId : -1;
        if (model >= 0 && model <= 2)
            std::memcpy(set->data.data() + 46, table_.models[model].version, binfile::kVersionRecordSize);
    }
    const int result = device_.InstallFirmware(set->data.data(), set->flashCount, set->sramCount, set->present, false);
    installFinished_->set(0, 1, 0);
    selectOrvixOK_->set(0, 0, 0);
    char line[256];
    std::snprintf(line, sizeof line, "Orvix NX (%s) successfully updated.  Hit OK to reboot device.",
                  claimed_.displayName);
    setTextValue("OrvixNX/InstallText", line);
    setTextValue("OrvixNX/InstallTextUserVersion", "");
    setTextValue("OrvixNX/InstallTextOCCVersion", "");
    binfiles_.clear();
    return result;
}

// source is the first of 26 consecutive bank numbers. A bank fills two files, so the run gives
// flash064.bin to flash115.bin.
int ControlCenterApp::exportFlashBinfiles(int source) {
    setStatus("Exporting Library", "You'll find the flash files on your desktop in the flash folder");
    std::vector<uint8_t> bank(128 * 512);
    std::vector<uint8_t> records(binfile::kChunkSize);
    int result = kTaskOk;
    for (int b = 0; b < 26; ++b) {
        setProgress(b * 100.0 / 26, 0);
        // Cleared for each bank, so bytes that readBankImages leaves alone are zero and not those
        // of the bank before.
        std::fill(bank.begin(), bank.end(), 0);
        bridge_.readBankImages(source + b, bank.data());
        for (int h = 0; h < 2; ++h) {
            // The second half of bank 3 gives 2 * 3 + 1 = 7 and goes to flash071.bin.
            const int half = 2 * b + h;
            for (size_t r = 0; r < binfile::kRecordCount; ++r) {
                uint8_t* record = records.data() + r * binfile::kRecordSize;
                // A record is a three-byte head, the half number and then the record index with
                // its low byte first, followed by 32 bytes of data. Record 300 would have 0x2C and
                // 0x01 as its index and take its data from offset 9600 of the half.
                record[0] = static_cast<uint8_t>(half);
                record[1] = static_cast<uint8_t>(r & 0xFF);
                record[2] = static_cast<uint8_t>(r >> 8);
                std::memcpy(record + 3, bank.data() + h * binfile::kSlotSize + r * 32, 32);
            }
            char path[64];
            std::snprintf(path, sizeof path, "{DESKTOP}/flash/flash%03d.bin", 64 + half);
            IO::File file;
            // A file that cannot be made or written whole fails the export; the others are still written.
            if (!file.open(path, 2) || !file.write(records.data(), records.size()) || !file.close())
                result = kTaskFailed;
            sleepMilliseconds(200);
        }
    }
    return result;
}

} // namespace Ardent
