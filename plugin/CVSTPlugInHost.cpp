// The host's operations on the plug-in object: open and close, suspend and resume, rates and block
// sizes, processing and events, parameters, the state chunk, pins, names, vendor calls, help, the
// reactions to the model's notifications and the 20 ms poll.
#include "plugin/CVSTPlugIn.h"

#include "base/Paths.h"
#include "device/OrvixFirmwarePack.h"
#include "editor/EPreferenceObject.h"
#include "editor/EViewManager.h"
#include "model/DeviceObjectInterface.h"
#include "model/IssueRecorder.h"
#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/PathMacros.h"
#include "model/RemoteDevice.h"
#include "model/VSTAutomation.h"
#include "model/VSTAutomationObject.h"
#include "model/ValueList.h"
#include "platform/win32/Module.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Time.h"
#include "plugin/CVSTEditor.h"
#include "plugin/HostProfiles.h"
#include "plugin/PlugInProcess.h"
#include "plugin/UnshownNotices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

const uint8_t kAllSoundOff[3] = {0xB0, 0x78, 0x00};
constexpr size_t kHostParameterText = 128; // what the dispatcher and the shell's direct calls give
constexpr size_t kMaxParameterPath = 1024;

const char* const kCanDo[] = {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo",
                              "1in1out",          "1in2out",             "2in1out",
                              "2in2out",          "2in4out",             "conformsToWindowRules"};
const char* const kCannotDo[] = {"sendVstEvents", "sendVstMidiEvent", "offline",  "plugAsChannelInsert",
                                 "plugAsSend",    "mixDryWet",        "noRealTime", "multipass",
                                 "metapass",      "midiProgramNames", "4in2out",  "4in4out",
                                 "4in8out",       "8in4out",          "8in8out",  "bypass"};

struct HelpDocument {
    const char* productPrefix;
    bool ignoreCase;
    const char* document;
};
const HelpDocument kHelpDocuments[] = {
    {"Live", true, "{documentation}/Tutorials/Ableton Live/Ableton Live Tutorial.pdf"},
    {"RTAS Wrapper", false, "{documentation}/Tutorials/Digidesign Protools/Digidesign Protools.pdf"},
    {"Cubase", false, "{documentation}/Tutorials/Steinberg Cubase/Steinberg Cubase Tutorial.pdf"},
    {"Fruity", false, "{documentation}/Tutorials/Imageline FL Studio/Imageline FL Studio Tutorial.pdf"},
    {"Cakewalk", false, "{documentation}/Tutorials/Cakewalk Sonar/Cakewalk Sonar Tutorial.pdf"},
};
const char* const kSetupGuide = "{documentation}/Manuals/Orvix NX Setup Guide.pdf";

// Both pins of a stereo pair carry the pair's number.
void setPinShortLabel(VstPinProperties* properties, VstInt32 index) {
    char text[32];
    std::snprintf(text, sizeof text, "OQX %d", index / 2 + 1);
    vst_strncpy(properties->shortLabel, text, sizeof properties->shortLabel);
    properties->flags = kVstPinIsActive | kVstPinIsStereo;
}

bool isCaster(CNotificationCaster* caster, CParameter* parameter) {
    return parameter && caster == static_cast<CNotificationCaster*>(parameter);
}

} // namespace

// ---- open, close, suspend, resume ----

void CVSTPlugIn::open() {
    PlugInProcess::Guard guard;
    if (opened_ || !model_) return;
    opened_ = true;
    {
        std::lock_guard<Ardent::Threading::Lock> guard(objectLock_);
        readyForResume_ = false;
    }
    findModuleFolder();
    if (CVSTEditor* window = getEditorWindow()) {
        window->setResourceFolder(moduleFolder_);
        window->setPreferences(preferences_.get());
        // The first instance of a process finds nothing warm: its editor description is parsed
        // while this thread reads the device descriptions, and the host goes on to
        // the rate, the block size and resume. Later instances parse it when their editor opens,
        // so an instance whose editor never opens holds no document.
        if (PlugInProcess::numberedSoFar() == 0) window->prefetchEditorXml();
    }
    model_->setModelDescriptor(modelRow_);
    model_->setModulePath(moduleFolder_);
    // The message thread's poll connects the unit once its banks are built: open returns with the
    // parameters made, and the model fills in as for a unit plugged in later.
    model_->setConnectsOnPoll(true);
    model_->initialize();
    bindParameters();
    for (int index = 0; index < numParams; ++index)
        hostValues_.show(index, boundValue(index));
    showWelcomePages();
    // What the last close of the process before could not show: the next warnings step shows it.
    PlugInNotices::postKept();
    PlugInNotices::postKeptInFile();

    panelPartParameter_ = model_->findParameter("Multi Parameters/Panel Part");
    if (panelPartParameter_) panelPartParameter_->addListener(this);
    model_->getAutomation().addListener(this);
    viewManager_->setModel(model_.get());

    setRealtimeQualities(0);
    setOfflineQualities(0);
    bool replay = false;
    {
        std::lock_guard<Ardent::Threading::Lock> guard(objectLock_);
        readyForResume_ = true;
        replay = resumePending_;
    }
    if (replay) resume();

    link_.getSystemStatus();
    model_->updateCommunicationStatus();
    model_->pollConnection(false);
    instanceNumber_ = PlugInProcess::openInstance(this);
}

