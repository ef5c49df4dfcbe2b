// The synth model's one-time start-up, attaching and detaching the device object, and the state
// push that follows a device starting to answer.
#include "model/RemoteDevice.h"

#include "model/DeviceDescription.h"
#include "model/DeviceManagerInterface.h"
#include "model/DeviceObjectInterface.h"
#include "model/DeviceRetirement.h"
#include "model/MidiCcParameterPaths.h"
#include "model/MidiMessage.h"
#include "model/ModelDescriptor.h"
#include "model/MultiDump.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/PreferenceStore.h"
#include "model/RepositoryInterface.h"
#include "model/SingleDump.h"
#include "model/ValueList.h"
#include "platform/clock/Clock.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// initialize() sets these to 0 for a part just before it queues that part's built-in patch.
const char* const kLinkParameters[] = {"OrvixControl Links/Filter Link", "OrvixControl Links/Vocoder Link",
                                       "OrvixControl Links/LFO1 Mod Link",
                                       "OrvixControl Links/LFO2 Mod Link"};
// Zeroed at start-up and again after a disconnect, so no state from a detached unit stays on show.
const char* const kCommunicationParameters[] = {"Internal System Info/Audio Communication",
                                                "Internal System Info/MIDI Communication",
                                                "Internal System Info/USB Communication"};
// releaseDeviceMidi() sets these to 1 when it hands a host-driven unit back.
const char* const kCableParameters[] = {"Global USB/Output MIDI Data Cable Number",
                                        "Global USB/Output Sounddump Cable Number",
                                        "Global USB/Output Panel Data Cable Number"};
// The order is the index into arpeggiatorActionParameters. initialize() loops over that array's
// size, not this table's, so the two must keep the same length.
const char* const kArpeggiatorActions[] = {
    "OrvixControl/ExecuteARPShiftLeft", "OrvixControl/ExecuteARPShiftRight",
    "OrvixControl/ExecuteARPRandomNote", "OrvixControl/ExecuteARPRandomVelo",
    "OrvixControl/ExecuteARPRandomLength"};
// Paired by index with programChangeParameters under the same rule: the member array's size drives
// the loop that reads this table.
const char* const kProgramChangeParameters[] = {
    "OrvixControlProgramChanges/BankMSB", "OrvixControlProgramChanges/BankLSB",
    "OrvixControlProgramChanges/Program", "Multi Part Parameter/Bank", "Multi Part Parameter/Patch"};

constexpr const char* kConnected = "Hardware/Connected";
constexpr const char* kInitialSyncProgress = "OrvixControl/InitialSyncProgress";
constexpr const char* kMessageTimer = "Intern Display/Messagetimer";
constexpr const char* kMasterMode = "Global Master/Mode";

// Header F0 00 20 33 01 and byte 6 = 0x10.
bool isSingleDumpHeader(const std::vector<uint8_t>& dump) {
    // The length test comes first, so an empty or short dump is rejected before a byte is read.
    // With the type at byte 6, a dump needs at least 7 bytes to pass.
    return dump.size() > size_t(SingleDump::kType) && dump[0] == 0xF0 && dump[1] == 0x00 && dump[2] == 0x20 &&
           dump[3] == 0x33 && dump[4] == 0x01 && dump[SingleDump::kType] == 0x10;
}

} // namespace

// Works on a fresh copy, so the upgrade leaves the built-in array as it is and the caller may
// patch the result freely.
std::vector<uint8_t> CRemoteDevice::defaultSingleDump() const {
    std::vector<uint8_t> dump(initialSingleDump, initialSingleDump + sizeof initialSingleDump);
    upgradeSingleDump(dump);
    return dump;
}

