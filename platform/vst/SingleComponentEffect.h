// A plug-in whose component and edit controller are one object, in the shape of the VST 3.5
// SDK's SingleComponentEffect: IComponent, IAudioProcessor, IEditController and IEditController2
// on one reference count. It keeps the host context from initialize, the component handler,
// the bus lists and the process set-up; every other operation answers the SDK's default, for a
// derived plug-in to override.
//
// IComponent and IEditController name initialize and terminate alike: one override serves both.
// They name setState and getState alike too, but a host calls them with different states (the
// component's, which is the sound, and the controller's own); one override would let whichever the
// host applies last win. So each interface's pair reaches its own operations here:
// setComponentData/getComponentData and setControllerData/getControllerData.
#pragma once

#include "platform/vst/IAudioProcessor.h"
#include "platform/vst/IComponent.h"
#include "platform/vst/IEditController.h"
#include "platform/vst/VstBus.h"

namespace Steinberg::Vst {

// IComponent's state calls, under names of their own.
class ComponentStateCalls : public IComponent {
public:
    tresult PLUGIN_API setState(IBStream* state) final { return setComponentData(state); }
    tresult PLUGIN_API getState(IBStream* state) final { return getComponentData(state); }
    virtual tresult setComponentData(IBStream* state) = 0;
    virtual tresult getComponentData(IBStream* state) = 0;
};

// IEditController's state calls, under names of their own.
class ControllerStateCalls : public IEditController {
public:
    tresult PLUGIN_API setState(IBStream* state) final { return setControllerData(state); }
    tresult PLUGIN_API getState(IBStream* state) final { return getControllerData(state); }
    virtual tresult setControllerData(IBStream* state) = 0;
    virtual tresult getControllerData(IBStream* state) = 0;
};

class SingleComponentEffect : public FObject,
                              public ComponentStateCalls,
                              public IAudioProcessor,
                              public ControllerStateCalls,
                              public IEditController2 {
public:
    SingleComponentEffect();
    ~SingleComponentEffect() override;

    // ---- FUnknown: answers FUnknown, IDependent, IPluginBase, IComponent, IAudioProcessor,
    // IEditController and IEditController2 ----
    tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return FObject::addRef(); }
    uint32 PLUGIN_API release() override { return FObject::release(); }

    // ---- IPluginBase ----
    // Keeps the context; kResultFalse when already initialised.
    tresult PLUGIN_API initialize(FUnknown* context) override;
    // Empties the bus lists and lets go of the component handler and the context.
    tresult PLUGIN_API terminate() override;

    // ---- IComponent ----
    tresult PLUGIN_API getControllerClassId(TUID classId) override { return kNotImplemented; }
    tresult PLUGIN_API setIoMode(IoMode mode) override { return kNotImplemented; }
    int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override;
    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override;
    tresult PLUGIN_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override {
        return kNotImplemented;
    }
    tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
    tresult PLUGIN_API setActive(TBool state) override { return kResultOk; }
    // IComponent::setState and getState.
    tresult setComponentData(IBStream* state) override { return kNotImplemented; }
    tresult getComponentData(IBStream* state) override { return kNotImplemented; }

    // ---- IAudioProcessor ----
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                          SpeakerArrangement* outputs, int32 numOuts) override;
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 PLUGIN_API getLatencySamples() override { return 0; }
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override;
    tresult PLUGIN_API setProcessing(TBool state) override { return kNotImplemented; }
    tresult PLUGIN_API process(ProcessData& data) override { return kNotImplemented; }
    uint32 PLUGIN_API getTailSamples() override { return kNoTail; }

    // ---- IEditController ----
    tresult PLUGIN_API setComponentState(IBStream* state) override { return kNotImplemented; }
    // IEditController::setState and getState.
    tresult setControllerData(IBStream* state) override { return kNotImplemented; }
    tresult getControllerData(IBStream* state) override { return kNotImplemented; }
    int32 PLUGIN_API getParameterCount() override { return 0; }
    tresult PLUGIN_API getParameterInfo(int32 paramIndex, ParameterInfo& info) override {
        return kResultFalse;
    }
    tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                             String128 string) override {
        return kResultFalse;
    }
    tresult PLUGIN_API getParamValueByString(ParamID id, TChar* string,
                                             ParamValue& valueNormalized) override {
        return kResultFalse;
    }
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override {
        return valueNormalized;
    }
    ParamValue PLUGIN_API plainParamToNormalized(ParamID id, ParamValue plainValue) override {
        return plainValue;
    }
    ParamValue PLUGIN_API getParamNormalized(ParamID id) override { return 0.0; }
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override { return kResultFalse; }
    // Keeps the handler (with a reference), letting go of the previous one.
    tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) override;
    IPlugView* PLUGIN_API createView(FIDString name) override { return nullptr; }

    // ---- IEditController2 ----
    tresult PLUGIN_API setKnobMode(KnobMode mode) override {
        knobMode_ = mode;
        return kResultOk;
    }
    tresult PLUGIN_API openHelp(TBool onlyCheck) override { return kResultFalse; }
    tresult PLUGIN_API openAboutBox(TBool onlyCheck) override { return kResultFalse; }

    // ---- buses ----
    AudioBus* addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    AudioBus* addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventInput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventOutput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    void removeAudioBusses();
    void removeEventBusses();
    void removeAllBusses();
    // The list of that type and direction, or null for an unknown one.
    BusList* getBusList(MediaType type, BusDirection dir);

    // ---- edits through the component handler; kResultFalse without one ----
    tresult beginEdit(ParamID id);
    tresult performEdit(ParamID id, ParamValue valueNormalized);
    tresult endEdit(ParamID id);
    IComponentHandler* getComponentHandler() const { return componentHandler_.get(); }
    FUnknown* getHostContext() const { return hostContext_.get(); }
    KnobMode getKnobMode() const { return knobMode_; }
    const ProcessSetup& getProcessSetup() const { return processSetup; }

protected:
    ProcessSetup processSetup{kRealtime, kSample32, 1024, 44100.0};
    BusList audioInputs{kAudio, kInput};
    BusList audioOutputs{kAudio, kOutput};
    BusList eventInputs{kEvent, kInput};
    BusList eventOutputs{kEvent, kOutput};

private:
    IPtr<FUnknown> hostContext_;
    IPtr<IComponentHandler> componentHandler_;
    KnobMode knobMode_ = kCircularMode;
};

} // namespace Steinberg::Vst