void CVSTPlugIn::bindParameters() {
    clockTempoParameter_ = model_->findParameter("Multi Parameters/Clock Tempo");
    liveModeParameter_ = model_->findParameter("OrvixControl/Live Mode");
    if (liveModeParameter_) liveModeParameter_->addListener(this);
    liveMode_ = false;
    if (!useParameterMapping_ && rtasHost_) numParams = cEffect.numParams = model_->getAutomationCount();
    pluginLatencyParameter_ = model_->findParameter("OrvixControl/Plugin Latency");
    if (pluginLatencyParameter_) pluginLatencyParameter_->addListener(this);
    playingParameter_ = model_->findParameter("Sequencerstate/Playing");
    model_->connectHardware();
    ioConfigurationParameter_ = model_->findParameter("Global USB/Orvix Control USB IO Configuration");
    if (ioConfigurationParameter_) ioConfigurationParameter_->addListener(this);
}

void CVSTPlugIn::showWelcomePages() {
    welcomeDisplayParameter_ = model_->findParameter("Internal System Info/Display Welcome Page");
    welcomeTypeParameter_ = model_->findParameter("Internal System Info/Display Welcome Page Type");
    welcomeDontShowParameter_ = model_->findParameter("Internal System Info/Welcome Page Dont Show Again");
    if (!welcomeDisplayParameter_ || !welcomeTypeParameter_ || !welcomeDontShowParameter_) return;
    welcomeTypeParameter_->addListener(this);
    welcomeDontShowParameter_->addListener(this);

    showWelcomeAtOpen_ = preferences_->getBool("ShowWelcome");
    welcomeWanted_ = showWelcomeAtOpen_;
    changesWanted_ = preferences_->getString("Version") != kVersion ? true : preferences_->getBool("ShowChanges");
    preferences_->setString("Version", kVersion);
    lookForWelcomePages();
}

void CVSTPlugIn::lookForWelcomePages() {
    // A fresh install's pages come out of the firmware package, read on a thread of its own while
    // the plug-in opens: a page missing meanwhile is looked for again once that read is done.
    const bool unpacking = OrvixFirmwarePack::sharedReadPending();
    bool awaited = false;
    auto pageEntry = [this](const std::string& path) {
        if (CValueListInstance* list = welcomeDisplayParameter_->getValueList(0))
            list->setEntry(0, "file://" + path, 0);
    };
    if (welcomeWanted_) {
        const std::string path = expandPathMacros("{common_appdata}/Ardent Derad/Orvix NX/Common/Welcome.htm");
        if (Ardent::fileExists(path)) {
            setPositionSent(welcomeTypeParameter_, 1);
            setPositionSent(welcomeDisplayParameter_, 1);
            pageEntry(path);
            welcomeWanted_ = false;
        } else if (unpacking) {
            awaited = true;
        } else {
            std::fprintf(stderr, "Welcome.htm page does not exist\n");
            welcomeWanted_ = false;
        }
    }
    if (changesWanted_) {
        const std::string path = expandPathMacros("{common_appdata}/Ardent Derad/Orvix NX/Common/Changes.htm");
        if (Ardent::fileExists(path)) {
            if (!showWelcomeAtOpen_) {
                setPositionSent(welcomeTypeParameter_, 0);
                setPositionSent(welcomeDisplayParameter_, 1);
            }
            pageEntry(path);
            preferences_->setBool("ShowChanges", true);
            changesWanted_ = false;
        } else if (unpacking) {
            awaited = true;
        } else {
            std::fprintf(stderr, "Changes.htm page does not exist\n");
            changesWanted_ = false;
        }
    }
    pagesAwaited_ = awaited;
}

void CVSTPlugIn::setInitialDelay(VstInt32 delay) {
    reportedDelay_.store(delay, std::memory_order_relaxed);
    CVSTPlugInBase::setInitialDelay(delay);
}

