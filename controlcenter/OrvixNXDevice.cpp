/*
 * Backs up and restores a hardware unit's memory banks while the unit runs its boot loader.
 * bootIntoBIOS asks for the boot loader and repeated calls of waitForBIOS follow the restart until
 * ready is set, without which the bank operations return -2. BackupDevice and RestoreDevice then
 * go bank by bank through BackupROMBank and RestoreROMBank. The device object reports back through
 * progress(), which turns block counts into a percentage and passes it to the listener together
 * with the time left.
 */
#include "controlcenter/OrvixNXDevice.h"

#include "base/System.h"
#include "model/ModelDescriptor.h"
#include "device/OrvixDeviceObject.h"
#include "device/OrvixDeviceObjectFlash.h"
#include "platform/clock/Clock.h"
#include "platform/win32/Sync.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Bytes in half a bank. A bank is transferred as two neighbouring flash banks of this size, 65536
// bytes together.
constexpr uint32_t kHalf = 32768;

// Both tests take the second letter of a serial number; backupFitsUnit uses them to keep backups
// within a family.
bool inFullSizeFamily(char c) { return c == 'D' || c == 'K' || c == 'P' || c == 'R'; }
bool inCompactFamily(char c) { return c == 'S' || c == 'T'; }

} // namespace

// The positions match the list numbers used below: 0 for backup, 1 for restore and 4 for
// connected.
const char* const OrvixNXDevice::kTaskKeys[kImageLists] = {"backup",  "restore",   "flashrom",
                                                          "update",  "connected", "configuring"};

// Takes the first two letters of the serial number. Null means an unknown combination; 'S' and 'T'
// are known after 'D' but not after 'E'.
const char* familyModelName(char first, char second) {
    if (first == 'D') {
        switch (second) {
        case 'D': return "Orvix NX Plinth";
        case 'K': return "Orvix NX Clavier";
        case 'P': return "Orvix NX Tundra";
        case 'R': return "Orvix NX";
        case 'S':
        case 'T': return "Orvix NX Brio";
        default: return nullptr;
        }
    }
    if (first == 'E') {
        switch (second) {
        case 'D': return "Orvix NX2 Plinth";
        case 'K': return "Orvix NX2 Clavier";
        case 'P': return "Orvix NX2 Tundra";
        case 'R': return "Orvix NX2";
        default: return nullptr;
        }
    }
    return nullptr;
}

OrvixNXDevice::OrvixNXDevice(OrvixNXDeviceObjectProgressListener* listener, DeviceObjectMaker maker)
    : mListener(listener), mMaker(std::move(maker)) {
    mFamily = "OrvixNX";
    createAndAttachDeviceObject();
}

OrvixNXDevice::~OrvixNXDevice() {
    if (mDevice) {
        // Also when the program never got as far as using it: initialize opened the client.
        mDevice->terminate();
        delete mDevice;
    }
}

// The new object belongs to this class, which deletes it, also when it came from the maker. The
// listener is attached even if initialize fails; the result tells the caller.
bool OrvixNXDevice::createAndAttachDeviceObject() {
    mDevice = mMaker ? mMaker() : new OrvixDeviceObject(OrvixDeviceObject::Build::DeviceManager);
    const bool ok = mDevice->initialize();
    mDevice->setProgressListener(this);
    return ok;
}

// The old object is terminated and deleted before its replacement opens, so pointers to it must
// not be kept across this call.
bool OrvixNXDevice::recreateDeviceObject() {
    if (mDevice) {
        mDevice->terminate();
        delete mDevice;
    }
    return createAndAttachDeviceObject();
}

// Asked anew at each use, so it follows a recreated device object. Null without a device, which
// callers have to check.
OrvixDeviceObjectFlash* OrvixNXDevice::flash() const {
    return mDevice ? mDevice->flash() : nullptr;
}

