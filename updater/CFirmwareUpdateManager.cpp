/*
 * Runs a firmware update as a state machine that a 100 ms timer advances inside run()'s message
 * loop. A pass claims units through the device manager, restarts them into their boot loader,
 * waits for them to return, gives each an update thread, then joins the threads and sends units
 * still in the boot loader back to their system. The device list is shared, so walks and claims
 * happen between lockList() and unlockList(); status text and unit reports are copied under their
 * own mutexes. The Done step only idles: the loop runs until a stop is requested.
 */
#include "updater/CFirmwareUpdateManager.h"

#include "device/OrvixDeviceManager.h"
#include "model/ModelDescriptor.h"
#include "platform/clock/Clock.h"
#include "platform/win32/Sync.h"
#include "updater/FirmwareUpdateThread.h"
#include "updater/LogFile.h"
#include "updater/OrvixDeviceInterface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr UINT_PTR kStepTimer = 1;
constexpr UINT kStepMs = 100;

// An entry without a model gives 0, the same number as model 0, so StartUpdates counts it among
// the NX units.
int modelOf(const DeviceListEntry& e) { return e.model ? e.model->modelId : 0; }

// Decrements the re-entry count on every way out of a step.
struct StepGuard {
    std::atomic<int32_t>& count;
    ~StepGuard() { --count; }
};

} // namespace

CFirmwareUpdateManager::CFirmwareUpdateManager() = default;

CFirmwareUpdateManager::~CFirmwareUpdateManager() {
    // run() reads this object's members: wait before they go.
    wait();
}

// Each line is flushed to the console at once and also kept for writeProgramLog(). The list is
// appended to without a lock, so this belongs on the thread that executes run().
void CFirmwareUpdateManager::log(const std::string& text) {
    std::printf("FUM: %s\n", text.c_str());
    std::fflush(stdout);
    logLines.push_back(text);
}

std::string CFirmwareUpdateManager::statusTextCopy() const {
    std::lock_guard<std::mutex> lock(statusTextLock);
    return statusText;
}

void CFirmwareUpdateManager::setStatusText(const std::string& text) {
    std::lock_guard<std::mutex> lock(statusTextLock);
    // Text longer than the fixed buffer is cut, and the buffer always ends with a terminator.
    std::snprintf(statusText, sizeof statusText, "%s", text.c_str());
}

std::vector<UpdateUnitReport> CFirmwareUpdateManager::unitReports() const {
    std::lock_guard<std::mutex> lock(reportsLock);
    return reports;
}

// Builds the new list outside the lock and holds it only for the move, so a reader sees either the
// old list or the complete new one. It reads the thread objects, so it must run before
// CollectThreads deletes them.
void CFirmwareUpdateManager::reportUnits() {
    std::vector<UpdateUnitReport> now;
    for (const FirmwareUpdateThread* thread : updateThreads) {
        const DeviceListEntry& entry = thread->getEntry();
        UpdateUnitReport r;
        r.model = entry.modelName;
        r.serial = entry.serialNumber;
        r.progress = thread->getProgress();
        r.total = thread->getTotal();
        r.rewriting = thread->isRewriting();
        r.upToDate = thread->isUpToDate();
        r.finished = thread->isFinished();
        r.succeeded = thread->hasSucceeded();
        now.push_back(std::move(r));
    }
    std::lock_guard<std::mutex> lock(reportsLock);
    reports = std::move(now);
}

// Deadlines compare whole seconds with >, so a limit of N seconds passes only when the count
// reaches N + 1.
int64_t CFirmwareUpdateManager::now() const { return platform::Clock::get().wallSeconds(); }

int CFirmwareUpdateManager::run() {
    log("---- start ----");
    createWindow();
    log("loading firmware");
    // A failed load does not end the run. Whatever was read is cleared, and the
    // CreateDeviceManager step finds the flag false, reports it and goes to Done without touching
    // a unit.
    firmwareLoaded = firmwarePack.load();
    if (!firmwareLoaded) {
        log("WARNING: UNABLE TO LOAD FIRMWARE PACKAGE*****");
        firmwarePack.clear();
    }
    // Set before the timer starts, so the first tick already finds a step to execute.
    setStep(CreateDeviceManager);
    log("starting timer");
    setTimer(kStepTimer, kStepMs);
    log("*** RunMessageLoop");
    while (!isStopRequested())
        messageLoop();
    log("*** RunMessageLoop exit");
    // The timer goes first, so that no further step can use the device manager deleted below.
    killTimer(kStepTimer);
    if (deviceManager) {
        deviceManager->refresh();
        delete deviceManager;
        deviceManager = nullptr;
    }
    log("done");
    writeProgramLog();
    return 0;
}