// Order matters here: banks and descriptions must exist before the lookups by name, the lookups
// come before the hardware is connected, and the initial state is queued last. The lookups cache
// pointers that can be null when a description lacks a parameter, which is why several uses below
// test them first.
void CRemoteDevice::initialize() {
    if (initialised) return;
    deviceObject.reset();
    librarian->addDefaultLocations(getModelId());
    checkComponentIntegrity = preferences->getBool("CheckComponentIntegrity", true);
    // The librarian starts without hardware and with the model's own incoming queue, the same
    // state disconnectHardware() returns it to.
    librarian->setHardwareInterface(nullptr);
    librarian->setMidiQueue(fromDeviceQueue.get());
    syncEventValue = 0;
    syncEventCount = 0;
    // Stays true while start-up sets its parameters and is cleared near the end, once the initial
    // patches have been queued.
    syncEventFlag = true;
    for (int32_t list : {CRepositoryInterface::kEventList, CRepositoryInterface::kTemplateFileList,
                         CRepositoryInterface::kTemplateTargetList})
        librarian->addListListener(list, this);

    // The editor's description tests "SystemStatus/Error", so the status banks come first.
    createStatusBanks();
    LoadDeviceDescriptions(this);
    StartPartsAsInitialised(this);

    setParameterValue("OrvixControl/SelectedPage", 0, 0, true);
    setParameterValue("OrvixControl/Selected Section", 0, 0, true);
    setParameterValue("OrvixControl/SelectedPage", 0, 0, true);

    riseMessageParameter = findParameter("Actions/Rise Message");
    ioConfigurationParameter = findParameter("Global USB/Orvix Control USB IO Configuration");
    syncDebugParameters = {findParameter("Debug/Sync Events"), findParameter("Debug/Sync Events after Play"),
                           findParameter("Debug/Sync Events Trigger Level")};
    infoPanelPageParameter = findParameter("Info Panel/Page");
    liveModeParameter = findParameter("OrvixControl/Live Mode");
    char name[64];
    // Names count from 1 and rows from 0, so "Step 1" fills row 0 and "Step 32" row 31. Columns
    // are bitfield, length and velocity, in that order. The longest name, "Arpeggiator User
    // Pattern/Step 32 Bitfield", is 41 characters and fits the 64-byte buffer with its terminator.
    for (int step = 1; step <= 32; ++step) {
        auto& row = arpeggiatorStepParameters[size_t(step - 1)];
        std::snprintf(name, sizeof name, "Arpeggiator User Pattern/Step %d Bitfield", step);
        row[0] = findParameter(name);
        std::snprintf(name, sizeof name, "Arpeggiator User Pattern/Step %d Length", step);
        row[1] = findParameter(name);
        std::snprintf(name, sizeof name, "Arpeggiator User Pattern/Step %d Velocity", step);
        row[2] = findParameter(name);
    }
    arpeggiatorPatternLengthParameter = findParameter("Arpeggiator/UserPatternLength");
    for (size_t i = 0; i < arpeggiatorActionParameters.size(); ++i) {
        arpeggiatorActionParameters[i] = findParameter(kArpeggiatorActions[i]);
        listenTo(arpeggiatorActionParameters[i]);
    }

    // Without a stored preference this falls back to false, so the debug parameter starts at 0.
    setParameterValue("Debug/Enabled", 0, preferences->getBool("MIDIFriction", false) ? 1 : 0, true);

    syncInformationEventParameter = findParameter("Global USB/Sync Information Event");
    listenTo(syncInformationEventParameter);
    for (CParameter* parameter : syncDebugParameters)
        listenTo(parameter);
    listenTo(infoPanelPageParameter);

    CreateInternalBanks(this);
    // The internal banks' conditions (and those the descriptions' settle already ran) settle too.
    settleConditions();

    // The position is reset before the model starts listening, so the reset is not taken for a
    // version reported by a unit.
    osVersionParameter = findParameter("Internal System Info/NXOS Version String");
    if (osVersionParameter) {
        osVersionParameter->setPosition(0, 0, true);
        listenTo(osVersionParameter);
    }

    // Set before connectHardware() and the state queue below, so code they reach already sees an
    // initialised model, and a nested initialize() call returns at once.
    initialised = true;

    lostTransfersParameter = findParameter("OrvixControl/LostUSBTransfers");
    for (size_t i = 0; i < programChangeParameters.size(); ++i) {
        programChangeParameters[i] = findParameter(kProgramChangeParameters[i]);
        listenTo(programChangeParameters[i]);
    }
    // A controller with an empty path gets a null entry, so readers of this table must test the
    // pointer.
    for (size_t cc = 0; cc < controllerParameters.size(); ++cc)
        controllerParameters[cc] = MidiCcParameterPaths[cc][0] ? findParameter(MidiCcParameterPaths[cc]) : nullptr;
    if (CParameter* patchName = findParameter("Single Patch Name/Name")) {
        patchName->setPathName("Patch Name");
        patchName->setAltPathName("Patch Name");
    }
    if (CParameter* outputDelay = findParameter("Multi Parameters/Output Delay"))
        for (int part = 0; part < kParts; ++part)
            outputDelay->setPosition(part, 0, true);

    // The result is not needed: without a unit the model still queues its full starting state
    // below.
    connectHardware();

    // Every part starts from the built-in patch, addressed to its edit buffer.
    stateShown = false;
    // Built once and reused. The loop rewrites just the address bytes and the checksum for each
    // part.
    std::vector<uint8_t> dump = defaultSingleDump();
    for (int part = 0; part < getPartCount(); ++part) {
        for (const char* link : kLinkParameters)
            setParameterValue(link, part, 0, true);
        // Part 3, for example, gets bank 0 and slot 3. The checksum is recomputed after the last
        // of these writes, since it would otherwise belong to the previous part's bytes. A dump
        // without the expected header is queued unchanged.
        if (isSingleDumpHeader(dump)) {
            dump[SingleDump::kDeviceId] = 0x10;
            dump[SingleDump::kBank] = 0;
            dump[SingleDump::kSlot] = static_cast<uint8_t>(part);
            fixSingleDumpChecksum(dump.data(), static_cast<int>(dump.size()));
        }
        stateQueue.push(dump.data(), static_cast<uint32_t>(dump.size()), 0, kStateQueueTag);
    }
    // Queued after the patches, so the controls' current values follow the patch data in the
    // queue.
    for (CParameterInstance* control : performanceControls)
        control->sendMidi(&stateQueue);

    communicationStates.fill(0);
    for (const char* parameter : kCommunicationParameters)
        setParameterValue(parameter, 0, 0, true);

    setPositionSending("Info Panel/Page", 0, 0);
    syncEventFlag = false;

    syncProgressParameter = findParameter("OrvixControl/SyncProgress");
    initialSyncProgressParameter = findParameter(kInitialSyncProgress);
    recallProgressParameter = findParameter("OrvixControl/RecallProgress");
    if (recallProgressParameter) recallProgressParameter->setPosition(0, 1, false);
    // When the description has no initial-sync parameter, the recall parameter stands in for it.
    // It is then set twice: to 1 by the line above and to 127 by the line below.
    if (!initialSyncProgressParameter) initialSyncProgressParameter = recallProgressParameter;
    if (initialSyncProgressParameter) initialSyncProgressParameter->setPosition(0, 127, true);

    // Taken after the patches and controls are in the queue, so it covers their bytes. Data pushed
    // later is not counted.
    stateQueueSize = static_cast<uint32_t>(stateQueue.totalBytes());

    std::lock_guard<Ardent::Threading::Lock> guard(stateLock);
    // Set last and under stateLock, so a thread that tests it under the same lock finds the setup
    // above complete.
    alive = true;
}

