/*
 * Brings one unit that sits in its boot loader to the package's firmware, on a thread of its own.
 * run() opens the log and the device, and runProcedure() then repeats runStep() until it reports
 * done or fatal. The steps share dibA and dibB, the two copies of the information block: they are
 * read first, then changed in memory, then written, copy B by itself and copy A along with the
 * firmware. The completion record is erased before any of this and written again at the very end,
 * so an interrupted update shows up at the next run. Flash is erased in pairs of banks, which
 * shapes the writing code.
 */
#include "updater/FirmwareUpdateThread.h"

#include "device/OrvixFirmwarePack.h"
#include "model/ModelDescriptor.h"
#include "platform/clock/Clock.h"
#include "platform/win32/Sync.h"
#include "updater/LogFile.h"
#include "updater/OrvixDeviceInterface.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace ib = information_block;

namespace {

// A flash address is the bank number times this size plus an offset: bank 129 starts at 129 *
// 32768 = 4227072.
constexpr uint32_t kBankSize = 32768;
// The firmware range stops short of pair 190/191, so writing it never touches the completion
// record.
constexpr int kFirmwareFirst = 128, kFirmwareLast = 189;
constexpr int kRecordBank = 191, kRecordPair = 190;
// Pairs start at 192 + 2 * e for e from 0 to 30, so the last is 252/253 and pair 254/255, with
// copy B of the information block, stays outside.
constexpr int kRomFirst = 192, kRomPairs = 31;
constexpr int kBlockBankA = 129, kBlockBankB = 255, kBlockPairB = 254;
// A boot loader up to this version has no bank checksum, so nothing written could be checked.
constexpr int32_t kLastUncheckedBootLoader = 256;

int64_t nowMs() { return static_cast<int64_t>(platform::Clock::get().nowMs()); }

} // namespace

FirmwareUpdateThread::FirmwareUpdateThread(CFirmwareUpdateManager* owner, const DeviceListEntry& device,
                                           OrvixFirmwarePack* pack)
    : entry(device), manager(owner), firmwarePack(pack) {
    // writeBankRange() and writeUserBanks() raise progress by one per package block; the extra 3
    // is covered when a finishing step sets progress to total.
    total = (pack ? pack->getBlockCount(modelIndex()) : 0) + 3;
}

FirmwareUpdateThread::~FirmwareUpdateThread() {
    // run() reads this object's members: wait before they go.
    wait();
    logLines.clear();
    logFile.close();
}

// Gives 0 for an entry without a model, and the package is then asked for model 0.
int FirmwareUpdateThread::modelIndex() const { return entry.model ? entry.model->modelId : 0; }

// Model and serial give each unit its own file, so that threads running side by side do not mix
// their lines. The serial comes from the unit and goes through fileNameSafe() before it becomes
// part of a path.
std::string FirmwareUpdateThread::logFilePath(const char* modelName, const char* serial) {
    return std::string("{DOCUMENTS}/Ardent Derad/Orvix NX/Firmwareupdate ") + modelName + " (" +
           updater_log::fileNameSafe(serial) + ").txt";
}

// run() goes on whatever this returns: a log that cannot be opened does not stop the update.
bool FirmwareUpdateThread::openLogFile() {
    logFileOpen = updater_log::openForAppend(logFile, logFilePath(entry.modelName, entry.serialNumber));
    return logFileOpen;
}

void FirmwareUpdateThread::flushLog() { updater_log::writeLines(logFile, logLines); }

// Returns 0 however the update went; the outcome is in members such as succeeded, upToDate and
// progress. A unit that opens but is not in its boot loader gets no update, only the statistics in
// the log.
int FirmwareUpdateThread::run() {
    openLogFile();
    log("---- beginning new update procedure");
    // A stop request is tested here, before the device is touched. runProcedure() does not test it
    // between steps, so a request does not end the loop with the flash half written.
    if (!isStopRequested()) {
        auto device = std::make_unique<OrvixDeviceInterface>(entry);
        log("INFO: Initializing driver connection");
        device->initialise();
        char line[256];
        std::snprintf(line, sizeof line, "INFO: Opening Device '%s' (serial '%s', bcd: %d)", entry.modelName,
                      entry.serialNumber, static_cast<int>(entry.bcdDevice));
        log(line);
        flushLog();
        HVDeviceProxy* found = device->findDeviceById(entry.deviceId);
        if (found) device->openDevice(found);
        if (device->isOpen()) {
            log("OK: Device opened");
            if (device->isInBootLoader()) {
                log("INFO: Orvix operating in USB Update Mode");
                runProcedure(*device);
            }
            const auto& c = device->counters();
            log("IO Statistics:");
            log("  OUT: " + std::to_string(c.commandsFailed) + " of " + std::to_string(c.commandsSent) +
                " Requests failed");
            log("  IN: " + std::to_string(c.repliesFailed) + " of " + std::to_string(c.repliesRead) +
                " Requests failed");
            device->close();
            pumpMessages();
        }
    }
    flushLog();
    logFile.close();
    logFileOpen = false;
    stop();
    pumpMessages();
    return 0;
}