void CFirmwareUpdateManager::writeProgramLog() {
    Ardent::IO::File file;
    updater_log::openForAppend(file, kProgramLogPath);
    updater_log::writeLines(file, logLines);
}

void CFirmwareUpdateManager::timer(UINT_PTR id) {
    if (id == kStepTimer) step();
}

// Called only after a thread object exists for every unit and the tick total and status text are
// set, so progress never runs ahead of its total.
void CFirmwareUpdateManager::startUpdateThreads() {
    for (FirmwareUpdateThread* thread : updateThreads)
        thread->start();
}

bool CFirmwareUpdateManager::registerWithDeviceManager() {
    // A refusal is what the CreateDeviceManager step reports as "Device in use".
    return deviceManager->registerApplication(kApplicationName, kApplicationVersion);
}

int CFirmwareUpdateManager::listedCount() {
    deviceManager->lockList();
    const int count = deviceManager->getEntryCount();
    deviceManager->unlockList();
    return count;
}

void CFirmwareUpdateManager::step() {
    // A timer message handled while a step is still running would enter here again. The inner call
    // sees 2, takes back its own increment and leaves. The guard is created only after this test,
    // so each entry is undone exactly once.
    if (++reentryCount != 1) {
        --reentryCount;
        return;
    }
    StepGuard guard{reentryCount};
    // Null until the first step has created it. The refresh comes before the switch, so each step
    // works on the current device list.
    if (deviceManager) deviceManager->refresh();

    switch (getStep()) {
    case CreateDeviceManager: {
        // Reached again when WaitForReboot retries, hence the delete; on the first pass the
        // pointer is null and deleting it does nothing.
        delete deviceManager;
        deviceManager = nullptr;
        // A restart begins with nothing collected: otherwise a unit could get two update threads.
        scanList.clear();
        rebootedList.clear();
        if (!firmwareLoaded) {
            // Rebooting units for a package that cannot be read would leave them in their boot loader.
            setStatus(kStatusNotFound);
            setStatusText("Firmware package could not be loaded");
            log("Firmware package could not be loaded");
            setStep(Done);
            break;
        }
        log("creating device manager");
        deviceManager = new OrvixDeviceManager();
        log("initializing device manager");
        if (registerWithDeviceManager()) {
            setStep(StartScan);
            setStatus(kStatusScanning);
        } else {
            setStep(Done);
            setStatus(kStatusInUse);
            setStatusText("Device in use");
        }
        totalTicks = 5;
        currentTicks = 0;
        changeCountSnapshot = 0;
        // buildDeviceList() adds to this count instead of replacing it, so a fresh device manager
        // needs it back at 0.
        expectedDeviceCount = 0;
        break;
    }
    case StartScan:
        log(" Scanning for Devices");
        setStatusText("Scanning for Orvix NX");
        setStatus(kStatusScanning);
        totalTicks = 5;
        currentTicks = 1;
        buildDeviceList();
        changeCountSnapshot = 0;
        setStep(Scan);
        phaseStart = now();
        break;
    case Scan: {
        buildDeviceList();
        const int listed = listedCount();
        // An empty list is not final yet: the step repeats on every tick until kScanSeconds have
        // passed, which gives units time to appear.
        if (listed == 0) {
            setStatus(kStatusNothingToUpdate);
            if (now() > phaseStart + kScanSeconds) {
                log("Could not find any Orvix NX");
                setStatus(kStatusNotFound);
                setStatusText("No Orvix NX can be found.");
                setStep(Done);
            }
            break;
        }
        log("...no device...");
        // A listed unit that could not be claimed stops the whole run before any restart: with 3
        // listed and 2 claimed, none is updated.
        if (expectedDeviceCount < listed) {
            setStatus(kStatusNeedsService);
            setStep(Done);
            break;
        }
        Sleep(1000);
        setStep(RebootDevices);
        break;
    }
    case RebootDevices: {
        // Scan passes only with at least one claimed unit, but the count can fall to 0 here: if
        // the only unit fails to restart, 1 becomes 0 and the next tick ends the run.
        if (expectedDeviceCount == 0) {
            setStatusText("No Orvix NX can be found.");
            setStatus(kStatusNothingToUpdate);
            setStep(Done);
            totalTicks = 5;
            currentTicks = 1;
            break;
        }
        ++currentTicks;
        totalTicks += 2 * expectedDeviceCount;
        setStatus(kStatusRebooting);
        const std::string text = "Found " + std::to_string(expectedDeviceCount) + " Orvix NX, switching to Update Mode";
        setStatusText(text);
        log(text);
        if (isEndRequested() && !scanList.empty()) {
            log("Ending: the devices not restarted yet are left as they are");
            // The wait below must not count units that were never restarted. With 3 claimed and 1
            // restarted when the end is requested, 2 are dropped and 1 is still awaited.
            expectedDeviceCount -= static_cast<int32_t>(scanList.size());
            scanList.clear();
        }
        if (!scanList.empty()) {
            const DeviceListEntry entry = scanList.back();
            scanList.pop_back();
            ++currentTicks;
            if (entry.inBootLoader) {
                std::printf("FUM device %s ('%s') already in USB Update mode\n", entry.modelName, entry.serialNumber);
                log("Returning device (already in BIOS mode):");
                log(entry.modelName);
                // Handing the claim back lets collectRebootedDevices() claim the unit again as one
                // in its boot loader. It stays in expectedDeviceCount, since it will be collected
                // there.
                deviceManager->releaseDevice(this, entry.key);
            } else {
                char line[160];
                std::snprintf(line, sizeof line, " rebooting %s ('%s')..", entry.modelName, entry.serialNumber);
                log(line);
                OrvixDeviceInterface device(entry);
                if (!device.reboot()) {
                    log(" ERROR: a device could not be restarted, will ignore");
                    // Otherwise WaitForReboot would wait out its time for a unit that never left.
                    --expectedDeviceCount;
                }
                log(text);
            }
            // The step does not change here, so each tick handles one unit and the window's
            // messages are served in between.
            break;
        }
        log("Now waiting for device reboot");
        ++currentTicks;
        phaseStart = now();
        setStep(WaitForReboot);
        // From 0, a nonzero change count already triggers the first scan, even if all units
        // returned before this wait began.
        changeCountSnapshot = 0;
        Sleep(500);
        break;
    }
    case WaitForReboot: {
        setStatus(kStatusWaiting);
        const int32_t changes = deviceManager->getChangeCount();
        // The list is searched only when the manager reports a change, not on every tick.
        if (changes != changeCountSnapshot) {
            log(" Scanning for new Devices");
            changeCountSnapshot = changes;
            collectRebootedDevices();
            ++currentTicks;
        }
        // An exact match, so collecting a unit twice could end the wait too early;
        // collectRebootedDevices() prevents that. It also holds at 0 of 0, which lets an ended run
        // pass straight on.
        if (static_cast<int32_t>(rebootedList.size()) == expectedDeviceCount) {
            log(" waited " + std::to_string(now() - phaseStart) + "..");
            log("All devices rebooted - Configuring...");
            ++currentTicks;
            setStatusText("Configuring Orvix NX....");
            setStep(StartUpdates);
        } else if (now() > phaseStart + kRebootSeconds) {
            // A retry starts over with a new device manager and empty lists, and units already in
            // their boot loader are handed back for collection instead of being restarted. After
            // an end request there is no retry.
            if (rebootRetries >= 1 && !isEndRequested()) {
                --rebootRetries;
                log("Not all devices rebooted, retrying");
                setStep(CreateDeviceManager);
                setStatus(kStatusRestart);
            } else {
                log("Not all devices rebooted, giving up");
                setStatus(kStatusNotFound);
                setStatusText("Devices could not be rebooted");
            }
        }
        break;
    }
    case StartUpdates: {
        setStatus(kStatusStarting);
        log(" Starting Updates");
        // CollectThreads uses this count to tell a finished update from a run that had nothing to
        // do.
        updateThreadCount = 0;
        if (isEndRequested() && !rebootedList.empty()) {
            // Back in their boot loaders, untouched: the collection sends them back to their system.
            log("Ending: no update started");
            rebootedList.clear();
        }
        if (rebootedList.empty()) {
            setStep(CollectThreads);
            break;
        }
        currentTicks = 0;
        int32_t ticks = 0;
        int nx = 0, brio = 0;
        for (const DeviceListEntry& entry : rebootedList) {
            const int model = modelOf(entry);
            // The total is the sum of the firmware blocks of all units, and Updating sums the
            // threads' progress against it. Two units of model 0 and one of model 1 give "Updating
            // 2 Orvix NX and 1 Orvix NX Brio".
            ticks += firmwarePack.getBlockCount(model);
            (model == 1 ? brio : nx) += 1;
            ++updateThreadCount;
            updateThreads.push_back(new FirmwareUpdateThread(this, entry, &firmwarePack));
        }
        totalTicks = ticks;
        std::string text = "Updating ";
        if (nx > 0) text += std::to_string(nx) + " Orvix NX";
        if (nx > 0 && brio > 0) text += " and ";
        if (brio > 0) text += std::to_string(brio) + " Orvix NX Brio";
        setStatusText(text);
        log(text);
        startUpdateThreads();
        setStep(Updating);
        break;
    }
    case Updating: {
        setStatus(kStatusUpdating);
        int32_t sum = 0;
        // The loop does not stop at an unfinished thread, because the progress sum needs every one
        // of them.
        bool allFinished = true;
        for (FirmwareUpdateThread* thread : updateThreads) {
            sum += thread->getProgress();
            allFinished = allFinished && thread->isFinished();
        }
        currentTicks = sum;
        reportUnits();
        if (allFinished) setStep(CollectThreads);
        break;
    }
    case CollectThreads: {
        // Shows the bar as full whatever the threads reached; success or failure is told by the
        // status text.
        currentTicks = totalTicks.load();
        setStatus(kStatusCollecting);
        log("Updates are finished, catching threads");
        // What every unit came to, before its thread goes.
        for (FirmwareUpdateThread* thread : updateThreads)
            thread->wait();
        reportUnits();
        int failed = 0;
        while (!updateThreads.empty()) {
            FirmwareUpdateThread* thread = updateThreads.back();
            updateThreads.pop_back();
            thread->wait();
            if (!thread->hasSucceeded()) ++failed;
            // A unit counts as up to date only if its thread also succeeded, so a failed one is
            // never counted in both.
            if (thread->hasSucceeded() && thread->isUpToDate()) ++upToDateCount;
            delete thread;
        }
        if (updateThreadCount > 0) {
            // Success is reported only when every unit succeeded.
            const std::string text = failed == 0 ? std::string("Updates finished")
                                                 : "Update failed on " + std::to_string(failed) + " of " +
                                                       std::to_string(updateThreadCount) + " Orvix NX";
            setStatusText(text);
            log(text);
            setStatus(kStatusFinished);
        } else {
            setStatus(kStatusNothingToUpdate);
        }
        // Done before stop(), while the threads are gone and the units are free to be claimed
        // again. The new manager it leaves is deleted at the end of run().
        reinitDeviceManager();
        stop();
        break;
    }
    default:
        break;
    }
}