// Needs a device object. Each setting is also kept in a member, because pushStateToDevice() sends
// the same values again without reading the preferences.
void CRemoteDevice::readHardwarePreferences() {
    useTimeStamps = preferences->getBool("UseTimeStamps", true);
    deviceObject->setUseTimeStamps(useTimeStamps);
    useLuxuryLatency = preferences->getBool("UseLuxuryLatency", true);
    deviceObject->setUseLuxuryLatency(useLuxuryLatency);
    luxuryLatencyOffset = preferences->getInt("LuxuryLatencyOffset", 3072);
    deviceObject->setLuxuryLatencyOffset(luxuryLatencyOffset);
    useSampleRateConverter = preferences->getBool("UseSampleRateConverter", true);
    deviceObject->setUseSampleRateConverter(useSampleRateConverter);
    setHardwareFlag(preferences->getBool("Rezovizava", true));
}

// Returns whether a device object exists afterwards, not whether a unit answers; communicating
// holds that. An object that is already attached is kept and nothing is set up again.
bool CRemoteDevice::connectHardware() {
    if (deviceObject) return true;
    communicating = false;
    drivenByHost = false;

    // May yield null. The set-up is then skipped and the failure branch further down runs.
    std::unique_ptr<CDeviceObjectInterface> created(deviceObjectFactory->createDeviceObject());
    if (created) {
        created->addListener(this);
        created->setDeviceMidiQueue(fromDeviceQueue.get());
        created->setNumInputs(static_cast<int>(numInputs));
        created->setNumOutputs(static_cast<int>(numOutputs));
        requiredAudioDriverVersion = kRequiredAudioDriver;
        requiredMidiDriverVersion = kRequiredMidiDriver;
        requiredOsVersion = kRequiredOs;
        deviceObject = std::move(created);

        // Works through the deviceObject member, so it has to come after the move above.
        readHardwarePreferences();
        // Connected from the poll, which holds the lock the host's calls take: the stream's start,
        // which waits on the unit, does not hold it.
        deviceObject->setStartsStreamInBackground(connectsOnPoll);
        // The channel counts are applied while the object is suspended, and it resumes afterwards
        // if the host has the plug-in running.
        deviceObject->suspend();
        deviceObject->setNumInputs(static_cast<int>(numInputs));
        deviceObject->setNumOutputs(static_cast<int>(numOutputs));
        // A host that has not resumed the plug-in yet gets no stream started on its thread.
        if (!suspended) deviceObject->resume();

        // Each required version is written into entry 1 of its parameter's value list. A missing
        // parameter or list is passed over.
        const std::pair<const char*, const std::string*> required[] = {
            {"Internal System Info/Audio Driver Version Required", &requiredAudioDriverVersion},
            {"Internal System Info/MIDI Driver Version Required", &requiredMidiDriverVersion},
            {"Internal System Info/NXOS Version Required", &requiredOsVersion}};
        for (auto& [name, version] : required)
            if (CParameter* parameter = findParameter(name))
                if (CValueListInstance* list = parameter->getValueList(0)) list->setEntry(1, *version, -1);
    }

    if (deviceObject && deviceObject->initialize()) {
        // Progress shows 1 while the poll looks for the unit and drops back to 0 if nothing has
        // answered by the time the poll returns.
        setParameterValue(kInitialSyncProgress, 0, 1, true);
        pollConnection(!connectsOnPoll);
        if (!communicating) setParameterValue(kInitialSyncProgress, 0, 0, true);
    } else {
        // No device object could be made, or it could not start: the model runs without hardware
        // until the next connect.
        setPositionSending(kConnected, 0, 0);
        // Dropping the object makes this call return false and lets the next connect create a new
        // one, since the early return at the top tests this pointer.
        deviceObject.reset();
        communicating = false;
    }
    updateCommunicationStatus();
    return deviceObject != nullptr;
}