// Each runStep() call returns the step to run next. The log is flushed before each step, so the
// file already holds everything up to the step in which a run breaks off. After kFatal the kLeave
// step is not reached, and this thread sends the unit no leave command.
int FirmwareUpdateThread::runProcedure(OrvixDeviceInterface& device) {
    int step = kSetScreen;
    while (step != kDone && step != kFatal) {
        pumpMessages();
        flushLog();
        step = runStep(step, device);
    }
    return step;
}

// "update" uses slot 1 of screenCounters and any other key slot 0, so the two picture series keep
// separate positions. Without a picture the display is left alone; a null image is not passed on,
// as kSetScreen does on purpose.
void FirmwareUpdateThread::showNext(OrvixDeviceInterface& device, const char* key) {
    int& counter = screenCounters[std::strcmp(key, "update") == 0 ? 1 : 0];
    const uint8_t* picture = firmwarePack ? firmwarePack->getScreen(counter, key) : nullptr;
    if (picture) setDeviceScreen(device, picture);
}

int FirmwareUpdateThread::runStep(int step, OrvixDeviceInterface& device) {
    const int model = modelIndex();
    switch (step) {
    case kSetScreen:
        log("INFO: Setting the device LCD");
        setDeviceScreen(device, nullptr);
        showNext(device, "connected");
        log("INFO: Scanning device information");
        if (!checkDeviceInformationBlock(device)) {
            log("ERR: Scan failed (fatal error state)");
            return kFatal;
        }
        log("OK: Scan complete");
        return kPrepare;
    case kPrepare: {
        log("INFO: Preparing update");
        showNext(device, "connected");
        char versionText[250];
        std::snprintf(versionText, sizeof versionText, "%s", firmwarePack->getVersionText(model));
        const int osVersion = firmwarePack->getOsVersion(model);
        char line[400];
        std::snprintf(line, sizeof line, "INFO: Orvix %s, %s (build %d)",
                      lastUpdateComplete ? "last update complete" : "last update failed", entry.osVersionText,
                      static_cast<int>(entry.osVersion));
        log(line);
        std::snprintf(line, sizeof line, "INFO: Firmware on HD: %s (build %d)", versionText, osVersion);
        log(line);
        // All three must hold. A unit with the package's build and text but no completion record
        // is written again, because its last update may have stopped halfway.
        if (lastUpdateComplete && osVersion == entry.osVersion && std::strcmp(versionText, entry.osVersionText) == 0) {
            log("INFO: Device is up to date ");
            progress = total;
            upToDate = true;
            return kLeave;
        }
        log("INFO: Device Firmware is not current, proceed with update");
        // Checks that would fail later are made before anything is erased, so that the unit keeps
        // a working operating system.
        if (!firmwarePack->findBlock(model, kFirmwareFirst)) {
            log("ERR: the package holds no firmware for this model (fatal error state)");
            return kFatal;
        }
        // The limit itself is refused: version 256 ends here, 257 goes on.
        if (device.getBootLoaderVersion() <= kLastUncheckedBootLoader) {
            log("ERR: this boot loader cannot check the flash, the device needs service (fatal error state)");
            return kFatal;
        }
        rewriting = true;
        // From here until markUpdateComplete() the unit counts as not completely updated. This has
        // to come before the first firmware bank is erased, or an interrupted run could later pass
        // for an up-to-date unit.
        device.eraseBankPair(kRecordPair);
        return kInformationBlock;
    }
    case kInformationBlock:
        showNext(device, "update");
        // Needs the copies read by checkDeviceInformationBlock(), and runs before either is
        // written, so that anything it sets in them still reaches the flash.
        applyFlashSignature();
        log("INFO: Updating Device Information Block");
        if (!updateDeviceInformationBlock(device)) {
            log("ERR: the DIB could not be updated (fatal error state)");
            return kFatal;
        }
        log("OK: Device ready for update");
        return kFirmware;
    case kFirmware:
        log("INFO: Writing firmware");
        if (!writeBankRange(kFirmwareFirst, device, kFirmwareLast)) {
            log("ERR: Firmware could not be written (fatal error state)");
            return kFatal;
        }
        return kRomBanks;
    case kRomBanks:
        log("INFO: Writing ROM Banks");
        if (!writeUserBanks(device)) {
            log("ERR: ROM Banks could not be written (fatal error state)");
            return kFatal;
        }
        return kReserved;
    case kReserved:
        return kFinish;
    case kFinish:
        log("Finishing Update");
        if (!markUpdateComplete(device)) {
            log("- Failed to mark update as complete (fatal error state)");
            return kFatal;
        }
        succeeded = true;
        progress = total;
        return kLeave;
    case kLeave:
        showNext(device, "connected");
        Sleep(300);
        device.sendLeaveCommand();
        Sleep(100);
        // The up-to-date path comes here straight from kPrepare without passing kFinish, so
        // success is set here as well.
        succeeded = true;
        return kDone;
    default:
        return kFatal;
    }
}