void CVSTPlugIn::setPositionSent(CParameter* parameter, int position) {
    if (parameter) parameter->setPosition(0, position, true);
}

void CVSTPlugIn::close() {
    if (!opened_) return;
    {
        // Taken once: a poll holds the lock for a while each tick, and each taking may wait for one.
        PlugInProcess::Guard guard;
        applyHostValues();
        for (CParameter* parameter : {ioConfigurationParameter_, welcomeDontShowParameter_, welcomeTypeParameter_})
            if (parameter) parameter->removeListener(this);
        PlugInProcess::closeInstance(this);
        // The unit is let go (and its banks' location removed) where the model is torn down, on
        // the retirement thread right after: the host deletes a closed object at once.
    }
    // A message thread the last close stopped ends on its own as soon as it sees the lock free;
    // the close does not wait for it (on a busy machine it may wait long for a core): a later
    // open or close, or the library's end, joins it.
}

void CVSTPlugIn::suspend() {
    suspended_ = true;
    PlugInProcess::Guard guard;
    if (!model_) return;
    model_->setSuspended(true);
    if (CDeviceObjectInterface* device = model_->getDeviceObject()) device->suspend();
}

void CVSTPlugIn::resume() {
    if (!model_) return;
    PlugInProcess::Guard guard;
    suspended_ = false;
    latestEventTime_ = 0;
    eventOffsetSamples_ = 0;
    bool latencyChanged = false;
    {
        std::lock_guard<Ardent::Threading::Lock> guard(objectLock_);
        allSoundOffPending_ = false;
        if (!readyForResume_) {
            resumePending_ = true;
            return;
        }
        resumePending_ = false;
        CDeviceObjectInterface* device = model_->getDeviceObject();
        if (model_->isSuspended()) {
            // The unit's rate change and the stream's start do not hold the host's thread: until
            // the stream runs, processing outputs silence and notes wait for the unit.
            if (device) device->resumeInBackground();
            model_->setSuspended(false);
            model_->updateCommunicationStatus();
        }
        if (device) {
            const int delay = device->getInitialDelay();
            if (delay != 0) {
                latencyChanged = latencyUntold_ || delay != cEffect.initialDelay;
                latencyUntold_ = false;
                setInitialDelay(delay);
                if (std::strcmp(hostProduct_, "Live") == 0) sendAbletonLatency(delay);
                latency_ = delay;
            }
        }
    }
    // A host that set a new block size or rate while suspended reads the delay it is told of.
    if (latencyChanged) ioChanged();
    if (CDeviceObjectInterface* device = model_->getDeviceObject())
        device->setRealtimeNotesWhenStopped(!realtimeEvents_);
    channelPressure_.fill(0);
    pressurePending_.fill(false);
    lastSensingTick_ = lastRenderTick_;
    wantEvents(1);
    if (ioConfigurationParameter_ && ioConfigurationParameter_->getPosition(0) == 0)
        for (int part = 0; part < CRemoteDevice::kParts; ++part)
            fixOutputRouting(part);
}

void CVSTPlugIn::sendAbletonLatency(int latency) {
    int32_t record[5] = {fourCharCode("AbLi"), 6, 24, latency, 2 * blockSize};
    callHost(audioMasterVendorSpecific, 0, 0, record, 0.0f);
}

// ---- rates and block sizes ----

int CVSTPlugIn::deviceLatency() {
    CDeviceObjectInterface* device = model_ ? model_->getDeviceObject() : nullptr;
    return device ? device->getInitialDelay() : 0;
}

void CVSTPlugIn::followDeviceLatency() {
    const int delay = deviceLatency();
    if (delay == cEffect.initialDelay) return;
    setInitialDelay(delay);
    if (suspended_)
        latencyUntold_ = true;
    else
        ioChanged();
}

void CVSTPlugIn::setSampleRate(float rate) {
    // A rate the clock cannot divide by keeps the one in force.
    if (!std::isfinite(rate) || rate < 1.0f) return;
    // Taken here, not only by the dispatcher: the VST 3 wrapper calls this directly, while the poll
    // may be connecting the unit whose latency this reads.
    PlugInProcess::Guard guard;
    AudioEffect::setSampleRate(rate);
    if (!model_) return;
    model_->setSampleRate(rate);
    if (CDeviceObjectInterface* device = model_->getDeviceObject()) device->setSampleRate(rate);
    followDeviceLatency();
    clocksPerSecond_ = static_cast<float>(tempo_ * 0.4);
    samplesPerClock_ = rate / clocksPerSecond_;
    tempoChanged_ = true;
}

