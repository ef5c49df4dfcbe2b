// The updater's manager, on a thread of its own: it loads the firmware package and then, one step
// per 100 ms tick of its window timer, registers with the device manager, collects every
// identified unit, reboots each into its boot loader, waits until all are back there, runs one
// update thread per unit, collects them and sends every unit still in its boot loader back to its
// operating system. The dialog reads the status, its text and the progress counters; at the end
// the program log is appended.
//
// The user-interface thread reads status, ticks and the finished flag without a lock (single
// values) and the status text through statusTextCopy (under a lock). Only the manager thread
// writes them.
#pragma once

#include "base/WindowThread.h"
#include "device/OrvixFirmwarePack.h"
#include "model/DeviceListEntry.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class FirmwareUpdateThread;
class OrvixDeviceManager;

enum UpdateStep : int32_t {
    Idle = 0,
    CreateDeviceManager = 1,
    StartScan = 2,
    Scan = 3,
    RebootDevices = 4,
    WaitForReboot = 5,
    StartUpdates = 6,
    Updating = 7,
    CollectThreads = 8,
    Done = 9,
};

enum UpdateStatus : int32_t {
    kStatusRestart = 0,
    kStatusScanning = 1,
    kStatusRebooting = 2,
    kStatusWaiting = 3,
    kStatusStarting = 4,
    kStatusUpdating = 5,
    kStatusCollecting = 6,
    kStatusFinished = 7,
    kStatusNeedsService = 10,
    kStatusInUse = 11,
    kStatusNothingToUpdate = 13,
    kStatusNotFound = 14,
};

// One unit of the update run as its thread last saw it, for a console to say.
struct UpdateUnitReport {
    std::string model;
    std::string serial;
    int progress = 0;
    int total = 0;
    bool rewriting = false; // found to need its firmware rewritten
    bool upToDate = false;  // found up to date: left as it was
    bool finished = false;
    bool succeeded = false;
};

class CFirmwareUpdateManager : public Ardent::Threading::WindowThread {
public:
    static constexpr const char* kApplicationName = "Reflash";
    static constexpr const char* kApplicationVersion = "5.0.10.0";
    static constexpr const char* kProgramLogPath = "{DOCUMENTS}/Ardent Derad/Orvix NX/Updater Plugin Log.txt";
    static constexpr size_t kStatusTextSize = 80;
    static constexpr int kScanSeconds = 5;
    static constexpr int kRebootSeconds = 30;

    CFirmwareUpdateManager();
    ~CFirmwareUpdateManager() override;

    int run() override;
    void timer(UINT_PTR id) override;
    virtual void step();
    virtual void reinitDeviceManager();

    void log(const std::string& text);
    void startUpdateThreads();
    void buildDeviceList();
    void collectRebootedDevices();

    int32_t getStatus() const { return status.load(std::memory_order_relaxed); }
    int32_t getTotalTicks() const { return totalTicks.load(std::memory_order_relaxed); }
    int32_t getCurrentTicks() const { return currentTicks.load(std::memory_order_relaxed); }
    int32_t getStep() const { return stepValue.load(std::memory_order_relaxed); }
    std::string statusTextCopy() const;
    OrvixFirmwarePack& getFirmwarePack() { return firmwarePack; }
    // The units of the finished run whose operating system already was the package's: left as
    // they were. The status texts say "Updates finished" for them too; the program says this.
    int32_t getUpToDateCount() const { return upToDateCount.load(std::memory_order_relaxed); }
    // The units of the update threads of this run, as the last step saw them (empty before the
    // threads start). Any thread may ask.
    std::vector<UpdateUnitReport> unitReports() const;
    // The user asked to end the run (Ctrl-C): the units already switching to Update Mode are waited
    // for and sent back to their system, no other unit is switched, no update starts and a reboot
    // that times out is not tried again; updates under way are finished. Any thread may ask.
    void requestEnd() { endRequested.store(true, std::memory_order_relaxed); }
    bool isEndRequested() const { return endRequested.load(std::memory_order_relaxed); }

protected:
    // What the dialog shows; the manager thread sets it.
    void setStatus(int32_t value) { status.store(value, std::memory_order_relaxed); }
    void setStatusText(const std::string& text);
    void setTicks(int32_t current, int32_t total) {
        currentTicks.store(current, std::memory_order_relaxed);
        totalTicks.store(total, std::memory_order_relaxed);
    }

private:
    void setStep(int32_t value) { stepValue.store(value, std::memory_order_relaxed); }
    bool registerWithDeviceManager();
    int listedCount();
    void reportDevices(int total);
    int64_t now() const;
    void writeProgramLog();
    void reportUnits();

    std::atomic<bool> endRequested{false};
    std::atomic<int32_t> status{0};
    std::atomic<int32_t> upToDateCount{0};
    std::atomic<int32_t> totalTicks{100};
    std::atomic<int32_t> currentTicks{0};
    int32_t updateThreadCount = 0;
    mutable std::mutex statusTextLock;
    char statusText[kStatusTextSize] = {};
    OrvixFirmwarePack firmwarePack;
    bool firmwareLoaded = false;
    OrvixDeviceManager* deviceManager = nullptr;
    std::atomic<int32_t> reentryCount{0};
    int32_t changeCountSnapshot = 0;
    int64_t phaseStart = 0;
    std::atomic<int32_t> stepValue{Idle};
    std::vector<DeviceListEntry> scanList;
    std::vector<DeviceListEntry> rebootedList;
    std::vector<FirmwareUpdateThread*> updateThreads;
    int32_t expectedDeviceCount = 0;
    int32_t rebootRetries = 1;
    std::vector<std::string> logLines;
    mutable std::mutex reportsLock;
    std::vector<UpdateUnitReport> reports;
};
