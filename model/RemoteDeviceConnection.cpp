// The synth model's side of the 20 ms timer. Polling claims a unit through the process-wide device
// manager, asks the user when a different unit than last time turns up, sets the connection up
// and tears it down, keeps per-unit settings under a key of their own, registers the unit's banks
// with the librarian, feeds a pending plug-in state to the unit at a paced rate and drives the
// progress displays. The warnings step shows what is pending for the user and drains incoming MIDI.
//
// The question about another unit is a modal box whose message loop keeps the timer running: ticks
// that arrive meanwhile re-enter pollConnection on the same thread (the state lock admits its
// owner) and, seeing the question open, neither claim, connect nor disconnect.
#include "model/RemoteDevice.h"

#include "base/MsgBox.h"
#include "model/DeviceAddress.h"
#include "model/DeviceManagerInterface.h"
#include "model/DeviceObjectInterface.h"
#include "model/DeviceRetirement.h"
#include "model/IssueRecorder.h"
#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/PreferenceStore.h"
#include "model/RepositoryInterface.h"
#include "model/UserNotices.h"
#include "model/ValueList.h"
#include "platform/clock/Clock.h"
#include "platform/win32/Debug.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kConnected = "Hardware/Connected";
constexpr const char* kMessageTimer = "Intern Display/Messagetimer";
constexpr const char* kWarningCaption = "Orvix Control Warning";
constexpr int kRecallTop = 63;
constexpr int32_t kLostTransfersShownAsOne = 65536;

// Queues what it is given as blocks of a loaded state.
struct AsStateBlocks : CMidiQueue {
    explicit AsStateBlocks(CMidiQueue& to) : to(to) {}
    bool push(const uint8_t* data, uint32_t length, int time, int) override {
        return to.push(data, length, time, CRemoteDevice::kStateQueueTag);
    }
    CMidiQueue& to;
};

uint32_t tickMs() {
    return static_cast<uint32_t>(platform::Clock::get().nowMs());
}

} // namespace

// --- polling ---

void CRemoteDevice::pollConnection(bool mayConnect) {
    if (!alive) return;
    std::lock_guard<Ardent::Threading::Lock> guard(stateLock);
    if (!alive) return;
    issueRecorder->flightRecorderLog(CIssueRecorder::kPollEvent, 0, 0.0f, nullptr, 0);

    deviceManager->refresh();
    bool scanned = false;
    if (deviceObject && !questionOpen) {
        scanned = true;
        if (connected) {
            if (deviceObject->isConnected(deviceRecord.get())) {
                if (stateQueue.count() == 0 && !deviceObject->isMidiBacklogPending() &&
                    deviceObject->getBufferFill() < kIdleFillLimit)
                    librarian->idle(this);
            } else {
                disconnectUnit();
            }
        } else if (mayConnect) {
            if (!deviceRecord) claimUnit();
            // The unit is connected once its stream runs: what the connect sends leaves at the
            // unit's pace from then on, and a start in the background is not waited for here.
            if (deviceObject && deviceRecord && unitAccepted &&
                deviceObject->isConnected(deviceRecord.get()) && !deviceObject->isStreamStarting() &&
                unitBanksReady())
                connectUnit();
        }
        // Nobody takes the pending state: it lands in the parameters as if the unit had sent it.
        if (deviceObject && !connected && stateQueue.count() > 0) {
            automation.sendValuesSetDuringState(&stateQueue);
            while (stateQueue.popTo(stateToParameters(), -1)) {
            }
            stateQueueSize = 0;
            stateLandedWithoutUnit = true;
            // Decoded at the next tick: what the host sets before that is set again after it.
            stateLandingUndecoded = true;
        }
    }
    if (scanned) questionOpen = false;
    getSystemStatus();

    const bool librarianBusy = librarian->isSyncRunning() || librarian->outstandingRequests() > 0;
    if (!librarianBusy) sendImmediately = false;
    // Reading the unit's banks leaves its sound alone: notes wait only for the sound to arrive.
    setNotesMuted(stateQueue.count() > 0 || offlineRendering);
    // Keys waiting are struck once the sound has left the device object's slow queue: a note goes
    // ahead of what waits there, and would overtake the all notes off queued before the sound.
    const bool soundQueued = notesHeldBack && deviceObject && deviceObject->getSlowQueueFill() > 0;
    unitPlays = connected && unitAccepted && !notesMuted && !soundQueued;

    if (connected && unitAccepted) showProgress();

    if (syncProgressParameter) {
        const int progress = librarian->getSyncProgress();
        if (progress != syncProgressParameter->getPosition(0))
            syncProgressParameter->setPosition(0, progress, true);
    }
    updateCommunicationStatus();
    issueRecorder->flightRecorderLog(CIssueRecorder::kPollEvent, 1, 0.0f, nullptr, 0);
}