void CVSTPlugIn::setBlockSize(VstInt32 frames) {
    PlugInProcess::Guard guard; // as for the rate
    blockSize = frames * blockFactor_;
    if (!model_) return;
    model_->setBlockSize(blockSize);
    if (CDeviceObjectInterface* device = model_->getDeviceObject()) device->setBlockSize(blockSize);
    followDeviceLatency();
}

void CVSTPlugIn::setBlockSizeAndSampleRate(VstInt32 frames, float rate) {
    setBlockSize(frames);
    setSampleRate(rate);
}

void CVSTPlugIn::setIOBlockSize(int size) {
    if (size == ioBlockSize_) return;
    ioBlockSize_ = size;
    if (model_) {
        model_->setIOBlockSize(size);
        CDeviceObjectInterface* device = model_->getDeviceObject();
        if (device && size > 0 && size != device->getIOBlockSize()) device->setIOBlockSize(size);
    }
    if (!suspended_) ioChanged();
}

// ---- processing ----

void CVSTPlugIn::processReplacing(float** inputs, float** outputs, VstInt32 frames) {
    render(inputs, outputs, frames, true);
}

void CVSTPlugIn::process(float** inputs, float** outputs, VstInt32 frames) {
    render(inputs, outputs, frames, false);
}

void CVSTPlugIn::render(float** inputs, float** outputs, VstInt32 frames, bool replacing) {
    if (!model_ || frames < 0) return;
    if (suspended_) {
        std::fprintf(stderr,
                     "Orvix Control: Host called audio rendering although the plugin was suspended by the host\n");
        return;
    }
    CDeviceObjectInterface* device = model_->getDeviceObject();
    if (allSoundOffPending_.exchange(false) && device) device->push(kAllSoundOff, 3, 0, 2);

    const DWORD thread = GetCurrentThreadId();
    // The thread that made the plug-in renders (an offline bounce, or a host's first blocks): the
    // transport counts as running there; the audio is processed as on any other thread. Whether
    // the block is offline the host tells on every block (syncToHost), whichever thread it uses.
    if (thread == creatingThread_ && !model_->getTransportRunning()) model_->setTransportRunning(true);

    link_.setProcessingThread(thread);
    if (checkBufferSize_) checkBufferSize(frames);
    syncToHost();
    generateMidiClock(frames);
    lastRenderTick_ = GetTickCount();
    renderTickValid_ = true;
    link_.processAudio(inputs, outputs, frames, replacing, offline_, cEffect.numOutputs);
    previousBlockFrames_ = frames;
    nextClockPosition_ -= static_cast<float>(frames);
    newBlock_ = true;
    latestEventTime_ = 0;
    link_.setProcessingThread(0);
}

VstInt32 CVSTPlugIn::processEvents(VstEvents* events) {
    if (!events || events->numEvents <= 0 || !model_) return 1;
    // Events are timed the same on every thread, the plug-in's own included.
    const DWORD thread = GetCurrentThreadId();
    link_.setProcessingThread(thread);
    syncToHost();
    const int parts = modelRow_->partCount;
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        VstEvent* event = vstEventAt(events, i);
        if (!event) continue;
        if (event->type == kVstMidiType) {
            auto* midi = reinterpret_cast<VstMidiEvent*>(event);
            const auto status = static_cast<uint8_t>(midi->midiData[0]);
            // Channel messages only: the clock and the system messages are the plug-in's own.
            if (status < 0x80 || status >= 0xF0) continue;
            const int channel = status & 0x0F;
            if (channel >= parts) continue;
            const int time = eventOffsetSamples_ + midi->deltaFrames;
            latestEventTime_ = std::max(latestEventTime_, time);
            if ((status & 0xF0) == 0xD0) {
                const auto value = static_cast<uint8_t>(midi->midiData[1] & 0x7F);
                if (value != channelPressure_[size_t(channel)]) {
                    channelPressure_[size_t(channel)] = value;
                    pressurePending_[size_t(channel)] = true;
                }
                continue;
            }
            generateMidiClock(time + 1);
            const bool realtime = (midi->flags & kVstMidiEventIsRealtime) != 0;
            if (realtime && !realtimeEvents_) {
                realtimeEvents_ = true;
                if (CDeviceObjectInterface* device = model_->getDeviceObject())
                    device->setRealtimeNotesWhenStopped(false);
            }
            const int length = (status & 0xF0) == 0xC0 ? 2 : 3;
            model_->routeMidi(reinterpret_cast<const uint8_t*>(midi->midiData), length, true,
                              realtime ? -1 : time, 2);
        } else if (event->type == kVstSysExType) {
            auto* sysex = reinterpret_cast<VstMidiSysexEvent*>(event);
            // A dump that does not start as one is not passed on to the unit.
            if (!sysex->sysexDump || sysex->dumpBytes <= 0 || static_cast<uint8_t>(sysex->sysexDump[0]) != 0xF0)
                continue;
            const int time = eventOffsetSamples_ + sysex->deltaFrames;
            latestEventTime_ = std::max(latestEventTime_, time);
            generateMidiClock(time + 1);
            const bool realtime = (sysex->flags & kVstMidiEventIsRealtime) != 0;
            model_->routeMidi(reinterpret_cast<const uint8_t*>(sysex->sysexDump), sysex->dumpBytes, true,
                              realtime ? -1 : time, 2);
        }
    }
    for (int channel = 0; channel < parts && channel < 16; ++channel) {
        if (!pressurePending_[size_t(channel)]) continue;
        pressurePending_[size_t(channel)] = false;
        const uint8_t message[2] = {static_cast<uint8_t>(0xD0 + channel), channelPressure_[size_t(channel)]};
        directDeviceSend(message, 2, latestEventTime_);
    }
    link_.setProcessingThread(0);
    return 1;
}