// Does nothing without a device object. Otherwise it saves the bank selection, releases the unit's
// MIDI and moves the device object into a closing task. A host-driven unit takes the longer path,
// because its mode must be sent again after a wait.
void CRemoteDevice::disconnectHardware() {
    if (!deviceObject) return;
    {
        std::lock_guard<Ardent::Threading::Lock> guard(stateLock);
        // The librarian lets go of the hardware first, before the device's location is removed and
        // the object is given away.
        librarian->setHardwareInterface(nullptr);
        librarian->setMidiQueue(fromDeviceQueue.get());
        // Must come before the loop below: that loop moves both browsers to their last position,
        // and the saved paths would then be the text of that entry.
        if (devicePreferences) {
            if (internal.selectedBanks[0])
                devicePreferences->setString("Path0", internal.selectedBanks[0]->getValueText(0));
            if (internal.selectedBanks[1])
                devicePreferences->setString("Path1", internal.selectedBanks[1]->getValueText(0));
        }
        for (CParameter* browser : internal.selectedBanks)
            if (browser) browser->setPosition(0, browser->getMax(0), true);
        librarian->removeLocation(deviceLocation);
        // While this is set, releaseDeviceMidi() neither sleeps nor clears drivenByHost. The
        // branch below depends on that flag still being as it was.
        retiringDevice = true;
        releaseDeviceMidi();
        retiringDevice = false;
        // Removed before the object is handed over, so closing it later does not call back into
        // this model.
        deviceObject->removeListener(this);
        setPositionSending(kConnected, 0, 0);
        if (!drivenByHost) {
            // Nothing to send: the device is closed where the device object allows, off the
            // host's thread, which would otherwise wait for the driver's stop and close.
            deviceObject->setDeviceMidiQueue(nullptr);
            deviceObject->releaseFromModel();
            // Shared ownership, because std::function needs a copyable callable and a captured
            // unique_ptr would make the lambda move-only.
            std::shared_ptr<CDeviceObjectInterface> device(std::move(deviceObject));
            std::shared_ptr<DeviceListEntry> record(std::move(deviceRecord));
            DeviceListEntry taken;
            if (record && deviceManager) deviceManager->claimDeviceByKey(device.get(), record->deviceId, &taken);
            // Captures copies and not the model itself, so it can run on another thread without
            // touching the model's members. The claim is released after the close, so the unit is
            // not offered to others while it is still being closed.
            std::function<void()> closing = [device, record, manager = deviceManager] {
                device->closeDevice();
                if (record && manager) manager->releaseDevice(device.get(), record->key);
                device->terminate();
            };
            // Without off-thread retirement the closure runs right here, on the caller's thread
            // and with stateLock still held.
            if (deviceObjectFactory && deviceObjectFactory->retiresOffThread())
                DeviceRetirement::hand(std::move(closing));
            else
                closing();
        } else {
            // The unit settles before its mode goes again: where the device object allows, it waits
            // for that on the retirement thread and the host's thread goes on.
            deviceObject->setDeviceMidiQueue(nullptr);
            deviceObject->releaseFromModel();
            std::shared_ptr<CDeviceObjectInterface> device(std::move(deviceObject));
            std::unique_ptr<DeviceListEntry> record = std::move(deviceRecord);
            // The claim passes to the device object: a model made later at this model's address
            // must not find the unit already its own.
            DeviceListEntry taken;
            if (record && deviceManager)
                deviceManager->claimDeviceByKey(device.get(), record->deviceId, &taken);
            // Takes over the messages releaseDeviceMidi() kept, and carries the record in a shared
            // pointer for the same copyability reason as above.
            std::function<void()> finishing = [device,
                                               record = std::shared_ptr<DeviceListEntry>(std::move(record)),
                                               mode = std::move(releasedMode), manager = deviceManager] {
                DeviceRetirement::settle(std::chrono::milliseconds(kReleaseDelayMs));
                // A unit another instance took meanwhile is driven by it: no stand-alone mode.
                bool stillHeld = true;
                // stillHeld changes only if the list has an entry with this device id, and then
                // tells whether the owner is still this device object. With no record, no manager
                // or no matching entry it stays true and the mode is sent. The list lock covers
                // the scan alone, not the sending.
                if (record && manager) {
                    std::lock_guard<Ardent::Threading::Lock> list(manager->getListLock());
                    for (int i = 0; i < manager->getEntryCount(); ++i)
                        if (const DeviceListEntry* entry = manager->getEntry(i))
                            if (entry->deviceId == record->deviceId) stillHeld = entry->owner == device.get();
                }
                // The kept messages go out with their own times and ports, and are flushed before
                // the device is closed below.
                if (stillHeld) {
                    for (const SentMessage& m : mode)
                        device->push(m.bytes.data(), static_cast<uint32_t>(m.bytes.size()), m.time, m.port);
                    device->flushMidiQueue();
                }
                device->closeDevice();
                if (record && manager) manager->releaseDevice(device.get(), record->key);
                device->terminate();
            };
            // Run in place, this includes the settling wait, so the caller is held for that long
            // with stateLock taken.
            if (deviceObjectFactory && deviceObjectFactory->retiresOffThread())
                DeviceRetirement::hand(std::move(finishing));
            else
                finishing();
            // The messages were moved into the closure. A moved-from container has no guaranteed
            // content, so it is emptied explicitly.
            releasedMode.clear();
            drivenByHost = false;
        }
        // Both branches have already moved the device object and the record out, so these two
        // resets find null pointers. The other members return to their unconnected values here for
        // both paths.
        deviceObject.reset();
        communicating = false;
        connected = false;
        devicePreferences.reset();
        deviceRecord.reset();
        unitAccepted = false;
    }
    // Runs after stateLock is released and with deviceObject null, so these resets concern the
    // model's own display state.
    for (const char* parameter : kCommunicationParameters)
        setParameterValue(parameter, 0, 0, true);
    setPositionSending("Internal System Info/NXOS Version String", 0, 0);
}