double OrvixNXDevice::nowSeconds() const {
    return static_cast<double>(platform::Clock::get().nowNs()) / 1e9;
}

void OrvixNXDevice::stateCommand(uint8_t command) {
    if (flash()) flash()->sendStateCommand(command);
}

int OrvixNXDevice::modelId() const {
    return mEntry && mEntry->model ? mEntry->model->modelId : -1;
}

// ---- connection ----

bool OrvixNXDevice::identifyDevice() {
    // The length is bounded by the field, since a serial number that fills it has no terminator.
    mSerial = mEntry ? std::string(mEntry->serialNumber, strnlen(mEntry->serialNumber, sizeof mEntry->serialNumber))
                     : std::string();
    bool known = false;
    // Only an 11-character serial starting with 'D' or 'E' can be recognised. Otherwise
    // mDeviceClass keeps its previous value and the result is false.
    if (mSerial.size() == 11) {
        if (mSerial[0] == 'D' || mSerial[0] == 'E') {
            if (const char* name = familyModelName(mSerial[0], mSerial[1])) {
                mDeviceClass = name;
                known = true;
            }
        } else {
            Ardent::traceMessage("Detected Orvix is not a NX\n");
        }
    }
    Ardent::traceMessage("Device class is %s\n", mDeviceClass.c_str());
    Ardent::traceMessage("BIOS revision: %d\n", flash() ? flash()->bootLoaderVersion() : 0);
    Ardent::traceMessage("Flash count: %d\n", flash() ? flash()->flashCount() : 0);
    return known;
}

// Does one polling step and returns whether the unit is connected; it doesn't wait itself, so the
// caller repeats it. There are three cases: no connection yet, connected with a reboot pending,
// and connected with nothing pending, where it just checks that the unit is still there.
bool OrvixNXDevice::waitForBIOS() {
    OrvixDeviceObjectFlash* f = flash();
    if (!connected) {
        clientInitialised = true;
        if (!mEntry) return connected;
        connected = mDevice->isConnected(mEntry);
        if (connected && rebootPending) {
            if (f && f->isInBootLoader()) {
                Ardent::traceMessage("NX successfully booted into BIOS mode\n");
                rebootPending = false;
                ready = true;
                identifyDevice();
                f->setScreenImage(nullptr);
                f->writeScreen(false);
                showConnectedImage();
                stateCommand('y');
            } else {
                Ardent::traceMessage("Waiting for OrvixNX to reboot...\n");
                // The unit answers but isn't in its boot loader yet. Clearing the flag sends the
                // next call through this branch again.
                connected = false;
            }
        } else if (connected) {
            identifyDevice();
            // Only a unit answering as in its boot loader takes the operations.
            ready = f && f->isInBootLoader();
        } else if (rebootPending) {
            uint32_t id = 0;
            std::memcpy(&id, mEntry->key, sizeof id);
            Ardent::traceMessage("Waiting for OrvixNX 0x%x to boot into BIOS\n", id);
        }
    } else if (rebootPending) {
        // Reached after bootIntoBIOS found the unit already in its boot loader: the connection was
        // kept, so the pending mark is settled here.
        if (f && f->isInBootLoader()) {
            Ardent::traceMessage("Orvix booted into BIOS mode\n");
            rebootPending = false;
            ready = true;
            identifyDevice();
        } else {
            Ardent::traceMessage("Waiting for orvix to boot into BIOS\n");
        }
    } else {
        connected = mDevice->isConnected(mEntry);
        // A lost unit must not stay ready, or bank operations would be tried on it.
        if (!connected) ready = false;
    }
    return connected;
}

