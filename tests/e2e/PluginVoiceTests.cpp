// The plug-in's sound end to end: a host linked with the plug-in code on the virtual clock, the real
// driver, and a virtual unit whose parts play what they receive (sim/VoiceRenderer.h). The host
// plays notes through processEvents and listens to the plug-in's outputs: silence without notes,
// a chord on the part's pair only, silence after the release, and each note's onset where the
// latency the plug-in reports puts it (the host position of the note + initial delay) while the
// transport plays, at both rates and with the unit's clock off either way. Part 0 plays on the first USB pair, host outputs 1 and 2. The host's main thread
// (the one that opened the plug-in) and its audio thread are ClientThreads.
#include "ClientSupport.h"

#include "device/HVWinDevice.h"
#include "device/OrvixDeviceObject.h"
#include "editor/EPreferenceObject.h"
#include "model/DeviceObjectInterface.h"
#include "model/MidiCcParameterPaths.h"
#include "model/MidiMessage.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "model/VSTAutomation.h"
#include "platform/usb/FrameClockStall.h"
#include "platform/vst/VstStrings.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Sync.h"
#include "plugin/PlugInDevices.h"
#include "plugin/PlugInEntry.h"
#include "plugin/PlugInPreferences.h"
#include "plugin/PlugInServices.h"
#include "plugin/tests/PlugInTestHost.h"
#include "shell/ShellModule.h"
#include "shell/VST3Wrapper.h"
#include "shell/tests/fake/FakeVst3Host.h"
#include "sim/SynthBrain.h"
#include "sim/VoiceRenderer.h"
#include "tests/support/ThreadCostWatch.h"
#include "tools/firmware/GeneratedPackage.h"
#include "tools/orvix-demo/NoteOnset.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

namespace clienttest {
namespace {

using namespace plugtest;

constexpr int kBlock = 512;
constexpr int kOutputs = 6;
const double kSilent = std::pow(10.0, -90.0 / 20); // -90 dBFS

struct Setting {
    uint32_t rate;
    int ppm;
};
void PrintTo(const Setting& s, std::ostream* os) {
    *os << s.rate << " Hz, " << s.ppm << " ppm";
}

// The plug-in the VST 3 wrapper made last.
CVSTPlugIn* gWrapped = nullptr;
AEffect* wrappedEntry(audioMasterCallback host, VstInt32 variant) {
    AEffect* effect = createPlugIn(host, variant);
    gWrapped = effect ? static_cast<CVSTPlugIn*>(static_cast<AudioEffect*>(effect->object)) : nullptr;
    return effect;
}

enum class Format { Vst2, Vst3 };

// A VST 3 host that keeps its own copy of every automatable parameter, as Ardour 7 does: the copy
// starts at each parameter's default, takes the host's own sets, the plug-in's edits and its output
// parameter changes, and is what the host saves beside the component's state. Its sets wait for the
// next process call, one point at the block's start per parameter (a later one replaces it). On
// restartComponent(kParamValuesChanged) it reads the controller's values again, and a value that
// differs from the copy replaces it and waits for the next process call. It reopens a session as
// Ardour does: its saved values first, then the component's state and the controller's component
// state, and it reads the values again only when the controller took that state.
class CopyKeepingHost : public Steinberg::RefCounted<Steinberg::Vst::IComponentHandler> {
public:
    using ParamID = Steinberg::Vst::ParamID;
    using Values = std::map<ParamID, double>;

    // Made on the host's thread, the one its handler belongs to.
    CopyKeepingHost(Steinberg::Vst::IComponent* component, Steinberg::Vst::IEditController* controller)
        : component_(component), controller_(controller), thread_(std::this_thread::get_id()) {
        for (Steinberg::int32 i = 0; i < controller->getParameterCount(); ++i) {
            Steinberg::Vst::ParameterInfo info{};
            if (controller->getParameterInfo(i, info) != Steinberg::kResultOk) continue;
            if (!(info.flags & Steinberg::Vst::ParameterInfo::kCanAutomate)) continue;
            copy_[info.id] = info.defaultNormalizedValue;
        }
    }
    Steinberg::tresult PLUGIN_API beginEdit(ParamID) override {
        noteThread();
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API endEdit(ParamID) override {
        noteThread();
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API performEdit(ParamID id, Steinberg::Vst::ParamValue value) override {
        noteThread();
        set(id, value);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override {
        noteThread();
        if (flags & Steinberg::Vst::kParamValuesChanged) readAgain();
        return Steinberg::kResultOk;
    }

    // The host sets a value (a session's saved value, an automation point).
    void set(ParamID id, double value) {
        std::lock_guard<std::mutex> lk(m_);
        if (!copy_.count(id)) return;
        copy_[id] = value;
        waiting_[id] = value;
    }
    void readAgain() {
        for (auto& [id, kept] : copy()) {
            const double value = controller_->getParamNormalized(id);
            if (value != kept) set(id, value);
        }
    }
    // Reopening: the saved values, the component's state, the controller's component state.
    void reopen(const Values& saved, const std::vector<char>& state) {
        for (const auto& [id, value] : saved)
            set(id, value);
        fakehost::MemoryStream stream(state);
        EXPECT_EQ(component_->setState(&stream), Steinberg::kResultOk);
        fakehost::MemoryStream again(state);
        if (controller_->setComponentState(&again) == Steinberg::kResultOk) readAgain();
    }
    // Calls of the handler made off the host's thread.
    int offThread() const { return offThread_.load(); }
    // What the next process call takes, and what the plug-in gave back.
    void takeWaiting(fakehost::ParameterChanges& changes) {
        std::lock_guard<std::mutex> lk(m_);
        for (const auto& [id, value] : waiting_)
            changes.add(id, {{0, value}});
        waiting_.clear();
    }
    void takeOutputs(fakehost::ParameterChanges& outputs) {
        std::lock_guard<std::mutex> lk(m_);
        for (Steinberg::int32 i = 0; i < outputs.getParameterCount(); ++i) {
            Steinberg::Vst::IParamValueQueue* queue = outputs.getParameterData(i);
            Steinberg::int32 offset = 0;
            Steinberg::Vst::ParamValue value = 0;
            if (queue->getPoint(queue->getPointCount() - 1, offset, value) != Steinberg::kResultOk) continue;
            // As Ardour: a value out of a process call shows, but what the host saves is its copy,
            // which takes edits and re-read values only.
            shown_[queue->getParameterId()] = value;
        }
    }
    Values copy() const {
        std::lock_guard<std::mutex> lk(m_);
        return copy_;
    }
    double copyOf(ParamID id) const {
        std::lock_guard<std::mutex> lk(m_);
        auto it = copy_.find(id);
        return it == copy_.end() ? -1.0 : it->second;
    }

private:
    Steinberg::Vst::IComponent* component_;
    Steinberg::Vst::IEditController* controller_;
    void noteThread() {
        if (std::this_thread::get_id() != thread_) ++offThread_;
    }
    std::thread::id thread_;
    std::atomic<int> offThread_{0};
    mutable std::mutex m_;
    Values copy_;
    Values waiting_;
    Values shown_;
};

// A VST 3 host that writes every value it is told back into the controller, as JUCE 6's VST 3 hosting
// does: a performEdit sets the host's parameter as a user's move does, which its dispatcher later
// gives the controller (setParamNormalized, on its timer on the host's thread) and the next process
// call (an input change). Its values start at what the controller answers; on
// restartComponent(kParamValuesChanged) it reads them all again, and a value out of a process call
// shows in them. It loads a state as JUCE's setStateInformation does (the component's state, the
// controller's component state, every value read back), and with `lendsRunLoop` its handler answers
// IRunLoop, as JUCE's host context does on Linux. It counts the edit gestures it is told, the
// handler calls made inside its own setParamNormalized and inside its state load, and those made
// off its thread.
class WritingBackHost : public Steinberg::RefCounted<Steinberg::Vst::IComponentHandler> {
public:
    using ParamID = Steinberg::Vst::ParamID;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) override {
        if (runLoop && Steinberg::Linux::IRunLoop::iid.equals(_iid)) {
            runLoop->addRef();
            *obj = static_cast<Steinberg::Linux::IRunLoop*>(runLoop.get());
            return Steinberg::kResultOk;
        }
        return RefCounted::queryInterface(_iid, obj);
    }

    WritingBackHost(Steinberg::Vst::IEditController* controller, bool lendsRunLoop)
        : controller_(controller), thread_(std::this_thread::get_id()) {
        if (lendsRunLoop) runLoop = Steinberg::IPtr<fakehost::RunLoop>::adopt(new fakehost::RunLoop);
        for (Steinberg::int32 i = 0; i < controller->getParameterCount(); ++i) {
            Steinberg::Vst::ParameterInfo info{};
            if (controller->getParameterInfo(i, info) == Steinberg::kResultOk) values_[info.id] = 0.0;
        }
        readAll();
    }
    Steinberg::tresult PLUGIN_API beginEdit(ParamID) override {
        noteCall();
        ++gestures_;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API performEdit(ParamID id, Steinberg::Vst::ParamValue value) override {
        noteCall();
        change(id, value);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API endEdit(ParamID) override {
        noteCall();
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override {
        noteCall();
        if (flags & Steinberg::Vst::kParamValuesChanged) readAll();
        return Steinberg::kResultOk;
    }

    // setStateInformation: the component's state, the controller's component state, every value
    // read back; on the host's thread.
    void loadState(Steinberg::Vst::IComponent* component, const std::vector<char>& state) {
        insideLoad_ = true;
        fakehost::MemoryStream stream(state);
        EXPECT_EQ(component->setState(&stream), Steinberg::kResultOk);
        fakehost::MemoryStream again(state);
        controller_->setComponentState(&again);
        readAll();
        insideLoad_ = false;
    }
    // The host's message loop turns: its run loop's timers, then its dispatcher.
    void turn() {
        if (runLoop) runLoop->turn();
        flush();
    }
    Steinberg::IPtr<fakehost::RunLoop> runLoop;

    // The host's parameter moves (the user's change, or a value it was told).
    void change(ParamID id, double value) {
        std::lock_guard<std::mutex> lk(m_);
        if (!values_.count(id)) return;
        values_[id] = value;
        dispatch_[id] = value;
        toProcessor_[id] = value;
    }
    // The dispatcher's timer, on the host's thread.
    void flush() {
        std::map<ParamID, double> due;
        {
            std::lock_guard<std::mutex> lk(m_);
            due.swap(dispatch_);
        }
        for (const auto& [id, value] : due) {
            insideSet_ = true;
            controller_->setParamNormalized(id, value);
            insideSet_ = false;
        }
    }
    void takeWaiting(fakehost::ParameterChanges& changes) {
        std::lock_guard<std::mutex> lk(m_);
        for (const auto& [id, value] : toProcessor_)
            changes.add(id, {{0, value}});
        toProcessor_.clear();
    }
    void takeOutputs(fakehost::ParameterChanges& outputs) {
        std::lock_guard<std::mutex> lk(m_);
        for (Steinberg::int32 i = 0; i < outputs.getParameterCount(); ++i) {
            Steinberg::Vst::IParamValueQueue* queue = outputs.getParameterData(i);
            Steinberg::int32 offset = 0;
            Steinberg::Vst::ParamValue value = 0;
            if (queue->getPoint(queue->getPointCount() - 1, offset, value) == Steinberg::kResultOk &&
                values_.count(queue->getParameterId()))
                values_[queue->getParameterId()] = value;
        }
    }
    double valueOf(ParamID id) const {
        std::lock_guard<std::mutex> lk(m_);
        auto it = values_.find(id);
        return it == values_.end() ? -1.0 : it->second;
    }
    int gestures() const { return gestures_.load(); }
    int callsInsideSet() const { return callsInsideSet_.load(); }
    int callsInsideLoad() const { return callsInsideLoad_.load(); }
    int callsOffThread() const { return callsOffThread_.load(); }

private:
    void readAll() {
        std::vector<ParamID> ids;
        {
            std::lock_guard<std::mutex> lk(m_);
            for (const auto& [id, value] : values_)
                ids.push_back(id);
        }
        for (ParamID id : ids) {
            const double value = controller_->getParamNormalized(id);
            std::lock_guard<std::mutex> lk(m_);
            values_[id] = value;
        }
    }
    void noteCall() {
        if (insideSet_) ++callsInsideSet_;
        if (insideLoad_) ++callsInsideLoad_;
        if (std::this_thread::get_id() != thread_) ++callsOffThread_;
    }
    Steinberg::Vst::IEditController* controller_;
    std::thread::id thread_;
    mutable std::mutex m_;
    std::map<ParamID, double> values_, dispatch_, toProcessor_;
    bool insideSet_ = false;
    bool insideLoad_ = false;
    std::atomic<int> gestures_{0};
    std::atomic<int> callsInsideSet_{0};
    std::atomic<int> callsInsideLoad_{0};
    std::atomic<int> callsOffThread_{0};
};

class PluginVoice : public ClientTest {
protected:
    void TearDown() override {
        if (plugIn) call([this] { plugIn.reset(); });
        closeVst3();
        audio_.reset();
        ClientTest::TearDown();
    }
    ClientThread& audioThread() {
        if (!audio_) audio_ = std::make_unique<ClientThread>();
        return *audio_;
    }

    // Plugs a unit in voice mode, makes the plug-in on the host's main thread (through its VST 2
    // entry or as a VST 3 host makes the wrapper), lets it connect and synchronise, and plays a
    // second of empty blocks. With `edit`, part 0 is routed as a user does in the editor.
    void open(Setting s, int block = kBlock, Format f = Format::Vst2, bool edit = true) {
        openModel(s, block, f, edit, 0);
    }
    void openModel(Setting s, int block, Format f, bool edit, int variant) {
        rate = s.rate;
        blockSize = block;
        format = f;
        installPlugInDevices();
        sim::UnitConfig config;
        config.clockOffsetPpm = s.ppm;
        config.inputSignal = sim::InputSignal::Voice;
        if (variant == 1) config.model = sim::Model::Brio;
        unit = std::make_shared<sim::Synthesizer>(
            config, std::make_shared<sim::SynthBrain>(sim::modelInfo(config.model).packageModel));
        unitId = plug(unit);
        CVSTPlugIn* object = nullptr;
        if (format == Format::Vst2) {
            call([this, variant] {
                plugIn = std::make_unique<PlugIn>(variant);
                plugIn->start(float(rate), blockSize);
            });
            ASSERT_TRUE(*plugIn);
            object = plugIn->object();
        } else {
            ASSERT_NO_FATAL_FAILURE(openVst3({}, variant));
            object = gWrapped;
        }
        model = object->getRemoteDevice();
        if (startPhase.count() > 0) run(startPhase);
        ASSERT_TRUE(runUntil([this] { return model->isCommunicating(); }, 10000ms));
        call([this] {
            if (wrapper) {
                wrapper->setActive(false);
                wrapper->setActive(true);
            } else {
                plugIn->call(effMainsChanged, 0, 0);
                plugIn->call(effMainsChanged, 0, 1);
            }
        });
        device = dynamic_cast<OrvixDeviceObject*>(model->getDeviceObject());
        ASSERT_NE(device, nullptr);
        // The model's start-up traffic leaves while the host is idle.
        ASSERT_TRUE(runUntil(
            [this] { return !device->isMidiBacklogPending() && device->getBufferFill() == 0; }, 20000ms));
        initialDelay = object->getAeffect()->initialDelay;
        ASSERT_GT(initialDelay, 0);
        if (edit) routePartZero();
        play(warmUp);
        ASSERT_EQ(unit->voicePart(0).output, variant == 1 ? 4 : 10); // "USB1 L+R"
        ASSERT_GT(unit->voicePart(0).volume, 0);
        ASSERT_TRUE(device->isSyncValid());
    }

    // Every part starts on the first USB pair at MIDI volume 100, part p on MIDI channel p + 1. As a
    // user does in the editor, part 0 goes to the first USB pair with its volume up.
    void routePartZero() {
        hostCall([this] {
            for (const char* name : {"Multi Part Parameter/Output Select Control2",
                                     "Multi Part Parameter/Output Select Control3"})
                model->setParameterText(name, 0, "USB1 L+R");
            model->setParameterValue("Internal MIDI Standard Parameters/07 Volume", 0, 127, true);
        });
    }

    // As a VST 3 host: the wrapper of the full model, initialised, set up for the rate and block,
    // active.
    void openVst3(const std::function<void()>& beforeActive = {}, int variant = 0) {
        ShellModuleState shell;
        shell.modelVariant = variant;
        shell.displayName = variant == 1 ? "Orvix NX Brio" : "Orvix NX";
        shell.boundEntry = wrappedEntry;
        SetShellModule(shell);
        gWrapped = nullptr;
        call([this, &beforeActive, variant] {
            wrapper = Steinberg::IPtr<VST3Wrapper>::adopt(new VST3Wrapper(variant));
            auto app = Steinberg::IPtr<fakehost::HostApplication>::adopt(
                new fakehost::HostApplication(u"Test Host"));
            ASSERT_EQ(wrapper->initialize(app.get()), Steinberg::kResultOk);
            if (keepsCopy) {
                copyHost = Steinberg::IPtr<CopyKeepingHost>::adopt(
                    new CopyKeepingHost(static_cast<Steinberg::Vst::IComponent*>(wrapper.get()),
                                        static_cast<Steinberg::Vst::IEditController*>(wrapper.get())));
                wrapper->setComponentHandler(copyHost.get());
            }
            if (writesBack) {
                writingHost = Steinberg::IPtr<WritingBackHost>::adopt(new WritingBackHost(
                    static_cast<Steinberg::Vst::IEditController*>(wrapper.get()), lendsRunLoop));
                wrapper->setComponentHandler(writingHost.get());
            }
            Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32,
                                               blockSize, double(rate)};
            ASSERT_EQ(wrapper->setupProcessing(setup), Steinberg::kResultOk);
            if (beforeActive) beforeActive();
            ASSERT_EQ(wrapper->setActive(true), Steinberg::kResultOk);
        });
        ASSERT_NE(gWrapped, nullptr);
    }
    void closeVst3() {
        if (!wrapper) return;
        call([this] {
            wrapper->setActive(false);
            wrapper->terminate();
            wrapper = nullptr;
        });
        copyHost = nullptr;
        writingHost = nullptr;
        SetShellModule(ShellModuleState{});
    }

    // One block through the wrapper's process: the host's three stereo outputs are the six
    // channels of `out`; note events as a VST 3 host gives them.
    void processVst3(Buffers& out, const std::vector<VstMidiEvent>& events, int frames) {
        using namespace Steinberg::Vst;
        float** channels = out.get();
        AudioBusBuffers outputs[3];
        for (int b = 0; b < 3; ++b) {
            outputs[b].numChannels = 2;
            outputs[b].channelBuffers32 = &channels[2 * b];
        }
        fakehost::EventList list;
        for (const VstMidiEvent& m : events) {
            Event e{};
            e.sampleOffset = m.deltaFrames;
            const auto status = uint8_t(m.midiData[0]);
            const auto channel = Steinberg::int16(status & 0x0F);
            const auto pitch = Steinberg::int16(m.midiData[1]);
            const float velocity = float(uint8_t(m.midiData[2])) / 127.0f;
            if ((status & 0xF0) == 0x90) {
                e.type = Event::kNoteOnEvent;
                e.noteOn = {channel, pitch, 0.f, velocity, 0, -1};
            } else if ((status & 0xF0) == 0xB0 || (status & 0xF0) == 0xC0) {
                // Controllers and program changes as MIDI, not as the host's parameters.
                e.type = Event::kLegacyMIDICCOutEvent;
                const bool program = (status & 0xF0) == 0xC0;
                e.midiCCOut.controlNumber = uint8_t(program ? 130 : m.midiData[1]); // 130: program change
                e.midiCCOut.channel = Steinberg::int8(channel);
                e.midiCCOut.value = Steinberg::int8(uint8_t(program ? m.midiData[1] : m.midiData[2]));
            } else {
                e.type = Event::kNoteOffEvent;
                e.noteOff = {channel, pitch, velocity, -1, 0.f};
            }
            list.addEvent(e);
        }
        // The host's transport and position, as the VST 2 blocks get them.
        ProcessContext context{};
        context.state = ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid |
                        (transportPlaying ? ProcessContext::kPlaying : 0);
        context.sampleRate = host.time.sampleRate;
        context.projectTimeSamples = Steinberg::int64(host.time.samplePos);
        context.projectTimeMusic = host.time.ppqPos;
        context.tempo = host.time.tempo;
        ProcessData data{};
        data.processContext = &context;
        data.processMode = processMode;
        data.symbolicSampleSize = kSample32;
        data.numSamples = frames;
        data.numOutputs = 3;
        data.outputs = outputs;
        data.inputEvents = &list;
        fakehost::ParameterChanges changes;
        for (const auto& [id, value] : pendingParameters)
            changes.add(id, {{0, value}});
        pendingParameters.clear();
        if (copyHost) copyHost->takeWaiting(changes);
        if (writingHost) writingHost->takeWaiting(changes);
        data.inputParameterChanges = &changes;
        fakehost::ParameterChanges parameterOutputs;
        data.outputParameterChanges = &parameterOutputs;
        if (watchAudio) testsupport::watchThisThread(audioCosts.own.allocations + audioCosts.own.locks == 0);
        wrapper->process(data);
        if (watchAudio) audioCosts += testsupport::stopWatchingThisThread();
        if (copyHost) copyHost->takeOutputs(parameterOutputs);
        if (writingHost) writingHost->takeOutputs(parameterOutputs);
    }
    // The host renders offline from now on (VST 2: its process level; VST 3: each block's process
    // mode, the setup left as it was), or in real time again.
    void setOffline(bool on) {
        host.processLevel = on ? kVstProcessLevelOffline : kVstProcessLevelRealtime;
        processMode = on ? Steinberg::Vst::kOffline : Steinberg::Vst::kRealtime;
    }
    Steinberg::int32 processMode = Steinberg::Vst::kRealtime;
    // Parameter values the next VST 3 block hands the plug-in (as a host restoring its own copy).
    std::vector<std::pair<Steinberg::Vst::ParamID, double>> pendingParameters;
    // A host parameter the host automates: with every block, on the audio thread, the value
    // `automation` gives for the block's first frame.
    std::vector<int> automatedIndexes;
    std::function<float(int64_t)> automation;

    // Host blocks for `seconds` (at least one), each after the clock moved on by its duration;
    // `events`, when given, go with the first block. On the opening thread or on an audio thread of
    // the host. Blocks are `blockSize` long, or follow `blockLengths` round and round; the host's
    // clock runs `hostClockScale` times as slow as the virtual one.
    void play(double seconds, std::vector<VstMidiEvent> events = {}, bool openingThread = false) {
        Buffers out(kOutputs, blockSize, 0.5f);
        const int64_t until = hostFrames + int64_t(seconds * rate);
        if (hostStartNs < 0) hostStartNs = clock().nowNs();
        const size_t count = events.size() + (sysexWithEvents && !events.empty() ? 1 : 0);
        std::vector<uint8_t> storage(sizeof(VstEvents) + count * sizeof(VstEvent*));
        auto* list = reinterpret_cast<VstEvents*>(storage.data());
        list->numEvents = VstInt32(count);
        VstEvent** slots = list->events; // room for every event beyond the declared two
        for (size_t i = 0; i < events.size(); ++i)
            slots[i] = reinterpret_cast<VstEvent*>(&events[i]);
        if (count > events.size()) slots[events.size()] = reinterpret_cast<VstEvent*>(sysexWithEvents);
        int number = 0;
        for (bool first = true; first || hostFrames + nextLength() <= until; first = false) {
            const int frames = nextLength();
            if (beforeBlock) beforeBlock(number++);
            if (blockLateNs) hostStartNs += blockLateNs();
            const int64_t end = hostStartNs +
                                int64_t(double(hostFrames + frames) * 1e9 * hostClockScale / double(rate)) +
                                (blockJitterNs ? blockJitterNs() : 0);
            clock().advance(std::chrono::nanoseconds(std::max<int64_t>(0, end - clock().nowNs())));
            settle();
            host.time.samplePos = double(hostFrames + positionShift);
            host.time.sampleRate = rate;
            host.time.tempo = 120.0;
            host.time.ppqPos = host.time.samplePos / rate * 2.0;
            host.time.flags =
                kVstPpqPosValid | kVstTempoValid | (transportPlaying ? kVstTransportPlaying : 0);
            // A block the plug-in leaves unwritten is heard as silence.
            for (auto& channel : out.data)
                std::fill(channel.begin(), channel.end(), 0.0f);
            auto work = [&] {
                for (int index : automatedIndexes) {
                    const float value = automation(hostFrames);
                    if (wrapper)
                        pendingParameters.emplace_back(Steinberg::Vst::ParamID(index), value);
                    else
                        plugIn->effect->setParameter(plugIn->effect, index, value);
                }
                if (wrapper) {
                    processVst3(out, first ? events : std::vector<VstMidiEvent>{}, frames);
                    return;
                }
                // The stack of the first fault found is printed.
                if (watchAudio)
                    testsupport::watchThisThread(audioCosts.own.allocations + audioCosts.own.locks == 0);
                if (automated >= 0) {
                    plugIn->effect->setParameter(plugIn->effect, automated, float(blockIndex % 128) / 127.0f);
                    plugIn->effect->getParameter(plugIn->effect, automated + 1);
                }
                if (first && !events.empty()) plugIn->call(effProcessEvents, 0, 0, list);
                plugIn->effect->processReplacing(plugIn->effect, nullptr, out.get(), frames);
                if (watchAudio) audioCosts += testsupport::stopWatchingThisThread();
            };
            auto done = (openingThread ? thread() : audioThread()).post(work);
            settle();
            ASSERT_TRUE(done->load());
            for (int c = 0; c < kOutputs; ++c)
                outputs[size_t(c)].insert(outputs[size_t(c)].end(), out.data[size_t(c)].begin(),
                                          out.data[size_t(c)].begin() + frames);
            hostFrames += frames;
            ++blockIndex;
            if (device && device->inputConverter(0))
                readRatios.emplace_back(hostFrames, device->inputConverter(0)->getRatio());
        }
    }
    // From now on the host's clock runs `scale` times as slow as the unit's.
    void setHostClockScale(double scale) {
        hostClockScale = scale;
        hostStartNs = clock().nowNs() - int64_t(double(hostFrames) * 1e9 * scale / double(rate));
    }
    int nextLength() const {
        return blockLengths.empty() ? blockSize : blockLengths[size_t(blockIndex) % blockLengths.size()];
    }

    // The host stops calling the plug-in for `seconds` (its transport and clock go on).
    void pause(double seconds) {
        const int64_t from = clock().nowNs();
        const auto step = std::chrono::milliseconds(10);
        for (int i = 0; i < int(seconds * 100); ++i) {
            clock().advance(step);
            settle();
        }
        skipHostTime(from);
    }
    // A call on the host's main thread; the host's clock goes on meanwhile, not to be caught up
    // with blocks in a hurry afterwards.
    template <class F> void hostCall(F fn) {
        const int64_t from = clock().nowNs();
        call(fn);
        skipHostTime(from);
    }
    void skipHostTime(int64_t fromNs) {
        if (hostStartNs < 0) return;
        const int64_t passed = clock().nowNs() - fromNs;
        hostStartNs += passed;
        positionShift += passed * int64_t(rate) / 1000000000;
    }

    // A host changes its block size: suspended around the call, or while running.
    void changeBlockSize(int frames, bool throughSuspend) {
        blockSize = frames;
        hostCall([&] {
            if (throughSuspend) plugIn->call(effMainsChanged, 0, 0);
            plugIn->call(effSetBlockSize, 0, frames);
            if (throughSuspend) plugIn->call(effMainsChanged, 0, 1);
        });
    }

    // The host suspends, gives a new block size and resumes (VST 2 or VST 3): the stream stops and
    // starts again in the background, as at a first insert.
    void resumeWithNewBlockSize(int frames) {
        blockSize = frames;
        hostCall([&] {
            if (wrapper) {
                wrapper->setActive(false);
                Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32,
                                                   frames, double(rate)};
                ASSERT_EQ(wrapper->setupProcessing(setup), Steinberg::kResultOk);
                wrapper->setActive(true);
            } else {
                plugIn->call(effMainsChanged, 0, 0);
                plugIn->call(effSetBlockSize, 0, frames);
                plugIn->call(effMainsChanged, 0, 1);
            }
        });
    }

    // Single notes at `offsets` into their blocks, each held 0.2 s: each onset where the latency
    // the plug-in reports at the time puts it. The search spans thousands of frames either way, so
    // that a note far off is found and shown.
    void expectNotesOnTime(std::initializer_list<int> offsets = {100, 0, 1000000}) {
        for (int offset : offsets) {
            offset = std::min(offset, nextLength() - 1);
            const int reported = reportedDelay();
            const int64_t expected = hostFrames + offset + reported;
            const double untilOnset = double(reported + offset + 2 * nextLength()) / rate;
            play(untilOnset, {midi(offset, 0x90, 72, 127)});
            // A host whose clock runs off the unit's hears the voice at the pitch the converter's
            // drift gives it as it sounds (a resync may change it soon after): the fit's reference
            // is rendered at the ratio the onset was read with.
            const double drift = driftAt(expected);
            const auto heardRate = uint32_t(std::lround(rate / drift));
            play(std::max(0.0, 0.2 - untilOnset));
            play(0.1, {midi(0, 0x80, 72, 0)});
            const double onset = noteOnset(outputs[0], 72, 127, heardRate, expected, 4000);
            EXPECT_NEAR(onset, double(expected), onsetTolerance)
                << "offset " << offset << " into its block, reported latency " << reported << ", heard "
                << noteOnset(outputs[0], 72, 127, heardRate, expected, 9000) - double(expected - reported)
                << " after the note, drift " << drift << " sync " << device->isSyncValid() << " offset "
                << device->getClockOffset() << " fill " << device->inputConverter(0)->fill() << " resets "
                << device->getConverterResets();
        }
    }

    // Key 72 struck at host frame `on` and let go at `off` (velocity 127): it starts where the
    // reported latency puts it and is still at its full level right before its release is heard.
    void expectHeldUntilItsRelease(int64_t on, int64_t off, int reported) {
        const double heardRate = rate / driftAt(on + reported);
        EXPECT_NEAR(noteOnset(outputs[0], 72, 127, uint32_t(std::lround(heardRate)), on + reported, 4000),
                    double(on + reported), 1.0);
        const double held = peak(0, on + reported + 2000, on + reported + 4000);
        EXPECT_GT(peak(0, off + reported - 300, off + reported - 1), 0.9 * held) << "the note ended before its release";
    }

    // The unit's clock against the host's as the input ring read host frame `frame`: the pitch the
    // voice is heard at there.
    double driftAt(int64_t frame) const {
        double ratio = device->inputConverter(0)->getRatio();
        for (const auto& [from, r] : readRatios)
            if (from <= frame) ratio = r;
        return ratio * rate / device->getDeviceRate();
    }

    // The instance's state as the host keeps it: the VST 2 chunk, or the VST 3 component's state.
    std::vector<char> saveState() {
        std::vector<char> state;
        hostCall([&] {
            if (wrapper) {
                fakehost::MemoryStream stream;
                ASSERT_EQ(static_cast<Steinberg::Vst::IComponent*>(wrapper.get())->getState(&stream),
                          Steinberg::kResultOk);
                state = stream.data;
                return;
            }
            void* data = nullptr;
            const VstIntPtr size = plugIn->call(effGetChunk, 0, 0, &data);
            ASSERT_GT(size, 0);
            state.assign(static_cast<char*>(data), static_cast<char*>(data) + size);
        });
        return state;
    }
    // Hands the instance `state` as a host does (on the host's main thread); waits for nothing.
    void giveState(std::vector<char> state) {
        if (wrapper) {
            fakehost::MemoryStream stream(state);
            EXPECT_EQ(static_cast<Steinberg::Vst::IComponent*>(wrapper.get())->setState(&stream), Steinberg::kResultOk);
            return;
        }
        plugIn->call(effSetChunk, 0, VstIntPtr(state.size()), state.data());
    }

    // The latency the host is told: the initial delay, or the VST 3 component's latency.
    int reportedDelay() { return wrapper ? int(wrapper->getLatencySamples()) : plugIn->effect->initialDelay; }

    static VstMidiEvent midi(int offset, uint8_t status, uint8_t d1, uint8_t d2) {
        return VstMidiEvent{kVstMidiType,
                            sizeof(VstMidiEvent),
                            offset,
                            0,
                            0,
                            0,
                            {char(status), char(d1), char(d2), 0},
                            0,
                            0,
                            0,
                            0};
    }

    double peak(int channel, int64_t from, int64_t to = -1) const {
        const auto& x = outputs[size_t(channel)];
        if (to < 0 || to > int64_t(x.size())) to = int64_t(x.size());
        double p = 0;
        for (int64_t i = from; i < to; ++i)
            p = std::max(p, double(std::fabs(x[size_t(i)])));
        return p;
    }

    // The longest run of silent samples on `channel` within [from, to), and where it starts.
    std::pair<int64_t, int64_t> longestSilence(int channel, int64_t from, int64_t to) const {
        const auto& x = outputs[size_t(channel)];
        to = std::min(to, int64_t(x.size()));
        int64_t longest = 0, longestAt = from, run = 0;
        for (int64_t i = from; i < to; ++i) {
            run = std::fabs(x[size_t(i)]) < kSilent ? run + 1 : 0;
            if (run > longest) {
                longest = run;
                longestAt = i + 1 - run;
            }
        }
        return {longest, longestAt};
    }

    // Amplitude at `hz` on `channel` over [from, from + n) (one Hann-windowed DFT bin).
    double amplitudeAt(int channel, int64_t from, int64_t n, double hz) const {
        double re = 0, im = 0, sum = 0;
        for (int64_t i = 0; i < n; ++i) {
            const double w = 2 * M_PI * hz * double(i) / rate;
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
            const double x = outputs[size_t(channel)][size_t(from + i)];
            re += hann * x * std::cos(w);
            im += hann * x * std::sin(w);
            sum += hann;
        }
        return 2 * std::hypot(re, im) / sum;
    }

    // Where the note starts in host output 1, to a fraction of a frame, within +-`range` of `near`.
    double onsetOf(uint8_t note, uint8_t velocity, int64_t near, int range = 300) const {
        return noteOnset(outputs[0], note, velocity, rate, near, range);
    }

    static constexpr uint8_t kChord[] = {60, 64, 67};
    // Plays kChord on channel 1 for a second: each note is heard on host outputs 1 and 2, nothing
    // between its partials, nothing on the other pairs. The frame the chord started at.
    int64_t playChordOnFirstPair() {
        const int64_t chordAt = hostFrames;
        play(1.0,
             {midi(0, 0x90, kChord[0], 100), midi(0, 0x90, kChord[1], 100), midi(0, 0x90, kChord[2], 100)});
        const int64_t from = chordAt + initialDelay + 2048, n = 16384;
        for (int c : {0, 1})
            for (uint8_t note : kChord)
                EXPECT_GT(amplitudeAt(c, from, n, sim::VoiceRenderer::noteHz(note)), 0.05)
                    << "output " << c + 1 << ", note " << int(note);
        EXPECT_LT(amplitudeAt(0, from, n, 290.0), 1e-3);
        for (int c = 2; c < kOutputs; ++c)
            EXPECT_LT(peak(c, chordAt), kSilent) << "output " << c + 1;
        return chordAt;
    }

    double warmUp = 1.5;
    // Virtual time between making the instance and waiting for its unit: where the unit's periods
    // stand against the host's blocks when the stream starts.
    std::chrono::milliseconds startPhase{0};
    Format format = Format::Vst2;
    Steinberg::IPtr<VST3Wrapper> wrapper;
    // VST 3 instances made from now on get a host that keeps its own copy of the values.
    bool keepsCopy = false;
    Steinberg::IPtr<CopyKeepingHost> copyHost;
    // VST 3 instances made from now on get a host that writes back what it is told (lending its run
    // loop).
    bool writesBack = false;
    bool lendsRunLoop = false;
    Steinberg::IPtr<WritingBackHost> writingHost;
    int blockSize = kBlock;
    std::vector<int> blockLengths;
    int64_t blockIndex = 0;
    double hostClockScale = 1.0;
    // The input ring's read ratio from each host frame on.
    std::vector<std::pair<int64_t, double>> readRatios;
    // How late each block comes, never caught up (a host's engine on a loaded machine).
    std::function<int64_t()> blockLateNs;
    // How late each block comes, caught up by the next ones (they come at once until on time).
    std::function<int64_t()> blockJitterNs;
    // Runs before each block is due (on the test's thread), with its number in its play().
    std::function<void(int)> beforeBlock;
    // The host's audio thread counts what its plug-in calls cost while watchAudio is set.
    bool watchAudio = false;
    // A system-exclusive event that goes after the events `play` is given, when set.
    VstMidiSysexEvent* sysexWithEvents = nullptr;
    testsupport::ThreadCosts audioCosts;
    // A parameter the host automates before each block, and the next one it reads back, on its
    // audio thread (-1: none).
    int automated = -1;
    // How far an onset may be from where the reported latency puts it.
    double onsetTolerance = 1.0;
    // The host's sample position less the frames played: a locate or a pause moves it.
    int64_t positionShift = 0;
    // The host's transport: stopped, notes sound at once; playing, they keep the reported latency.
    bool transportPlaying = false;
    uint32_t rate = 48000;
    std::shared_ptr<sim::Synthesizer> unit;
    platform::usb::DeviceId unitId{};
    RecordingHost host;
    std::unique_ptr<PlugIn> plugIn;
    CRemoteDevice* model = nullptr;
    OrvixDeviceObject* device = nullptr;
    int initialDelay = 0;
    int64_t hostFrames = 0;
    int64_t hostStartNs = -1;
    std::vector<float> outputs[kOutputs];
    std::unique_ptr<ClientThread> audio_;
};

TEST_F(PluginVoice, SilentWithoutNotesAChordOnThePartsPairAndSilentAfterTheRelease) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}));
    // No notes: every output below -90 dBFS after the first driver period.
    const int64_t firstPeriod = device->getUSBBlockSize() * 2;
    for (int c = 0; c < kOutputs; ++c)
        EXPECT_LT(peak(c, firstPeriod), kSilent) << "output " << c + 1;

