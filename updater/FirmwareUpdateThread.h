// One unit's update, on a thread of its own: it opens the unit (which the manager saw come back in
// its boot loader), reads the information blocks and the completion record, and either finds the
// unit up to date or rewrites the information block, the firmware banks and every factory ROM pair
// that differs (never the user's ROM banks), each bank checked by its checksum, then marks the
// update complete and sends the unit back to its operating system. Pictures of the package show on
// the unit's screen meanwhile; the unit's log file is appended.
//
// Any failure ends the procedure; once the completion record is erased it stays erased, so the next
// run rewrites the unit. Only this thread writes `progress`; the manager reads it.
#pragma once

#include "base/File.h"
#include "base/WindowThread.h"
#include "model/DeviceListEntry.h"
#include "updater/InformationBlock.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CFirmwareUpdateManager;
class OrvixDeviceInterface;
class OrvixFirmwarePack;

class FirmwareUpdateThread : public Ardent::Threading::WindowThread {
public:
    // The procedure's steps; 9 is done, 10 the fatal end.
    enum Step { kSetScreen = 1, kPrepare, kInformationBlock, kFirmware, kRomBanks, kReserved, kFinish, kLeave,
                kDone, kFatal };

    FirmwareUpdateThread(CFirmwareUpdateManager* manager, const DeviceListEntry& entry, OrvixFirmwarePack* pack);
    ~FirmwareUpdateThread() override;

    int run() override;

    void log(const std::string& text) { logLines.push_back(text); }
    bool openLogFile();
    void flushLog();
    // The log's file name for a model and serial (the serial made safe for a file name).
    static std::string logFilePath(const char* modelName, const char* serial);

    // The procedure on a unit open in its boot loader, from the first step to done or the fatal
    // end; the step it ended on.
    int runProcedure(OrvixDeviceInterface& device);

    bool checkDeviceInformationBlock(OrvixDeviceInterface& device);
    void applyFlashSignature();
    bool updateDeviceInformationBlock(OrvixDeviceInterface& device);
    bool writeBankRange(int firstBank, OrvixDeviceInterface& device, int lastBank);
    bool writeUserBanks(OrvixDeviceInterface& device);
    bool setDeviceScreen(OrvixDeviceInterface& device, const uint8_t* image);
    bool markUpdateComplete(OrvixDeviceInterface& device);
    bool compareBankCrc(OrvixDeviceInterface& device, const uint8_t* data, int bank);

    // Progress counts every bank of the package the unit was brought in line with: written, or
    // found intact and skipped, or the user's and kept; it reaches `total` when the unit is done.
    int getProgress() const { return progress.load(std::memory_order_relaxed); }
    int getTotal() const { return total; }
    bool hasSucceeded() const { return succeeded; }
    bool isUpToDate() const { return upToDate; }
    // The unit was found to need its firmware rewritten (set before anything is erased).
    bool isRewriting() const { return rewriting; }
    const DeviceListEntry& getEntry() const { return entry; }
    int modelIndex() const;

    Ardent::IO::File logFile;
    bool logFileOpen = false;
    std::vector<std::string> logLines;
    uint8_t dibA[information_block::kSize] = {};
    uint8_t dibB[information_block::kSize] = {};

private:
    // One pass of the procedure for `step`; the next step.
    int runStep(int step, OrvixDeviceInterface& device);
    void showNext(OrvixDeviceInterface& device, const char* key);

    DeviceListEntry entry;
    CFirmwareUpdateManager* manager; // not owned
    OrvixFirmwarePack* firmwarePack; // not owned; only read
    std::atomic<int> progress{0};
    int total = 3;
    bool lastUpdateComplete = false;
    std::atomic<bool> upToDate{false};
    std::atomic<bool> rewriting{false};
    std::atomic<bool> succeeded{false};
    int screenCounters[2] = {0, 0}; // "connected", "update"
};