void CRemoteDevice::claimUnit() {
    // A unit a closed instance is still letting go of is taken once it went: the next poll.
    if (!DeviceRetirement::idle()) return;
    auto entry = std::make_unique<DeviceListEntry>();
    std::memset(entry.get(), 0, sizeof(DeviceListEntry));
    bool claimed;
    if (!deviceAccepted && rememberedDeviceId != 0) {
        // While the user's No stands, only the unit used before is taken.
        claimed = deviceManager->claimDeviceByKey(this, rememberedDeviceId, entry.get());
    } else {
        claimed = deviceManager->claimDevice(this, getModelId(), entry.get());
        // The two 16-part models stand in for each other.
        if (!claimed && getModelId() == 0) claimed = deviceManager->claimDevice(this, 2, entry.get());
        if (!claimed && getModelId() == 2) claimed = deviceManager->claimDevice(this, 0, entry.get());
    }
    if (!claimed) return;

    bool accepted = false;
    if (entry->deviceId == rememberedDeviceId) {
        accepted = true;
        deviceAccepted = true;
    } else if (rememberedDeviceId != 0) {
        accepted = askAboutUnit(*entry);
        // The poller may have lost its device object while the question was open.
        if (!deviceObject) accepted = false;
        if (accepted) {
            rememberedDeviceId = entry->deviceId;
            deviceAccepted = true;
        } else {
            deviceAccepted = false;
            deviceManager->releaseDevice(this, entry->key);
            return;
        }
    } else {
        accepted = true;
    }
    deviceRecord = std::move(entry);
    unitAccepted = accepted;
    acceptUnit();
}

bool CRemoteDevice::askAboutUnit(const DeviceListEntry& entry) {
    std::string name(entry.displayName, strnlen(entry.displayName, sizeof entry.displayName));
    if (name.empty()) name.assign(entry.modelName, strnlen(entry.modelName, sizeof entry.modelName));
    char text[400];
    std::snprintf(text, sizeof text,
                  "Orvix Control is scanning for suitable devices and has found a hardware called \"%s\". "
                  "This is not the Orvix NX you were using before. Do you want to use this device instead?",
                  name.c_str());
    questionOpen = true;
    pendingMessageBox =
        std::make_unique<Ardent::MsgBox>(nullptr, text, nullptr, Ardent::MsgBoxTexts::kInformation,
                                         Ardent::MsgBoxTexts::kYesNo, false, nullptr, nullptr, nullptr);
    const int32_t result = pendingMessageBox->execute();
    pendingMessageBox.reset();
    return (result & Ardent::MsgBoxTexts::kConfirmed) != 0;
}

void CRemoteDevice::acceptUnit() {
    if (!osVersionParameter || !deviceRecord) return;
    const std::string version(deviceRecord->osVersionText,
                              strnlen(deviceRecord->osVersionText, sizeof deviceRecord->osVersionText));
    if (CValueListInstance* list = osVersionParameter->getValueList(0)) {
        list->setEntry(0, version, -1);
        list->setEntry(1, version, -1);
    }
    if (checkComponentIntegrity) osVersionParameter->setPosition(0, 1, true);
}