// A unit already in its boot loader is ready at once. Otherwise the restart is requested and the
// connection treated as lost, so that waitForBIOS detects the unit afresh.
bool OrvixNXDevice::bootIntoBIOS() {
    if (!connected && !waitForBIOS()) return false;
    OrvixDeviceObjectFlash* f = flash();
    bool result = false;
    if (f && f->isInBootLoader()) {
        f->setScreenImage(nullptr);
        f->writeScreen(false);
        stateCommand('y');
        if (!mImages[4].empty()) {
            f->setScreenImage(mImages[4].front());
            f->writeScreen(false);
        }
        ready = true;
        result = true;
    } else {
        result = f && f->requestBootLoader();
        Sleep(500);
        ready = false;
        connected = false;
    }
    // Set on both paths; the next waitForBIOS that finds the boot loader clears it and identifies
    // the unit.
    rebootPending = true;
    return result;
}

// Allowed only when ready. Both flags fall even if the unit refuses, so it has to be detected
// again before further operations.
void OrvixNXDevice::Reboot() {
    if (!ready) {
        Ardent::traceMessage("Device appears to not have been booted in BIOS mode -- can't reboot\n");
        return;
    }
    if (!flash() || !flash()->leaveBootLoader()) Ardent::traceMessage("Couldn't reboot Orvix!\n");
    connected = false;
    ready = false;
}

// ---- progress ----

void OrvixNXDevice::resetProgress(double total) {
    mPercent = 0;
    mDone = 0;
    mMaxBlocks = 0;
    mRemaining = 0;
    mTotal = total;
    mLastEstimate = nowSeconds();
}

// The list number selects the pictures that bankStep shows in turn while the task runs.
void OrvixNXDevice::startTask(Task task, int list) {
    mTask = task;
    mTaskImages = &mImages[list];
    mImagePosition = 0;
}

void OrvixNXDevice::finishTask() {
    mPercent = 100;
    mTask = kNoTask;
    mTaskImages = nullptr;
    stateCommand('y');
    stateCommand('d');
}

// Returns false once the unit is gone, which tells the caller that the connection was lost. With
// mTotal at 0 the figures stay as they are and are just passed on.
bool OrvixNXDevice::progress(const char* text, int, int total, int done) {
    if (!mDevice->isConnected(mEntry)) return false;
    if (mTotal > 0) {
        const double now = nowSeconds();
        if (mRemaining > 0) {
            // Between estimates the time left runs down with the clock and stops at 0, which lets
            // estimateAfterBank make a new one.
            mRemaining -= now - mLastEstimate;
            if (mRemaining < 0) mRemaining = 0;
        } else {
            mRemaining = 0;
        }
        mLastEstimate = now;
        // Only the first word matters, so "reading " with its trailing space still counts as
        // "reading". Null text counts as empty.
        const std::string word = std::string(text ? text : "").substr(0, std::string(text ? text : "").find(' '));
        if (word == "writing" || word == "reading") {
            if (done > mMaxBlocks) mMaxBlocks = done;
            // Within a run the block count only climbs, so a drop means that the previous run
            // ended. For counts 0, 1, 0 the second 0 adds one to mDone.
            if (done < mMaxBlocks) {
                mMaxBlocks = 0;
                mDone += 1;
                Ardent::traceMessage("Written %f/%f banks\n", mDone, mTotal);
            }
        }
        // Erasing and checking report 0 of 1 between a bank's writes: the shown percent of a task
        // never goes back for them.
        if (total > 0)
            mPercent = std::max(mPercent, (static_cast<double>(done) / total / mTotal + mDone / mTotal) * 100.0);
    }
    if (mListener) mListener->setProgress(mPercent, mRemaining);
    return true;
}

// Shows the next picture of the running task and starts over after the last: three pictures appear
// as 0, 1, 2, 0. The listener hears of the bank even when there is no picture.
void OrvixNXDevice::bankStep(int bank) {
    if (mTaskImages && mTask >= kBackup && mTask <= 5 && !mTaskImages->empty() && flash()) {
        if (mImagePosition >= mTaskImages->size()) mImagePosition = 0;
        flash()->setScreenImage((*mTaskImages)[mImagePosition]);
        flash()->writeScreen(true);
        if (++mImagePosition >= mTaskImages->size()) mImagePosition = 0;
    }
    if (mListener) mListener->bankStep(bank);
}

