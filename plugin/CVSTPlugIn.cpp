// Construction, preferences, host profiles and destruction of the plug-in object.
#include "plugin/CVSTPlugIn.h"

#include "editor/EBitmapManager.h"
#include "editor/EPreferenceObject.h"
#include "editor/EViewManager.h"
#include "model/DeviceRetirement.h"
#include "model/InternalParameterFactory.h"
#include "model/IssueRecorder.h"
#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/RemoteDevice.h"
#include "model/VSTAutomation.h"
#include "model/VSTAutomationObject.h"
#include "platform/win32/Thread.h"
#include "plugin/CVSTEditor.h"
#include "plugin/FlightRecorder.h"
#include "plugin/HostProfiles.h"
#include "plugin/IssueBlocks.h"
#include "plugin/PlugInIssueRecorder.h"
#include "plugin/PlugInPreferences.h"
#include "plugin/PlugInProcess.h"
#include "plugin/PlugInServices.h"
#include "plugin/UnshownNotices.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kFlightHeaderBlock = fourCharCode("FRHd");
constexpr int32_t kFlightRingBlock = fourCharCode("FRec");
constexpr int32_t kSequencerInfoBlock = fourCharCode("Snfo");
// A host keys VST 2 plug-ins by this id: each model has its own, the one its RTAS description
// carries too, so that both shells installed side by side are listed and reopened as themselves.
constexpr VstInt32 kUniqueId = CCONST('O', 'C', 'P', ' ');
constexpr VstInt32 kCompactUniqueId = CCONST('O', 'C', 'P', 'B');

// The view layer draws in software here; the switch is kept so that a user's stored choice
// survives, as the preference has always been written only when it was set.
std::atomic<bool> gDirect2DOff{false};

std::string format(const char* pattern, long value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A host text: the host's answer when it gave one, cut to what the member holds.
void takeHostText(char* member, size_t size, bool answered, const char* text) {
    if (answered) vst_strncpy(member, text, size);
}

} // namespace