// Used in two ways. While disconnecting, it sends the stand-alone mode once, keeps it for the
// closing task and returns. Otherwise it waits on the calling thread, sends the mode a second time
// and clears drivenByHost itself. A unit not driven by the host just has its MIDI output reset.
void CRemoteDevice::releaseDeviceMidi() {
    if (!deviceObject) return;
    deviceObject->resetMidiOutput();
    if (!drivenByHost) return;
    // The unit goes back to its stand-alone cables and mode; the mode is sent again once the unit
    // has settled.
    markAllParametersForResend();
    for (const char* cable : kCableParameters)
        setParameterValue(cable, 0, 1, true);
    // The flag is raised for the mode change alone, so the cable settings above do not end up
    // among the messages the closing task repeats.
    releasedMode.clear();
    keepingReleasedMode = retiringDevice;
    setParameterValue(kMasterMode, 0, 0, true);
    keepingReleasedMode = false;
    deviceObject->flushMidiQueue();
    if (retiringDevice) return; // the retirement sends the mode again and clears driven by host
    platform::Clock::get().sleepFor(std::chrono::milliseconds(kReleaseDelayMs));
    // Second sending, after the wait. The flush comes before the flag is cleared, so the unit has
    // been given its mode by the time it no longer counts as host-driven.
    setParameterValue(kMasterMode, 0, 0, true);
    deviceObject->flushMidiQueue();
    drivenByHost = false;
}