// Acts only while there is no estimate. A bank that took 2.5 seconds, with 0.5 extra and 20 units
// left, gives (2.5 + 0.5) * 20 = 60 seconds, which progress() then counts down.
void OrvixNXDevice::estimateAfterBank(double started, double extra, double units) {
    if (mRemaining == 0) mRemaining = (nowSeconds() - started + extra) * units;
}

// A negative bank leaves out the number. Bank 1 reads "RAM 3/4" on model 1, where a bank shows as
// two numbers, and "RAM B" on the others.
void OrvixNXDevice::setStatusText(const char* verb, int bank, const char* kind) {
    char text[128];
    if (bank < 0)
        std::snprintf(text, sizeof text, "%s %s", verb, kind);
    else if (modelId() == 1)
        std::snprintf(text, sizeof text, "%s %s %d/%d", verb, kind, 2 * bank + 1, 2 * bank + 2);
    else
        std::snprintf(text, sizeof text, "%s %s %c", verb, kind, 'A' + bank);
    if (mListener) mListener->setStatus(nullptr, text);
}

// ---- banks ----

bool OrvixNXDevice::isRomBankUserWritten(int bank) {
    // A record that doesn't begin with 'F' carries no marks, so no bank counts as user written
    // then.
    return flash() && flash()->flashRecord()[0] == 'F' && OrvixDeviceObjectFlash::romBankBit(bank, flash()->flashRecord());
}

void OrvixNXDevice::markRomBankWritten(int bank, bool on) {
    if (!flash()) return;
    flash()->setRomBankBit(bank, on);
    // The entry's copy must follow, because BackupDevice writes that copy to the file.
    if (mEntry) std::memcpy(mEntry->flashSignature, flash()->flashRecord(), sizeof mEntry->flashSignature);
}

// Setting the name isn't enough; applyDeviceSettings sends it to the unit, and its result is the
// result here.
bool OrvixNXDevice::applyDeviceName(const char* name) {
    if (!flash()) return false;
    flash()->setDeviceName(name);
    if (mListener) mListener->setStatus(nullptr, "Applying device settings");
    return flash()->applyDeviceSettings();
}

void OrvixNXDevice::showConnectedImage() {
    if (mImages[4].empty() || !flash()) return;
    flash()->setScreenImage(mImages[4].front());
    flash()->writeScreen(false);
}

// The buffer must hold both halves, 65536 bytes. If the second read fails, the first half has
// already been overwritten, so the contents are not to be used after -1.
int OrvixNXDevice::readBank(uint8_t* buffer, int bank, bool ram, bool startProgress) {
    OrvixDeviceObjectFlash* f = flash();
    if (!f) return -1;
    if (startProgress) {
        resetProgress(2);
        stateCommand('Y');
    }
    // RAM bank 3 is flash banks 8 and 9, ROM bank 3 is 70 and 71.
    const uint32_t first = ram ? 2 * bank + 2 : 64 + 2 * bank;
    for (uint32_t h = 0; h < 2; ++h)
        if (!f->readFromFlashBank(first + h, buffer + h * kHalf, kHalf, !ram, true)) return -1;
    return 0;
}

// Returns 0 on success, -2 when the unit isn't ready and -1 for other failures. The bank is read
// completely before the file is touched, so a failed read adds nothing to it.
int OrvixNXDevice::BackupROMBank(Ardent::IO::File* file, int bank, bool ram) {
    if (!ready) return -2;
    if (!file) {
        Ardent::traceMessage("backupROMBank: File is NULL\n");
        return -1;
    }
    if (!file->isOpen) {
        Ardent::traceMessage("backupROMBank: File was not opened\n");
        return -1;
    }
    std::vector<uint8_t> buffer(backupfile::kBankSize, 0xFF);
    if (readBank(buffer.data(), bank, ram, false) != 0) {
        Ardent::traceMessage("Error reading from flash bank %d\n", bank);
        return -1;
    }
    // A bank that did not reach the file is no backup.
    if (!file->write(buffer.data(), buffer.size())) {
        Ardent::traceMessage("backupROMBank: writing the file failed\n");
        return -1;
    }
    return 0;
}