// ---- parameters, programs, chunks ----

// The host may call these on its audio thread while the message thread decodes what the unit
// sends into the same parameters under the process lock: they take the lock only when it is free
// at once (or already theirs), and otherwise leave the value to its holder.
void CVSTPlugIn::setParameter(VstInt32 index, float value) {
    if (!model_ || !hostValues_.put(index, value)) return;
    hostCopy_.set(index, value);
    Ardent::Threading::Lock* lock = PlugInProcess::lock();
    if (lock && !lock->tryEnter()) return;
    applyHostValues();
    if (lock) lock->leave();
}

float CVSTPlugIn::getParameter(VstInt32 index) {
    if (!model_) return 0.5f;
    hostValues_.watch(index);
    Ardent::Threading::Lock* lock = PlugInProcess::lock();
    if (lock && !lock->tryEnter()) return hostValues_.read(index, 0.5f);
    applyHostValues();
    const float value = boundValue(index);
    hostValues_.show(index, value);
    if (lock) lock->leave();
    return value;
}

void CVSTPlugIn::applyHostValues() {
    hostValues_.applyWaiting([this](int index, float value, uint32_t sets) {
        // Each set the host made counts one echo; of those made while the lock was busy only the
        // last value is applied, so the others count theirs here, as their own calls would have.
        if (sets > 1)
            if (CVSTAutomationObject* slot = model_->getAutomation().getSlot(index))
                for (uint32_t n = 1; n < sets && slot->getEchoCount() > 0; ++n)
                    slot->takeEcho();
        model_->setAutomatedParameter(index, value);
        hostValues_.show(index, boundValue(index));
    });
}

float CVSTPlugIn::boundValue(int index) {
    CParameterInstance* instance = model_ ? model_->getAutomation().getInstance(index) : nullptr;
    return instance ? instance->getNormalized() : 0.5f;
}

void CVSTPlugIn::setProgramName(char* name) {
    if (name) programName_ = name;
}

void CVSTPlugIn::getProgramName(char* name) {
    vst_strncpy(name, programName_.c_str(), kVstMaxProgNameLen);
}

void CVSTPlugIn::getParameterDisplay(VstInt32 index, char* text) {
    if (!text) return;
    // A value the host set while the lock was busy is shown, not the one before it: a host reads
    // the text right after it sets a value, on its own thread, as it does for a value's text.
    PlugInProcess::Guard guard;
    text[0] = 0;
    if (!model_) return;
    applyHostValues();
    model_->getHostParameterDisplay(index, text, kHostParameterText);
}

void CVSTPlugIn::getParameterName(VstInt32 index, char* text) {
    if (!text) return;
    text[0] = 0;
    if (model_) model_->getHostParameterName(index, text, kHostParameterText);
}

void CVSTPlugIn::getParameterTextForValue(VstInt32 index, float value, char* text) {
    if (!text) return;
    PlugInProcess::Guard guard;
    text[0] = 0;
    if (model_) model_->getHostParameterTextForValue(index, value, text, kHostParameterText);
}

VstInt32 CVSTPlugIn::getChunk(void** data, bool) {
    PlugInProcess::Guard guard;
    if (!model_ || !data) return 0;
    applyHostValues();
    return static_cast<VstInt32>(model_->saveState(reinterpret_cast<uint8_t**>(data)));
}