    playChordOnFirstPair();
    const uint8_t* chord = kChord;

    const int64_t offAt = hostFrames;
    play(0.5, {midi(0, 0x80, chord[0], 0), midi(0, 0x80, chord[1], 0), midi(0, 0x80, chord[2], 0)});
    const int64_t released = offAt + initialDelay + int64_t(sim::VoiceRenderer::kReleaseSeconds * rate) + 8;
    for (int c = 0; c < kOutputs; ++c)
        EXPECT_LT(peak(c, released), kSilent) << "output " << c + 1;
    EXPECT_GT(peak(0, offAt, released), 0.05); // the release itself was heard
}

// Inserting the plug-in with a unit plugged: none of the host's calls waits on the unit. Open
// returns with the parameters made and the unit not yet connected (the message thread's poll
// connects it once its banks are built). The stream starts once, at the host's resume, and the
// rate and block size set before it restart nothing; the unit then plays what the host sends.
TEST_F(PluginVoice, InsertingWithAUnitPluggedKeepsTheHostsThreadFree) {
    installPlugInDevices();
    sim::UnitConfig config;
    config.inputSignal = sim::InputSignal::Voice;
    unit = std::make_shared<sim::Synthesizer>(
        config, std::make_shared<sim::SynthBrain>(sim::modelInfo(sim::Model::Nx).packageModel));
    plug(unit);
    rate = 48000;
    blockSize = kBlock;
    struct Step {
        const char* name;
        std::function<void()> call;
        uint64_t tookMs = 0;
    };
    bool connectedInOpen = true;
    int parametersAtOpen = 0;
    Step steps[] = {
        {"effOpen",
         [&] {
             plugIn->call(effOpen);
             connectedInOpen = plugIn->object()->getRemoteDevice()->isConnected();
             char name[kVstMaxParamStrLen + 64] = {};
             plugIn->call(effGetParamName, 0, 0, name);
             parametersAtOpen = name[0] ? plugIn->effect->numParams : 0;
         }},
        {"effSetSampleRate", [this] { plugIn->call(effSetSampleRate, 0, 0, nullptr, float(rate)); }},
        {"effSetBlockSize", [this] { plugIn->call(effSetBlockSize, 0, blockSize); }},
        {"effMainsChanged", [this] { plugIn->call(effMainsChanged, 0, 1); }},
    };
    call([this] { plugIn = std::make_unique<PlugIn>(0); });
    ASSERT_TRUE(*plugIn);
    for (Step& step : steps) {
        const uint64_t start = clock().nowMs();
        call(step.call);
        step.tookMs = clock().nowMs() - start;
    }
    uint64_t total = 0;
    std::string took;
    for (const Step& step : steps) {
        total += step.tookMs;
        took += std::string(step.name) + " " + std::to_string(step.tookMs) + " ms; ";
    }
    // Once each call restarted the stream behind fixed pauses: 1.4 s here.
    EXPECT_LT(total, 250u) << took;
    EXPECT_FALSE(connectedInOpen) << "the host's thread connected the unit";
    EXPECT_GT(parametersAtOpen, 0) << "open returned without the host's parameters";
    model = plugIn->object()->getRemoteDevice();
    device = dynamic_cast<OrvixDeviceObject*>(model->getDeviceObject());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(runUntil([this] { return model->isCommunicating() && device->isAudioRunning(); }, 10000ms));
    EXPECT_TRUE(device->isMidiRunning());
    EXPECT_EQ(unit->sampleRate(), 48000u);
    EXPECT_EQ(device->getUSBBlockSize(), 128);
}

// The host's audio thread in steady state (the unit connected and streaming, a note, a
// system-exclusive message (VST 2) and a value of an automated parameter with every block, the
// transport stopped and playing, now and then a locate, a dump longer than a write record, and a
// bank select with a program change; in VST 3 a controller through the parameter of its own too):
// its calls allocate nothing and take no lock another thread may hold (a spin lock included),
// whatever the block size and format, and neither do the I/O controls they make, which check no
// page of the caller's either.
class PluginVoiceAudioThread : public PluginVoice, public testing::WithParamInterface<std::tuple<int, Format>> {};

TEST_P(PluginVoiceAudioThread, StreamingWithNotesAndAutomationNeitherAllocatesNorLocks) {
    const int blockFrames = std::get<0>(GetParam());
    const Format blockFormat = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, blockFrames, blockFormat));
    host.recordsCalls = false;
    automated = 0;
    // VST 3: a controller whose parameter the host cannot reach by index comes as its own parameter.
    Steinberg::Vst::ParamID ownController = Steinberg::Vst::kNoParamId;
    if (wrapper)
        hostCall([&] {
            ASSERT_EQ(wrapper->getMidiControllerAssignment(0, 0, Steinberg::Vst::CtrlNumber(74), ownController),
                      Steinberg::kResultOk);
        });
    // A universal identity request with every note: a host's system-exclusive message, longer than
    // a short message's cell.
    char identityRequest[] = {char(0xF0), 0x7E, 0x7F, 0x06, 0x01, char(0xF7)};
    VstMidiSysexEvent sysex{};
    sysex.type = kVstSysExType;
    sysex.byteSize = sizeof sysex;
    sysex.dumpBytes = sizeof identityRequest;
    sysex.sysexDump = identityRequest;
    sysexWithEvents = &sysex;
    // A dump of another maker's, which the unit ignores: its packets leave in a catch-up of
    // several records' worth.
    std::vector<char> dump(1500, 0x55);
    dump.front() = char(0xF0);
    dump[1] = 0x7D;
    dump.back() = char(0xF7);
    VstMidiSysexEvent longSysex = sysex;
    longSysex.dumpBytes = VstInt32(dump.size());
    longSysex.sysexDump = dump.data();
    const double block = double(blockFrames) / rate;
    auto rounds = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const uint8_t key = uint8_t(60 + i % 12);
            // A locate: the unit's clock is set to the new phase.
            if (i % 50 == 25) positionShift += rate;
            if (i % 50 == 10) sysexWithEvents = &longSysex;
            if (wrapper) {
                pendingParameters.emplace_back(0, double(i % 128) / 127.0);
                pendingParameters.emplace_back(ownController, double(i % 128) / 127.0);
            }
            play(block, {midi(i % blockFrames, 0x90, key, 100), midi(blockFrames - 1, 0x80, key, 0)});
            sysexWithEvents = &sysex;
            std::vector<VstMidiEvent> controllers = {midi(0, 0xB0, 1, uint8_t(i % 128)),
                                                     midi(1, 0xE0, 0, uint8_t(i % 128))};
            if (i % 50 == 40) {
                controllers.push_back(midi(2, 0xB0, 0, 0));
                controllers.push_back(midi(2, 0xB0, 32, 0));
                controllers.push_back(midi(3, 0xC0, uint8_t(i % 8), 0));
            }
            play(block, controllers);
        }
    };
    for (bool playing : {false, true}) {
        transportPlaying = playing;
        // What a first use of each path sets up is in place before the counting starts.
        rounds(100);
        audioCosts = {};
        watchAudio = true;
        rounds(200);
        watchAudio = false;
        EXPECT_EQ(audioCosts.own.allocations, 0u) << "transport playing " << playing;
        EXPECT_EQ(audioCosts.own.locks, 0u) << "transport playing " << playing;
        EXPECT_EQ(audioCosts.own.systemCalls, 0u) << "transport playing " << playing;
        // Not even a wake: what the thread holds for a moment nobody sleeps on.
        EXPECT_EQ(audioCosts.own.futexCalls + audioCosts.ioControls.futexCalls, 0u) << "transport playing " << playing;
        // The kernel's share (MIDI out, time stamps, status) is a path a real kernel runs without
        // the heap or a lock that a thread of its own may hold while it waits.
        EXPECT_EQ(audioCosts.ioControls.allocations, 0u) << "transport playing " << playing;
        EXPECT_EQ(audioCosts.ioControls.locks, 0u) << "transport playing " << playing;
        EXPECT_EQ(audioCosts.ioControls.systemCalls, 0u) << "transport playing " << playing;
        // Nor a spin lock: a holder the scheduler takes off its core keeps a spinner spinning, and
        // no lock or futex count sees it.
        EXPECT_EQ(audioCosts.own.spinLocks + audioCosts.ioControls.spinLocks, 0u)
            << "transport playing " << playing;
        EXPECT_EQ(audioCosts.own.tryLocks + audioCosts.ioControls.tryLocks, 0u)
            << "transport playing " << playing;
        EXPECT_EQ(audioCosts.own.yields + audioCosts.ioControls.yields, 0u)
            << "transport playing " << playing;
    }
    sysexWithEvents = nullptr;
    EXPECT_TRUE(device->isSyncValid());
}
INSTANTIATE_TEST_SUITE_P(Host, PluginVoiceAudioThread,
                         testing::Combine(testing::Values(128, 512), testing::Values(Format::Vst2, Format::Vst3)),
                         [](const testing::TestParamInfo<std::tuple<int, Format>>& info) {
                             return std::string(std::get<1>(info.param) == Format::Vst2 ? "Vst2" : "Vst3") +
                                    std::to_string(std::get<0>(info.param));
                         });

// A host that plays from the moment it inserts the plug-in, before any unit is plugged: the key it
// holds when the unit connects is heard as soon as the unit has the instance's sound, a note played
// and released meanwhile is never heard, and the held key's release ends the sound.
TEST_F(PluginVoice, TheKeyHeldWhenTheUnitConnectsIsHeardOnceItsSoundArrived) {
    installPlugInDevices();
    call([this] {
        plugIn = std::make_unique<PlugIn>(0);
        plugIn->start(float(rate), blockSize);
    });
    ASSERT_TRUE(*plugIn);
    model = plugIn->object()->getRemoteDevice();
    play(0.5, {midi(0, 0x90, 64, 100)});
    play(0.5, {midi(0, 0x80, 64, 0)});
    play(0.5, {midi(0, 0x90, 60, 100)});
    ASSERT_FALSE(model->isCommunicating());
    for (int c = 0; c < kOutputs; ++c)
        ASSERT_LT(peak(c, 0), kSilent) << "no unit, no sound";

    sim::UnitConfig config;
    config.inputSignal = sim::InputSignal::Voice;
    unit = std::make_shared<sim::Synthesizer>(
        config, std::make_shared<sim::SynthBrain>(sim::modelInfo(sim::Model::Nx).packageModel));
    plug(unit);
    for (int i = 0; i < 500 && !model->isCommunicating(); ++i)
        play(0.02);
    ASSERT_TRUE(model->isCommunicating());
    const int64_t connectedAt = hostFrames;
    play(3.0);

    // Every part plays channel 1 on the first pair. The unit takes its sixteen edit buffers first,
    // as fast as it takes them (1.5 s while the state went a quarter block per period and a dozen
    // small messages per tick); the banks it is still reading do not hold the note back.
    const int64_t window = rate / 50;
    const double hz60 = sim::VoiceRenderer::noteHz(60);
    int64_t heardAt = -1;
    for (int64_t w = connectedAt; w + window <= int64_t(outputs[0].size()) && heardAt < 0; w += window / 4)
        if (amplitudeAt(0, w, window, hz60) > 0.1) heardAt = w;
    ASSERT_GE(heardAt, 0) << "the held key was never heard";
    const int64_t latency = plugIn->effect->initialDelay;
    const double after = double(heardAt - latency - connectedAt) / rate;
    RecordProperty("heard_after_connect_ms", int(after * 1000));
    EXPECT_LE(heardAt - latency - connectedAt, int64_t(rate)) << "heard " << after << " s after the connect";
    const int64_t from = heardAt + window, n = 16384;
    EXPECT_GT(amplitudeAt(0, from, n, hz60), 0.1);
    EXPECT_LT(amplitudeAt(0, from, n, sim::VoiceRenderer::noteHz(64)), 1e-3) << "a released note sounded";

    const int64_t offAt = hostFrames;
    play(1.0, {midi(0, 0x80, 60, 0)});
    const int64_t released = offAt + latency + int64_t(sim::VoiceRenderer::kReleaseSeconds * rate) + 8;
    for (int c = 0; c < kOutputs; ++c)
        EXPECT_LT(peak(c, released), kSilent) << "output " << c + 1 << " after the release";
}