// Takes a byte address, unlike the RAM path, which passes a flash bank number: ROM bank 3 starts
// at 70 * 32768 = 2293760. flash() must not be null; RestoreROMBank has checked it.
bool OrvixNXDevice::writeRomBank(const uint8_t* image, int bank) {
    // Both halves in one write: the pair is erased once.
    return flash()->writeToFlashBank((64 + 2 * bank) * kHalf, image, 2 * kHalf, true, false);
}

int OrvixNXDevice::RestoreROMBank(const uint8_t* image, int bank, bool ram) {
    if (!ready) return -2;
    OrvixDeviceObjectFlash* f = flash();
    if (!f || !image) return -1;
    // RAM banks from kRamBanks upwards are the multi banks, which the librarian doesn't receive.
    if (!ram || bank < backupfile::kRamBanks) sendBankToLibrarian(image, bank, ram);
    if (mListener) mListener->bankWritten(bank);
    if (ram) {
        for (uint32_t h = 0; h < 2; ++h) {
            const uint32_t sram = 2 * bank + 2 + h;
            if (!f->writeToFlashBank(sram, image + h * kHalf, kHalf, false, true)) {
                Ardent::traceMessage("Error writing to flash bank %d\n", sram);
                return -1;
            }
        }
        return 0;
    }
    if (!writeRomBank(image, bank)) {
        Ardent::traceMessage("Error writing to flash bank %d\n", 64 + 2 * bank);
        return -1;
    }
    // Marks the bank as user written, so that a later backup reads it from the unit instead of
    // taking the factory image.
    f->setRomBankBit(bank, true);
    return 0;
}

// The order of writing is the file format: header, RAM banks, ROM banks, two records, multi banks.
// readBackupFile reads in the same order, so the two must change together. After an error the file
// is left incomplete.
int OrvixNXDevice::BackupDevice(Ardent::IO::File* file, int romBankCount) {
    using namespace backupfile;
    if (!ready) return -2;
    resetProgress(2.0 * romBankCount + 14);
    stateCommand('Y');
    startTask(kBackup, 0);
    if (!file) {
        Ardent::traceMessage("backupDevice: outFile was NULL\n");
        return -1;
    }
    if (!file->isOpen) {
        Ardent::traceMessage("backupDevice: outFile was not opened\n");
        return -1;
    }
    if (mListener) mListener->setStatus("Backing Up Orvix", "Backup initialized");
    // A total of 0 adds no progress; the call makes the listener show the start at 0 percent.
    progress("", 0, 0, 0);

    // Zeroed first, so the space behind the serial number is defined.
    char header[kHeaderSize] = {};
    if (mEntry) std::memcpy(header, mEntry->serialNumber, strnlen(mEntry->serialNumber, sizeof mEntry->serialNumber));
    if (!file->write(header, sizeof header)) return -1;

    for (int i = 0; i < kRamBanks; ++i) {
        setStatusText("Backing up", i, "RAM");
        const double started = nowSeconds();
        if (const int r = BackupROMBank(file, i, true)) return r;
        estimateAfterBank(started, 0.5, mTotal - mDone);
        Ardent::traceMessage("Bank took %d seconds to backup\n", static_cast<int>(nowSeconds() - started));
    }
    std::vector<uint8_t> factory(kBankSize);
    for (int i = 0; i < romBankCount; ++i) {
        setStatusText("Backing up", i, "ROM");
        // The bridge counts ROM bank i as i + 4. An unchanged factory bank comes from there, which
        // spares reading it from the unit.
        if (!isRomBankUserWritten(i) && mBridge && mBridge->readBankImages(i + 4, factory.data())) {
            if (!file->write(factory.data(), factory.size())) return -1;
            // Nothing is read from the unit here, so the device object reports no blocks. These
            // calls imitate the two half-bank reads, keeping mDone in step with the total.
            for (int k = 0; k < 2; ++k) {
                progress("reading ", 0, 1, 0);
                progress("reading ", 0, 1, 1);
            }
            continue;
        }
        // A user bank, or a factory bank the librarian cannot give: from the unit itself.
        if (const int r = BackupROMBank(file, i, false)) return r;
    }
    // Stays zero where there is no entry or no user name. The first record holds the flash
    // signature, the second the name.
    uint8_t records[2 * kRecordSize] = {};
    if (mEntry) {
        std::memcpy(records, mEntry->flashSignature, kRecordSize);
        if (mEntry->hasUserName)
            std::memcpy(records + kRecordSize, mEntry->displayName, strnlen(mEntry->displayName, kRecordSize));
    }
    if (!file->write(records, sizeof records)) return -1;
    // Multi banks are addressed as RAM banks that follow the ordinary ones.
    for (int i = kRamBanks; i < kRamBanks + kMultiBanks; ++i) {
        setStatusText("Backing up", -1, "Multi Patches");
        if (const int r = BackupROMBank(file, i, true)) return r;
    }
    finishTask();
    Ardent::traceMessage("Finished backing up device\n");
    return 0;
}