std::string CRemoteDevice::unitBanksAddress() {
    if (!devicePreferences) devicePreferences = preferenceKeyFactory->openKey(deviceKeyPath(*deviceRecord));
    if (!devicePreferences) devicePreferences = std::make_unique<CPreferenceStore>();
    std::string address = deviceAddress(*deviceRecord);
    // The unit's flash changed since it was last seen: its banks are read again.
    if (devicePreferences->getString("FLSH", "") != signatureText(*deviceRecord)) address += "/sync";
    return address;
}

bool CRemoteDevice::unitBanksReady() {
    if (!connectsOnPoll) return true;
    return librarian->prepareLocation(deviceLocationName(*deviceRecord), unitBanksAddress(),
                                      CRepositoryInterface::kDeviceBanksKind);
}

void CRemoteDevice::connectUnit() {
    setNotesMuted(true);
    sendImmediately = true;
    setPositionSending(kConnected, 0, 1);
    drivenByHost = true;
    connected = true;
    communicating = true;
    rememberedDeviceId = deviceRecord->deviceId;
    deviceObject->resetMidiOutput();

    const std::string address = unitBanksAddress();
    const int ioConfiguration = devicePreferences->getInt("IO Configuration", 0);
    const std::string paths[2] = {devicePreferences->getString("Path0", ""),
                                  devicePreferences->getString("Path1", "")};

    if (ioConfigurationParameter) {
        // A trace: a host's process has no console to show it on.
        char trace[64];
        std::snprintf(trace, sizeof trace, "IO Config is set to : %ld\n", static_cast<long>(ioConfiguration));
        OutputDebugStringA(trace);
        ioConfigurationParameter->setValue(0, ioConfiguration, true);
        // The set-up below applies the stored configuration.
        for (std::vector<InitRecord>* records : {&globalInitialisations, &partInitialisations})
            for (InitRecord& init : *records)
                if (init.parameter == ioConfigurationParameter)
                    init.value = ioConfigurationParameter->getValueText(init.part);
    }

    initialSyncProgressParameter = findParameter("OrvixControl/InitialSyncProgress");
    checkDriverVersions();
    updateCommunicationStatus();
    if (!initialSyncProgressParameter) initialSyncProgressParameter = recallProgressParameter;
    if (initialSyncProgressParameter) initialSyncProgressParameter->setPosition(0, 127, true);
    // A state loaded before the unit answered lives only in the parameters, and the start-up push
    // below overwrites the multi part of them: it goes to the unit whole after the push, as a state
    // loaded now would.
    if (stateLandedWithoutUnit && stateQueue.count() == 0) {
        applyIncomingMidi();
        AsStateBlocks blocks(stateQueue);
        stateShown = true;
        renderSound(&blocks);
        stateQueueSize = static_cast<uint32_t>(stateQueue.totalBytes());
    }
    stateLandedWithoutUnit = false;
    pushStateToDevice();

    // The model's own sound goes to the unit when no loaded state waits.
    if (stateQueue.count() == 0) {
        stateShown = false;
        for (int part = 0; part < getPartCount(); ++part)
            if (getLastSingleDump(part)[0] != 0) sendSingleDump(&stateQueue, part);
        for (CParameterInstance* control : performanceControls)
            control->sendMidi(&stateQueue);
        stateQueueSize = static_cast<uint32_t>(stateQueue.totalBytes());
    }
    checkDriverVersions();
    updateCommunicationStatus();

    deviceLocation = deviceLocationName(*deviceRecord);
    devicePreferences->setString("FLSH", signatureText(*deviceRecord));
    librarian->addLocation(deviceLocation, address, CRepositoryInterface::kDeviceBanksKind);

    for (size_t i = 0; i < internal.selectedBanks.size(); ++i)
        if (internal.selectedBanks[i]) internal.selectedBanks[i]->setValueFromText(0, paths[i], true);

    if (!suspended) {
        deviceObject->setBlockSize(blockSize);
        deviceObject->setIOBlockSize(ioBlockSize);
        deviceObject->setSampleRate(sampleRate);
        // A start the poll's open left running is not waited for.
        if (connectsOnPoll)
            deviceObject->resumeInBackground();
        else
            deviceObject->resume();
    }
    setPositionSending(kConnected, 0, 1);
    librarian->startFullSync();
    updateCommunicationStatus();
}