// The same note from the host's audio thread and from the thread that opened the plug-in (an
// offline bounce or a host's first blocks) sounds the same: same onset against its block, same
// waveform.
TEST_F(PluginVoice, TheOpeningThreadHearsWhatTheAudioThreadHears) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}));
    transportPlaying = true;
    play(0.5);
    constexpr int kOffset = 100;
    struct Take {
        int64_t blockStart;
        double onset;
    };
    Take takes[2];
    for (int t = 0; t < 2; ++t) {
        takes[t].blockStart = hostFrames;
        play(0.25, {midi(kOffset, 0x90, 69, 127)}, t == 1);
        play(0.25, {midi(0, 0x80, 69, 0)}, t == 1);
        takes[t].onset = onsetOf(69, 127, takes[t].blockStart + kOffset + initialDelay);
        SCOPED_TRACE(t == 1 ? "opening thread" : "audio thread");
        EXPECT_GT(peak(0, takes[t].blockStart), 0.1);
        EXPECT_NEAR(takes[t].onset - double(takes[t].blockStart), kOffset + initialDelay, 1.0);
    }
    EXPECT_NEAR(takes[1].onset - double(takes[1].blockStart), takes[0].onset - double(takes[0].blockStart),
                0.5);
    // The two takes, lined up at their onsets, are the same sound.
    const int64_t a = int64_t(std::lround(takes[0].onset)), b = int64_t(std::lround(takes[1].onset));
    double diff = 0, energy = 0;
    for (int64_t i = 0; i < 4096; ++i) {
        const double x = outputs[0][size_t(a + i)], y = outputs[0][size_t(b + i)];
        diff += (x - y) * (x - y);
        energy += x * x;
    }
    EXPECT_LT(10 * std::log10(diff / energy), -30.0);
}

class PluginVoiceLatency : public PluginVoice, public testing::WithParamInterface<Setting> {};

TEST_P(PluginVoiceLatency, ANoteOnSoundsWhereTheReportedLatencyPutsIt) {
    ASSERT_NO_FATAL_FAILURE(open(GetParam()));
    transportPlaying = true;
    play(0.5);
    for (int offset : {100, 0, 511}) {
        SCOPED_TRACE(offset);
        const int64_t blockStart = hostFrames;
        play(0.2, {midi(offset, 0x90, 72, 127)});
        play(0.1, {midi(0, 0x80, 72, 0)});
        const int64_t expected = blockStart + offset + initialDelay;
        EXPECT_NEAR(onsetOf(72, 127, expected), double(expected), 1.0);
        const double level = peak(0, blockStart);
        EXPECT_GT(level, 0.25);
        EXPECT_LT(20 * std::log10(level), -6.0);
        for (int c = 2; c < kOutputs; ++c)
            EXPECT_LT(peak(c, blockStart), kSilent) << "output " << c + 1;
    }
}

std::string settingName(const testing::TestParamInfo<Setting>& info) {
    return std::to_string(info.param.rate) + "Hz" + (info.param.ppm < 0 ? "Minus" : "Plus") +
           std::to_string(std::abs(info.param.ppm)) + "ppm";
}

INSTANTIATE_TEST_SUITE_P(UnitClock, PluginVoiceLatency,
                         testing::Values(Setting{44100, -200}, Setting{44100, 200}, Setting{48000, -200},
                                         Setting{48000, 200}),
                         settingName);

// ---- the reported latency holds through what a host does ----

class PluginVoiceBlockSize : public PluginVoice, public testing::WithParamInterface<int> {};

TEST_P(PluginVoiceBlockSize, SetBeforeResumeEveryNoteSoundsAtTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, GetParam()));
    transportPlaying = true;
    play(0.5);
    expectNotesOnTime();
}

INSTANTIATE_TEST_SUITE_P(Host, PluginVoiceBlockSize, testing::Values(64, 256, 512, 1024, 2048));

class PluginVoiceBlockSizeChange : public PluginVoice, public testing::WithParamInterface<bool> {};

// 1024, 512, 1024 while the host plays: the latency follows, the host is told after the new figure
// is in place, and the notes keep to it.
TEST_P(PluginVoiceBlockSizeChange, ChangedWhileRunningTheNotesFollowTheNewLatency) {
    const bool throughSuspend = GetParam();
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024));
    transportPlaying = true;
    play(0.5);
    expectNotesOnTime();
    for (int frames : {512, 1024}) {
        SCOPED_TRACE(frames);
        const int before = plugIn->effect->initialDelay;
        host.clear();
        changeBlockSize(frames, throughSuspend);
        const int after = plugIn->effect->initialDelay;
        EXPECT_NE(after, before);
        // The host hears of it with the new figure already set, and never of one that did not hold.
        size_t told = 0;
        for (const HostCall& c : host.calls())
            if (c.opcode == audioMasterIOChanged) {
                ++told;
                EXPECT_EQ(c.initialDelay, after);
            }
        EXPECT_GE(told, 1u);
        play(0.5);
        expectNotesOnTime();
    }
}

INSTANTIATE_TEST_SUITE_P(Host, PluginVoiceBlockSizeChange, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ThroughSuspend" : "WhileResumed");
                         });

// The host's resume returns at once and the stream starts behind it, on a thread of its own: the
// host's first blocks come while the unit is not yet playing. A note in them keeps its place (it
// was struck as soon as the unit played, thousands of frames early), as does one in the blocks
// before the unit's clock is found again.
struct StartCase {
    const char* name;
    Format format;
    // Blocks played after the resume before the note's block.
    int blocksBefore;
};
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class PluginVoiceStart : public PluginVoice, public testing::WithParamInterface<StartCase> {};

TEST_P(PluginVoiceStart, ANoteInTheFirstBlocksAfterResumeKeepsItsPlace) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam().format));
    transportPlaying = true;
    play(0.5);
    resumeWithNewBlockSize(512);
    ASSERT_TRUE(device->isSuspended()) << "the stream started before the host's resume returned";
    for (int i = 0; i < GetParam().blocksBefore; ++i)
        play(0);
    const bool starting = device->isSuspended();
    expectNotesOnTime({100});
    if (GetParam().blocksBefore < 2) EXPECT_TRUE(starting) << "the note came after the stream started";
    // The notes after it too.
    play(0.3);
    expectNotesOnTime({0});
}

// A note played and released while the stream starts: both keep their places.
class PluginVoiceStartRelease : public PluginVoice, public testing::WithParamInterface<Format> {};

TEST_P(PluginVoiceStartRelease, ANotePlayedAndReleasedWhileTheStreamStartsIsHeardInFull) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam()));
    transportPlaying = true;
    play(0.5);
    resumeWithNewBlockSize(512);
    const int reported = reportedDelay();
    const int64_t on = hostFrames + 100 + reported;
    play(0, {midi(100, 0x90, 72, 127)});
    const int64_t off = hostFrames + 200 + reported;
    play(0, {midi(200, 0x80, 72, 0)});
    ASSERT_TRUE(device->isSuspended()) << "the stream started before the release";
    play(double(reported + 2048) / rate);
    EXPECT_NEAR(onsetOf(72, 127, on, 4000), double(on), onsetTolerance);
    EXPECT_GT(peak(0, on + 64, off - 64), 0.1) << "the note did not sound until its release";
    const int64_t released = off + int64_t(sim::VoiceRenderer::kReleaseSeconds * rate) + 8;
    EXPECT_LT(peak(0, released), kSilent) << "the release came late or never";
}

INSTANTIATE_TEST_SUITE_P(Host, PluginVoiceStart,
                         testing::Values(StartCase{"Vst2FirstBlock", Format::Vst2, 0},
                                         StartCase{"Vst2SecondBlock", Format::Vst2, 1},
                                         StartCase{"Vst2LaterBlock", Format::Vst2, 6},
                                         StartCase{"Vst3FirstBlock", Format::Vst3, 0},
                                         StartCase{"Vst3SecondBlock", Format::Vst3, 1},
                                         StartCase{"Vst3LaterBlock", Format::Vst3, 6}),
                         [](const testing::TestParamInfo<StartCase>& info) {
                             return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Formats, PluginVoiceStartRelease, testing::Values(Format::Vst2, Format::Vst3),
                         [](const testing::TestParamInfo<Format>& info) {
                             return std::string(info.param == Format::Vst2 ? "Vst2" : "Vst3");
                         });

// A host that splits its blocks (loop and automation points) calls with any length up to the
// block size it gave.
TEST_F(PluginVoice, BlocksShorterThanTheMaximumKeepTheNotesInTime) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024));
    transportPlaying = true;
    blockLengths = {1024, 100, 924, 1024, 37, 987, 512, 512, 1, 1023, 700, 1024, 333};
    play(1.0);
    expectNotesOnTime({100, 0, 30, 1000000});
}

struct IdleCase {
    const char* name;
    bool hostCalls; // the host goes on calling with empty blocks
    bool rolling;   // its transport plays meanwhile
};
void PrintTo(const IdleCase& c, std::ostream* os) {
    *os << c.name;
}

class PluginVoiceIdle : public PluginVoice, public testing::WithParamInterface<IdleCase> {};

TEST_P(PluginVoiceIdle, TheFirstNoteAfterFiveSecondsWithoutNotesIsInTime) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024));
    transportPlaying = true;
    play(0.5);
    expectNotesOnTime({100});
    transportPlaying = GetParam().rolling;
    if (GetParam().hostCalls)
        play(5.0);
    else
        pause(5.0);
    transportPlaying = true;
    expectNotesOnTime({100, 0});
}

INSTANTIATE_TEST_SUITE_P(Host, PluginVoiceIdle,
                         testing::Values(IdleCase{"TransportStopped", true, false},
                                         IdleCase{"TransportRolling", true, true},
                                         IdleCase{"HostNotCalling", false, true}),
                         [](const testing::TestParamInfo<IdleCase>& info) {
                             return std::string(info.param.name);
                         });

// The host's position jumps (a loop back, a locate forward); the note in the first block after it
// sounds at the latency from that block.
TEST_F(PluginVoice, ANoteRightAfterALocateIsInTime) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024));
    transportPlaying = true;
    play(0.5);
    for (int64_t jump : {-int64_t(rate) * 4, int64_t(rate) * 30 + 77}) {
        SCOPED_TRACE(jump);
        positionShift += jump;
        expectNotesOnTime({100, 0});
    }
}

// A host engine that falls behind on a loaded machine (as a dummy audio engine does): its blocks
// come late by up to 2 per cent of their length, one in 32 by 15 ms, and it never catches up, so
// that its clock runs some 3 to 5 per cent slow and unevenly. The input rings keep running too
// full and jump back to their target; every note keeps the reported latency through the jumps
// (once 500-3,600 frames early when one came while it waited in the unit; with 2048-frame blocks
// 300-900 late while the ring ran fuller than the notes' deadline).
class PluginVoiceLateHost : public PluginVoice, public testing::WithParamInterface<int> {};

TEST_P(PluginVoiceLateHost, EveryNoteKeepsTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, GetParam()));
    transportPlaying = true;
    uint32_t seed = 52;
    const int64_t blockNs = int64_t(blockSize) * 1000000000 / rate;
    blockLateNs = [&seed, blockNs] {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t r = seed >> 8;
        return (r % 32 == 0 ? 15000000 : 0) + int64_t(r % 1000) * blockNs / 50000;
    };
    play(1.0);
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        expectNotesOnTime({100 + 37 * i});
    }
}

INSTANTIATE_TEST_SUITE_P(Host, PluginVoiceLateHost, testing::Values(512, 1024, 2048));

// The compact model through the VST 3 shell, in a host whose engine misses its deadlines on a
// loaded machine: its calls come late by varying amounts, now and then by more than a block (the
// next ones then come at once to catch up), a little later each time overall, in blocks of varying
// length. A call late by less than the notes' time stamps leave them changes nothing the host
// hears: every note keeps the reported latency (the input rings jumped at each late call and back
// once the host had caught up, moving the notes in flight by up to 1,800 frames).
struct LateCase {
    int block;
    // The longest a call comes late: beyond what the input rings hold above their target, within
    // what the notes' time stamps leave before they are due.
    int lateMs;
};
void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.block << " frames, late by up to " << c.lateMs << " ms";
}

class PluginVoiceCompactLateHost : public PluginVoice, public testing::WithParamInterface<LateCase> {};

TEST_P(PluginVoiceCompactLateHost, EveryNoteKeepsTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(openModel({48000, 0}, GetParam().block, Format::Vst3, true, 1));
    transportPlaying = true;
    const int n = blockSize;
    blockLengths = {n, n / 5, n - n / 5, n, n / 27 + 1, n - n / 27 - 1, n / 2, n / 2, 1, n - 1, n, n};
    uint32_t seed = 52;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const int64_t blockNs = int64_t(n) * 1000000000 / rate;
    blockLateNs = [&, blockNs] { return int64_t(next() % 1000) * blockNs / 1000000; };
    const int64_t lateNs = int64_t(GetParam().lateMs) * 1000000;
    blockJitterNs = [&, blockNs, lateNs] {
        const uint32_t r = next();
        return r % 16 == 0 ? lateNs - int64_t(r % 8) * 1000000 : int64_t(r % 300) * blockNs / 1000;
    };
    play(1.0);
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        expectNotesOnTime({100 + 37 * i});
    }
}

INSTANTIATE_TEST_SUITE_P(Host, PluginVoiceCompactLateHost,
                         testing::Values(LateCase{512, 30}, LateCase{1024, 41}),
                         [](const testing::TestParamInfo<LateCase>& info) {
                             return std::to_string(info.param.block);
                         });

// A host paced like a sound card (512 frames at 48 kHz) whose thread falls behind once, by 30-90
// ms, in a held note, and catches up with blocks back to back; the note's release goes in the block
// after the first of those. The note starts where the reported latency puts it, lasts until its
// release, and ends there (the release once came late by the whole jump the rings would have
// needed had the host not caught up: 2,400-4,095 frames of the note too many from 50 ms on). A
// release the host sends later than the unit's latency leaves room for (90 ms late, its block goes
// 69 ms after its time) cannot be in time: it goes at once, about 700 frames late (1,024 allowed).
TEST_F(PluginVoice, ANoteReleasedWhileTheHostCatchesUpEndsWhereTheReportedLatencyPutsItsRelease) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 512));
    transportPlaying = true;
    int64_t lateNs = 0;
    blockJitterNs = [&lateNs] { return std::exchange(lateNs, 0); };
    play(1.0);
    const int64_t release = int64_t(sim::VoiceRenderer::kReleaseSeconds * rate);
    struct Case {
        int ms;
        // How much later than its place the release may end.
        int64_t lateFrames;
    };
    for (const Case& c : {Case{30, 0}, Case{50, 0}, Case{66, 0}, Case{90, 1024}}) {
        SCOPED_TRACE(testing::Message() << "one block " << c.ms << " ms late");
        const int reported = reportedDelay();
        const int64_t on = hostFrames + 100;
        play(0.5 - 2.0 * blockSize / rate, {midi(100, 0x90, 72, 127)});
        lateNs = int64_t(c.ms) * 1000000;
        play(0.0);
        play(0.0);
        const int64_t off = hostFrames;
        play(0.5 + double(reported) / rate, {midi(0, 0x80, 72, 0)});
        expectHeldUntilItsRelease(on, off, reported);
        const int64_t silentFrom = off + reported + release + 8 + c.lateFrames;
        for (int ch = 0; ch < kOutputs; ++ch) {
            const auto& x = outputs[size_t(ch)];
            int64_t last = -1;
            for (int64_t i = off + reported; i < int64_t(x.size()); ++i)
                if (std::fabs(x[size_t(i)]) >= kSilent) last = i;
            EXPECT_LT(last, silentFrom) << "output " << ch + 1 << " sounded until "
                                        << last - (off + reported + release) << " frames after the release";
        }
    }
}

// The driver client's audio thread wakes late (a loaded machine: by 25-45 ms, right after a note
// went out): the unit's audio reaches the input rings in a burst, and the host reads a ring dry
// before it comes (a dropout). The notes waiting in the unit meanwhile keep the reported latency
// (once up to 5,000 frames late or early: the dry ring was resynchronised back to its delay,
// taking them with it). A note whose onset falls into a dropout cannot be in time: none does here.
class PluginVoiceLateWriter : public PluginVoice, public testing::WithParamInterface<int> {};

void sleepOnTheAudioThread(ULONG_PTR ms) {
    Sleep(DWORD(ms));
}

TEST_P(PluginVoiceLateWriter, EveryNoteKeepsTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, GetParam()));
    transportPlaying = true;
    play(1.0);
    HANDLE audio = device->state->selected->audioThreadHandle();
    ASSERT_NE(audio, nullptr);
    uint32_t seed = 52;
    int stalls = 0;
    beforeBlock = [&](int number) {
        seed = seed * 1664525u + 1013904223u;
        if (number == 1 && QueueUserAPC(sleepOnTheAudioThread, audio, 25 + (seed >> 8) % 21) != 0) ++stalls;
    };
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        expectNotesOnTime({100 + 37 * i});
    }
    beforeBlock = {};
    EXPECT_GE(stalls, 16);
}

INSTANTIATE_TEST_SUITE_P(Host, PluginVoiceLateWriter, testing::Values(512, 1024));

// The same thread away for longer than the rings would once wait for it (0.35-0.45 s): the host
// hears a dropout, and a note sent in it that sounds after it keeps the reported latency, as do the
// notes after it (the rings once gave up on the writer and resynchronised at every block until it
// came, moving every note by thousands of frames).
TEST_P(PluginVoiceLateWriter, ANoteSentInALongStallKeepsTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, GetParam()));
    transportPlaying = true;
    play(1.0);
    HANDLE audio = device->state->selected->audioThreadHandle();
    ASSERT_NE(audio, nullptr);
    struct Stall {
        int ms;
        // When, into the stall, the host sends the note (its onset falls after the stall).
        int noteMs;
    };
    for (const Stall& stall : {Stall{350, 300}, Stall{400, 360}, Stall{450, 410}}) {
        SCOPED_TRACE(testing::Message() << stall.ms << " ms stall, note at " << stall.noteMs << " ms");
        ASSERT_NE(QueueUserAPC(sleepOnTheAudioThread, audio, ULONG_PTR(stall.ms)), 0u);
        play(stall.noteMs / 1000.0);
        expectNotesOnTime({100});
        play(0.5);
        expectNotesOnTime({200});
    }
}

// Away for longer still (0.6-1.5 s), the driver client drops the oldest of the unit's frames it
// could not hand on, and its time-stamp filter restarts without them. The rings skip the frames it
// counted as dropped, so the unit's samples land where its clock says and the notes after the stall
// keep the reported latency (they came 2,500-2,800 frames early with the unit's clock left off the
// rings, and up to 17 frames off while the resync went by the writer's phase).
TEST_P(PluginVoiceLateWriter, NotesAfterAStallThatDroppedFramesKeepTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, GetParam()));
    transportPlaying = true;
    play(1.0);
    HANDLE audio = device->state->selected->audioThreadHandle();
    ASSERT_NE(audio, nullptr);
    for (int ms : {600, 1500}) {
        SCOPED_TRACE(testing::Message() << ms << " ms stall");
        ASSERT_NE(QueueUserAPC(sleepOnTheAudioThread, audio, ULONG_PTR(ms)), 0u);
        play(ms / 1000.0 + 0.5);
        expectNotesOnTime({100, 200});
    }
}

// Another instance was opened while this one held the unit; this one goes, and the other takes the
// unit over: it reports the latency its notes keep.
TEST_F(PluginVoice, ASecondInstanceThatTakesTheUnitOverReportsWhatItsNotesKeep) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024));
    transportPlaying = true;
    std::unique_ptr<PlugIn> second;
    hostCall([&] {
        second = std::make_unique<PlugIn>(0);
        second->start(float(rate), blockSize);
    });
    ASSERT_TRUE(second && *second);
    play(0.5);
    hostCall([&] {
        plugIn.reset();
        plugIn = std::move(second);
    });
    device = nullptr; // it went with the first instance
    model = (*plugIn)->getRemoteDevice();
    // The host plays on while the second instance connects.
    for (int i = 0; i < 200 && !model->isCommunicating(); ++i)
        play(0.1);
    ASSERT_TRUE(model->isCommunicating());
    device = dynamic_cast<OrvixDeviceObject*>(model->getDeviceObject());
    ASSERT_NE(device, nullptr);
    // Its notes wait until it has read the unit's banks.
    for (int i = 0; i < 600 && (device->isMidiBacklogPending() || device->getBufferFill() != 0 ||
                                model->getNotesMuted());
         ++i)
        play(0.1);
    ASSERT_FALSE(model->getNotesMuted());
    routePartZero();
    play(1.0);
    ASSERT_EQ(unit->voicePart(0).output, 10);
    expectNotesOnTime();
}

// The largest step from one sample to the next in host output 1 over [from, end), and where.
std::pair<double, int64_t> largestStep(const std::vector<float>& x, int64_t from) {
    std::pair<double, int64_t> worst{0.0, from};
    for (int64_t i = std::max<int64_t>(from, 1); i < int64_t(x.size()); ++i) {
        const double step = std::fabs(double(x[size_t(i)]) - x[size_t(i - 1)]);
        if (step > worst.first) worst = {step, i};
    }
    return worst;
}

// The largest step a held chord makes by itself: each voice's harmonics (weights 1/k) move at most
// 2 pi f / rate of their amplitude per sample.
double chordStep(std::initializer_list<uint8_t> chord, int velocity, uint32_t rate) {
    double largest = 0;
    for (uint8_t note : chord)
        largest += sim::VoiceRenderer::kVoiceLevel * velocity / 127.0 * sim::VoiceRenderer::kHarmonics * 2 *
                   M_PI * sim::VoiceRenderer::noteHz(note) / rate;
    return largest;
}

// With the host's clock within +-200 ppm of the unit's, a held chord comes back without a jump
// from one sample to the next beyond what the voices make themselves.
TEST_P(PluginVoiceLatency, AHeldChordHasNoDiscontinuity) {
    ASSERT_NO_FATAL_FAILURE(open(GetParam()));
    transportPlaying = true;
    const int64_t from = hostFrames;
    const uint32_t resets = device->getConverterResets();
    play(10.0, {midi(0, 0x90, 48, 100), midi(0, 0x90, 55, 100), midi(0, 0x90, 64, 100)});
    const int64_t start = from + initialDelay + 2048;
    const auto [worst, at] = largestStep(outputs[0], start);
    EXPECT_GT(peak(0, start), 0.1);
    EXPECT_LE(worst, chordStep({48, 55, 64}, 100, rate) * 1.05)
        << "at host frame " << at << ", " << (at - start) % blockSize << " into its block";
    EXPECT_EQ(device->getConverterResets(), resets);
}

// A host whose clock is a few per cent off (far beyond any crystal): the chord comes back with a
// few jumps while the controller takes up the measured ratio (the rings' first resynchronisation,
// then one or more that start it from the ratio measured since), and none over the last five
// seconds. Left to the nominal ratio, the rings ran dry or over every half second for good.
class PluginVoiceFarClock : public PluginVoice, public testing::WithParamInterface<double> {};

TEST_P(PluginVoiceFarClock, ResynchronisesThenRunsClean) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}));
    transportPlaying = true;
    setHostClockScale(GetParam());
    const int64_t from = hostFrames;
    play(12.0, {midi(0, 0x90, 48, 100), midi(0, 0x90, 55, 100), midi(0, 0x90, 64, 100)});
    const double bound = chordStep({48, 55, 64}, 100, rate) * 1.05;
    const auto& x = outputs[0];
    // Steps closer than a tenth of a second are one event (a ring running dry, then its resync).
    std::vector<int64_t> jumps;
    for (int64_t i = from + initialDelay + 2048, last = -1000000; i < int64_t(x.size()); ++i)
        if (std::fabs(double(x[size_t(i)]) - x[size_t(i - 1)]) > bound) {
            if (i - last > int64_t(rate / 10)) jumps.push_back(i - from);
            last = i;
        }
    EXPECT_LE(jumps.size(), 4u) << testing::PrintToString(jumps);
    const int64_t settled = hostFrames - int64_t(5 * rate);
    const auto [worst, at] = largestStep(x, settled);
    EXPECT_GT(peak(0, settled), 0.1);
    EXPECT_LE(worst, bound) << "at host frame " << at;
}