// Only the second letter of the backup's serial is compared. A unit starting "DR" accepts a backup
// with 'K' there but not one with 'S'. A serial shorter than two letters fits nothing.
bool backupFitsUnit(const std::string& unitSerial, char h1) {
    const char s0 = unitSerial.size() > 0 ? unitSerial[0] : 0, s1 = unitSerial.size() > 1 ? unitSerial[1] : 0;
    return (s0 == 'D' && ((inFullSizeFamily(s1) && inFullSizeFamily(h1)) ||
                          (inCompactFamily(s1) && inCompactFamily(h1)))) ||
           (s0 == 'E' && inFullSizeFamily(s1) && inFullSizeFamily(h1));
}

// Returns 0, -1 for a bad count or short file, or -4 for a family mismatch. After an error the
// image may be partly filled and must not be used.
int readBackupFile(Ardent::IO::File& file, int romBankCount, const std::string& unitSerial, BackupImage& out) {
    using namespace backupfile;
    // Checked first, because the count determines the size of the buffer.
    if (romBankCount < 0 || romBankCount > kFullRomBanks) return -1;
    char header[kHeaderSize];
    if (file.readCount(header, sizeof header) != sizeof header) {
        Ardent::traceMessage("Short read! (Serial number)\n");
        return -1;
    }
    if (!backupFitsUnit(unitSerial, header[1])) {
        Ardent::traceMessage("ERROR: Cannot restore to device; family mismatch\n");
        return -4;
    }
    const int banks = kRamBanks + romBankCount;
    // Bank order in memory is RAM, ROM, multi. The records between ROM and multi banks in the file
    // go to their own fields, so bank offsets here differ from file offsets.
    out.banks.assign(static_cast<size_t>(banks + kMultiBanks) * kBankSize, 0xFF);
    for (int i = 0; i < banks; ++i)
        if (file.readCount(out.banks.data() + i * kBankSize, kBankSize) != kBankSize) {
            Ardent::traceMessage("ERROR: Reading bytes from file failed!\n");
            return -1;
        }
    if (file.readCount(out.flashRecord, kRecordSize) != kRecordSize) {
        Ardent::traceMessage("Short read! (ROM Bitfield)\n");
        return -1;
    }
    if (file.readCount(out.nameRecord, kRecordSize) != kRecordSize) {
        Ardent::traceMessage("Short read! (Device name)\n");
        return -1;
    }
    for (int m = 0; m < kMultiBanks; ++m) {
        // Missing multi banks are tolerated: a file ending after the records is still accepted,
        // and the flag tells RestoreDevice to leave that bank alone.
        out.multiPresent[m] = file.readCount(out.banks.data() + (banks + m) * kBankSize, kBankSize) == kBankSize;
        if (!out.multiPresent[m]) Ardent::traceMessage("ERROR: Reading bytes from file failed!\n");
    }
    return 0;
}