void CFirmwareUpdateManager::buildDeviceList() {
    deviceManager->lockList();
    const int total = deviceManager->getEntryCount();
    // Starts from the units claimed by earlier calls, which stay claimed. If the first scan claims
    // 2 of 3 listed units and the next claims the third, the count goes from 2 to 3 and matches
    // the total.
    int claimed = expectedDeviceCount;
    for (int model = 0; model <= 2; ++model) {
        DeviceListEntry entry{};
        while (deviceManager->claimDevice(this, model, DeviceListEntry::kFirmwareTooOld, &entry)) {
            scanList.push_back(entry);
            ++claimed;
        }
    }
    deviceManager->unlockList();
    if (claimed != total) {
        log("***ONE OR MORE DEVICES NEED SERVICE***");
        // Called after the unlock because it takes the list lock itself. The list may have shrunk
        // in between, which is why it stops at a null entry.
        reportDevices(total);
    }
    expectedDeviceCount = claimed;
}

void CFirmwareUpdateManager::reportDevices(int total) {
    deviceManager->lockList();
    for (int i = 0; i < total; ++i) {
        const DeviceListEntry* e = deviceManager->getEntry(i);
        if (!e) break;
        std::printf("Device %i (%p):\n", i, static_cast<const void*>(e));
        log("Device " + std::to_string(i));
        std::printf("\tStatus: %s (%d), ProdIndex: %d, BIOS: %s\n", e->message, static_cast<int>(e->status),
                    modelOf(*e), e->inBootLoader ? "Yes" : "No");
        log(std::string("\tStatus: ") + e->message + " (" + std::to_string(e->status) +
            "), Prodindex: " + std::to_string(modelOf(*e)) + ", Bios: " + (e->inBootLoader ? "1" : "0"));
        std::printf("\t%s ('%s'), serial: %s\n", e->modelName, e->displayName, e->serialNumber);
        log(std::string("\t") + e->modelName + " ('" + e->displayName + "'), serial: " + e->serialNumber);
        std::printf("\tNXOS: %s (%d)\n", e->osVersionText, static_cast<int>(e->osVersion));
        log(std::string("\tNXOS: ") + e->osVersionText + " (" + std::to_string(e->osVersion) + ")");
        if (e->inBootLoader) {
            log("\tBIOS" + std::to_string(e->bootLoaderVersion));
            std::printf("\tBIOS: %04x\n", static_cast<unsigned>(e->bootLoaderVersion));
        }
    }
    deviceManager->unlockList();
    std::fflush(stdout);
}