// The first byte of the record is 0x00 after a completed update and 0xFF when erased. A failed
// read of the record only counts as "not complete" and leads to a rewrite; the return value
// depends on the two block copies alone, and both must be readable.
bool FirmwareUpdateThread::checkDeviceInformationBlock(OrvixDeviceInterface& device) {
    uint8_t record[32];
    lastUpdateComplete = device.readBankRange(kRecordBank, record, sizeof record, 0) && record[0] == 0x00;
    const bool readB = device.readBankRange(kBlockBankB, dibB, ib::kSize, ib::kBlockOffset);
    const bool readA = device.readBankRange(kBlockBankA, dibA, ib::kSize, ib::kBlockOffset);
    return readA && readB;
}

void FirmwareUpdateThread::applyFlashSignature() { log(ib::applyFlashSignature(dibA, dibB)); }

// Gives both copies the same new counter but writes only copy B. Copy A in bank 129 is not erased
// until copy B has passed its check, so a failure here leaves the old copy A in the flash. The new
// copy A follows in writeBankRange().
bool FirmwareUpdateThread::updateDeviceInformationBlock(OrvixDeviceInterface& device) {
    const uint16_t counter = ib::nextUpdateCounter(dibA, dibB);
    ib::setUpdateCounter(dibA, counter);
    ib::setUpdateCounter(dibB, counter);
    log("INFO: Updating Device Information Block");
    if (!device.eraseBankPair(kBlockPairB)) {
        log("ERR: Unable to apply Device Information");
        return false;
    }
    if (!device.writeFlash(kBlockBankB * kBankSize + ib::kBlockOffset, ib::kSize, dibB)) {
        log("ERR: Unable to apply Device Information during update!");
        return false;
    }
    log("OK: DIB applied");
    log("INFO: Checking DIB");
    // The checksum covers the whole bank, so the expected image is an erased bank, all 0xFF, with
    // just the block laid over it.
    std::vector<uint8_t> image(kBankSize, 0xFF);
    std::memcpy(image.data() + ib::kBlockOffset, dibB, ib::kSize);
    Sleep(250);
    if (compareBankCrc(device, image.data(), kBlockBankB)) {
        log("OK: DIB valid");
        return true;
    }
    log("ERR: DIB CRC failure");
    return false;
}

