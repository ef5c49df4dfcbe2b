// What a VST 3 host creates from either class of the shell's factory: one single-component effect
// (component and edit controller in one object) that owns one instance of the base library's VST 2
// plug-in, created through the shell's bound entry at initialize and destroyed at terminate. VST 3
// calls become the plug-in's VST 2.4 operations; the plug-in's host calls come back through
// Vst3HostCallback, which finds its wrapper in the plug-in's AEffect `user` field.
//
// The plug-in is reached only through the virtual tables of AudioEffectX and CVSTPlugInBase, and a
// parameter instance only through CParameterInstance's: the shell links none of their code.
//
// Lifecycle: created (0) -> initialize -> initialised (1) -> setActive(true) -> active (2); back
// down through setActive(false) and terminate (which passes through 1 from 2). Threads: process
// runs on the host's audio thread and is the only caller of the plug-in's setParameter through
// parameter changes, of processEvents and processReplacing; everything else runs on the host's
// user-interface thread. The UI thread's MIDI (pressure, pitch-bend and own control change
// parameters) reaches the audio thread through a small queue, so only the audio thread adds to the
// event list. Calls to the host's handler are made on the host's thread only.
//
// Extra parameter identifiers: 0x100000 + channel x 4,096 + m (m 0..127 control change, 128
// channel pressure, 129 pitch bend); identifiers below 0x100000 are the plug-in's parameter indexes.
// A controller the unit's map gives a parameter without a host index has its own hidden control
// change parameter, listed after the pressure and bend parameters, so that a host that maps
// controllers onto parameters has one to send it to; the earlier identifiers keep their places.
#pragma once

#include <atomic>

#include "platform/vst/AEffectX.h"
#include "platform/vst/IPlugView.h"
#include "platform/vst/IUnitInfo.h"
#include "platform/vst/SingleComponentEffect.h"
#include "shell/ControllerMidiQueue.h"
#include "shell/ILegacyEvent.h"
#include "shell/ReportedValues.h"
#include "shell/Vst2EventList.h"

#include <memory>
#include <thread>
#include <vector>

class CParameterInstance;
class CVSTPlugInBase;
class VST3WrapperEditor;