void CFirmwareUpdateManager::collectRebootedDevices() {
    // Indexed by model number, so it needs an entry for each model the loop below visits, 0 to 2.
    static const char* const kAdded[] = {" +Added a NX device:", " +Added a BRIO device:", " +Added a NX2 device:"};
    deviceManager->lockList();
    // The claim also takes units ready in normal mode: one that shows up so during the wait was not
    // rebooted by this run and is handed back.
    std::vector<DeviceListEntry> notRebooted;
    for (int model = 0; model <= 2; ++model) {
        DeviceListEntry entry{};
        while (deviceManager->claimDevice(this, model, DeviceListEntry::kIdentifiedInBootLoader, &entry)) {
            if (!entry.inBootLoader || entry.status != DeviceListEntry::kIdentifiedInBootLoader) {
                // Only noted here and released after the loops: released at once, the unit could
                // be claimed again by the same while loop, which would then not end.
                notRebooted.push_back(entry);
                continue;
            }
            // A unit listed again under a new entry is still the same unit: collected once.
            const bool known = std::any_of(rebootedList.begin(), rebootedList.end(), [&](const DeviceListEntry& e) {
                // Empty serial numbers are not compared, since two units without one would
                // otherwise count as the same unit and the wait would miss one.
                return e.deviceId == entry.deviceId ||
                       (entry.serialNumber[0] && std::strcmp(e.serialNumber, entry.serialNumber) == 0);
            });
            if (known) continue;
            log(kAdded[model]);
            log(entry.serialNumber);
            rebootedList.push_back(entry);
        }
    }
    for (const DeviceListEntry& entry : notRebooted)
        deviceManager->releaseDevice(this, entry.key);
    deviceManager->unlockList();
}

void CFirmwareUpdateManager::reinitDeviceManager() {
    // Starts with a new manager, so units held by the old one can be listed and claimed afresh. If
    // registration fails, the new manager stays for run() to delete and no unit is sent back.
    delete deviceManager;
    deviceManager = new OrvixDeviceManager();
    changeCountSnapshot = deviceManager->getChangeCount();
    if (!registerWithDeviceManager()) return;
    deviceManager->refresh();
    expectedDeviceCount = 0;
    scanList.clear();
    buildDeviceList();
    while (!scanList.empty()) {
        const DeviceListEntry entry = scanList.back();
        scanList.pop_back();
        // A unit already running its system needs no command to leave the boot loader.
        if (!entry.inBootLoader) continue;
        OrvixDeviceInterface device(entry);
        device.initialise();
        HVDeviceProxy* found = device.findDeviceById(entry.deviceId);
        // The lookup can come back empty, so opening and closing both depend on it and stay
        // paired.
        if (found) device.openDevice(found);
        device.sendLeaveCommand();
        if (found) device.close();
    }
}