// The same host while notes keep coming, one still to sound whenever the rings meet their limit:
// every note keeps the reported latency, and the controller takes up the clocks' measured ratio
// between two notes (it kept the ratio for the notes in flight, and the rings jumped back every two
// seconds for good).
TEST_P(PluginVoiceFarClock, NotesInFlightKeepTheirTimeAndTheRatioSettles) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024));
    transportPlaying = true;
    setHostClockScale(GetParam());
    play(1.0);
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        expectNotesOnTime({100 + 29 * i});
    }
    EXPECT_NEAR(device->inputConverter(0)->getRatio() * rate / device->getDeviceRate(), GetParam(), 0.001);
}

INSTANTIATE_TEST_SUITE_P(Host, PluginVoiceFarClock, testing::Values(1.02, 0.98),
                         [](const testing::TestParamInfo<double>& info) {
                             return std::string(info.param > 1 ? "TwoPerCentSlow" : "TwoPerCentFast");
                         });

// A host on a steady clock whose pace moves by a few per cent while a note is in flight (a dummy
// engine on a loaded machine), faster than the controller follows, with short notes coming one
// after another, most of the time one still to sound. Every note keeps the reported latency, its
// attack is unbroken (the rings realign once the attacks in flight have sounded, a few times at
// most), and the host hears silence between the notes (never a ring's stale lap). A host running
// fast drained the rings, and the dry ring was resynchronised at once, the note in flight with it:
// heard 780-1,030 frames late.
struct PaceCase {
    int block;
    // The host's clock from the first note on, against the unit's (below 1: the host runs fast).
    double scale;
};
void PrintTo(const PaceCase& c, std::ostream* os) {
    *os << c.block << " frames, host clock x" << c.scale;
}

class PluginVoicePaceChange : public PluginVoice, public testing::WithParamInterface<PaceCase> {};

TEST_P(PluginVoicePaceChange, NotesInFlightKeepTheirPlace) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, GetParam().block));
    transportPlaying = true;
    play(1.0);
    const int reported = reportedDelay();
    constexpr int kNotes = 40, kHeld = 1024, kApart = 7168, kAttack = 528;
    std::vector<int64_t> expected;
    for (int i = 0; i < kNotes; ++i) {
        const int offset = 50 + 13 * i;
        expected.push_back(hostFrames + offset + reported);
        play(double(kHeld) / rate, {midi(offset, 0x90, 72, 127)});
        // The pace moves right after the first note went out.
        if (i == 0) setHostClockScale(GetParam().scale);
        play(double(kApart - kHeld) / rate, {midi(offset, 0x80, 72, 0)});
    }
    play(double(reported + 2 * kApart) / rate);
    const auto largestStepIn = [this](int64_t from, int64_t to) {
        double worst = 0;
        for (int64_t i = from; i < to; ++i)
            worst = std::max(worst, double(std::fabs(outputs[0][size_t(i)] - outputs[0][size_t(i - 1)])));
        return worst;
    };
    const double bound = chordStep({72}, 127, rate) * 1.05;
    int broken = 0;
    for (int i = 0; i < kNotes; ++i) {
        SCOPED_TRACE(i);
        const int64_t at = expected[size_t(i)];
        // Heard at the pitch of the ratio the onset was read with.
        double ratio = 1.0;
        for (const auto& [from, r] : readRatios)
            if (from <= at) ratio = r;
        const auto heardRate = uint32_t(std::lround(device->getDeviceRate() / ratio));
        EXPECT_NEAR(noteOnset(outputs[0], 72, 127, heardRate, at, 3000), double(at), 1.0);
        // The gap before it: the last note's release has sounded.
        if (i > 0) EXPECT_LT(peak(0, at - 1024, at - 16), kSilent);
        // Its attack, by which the ear times it, is unbroken; a realignment may come after it.
        EXPECT_LE(largestStepIn(at + 1, at + kAttack), bound);
        if (largestStepIn(at + kAttack, at + kHeld - 32) > bound) ++broken;
    }
    EXPECT_LE(broken, 4);
}

INSTANTIATE_TEST_SUITE_P(Host, PluginVoicePaceChange,
                         testing::Values(PaceCase{512, 0.97}, PaceCase{512, 0.985}, PaceCase{512, 1.03},
                                         PaceCase{64, 0.97}, PaceCase{2048, 0.97}),
                         [](const testing::TestParamInfo<PaceCase>& info) {
                             const double s = info.param.scale;
                             const char* pace = s > 1      ? "ThreePerCentSlower"
                                                : s < 0.98 ? "ThreePerCentFaster"
                                                           : "OneAndAHalfPerCentFaster";
                             return std::to_string(info.param.block) + pace;
                         });

// A host whose pace moves by 10 per cent while notes keep coming drains the rings faster than the
// notes in flight can wait for: the rings realign before the host reads past what the unit wrote,
// never after, and every note is still heard, with silence between them (never a stale lap).
TEST_F(PluginVoice, RingsThatCannotWaitForTheNotesInFlightRealignBeforeTheyRunDry) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, kBlock));
    transportPlaying = true;
    play(1.0);
    double lowest = 1e9;
    beforeBlock = [&](int) { lowest = std::min(lowest, device->inputConverter(0)->fill()); };
    const int reported = reportedDelay();
    constexpr int kNotes = 16, kHeld = 1024, kApart = 7168;
    std::vector<int64_t> expected;
    for (int i = 0; i < kNotes; ++i) {
        expected.push_back(hostFrames + 100 + reported);
        play(double(kHeld) / rate, {midi(100, 0x90, 72, 127)});
        if (i == 0) setHostClockScale(0.9);
        play(double(kApart - kHeld) / rate, {midi(100, 0x80, 72, 0)});
    }
    play(double(reported + 2 * kApart) / rate);
    beforeBlock = {};
    EXPECT_GE(lowest, 0.0);
    for (int i = 0; i < kNotes; ++i) {
        SCOPED_TRACE(i);
        const int64_t at = expected[size_t(i)];
        EXPECT_GT(peak(0, at - 1024, at + 2048), 0.1);
        if (i > 0) EXPECT_LT(peak(0, at - 2048 - 1024, at - 2048), kSilent);
    }
}

// A fresh instance, with nothing edited, plays what the host plays into the host: every part
// starts on the first USB pair with MIDI volume 100, each on a MIDI channel of its own.
class FreshInstance : public PluginVoice, public testing::WithParamInterface<Format> {};

TEST_P(FreshInstance, PlaysAHostsChordOnOutputsOneAndTwo) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, kBlock, GetParam(), false));
    EXPECT_EQ(unit->voicePart(0).volume, 100);
    playChordOnFirstPair();
}

TEST_P(FreshInstance, CompactModelPlaysAHostsChordOnOutputsOneAndTwo) {
    ASSERT_NO_FATAL_FAILURE(openModel({48000, 0}, kBlock, GetParam(), false, 1));
    EXPECT_EQ(unit->voicePart(0).volume, 100);
    for (int part = 0; part < 4; ++part)
        EXPECT_EQ(unit->voicePart(part).channel, part + 1) << "part " << part + 1;
    playChordOnFirstPair();
}

INSTANTIATE_TEST_SUITE_P(Formats, FreshInstance, testing::Values(Format::Vst2, Format::Vst3),
                         [](const testing::TestParamInfo<Format>& info) {
                             return std::string(info.param == Format::Vst2 ? "Vst2" : "Vst3");
                         });

// A stream that runs `during` once, at its first write: inside the component's getState.
struct StreamWithHook : fakehost::MemoryStream {
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 n,
                                        Steinberg::int32* written) override {
        if (during) std::exchange(during, nullptr)();
        return MemoryStream::write(buffer, n, written);
    }
    std::function<void()> during;
};

// Hosts save and load the state while the engine runs: a held chord goes on sounding in every
// block around the VST 3 component's getState and setState, and in a block the host processes
// while getState is still writing the state.
TEST_F(PluginVoice, Vst3StateCallsWhileProcessingLeaveNoSilentBlock) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, kBlock, Format::Vst3));
    const int64_t chordAt = hostFrames;
    play(0.5, {midi(0, 0x90, kChord[0], 100), midi(0, 0x90, kChord[1], 100), midi(0, 0x90, kChord[2], 100)});
    const int64_t sounding = chordAt + initialDelay + kBlock;
    auto* component = static_cast<Steinberg::Vst::IComponent*>(wrapper.get());
    for (int round = 0; round < 3; ++round) {
        StreamWithHook saved;
        Buffers during(kOutputs, kBlock, 0.0f);
        saved.during = [&] { processVst3(during, {}, kBlock); };
        call([&] { ASSERT_EQ(component->getState(&saved), Steinberg::kResultOk); });
        double level = 0;
        for (float x : during.data[0])
            level = std::max(level, double(std::fabs(x)));
        EXPECT_GT(level, 0.05) << "the block processed during getState, round " << round;
        play(0.1);
        fakehost::MemoryStream load(saved.data);
        call([&] { ASSERT_EQ(component->setState(&load), Steinberg::kResultOk); });
        play(0.2);
    }
    // Every block from the chord's onset on carries it on output 1.
    for (int64_t at = sounding; at + kBlock <= hostFrames; at += kBlock)
        ASSERT_GT(peak(0, at, at + kBlock), 0.05) << "silent block at frame " << at;
}

// The blocks of a state chunk: "MIDI", a length, then length-prefixed blocks (big-endian).
std::vector<std::vector<uint8_t>> chunkBlocks(const std::vector<char>& chunk) {
    std::vector<std::vector<uint8_t>> blocks;
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i)
            v = v << 8 | uint8_t(chunk[at + i]);
        return v;
    };
    for (size_t at = 8; at + 4 <= chunk.size();) {
        const size_t length = be32(at);
        if (at + 4 + length > chunk.size()) break;
        blocks.emplace_back(chunk.begin() + std::ptrdiff_t(at + 4),
                            chunk.begin() + std::ptrdiff_t(at + 4 + length));
        at += 4 + length;
    }
    return blocks;
}

// States for the VST 3 state tests: an instance's component state (`older`), then the state after
// the user's edit (`edited`): part 1 on the second USB pair, its multi volume, its MIDI volume and
// its filter. The instance is closed afterwards.
class PluginVoiceVst3State : public PluginVoice {
protected:
    void SetUp() override {
        PluginVoice::SetUp();
        ASSERT_NO_FATAL_FAILURE(open({48000, 0}, kBlock, Format::Vst3, false));
        call([&] { ASSERT_EQ(component()->getState(&older), Steinberg::kResultOk); });
        call([this] {
            for (const char* name : {"Multi Part Parameter/Output Select Control2",
                                     "Multi Part Parameter/Output Select Control3"})
                model->setParameterText(name, 0, "USB2 L+R");
            model->setParameterValue("Multi Part Parameter/Volume", 0, 90, true);
            model->setParameterValue("Internal MIDI Standard Parameters/07 Volume", 0, 110, true);
            model->setParameterValue("Filter 1/Cutoff", 0, 33, true);
        });
        ASSERT_TRUE(settleState());
        call([&] {
            ASSERT_EQ(component()->getState(&edited), Steinberg::kResultOk);
            // What a host keeps of every parameter beside the state.
            for (Steinberg::int32 i = 0; i < controller()->getParameterCount(); ++i) {
                Steinberg::Vst::ParameterInfo info{};
                controller()->getParameterInfo(i, info);
                editedParameters.emplace_back(info.id, controller()->getParamNormalized(info.id));
            }
        });
        ASSERT_NE(edited.data, older.data);
        closeVst3();
    }
    Steinberg::Vst::IComponent* component() {
        return static_cast<Steinberg::Vst::IComponent*>(wrapper.get());
    }
    Steinberg::Vst::IEditController* controller() {
        return static_cast<Steinberg::Vst::IEditController*>(wrapper.get());
    }
    bool settleState() {
        return runUntil(
            [this] {
                return model->getStateQueue().count() == 0 && !device->isMidiBacklogPending() &&
                       device->getBufferFill() == 0;
            },
            30000ms);
    }
    // 0: component setState, 1: controller setComponentState, 2: controller setState (older).
    void give(std::initializer_list<int> steps) {
        for (int step : steps) {
            fakehost::MemoryStream stream(step == 2 ? older.data : edited.data);
            if (step == 0) EXPECT_EQ(component()->setState(&stream), Steinberg::kResultOk);
            if (step == 1) controller()->setComponentState(&stream);
            if (step == 2) controller()->setState(&stream);
        }
    }
    // The new instance's wrapped plug-in, once its unit answers and its state traffic has left.
    void connectNewInstance() {
        model = gWrapped->getRemoteDevice();
        ASSERT_TRUE(runUntil([this] { return model->isCommunicating(); }, 10000ms));
        device = dynamic_cast<OrvixDeviceObject*>(model->getDeviceObject());
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(settleState());
    }
    // The instance's own state is the edited state again, and the unit's multi and edit buffers
    // hold it.
    void expectEditedStateEverywhere() {
        play(0.2);
        fakehost::MemoryStream again;
        call([&] { ASSERT_EQ(component()->getState(&again), Steinberg::kResultOk); });
        const auto differ =
            std::mismatch(again.data.begin(), again.data.end(), edited.data.begin(), edited.data.end());
        EXPECT_TRUE(again.data == edited.data)
            << again.data.size() << " bytes against " << edited.data.size() << ", first difference at byte "
            << differ.first - again.data.begin();
        EXPECT_EQ(unit->voicePart(0).output, 13); // "USB2 L+R"
        EXPECT_EQ(unit->voicePart(0).volume, 110);
        auto brain = std::dynamic_pointer_cast<sim::SynthBrain>(unit->brain());
        ASSERT_NE(brain, nullptr);
        // Each part's edit buffer holds the single dump the state gave it.
        int singles = 0;
        for (const auto& block : chunkBlocks(edited.data)) {
            if (block.size() != 524 || block[6] != 0x10) continue;
            const int part = block[8];
            ++singles;
            EXPECT_EQ(brain->patch(0, part), block) << "part " << part + 1;
        }
        EXPECT_EQ(singles, 16);
    }

    fakehost::MemoryStream older, edited;
    std::vector<std::pair<Steinberg::Vst::ParamID, double>> editedParameters;
};

struct StateOrder {
    const char* name;
    bool beforeActive;
    std::initializer_list<int> steps;
};
const StateOrder kStateOrders[] = {
    {"component, controller's component state, controller; before activation", true, {0, 1, 2}},
    {"component, controller's component state, controller; active", false, {0, 1, 2}},
    {"controller, component, controller's component state; active", false, {2, 0, 1}},
};

// The VST 3 component's state is the sound: a fresh instance given an edited component state with a
// different (older) controller state, in the orders hosts use, before or after the unit answers,
// keeps the component state.
TEST_F(PluginVoiceVst3State, ComponentStateWinsInEveryHostOrder) {
    for (const StateOrder& order : kStateOrders) {
        SCOPED_TRACE(order.name);
        if (order.beforeActive) {
            ASSERT_NO_FATAL_FAILURE(openVst3([&] { give(order.steps); }));
        } else {
            ASSERT_NO_FATAL_FAILURE(openVst3());
        }
        ASSERT_NO_FATAL_FAILURE(connectNewInstance());
        if (!order.beforeActive) {
            call([&] { give(order.steps); });
            ASSERT_TRUE(settleState());
        }
        expectEditedStateEverywhere();
        closeVst3();
    }
}

// A host that keeps every parameter's value beside the state (Ardour) hands them back around the
// component's state when it reopens a session: the values first, delivered with the first block,
// the state at once. The state still wins, and the values agree with it.
TEST_F(PluginVoiceVst3State, ParameterValuesKeptBesideTheStateLeaveItWhole) {
    ASSERT_NO_FATAL_FAILURE(openVst3([&] {
        pendingParameters = editedParameters;
        give({0});
    }));
    ASSERT_NO_FATAL_FAILURE(connectNewInstance());
    expectEditedStateEverywhere();
}

// The same when the unit connects only after the host's state calls (a unit plugged late, or one
// another instance is still letting go): a fresh unit, with nothing of the state, ends up holding it.
TEST_F(PluginVoiceVst3State, ComponentStateWinsWhenTheUnitConnectsAfterTheStateCalls) {
    for (const StateOrder& order : kStateOrders) {
        SCOPED_TRACE(order.name);
        ASSERT_TRUE(platform::Machine::get().bus().unplug(unitId));
        run(500ms);
        if (order.beforeActive) {
            ASSERT_NO_FATAL_FAILURE(openVst3([&] { give(order.steps); }));
        } else {
            ASSERT_NO_FATAL_FAILURE(openVst3());
            call([&] { give(order.steps); });
        }
        run(500ms);
        sim::UnitConfig config;
        config.inputSignal = sim::InputSignal::Voice;
        unit = std::make_shared<sim::Synthesizer>(
            config, std::make_shared<sim::SynthBrain>(sim::modelInfo(sim::Model::Nx).packageModel));
        unitId = plug(unit);
        ASSERT_NO_FATAL_FAILURE(connectNewInstance());
        expectEditedStateEverywhere();
        closeVst3();
    }
}

// A host reopening a session gives each instance its state as soon as it made it: before the unit
// has connected, or before any unit is plugged. The host reads back the state it gave at once, and
// the unit holds it once it connected: every part's edit buffer, and the edited part's output pair
// (the multi part of the state). Part 2 is edited: its filter, its multi volume and its output.
struct EarlyStateCase {
    const char* name;
    Format format;
    bool unitLater; // the unit is plugged only after the state was given
};
class PluginVoiceEarlyState : public PluginVoice, public testing::WithParamInterface<EarlyStateCase> {
protected:
    // The state as the host reads it now, on the calling (host's) thread.
    std::vector<char> readState() {
        if (wrapper) {
            fakehost::MemoryStream stream;
            EXPECT_EQ(static_cast<Steinberg::Vst::IComponent*>(wrapper.get())->getState(&stream),
                      Steinberg::kResultOk);
            return stream.data;
        }
        void* data = nullptr;
        const VstIntPtr size = plugIn->call(effGetChunk, 0, 0, &data);
        if (size <= 0 || !data) return {};
        return std::vector<char>(static_cast<char*>(data), static_cast<char*>(data) + size);
    }
    bool stateSettled() {
        return model->getStateQueue().count() == 0 && !model->getNotesMuted() && device &&
               !device->isMidiBacklogPending() && device->getBufferFill() == 0;
    }
};

TEST_P(PluginVoiceEarlyState, AStateGivenBeforeTheUnitConnectsIsKeptAndReachesTheUnit) {
    const EarlyStateCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, kBlock, c.format, false));
    hostCall([&] {
        model->setParameterValue("Filter 1/Cutoff", 1, 17, true);
        model->setParameterValue("Multi Part Parameter/Volume", 1, 33, true);
        for (const char* name : {"Multi Part Parameter/Output Select Control2",
                                 "Multi Part Parameter/Output Select Control3"})
            model->setParameterText(name, 1, "USB2 L+R");
    });
    ASSERT_TRUE(runUntil([this] { return stateSettled(); }, 30000ms));
    const std::vector<char> saved = saveState();
    ASSERT_NE(unit->voicePart(1).output, 13);

    // The instance goes; its unit is let go before the fresh one is made.
    device = nullptr;
    if (plugIn) call([this] { plugIn.reset(); });
    closeVst3();
    ASSERT_TRUE(runUntil([] { return DeviceRetirement::idle(); }));
    if (c.unitLater) {
        ASSERT_TRUE(platform::Machine::get().bus().unplug(unitId));
        run(500ms);
    }

    // The fresh instance gets the state in the host call that made it: no poll ran in between.
    std::vector<char> readBack;
    if (c.format == Format::Vst2) {
        call([&] {
            plugIn = std::make_unique<PlugIn>(0);
            plugIn->start(float(rate), blockSize);
            giveState(saved);
            readBack = readState();
        });
        model = plugIn->object()->getRemoteDevice();
    } else {
        ASSERT_NO_FATAL_FAILURE(openVst3([&] {
            giveState(saved);
            readBack = readState();
        }));
        model = gWrapped->getRemoteDevice();
    }
    EXPECT_TRUE(readBack == saved) << "read before the connect: " << readBack.size() << " bytes against "
                                   << saved.size();
    if (c.unitLater) {
        play(0.5);
        call([&] { readBack = readState(); });
        EXPECT_TRUE(readBack == saved) << "read while no unit is plugged";
        sim::UnitConfig config;
        config.inputSignal = sim::InputSignal::Voice;
        unit = std::make_shared<sim::Synthesizer>(
            config, std::make_shared<sim::SynthBrain>(sim::modelInfo(sim::Model::Nx).packageModel));
        unitId = plug(unit);
    }
    ASSERT_TRUE(runUntil([this] { return model->isCommunicating(); }, 10000ms));
    device = dynamic_cast<OrvixDeviceObject*>(model->getDeviceObject());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(runUntil([this] { return stateSettled(); }, 30000ms));
    play(0.2);

    call([&] { readBack = readState(); });
    EXPECT_TRUE(readBack == saved) << "read once the unit has it";
    EXPECT_EQ(unit->voicePart(1).output, 13); // "USB2 L+R"
    auto brain = std::dynamic_pointer_cast<sim::SynthBrain>(unit->brain());
    ASSERT_NE(brain, nullptr);
    int singles = 0;
    for (const auto& block : chunkBlocks(saved)) {
        if (block.size() != 524 || block[6] != 0x10) continue;
        ++singles;
        EXPECT_EQ(brain->patch(0, block[8]), block) << "part " << block[8] + 1 << "'s edit buffer";
    }
    EXPECT_EQ(singles, 16);
}

INSTANTIATE_TEST_SUITE_P(Formats, PluginVoiceEarlyState,
                         testing::Values(EarlyStateCase{"Vst2", Format::Vst2, false},
                                         EarlyStateCase{"Vst3", Format::Vst3, false},
                                         EarlyStateCase{"Vst2UnitPluggedLater", Format::Vst2, true},
                                         EarlyStateCase{"Vst3UnitPluggedLater", Format::Vst3, true}),
                         [](const testing::TestParamInfo<EarlyStateCase>& info) {
                             return std::string(info.param.name);
                         });

// The host's copy of the values, in each format: a VST 3 host that keeps its own copy of every value
// (as Ardour 7) and reopens a session with it, and a VST 2 host that keeps what the plug-in tells it.
class PluginVoiceHostCopy : public PluginVoice {
public:
    // The host sets a parameter of a part through its own parameter.
    void setByHost(const char* name, int part, double value) {
        const int index = indexOf(name, part);
        ASSERT_GE(index, 0) << name;
        if (copyHost) {
            copyHost->set(Steinberg::Vst::ParamID(index), value);
            return;
        }
        hostSet[index] = value;
        hostCall([&] { plugIn->effect->setParameter(plugIn->effect, index, float(value)); });
    }
    // MIDI the host plays to the plug-in, in one block.
    void playMidi(const std::vector<std::array<uint8_t, 3>>& messages) {
        std::vector<VstMidiEvent> events;
        for (const auto& m : messages)
            events.push_back(midi(0, m[0], m[1], m[2]));
        play(0.1, events);
    }
    // The unit sends what a turn of its panel sends.
    void fromPanel(std::vector<uint8_t> bytes) { unit->sendToHost(0, bytes); }

protected:
    // A fresh instance on the unit, the host keeping its copy; parts as the descriptions set them.
    void openWithCopy(Format f) {
        keepsCopy = true;
        if (f == Format::Vst2) {
            // Every parameter a host parameter, as in VST 3.
            EPreferenceObject stored(kPlugInPreferenceKey);
            declarePlugInPreferences(stored);
            stored.loadAll();
            stored.setBool("UseParameterMapping", false);
        }
        ASSERT_NO_FATAL_FAILURE(open({48000, 0}, kBlock, f, false));
    }
    // The host index bound to a parameter of a part.
    int indexOf(const char* name, int part) {
        CParameter* parameter = model->findParameter(name);
        if (!parameter || !parameter->getInstance(part)) return -1;
        return parameter->getInstance(part)->getAutomationIndex();
    }
    // Every host parameter's value as the plug-in gives it to the host.
    std::map<int, double> values() {
        std::map<int, double> v;
        hostCall([&] {
            if (wrapper) {
                for (const auto& [id, kept] : copyHost->copy())
                    v[int(id)] = wrapper->getParamNormalized(id);
                return;
            }
            for (int i = 0; i < plugIn->effect->numParams; ++i)
                v[i] = plugIn->effect->getParameter(plugIn->effect, i);
        });
        return v;
    }
    // The host's copy of a value: VST 3, the copy the host keeps; VST 2, the last value the plug-in
    // automated since `since` calls of the host's record, else the last the host set (-1: none).
    double hostCopyOf(int index, size_t since) {
        if (wrapper) return copyHost->copyOf(Steinberg::Vst::ParamID(index));
        double v = hostSet.count(index) ? hostSet[index] : -1;
        const std::vector<HostCall> calls = host.calls();
        for (size_t i = since; i < calls.size(); ++i)
            if (calls[i].opcode == audioMasterAutomate && calls[i].index == index) v = calls[i].opt;
        return v;
    }
    // The instance goes and a fresh unit is plugged, as a session is closed and opened again in a
    // new process with the unit switched off and on meanwhile.
    void closeAndReplug() {
        device = nullptr;
        if (plugIn) call([this] { plugIn.reset(); });
        closeVst3();
        ASSERT_TRUE(runUntil([] { return DeviceRetirement::idle(); }));
        ASSERT_TRUE(platform::Machine::get().bus().unplug(unitId));
        run(500ms);
        sim::UnitConfig config;
        config.inputSignal = sim::InputSignal::Voice;
        unit = std::make_shared<sim::Synthesizer>(
            config, std::make_shared<sim::SynthBrain>(sim::modelInfo(sim::Model::Nx).packageModel));
        unitId = plug(unit);
    }
    // A fresh instance given a saved session as the host reopens it: VST 2 the chunk; VST 3 the
    // host's saved values, then the component's state; then the unit answers and the state leaves.
    void reopen(Format f, const std::vector<char>& state, const CopyKeepingHost::Values& saved) {
        if (f == Format::Vst2) {
            call([&] {
                plugIn = std::make_unique<PlugIn>(0);
                plugIn->start(float(rate), blockSize);
                giveState(state);
            });
            model = plugIn->object()->getRemoteDevice();
        } else {
            ASSERT_NO_FATAL_FAILURE(openVst3([&] { copyHost->reopen(saved, state); }));
            model = gWrapped->getRemoteDevice();
        }
        ASSERT_TRUE(runUntil([this] { return model->isCommunicating(); }, 10000ms));
        device = dynamic_cast<OrvixDeviceObject*>(model->getDeviceObject());
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(runUntil([this] { return stateSettled(); }, 30000ms));
    }
    // True when the host's copy shows the position the bound instance holds.
    bool copyShows(int index, double copy) {
        CParameterInstance* instance = model->getAutomation().getInstance(index);
        return instance && instance->normalizedToValue(float(copy)) == instance->getPosition();
    }
    bool stateSettled() {
        return model->getStateQueue().count() == 0 && !model->getNotesMuted() && device &&
               !device->isMidiBacklogPending() && device->getBufferFill() == 0;
    }
    std::map<int, double> hostSet;
};