void CRemoteDevice::disconnectUnit() {
    if (devicePreferences) {
        if (internal.selectedBanks[0])
            devicePreferences->setString("Path0", internal.selectedBanks[0]->getValueText(0));
        if (internal.selectedBanks[1])
            devicePreferences->setString("Path1", internal.selectedBanks[1]->getValueText(0));
    }
    librarian->removeLocation(deviceLocation);
    for (CParameter* browser : internal.selectedBanks)
        if (browser) browser->setPosition(0, 0, true);
    releaseRecord();
    // Released, the store writes the unit's settings.
    devicePreferences.reset();
    connected = false;
    unitPlays = false;
    communicating = false;
    setPositionSending(kConnected, 0, 0);
}

void CRemoteDevice::releaseRecord() {
    if (deviceRecord) deviceManager->releaseDevice(this, deviceRecord->key);
    // Opened for a unit waiting for its banks, and never connected.
    if (!connected) devicePreferences.reset();
    deviceRecord.reset();
    unitAccepted = false;
}

void CRemoteDevice::showProgress() {
    if (stateQueue.count() > 0 && deviceObject) {
        if (!deviceObject->isMidiBacklogPending()) {
            if (deviceObject->getBufferFill() < kRiseFillLimit) triggerRiseMessage();
            // At most one block beyond 523 bytes per tick, and only while the device holds less
            // than a tick's worth: a lower mark would leave its output idle between ticks and
            // pace a state of many small messages at a dozen per tick.
            // A host block longer than a tick is pumped once per block: the device holds a tick's
            // worth for every tick of it, or a long block would send the state at a dump per block.
            const double blockMs = sampleRate > 0 ? 1000.0 * std::max(blockSize, 0) / sampleRate : 0.0;
            const int fillLimit = kStateBytesPerTick * std::max(1, int(std::ceil(blockMs / kTickMs)));
            int sent = 0;
            while (stateQueue.count() > 0 && sent < kStateBytesPerTick &&
                   deviceObject->getBufferFill() < fillLimit) {
                sent += static_cast<int>(stateQueue.blockLength(0));
                stateQueue.popTo(stateToDevice(), -1);
            }
            // What the host set meanwhile goes right behind the state's last block. Not through the
            // state queue: a host automating every block would set more while those values wait
            // there, and the state (with the notes it mutes) would never be in.
            if (stateQueue.count() == 0) automation.sendValuesSetDuringState(stateToDevice());
        }
        if (recallProgressParameter && stateQueueSize > 0) {
            const int64_t remaining = static_cast<int64_t>(stateQueue.totalBytes());
            const int64_t size = stateQueueSize;
            const int shown = static_cast<int>(std::max<int64_t>(0, size - remaining) * kRecallTop / size);
            if (shown != recallProgressParameter->getPosition(0))
                recallProgressParameter->setPosition(0, shown, false);
        }
        return;
    }

    if (stateQueueSize > 0) {
        // The state is in: what the host set after it went as it was set.
        automation.forgetValuesSetDuringState();
        stateQueueSize = 0;
        const int awaiting = librarian->countBanksAwaitingSync();
        if (awaiting > 0) {
            const int ramBanks = std::max<int32_t>(1, deviceRecord ? deviceRecord->ramBankCount : 1);
            if (recallProgressParameter)
                recallProgressParameter->setPosition(0, 126 - awaiting * (64 / ramBanks), true);
            // The next tick looks again.
            stateQueueSize = 1;
        } else {
            if (recallProgressParameter) {
                recallProgressParameter->setPosition(0, 0, false);
                recallProgressParameter->setPosition(0, 127, true);
            }
            setParameterValue(kMessageTimer, 0, 1, true);
        }
    }
    if (initialSyncProgressParameter && connected) {
        if (sendImmediately) {
            initialSyncProgressParameter->setPosition(0, librarian->getSyncProgress(), true);
        } else {
            initialSyncProgressParameter->setPosition(0, 0, false);
            initialSyncProgressParameter->setPosition(0, 127, true);
            initialSyncProgressParameter = nullptr;
        }
    }
    runDuePatchRequest();
}