VstInt32 CVSTPlugIn::setChunk(void* data, VstInt32 byteSize, bool) {
    PlugInProcess::Guard guard;
    if (!model_ || byteSize < 0 || (!data && byteSize > 0)) return 0;
    // Values the host set before the state are older than it.
    applyHostValues();
    const uint32_t result = model_->loadState(static_cast<const uint8_t*>(data), static_cast<uint32_t>(byteSize));
    // Every index, read yet or not: a host reads them all right after the load, and a read while
    // the lock is busy answers what is shown.
    // The display update, once the host's call returned, has the host read them again: its copy is
    // the state's.
    for (int index = 0; index < numParams; ++index) {
        hostValues_.show(index, boundValue(index));
        hostCopy_.set(index, boundValue(index));
    }
    stateDisplayWaiting_.store(true, std::memory_order_release);
    return static_cast<VstInt32>(result);
}

bool CVSTPlugIn::canParameterBeAutomated(VstInt32 index) {
    if (useParameterMapping_) return true;
    return model_ && model_->getAutomation().getInstance(index) != nullptr;
}

bool CVSTPlugIn::getParameterProperties(VstInt32 index, VstParameterProperties* properties) {
    if (!properties) return false;
    properties->flags |= kVstParameterUsesFloatStep;
    CParameterInstance* instance = model_ ? model_->getAutomation().getInstance(index) : nullptr;
    // Host values run from 0 to 1: one step of the instance's range is 1 / range there.
    if (instance && instance->getRange() > 0.0f) {
        const float step = 1.0f / instance->getRange();
        properties->stepFloat = step;
        properties->smallStepFloat = step;
        properties->largeStepFloat = step;
    }
    char label[kHostParameterText] = "(free)";
    if (canParameterBeAutomated(index)) getParameterName(index, label);
    vst_strncpy(properties->label, label, sizeof properties->label);
    vst_strncpy(properties->shortLabel, label, sizeof properties->shortLabel);
    CParameter* parameter = instance ? instance->getParameter() : nullptr;
    if (parameter && parameter->isPerPart()) {
        properties->category = static_cast<VstInt16>(instance->getPart() + 1);
        std::snprintf(properties->categoryLabel, sizeof properties->categoryLabel, "Part %02d",
                      instance->getPart() + 1);
    } else {
        properties->category = 0;
    }
    return true;
}

// ---- pins and identity ----

bool CVSTPlugIn::getInputPinProperties(VstInt32 index, VstPinProperties* properties) {
    if (!properties || index < 0 || index >= cEffect.numInputs) return false;
    std::snprintf(properties->label, sizeof properties->label, "Orvix In %1d", index + 1);
    setPinShortLabel(properties, index);
    return true;
}

bool CVSTPlugIn::getOutputProperties(VstInt32 index, VstPinProperties* properties) {
    if (!properties || index < 0 || index >= cEffect.numOutputs) return false;
    std::snprintf(properties->label, sizeof properties->label, "Orvix NX %1d", index / 2 + 1);
    setPinShortLabel(properties, index);
    return true;
}

VstInt32 CVSTPlugIn::getNumMidiInputChannels() {
    return modelRow_->partCount;
}

VstInt32 CVSTPlugIn::getNumMidiOutputChannels() {
    return modelRow_->partCount;
}

bool CVSTPlugIn::getEffectName(char* name) {
    vst_strncpy(name, modelRow_->name, kVstMaxEffectNameLen);
    return true;
}

bool CVSTPlugIn::getVendorString(char* text) {
    vst_strncpy(text, kVendor, kVstMaxVendorStrLen);
    return true;
}

bool CVSTPlugIn::getProductString(char* text) {
    vst_strncpy(text, modelRow_->name, kVstMaxProductStrLen);
    return true;
}

VstInt32 CVSTPlugIn::canDo(char* text) {
    if (!text) return 0;
    for (const char* t : kCanDo)
        if (std::strcmp(text, t) == 0) return 1;
    for (const char* t : kCannotDo)
        if (std::strcmp(text, t) == 0) return -1;
    return 0;
}

