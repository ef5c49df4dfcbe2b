// The state of the whole chain shown to the editor: the status code in "SystemStatus/Error" (the
// editor's conditions turn it into messages), the audio, MIDI and USB communication states, the
// plug-in's own version and the driver versions against the required ones.
#include "model/RemoteDevice.h"

#include "model/Condition.h"
#include "model/DeviceManagerInterface.h"
#include "model/DeviceObjectInterface.h"
#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/ParameterBank.h"
#include "model/StringParameter.h"
#include "model/ValueList.h"

#include <cstring>
#include <mutex>

namespace {

// These numbers are the positions written to the "Error" parameter, whose range ends at 9 in
// createStatusBanks. A code above 9 needs that maximum raised with it, and a renumbered one
// changes what the editor's conditions see.
enum StatusCode {
    kNoError = 0,
    kDriverVersionMismatch = 1,
    kNotMaster = 2,
    kNoDevice = 3,
    kNoSuitableDevice = 4,
    kNoSuitableDeviceFree = 5,
    kOsVersionMismatch = 6,
    kAudioFailed = 7,
    kMidiFailed = 8,
    kUsbFailed = 9,
};

// Audio, MIDI, USB: the parameters and the hardware interface's kinds.
const char* const kCommunicationParameters[] = {"Internal System Info/Audio Communication",
                                                "Internal System Info/MIDI Communication",
                                                "Internal System Info/USB Communication"};
// Indexes shared by communicationStates and kCommunicationParameters, so the order of the names
// must follow these values.
constexpr int kAudio = 0, kMidi = 1, kUsb = 2;

CParameter* globalParameter(const char* name, int max) {
    auto* parameter = new CParameter();
    parameter->init(name, 0, max, 0, false, -1);
    return parameter;
}

} // namespace

// Each parameter bank is registered before the parameters that are registered under its name.
// getSystemStatus does nothing until statusParameter has been set here.
void CRemoteDevice::createStatusBanks() {
    auto* status = new CParameterBank("SystemStatus");
    registerParameterBank(status);
    // The code is found by name only, not listed in its set.
    statusParameter = globalParameter("Error", 9);
    registerParameter(status->getName(), statusParameter);
    auto* master = new CStringParameter();
    master->init("MasterApp", 0, 1, 0, false, -1);
    master->setValueFromText(0, "unknown", true);
    registerParameter(status->getName(), master);

    auto* hardware = new CParameterBank("Hardware");
    registerParameterBank(hardware);
    struct Flag {
        const char* name;
        const char* on;  // true while the parameter is 0
        const char* off; // true while it is not
    };
    const Flag flags[] = {{"Connected", "Hardware/Connected", "Hardware/Not Connected"},
                          {"BIOS enabled", "Hardware/BIOS enabled", "Hardware/BIOS not enabled"}};
    for (const Flag& flag : flags) {
        CParameter* parameter = globalParameter(flag.name, 1);
        hardware->addParameter(parameter);
        registerParameter(hardware->getName(), parameter);
        // Both conditions test the same parameter for 0 and differ only in the inversion, so
        // exactly one of the pair holds: at position 0 "Hardware/Connected" is true, at 1
        // "Hardware/Not Connected" is.
        for (bool inverted : {false, true}) {
            auto* condition = new CCondition();
            condition->init(inverted ? flag.off : flag.on, inverted, true);
            condition->addTest(parameter, ConditionTest::Equal, 0, 0);
            registerCondition(condition);
        }
        // The loop variable is a reference into flags, so the pointer difference is the row
        // number: 0 for "Connected", 1 for "BIOS enabled". Iterating by copy would break this, and
        // reordering the rows would move the alternative path name set below.
        hardwareParameters[&flag - flags] = parameter;
    }
    hardwareParameters[0]->setAltPathName("Orvix Connected");
}