CVSTPlugIn::CVSTPlugIn(audioMasterCallback audioMaster, const ModelDescriptor* model)
    : CVSTPlugInBase(audioMaster, 1, kMappedParameters), modelRow_(model ? model : &kModelTable[0]) {
    std::strcpy(hostVendor_, "no vendor name given");
    std::strcpy(hostProduct_, "no product name given");
    if (!audioMaster) return;

    {
        PlugInProcess::Guard guard;
        if (!PlugInProcess::firstInstance()) {
            const Ardent::Issues::FlightHeader& header = Ardent::Issues::flightRecorderHeader();
            Ardent::Issues::registerMemoryBlock(kFlightHeaderBlock, &header, sizeof header);
            Ardent::Issues::registerMemoryBlock(kFlightRingBlock, Ardent::Issues::flightRecorderRing(),
                                                Ardent::Issues::kFlightRingBytes);
            PlugInProcess::setFirstInstance(this);
            Ardent::Issues::registerHandlerBlock(kSequencerInfoBlock, "Sequencer Info", sequencerInfoHandler,
                                                 this);
            ownsSequencerInfo_ = true;
        }
    }

    creatingThread_ = GetCurrentThreadId();
    log(std::string("Plugin Version: ") + kVersion);
    blockSize = 256;

    char can[] = "sendVstTimeInfo";
    hostSendsTimeInfo_ = canHostDo(can) >= 0;
    log(hostSendsTimeInfo_ ? "host canDo sendVstTimeInfo" : "host can't do sendVstTimeInfo");

    // The host writes up to 64 characters by the ABI; the buffers leave room for careless hosts.
    char text[kHostTextSize + 64] = {};
    takeHostText(hostVendor_, sizeof hostVendor_, getHostVendorString(text), text);
    log(std::string("HostVendor: ") + hostVendor_);
    std::memset(text, 0, sizeof text);
    takeHostText(hostProduct_, sizeof hostProduct_, getHostProductString(text), text);
    log(std::string("HostProduct: ") + hostProduct_);
    hostVendorVersion_ = getHostVendorVersion();
    log(format("HostVendorVersion: %ld", hostVendorVersion_));
    log(format("HostLanguage: %d", getHostLanguage()));

    std::string registration = std::string("Orvix Control in ") + hostVendor_ + " " + hostProduct_ + " (" +
                               std::to_string(hostVendorVersion_) + ")";
    if (registration.size() > kRegistrationNameMax) registration.resize(kRegistrationNameMax);
    registerApplication(registration.c_str(), kVersion);

    preferences_ = std::make_unique<EPreferenceObject>(kPlugInPreferenceKey);
    declarePlugInPreferences(*preferences_);
    preferences_->loadAll();
    preferenceStore_ = std::make_unique<CPreferenceStoreOnObject>(*preferences_);

    bitmapManager_ = std::make_unique<EBitmapManager>();
    viewManager_ = std::make_unique<EViewManager>();

    syncToHost_ = preferences_->getBool("SyncToHost");
    log(syncToHost_ ? "SyncToHost enabled, will generate Midiclock" : "SyncToHost disabled, no Midiclock!");

    applyHostProfile(hostVendor_, hostProduct_, hostVendorVersion_);

    tempo_ = 120.0;
    samplesPerClock_ = 918.75f;
    programName_ = kProgramName;
    checkBufferSize_ = preferences_->getBool("CheckBufferSize");

    if (std::strcmp(hostProduct_, "Logic") == 0 && std::strcmp(hostVendor_, "Emagic") == 0 &&
        hostVendorVersion_ <= 5000)
        ioMode_ = 1;
    if (std::strcmp(hostProduct_, "Fruity Wrapper") == 0 &&
        (std::strcmp(hostVendor_, "Image-Line") == 0 || hostVendor_[0] == 0) &&
        (hostVendorVersion_ == 0 || hostVendorVersion_ >= 10000)) {
        if (preferences_->getBool("ShowFL10StereoWarning")) askFlStudioStereo();
        if (preferences_->getBool("Fl10StereoVersion")) ioMode_ = 2;
    }

    if (CPlugInLibrarianFactory* librarians = plugInLibrarianFactory()) {
        parameterFactory_ = librarians->createParameterFactory();
        model_ = std::make_unique<CRemoteDevice>(librarians->createLibrarian());
        model_->setInternalParameterFactory(parameterFactory_.get());
    } else {
        model_ = std::make_unique<CRemoteDevice>();
    }
    link_.setModel(model_.get());
    model_->setPreferences(preferenceStore_.get());
    // Stateless and never destroyed: a model released late at exit may still open a unit's key.
    static CRegistryPreferenceKeys* const unitKeys = new CRegistryPreferenceKeys();
    model_->setPreferenceKeyFactory(unitKeys);
    model_->setIssueRecorder(&plugInIssueRecorder());
    if (CDeviceObjectFactory* factory = plugInDeviceObjectFactory()) model_->setDeviceObjectFactory(factory);
    if (CDeviceManagerInterface* manager = plugInDeviceManager()) model_->setDeviceManager(manager);
    model_->setOwnsSequencerInfo(ownsSequencerInfo_);
    model_->setModelDescriptor(modelRow_);

    useParameterMapping_ = preferences_->getBool("UseParameterMapping");
    if (callHost(audioMasterVendorSpecific, fourCharCode("ardn"), fourCharCode("VST3"), nullptr, 0.0f) == 1) {
        useParameterMapping_ = false;
        mappingOffHost_ = true;
    }
    if (equalsIgnoringCase(hostVendor_, "Ableton") && equalsIgnoringCase(hostProduct_, "Live") &&
        hostVendorVersion_ > 8000) {
        useParameterMapping_ = false;
        mappingOffHost_ = true;
    }
    if (std::strncmp(hostVendor_, "FXPansion/Tessel Digital GmbH", 29) == 0 &&
        std::strncmp(hostProduct_, "RTAS Wrapper", 12) == 0) {
        useParameterMapping_ = false;
        rtasHost_ = true;
    }
    numParams = cEffect.numParams = useParameterMapping_ ? kMappedParameters : kAllParameters;
    log(useParameterMapping_ ? "Using Parameter Mapping" : "Not using Parameter Mapping");
    model_->setUseParameterMapping(useParameterMapping_);
    model_->setRtasHost(rtasHost_);
    model_->setMappingOffHost(mappingOffHost_);

    setUniqueID(modelRow_->modelId == 1 ? kCompactUniqueId : kUniqueId);

    // A user's stored latency values never reach a running instance.
    preferences_->setEnum("LuxuryLatencyOffset", kLuxuryLatencyOffset, nullptr);
    preferences_->setEnum("Latency", preferences_->getInt("LuxuryLatencyOffset"), nullptr);
    preferences_->setBool("SyncToHost", true);
    preferences_->setBool("UseSampleRateConverter", true);
    latency_ = preferences_->getInt("Latency");
    setInitialDelay(latency_);
    log(format("setInitialDelay(%ld)", latency_));

    isSynth(true);
    gDirect2DOff = preferences_->getBool("DisableD2D");
    canProcessReplacing(true);
    programsAreChunks(true);
    setRealtimeQualities(0);
    setOfflineQualities(0);

    if (std::strcmp(hostProduct_, "Live") == 0) {
        int32_t record[5] = {fourCharCode("AbLi"), 5, 24, 0, 3};
        callHost(audioMasterVendorSpecific, 0, 0, record, 0.0f);
    }

    if (ioMode_ == 1 || ioMode_ == 2) {
        const int inputs = ioMode_ == 1 ? 0 : 2;
        setNumInputs(inputs);
        setNumOutputs(2);
        model_->setNumInputs(unsigned(inputs));
        model_->setNumOutputs(2u);
    } else {
        setNumInputs(modelRow_->audioInputs);
        setNumOutputs(modelRow_->audioOutputs);
        model_->setNumInputs(unsigned(modelRow_->audioInputs));
        model_->setNumOutputs(unsigned(modelRow_->audioOutputs));
        long in = 2, out = 6;
        if (CDeviceObjectInterface* device = model_->getDeviceObject()) {
            in = device->getNumInputs();
            out = device->getNumOutputs();
        } else {
            in = long(model_->getNumInputs());
            out = long(model_->getNumOutputs());
        }
        char line[64];
        std::snprintf(line, sizeof line, "configuring %ld IN/%ld OUT", in, out);
        log(line);
    }

    auto* editorWindow = new CVSTEditor(this, this);
    if (std::strcmp(hostProduct_, "Fruity Wrapper") == 0) editorWindow->setKnobMode(2);
    // The process's locale stays the host's: every number here is formatted without it.
}