VstIntPtr CVSTPlugIn::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    if (index == fourCharCode("stCA") && value == fourCharCode("Whee"))
        return editor && editor->onWheel(opt) ? 1 : 0;
    if (index == fourCharCode("FXPN") && value == fourCharCode("OffY")) return editor ? 1 : 0;
    if (index != fourCharCode("ardn")) return 0;
    if (value == fourCharCode("iosz")) {
        if (!ptr) return 0;
        setIOBlockSize(*static_cast<const int32_t*>(ptr));
        return 1;
    }
    if (value == fourCharCode("gpfs")) {
        if (!ptr || !model_) return 0;
        const auto* path = static_cast<const char*>(ptr);
        const size_t length = strnlen(path, kMaxParameterPath);
        if (length == kMaxParameterPath) return 0;
        if (!std::isfinite(opt) || opt <= -2147483648.0f || opt >= 2147483647.0f) return 0;
        return reinterpret_cast<VstIntPtr>(
            model_->findParameterInstance(std::string(path, length), static_cast<int32_t>(opt)));
    }
    return 0;
}

// ---- module folder, help ----

void CVSTPlugIn::findModuleFolder() {
    char path[4096] = {};
    const DWORD length = GetModuleFileNameA(PlugInProcess::moduleHandle(), path, sizeof path);
    std::string folder = length > 0 && length < sizeof path ? std::string(path, length) : std::string();
    const size_t cut = folder.find_last_of("/\\");
    moduleFolder_ = cut == std::string::npos ? std::string("./") : folder.substr(0, cut + 1);
}

const char* CVSTPlugIn::helpDocumentFor(const char* hostProduct) {
    for (const HelpDocument& d : kHelpDocuments) {
        const bool match = d.ignoreCase ? startsWithIgnoringCase(hostProduct, d.productPrefix)
                                        : std::strncmp(hostProduct ? hostProduct : "", d.productPrefix,
                                                       std::strlen(d.productPrefix)) == 0;
        if (match) return d.document;
    }
    return kSetupGuide;
}