class PluginVoiceHostCopyFormats : public PluginVoiceHostCopy, public testing::WithParamInterface<Format> {};

// A part turned down with MIDI volume while it plays (a controller knob, a CC lane) keeps that level
// in the session: saved, reopened with a unit that starts afresh, it plays at the edited level, and
// the session saved again holds the edit, in the state and in the host's copy of the values.
TEST_P(PluginVoiceHostCopyFormats, APartTurnedDownByMidiVolumeKeepsItsLevelThroughReopening) {
    const Format f = GetParam();
    ASSERT_NO_FATAL_FAILURE(openWithCopy(f));
    play(1.0, {midi(0, 0x90, 60, 100), midi(0, 0x91, 64, 100), midi(10, 0xB0, 7, 40), midi(10, 0xB1, 7, 0)});
    play(1.0, {midi(0, 0x80, 60, 0), midi(0, 0x81, 64, 0)});
    ASSERT_EQ(unit->voicePart(0).volume, 40);
    ASSERT_EQ(unit->voicePart(1).volume, 0);
    const int first = indexOf("Internal MIDI Standard Parameters/07 Volume", 0);
    const int second = indexOf("Internal MIDI Standard Parameters/07 Volume", 1);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    const std::vector<char> state = saveState();
    const CopyKeepingHost::Values saved = copyHost ? copyHost->copy() : CopyKeepingHost::Values{};
    ASSERT_NO_FATAL_FAILURE(closeAndReplug());
    ASSERT_EQ(unit->voicePart(0).volume, 100) << "a fresh unit";

    ASSERT_NO_FATAL_FAILURE(reopen(f, state, saved));
    play(1.0, {midi(0, 0x90, 60, 100), midi(0, 0x91, 64, 100)});
    EXPECT_EQ(unit->voicePart(0).volume, 40);
    EXPECT_EQ(unit->voicePart(1).volume, 0);
    CParameter* volume = model->findParameter("Internal MIDI Standard Parameters/07 Volume");
    EXPECT_EQ(volume->getValue(0), 40);
    EXPECT_EQ(volume->getValue(1), 0);
    const std::vector<char> again = saveState();
    EXPECT_TRUE(again == state) << "the session saved again";
    if (copyHost) {
        EXPECT_NEAR(copyHost->copyOf(first), 40.0 / 127, 1e-6);
        EXPECT_NEAR(copyHost->copyOf(second), 0.0, 1e-6);
    }
}

// A parameter whose condition is off has no byte of its own in the unit's sound: the tape delay's
// feedback, while the delay is no tape delay, shares the delay's feedback byte. A host that sets it
// reads back, at once and later, the value the parameter keeps (the set is refused, as a controller
// for it is); the saved state is the one from before; a fresh instance given it reads the same.
TEST_P(PluginVoiceHostCopyFormats, AParameterWithoutItsOwnByteReadsBackWhatTheStateKeeps) {
    const Format f = GetParam();
    ASSERT_NO_FATAL_FAILURE(openWithCopy(f));
    const int tape = indexOf("Delay/Tape Delay Feedback", 0);
    ASSERT_GE(tape, 0);
    ASSERT_FALSE(model->findParameter("Delay/Tape Delay Feedback")->isEnabled(0));
    play(0.5);
    const std::vector<char> before = saveState();
    const double kept = values().at(tape);
    ASSERT_NE(model->findParameter("Delay/Tape Delay Feedback")->getValue(0), 64);
    const CopyKeepingHost::Values saved = copyHost ? copyHost->copy() : CopyKeepingHost::Values{};

    setByHost("Delay/Tape Delay Feedback", 0, 64 / 127.0);
    play(0.1);
    EXPECT_EQ(values().at(tape), kept) << "read back at once";
    play(1.0);
    run(500ms);
    play(0.5);
    EXPECT_EQ(values().at(tape), kept) << "read back later";
    EXPECT_EQ(
        model->findParameter("Delay/Tape Delay Feedback")->getValue(0),
        model->findParameter("Delay/Tape Delay Feedback")->getInstance(0)->normalizedToValue(float(kept)));
    EXPECT_TRUE(saveState() == before);

    ASSERT_NO_FATAL_FAILURE(closeAndReplug());
    ASSERT_NO_FATAL_FAILURE(reopen(f, before, saved));
    play(0.5);
    EXPECT_EQ(values().at(tape), kept) << "a fresh instance";
}

// A VST 2 host loads a saved state over an edit: nothing reaches its callback inside its setChunk
// (no value, gesture or display update a host could write back over the state); each value read at
// once is the state's; the display update comes afterwards, once.
TEST_F(PluginVoiceHostCopy, AVst2StateLoadTellsTheHostNothingInsideItsSetChunk) {
    ASSERT_NO_FATAL_FAILURE(openWithCopy(Format::Vst2));
    const int cutoff = indexOf("Filter 1/Cutoff", 0);
    ASSERT_GE(cutoff, 0);
    hostCall([&] { model->setParameterValue("Filter 1/Cutoff", 0, 17, true); });
    ASSERT_TRUE(runUntil([this] { return stateSettled(); }, 30000ms));
    play(0.5);
    const std::vector<char> saved = saveState();
    const double expected = values().at(cutoff);
    hostCall([&] { model->setParameterValue("Filter 1/Cutoff", 0, 90, true); });
    play(0.5);
    ASSERT_NE(values().at(cutoff), expected);

    std::thread::id hostThread;
    size_t before = 0, after = 0;
    float read = -1;
    hostCall([&] {
        hostThread = std::this_thread::get_id();
        before = host.calls().size();
        giveState(saved);
        after = host.calls().size();
        read = plugIn->effect->getParameter(plugIn->effect, cutoff);
    });
    const std::vector<HostCall> calls = host.calls();
    for (size_t i = before; i < after; ++i) {
        const HostCall& c = calls[i];
        if (c.thread != hostThread) continue;
        EXPECT_TRUE(c.opcode != audioMasterAutomate && c.opcode != audioMasterBeginEdit &&
                    c.opcode != audioMasterEndEdit && c.opcode != audioMasterUpdateDisplay &&
                    c.opcode != audioMasterIOChanged)
            << "opcode " << c.opcode << " inside setChunk";
    }
    EXPECT_EQ(read, float(expected));
    play(1.0);
    size_t updates = 0;
    for (const HostCall& c : host.calls())
        updates += c.opcode == audioMasterUpdateDisplay;
    size_t earlier = 0;
    for (size_t i = 0; i < after; ++i)
        earlier += calls[i].opcode == audioMasterUpdateDisplay;
    EXPECT_EQ(updates - earlier, 1u) << "the state's display update, afterwards";
    EXPECT_EQ(values().at(cutoff), expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, PluginVoiceHostCopyFormats, testing::Values(Format::Vst2, Format::Vst3),
                         [](const testing::TestParamInfo<Format>& info) {
                             return std::string(info.param == Format::Vst2 ? "Vst2" : "Vst3");
                         });

// A session whose component state was edited by hand (part 1's output, multi volume and MIDI volume)
// beside the host's values from before the edit: reopened, the instance plays the component state
// and saves it again, and the host's copy of the values takes the state's.
TEST_F(PluginVoiceHostCopy, AComponentStateEditedBesideTheHostsOlderValuesWins) {
    ASSERT_NO_FATAL_FAILURE(openWithCopy(Format::Vst3));
    const CopyKeepingHost::Values older = copyHost->copy();
    hostCall([&] {
        for (const char* name : {"Multi Part Parameter/Output Select Control2",
                                 "Multi Part Parameter/Output Select Control3"})
            model->setParameterText(name, 0, "USB2 L+R");
    });
    ASSERT_TRUE(runUntil([this] { return stateSettled(); }, 30000ms));
    const std::vector<char> plain = saveState();
    // The state as a user edits it in the session file: the multi volume and MIDI volume of part 1.
    std::vector<char> edited = plain;
    int edits = 0;
    size_t at = 8;
    for (const auto& block : chunkBlocks(plain)) {
        const size_t start = at + 4;
        at = start + block.size();
        if (block.size() == 267 && uint8_t(block[6]) == 0x11) {
            edited[start + 153] = char(111);
            ++edits;
        }
        if (block.size() == 3 && uint8_t(block[0]) == 0xB0 && block[1] == 7) {
            edited[start + 2] = char(113);
            ++edits;
        }
    }
    ASSERT_EQ(edits, 2);
    // The multi dump's checksum covers the volume: set right, as an editor of the file would.
    at = 8;
    for (const auto& block : chunkBlocks(edited)) {
        const size_t start = at + 4;
        at = start + block.size();
        if (block.size() == 267 && uint8_t(block[6]) == 0x11)
            fixSingleDumpChecksum(reinterpret_cast<uint8_t*>(edited.data() + start), 267);
    }
    ASSERT_NO_FATAL_FAILURE(closeAndReplug());
    keepsCopy = true;
    ASSERT_NO_FATAL_FAILURE(reopen(Format::Vst3, edited, older));
    play(0.5);
    EXPECT_EQ(unit->voicePart(0).output, 13); // "USB2 L+R"
    EXPECT_EQ(unit->voicePart(0).volume, 113);
    EXPECT_EQ(model->findParameter("Multi Part Parameter/Volume")->getValue(0), 111);
    EXPECT_EQ(model->findParameter("Internal MIDI Standard Parameters/07 Volume")->getValue(0), 113);
    const int volume = indexOf("Internal MIDI Standard Parameters/07 Volume", 0);
    EXPECT_NEAR(copyHost->copyOf(volume), 113.0 / 127, 1e-6);
    const std::vector<char> again = saveState();
    for (const auto& block : chunkBlocks(again)) {
        if (block.size() == 267 && uint8_t(block[6]) == 0x11) EXPECT_EQ(uint8_t(block[153]), 111);
        if (block.size() == 3 && uint8_t(block[0]) == 0xB0 && block[1] == 7) EXPECT_EQ(block[2], 113);
    }
}

// Values the plug-in changes by itself reach the host's copy, in each format: a parameter that shares
// its byte in the unit with the one the host set (the vocoder's carrier frequency with the filter's
// cutoff), a change on the unit's panel, part 1's MIDI volume over MIDI, and a bank of controllers
// at once. Every value that changed is in the host's copy afterwards.
struct OwnChange {
    const char* name;
    std::function<void(PluginVoiceHostCopy&)> make;
    const char* mustChange; // a parameter of part 1 that changes, or null
    size_t atLeast;         // how many values change at least
};

class PluginVoiceOwnChanges : public PluginVoiceHostCopy,
                              public testing::WithParamInterface<std::tuple<Format, int>> {};

const OwnChange kOwnChanges[] = {
    {"linked", [](PluginVoiceHostCopy& t) { t.setByHost("Filter 1/Cutoff", 0, 0.25); },
     "Vocoder/Carrier Center Frequency", 2},
    // Part 1's filter cutoff turned on the unit: parameter 39 of page A.
    {"panel", [](PluginVoiceHostCopy& t) { t.fromPanel({0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x70, 0x00, 39, 20, 0xF7}); },
     "Filter 1/Cutoff", 1},
    {"midi volume", [](PluginVoiceHostCopy& t) { t.playMidi({{0xB0, 7, 40}}); },
     "Internal MIDI Standard Parameters/07 Volume", 1},
    {"bank of controllers",
     [](PluginVoiceHostCopy& t) {
         std::vector<std::array<uint8_t, 3>> bank;
         for (uint8_t cc : {1, 2, 3, 4, 6, 8, 9, 11, 12, 13, 14, 15, 16})
             bank.push_back({0xB0, cc, uint8_t(cc * 5)});
         t.playMidi(bank);
     },
     "Internal MIDI Standard Parameters/01 Modulation Wheel", 13},
};

TEST_P(PluginVoiceOwnChanges, ReachTheHostsCopy) {
    const auto [f, row] = GetParam();
    const OwnChange& c = kOwnChanges[row];
    ASSERT_NO_FATAL_FAILURE(openWithCopy(f));
    play(0.5);
    // The host takes what the plug-in told it at the start, and hands it back, before the change.
    values();
    play(0.5);
    const std::map<int, double> before = values();
    const size_t since = host.calls().size();
    c.make(*this);
    play(1.5);
    run(500ms);
    play(0.5);
    const std::map<int, double> after = values();
    size_t changed = 0;
    for (const auto& [index, value] : after) {
        if (before.at(index) == value) continue;
        ++changed;
        const double copy = hostCopyOf(index, since);
        EXPECT_TRUE(copyShows(index, copy)) << "host index " << index << ": the plug-in's " << value
                                            << ", the host's copy " << copy;
    }
    EXPECT_GE(changed, c.atLeast);
    if (copyHost) EXPECT_EQ(copyHost->offThread(), 0) << "the handler is the host's thread's";
    if (c.mustChange) {
        const int index = indexOf(c.mustChange, 0);
        ASSERT_GE(index, 0);
        EXPECT_NE(before.at(index), after.at(index)) << c.mustChange;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PluginVoiceOwnChanges,
                         testing::Combine(testing::Values(Format::Vst2, Format::Vst3),
                                          testing::Range(0, int(std::size(kOwnChanges)))),
                         [](const testing::TestParamInfo<std::tuple<Format, int>>& info) {
                             std::string name = std::string(std::get<0>(info.param) == Format::Vst2 ? "Vst2_" : "Vst3_") +
                                                kOwnChanges[std::get<1>(info.param)].name;
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

// A host that writes what it is told back into the controller (JUCE's VST 3 hosting): the user's
// first change once the unit answered (part 1's MIDI volume to 0) is kept: it reads back at once
// and half a second later, the next note is silent, and the saved state holds it. The unit's answer
// reaches the host without an edit gesture, and nothing reaches the handler from inside the host's
// setParamNormalized (the plug-in told the host of every value it held there, and the host wrote
// the part's older volume back over the user's).
TEST_F(PluginVoiceHostCopy, AHostThatWritesBackWhatItIsToldKeepsTheUsersFirstChange) {
    writesBack = true;
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, kBlock, Format::Vst3, false));
    const int index = indexOf("Internal MIDI Standard Parameters/07 Volume", 0);
    ASSERT_GE(index, 0);
    const auto id = Steinberg::Vst::ParamID(index);
    ASSERT_NEAR(writingHost->valueOf(id), 100.0 / 127, 1e-6);

    hostCall([&] {
        writingHost->change(id, 0.0);
        writingHost->flush();
    });
    EXPECT_EQ(writingHost->valueOf(id), 0.0);
    hostCall([&] { EXPECT_EQ(wrapper->getParamNormalized(id), 0.0); });
    for (int i = 0; i < 5; ++i) {
        play(0.1);
        hostCall([&] { writingHost->flush(); });
    }
    EXPECT_EQ(writingHost->valueOf(id), 0.0);
    hostCall([&] { EXPECT_EQ(wrapper->getParamNormalized(id), 0.0); });
    EXPECT_EQ(unit->voicePart(0).volume, 0);
    const int64_t at = hostFrames;
    play(1.0, {midi(0, 0x90, 60, 100)});
    play(0.3, {midi(0, 0x80, 60, 0)});
    for (int c = 0; c < kOutputs; ++c)
        EXPECT_LT(peak(c, at), kSilent) << "output " << c + 1;
    int volumes = 0;
    for (const auto& block : chunkBlocks(saveState())) {
        if (block.size() != 3 || uint8_t(block[0]) != 0xB0 || block[1] != 7) continue;
        ++volumes;
        EXPECT_EQ(block[2], 0) << "the saved MIDI volume";
    }
    EXPECT_EQ(volumes, 1);
    EXPECT_EQ(writingHost->callsInsideSet(), 0);
    EXPECT_EQ(writingHost->gestures(), 0) << "the unit's answer is no edit of the user's";
}

// MIDI controllers a host plays on channel 1 right after a program change: the patch's pan (CC 10),
// volume (91), transpose (93), an LFO's depth (74) and contour (71), the expression (11) and the
// volume (7). The unit plays them, and the state saved afterwards holds them, the same in each
// format: VST 2 and VST 3 with the MIDI as it came, and VST 3 in a host that maps the controllers
// onto the parameters (Ardour, which drops the program change; the controllers whose parameter has
// no host index, the sound's volume, transpose and the LFO's depth, go to their own control change
// parameters). VST 2 kept the sound's own values: the controllers reached the unit, but not the
// parameters the state is made of.
struct ControllerCase {
    const char* name;
    Format format;
    bool mapped;
};
class PluginVoiceControllersInState : public PluginVoice, public testing::WithParamInterface<ControllerCase> {};

TEST_P(PluginVoiceControllersInState, TheStateHoldsTheControllersPlayedAfterAProgramChange) {
    const ControllerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, kBlock, c.format, false));
    const std::pair<uint8_t, uint8_t> played[] = {{10, 20}, {91, 110}, {93, 90}, {74, 30},
                                                  {71, 90}, {11, 80},  {7, 90}};
    std::vector<VstMidiEvent> events;
    std::vector<std::pair<uint8_t, uint8_t>> reached;
    if (!c.mapped) events.push_back(midi(0, 0xC0, 5, 0));
    for (const auto& [cc, value] : played) {
        if (!c.mapped) {
            events.push_back(midi(0, 0xB0, cc, value));
            reached.emplace_back(cc, value);
            continue;
        }
        Steinberg::Vst::ParamID id = 0;
        const auto number = Steinberg::Vst::CtrlNumber(cc);
        hostCall([&] { ASSERT_EQ(wrapper->getMidiControllerAssignment(0, 0, number, id), Steinberg::kResultOk); });
        if (id == Steinberg::Vst::kNoParamId) continue;
        pendingParameters.emplace_back(id, value / 127.0);
        reached.emplace_back(cc, value);
    }
    ASSERT_EQ(reached.size(), 7u) << "every controller has a parameter to go to";
    play(0.1, events);
    play(2.0);
    ASSERT_TRUE(runUntil([this] { return !device->isMidiBacklogPending() && device->getBufferFill() == 0; }));
    EXPECT_EQ(unit->voicePart(0).volume, 90);
    for (const auto& [cc, value] : reached) {
        CParameter* parameter = model->findParameter(MidiCcParameterPaths[cc]);
        ASSERT_NE(parameter, nullptr) << MidiCcParameterPaths[cc];
        EXPECT_EQ(parameter->getValue(0), value) << "CC " << int(cc) << ", " << MidiCcParameterPaths[cc];
    }
    std::map<int, int> controllers;
    int singles = 0;
    for (const auto& block : chunkBlocks(saveState())) {
        if (block.size() == 3 && block[0] == 0xB0) controllers[block[1]] = block[2];
        if (block.size() != 524 || block[6] != 0x10 || block[8] != 0) continue;
        ++singles;
        EXPECT_EQ(block[19], 20) << "the pan in part 1's sound";
        EXPECT_EQ(block[80], 90) << "the LFO's contour in part 1's sound";
    }
    EXPECT_EQ(singles, 1);
    EXPECT_EQ(controllers[7], 90);
    EXPECT_EQ(controllers[11], 80);
}

INSTANTIATE_TEST_SUITE_P(Formats, PluginVoiceControllersInState,
                         testing::Values(ControllerCase{"Vst2", Format::Vst2, false},
                                         ControllerCase{"Vst3", Format::Vst3, false},
                                         ControllerCase{"Vst3MappedByTheHost", Format::Vst3, true}),
                         [](const testing::TestParamInfo<ControllerCase>& info) {
                             return std::string(info.param.name);
                         });

// A program change the host plays on channel 1, alone or after a bank select (CC 0 = 0, CC 32 =
// 2: the unit's bank 3), chooses part 1's bank and patch and loads that patch; the controllers
// played right behind it (pan, expression and volume in its block, an LFO's depth in the next)
// hold: the unit switched sound once and plays them, and the state saved afterwards holds the
// patch with them. VST 2, and VST 3 with the program change as a legacy controller event (as JUCE's
// hosting gives it). The librarian holds the unit's banks, as in a host where the package is
// installed. The patch's load used to replace the part's sound a second time, resetting the
// controllers played since the change.
struct ProgramCase {
    const char* name;
    Format format;
    bool bankSelect;
};
class PluginVoiceProgramChange : public PluginVoice, public testing::WithParamInterface<ProgramCase> {};

TEST_P(PluginVoiceProgramChange, LoadsThePatchAndKeepsTheControllersPlayedBehindIt) {
    const ProgramCase& c = GetParam();
    // The package's banks make the unit's banks known to the librarian, which reads them.
    ASSERT_TRUE(firmware_package::installGenerated());
    struct Installed {
        Installed() { setPlugInLibrarianFactory(&repositoryLibrarianFactory()); }
        ~Installed() { setPlugInLibrarianFactory(nullptr); }
    } librarian;
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, kBlock, c.format, false));
    auto brain = std::dynamic_pointer_cast<sim::SynthBrain>(unit->brain());
    ASSERT_NE(brain, nullptr);
    const int bank = c.bankSelect ? 3 : 1;
    const std::vector<uint8_t> patch = brain->patch(bank, 5);
    ASSERT_EQ(patch.size(), 524u);
    const std::string name(patch.begin() + 249, patch.begin() + 259);
    const std::vector<uint8_t> before = brain->patch(0, 0);
    ASSERT_NE(name, std::string(before.begin() + 249, before.begin() + 259));
    // The librarian holds the patch: the load has it to send.
    ASSERT_TRUE(runUntil([&] {
        DevicePatch held;
        return model->getLibrarian()->getDevicePatch(bank, 5, held) && held.loaded && held.valid;
    }));
    const int soundsBefore = brain->soundChanges(0);

    std::vector<VstMidiEvent> events;
    if (c.bankSelect) {
        events.push_back(midi(0, 0xB0, 0, 0));
        events.push_back(midi(0, 0xB0, 32, 2));
    }
    events.push_back(midi(0, 0xC0, 5, 0));
    for (const auto& [cc, value] : {std::pair<uint8_t, uint8_t>{10, 20}, {11, 90}, {7, 40}})
        events.push_back(midi(1, 0xB0, cc, value));
    play(0.02, events);
    play(0.02, {midi(0, 0xB0, 74, 30)});
    play(2.0);
    ASSERT_TRUE(runUntil([this] { return !device->isMidiBacklogPending() && device->getBufferFill() == 0; }));

    CParameter* bankParameter = model->findParameter("Multi Part Parameter/Bank");
    CParameter* patchParameter = model->findParameter("Multi Part Parameter/Patch");
    ASSERT_NE(bankParameter, nullptr);
    ASSERT_NE(patchParameter, nullptr);
    EXPECT_EQ(bankParameter->getPosition(0), bank - 1);
    EXPECT_EQ(patchParameter->getPosition(0), 5);

    // The unit: the patch, switched to once, with the controllers on top.
    EXPECT_EQ(brain->soundChanges(0), soundsBefore + 1) << "the part switched sound more than once";
    const std::vector<uint8_t> sound = brain->patch(0, 0);
    ASSERT_EQ(sound.size(), 524u);
    EXPECT_EQ(std::string(sound.begin() + 249, sound.begin() + 259), name);
    EXPECT_EQ(sound[20], patch[20]);
    EXPECT_EQ(sound[21], patch[21]);
    EXPECT_EQ(sound[19], 20) << "the pan";
    EXPECT_EQ(sound[83], 30) << "the LFO's depth";
    EXPECT_EQ(brain->controller(0, 11), 90) << "the expression";
    EXPECT_EQ(unit->voicePart(0).volume, 40);

    // The state.
    std::map<int, int> controllers;
    int singles = 0;
    for (const auto& block : chunkBlocks(saveState())) {
        if (block.size() == 3 && block[0] == 0xB0) controllers[block[1]] = block[2];
        if (block.size() != 524 || block[6] != 0x10 || block[8] != 0) continue;
        ++singles;
        EXPECT_EQ(std::string(block.begin() + 249, block.begin() + 259), name) << "part 1's patch";
        EXPECT_EQ(block[19], 20) << "the pan in part 1's sound";
        EXPECT_EQ(block[83], 30) << "the LFO's depth in part 1's sound";
    }
    EXPECT_EQ(singles, 1);
    EXPECT_EQ(controllers[7], 40);
    EXPECT_EQ(controllers[11], 90);
}