class VST3Wrapper : public Steinberg::Vst::SingleComponentEffect,
                    public Steinberg::Vst::IMidiMapping,
                    public Steinberg::Vst::IUnitInfo,
                    public ILegacyEvent,
                    public Steinberg::Vst::IAudioPresentationLatency {
public:
    using tresult = Steinberg::tresult;
    using int32 = Steinberg::int32;
    using uint32 = Steinberg::uint32;
    using ParamID = Steinberg::Vst::ParamID;
    using ParamValue = Steinberg::Vst::ParamValue;

    static constexpr ParamID kExtraParameterBase = 0x100000;
    static constexpr ParamID kChannelStride = 4096;
    static constexpr int32 kChannelPressure = 128;
    static constexpr int32 kPitchBend = 129;
    static constexpr int32 kControllers = 128;
    // The largest state a host can hand to setState.
    static constexpr int32 kMaxStateBytes = 16 << 20;

    // The identifier of an extra parameter.
    static constexpr ParamID extraParameterId(int32 channel, int32 kind) {
        return kExtraParameterBase + static_cast<ParamID>(channel) * kChannelStride +
               static_cast<ParamID>(kind);
    }
    // The name of the host program, as the last initialize took it (128 bytes, 8-bit).
    static const char* hostName();

    explicit VST3Wrapper(int32 modelVariant);
    ~VST3Wrapper() override;

    // ---- FUnknown: IUnitInfo, IMidiMapping, ILegacyEvent, IAudioPresentationLatency, then what
    // the single-component effect answers; one reference count ----
    tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) override;
    REFCOUNT_METHODS(SingleComponentEffect)

    // ---- IPluginBase (component and controller alike) ----
    // Creates the plug-in. kInternalError when the shell stands for no model, has no bound entry, or
    // the entry gives no plug-in; the wrapper then stays created (state 0).
    tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    // Deactivates, closes and destroys the plug-in (views opened on it close their editors first).
    tresult PLUGIN_API terminate() override;

    // ---- IComponent ----
    tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override { return Steinberg::kResultOk; }
    tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    // IComponent::setState and getState: the plug-in's state chunk, which is the sound. setState reads
    // the whole stream (up to kMaxStateBytes) before the plug-in sees anything: a failed read or a
    // longer stream answers kResultFalse and changes nothing. Both run while the host processes.
    // The controller's setState and getState are not implemented: the component's state carries
    // everything, and a controller state given after it must not undo it.
    tresult setComponentData(Steinberg::IBStream* state) override;
    tresult getComponentData(Steinberg::IBStream* state) override;
    // The controller is the component: it has the component's values already. kResultOk, so that a
    // host that re-reads the controller's values only when it took the component's state (Ardour)
    // replaces its own stored copy with them.
    tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    // Keeps the handler, and the host's run loop when the handler or the context offers one.
    tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;

    // ---- IAudioProcessor ----
    tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, int32 numIns,
                                          Steinberg::Vst::SpeakerArrangement* outputs,
                                          int32 numOuts) override {
        return Steinberg::kResultFalse;
    }
    uint32 PLUGIN_API getLatencySamples() override;
    // Refuses a maximum block size below 1 and 64-bit samples.
    tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    // Before initialize or setupProcessing, with more samples than the set-up's maximum or buffers the
    // host left out, it silences the outputs it can and calls nothing.
    tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;

    // ---- IAudioPresentationLatency ----
    tresult PLUGIN_API setAudioPresentationLatencySamples(Steinberg::Vst::BusDirection dir, int32 busIndex,
                                                          uint32 latencyInSamples) override;

    // ---- IEditController (VST3WrapperController.cpp) ----
    int32 PLUGIN_API getParameterCount() override;
    tresult PLUGIN_API getParameterInfo(int32 paramIndex, Steinberg::Vst::ParameterInfo& info) override;
    tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                             Steinberg::Vst::String128 string) override;
    tresult PLUGIN_API getParamValueByString(ParamID id, Steinberg::Vst::TChar* string,
                                             ParamValue& valueNormalized) override;
    ParamValue PLUGIN_API getParamNormalized(ParamID id) override;
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;
    tresult PLUGIN_API setKnobMode(Steinberg::Vst::KnobMode mode) override;

    // ---- IMidiMapping ----
    tresult PLUGIN_API getMidiControllerAssignment(int32 busIndex, Steinberg::int16 channel,
                                                   Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                   ParamID& id) override;

    // ---- IUnitInfo ----
    int32 PLUGIN_API getUnitCount() override { return partCount() + 1; }
    tresult PLUGIN_API getUnitInfo(int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
    int32 PLUGIN_API getProgramListCount() override { return 0; }
    tresult PLUGIN_API getProgramListInfo(int32, Steinberg::Vst::ProgramListInfo&) override {
        return Steinberg::kNotImplemented;
    }
    tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID, int32,
                                      Steinberg::Vst::String128) override {
        return Steinberg::kNotImplemented;
    }
    tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID, int32, Steinberg::Vst::CString,
                                      Steinberg::Vst::String128) override {
        return Steinberg::kNotImplemented;
    }
    tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID, int32) override {
        return Steinberg::kResultFalse;
    }
    tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID, int32, Steinberg::int16,
                                           Steinberg::Vst::String128) override {
        return Steinberg::kNotImplemented;
    }
    Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override;
    // Shows part unit - 1 on the plug-in's panel; unit 0 and units above the part count do nothing.
    tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID unitId) override;
    tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                    int32 busIndex, int32 channel, Steinberg::Vst::UnitID& unitId) override;
    tresult PLUGIN_API setUnitProgramData(int32, int32, Steinberg::IBStream*) override {
        return Steinberg::kNotImplemented;
    }

    // ---- own ----
    // audioMaster need-idle: nothing to do (the base library idles its editor itself).
    virtual void idle() {}

    // The plug-in reported a panel part change: tells the host's unit handler the unit now shown,
    // unless this wrapper is selecting a unit itself or the part was reported already.
    void NotifyCurrentPart();
    // The time information for the plug-in's query with these filter flags, from the process
    // context of the running process call; null outside process or without a context.
    VstTimeInfo* UpdateTimeInfo(int32 filter);

    int32 getModelVariant() const { return modelVariant_; }
    // 16 parts for variant 0, 4 for variant 1.
    int32 partCount() const { return modelVariant_ == 1 ? 4 : 16; }
    CVSTPlugInBase* getPlugIn() const { return plugIn_; }
    AEffect* getEffect() const { return effect_; }
    // 0 created or terminated, 1 initialised, 2 active, 3 processing.
    int32 getLifecycleState() const { return state_; }
    int32 getProcessMode() const { return processMode_.load(std::memory_order_relaxed); }
    int32 getPresentationLatency() const { return presentationLatency_; }
    Vst2EventList& getEventList() { return eventList_; }

    // The plug-in reports a value of one of its parameters (audioMasterAutomate). On the thread that
    // initialised the wrapper (the host's user-interface thread) it is the host's edit, unless the
    // host's own call that sets a value is running there: then it waits for the host's next call,
    // as one from the plug-in's own thread inside a gesture does. From any other thread outside a
    // gesture it waits for the next process call, which hands it to the host as an output
    // parameter change.
    void reportValue(ParamID id, ParamValue value);
    // The plug-in's gesture around a value it changed by itself. Off the host's thread (or inside
    // the host's call that sets a value) the edit waits (begin, value, end) for the wrapper's next
    // call on the host's thread that sets nothing, where it goes through the handler with the
    // value the parameter holds then, unless the host holds that value already (the host may have
    // set it meanwhile, or heard of it through an output change or a read); many at once (the
    // unit's banks, a whole sound) go as one values-changed restart instead, which is no edit of
    // the user's. True when the gesture is taken.
    bool beginOwnEdit(ParamID id);
    bool endOwnEdit(ParamID id);
    // True on the thread that initialised the wrapper.
    bool onHostThread() const { return std::this_thread::get_id() == hostThread_; }
    // The plug-in's values or their texts changed (audioMasterUpdateDisplay): the host re-reads them
    // (restartComponent), at once on the host's thread, else at the wrapper's next call there.
    void valuesChanged();
    // The host's handler restarts the component with these flags: at once on the host's thread
    // outside its calls that set a value or load a state, else (the plug-in's own thread, the audio
    // thread: no wait) at the host's run loop's next turn, where the host offers one, or at the
    // wrapper's next call on the host's thread. VST 3 expects the controller's calls to the host on
    // the thread that calls the controller (JUCE asserts it), a new latency too.
    void restart(int32 flags);
    // The host's run loop calls this on its thread, outside its own calls: what waits is told.
    void onRunLoopTimer();

    // Views created by createView tell their wrapper when they go.
    void viewDestroyed(VST3WrapperEditor* view);