// Writes the package's blocks from firstBank to lastBank, pair by pair, and stops at the first
// failure. The range must be whole pairs, an even first and an odd last bank, within 128 to 253:
// 128 to 189 gives the pairs 128/129 up to 188/189. The upper bound keeps copy B in bank 255 out
// of reach.
bool FirmwareUpdateThread::writeBankRange(int firstBank, OrvixDeviceInterface& device, int lastBank) {
    if (firstBank % 2 != 0 || firstBank < 128 || lastBank % 2 != 1 || lastBank > 253 || firstBank >= lastBank)
        return false;
    const int model = modelIndex();
    bool result = true;
    for (int c = firstBank; c < lastBank && result; c += 2) {
        const uint8_t* p1 = firmwarePack->findBlock(model, c);
        const uint8_t* p2 = firmwarePack->findBlock(model, c + 1);
        // Declared outside the branch because p2 may point into it until the end of this pass. The
        // block is patched in this copy, which leaves the package's own data unchanged for other
        // units.
        std::vector<uint8_t> withBlock;
        if (c == kFirmwareFirst && p2) {
            // The pair is always written: bank 129 carries copy A of the information block.
            withBlock.assign(p2, p2 + kBankSize);
            std::memcpy(withBlock.data() + ib::kBlockOffset, dibA, ib::kSize);
            p2 = withBlock.data();
        } else if (c >= kRomFirst && p1 && p2 && compareBankCrc(device, p1, c) && compareBankCrc(device, p2, c + 1)) {
            // Reached only for pairs from bank 192 up. Both banks must match, since one erase
            // clears the pair and a single differing bank means writing both.
            log("skipping bank " + std::to_string(c) + "+" + std::to_string(c + 1) + " since CRC is intact");
            showNext(device, "update");
            progress += 2;
            continue;
        }
        // A pair the package does not hold is neither erased nor counted; the unit keeps what it
        // has there.
        if (!p1 && !p2) continue;
        if (!p1) {
            // A second bank without its first is a damaged package: refuse before erasing.
            log("WARN: odd pairing of banks!!");
            result = false;
            break;
        }
        log("writing bank " + std::to_string(c) + "+" + std::to_string(c + 1));
        showNext(device, "update");
        const int64_t eraseStart = nowMs();
        if (!device.eraseBankPair(static_cast<uint32_t>(c))) {
            log("Flashbank could not be erased...\n");
            result = false;
            break;
        }
        log("Flash Bank " + std::to_string(c) + " erased in " + std::to_string(nowMs() - eraseStart) + "ms");
        if (!device.writeFlash(static_cast<uint32_t>(c) * kBankSize, kBankSize, p1)) {
            log("ERR: Unable to write p1");
            result = false;
            break;
        }
        ++progress;
        if (!p2) continue;
        ++progress;
        int64_t start = nowMs();
        const bool crc1 = compareBankCrc(device, p1, c);
        log("CRC(" + std::to_string(c) + ")=" + std::to_string(nowMs() - start));
        if (!crc1) {
            log("ERR: CRC error for p1");
            result = false;
            break;
        }
        showNext(device, "update");
        if (!device.writeFlash(static_cast<uint32_t>(c + 1) * kBankSize, kBankSize, p2)) {
            log("ERR: Error writing p2");
            result = false;
            break;
        }
        start = nowMs();
        const bool crc2 = compareBankCrc(device, p2, c + 1);
        log("CRC(" + std::to_string(c + 1) + ")=" + std::to_string(nowMs() - start));
        // A failed check of the second bank ends the loop through its condition, before the next
        // pair is erased.
        result = result && crc2;
    }
    return result;
}

// Pairs that dibB marks as the user's are neither erased nor written. The others go to
// writeBankRange() one pair at a time: e = 3 gives bank 198 and the range 198 to 199.
bool FirmwareUpdateThread::writeUserBanks(OrvixDeviceInterface& device) {
    const std::string text = "Detecting user flash banks signature: " + ib::userBankText(dibB);
    bool result = true;
    const int model = modelIndex();
    for (int e = 0; e < kRomPairs && result; ++e) {
        const int bank = kRomFirst + 2 * e;
        if (!ib::isUserBank(dibB, e))
            result = writeBankRange(bank, device, bank + 1) && result;
        else // kept as the user's: as done as a written pair
            progress += (firmwarePack->findBlock(model, bank) ? 1 : 0) +
                        (firmwarePack->findBlock(model, bank + 1) ? 1 : 0);
    }
    log(text);
    return result;
}

bool FirmwareUpdateThread::setDeviceScreen(OrvixDeviceInterface& device, const uint8_t* image) {
    return device.setDeviceScreen(image);
}

// Has to be the last write of an update, because checkDeviceInformationBlock() takes the 0x00 in
// the first byte as proof that everything before it was done. If the erase fails, no record is
// written.
bool FirmwareUpdateThread::markUpdateComplete(OrvixDeviceInterface& device) {
    uint8_t record[32];
    std::memset(record, 0xFF, sizeof record);
    record[0] = 0x00;
    const bool erased = device.eraseBankPair(kRecordPair);
    return erased && device.writeFlashPage(kRecordBank, 0, record);
}

// Compares the checksum the unit reports for a bank with that of data, which must hold a full bank
// of 32768 bytes. False also covers a bank below 128 and a request that failed. Before a write
// that merely leads to the pair being written again; after a write it ends the update.
bool FirmwareUpdateThread::compareBankCrc(OrvixDeviceInterface& device, const uint8_t* data, int bank) {
    if (bank < 128) return false;
    uint16_t crc = 0;
    if (!device.requestBankCrc(static_cast<uint32_t>(bank), &crc)) return false;
    if (crc == OrvixDeviceBaseClass::bankCrc16(data)) return true;
    std::vector<uint8_t> readBack(kBankSize);
    device.readBankRange(static_cast<uint32_t>(bank), readBack.data(), kBankSize, 0);
    return false;
}