INSTANTIATE_TEST_SUITE_P(Formats, PluginVoiceProgramChange,
                         testing::Values(ProgramCase{"Vst2", Format::Vst2, false},
                                         ProgramCase{"Vst2AfterBankSelect", Format::Vst2, true},
                                         ProgramCase{"Vst3", Format::Vst3, false},
                                         ProgramCase{"Vst3AfterBankSelect", Format::Vst3, true}),
                         [](const testing::TestParamInfo<ProgramCase>& info) {
                             return std::string(info.param.name);
                         });

// The bytes the unit received on its data pipe, clocks and active sensing left out.
std::vector<uint8_t> dataPipeBytes(const sim::Synthesizer& unit) {
    std::vector<uint8_t> bytes;
    auto brain = std::dynamic_pointer_cast<sim::RecordingBrain>(unit.brain());
    if (!brain) return bytes;
    for (const auto& e : brain->events())
        if (e.path == sim::MidiPath::DataPipe)
            for (uint8_t b : e.bytes)
                if (b != 0xF8 && b != 0xFE) bytes.push_back(b);
    return bytes;
}

bool contains(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> message) {
    return std::search(bytes.begin(), bytes.end(), message.begin(), message.end()) != bytes.end();
}

// Every controller the unit's controller map names, played on part 2's channel: in VST 2 as MIDI,
// in VST 3 as a host that maps controllers onto parameters sends it (Ardour, JUCE) to the parameter
// getMidiControllerAssignment names. In VST 3 each has a parameter (its host index, or its own
// control change parameter) and the earlier identifiers stay where they were; the part's parameter
// takes the controller's value alike in both formats; the unit hears each controller in VST 3 when
// it does in VST 2 (the controller itself, or the parameter's own message); and the saved states
// hold the same sound for the part.
TEST_F(PluginVoiceHostCopy, EveryControllerOfThePartsMapReachesTheUnitInVst3AsInVst2) {
    constexpr int part = 1;
    struct Heard {
        std::map<int, int> values;       // the part's parameter, by controller
        std::map<int, bool> controllers; // the unit got "B1 cc value"
        std::set<int> own;               // VST 3: controllers with their own parameter
        std::vector<uint8_t> sound;      // the part's single dump in the saved state
    };
    std::map<int, uint8_t> played; // by controller: the value sent, chosen in the VST 2 run
    const auto heard = [&](Format f) {
        Heard h;
        std::vector<VstMidiEvent> none;
        for (int cc = 0; cc < 128; ++cc) {
            const char* path = MidiCcParameterPaths[cc];
            if (!path[0]) continue;
            CParameter* parameter = model->findParameter(path);
            EXPECT_NE(parameter, nullptr) << path;
            if (!parameter) continue;
            if (f == Format::Vst2) played[cc] = parameter->getValue(part) == 127 ? 0 : 127;
            const uint8_t value = played[cc];
            if (f == Format::Vst2) {
                play(0.05, {midi(0, 0xB0 + part, uint8_t(cc), value)});
                continue;
            }
            Steinberg::Vst::ParamID id = Steinberg::Vst::kNoParamId;
            hostCall([&] {
                EXPECT_EQ(wrapper->getMidiControllerAssignment(0, part, Steinberg::Vst::CtrlNumber(cc), id),
                          Steinberg::kResultOk)
                    << "CC " << cc << ", " << path;
            });
            EXPECT_NE(id, Steinberg::Vst::kNoParamId) << "CC " << cc << ", " << path;
            if (id == Steinberg::Vst::kNoParamId) continue;
            if (id >= VST3Wrapper::kExtraParameterBase) {
                EXPECT_EQ(id, VST3Wrapper::extraParameterId(part, cc));
                h.own.insert(cc);
            }
            pendingParameters.emplace_back(id, value / 127.0);
            play(0.05);
        }
        play(1.0);
        EXPECT_TRUE(runUntil([this] { return stateSettled(); }, 30000ms));
        const std::vector<uint8_t> bytes = dataPipeBytes(*unit);
        for (const auto& [cc, value] : played) {
            h.values[cc] = model->findParameter(MidiCcParameterPaths[cc])->getValue(part);
            h.controllers[cc] = contains(bytes, {uint8_t(0xB0 + part), uint8_t(cc), value});
        }
        for (const auto& block : chunkBlocks(saveState()))
            if (block.size() == 524 && block[6] == 0x10 && block[8] == part) h.sound = block;
        return h;
    };

    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, kBlock, Format::Vst2, false));
    const Heard vst2 = heard(Format::Vst2);
    // The instance goes and its unit is unplugged; a fresh one comes with the VST 3 instance.
    device = nullptr;
    call([this] { plugIn.reset(); });
    ASSERT_TRUE(runUntil([] { return DeviceRetirement::idle(); }));
    ASSERT_TRUE(platform::Machine::get().bus().unplug(unitId));
    run(500ms);
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, kBlock, Format::Vst3, false));
    // The identifiers hosts saved before: the plug-in's indexes, then pressure and bend per part.
    hostCall([&] {
        Steinberg::Vst::ParameterInfo info{};
        const Steinberg::int32 parameters = gWrapped->getAeffect()->numParams;
        ASSERT_EQ(parameters, 10372);
        for (const auto& [index, id] : {std::pair<Steinberg::int32, Steinberg::Vst::ParamID>{0, 0},
                                        {parameters - 1, Steinberg::Vst::ParamID(parameters - 1)},
                                        {parameters, 0x100080},
                                        {parameters + 31, 0x10F081}}) {
            ASSERT_EQ(wrapper->getParameterInfo(index, info), Steinberg::kResultOk);
            EXPECT_EQ(info.id, id) << index;
        }
        for (Steinberg::int32 i = parameters + 32; i < wrapper->getParameterCount(); ++i) {
            ASSERT_EQ(wrapper->getParameterInfo(i, info), Steinberg::kResultOk);
            EXPECT_EQ(info.flags, Steinberg::Vst::ParameterInfo::kIsHidden) << i;
        }
    });
    const Heard vst3 = heard(Format::Vst3);
    ASSERT_EQ(vst3.values.size(), vst2.values.size());
    for (const auto& [cc, value] : vst2.values) {
        SCOPED_TRACE("CC " + std::to_string(cc) + ", " + MidiCcParameterPaths[cc]);
        EXPECT_EQ(vst3.values.at(cc), value);
        EXPECT_TRUE(vst2.controllers.at(cc));
        // A controller with its own parameter reaches the unit as itself; one with a host index as
        // its parameter's own message, which the sound below holds.
        if (vst3.own.count(cc)) EXPECT_TRUE(vst3.controllers.at(cc));
    }
    for (int cc : {74, 91, 93})
        EXPECT_EQ(vst3.own.count(cc), 1u) << "CC " << cc << " has its own parameter";
    ASSERT_EQ(vst2.sound.size(), 524u);
    EXPECT_TRUE(vst3.sound == vst2.sound) << "part 2's sound in the saved states";
}

// A host that writes back what it is told loads a saved state as JUCE does, right after the unit
// changed part 1's filter from its panel and the host played part 1's MIDI volume (an own edit and
// an output value waiting for the host). Nothing reaches its handler inside the load; each value it
// reads back at once is the state's; after its loop turned and blocks went by, nothing older was
// told over them: the host, the plug-in and a save all hold the state. Every handler call comes on
// the host's thread. With and without a run loop the host lends.
class PluginVoiceStateLoad : public PluginVoiceHostCopy, public testing::WithParamInterface<bool> {};

TEST_P(PluginVoiceStateLoad, AHostThatWritesBackIsToldNothingInsideTheLoadAndKeepsTheState) {
    writesBack = true;
    lendsRunLoop = GetParam();
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, kBlock, Format::Vst3, false));
    const auto cutoff = Steinberg::Vst::ParamID(indexOf("Filter 1/Cutoff", 0));
    const auto volume = Steinberg::Vst::ParamID(indexOf("Internal MIDI Standard Parameters/07 Volume", 0));
    hostCall([&] {
        model->setParameterValue("Filter 1/Cutoff", 0, 17, true);
        model->setParameterValue("Internal MIDI Standard Parameters/07 Volume", 0, 38, true);
    });
    ASSERT_TRUE(runUntil([this] { return stateSettled(); }, 30000ms));
    for (int i = 0; i < 3; ++i) {
        play(0.1);
        hostCall([&] { writingHost->turn(); });
    }
    const std::vector<char> saved = saveState();
    double expected[2] = {};
    hostCall([&] {
        expected[0] = wrapper->getParamNormalized(cutoff);
        expected[1] = wrapper->getParamNormalized(volume);
    });

    playMidi({{0xB0, 7, 114}});
    fromPanel({0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x70, 0x00, 39, 90, 0xF7});
    run(300ms);
    ASSERT_EQ(model->findParameter("Filter 1/Cutoff")->getValue(0), 90);
    hostCall([&] { writingHost->loadState(static_cast<Steinberg::Vst::IComponent*>(wrapper.get()), saved); });
    EXPECT_EQ(writingHost->callsInsideLoad(), 0);
    EXPECT_EQ(writingHost->valueOf(cutoff), expected[0]);
    EXPECT_EQ(writingHost->valueOf(volume), expected[1]);

    for (int i = 0; i < 10; ++i) {
        play(0.1);
        hostCall([&] {
            writingHost->turn();
            if (!lendsRunLoop) wrapper->getParamNormalized(cutoff);
        });
    }
    ASSERT_TRUE(runUntil([this] { return stateSettled(); }, 30000ms));
    EXPECT_EQ(writingHost->valueOf(cutoff), expected[0]);
    EXPECT_EQ(writingHost->valueOf(volume), expected[1]);
    hostCall([&] {
        EXPECT_EQ(wrapper->getParamNormalized(cutoff), expected[0]);
        EXPECT_EQ(wrapper->getParamNormalized(volume), expected[1]);
    });
    EXPECT_TRUE(saveState() == saved) << "saved again after the load";
    EXPECT_EQ(writingHost->callsInsideSet(), 0);
    EXPECT_EQ(writingHost->callsOffThread(), 0);
}

INSTANTIATE_TEST_SUITE_P(Host, PluginVoiceStateLoad, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LendingItsRunLoop" : "WithoutRunLoop");
                         });

// One part per MIDI channel, in each format: a fresh instance's part p listens on channel p + 1, so
// the host's channel c plays part c alone at the level of one part; the instance saves that
// arrangement, and a saved state's part volumes are what a fresh instance given it plays.
class OnePartPerChannel : public PluginVoice, public testing::WithParamInterface<Format> {
protected:
    // The amplitude one voice at `velocity` and volume 100 has at its fundamental (the harmonics'
    // weights 1/k sum to 25/12).
    static double oneVoice(int velocity) {
        return sim::VoiceRenderer::kVoiceLevel * velocity / 127.0 * 100 / 127.0 * 12 / 25;
    }
    // Holds `notes` on `channel` (1..16) at velocity 100 for a second, then releases them; the
    // frame they were played at.
    int64_t hold(int channel, std::vector<uint8_t> notes) {
        const int64_t at = hostFrames;
        std::vector<VstMidiEvent> on, off;
        for (uint8_t note : notes) {
            on.push_back(midi(0, uint8_t(0x90 | (channel - 1)), note, 100));
            off.push_back(midi(0, uint8_t(0x80 | (channel - 1)), note, 0));
        }
        play(1.0, on);
        play(0.3, off);
        return at;
    }
    // Each note at one voice's level on host outputs 1 and 2 (sixteen parts on the channel would
    // give sixteen times that, clipped), and no sample at full scale.
    void expectOnePartPlayed(int64_t at, const std::vector<uint8_t>& notes) {
        const int64_t from = at + initialDelay + 2048, n = 16384;
        for (int c : {0, 1}) {
            for (uint8_t note : notes)
                EXPECT_NEAR(amplitudeAt(c, from, n, sim::VoiceRenderer::noteHz(note)), oneVoice(100),
                            0.1 * oneVoice(100))
                    << "output " << c + 1 << ", note " << int(note);
            EXPECT_LT(peak(c, at, hostFrames), 0.999) << "output " << c + 1;
        }
    }
    void expectSilence(int64_t at) {
        for (int c = 0; c < kOutputs; ++c)
            EXPECT_LT(peak(c, at), kSilent) << "output " << c + 1;
    }

    // Gives the instance `state` and waits until it has reached the unit; the host idles meanwhile.
    void loadState(std::vector<char> state) {
        const int64_t from = clock().nowNs();
        call([&] { giveState(state); });
        ASSERT_TRUE(runUntil(
            [this] {
                return model->getStateQueue().count() == 0 && !model->getNotesMuted() &&
                       !device->isMidiBacklogPending() && device->getBufferFill() == 0;
            },
            30000ms));
        skipHostTime(from);
        play(0.2);
    }
    // The instance goes and a fresh one of the same format takes the unit over.
    void reopen() {
        const int64_t from = clock().nowNs();
        device = nullptr;
        CVSTPlugIn* object = nullptr;
        if (format == Format::Vst2) {
            call([this] {
                plugIn.reset();
                plugIn = std::make_unique<PlugIn>(0);
                plugIn->start(float(rate), blockSize);
            });
            object = plugIn->object();
        } else {
            closeVst3();
            ASSERT_NO_FATAL_FAILURE(openVst3());
            object = gWrapped;
        }
        model = object->getRemoteDevice();
        ASSERT_TRUE(runUntil([this] { return model->isCommunicating(); }, 10000ms));
        // As open(): the host's resume once the unit answers starts the stream.
        call([this] {
            if (wrapper) {
                wrapper->setActive(false);
                wrapper->setActive(true);
            } else {
                plugIn->call(effMainsChanged, 0, 0);
                plugIn->call(effMainsChanged, 0, 1);
            }
        });
        device = dynamic_cast<OrvixDeviceObject*>(model->getDeviceObject());
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(runUntil(
            [this] { return !device->isMidiBacklogPending() && device->getBufferFill() == 0; }, 20000ms));
        initialDelay = object->getAeffect()->initialDelay;
        skipHostTime(from);
        play(warmUp);
    }
};

TEST_P(OnePartPerChannel, AFreshInstancePlaysEachChannelOnItsOwnPart) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, kBlock, GetParam(), false));
    for (int part = 0; part < 16; ++part) {
        EXPECT_EQ(unit->voicePart(part).channel, part + 1) << "part " << part + 1;
        EXPECT_EQ(unit->voicePart(part).volume, 100) << "part " << part + 1;
        EXPECT_EQ(unit->voicePart(part).output, 10) << "part " << part + 1; // "USB1 L+R"
    }
    const std::vector<uint8_t> chord(std::begin(kChord), std::end(kChord));
    struct Played {
        int channel;
        std::vector<uint8_t> notes;
    };
    for (const Played& p : {Played{1, chord}, Played{2, {69}}, Played{16, {57}}}) {
        SCOPED_TRACE("channel " + std::to_string(p.channel));
        expectOnePartPlayed(hold(p.channel, p.notes), p.notes);
    }
    // What it saves is that arrangement.
    int multis = 0;
    for (const auto& block : chunkBlocks(saveState())) {
        if (block.size() != 267 || block[6] != 0x11) continue;
        ++multis;
        for (int part = 0; part < 16; ++part)
            EXPECT_EQ(block[size_t(73 + part)], part + 1) << "part " << part + 1 << "'s MIDI channel";
    }
    EXPECT_EQ(multis, 1);
}

// Parts 2-16 turned down with their MIDI volume, saved and given to a fresh instance: part 1 plays
// at its own level and the other channels stay silent, as they were when saved (the restored CC 7
// on channel 1 reaches part 1 alone).
TEST_P(OnePartPerChannel, ASavedStatesPartVolumesAreWhatAFreshInstancePlays) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, kBlock, GetParam(), false));
    hostCall([&] {
        for (int part = 1; part < 16; ++part)
            model->setParameterValue("Internal MIDI Standard Parameters/07 Volume", part, 0, true);
    });
    play(0.5);
    expectSilence(hold(2, {69}));
    const std::vector<char> state = saveState();
    ASSERT_NO_FATAL_FAILURE(reopen());
    ASSERT_NO_FATAL_FAILURE(loadState(state));
    const std::vector<uint8_t> chord(std::begin(kChord), std::end(kChord));
    expectOnePartPlayed(hold(1, chord), chord);
    for (int channel : {2, 16})
        expectSilence(hold(channel, {69}));
}

INSTANTIATE_TEST_SUITE_P(Formats, OnePartPerChannel, testing::Values(Format::Vst2, Format::Vst3),
                         [](const testing::TestParamInfo<Format>& info) {
                             return std::string(info.param == Format::Vst2 ? "Vst2" : "Vst3");
                         });

const char* formatName(const testing::TestParamInfo<Format>& info) {
    return info.param == Format::Vst2 ? "Vst2" : "Vst3";
}

class PluginVoiceFormat : public PluginVoice, public testing::WithParamInterface<Format> {};

// A host that renders faster than real time and says so on every block from its first (JUCE's
// offline renderers; a VST 3 host through each block's process mode, its setup saying real time)
// hears the unit's silence, not a torn stream, and is told once; back in real time the notes play.
TEST_P(PluginVoiceFormat, AHostOfflineFromItsFirstBlockHearsSilenceIsToldOnceThenPlaysInRealTime) {
    win32::ScriptedDialogs dialogs;
    setOffline(true);
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, kBlock, GetParam()));
    EXPECT_TRUE(dialogs.shown().empty()) << "no note yet";
    setHostClockScale(0.1);
    const int64_t from = hostFrames;
    for (int take = 0; take < 2; ++take) {
        play(1.0,
             {midi(0, 0x90, kChord[0], 100), midi(0, 0x90, kChord[1], 100), midi(0, 0x90, kChord[2], 100)});
        play(0.5, {midi(0, 0x80, kChord[0], 0), midi(0, 0x80, kChord[1], 0), midi(0, 0x80, kChord[2], 0)});
    }
    for (int c = 0; c < kOutputs; ++c)
        EXPECT_LT(peak(c, from), kSilent) << "output " << c + 1;
    auto shown = dialogs.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Orvix Control Warning");
    EXPECT_EQ(shown[0].text, "Offline rendering or freezing to disk of Orvix NX tracks is not supported."
                             "\n\nHint: Please use the realtime rendering functionality provided by your "
                             "host to avoid noise and crackle.");

    setOffline(false);
    setHostClockScale(1.0);
    play(1.0);
    playChordOnFirstPair();
    EXPECT_EQ(dialogs.shown().size(), 1u);
}

// Hosts read every parameter right after they load a state (JUCE's do after setState, VST 2 hosts
// after setChunk): each read, on the host's thread or another, answers the state's value and text
// at once, long before the state has reached the unit. One parameter of each kind: continuous,
// value list, another part's, global.
TEST_P(PluginVoiceFormat, EveryParameterReadRightAfterAStateLoadAnswersTheState) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, kBlock, GetParam(), false));
    struct Case {
        const char* name;
        int part;
        int saved, later;
    };
    const Case cases[] = {
        {"Filter 1/Cutoff", 0, 20, 127},
        {"Multi Part Parameter/Panorama", 0, 20, 64},
        {"Multi Part Parameter/Volume", 1, 33, 90},
        {"Multi Parameters/Panel Part", 0, 5, 0},
    };
    struct Read {
        float value;
        std::string text;
    };
    std::vector<int> indexes;
    auto read = [this](int index) {
        if (wrapper) {
            auto* controller = static_cast<Steinberg::Vst::IEditController*>(wrapper.get());
            const auto value = controller->getParamNormalized(Steinberg::Vst::ParamID(index));
            Steinberg::Vst::String128 text{};
            controller->getParamStringByValue(Steinberg::Vst::ParamID(index), value, text);
            char narrow[256] = {};
            Steinberg::narrowString(narrow, text);
            return Read{float(value), narrow};
        }
        char text[128] = {}; // what hosts give for a display text
        plugIn->call(effGetParamDisplay, index, 0, text);
        return Read{plugIn->effect->getParameter(plugIn->effect, index), text};
    };
    auto setAll = [&](bool saved) {
        hostCall([&] {
            for (const Case& c : cases)
                model->setParameterValue(c.name, c.part, saved ? c.saved : c.later, true);
        });
        play(0.3);
    };
    // The host's slots of the four, bound where the description leaves them free (as a user binds
    // one in the editor); the state keeps the bindings.
    const int hostParameters = (wrapper ? gWrapped : plugIn->object())->getAeffect()->numParams;
    hostCall([&] {
        CVSTAutomation& automation = model->getAutomation();
        for (const Case& c : cases) {
            CParameterInstance* instance = model->findParameterInstance(c.name, c.part);
            ASSERT_NE(instance, nullptr) << c.name;
            int index = -1;
            for (int i = 0; i < CVSTAutomation::kSlots && index < 0; ++i)
                if (automation.getInstance(i) == instance) index = i;
            for (int free = hostParameters - 1; index < 0 && free >= 0; --free) {
                if (automation.getInstance(free)) continue;
                automation.bind(free, instance);
                index = free;
            }
            ASSERT_GE(index, 0) << c.name;
            indexes.push_back(index);
        }
    });
    setAll(true);
    std::vector<Read> expected;
    std::vector<char> state;
    call([&] {
        for (int index : indexes)
            expected.push_back(read(index));
        if (wrapper) {
            fakehost::MemoryStream stream;
            ASSERT_EQ(static_cast<Steinberg::Vst::IComponent*>(wrapper.get())->getState(&stream),
                      Steinberg::kResultOk);
            state = stream.data;
        } else {
            void* data = nullptr;
            const VstIntPtr size = plugIn->call(effGetChunk, 0, 0, &data);
            ASSERT_GT(size, 0);
            state.assign(static_cast<char*>(data), static_cast<char*>(data) + size);
        }
    });
    setAll(false);
    for (size_t i = 0; i < indexes.size(); ++i)
        ASSERT_NE(read(indexes[i]).text, expected[i].text) << cases[i].name << " before the load";

    std::vector<Read> onHostThread, onOtherThread;
    call([&] {
        if (wrapper) {
            fakehost::MemoryStream stream(state);
            ASSERT_EQ(static_cast<Steinberg::Vst::IComponent*>(wrapper.get())->setState(&stream),
                      Steinberg::kResultOk);
        } else {
            ASSERT_EQ(plugIn->call(effSetChunk, 0, VstIntPtr(state.size()), state.data()),
                      VstIntPtr(state.size()));
        }
        for (int index : indexes)
            onHostThread.push_back(read(index));
        std::thread audio([&] {
            for (int index : indexes)
                onOtherThread.push_back(read(index));
        });
        audio.join();
    });
    ASSERT_EQ(onHostThread.size(), indexes.size());
    ASSERT_EQ(onOtherThread.size(), indexes.size());
    for (size_t i = 0; i < indexes.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(onHostThread[i].value, expected[i].value);
        EXPECT_EQ(onHostThread[i].text, expected[i].text);
        EXPECT_EQ(onOtherThread[i].value, expected[i].value);
        EXPECT_EQ(onOtherThread[i].text, expected[i].text);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PluginVoiceFormat, testing::Values(Format::Vst2, Format::Vst3), formatName);

// The bus's thread is starved for 150-350 ms while the host goes on calling: the unit's clock
// stands still for all but the last 50 ms, and the rings wait for the writer. The host's first notes
// right after the bus is back, and the notes after them, sound where the reported latency puts them.
TEST_P(PluginVoiceFormat, NotesRightAfterTheBusIsBackFromAStallKeepTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam()));
    transportPlaying = true;
    play(1.0);
    for (int ms : {150, 250, 350}) {
        SCOPED_TRACE(testing::Message() << "the bus stalled for " << ms << " ms");
        platform::usb::stallFrameClocks(std::chrono::milliseconds(ms));
        play(ms / 1000.0);
        expectNotesOnTime({100, 700, 0});
        play(0.5);
    }
}