int OrvixNXDevice::RestoreDevice(Ardent::IO::File* file, int romBankCount, bool noMultiBanks) {
    using namespace backupfile;
    if (!ready) return -2;
    // noMultiBanks changes just the expected total; which multi banks are written follows from
    // multiPresent.
    resetProgress(2.0 * romBankCount + 12 + (noMultiBanks ? 0 : 6));
    stateCommand('Y');
    startTask(kRestore, 1);
    if (!file) {
        Ardent::traceMessage("restoreDevice: inFile was NULL\n");
        return -1;
    }
    if (!file->isOpen) {
        Ardent::traceMessage("restoreDevice: inFile was not opened\n");
        return -1;
    }
    // The whole file first: nothing is written to the unit from a file that turns out short.
    BackupImage image;
    if (const int r = readBackupFile(*file, romBankCount, mSerial, image)) return r;
    const int banks = kRamBanks + romBankCount;
    // Points into image, which has to live until the last bank is written.
    uint8_t* const images = image.banks.data();
    const bool* const multiPresent = image.multiPresent;

    if (mListener) mListener->setStatus("Restoring Orvix", "Initializing restore");
    progress("", 0, 0, 0);
    for (int i = 0; i < kRamBanks; ++i) {
        setStatusText("Restoring patches to", i, "RAM");
        bankStep(i);
        const double started = nowSeconds();
        if (RestoreROMBank(images + i * kBankSize, i, true) != 0) return -1;
        estimateAfterBank(started, 0.5, mTotal - mDone);
    }
    for (int i = 0; i < romBankCount; ++i) {
        setStatusText("Restoring patches to", i, "ROM");
        const double started = nowSeconds();
        if (RestoreROMBank(images + (kRamBanks + i) * kBankSize, i, false) != 0) return -1;
        estimateAfterBank(started, 0.5, mTotal - mDone);
    }
    // Must follow the ROM loop: RestoreROMBank marked each bank it wrote as user written, and the
    // file's record replaces those marks with the state at backup time.
    flash()->setFlashRecord(image.flashRecord, true);
    for (int m = 0; m < kMultiBanks; ++m) {
        if (!multiPresent[m]) continue;
        setStatusText("Restoring", -1, "Multi Patches");
        // The unit's bank number is kRamBanks + m, but the data sits at banks + m, behind the ROM
        // banks.
        bankStep(kRamBanks + m);
        const double started = nowSeconds();
        if (RestoreROMBank(images + (banks + m) * kBankSize, kRamBanks + m, true) != 0) return -1;
        estimateAfterBank(started, 0.5, mTotal - mDone);
    }
    // One byte longer than the record, so a name that fills the record is still terminated.
    char name[kRecordSize + 1] = {};
    std::memcpy(name, image.nameRecord, kRecordSize);
    flash()->setDeviceName(name);
    if (mListener) mListener->setStatus(nullptr, "Applying device settings");
    // The records of the file reach the unit only here: a failure is a failed restore.
    if (!flash()->applyDeviceSettings()) return -1;
    // Refreshed only after the unit took the settings, so the entry doesn't show a record that
    // failed to arrive.
    if (mEntry) std::memcpy(mEntry->flashSignature, flash()->flashRecord(), sizeof mEntry->flashSignature);
    finishTask();
    Ardent::traceMessage("Finished restoring device\n");
    return 0;
}