CVSTPlugIn::~CVSTPlugIn() {
    PlugInProcess::Guard guard;
    if (ownsSequencerInfo_) Ardent::Issues::unregisterIssueBlock(kSequencerInfoBlock);
    if (PlugInProcess::firstInstance() == this) {
        Ardent::Issues::unregisterIssueBlock(kFlightRingBlock);
        Ardent::Issues::unregisterIssueBlock(kFlightHeaderBlock);
        PlugInProcess::setFirstInstance(nullptr);
    }
    delete editor;
    editor = nullptr;
    viewManager_.reset();
    bitmapManager_.reset();
    if (preferences_) {
        if (!gDirect2DOff) preferences_->removeBool("DisableD2D");
        preferences_->setEnum("Latency", cEffect.initialDelay, nullptr);
    }
    if (model_) {
        // Nothing of this object is reached from the model once it goes: its listeners leave, and the
        // preferences, which stay this object's and are written now, are no longer read.
        for (CParameter* parameter :
             {liveModeParameter_, pluginLatencyParameter_, panelPartParameter_, ioConfigurationParameter_,
              welcomeTypeParameter_, welcomeDontShowParameter_})
            if (parameter) parameter->removeListener(this);
        // Only a bound slot's parameter reports to the slot's listeners.
        CVSTAutomation& automation = model_->getAutomation();
        for (int index = 0; index < CVSTAutomation::kSlots; ++index)
            if (automation.getInstance(index))
                if (CVSTAutomationObject* slot = automation.getSlot(index)) slot->removeListener(this);
        link_.setModel(nullptr);
        model_->setPreferences(nullptr);
        // Letting the unit go, the bank locations and thousands of parameters take tens of
        // milliseconds: a host that deletes several instances does not wait for them. A process
        // that ends finishes the job first (the library's end hurries the retirement thread).
        // Registered after the statics a teardown uses, so it runs before they go.
        static const bool finishesAtExit = std::atexit([] { DeviceRetirement::hurry(); }) == 0;
        (void)finishesAtExit;
        std::shared_ptr<CRemoteDevice> model(std::move(model_));
        std::shared_ptr<CInternalParameterFactory> factory(std::move(parameterFactory_));
        DeviceRetirement::hand([model, factory]() mutable {
            model.reset();
            factory.reset();
        });
    }
    preferenceStore_.reset();
    preferences_.reset();
    // The last one: what the writes handed above fail to store (its caches, its preferences) can
    // no longer be shown, so it is kept for the next start. Handed from a job, the keeping comes
    // after the writes the teardown itself hands on.
    if (PlugInProcess::openCount() == 0)
        DeviceRetirement::hand([] {
            DeviceRetirement::hand([] {
                if (PlugInProcess::openCount() == 0) PlugInNotices::keepPending();
            });
        });
}