// ---- a host on a loaded machine: transport, locate, automation ----

// A host engine on a busy machine (as a dummy audio engine there): each block comes late by 1 to 6
// per cent of its length, never caught up, so that its clock runs 1 to 6 per cent slow and
// unevenly; with `stallNext` set, the next block comes after a stall of 30-365 ms.
class LoadedHost : public PluginVoice {
protected:
    void loadedHost(uint32_t seed) {
        seed_ = seed;
        blockLateNs = [this] {
            // The block in force: a host that changes its size stays as slow.
            const int64_t blockNs = int64_t(blockSize) * 1000000000 / rate;
            const uint32_t r = next();
            int64_t late = blockNs / 100 + int64_t(r % 1000) * blockNs * 5 / 100000;
            if (stallNext) {
                stallNext = false;
                late += int64_t(stallMs > 0 ? stallMs : 30 + next() % 336) * 1000000;
            }
            return late;
        };
    }
    uint32_t next() {
        seed_ = seed_ * 1664525u + 1013904223u;
        return seed_ >> 8;
    }
    // A host stall of `ms` that leaves a jump of the read position held: a note in flight before
    // it, and one stamped for after it.
    void stallLeavingAHeldJump(int ms) {
        play(0.0, {midi(300, 0x90, 76, 127), midi(800, 0x80, 76, 0)});
        stallMs = ms;
        stallNext = true;
        play(0.0, {midi(200, 0x90, 77, 127), midi(900, 0x80, 77, 0)});
        stallMs = 0;
    }
    // Nothing on host outputs 3-6 (no part is routed there) from host frame `from` on.
    void expectUnroutedOutputsSilent(int64_t from) {
        for (int c = 2; c < kOutputs; ++c)
            EXPECT_LT(peak(c, from), kSilent) << "output " << c + 1 << " from frame " << from;
    }
    bool stallNext = false;
    // The next stall's length; 0: one of 30-365 ms.
    int stallMs = 0;
    uint32_t seed_ = 0;
};

class PluginVoiceLoadedHost : public LoadedHost, public testing::WithParamInterface<Format> {};

// The transport stops with a chord held and its releases on their way, stays stopped for a while
// (the host's blocks go on, late, and stall now and then, the time-stamp reset that follows a stop
// going out meanwhile) and starts again, every other time with a stall right before the first
// note: every note after the start sounds where the reported latency puts it, and the outputs no
// part is routed to stay silent throughout.
TEST_P(PluginVoiceLoadedHost, NotesAfterATransportStopAndStartKeepTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam()));
    transportPlaying = true;
    loadedHost(64);
    play(1.0);
    const int64_t from = hostFrames;
    bool stallBeforeNote = false;
    for (double stopped : {0.3, 0.6, 1.0, 1.5, 2.5, 0.8}) {
        SCOPED_TRACE(testing::Message() << "stopped for " << stopped << " s");
        play(0.2, {midi(0, 0x90, kChord[0], 100), midi(0, 0x90, kChord[1], 100), midi(0, 0x90, kChord[2], 100)});
        transportPlaying = false;
        // Not in the last quarter second before the start.
        const int64_t stallsUntil = hostFrames + int64_t((stopped - 0.25) * rate);
        beforeBlock = [this, stallsUntil](int) {
            stallNext = stallNext || (hostFrames < stallsUntil && next() % 6 == 0);
        };
        play(stopped, {midi(0, 0x80, kChord[0], 0), midi(0, 0x80, kChord[1], 0), midi(0, 0x80, kChord[2], 0)});
        beforeBlock = {};
        stallNext = false;
        transportPlaying = true;
        play(0.05);
        stallNext = stallBeforeNote;
        stallBeforeNote = !stallBeforeNote;
        expectNotesOnTime({100, 700, 0});
    }
    expectUnroutedOutputsSilent(from);
}

// The transport stops as a host's track does it: in a held note, its position standing still from
// then on, the note released twice in the stop's block (the track's own release, then the host's
// note tracker's); then it starts again and plays a note every half second, each held a quarter
// second: each note's onset and the end of its sound (its release) are where the reported latency
// puts them, after every stop/start.
TEST_P(PluginVoiceLoadedHost, NotesAfterATransportStopAndStartEndWhereTheReportedLatencyPutsTheirRelease) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam()));
    transportPlaying = true;
    loadedHost(71);
    play(1.0);
    const int64_t release = int64_t(sim::VoiceRenderer::kReleaseSeconds * rate);
    for (double stopped : {0.7, 1.3, 0.4}) {
        SCOPED_TRACE(testing::Message() << "stopped for " << stopped << " s");
        play(0.1, {midi(0, 0x90, 72, 127)});
        transportPlaying = false;
        beforeBlock = [this](int) { positionShift -= nextLength(); };
        play(stopped, {midi(0, 0x80, 72, 0), midi(0, 0x80, 72, 0)});
        beforeBlock = {};
        transportPlaying = true;
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(testing::Message() << "note " << i << " after the start");
            const int reported = reportedDelay();
            const int64_t on = hostFrames + 300;
            play(0.25, {midi(300, 0x90, 72, 127)});
            const int64_t off = hostFrames;
            play(0.25 + double(reported) / rate, {midi(0, 0x80, 72, 0)});
            expectHeldUntilItsRelease(on, off, reported);
            EXPECT_LT(peak(0, off + reported + release + 8, off + reported + release + 200), kSilent)
                << "the note sounded past its release";
        }
    }
}

// The host stalls in the last quarter second before a transport start, while the time-stamp reset
// that follows the stop is on its way to the unit or its answer is awaited (the stall at the
// start's own block too): every note after the start sounds where the reported latency puts it.
// The stream starts at several phases of the unit's periods against the host's blocks (a unit
// connected a little later, as on the message thread's poll).
struct StartPhaseCase {
    Format format;
    int ms;
};
void PrintTo(const StartPhaseCase& c, std::ostream* os) {
    *os << (c.format == Format::Vst2 ? "Vst2" : "Vst3") << " " << c.ms << " ms";
}

class PluginVoiceStartPhase : public LoadedHost, public testing::WithParamInterface<StartPhaseCase> {};

TEST_P(PluginVoiceStartPhase, NotesAfterAStallRightBeforeATransportStartKeepTheReportedLatency) {
    startPhase = std::chrono::milliseconds(GetParam().ms);
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam().format));
    transportPlaying = true;
    loadedHost(69);
    play(1.0);
    const int64_t from = hostFrames;
    struct Case {
        double stopped, stallBeforeStart;
        int stallMs;
    };
    for (const Case& c : {Case{0.3, 0.2, 100}, Case{0.35, 0.0, 120}, Case{0.5, 0.15, 60}, Case{0.6, 0.05, 200},
                          Case{1.0, 0.2, 280}, Case{0.4, 0.1, 365}, Case{0.8, 0.0, 40}}) {
        SCOPED_TRACE(testing::Message() << "stopped for " << c.stopped << " s, a stall of " << c.stallMs
                                        << " ms " << c.stallBeforeStart << " s before the start");
        play(0.2, {midi(0, 0x90, kChord[0], 100), midi(0, 0x90, kChord[1], 100), midi(0, 0x90, kChord[2], 100)});
        transportPlaying = false;
        play(c.stopped - c.stallBeforeStart,
             {midi(0, 0x80, kChord[0], 0), midi(0, 0x80, kChord[1], 0), midi(0, 0x80, kChord[2], 0)});
        stallMs = c.stallMs;
        stallNext = true;
        if (c.stallBeforeStart > 0) play(c.stallBeforeStart);
        transportPlaying = true;
        expectNotesOnTime({0, 100, 700});
    }
    // The stall begins while the reset's answer is awaited.
    for (int stall : {60, 150, 300}) {
        SCOPED_TRACE(testing::Message() << "a stall of " << stall << " ms while the reset is out");
        play(0.2, {midi(0, 0x90, kChord[0], 100), midi(0, 0x90, kChord[1], 100), midi(0, 0x90, kChord[2], 100)});
        transportPlaying = false;
        play(0.0, {midi(0, 0x80, kChord[0], 0), midi(0, 0x80, kChord[1], 0), midi(0, 0x80, kChord[2], 0)});
        for (int i = 0; i < 100 && !device->isAwaitingSpike(); ++i)
            play(0.0);
        ASSERT_TRUE(device->isAwaitingSpike());
        stallMs = stall;
        stallNext = true;
        play(0.1);
        transportPlaying = true;
        expectNotesOnTime({0, 100, 700});
    }
    expectUnroutedOutputsSilent(from);
}

// The host locates (back four seconds, forward thirty) with a chord held, in a stall, and plays on:
// the notes after it sound where the reported latency puts them.
TEST_P(PluginVoiceLoadedHost, NotesAfterALocateWithNotesHeldKeepTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam()));
    transportPlaying = true;
    loadedHost(65);
    play(1.0);
    const int64_t from = hostFrames;
    for (int64_t jump : {-int64_t(rate) * 4, int64_t(rate) * 30 + 77, -int64_t(rate) * 2 - 5}) {
        SCOPED_TRACE(jump);
        play(0.3, {midi(0, 0x90, kChord[0], 100), midi(0, 0x90, kChord[1], 100), midi(0, 0x90, kChord[2], 100)});
        positionShift += jump;
        stallNext = true;
        play(0.3);
        play(0.1, {midi(0, 0x80, kChord[0], 0), midi(0, 0x80, kChord[1], 0), midi(0, 0x80, kChord[2], 0)});
        expectNotesOnTime({100, 700, 0});
    }
    expectUnroutedOutputsSilent(from);
}

// The host stalls right before a note while notes are on their way to the unit (sent in the block
// before): a chord's releases with the chord sounding, or a short note of its own. The notes after
// the stall, and the one in flight, sound where the reported latency puts them.
// The host stalls long enough for the unit's poll to take its place (active sensing goes out
// while the host is away): the notes of the host's first block after it keep their place.
TEST_P(PluginVoiceLoadedHost, NotesRightAfterAStallLongEnoughForTheIdlePollKeepTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam()));
    transportPlaying = true;
    loadedHost(72);
    play(1.0);
    for (int stall : {240, 260, 280, 300, 320, 340, 360}) {
        SCOPED_TRACE(testing::Message() << "stall of " << stall << " ms");
        play(0.3);
        stallMs = stall;
        stallNext = true;
        expectNotesOnTime({0});
    }
}

TEST_P(PluginVoiceLoadedHost, NotesRightAfterAStallWithNotesInFlightKeepTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam()));
    transportPlaying = true;
    loadedHost(67);
    play(1.0);
    const int64_t from = hostFrames;
    for (int stall : {30, 60, 120, 200, 280, 365}) {
        SCOPED_TRACE(testing::Message() << "stall of " << stall << " ms");
        play(0.4, {midi(0, 0x90, kChord[0], 100), midi(0, 0x90, kChord[1], 100), midi(0, 0x90, kChord[2], 100)});
        play(0.0, {midi(300, 0x80, kChord[0], 0), midi(300, 0x80, kChord[1], 0), midi(300, 0x80, kChord[2], 0)});
        stallMs = stall;
        stallNext = true;
        expectNotesOnTime({100, 700});

        const int64_t inFlight = hostFrames + 300 + reportedDelay();
        play(0.0, {midi(300, 0x90, 76, 127), midi(800, 0x80, 76, 0)});
        stallNext = true;
        expectNotesOnTime({100});
        const double drift = driftAt(inFlight);
        EXPECT_NEAR(noteOnset(outputs[0], 76, 127, uint32_t(std::lround(rate / drift)), inFlight, 4000),
                    double(inFlight), onsetTolerance)
            << "the note sent right before the stall";
    }
    expectUnroutedOutputsSilent(from);
}

// The driver client's thread is away for 1.5 s (the driver drops the unit's frames it cannot
// hand on, and counts them) while the host's engine quickens by 5 per cent (the machine's load
// dropped): the host reads on past the dry rings further than they held. The unit's samples still
// land where its clock says: the notes after it keep the reported latency.
TEST_P(PluginVoiceLoadedHost, NotesAfterTheHostsPaceQuickensPastAnAbsentWriterKeepTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam()));
    transportPlaying = true;
    play(1.0);
    HANDLE audio = device->state->selected->audioThreadHandle();
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(QueueUserAPC(sleepOnTheAudioThread, audio, 1500), 0u);
    setHostClockScale(0.95);
    play(2.0);
    setHostClockScale(1.0);
    play(1.0);
    expectNotesOnTime({100, 700, 0});
}

// The bus's thread is starved for 200-400 ms (a loaded machine; the host's realtime engine goes on
// calling): the unit's frames stop, the bus catches up only its last 50 ms, and the unit's clock,
// which counts the frames, stood still for the rest. Nothing of the unit's stream is lost, so its
// samples land where its clock says: the rings wait for the writer, resynchronise once it is back
// short of what the host read meanwhile, and the notes after it keep the reported latency.
TEST_P(PluginVoiceLoadedHost, NotesAfterTheBusStallsWhileTheHostGoesOnKeepTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam()));
    transportPlaying = true;
    loadedHost(70);
    play(1.0);
    const int64_t from = hostFrames;
    for (int ms : {200, 300, 400}) {
        SCOPED_TRACE(testing::Message() << "the bus stalled for " << ms << " ms");
        platform::usb::stallFrameClocks(std::chrono::milliseconds(ms));
        play(ms / 1000.0 + 0.6);
        expectNotesOnTime({100, 700, 0});
    }
    expectUnroutedOutputsSilent(from);
}

// The bus's thread is starved for 150-350 ms while a jump of the read position is held: the one
// the rings hold when the slow host has filled them to their limit (the clock's messages are in
// flight), or one a host stall just left with a note in flight before it and a note stamped for
// after it. The unit's clock stands still and the rings resynchronise once the writer is back
// short; the notes right after it, and the notes after them, sound where the reported latency
// puts them.
TEST_P(PluginVoiceLoadedHost, NotesRightAfterTheBusIsBackFromAStallWithAJumpHeldKeepTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam()));
    transportPlaying = true;
    play(1.0);
    const int64_t from = hostFrames;
    struct Case {
        uint32_t seed;
        int hostStallMs, busStallMs; // 0: the bus stalls once the rings meet their limit
    };
    for (const Case& c : {Case{1, 0, 150}, Case{2, 0, 250}, Case{9, 0, 350}, Case{3, 120, 150}, Case{4, 60, 250},
                          Case{5, 200, 350}, Case{6, 365, 250}}) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", a host stall of " << c.hostStallMs
                                        << " ms, then the bus stalled for " << c.busStallMs << " ms");
        loadedHost(c.seed);
        play(1.0);
        if (c.hostStallMs == 0) {
            const uint32_t resets = device->getConverterResets();
            for (int i = 0; i < 1000 && device->getConverterResets() == resets; ++i)
                play(0.0);
            ASSERT_GT(device->getConverterResets(), resets) << "the slow host never filled the rings to their limit";
        } else {
            stallLeavingAHeldJump(c.hostStallMs);
        }
        platform::usb::stallFrameClocks(std::chrono::milliseconds(c.busStallMs));
        play(c.busStallMs / 1000.0);
        expectNotesOnTime({100, 700, 0});
    }
    expectUnroutedOutputsSilent(from);
}

// A host stall leaves a jump of the read position held for a note in flight, a note is stamped for
// after it, and the bus's thread is starved at once for 150-350 ms: the rings drain meanwhile and
// no longer hold the jump. Nothing of what the rings held a lap before is heard: a chord that
// sounded some 1.3 s before the stall does not sound again.
TEST_P(PluginVoiceLoadedHost, AJumpHeldWhenTheBusStallsNeverReadsTheRingsLastLap) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam()));
    transportPlaying = true;
    play(1.0);
    struct Case {
        uint32_t seed;
        int hostStallMs, busStallMs;
    };
    for (const Case& c : {Case{3, 120, 150}, Case{4, 60, 250}, Case{5, 200, 350}, Case{6, 365, 250}}) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", a host stall of " << c.hostStallMs
                                        << " ms, then the bus stalled for " << c.busStallMs << " ms");
        loadedHost(c.seed);
        play(1.0);
        play(0.6, {midi(0, 0x90, kChord[0], 127), midi(0, 0x90, kChord[1], 127), midi(0, 0x90, kChord[2], 127)});
        play(0.7, {midi(0, 0x80, kChord[0], 0), midi(0, 0x80, kChord[1], 0), midi(0, 0x80, kChord[2], 0)});
        const int64_t from = hostFrames;
        stallLeavingAHeldJump(c.hostStallMs);
        platform::usb::stallFrameClocks(std::chrono::milliseconds(c.busStallMs));
        play(c.busStallMs / 1000.0 + 0.5);
        for (uint8_t note : kChord) {
            double loudest = 0;
            int64_t loudestAt = from;
            for (int64_t at = from; at + 1024 <= hostFrames; at += 256) {
                const double a = amplitudeAt(0, at, 1024, sim::VoiceRenderer::noteHz(note));
                if (a > loudest) std::tie(loudest, loudestAt) = std::pair(a, at);
            }
            EXPECT_LT(loudest, 0.05) << "note " << int(note) << " heard again " << loudestAt - from
                                     << " frames after the stall";
        }
    }
}

// The bus's thread is starved a little longer than it catches up (a loaded machine; the host's
// slow engine goes on calling): the unit's clock stood still for 30-40 ms, too little for the
// driver client's time-stamp filter to unlock, so that its prediction trails the unit's periods by
// as much for many seconds. The rings wait for the writer only while it is late: the notes after
// it keep the reported latency and are heard whole, at their level from onset to release.
TEST_P(PluginVoiceLoadedHost, NotesAfterAShortBusStallAreHeardWholeAtTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam()));
    transportPlaying = true;
    loadedHost(74);
    play(4.0);
    const int64_t from = hostFrames;
    for (int ms : {80, 90}) {
        SCOPED_TRACE(testing::Message() << "the bus stalled for " << ms << " ms");
        platform::usb::stallFrameClocks(std::chrono::milliseconds(ms));
        play(0.6);
        expectNotesOnTime({100, 700});
        const int reported = reportedDelay();
        const int64_t on = hostFrames + 200 + reported;
        play(0.5, {midi(200, 0x90, 72, 127)});
        const int64_t off = hostFrames + reported;
        play(0.1 + double(reported) / rate, {midi(0, 0x80, 72, 0)});
        EXPECT_GT(peak(0, on + 1000, on + 3000), 0.1) << "the note was not heard";
        // The voice crosses zero, but never rests there: a run of silent samples is a gap.
        const auto [run, at] = longestSilence(0, on + 1000, off - 300);
        EXPECT_LT(run, 8) << "a gap in the note " << at - on << " frames after its onset";
    }
    expectUnroutedOutputsSilent(from);
}

// The host changes its block size 1,024 -> 128 -> 1,024 -> 128 while chords play, as Ardour does
// it (VST 2: suspend, effSetBlockSize, resume; VST 3: inactive, setupProcessing, active), the
// chord's releases on their way and its pace still slow and uneven. The stream restarts and the
// notes wait for the unit's clock: a note `blocks` blocks after the change, and the notes a second
// later, sound where the latency the host reads again puts them.
struct BlockSizeChangeCase {
    Format format;
    int blocks;
};
void PrintTo(const BlockSizeChangeCase& c, std::ostream* os) {
    *os << (c.format == Format::Vst2 ? "Vst2" : "Vst3") << " after " << c.blocks << " blocks";
}

class PluginVoiceBlockSizeChangeLoaded : public LoadedHost,
                                         public testing::WithParamInterface<BlockSizeChangeCase> {};

TEST_P(PluginVoiceBlockSizeChangeLoaded, NotesAfterTheChangeKeepTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam().format));
    transportPlaying = true;
    loadedHost(71);
    play(1.0);
    const int64_t from = hostFrames;
    for (int frames : {128, 1024, 128}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << frames);
        play(0.3, {midi(0, 0x90, kChord[0], 100), midi(0, 0x90, kChord[1], 100), midi(0, 0x90, kChord[2], 100)});
        play(0.05, {midi(0, 0x80, kChord[0], 0), midi(0, 0x80, kChord[1], 0), midi(0, 0x80, kChord[2], 0)});
        const int before = reportedDelay();
        resumeWithNewBlockSize(frames);
        EXPECT_NE(reportedDelay(), before);
        for (int i = 0; i < GetParam().blocks; ++i)
            play(0);
        {
            SCOPED_TRACE("right after the change");
            expectNotesOnTime({100});
        }
        play(1.0);
        SCOPED_TRACE("a second later");
        expectNotesOnTime({100, 0, 1000000});
    }
    expectUnroutedOutputsSilent(from);
}

INSTANTIATE_TEST_SUITE_P(Formats, PluginVoiceBlockSizeChangeLoaded,
                         testing::Values(BlockSizeChangeCase{Format::Vst2, 0}, BlockSizeChangeCase{Format::Vst2, 2},
                                         BlockSizeChangeCase{Format::Vst2, 8}, BlockSizeChangeCase{Format::Vst2, 32},
                                         BlockSizeChangeCase{Format::Vst3, 0}, BlockSizeChangeCase{Format::Vst3, 2},
                                         BlockSizeChangeCase{Format::Vst3, 8}, BlockSizeChangeCase{Format::Vst3, 32}),
                         [](const testing::TestParamInfo<BlockSizeChangeCase>& info) {
                             return std::string(info.param.format == Format::Vst2 ? "Vst2" : "Vst3") + "After" +
                                    std::to_string(info.param.blocks) + "Blocks";
                         });

// The loaded host changes its block size and plays a note in its first block after it: the note
// waits for the restarted stream's clock. The host then stalls for 45-80 ms somewhere in that wait
// (right after the note's block, or some blocks later; the clock is found during the stall or
// after it), long enough for the poll to write in its place: the note keeps the time the host gave
// it, and so do the notes after it.
struct WaitStallCase {
    const char* name;
    Format format;
    int fromFrames, toFrames;
    // Host blocks after the note's block before the stall.
    int blocksBefore;
    int stallMs;
};
void PrintTo(const WaitStallCase& c, std::ostream* os) {
    *os << c.name;
}

class PluginVoiceBlockSizeChangeWait : public LoadedHost,
                                       public testing::WithParamInterface<WaitStallCase> {};

TEST_P(PluginVoiceBlockSizeChangeWait, ANoteWaitingForTheClockThroughAStallKeepsTheReportedLatency) {
    const WaitStallCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, c.fromFrames, c.format));
    transportPlaying = true;
    loadedHost(74);
    play(1.0);
    const int64_t from = hostFrames;
    resumeWithNewBlockSize(c.toFrames);
    bool stalled = false, waitedAtStall = false;
    beforeBlock = [&](int n) {
        if (stalled || n != c.blocksBefore + 1) return;
        stalled = true;
        waitedAtStall = device->getWaitingMessages() > 0;
        stallMs = c.stallMs;
        stallNext = true;
    };
    expectNotesOnTime({100});
    beforeBlock = {};
    EXPECT_TRUE(waitedAtStall) << "the note no longer waited when the host stalled";
    play(0.5);
    expectNotesOnTime({0, 700});
    expectUnroutedOutputsSilent(from);
}

INSTANTIATE_TEST_SUITE_P(
    Host, PluginVoiceBlockSizeChangeWait,
    testing::Values(WaitStallCase{"Vst2To128Stall80RightAfter", Format::Vst2, 1024, 128, 0, 80},
                    WaitStallCase{"Vst2To128Stall60After5", Format::Vst2, 1024, 128, 5, 60},
                    WaitStallCase{"Vst2To128Stall80After10", Format::Vst2, 1024, 128, 10, 80},
                    WaitStallCase{"Vst2To128Stall45After14", Format::Vst2, 1024, 128, 14, 45},
                    WaitStallCase{"Vst2To128Stall80After14", Format::Vst2, 1024, 128, 14, 80},
                    WaitStallCase{"Vst2To1024Stall45RightAfter", Format::Vst2, 128, 1024, 0, 45},
                    WaitStallCase{"Vst2To1024Stall80RightAfter", Format::Vst2, 128, 1024, 0, 80},
                    WaitStallCase{"Vst2To1024Stall60After1", Format::Vst2, 128, 1024, 1, 60},
                    WaitStallCase{"Vst3To128Stall45After14", Format::Vst3, 1024, 128, 14, 45},
                    WaitStallCase{"Vst3To1024Stall60After1", Format::Vst3, 128, 1024, 1, 60}),
    [](const testing::TestParamInfo<WaitStallCase>& info) { return std::string(info.param.name); });