// Looks the parameter up again if start-up did not find it. It is marked for resend first because
// it may already stand at 7 from an earlier call.
void CRemoteDevice::triggerRiseMessage() {
    if (!riseMessageParameter) riseMessageParameter = findParameter("Actions/Rise Message");
    if (!riseMessageParameter) return;
    riseMessageParameter->markForResend();
    riseMessageParameter->setPosition(0, 7, true);
}

// Brings a unit that has started to answer into line with the model: audio settings first, then
// global values, the arrangement and the part values. The order matters, since later steps
// overwrite what earlier ones set.
void CRemoteDevice::pushStateToDevice() {
    if (!deviceObject) return;
    deviceObject->resetMidiOutput();
    markAllParametersForResend();
    deviceObject->setBlockSize(blockSize);
    // A size of zero or less means none was chosen and leaves the device's own. An equal size is
    // not set again.
    if (ioBlockSize > 0 && ioBlockSize != deviceObject->getIOBlockSize())
        deviceObject->setIOBlockSize(ioBlockSize);
    deviceObject->setSampleRate(sampleRate);
    deviceObject->setUseTimeStamps(useTimeStamps);
    deviceObject->setUseLuxuryLatency(useLuxuryLatency);
    deviceObject->setLuxuryLatencyOffset(luxuryLatencyOffset);
    deviceObject->setUseSampleRateConverter(useSampleRateConverter);
    deviceObject->setReportHub(rezovizava);

    for (const InitRecord& init : globalInitialisations)
        setParameterText(init.name, init.part, init.value);

    triggerRiseMessage();
    setParameterValue(kMessageTimer, 0, 100, true);

    // Stays 0 when the parameter is missing, which selects the first output table below.
    int ioPosition = 0;
    if (ioConfigurationParameter) {
        // The position is read and written back unchanged: the aim is to send it and notify the
        // handler, not to alter it. A position of 2 is written back as 2 and selects output table
        // 1, as any non-zero position does.
        ioPosition = ioConfigurationParameter->getPosition(0);
        ioConfigurationParameter->markForResend();
        ioConfigurationParameter->setAuxPosition(0, ioPosition);
        // The model's handler passes the configuration on to the device object.
        listenTo(ioConfigurationParameter);
        ioConfigurationParameter->setPosition(0, ioPosition, true);
    }

    // The arrangement: the built-in multi dump with each part's output selection and detune.
    uint8_t multi[MultiDump::kLength];
    // Filled in a local copy, so the built-in arrangement stays intact for the next push.
    std::memcpy(multi, initialMultiDump, sizeof multi);
    CParameter* outputSelect = outputSelectParameters[ioPosition != 0 ? 1 : 0];
    CParameter* detune = findParameter("Multi Part Parameter/Detune");
    for (int part = 0; part < getPartCount(); ++part) {
        // SysEx data bytes must have the top bit clear, so the value is cut to 7 bits: 130 (0x82)
        // would become 2. Part 3 goes to kOutputSelect + 3. Without the parameter the built-in
        // byte stays.
        if (outputSelect)
            multi[MultiDump::kOutputSelect + part] =
                static_cast<uint8_t>(outputSelect->getValue(part) & 0x7F);
        // Detune uses the position where the output selection uses the value, with the same 7-bit
        // limit.
        if (detune) multi[MultiDump::kDetune + part] = static_cast<uint8_t>(detune->getPosition(part) & 0x7F);
    }
    // The filled bytes lie inside the checksummed range: the unit refuses a dump whose sum is stale.
    fixSingleDumpChecksum(multi, MultiDump::kLength);
    routeMidi(multi, MultiDump::kLength, true, 0, 2);

    // Applied after the arrangement, so these part values land on top of what the multi dump set.
    for (const InitRecord& init : partInitialisations)
        setParameterText(init.name, init.part, init.value);

    // Version blocks received before this push no longer count; both have to arrive again.
    firstVersionBlockReceived = false;
    secondVersionBlockReceived = false;
    deviceObject->markMidiOutput();

    // The closing step of the push. The timer's part 1 is set here, while the earlier write went
    // to part 0, and the mark makes it go out even if it already stands at 1.
    if (CParameter* timer = findParameter(kMessageTimer)) {
        timer->markForResend();
        timer->setPosition(1, 1, true);
    }
}