VstIntPtr CVSTPlugIn::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
    // Audio-thread calls never wait; close takes the lock itself.
    case effProcessEvents:
    case effClose:
    case effStartProcess:
    case effStopProcess:
    case effGetTailSize:
    case effGetVstVersion:
        return CVSTPlugInBase::dispatcher(opcode, index, value, ptr, opt);
    default: {
        PlugInProcess::Guard guard;
        return CVSTPlugInBase::dispatcher(opcode, index, value, ptr, opt);
    }
    }
}

void CVSTPlugIn::log(const std::string& line) {
    logLines_.push_back(line);
}

void CVSTPlugIn::applyHostProfile(const char* hostVendor, const char* hostProduct, VstInt32 hostVersion) {
    timeInfoCompensation_ = preferences_->getBool("HostDoesTimeInfoLatencyCompensation");
    eventCompensation_ = preferences_->getBool("HostDoesEventLatencyCompensation");
    checkDevicePeriod_ = false;
    char can[] = "sendVstMidiEventFlagIsRealtime";
    realtimeEvents_ = canHostDo(can) == 1;
    const HostProfile* row = findHostProfile(hostVendor, hostProduct);
    if (!row) return;
    if (hostVersion >= row->minimumVersion) {
        timeInfoCompensation_ = row->timeInfoCompensation;
        eventCompensation_ = row->eventCompensation;
        blockFactor_ = row->blockFactor;
        if (row->realtimeEvents) realtimeEvents_ = true;
        checkDevicePeriod_ = row->checkDevicePeriod;
    } else {
        timeInfoCompensation_ = !row->timeInfoCompensation;
        eventCompensation_ = !row->eventCompensation;
    }
}

void CVSTPlugIn::askFlStudioStereo() {
    Ardent::MsgBoxTexts box;
    box.caption = "Orvix NX Output configuration";
    box.text = "This version of FL Studio does not support delay compensated individual outs anymore.\n\n"
               "Switch Orvix Control to STEREO for compatibility?";
    box.iconKind = Ardent::MsgBoxTexts::kWarning;
    box.buttonKind = Ardent::MsgBoxTexts::kYesNo;
    box.checkBox = true;
    box.firstButtonCaption = "Use Stereo";
    box.secondButtonCaption = "Cancel";
    const int32_t result = box.show();
    if (result & Ardent::MsgBoxTexts::kTicked) preferences_->setBool("ShowFL10StereoWarning", false);
    preferences_->setBool("Fl10StereoVersion", (result & Ardent::MsgBoxTexts::kConfirmed) != 0);
}

bool CVSTPlugIn::sequencerInfoHandler(int32_t, const char*, void* user, const uint8_t** data,
                                      uint32_t* length) {
    auto* self = static_cast<CVSTPlugIn*>(user);
    if (!self || !data || !length) return false;
    size_t total = 1;
    for (const std::string& line : self->logLines_)
        total += line.size() + 2;
    auto buffer = std::make_unique<uint8_t[]>(total);
    size_t at = 0;
    for (const std::string& line : self->logLines_) {
        std::memcpy(buffer.get() + at, line.data(), line.size());
        at += line.size();
        buffer[at++] = '\r';
        buffer[at++] = '\n';
    }
    buffer[at] = 0;
    self->sequencerInfo_ = std::move(buffer);
    *data = self->sequencerInfo_.get();
    *length = static_cast<uint32_t>(total);
    return true;
}

std::string CVSTPlugIn::getEditorDescriptionName() const {
    return modelRow_ && modelRow_->editorResource ? modelRow_->editorResource : "";
}

CVSTEditor* CVSTPlugIn::getEditorWindow() const {
    return dynamic_cast<CVSTEditor*>(editor);
}