void CVSTPlugIn::openHelp() {
    const std::string path = expandPathMacros(helpDocumentFor(hostProduct_));
    // A macro whose folder cannot be had is left in the text: nothing to open then.
    if (path.empty() || path[0] == '{') return;
    ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// ---- panel part and poll ----

void CVSTPlugIn::setPanelPart(int part) {
    PlugInProcess::Guard guard;
    if (model_) model_->setParameterValue("Multi Parameters/Panel Part", 0, part, false);
}

int CVSTPlugIn::getPanelPart() {
    CParameter* parameter = model_ ? model_->findParameter("Multi Parameters/Panel Part") : nullptr;
    return parameter ? parameter->getPosition(0) : 0;
}

void CVSTPlugIn::poll() {
    if (!model_) return;
    applyHostValues();
    showPendingTempo();
    const bool playing = playing_.load();
    if (playing != lastPlayingSent_) {
        lastPlayingSent_ = playing;
        setPositionSent(playingParameter_, playing ? 1 : 0);
    }
    if (pagesAwaited_ && !OrvixFirmwarePack::sharedReadPending()) lookForWelcomePages();
    model_->pollConnection();
    // A unit that connects after the host resumed (another instance let it go, or it was plugged
    // in later) brings its own period into the delay; the host hears of it here.
    if (!suspended_) {
        CDeviceObjectInterface* device = model_->getDeviceObject();
        if (device && device->isOpen() && !device->isSuspended()) followDeviceLatency();
    }
    link_.showPendingWarnings();
    // What the unit changed shows in the host's reads while the lock is busy.
    hostValues_.showWatched([this](int index) { return boundValue(index); });
    reportOwnChanges();
    if (stateDisplayWaiting_.exchange(false, std::memory_order_acq_rel)) updateDisplay();
}

void CVSTPlugIn::reportOwnChanges() {
    constexpr size_t kFewChanges = 8;
    CVSTAutomation& automation = model_->getAutomation();
    const int count = std::min(numParams, hostCopy_.size());
    if (!hostCopyTaken_) {
        hostCopyTaken_ = true;
        ownChanges_.reserve(size_t(count));
        for (int index = 0; index < count; ++index)
            if (!hostValues_.isWaiting(index)) hostCopy_.set(index, boundValue(index));
        return;
    }
    ownChanges_.clear();
    for (int index = 0; index < count; ++index) {
        CParameterInstance* instance = automation.getInstance(index);
        // A value the host set that waits for the lock is newer than the parameter.
        if (!instance || hostValues_.isWaiting(index)) continue;
        if (instance->normalizedToValue(hostCopy_.get(index)) == instance->getPosition()) continue;
        const float value = instance->getNormalized();
        hostCopy_.set(index, value);
        ownChanges_.emplace_back(index, value);
    }
    if (ownChanges_.empty()) return;
    const bool few = ownChanges_.size() <= kFewChanges;
    for (const auto& [index, value] : ownChanges_) {
        if (few) beginEdit(index);
        callHost(audioMasterAutomate, index, 0, nullptr, value);
        if (few) endEdit(index);
    }
    if (!few) updateDisplay();
}

// ---- notifications ----

void CVSTPlugIn::automationValueChanged(CNotificationCaster*, int hostIndex, float value) {
    hostCopy_.set(hostIndex, value);
    setParameterAutomated(hostIndex, value);
}

void CVSTPlugIn::automationBeginEdit(CNotificationCaster*, int hostIndex) {
    beginEdit(hostIndex);
}

void CVSTPlugIn::automationEndEdit(CNotificationCaster*, int hostIndex) {
    endEdit(hostIndex);
}

void CVSTPlugIn::displayChanged() {
    updateDisplay();
}

void CVSTPlugIn::parameterValueChanged(CNotificationCaster* caster, int part) {
    notificationReceived(caster, part);
}

void CVSTPlugIn::notificationReceived(CNotificationCaster* caster, int part) {
    CDeviceObjectInterface* device = model_ ? model_->getDeviceObject() : nullptr;
    bool latencyChange = isCaster(caster, pluginLatencyParameter_) && part == 0 && !liveMode_;
    if (isCaster(caster, liveModeParameter_) && part == 0) {
        liveMode_ = liveModeParameter_->getPosition(0) != 0;
        if (liveMode_) {
            if (device) {
                device->setLuxuryLatencyOffset(0);
                device->push(kAllSoundOff, 3, -1, 2);
            }
            setInitialDelay(deviceLatency());
            ioChanged();
            return;
        }
        latencyChange = true;
    }
    if (latencyChange) {
        if (device) device->push(kAllSoundOff, 3, -1, 2);
        allSoundOffPending_ = true;
        const int offset = (pluginLatencyParameter_ ? pluginLatencyParameter_->getPosition(0) : 0) * 1024;
        if (device) device->setLuxuryLatencyOffset(offset);
        if (deviceLatency() != cEffect.initialDelay) {
            setInitialDelay(deviceLatency());
            ioChanged();
        }
        return;
    }
    if (isCaster(caster, ioConfigurationParameter_)) {
        if (part == 0) ioConfigurationChanged(ioConfigurationParameter_->getPosition(0));
        return;
    }
    if (isCaster(caster, welcomeTypeParameter_) && part == 0) {
        if (welcomeTypeParameter_->getValue(0) == 0 && !preferences_->getBool("ShowChanges"))
            setPositionSent(welcomeDisplayParameter_, 0);
        return;
    }
    if (isCaster(caster, welcomeDontShowParameter_) && part == 0) {
        if (welcomeDontShowParameter_->getValue(0) != 1) return;
        const int type = welcomeTypeParameter_->getValue(0);
        if (type == 0) {
            preferences_->setBool("ShowChanges", false);
            setPositionSent(welcomeDisplayParameter_, 0);
        } else if (type == 1) {
            preferences_->setBool("ShowWelcome", false);
            if (preferences_->getBool("ShowChanges"))
                setPositionSent(welcomeTypeParameter_, 0);
            else
                setPositionSent(welcomeDisplayParameter_, 0);
        }
        return;
    }
    if (isCaster(caster, panelPartParameter_))
        callHost(audioMasterVendorSpecific, fourCharCode("ardn"), fourCharCode("NtPC"), nullptr, 0.0f);
}

// ---- output routing ----

void CVSTPlugIn::resetOutput(const char* third, const char* second, int part, int limit, bool above) {
    CParameter* thirdParameter = model_->findParameter(third);
    if (!thirdParameter) return;
    const int position = thirdParameter->getPosition(part);
    if (above ? position <= limit : position < limit) return;
    thirdParameter->setValueFromText(part, "USB1 L+R", true);
    if (CParameter* secondParameter = model_->findParameter(second))
        secondParameter->setValueFromText(part, "USB1 L+R", true);
    if (CVSTEditor* window = getEditorWindow()) {
        if (above)
            window->addOutputReset(part);
        else
            window->setSurroundReset();
    }
}

void CVSTPlugIn::fixOutputRouting(int part) {
    if (!model_) return;
    if (modelRow_->modelId == 1) {
        resetOutput("Multi Part Parameter/gl Output Select Control3", "Multi Part Parameter/gl Output Select Control2",
                    part, 8, true);
        resetOutput("Global Surround/gl Output Control3", "Global Surround/gl Output Control2", 0, 9, false);
    } else {
        resetOutput("Multi Part Parameter/Output Select Control3", "Multi Part Parameter/Output Select Control2",
                    part, 14, true);
        resetOutput("Global Surround/Output Control3", "Global Surround/Output Control2", 0, 15, false);
    }
}