// The loaded host changes its block size and plays a note, released 0.2 s later; the bus stalls
// for 200-300 ms right after the note's block, so that the note and its release wait for the
// restarted stream's clock until the note's place has passed; at the default plug-in latency and at
// the user's longest (7,168 samples). Struck at once once the clock is back, the note is heard no
// later than the stall made it, and for as long as it was held: its release keeps its distance.
struct WaitBusStallCase {
    const char* name;
    int latencyPosition; // -1: the default
    int fromFrames, toFrames;
    int stallMs;
};
void PrintTo(const WaitBusStallCase& c, std::ostream* os) {
    *os << c.name;
}

class PluginVoiceBlockSizeChangeBusStall : public LoadedHost,
                                           public testing::WithParamInterface<WaitBusStallCase> {};

TEST_P(PluginVoiceBlockSizeChangeBusStall, ANoteWhosePlacePassedWhileWaitingForTheClockIsHeardAsLongAsItWasHeld) {
    const WaitBusStallCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, c.fromFrames));
    if (c.latencyPosition >= 0)
        hostCall([&] { model->findParameter("OrvixControl/Plugin Latency")->setPosition(0, c.latencyPosition, true); });
    transportPlaying = true;
    loadedHost(74);
    play(1.0);
    const int64_t from = hostFrames;
    resumeWithNewBlockSize(c.toFrames);
    bool waited = false;
    beforeBlock = [&](int n) {
        if (n != 1) return;
        waited = device->getWaitingMessages() > 0;
        platform::usb::stallFrameClocks(std::chrono::milliseconds(c.stallMs));
    };
    const int reported = reportedDelay();
    const int64_t on = hostFrames + 100 + reported;
    play(0.2, {midi(100, 0x90, 72, 127)});
    beforeBlock = {};
    const int64_t held = hostFrames + reported - on;
    play(1.0, {midi(0, 0x80, 72, 0)});
    ASSERT_TRUE(waited) << "the note did not wait for the clock";
    const int64_t stall = int64_t(c.stallMs) * rate / 1000;
    const double onset = noteOnset(outputs[0], 72, 127, rate, on + stall / 2, int(stall / 2) + 2000);
    EXPECT_GE(onset, double(on) - 1.0) << "heard " << onset - double(on) << " after its place";
    EXPECT_LE(onset, double(on + stall)) << "heard " << onset - double(on) << " after its place";
    // Struck at once, the note starts a little after the place it is held from: its release comes
    // up to that much early.
    const int64_t end = int64_t(onset) + held, release = int64_t(sim::VoiceRenderer::kReleaseSeconds * rate);
    EXPECT_GT(peak(0, end - 800, end - 500), 0.1) << "the note ended before its release";
    EXPECT_LT(peak(0, end + release + 8, end + release + 200), kSilent) << "the note sounded past its release";
    expectUnroutedOutputsSilent(from);
}

INSTANTIATE_TEST_SUITE_P(Host, PluginVoiceBlockSizeChangeBusStall,
                         testing::Values(WaitBusStallCase{"To128Stall200", -1, 1024, 128, 200},
                                         WaitBusStallCase{"To1024Stall300", -1, 128, 1024, 300},
                                         WaitBusStallCase{"Latency7168To128Stall200", 7, 1024, 128, 200},
                                         WaitBusStallCase{"Latency7168To128Stall300", 7, 1024, 128, 300},
                                         WaitBusStallCase{"Latency7168To1024Stall300", 7, 128, 1024, 300}),
                         [](const testing::TestParamInfo<WaitBusStallCase>& info) { return std::string(info.param.name); });

// The loaded host plays on for twenty seconds, a note every 0.3 s, and stalls four times (60 to 365
// ms): once the controllers have taken up the host's pace (a jump or two from the nominal ratios),
// each direction's rings resynchronise at most once for a stall (the input rings jump back from
// what the unit wrote meanwhile, the output rings from running dry), and never between the stalls;
// every note keeps the reported latency. Measured across a stall, the host's pace came out 4 to 30
// per cent slow, too far to take up, and the output side never measured it: the rings were
// resynchronised two or three times a second for good.
TEST_P(PluginVoiceLoadedHost, EachDirectionResynchronisesAtMostOncePerStallAtTheLoadedHostsPace) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam()));
    transportPlaying = true;
    loadedHost(71);
    play(1.0);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(testing::Message() << "settling, note " << i);
        expectNotesOnTime({100 + 37 * i});
    }
    const int stalls[] = {60, 200, 120, 365};
    uint32_t allowed = device->getConverterResets();
    for (int i = 0; i < 64; ++i) {
        SCOPED_TRACE(testing::Message() << "note " << i);
        if (i % 16 == 8) {
            stallMs = stalls[i / 16];
            stallNext = true;
            allowed += 2;
        }
        expectNotesOnTime({100 + 13 * i});
        EXPECT_LE(device->getConverterResets(), allowed);
    }
    // The host's blocks come 1 to 6 per cent late: 3.5 per cent slow on average.
    const double hostPerUnit = rate / double(device->getDeviceRate());
    EXPECT_NEAR(device->inputConverter(0)->getRatio() * hostPerUnit, 1.035, 0.01);
    EXPECT_NEAR(device->outputFactor().ratio / hostPerUnit, 1 / 1.035, 0.01);
}

// A host whose transport has not started yet calls with its blocks 1 to 6 per cent late and stalls
// now and then (the plug-in's MIDI clock going out with each block meanwhile): each direction's
// rings resynchronise at most once for a stall and never between them, and the first notes after
// the start keep the reported latency.
TEST_P(PluginVoiceLoadedHost, BeforeTheTransportStartsTheRingsResynchroniseOnlyAtStalls) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam()));
    loadedHost(73);
    play(1.0);
    uint32_t allowed = device->getConverterResets() + 2;
    for (int stall : {0, 90, 0, 250, 0, 40}) {
        SCOPED_TRACE(testing::Message() << "after a stall of " << stall << " ms");
        if (stall > 0) {
            stallMs = stall;
            stallNext = true;
            allowed += 2;
        }
        play(1.0);
        EXPECT_LE(device->getConverterResets(), allowed);
    }
    transportPlaying = true;
    play(0.05);
    expectNotesOnTime({100, 0, 700});
}

// The loaded host changes to blocks of 128 frames and plays on for twelve seconds, stalling for
// 30-80 ms now and then (a block of 128 frames is under 3 ms: a loaded machine's scheduling
// stalls it as often as every few tenths of a second). A stall comes right after a note was
// stamped, and the host's first block after it sends a song position whose stamp has passed:
// the jump the stall left held must not come inside that note's attack. Every note, right after
// the change and seconds later, sounds where the reported latency puts it.
TEST_P(PluginVoiceLoadedHost, NotesAtSmallBlocksWithFrequentShortStallsKeepTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam()));
    transportPlaying = true;
    loadedHost(72);
    play(1.0);
    const int64_t from = hostFrames;
    resumeWithNewBlockSize(128);
    beforeBlock = [this](int) {
        if (!stallNext && next() % 120 == 0) {
            stallMs = 30 + int(next() % 51);
            stallNext = true;
        }
    };
    for (int i = 0; i < 32; ++i) {
        SCOPED_TRACE(testing::Message() << "note " << i << " after the change");
        expectNotesOnTime({int(next() % 128)});
    }
    beforeBlock = {};
    expectUnroutedOutputsSilent(from);
}

// The loaded host at blocks of 128 frames falls behind on a run of calls, each some ms late but
// none late enough to count as a stall, and plays a note while they still come late: the rings grow
// past what the notes' stamps allow, as a stall would leave them, and the notes keep the reported
// latency all the same. (They were stamped in the unit's past and played as they arrived, 600 to
// 1,460 frames late.)
struct LateRun {
    int blocks; // late calls before the note
    int ms;     // how late each one comes
};

TEST_P(PluginVoiceLoadedHost, NotesWhileManyCallsComeSlightlyLateKeepTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 128, GetParam()));
    transportPlaying = true;
    loadedHost(5);
    play(1.0);
    const int64_t from = hostFrames;
    const auto steady = blockLateNs;
    LateRun run{};
    int lateCalls = 0;
    blockLateNs = [&] {
        if (lateCalls == 0) return steady();
        --lateCalls;
        return steady() + int64_t(run.ms) * 1000000;
    };
    for (const LateRun r : {LateRun{10, 8}, LateRun{15, 8}, LateRun{25, 8}, LateRun{20, 9}, LateRun{30, 6}}) {
        SCOPED_TRACE(testing::Message() << r.blocks << " calls " << r.ms << " ms late");
        expectNotesOnTime({int(next() % 128)});
        run = r;
        // The late calls go on through the note's first blocks.
        lateCalls = r.blocks + 8;
        for (int b = 0; b < r.blocks; ++b)
            play(0);
        expectNotesOnTime({100});
        expectNotesOnTime({20, 90});
    }
    expectUnroutedOutputsSilent(from);
}

// The loaded host stalls every 50 to 300 ms: for 30-80 ms at blocks of 128 frames, for up to 365 ms
// at 1,024. A stall often comes before the one before it has been taken back, while a note stamped
// for after the rings' held jump is on its way: every note sounds where the reported latency puts
// it. (A host whose stalls add up to more than the rings hold for the notes in flight, half a
// second or so within one note's latency, costs those notes a resynchronisation.)
struct StallPattern {
    int block;
    int everyMs; // the mean from the end of one stall to the next; half to one and a half of it
    int shortestMs, longestMs;
};

TEST_P(PluginVoiceLoadedHost, NotesWithStallsEveryFewTenthsOfASecondKeepTheReportedLatency) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, GetParam()));
    transportPlaying = true;
    loadedHost(1);
    play(1.0);
    const int64_t from = hostFrames;
    for (const StallPattern& p : {StallPattern{128, 160, 30, 80}, StallPattern{128, 100, 30, 80},
                                  StallPattern{1024, 200, 30, 365}, StallPattern{1024, 120, 30, 150}}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << p.block << ", a stall of " << p.shortestMs << "-"
                                        << p.longestMs << " ms every " << p.everyMs << " ms");
        if (p.block != blockSize) resumeWithNewBlockSize(p.block);
        int64_t sinceStall = 0, stallIn = 0;
        beforeBlock = [&](int) {
            sinceStall += nextLength();
            if (stallNext || sinceStall < stallIn) return;
            stallMs = p.shortestMs + int(next() % uint32_t(p.longestMs - p.shortestMs + 1));
            stallNext = true;
            sinceStall = 0;
            stallIn = int64_t(rate) * (p.everyMs / 2 + int(next() % uint32_t(p.everyMs + 1))) / 1000;
        };
        for (int i = 0; i < 16; ++i) {
            SCOPED_TRACE(testing::Message() << "note " << i);
            expectNotesOnTime({int(next() % uint32_t(p.block))});
        }
        beforeBlock = {};
        stallNext = false;
    }
    expectUnroutedOutputsSilent(from);
}

// The host automates a parameter of parts 2 to `parts` + 1 (a ramp 0..127 over two seconds, a
// value with every block) while part 1 plays notes, and stalls now and then: the parameter
// messages never move a note, and the ramp reaches the unit in order, its last value included.
// A VST 3 host, or a VST 2 host shown every parameter (parameter mapping off), automates the parts'
// multi volume; a VST 2 host with the mapped parameters automates their filter. Fifteen parts at once
// make more parameter messages than a block's share of the unit's MIDI bandwidth.
struct AutomationCase {
    const char* name;
    Format format;
    int parts;
    // VST 2 with parameter mapping off: the host sees every parameter.
    bool everyParameter;
    const char* parameter;
    // The unit's parameter message: F0 00 20 33 01 dd <type> <part> <number> <value> F7.
    uint8_t type, number;
};
void PrintTo(const AutomationCase& c, std::ostream* os) {
    *os << c.name;
}

class PluginVoiceAutomation : public LoadedHost, public testing::WithParamInterface<AutomationCase> {};

TEST_P(PluginVoiceAutomation, AutomatingAPartParameterMovesNoNoteAndTheRampReachesTheUnit) {
    const AutomationCase c = GetParam();
    if (c.everyParameter) {
        EPreferenceObject stored(kPlugInPreferenceKey);
        declarePlugInPreferences(stored);
        stored.loadAll();
        stored.setBool("UseParameterMapping", false);
    }
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, c.format));
    transportPlaying = true;
    loadedHost(66);
    std::vector<CParameterInstance*> automated;
    for (int part = 1; part <= c.parts; ++part) {
        CParameterInstance* p = model->findParameterInstance(c.parameter, part);
        ASSERT_NE(p, nullptr) << part;
        for (int i = 0; i < CVSTAutomation::kSlots; ++i)
            if (model->getAutomation().getInstance(i) == p) {
                automatedIndexes.push_back(i);
                automated.push_back(p);
                break;
            }
        ASSERT_EQ(int(automated.size()), part) << "part " << part + 1 << "'s parameter is no host parameter";
    }
    auto brain = std::dynamic_pointer_cast<sim::SynthBrain>(unit->brain());
    ASSERT_NE(brain, nullptr);
    brain->clear();
    const int64_t rampFrames = 2 * int64_t(rate);
    automation = [rampFrames](int64_t frame) { return float(frame % rampFrames) / float(rampFrames); };
    play(1.0);
    beforeBlock = [this](int) { stallNext = stallNext || next() % 40 == 0; };
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        expectNotesOnTime({100 + 61 * i});
    }
    // The host lets go of the lanes; the last values go out.
    beforeBlock = {};
    automatedIndexes.clear();
    play(0.5);

    // What the unit took per part, in order (its messages come in packets' pieces, one cable each).
    // A page 0x70 parameter deferred on the audio thread leaves as its controller: Bn <number> <value>.
    std::vector<std::vector<int>> values(size_t(c.parts) + 1);
    for (uint8_t cable = 0; cable < 16; ++cable) {
        const std::vector<uint8_t> b = brain->bytes(cable);
        for (size_t i = 0; i + 3 <= b.size(); ++i) {
            if (i + 11 <= b.size() && b[i] == 0xF0 && b[i + 10] == 0xF7 && b[i + 6] == c.type &&
                b[i + 8] == c.number && b[i + 7] >= 1 && b[i + 7] <= c.parts)
                values[b[i + 7]].push_back(b[i + 9]);
            if (c.type == 0x70 && (b[i] & 0xF0) == 0xB0 && b[i + 1] == c.number && (b[i] & 0x0F) >= 1 &&
                (b[i] & 0x0F) <= c.parts)
                values[b[i] & 0x0F].push_back(b[i + 2]);
        }
    }
    for (int part = 1; part <= c.parts; ++part) {
        SCOPED_TRACE(testing::Message() << "part " << part + 1);
        const std::vector<int>& v = values[size_t(part)];
        ASSERT_GE(v.size(), 20u) << "the ramp hardly reached the unit";
        EXPECT_LE(*std::min_element(v.begin(), v.end()), 16);
        EXPECT_GE(*std::max_element(v.begin(), v.end()), 110);
        // Up the ramp, then back to its start: a value older than the one before it came late.
        for (size_t i = 1; i < v.size(); ++i)
            EXPECT_TRUE(v[i] >= v[i - 1] || v[i - 1] - v[i] > 64)
                << "value " << v[i] << " after " << v[i - 1] << " (message " << i << ")";
        EXPECT_EQ(v.back(), automated[size_t(part - 1)]->getValue()) << "the ramp's last value";
        if (c.type == 0x72 && c.number == 5) EXPECT_EQ(unit->voicePart(part).volume, v.back());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PluginVoiceAutomation,
    testing::Values(
        AutomationCase{"Vst2MappedFilter", Format::Vst2, 1, false, "Filter 1/Cutoff", 0x70, 0x27},
        AutomationCase{"Vst2EveryParameterMultiVolume", Format::Vst2, 1, true, "Multi Part Parameter/Volume",
                       0x72, 0x05},
        AutomationCase{"Vst3MultiVolume", Format::Vst3, 1, false, "Multi Part Parameter/Volume", 0x72, 0x05},
        AutomationCase{"Vst2FifteenPartsFilter", Format::Vst2, 15, false, "Filter 1/Cutoff", 0x70, 0x27},
        AutomationCase{"Vst3FifteenPartsMultiVolume", Format::Vst3, 15, false, "Multi Part Parameter/Volume",
                       0x72, 0x05}),
    [](const testing::TestParamInfo<AutomationCase>& info) { return std::string(info.param.name); });

// A fresh instance, its transport never started: the stream starts (the host resumes it, as it
// does once the unit is connected; a reopened session gives its saved state first), the host plays
// on with its transport stopped for a while, and its first transport start comes with a note in
// the start's first block, at its first frame, as a host's chord at the session's start does. That
// note, and the ones after it, sound where the reported latency puts them.
struct FirstStartCase {
    const char* name;
    Format format;
    // Seconds from the stream's start to the transport's.
    double stopped;
    // The host gives the instance a saved state before the stream starts, as a reopened session.
    bool withState = false;
};
void PrintTo(const FirstStartCase& c, std::ostream* os) {
    *os << c.name;
}

class PluginVoiceFirstStart : public LoadedHost, public testing::WithParamInterface<FirstStartCase> {};

TEST_P(PluginVoiceFirstStart, TheFirstChordAfterTheFirstTransportStartKeepsTheReportedLatency) {
    const FirstStartCase c = GetParam();
    warmUp = 0.0;
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}, 1024, c.format));
    loadedHost(68);
    if (c.withState) {
        const std::vector<char> state = saveState();
        hostCall([&] { giveState(state); });
    }
    resumeWithNewBlockSize(1024);
    // The state's sound reaches the unit while the host plays on (notes wait for it meanwhile).
    for (int i = 0; i < 200 && c.withState && (model->getStateQueue().count() > 0 || model->getNotesMuted()); ++i)
        play(0.05);
    play(c.stopped);
    transportPlaying = true;
    const int64_t from = hostFrames;
    expectNotesOnTime({0, 100, 0});
    expectUnroutedOutputsSilent(from);
}

// A session as a user starts one: the host inserts the plug-in and plays on at once, its transport
// rolling, while the unit connects; a state may be loaded right after the insert (the instance's
// own, as a host's default preset). The host keeps its pace, or runs 3 per cent slow and stalls
// when the unit answers. Notes half a second, one, two and twenty seconds after the unit answered
// sound at note + reported latency, with no transport stop in between. The longest blocks, where a
// block on top of the rings' limit reaches past the notes' deadline, also run 6 % slow.
struct FirstNotesCase {
    Format format;
    int block;
    bool state;    // a state loaded right after the insert
    bool slowHost; // slow, a stall at the connect
    int slowPercent = 3;
};
void PrintTo(const FirstNotesCase& c, std::ostream* os) {
    *os << (c.format == Format::Vst2 ? "Vst2" : "Vst3") << " " << c.block << (c.state ? " state" : "")
        << (c.slowHost ? " " + std::to_string(c.slowPercent) + " % slow" : "");
}

class PluginVoiceFirstNotes : public LoadedHost, public testing::WithParamInterface<FirstNotesCase> {};

TEST_P(PluginVoiceFirstNotes, NotesFromHalfASecondAfterTheUnitAnswersKeepTheReportedLatency) {
    const FirstNotesCase& c = GetParam();
    rate = 48000;
    blockSize = c.block;
    format = c.format;
    installPlugInDevices();
    sim::UnitConfig config;
    config.inputSignal = sim::InputSignal::Voice;
    unit = std::make_shared<sim::Synthesizer>(
        config, std::make_shared<sim::SynthBrain>(sim::modelInfo(config.model).packageModel));
    unitId = plug(unit);
    // The instance's own state, read back and loaded in the host call that made it.
    auto reload = [this] {
        if (wrapper) {
            fakehost::MemoryStream out;
            ASSERT_EQ(static_cast<Steinberg::Vst::IComponent*>(wrapper.get())->getState(&out), Steinberg::kResultOk);
            giveState(out.data);
            return;
        }
        void* data = nullptr;
        const VstIntPtr size = plugIn->call(effGetChunk, 0, 0, &data);
        ASSERT_GT(size, 0);
        giveState(std::vector<char>(static_cast<char*>(data), static_cast<char*>(data) + size));
    };
    if (c.format == Format::Vst2) {
        call([&] {
            plugIn = std::make_unique<PlugIn>(0);
            plugIn->start(float(rate), blockSize);
            if (c.state) reload();
        });
        ASSERT_TRUE(*plugIn);
        model = plugIn->object()->getRemoteDevice();
    } else {
        ASSERT_NO_FATAL_FAILURE(openVst3());
        if (c.state) call(reload);
        model = gWrapped->getRemoteDevice();
    }
    transportPlaying = true;
    const int64_t blockNs = int64_t(blockSize) * 1000000000 / rate;
    if (c.slowHost)
        blockLateNs = [&] {
            int64_t late = blockNs * c.slowPercent / 100;
            if (stallNext) {
                stallNext = false;
                late += int64_t(stallMs) * 1000000;
            }
            return late;
        };
    for (int i = 0; i < 20000 && !model->isCommunicating(); ++i)
        play(0);
    ASSERT_TRUE(model->isCommunicating());
    const int64_t answered = hostFrames;
    stallMs = 150;
    stallNext = c.slowHost;
    device = dynamic_cast<OrvixDeviceObject*>(model->getDeviceObject());
    ASSERT_NE(device, nullptr);
    for (double at : {0.5, 1.0, 2.0, 20.0}) {
        SCOPED_TRACE(testing::Message() << "a note " << at << " s after the unit answered");
        const int64_t due = answered + int64_t(at * rate);
        if (hostFrames + blockSize < due) play(double(due - hostFrames - blockSize) / rate);
        expectNotesOnTime({100});
    }
}

std::vector<FirstNotesCase> firstNotesCases() {
    std::vector<FirstNotesCase> cases;
    for (Format f : {Format::Vst2, Format::Vst3})
        for (int block : {128, 512, 2048, 4096})
            for (bool state : {false, true})
                for (bool slow : {false, true})
                    cases.push_back({f, block, state, slow});
    for (Format f : {Format::Vst2, Format::Vst3})
        for (int block : {2048, 4096})
            for (bool state : {false, true})
                cases.push_back({f, block, state, true, 6});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Host, PluginVoiceFirstNotes, testing::ValuesIn(firstNotesCases()),
                         [](const testing::TestParamInfo<FirstNotesCase>& info) {
                             const FirstNotesCase& c = info.param;
                             std::string pace = "HostAtPace";
                             if (c.slowHost)
                                 pace = (c.slowPercent == 3 ? "" : std::to_string(c.slowPercent) + "Percent") +
                                        std::string("SlowHostStalling");
                             return std::string(c.format == Format::Vst2 ? "Vst2" : "Vst3") +
                                    std::to_string(c.block) + (c.state ? "StateLoaded" : "NoState") + pace;
                         });

INSTANTIATE_TEST_SUITE_P(Formats, PluginVoiceLoadedHost, testing::Values(Format::Vst2, Format::Vst3),
                         [](const testing::TestParamInfo<Format>& info) {
                             return std::string(info.param == Format::Vst2 ? "Vst2" : "Vst3");
                         });

INSTANTIATE_TEST_SUITE_P(Formats, PluginVoiceStartPhase,
                         testing::Values(StartPhaseCase{Format::Vst2, 0}, StartPhaseCase{Format::Vst2, 50},
                                         StartPhaseCase{Format::Vst2, 100}, StartPhaseCase{Format::Vst2, 130},
                                         StartPhaseCase{Format::Vst2, 150}, StartPhaseCase{Format::Vst2, 170},
                                         StartPhaseCase{Format::Vst3, 0}, StartPhaseCase{Format::Vst3, 50},
                                         StartPhaseCase{Format::Vst3, 100}, StartPhaseCase{Format::Vst3, 130},
                                         StartPhaseCase{Format::Vst3, 150}, StartPhaseCase{Format::Vst3, 170}),
                         [](const testing::TestParamInfo<StartPhaseCase>& info) {
                             return std::string(info.param.format == Format::Vst2 ? "Vst2" : "Vst3") + "After" +
                                    std::to_string(info.param.ms) + "ms";
                         });

INSTANTIATE_TEST_SUITE_P(Formats, PluginVoiceFirstStart,
                         testing::Values(FirstStartCase{"Vst2AtOnce", Format::Vst2, 0.05},
                                         FirstStartCase{"Vst2AfterAQuarterSecond", Format::Vst2, 0.25},
                                         FirstStartCase{"Vst2AfterTwoSeconds", Format::Vst2, 2.0},
                                         FirstStartCase{"Vst3AtOnce", Format::Vst3, 0.05},
                                         FirstStartCase{"Vst3AfterAQuarterSecond", Format::Vst3, 0.25},
                                         FirstStartCase{"Vst3AfterTwoSeconds", Format::Vst3, 2.0},
                                         FirstStartCase{"Vst2AStateLoadedFirst", Format::Vst2, 0.5, true},
                                         FirstStartCase{"Vst3AStateLoadedFirst", Format::Vst3, 0.5, true}),
                         [](const testing::TestParamInfo<FirstStartCase>& info) {
                             return std::string(info.param.name);
                         });


} // namespace
} // namespace clienttest