// Picks one code by precedence: a driver mismatch hides everything else, then an attached device
// is judged by its system version and communication states, and without one the configuration, the
// master and finally the device list decide. The states are those of the last
// updateCommunicationStatus, so that has to run first for a fresh result. A path that settles on
// no code keeps the current one.
void CRemoteDevice::getSystemStatus() {
    if (!statusParameter) return;
    const int current = statusParameter->getPosition(0);
    int code = current;

    if (!deviceManager->driverVersionsMatch()) {
        code = kDriverVersionMismatch;
    } else if (deviceRecord) {
        // The comparison stops at the size of the record's text field, so a text that fills the
        // field without a terminator is not read past its end.
        if (std::strncmp(deviceRecord->osVersionText, requiredOsVersion.c_str(),
                         sizeof deviceRecord->osVersionText) != 0) {
            code = checkComponentIntegrity ? kOsVersionMismatch : kNoError;
        } else {
            // Without an answering unit the last code stands.
            if (!communicating) return;
            // Several failures at once yield one code, USB before audio before MIDI: with USB and
            // MIDI both at 1 the result is 9, not 8.
            code = communicationStates[kUsb] != 0     ? kUsbFailed
                   : communicationStates[kAudio] != 0 ? kAudioFailed
                   : communicationStates[kMidi] != 0  ? kMidiFailed
                                                      : kNoError;
        }
    } else if (deviceManager->isConfigurationFailure()) {
        code = kUsbFailed;
    } else if (deviceManager->isAnotherProgramMaster()) {
        code = kNotMaster;
    } else {
        // The list lock covers the revision check and the walk over the entries, so the count and
        // the entry pointers belong to the same list. It is released at the end of this block,
        // before the status parameter is set.
        std::lock_guard<Ardent::Threading::Lock> guard(deviceManager->getListLock());
        const int32_t revision = deviceManager->getListRevision();
        // An accepted device with an unchanged list revision leaves the code as it is and saves
        // the walk.
        if (revision == deviceListRevision && deviceAccepted) return;
        deviceListRevision = revision;
        int identified = 0, free = 0;
        const int count = deviceManager->getEntryCount();
        for (int i = 0; i < count; ++i) {
            const DeviceListEntry* entry = deviceManager->getEntry(i);
            if (!entry || !entry->model || entry->model->modelId != getModelId()) continue;
            if (entry->status < DeviceListEntry::kReady) continue;
            ++identified;
            if (!entry->owner) ++free;
        }
        // The tests go from the general to the specific. Two ready units of this model that both
        // have an owner give identified 2 and free 0, hence code 5; if one has no owner, free is
        // 1, no branch applies and the last code stands.
        if (count == 0 || !deviceAccepted)
            code = kNoDevice;
        else if (identified == 0)
            code = kNoSuitableDevice;
        else if (free == 0)
            code = kNoSuitableDeviceFree;
    }

    if (code != current) statusParameter->setPosition(0, code, true);
}

// Every state starts as failed, so a missing or closed device counts as three failures for
// getSystemStatus. Parameters are written only while the device is open, and only where a state
// differs from the previous call.
void CRemoteDevice::updateCommunicationStatus() {
    std::array<int32_t, 3> states = {1, 1, 1};
    if (deviceObject && deviceObject->isOpen()) {
        // Asked in the order USB, audio, MIDI; a true state is a failure.
        states[kUsb] = deviceObject->getConnectionState(3) ? 1 : 0;
        states[kAudio] = deviceObject->getConnectionState(1) ? 1 : 0;
        states[kMidi] = deviceObject->getConnectionState(2) ? 1 : 0;
        for (int i = 0; i < 3; ++i)
            if (states[size_t(i)] != communicationStates[size_t(i)])
                setParameterValue(kCommunicationParameters[i], 0, states[size_t(i)], true);
    }
    communicationStates = states;
}

void CRemoteDevice::setControlVersionParameters() {
    setPositionSending("Internal System Info/Orvix NX Control Version Major", 0, 1);
    setPositionSending("Internal System Info/Orvix NX Control Version Minor", 0, 7);
    setPositionSending("Internal System Info/Orvix NX Control Version Rev", 0, 0);
    const std::string version = kControlVersion;
    // The first match wins and the search is case-sensitive: a text with both "Dev" and "Beta"
    // gives 0, and one with none of the three words gives 3.
    const int suffix = version.find("Dev") != std::string::npos     ? 0
                       : version.find("Alpha") != std::string::npos ? 1
                       : version.find("Beta") != std::string::npos  ? 2
                                                                    : 3;
    setPositionSending("Internal System Info/Orvix NX Control Version Suffix", 0, suffix);
    if (CParameter* text = findParameter("Internal System Info/Orvix NX Control Version String"))
        if (CValueListInstance* list = text->getValueList(0)) list->setEntry(0, version, 0);
}

void CRemoteDevice::checkDriverVersions() {
    if (!deviceObject) return;
    const DriverVersionTexts texts = deviceObject->getVersionStrings();
    // The table points into the local texts, which must therefore outlive the loop below.
    const std::pair<const char*, const std::string*> shown[] = {
        {"Internal System Info/Audio Driver Version String", &texts.kernelDriver},
        {"Internal System Info/Audio Library Version String", &texts.clientLibrary},
        {"Internal System Info/Audio Host Interface Version String", &texts.asioLibrary},
        {"Internal System Info/MIDI Driver Version String", &texts.midiDriver}};
    for (auto& [name, text] : shown)
        if (CParameter* parameter = findParameter(name))
            if (CValueListInstance* list = parameter->getValueList(0)) list->setEntry(0, *text, 0);

    // An empty text counts as a mismatch.
    const int audio = texts.kernelDriver == requiredAudioDriverVersion ? 0 : 1;
    setPositionSending("Internal System Info/Audio Driver Version Mismatch", 0, audio);
    setPositionSending("Internal System Info/Audio Driver Version Required", 0, audio);
    const int midi = texts.midiDriver == requiredMidiDriverVersion ? 0 : 1;
    setPositionSending("Internal System Info/MIDI Driver Version Mismatch", 0, midi);
    setPositionSending("Internal System Info/MIDI Driver Version Required", 0, midi);
}