void CRemoteDevice::runDuePatchRequest() {
    std::lock_guard<Ardent::Threading::Lock> guard(programChangeLock);
    if (!patchRequestPending || tickMs() - patchRequestTime <= kPatchRequestDelayMs) return;
    patchRequestPending = false;
    loadSelectedPatch(patchRequestPart, patchRequestFromProgramChange);
}

// --- the warnings step ---

void CRemoteDevice::showPendingWarnings() {
    if (!alive) return;
    issueRecorder->flightRecorderLog(CIssueRecorder::kWarningsEvent, 0, 0.0f, nullptr, 0);

    if (deviceObject && lostTransfersParameter) {
        const uint32_t lost = deviceObject->getLostTransfers();
        const int shown = lost > uint32_t(kLostTransfersShownAsOne) ? 1 : static_cast<int>(lost);
        if (lost != 0 && shown != lostTransfersParameter->getPosition(0))
            lostTransfersParameter->setPosition(0, shown, false);
    }
    showSyncEvents();
    showActivity();

    if (noteSeenOffline) {
        transportRunning = false;
        noteSeenOffline = false;
        offlineWarningDue = false;
        Ardent::MsgBox box(
            kWarningCaption, "Offline rendering or freezing to disk of Orvix NX tracks is not supported.",
            "Please use the realtime rendering functionality provided by your host to avoid noise "
            "and crackle.",
            Ardent::MsgBoxTexts::kWarning, Ardent::MsgBoxTexts::kOk, false, nullptr, nullptr, nullptr);
        box.display();
    }
    if (communicationError && !communicationWarningShowing) {
        communicationError = false;
        communicationWarningShowing = true;
        Ardent::MsgBox box(
            kWarningCaption,
            "A communication error has occurred. The Orvix NX does not respond to request messages "
            "or the transmitted data is corrupt.",
            "Please be aware that the RAM banks in the browser window will not correspond to the "
            "actual content in the device! Please check your system setup.",
            Ardent::MsgBoxTexts::kWarning, Ardent::MsgBoxTexts::kOk, false, nullptr, nullptr, nullptr);
        box.display();
        communicationWarningShowing = false;
    }
    // What the librarian could not write (a full disk, say) is told, not only traced.
    for (const std::string& notice : takeUserNotices()) {
        Ardent::MsgBox box(kWarningCaption, notice.c_str(), nullptr, Ardent::MsgBoxTexts::kWarning,
                           Ardent::MsgBoxTexts::kOk, false, nullptr, nullptr, nullptr);
        box.display();
    }

    applyIncomingMidi();
    automation.processChanges();
    issueRecorder->flightRecorderLog(CIssueRecorder::kWarningsEvent, 1, 0.0f, nullptr, 0);
}

void CRemoteDevice::showSyncEvents() {
    CParameter* received = syncDebugParameters[0];
    CParameter* sincePlay = syncDebugParameters[1];
    CParameter* level = syncDebugParameters[2];
    bool dropped = false;
    if (level && syncTriggerLevel > 0) {
        --syncTriggerLevel;
        dropped = true;
    }
    if (infoPageReset.exchange(false) && infoPanelPageParameter)
        infoPanelPageParameter->setPosition(0, 0, true);
    if (syncEventsChanged.exchange(false)) {
        if (received) received->setPosition(0, syncEventsReceived, true);
        if (sincePlay) sincePlay->setPosition(0, syncEventsSincePlay, true);
        if (level) level->setPosition(0, syncTriggerLevel, true);
    } else if (dropped) {
        level->setPosition(0, syncTriggerLevel, true);
    }
}

void CRemoteDevice::showActivity() {
    if (!activityMetersShown || !internal.activity) return;
    for (int channel = 0; channel < kParts; ++channel) {
        std::atomic<int32_t>& peak = activityPeaks[size_t(channel)];
        const int32_t value = peak.load(std::memory_order_relaxed);
        if (value != internal.activity->getPosition(channel))
            internal.activity->setPosition(channel, value, false);
        int32_t current = value;
        while (current > 0 && !peak.compare_exchange_weak(current, current - 1)) {
        }
    }
}