private:
    // The plug-in's parameter count (0 without a plug-in).
    int32 pluginParameterCount() const;
    // The parameters before the own control change parameters: the plug-in's, then pressure and
    // bend per part.
    int32 fixedParameterCount() const { return pluginParameterCount() + 2 * partCount(); }
    // Asks the plug-in once for the parameter each part's controller drives, so that the host's
    // lookups (Ardour makes them on its audio thread) are a table's.
    void mapControllers();
    // The parameter instance an own control change parameter stands for; null for any other
    // identifier.
    const CParameterInstance* ownControllerInstance(ParamID id) const;
    // Moves the UI thread's waiting messages into the event list.
    void takeControllerMidi();
    // Hands the values reported off the host's thread to the host (nowhere without output changes).
    void takeReportedValues(Steinberg::Vst::IParameterChanges* outputs);
    void addParameterChanges(Steinberg::Vst::IParameterChanges& changes, int32 lastFrame);
    void addInputEvents(Steinberg::Vst::IEventList& events, int32 lastFrame);
    // The MIDI a parameter identifier from 0x100000 up stands for, at value 0..1; false when it
    // stands for none (channel above 15, kind above 129).
    static bool extraParameterMidi(ParamID id, double value, uint8_t (&bytes)[3], int& count);
    void renderAudio(Steinberg::Vst::ProcessData& data);
    void closeViews();
    // Counts, on the calling thread, the host's calls into the wrapper it is inside (the audio
    // thread's too); zero on the plug-in's own threads.
    struct InHostCall {
        InHostCall() { ++depth; }
        ~InHostCall() { --depth; }
        InHostCall(const InHostCall&) = delete;
        InHostCall& operator=(const InHostCall&) = delete;
        static thread_local int depth;
    };
    // More edits than this waiting at once reach the host as one values-changed restart.
    static constexpr size_t kFewEdits = 8;
    // On the host's thread, outside its calls that set a value: the edits and the restart a change
    // off it left waiting, if any.
    void takeWaitingRestart();
    // Inside a host's call that sets a value (setParamNormalized, a state load) nothing reaches
    // the handler: a host may write what it is told back over the value it is setting. A state load
    // goes on after the component's setState (JUCE gives the controller the component's state and
    // reads every value back within its own call): it lasts until the host's run loop turns, or
    // until the host's thread makes a call no load makes.
    bool insideHostSet() const { return inHostSet_ || inStateLoad_ || loadGoesOn_; }
    // The host's thread makes a call that is no part of a state load.
    void loadOver() {
        if (onHostThread()) loadGoesOn_ = false;
    }
    // Finds the host's run loop (the handler's, else the context's) and sets the wrapper's timer on
    // it; lets go of it.
    void findRunLoop();
    void dropRunLoop();
    class RunLoopTimer : public Steinberg::Linux::ITimerHandler {
    public:
        explicit RunLoopTimer(VST3Wrapper& owner) : owner_(owner) {}
        tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) override {
            if (!obj) return Steinberg::kInvalidArgument;
            *obj = nullptr;
            if (Steinberg::queryInterfaceAs<Steinberg::Linux::ITimerHandler>(this, _iid, obj) ||
                Steinberg::queryInterfaceAs<Steinberg::FUnknown, Steinberg::Linux::ITimerHandler>(this, _iid,
                                                                                                  obj))
                return Steinberg::kResultOk;
            return Steinberg::kNoInterface;
        }
        // The wrapper owns it and takes it off the run loop before it goes.
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
        void PLUGIN_API onTimer() override { owner_.onRunLoopTimer(); }

    private:
        VST3Wrapper& owner_;
    };
    // The value the host is known to hold for a parameter of the plug-in: the last one it set, read
    // or was told (its default until then). Any thread; a parameter outside the plug-in's has none.
    bool hostHolds(ParamID id, float value) const;
    void noteHostHolds(ParamID id, float value);
    void noteHostDefault(ParamID id, float value);

    const int32 modelVariant_;
    CVSTPlugInBase* plugIn_ = nullptr;
    AEffect* effect_ = nullptr;
    // The last setup's, then each block's: a host may render offline without a new setup.
    std::atomic<int32> processMode_{-1};
    int32 state_ = 0;
    uint32 transportBits_ = 0;
    Steinberg::Vst::ProcessContext* processContext_ = nullptr;
    VstTimeInfo timeInfo_{};
    Vst2EventList eventList_;
    ControllerMidiQueue controllerMidi_;
    ReportedValues reportedValues_;
    // Edits the plug-in made off the host's thread, waiting for it; and which parameters are inside
    // such an edit's gesture (written by the plug-in's message thread only).
    ReportedValues editsWaiting_;
    std::unique_ptr<std::atomic<bool>[]> inOwnGesture_;
    uint32 gestureSlots_ = 0;
    // Per parameter of the plug-in, the bits of the value the host holds; NaN while unknown.
    std::unique_ptr<std::atomic<uint32>[]> hostHeld_;
    // The edits one call on the host's thread tells (room for every parameter, made at initialize).
    std::vector<std::pair<uint32, float>> editsToTell_;
    // On the host's thread: inside its setParamNormalized.
    bool inHostSet_ = false;
    std::atomic<int32> restartWaiting_{0};
    // On the host's thread: inside a state load, and the restart that load asked for (dropped when the
    // controller then takes the component's state, after which a host reads the values itself).
    bool inStateLoad_ = false;
    int32 stateLoadRestart_ = 0;
    // On the host's thread: a state load's own calls may still come.
    bool loadGoesOn_ = false;
    RunLoopTimer runLoopTimer_{*this};
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> runLoop_;
    // Whether runLoop_ is set, for reads off the host's thread.
    std::atomic<bool> hasRunLoop_{false};
    std::thread::id hostThread_;
    int32 lastNotifiedPart_ = -1;
    // Silent inputs and scratch outputs of the set-up's maximum block size.
    std::unique_ptr<float[]> silentInputs_[2];
    std::unique_ptr<float[]> scratchOutputs_[8];
    int32 maxSamples_ = 0;
    int32 knobMode_ = 0;
    bool unitSelectionGuard_ = false;
    int32 presentationLatency_ = 0;
    float channelPressure_[16];
    float pitchBend_[16];
    // Per part and controller: the parameter identifier the host sends it to (kNoParamId: none),
    // and for an own control change parameter the instance it moves. Made at initialize.
    ParamID controllerIds_[16][kControllers];
    const CParameterInstance* ownControllerInstances_[16][kControllers];
    // The own control change parameters in list order.
    std::vector<ParamID> ownControllers_;
    std::vector<VST3WrapperEditor*> views_;
};
