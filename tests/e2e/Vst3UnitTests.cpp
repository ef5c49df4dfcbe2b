// The VST 3 wrapper linked with the plug-in code, on the virtual clock, with a virtual Orvix NX
// plugged through the driver: what a VST 3 host plays (note events, the pitch-bend parameter)
// reaches the unit's MIDI brain in order.
#include "model/DeviceObjectInterface.h"
#include "model/DeviceRetirement.h"
#include "model/RemoteDevice.h"
#include "platform/clock/Clock.h"
#include "platform/usb/Machine.h"
#include "plugin/CVSTPlugIn.h"
#include "plugin/PlugInDevices.h"
#include "plugin/PlugInEntry.h"
#include "plugin/tests/PlugInTestHost.h"
#include "shell/ShellModule.h"
#include "shell/VST3Wrapper.h"
#include "shell/tests/fake/FakeVst3Host.h"
#include "sim/MidiBrain.h"
#include "sim/Synthesizer.h"
#include "tests/e2e/ClientSupport.h"
#include "tests/e2e/PartSoundOrder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace std::chrono_literals;

namespace {

CVSTPlugIn* gPlugIn = nullptr;

AEffect* realEntry(audioMasterCallback host, VstInt32 variant) {
    AEffect* effect = createPlugIn(host, variant);
    gPlugIn = effect ? dynamic_cast<CVSTPlugIn*>(static_cast<AudioEffect*>(effect->object)) : nullptr;
    return effect;
}

// One block's buffers: three stereo outputs and the two stereo inputs, each channel its own.
struct Block {
    explicit Block(int32 frames) : channels(10, std::vector<float>(size_t(frames), 0.0f)) {
        for (auto& c : channels)
            pointers.push_back(c.data());
        for (int b = 0; b < 5; ++b)
            (b < 3 ? outputs : inputs).push_back(AudioBusBuffers{2, 0, {&pointers[size_t(b) * 2]}});
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = frames;
        data.numOutputs = 3;
        data.numInputs = 2;
        data.outputs = outputs.data();
        data.inputs = inputs.data();
    }
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
    std::vector<AudioBusBuffers> outputs, inputs;
    ProcessData data{};
};

struct Vst3WithUnit : testing::Test {
    platform::Clock::VirtualScope clock;
    std::shared_ptr<sim::RecordingBrain> brain = std::make_shared<sim::RecordingBrain>();

    void SetUp() override {
        installPlugInDevices();
        ShellModuleState shell;
        shell.modelVariant = 0;
        shell.displayName = "Orvix NX";
        shell.boundEntry = realEntry;
        SetShellModule(shell);
        platform::Machine::get().bus().plug(std::make_shared<sim::Synthesizer>(sim::UnitConfig{}, brain));
        for (int i = 0; i < 20; ++i) {
            clock.clock().settle();
            clock.clock().advance(10ms);
        }
        clock.clock().settle();
    }
    void TearDown() override {
        SetShellModule(ShellModuleState{});
        // A plug-in closed a moment ago still lets its unit settle on a thread of its own.
        for (int i = 0; i < 1000 && !DeviceRetirement::idle(); ++i) {
            clock.clock().settle();
            clock.clock().advance(10ms);
        }
        EXPECT_TRUE(DeviceRetirement::idle()) << "a closed unit never went";
        clock.clock().settle();
        platform::Machine::shutdown();
    }
    // A call that waits for the unit, made while the virtual clock moves on.
    void whileTimePasses(const std::function<void()>& call) {
        plugtest::whileTimePasses(clock.clock(), call);
    }
    void idle(int ticks) {
        for (int i = 0; i < ticks; ++i) {
            clock.clock().advance(20ms);
            clock.clock().settle();
        }
    }
    // Audio blocks on a thread of their own, each followed by its length of time.
    void play(VST3Wrapper& wrapper, int blocks) {
        Block block(1024);
        for (int i = 0; i < blocks; ++i) {
            std::thread audio([&] { wrapper.process(block.data); });
            audio.join();
            clock.clock().advance(std::chrono::microseconds(21333));
            clock.clock().settle();
        }
    }
    // The data pipe's bytes without clocks and active sensing.
    std::vector<uint8_t> played() const {
        std::vector<uint8_t> bytes;
        for (const auto& e : brain->events())
            if (e.path == sim::MidiPath::DataPipe)
                for (uint8_t b : e.bytes)
                    if (b != 0xF8 && b != 0xFE) bytes.push_back(b);
        return bytes;
    }
};

TEST_F(Vst3WithUnit, NotesAndThePitchBendParameterReachTheUnitInOrder) {
    IPtr<VST3Wrapper> wrapper;
    whileTimePasses([&] {
        wrapper = IPtr<VST3Wrapper>::adopt(new VST3Wrapper(0));
        auto host = IPtr<fakehost::HostApplication>::adopt(new fakehost::HostApplication(u"Test Host"));
        ASSERT_EQ(wrapper->initialize(host.get()), kResultOk);
    });
    ASSERT_NE(gPlugIn, nullptr);
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    whileTimePasses([&] { ASSERT_EQ(wrapper->setupProcessing(setup), kResultOk); });
    whileTimePasses([&] { ASSERT_EQ(wrapper->setActive(true), kResultOk); });
    CRemoteDevice* model = gPlugIn->getRemoteDevice();
    for (int i = 0; i < 250 && !model->isCommunicating(); ++i)
        idle(1);
    ASSERT_TRUE(model->isCommunicating());
    CDeviceObjectInterface* device = model->getDeviceObject();
    ASSERT_NE(device, nullptr);
    for (int i = 0; i < 1000 && (device->isMidiBacklogPending() || device->getBufferFill() > 0); ++i)
        idle(1);
    ASSERT_FALSE(device->isMidiBacklogPending());

    // Notes on channel 0 between two pitch-bend changes of channel 0, in one block.
    brain->clear();
    Block block(512);
    fakehost::EventList events;
    for (int i = 0; i < 4; ++i) {
        Event e{};
        e.busIndex = 0;
        e.sampleOffset = 100 + i * 50;
        if (i % 2 == 0) {
            e.type = Event::kNoteOnEvent;
            e.noteOn = {0, int16(60 + i), 0.f, 100.f / 127.f, 0, -1};
        } else {
            e.type = Event::kNoteOffEvent;
            e.noteOff = {0, int16(60 + i - 1), 0.f, -1, 0.f};
        }
        events.addEvent(e);
    }
    fakehost::ParameterChanges changes;
    int32 index = 0;
    IParamValueQueue* bend = changes.addParameterData(VST3Wrapper::extraParameterId(0, 129), index);
    int32 point = 0;
    bend->addPoint(0, 1.0, point);
    block.data.inputEvents = &events;
    block.data.inputParameterChanges = &changes;
    std::thread audio([&] { wrapper->process(block.data); });
    audio.join();
    Block quiet(512);
    for (int i = 0; i < 20; ++i) {
        std::thread next([&] { wrapper->process(quiet.data); });
        next.join();
        clock.clock().advance(std::chrono::microseconds(10667));
        clock.clock().settle();
    }
    // The channel-0 voice messages the unit got, in the order it got them: the bend (its change
    // came at the block's start) and then the notes.
    std::vector<std::vector<uint8_t>> voice;
    const std::vector<uint8_t> bytes = played();
    for (size_t i = 0; i + 2 < bytes.size(); ++i) {
        const uint8_t status = bytes[i];
        if (status == 0x90 || status == 0x80 || status == 0xE0) {
            voice.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
            i += 2;
        }
    }
    using M = std::vector<uint8_t>;
    EXPECT_EQ(voice, (std::vector<M>{M{0xE0, 0x7F, 0x7F}, M{0x90, 60, 100}, M{0x80, 60, 0}, M{0x90, 62, 100},
                                     M{0x80, 62, 0}}));

    whileTimePasses([&] {
        wrapper->setActive(false);
        wrapper->terminate();
        wrapper = nullptr;
    });
}

// A value the host sets the moment the component is initialised (the second part's cutoff) is kept
// through the start-up and is the last word the unit gets of it, as with VST 2.
TEST_F(Vst3WithUnit, AValueSetRightAfterInitializeIsKeptAndReachesTheUnit) {
    constexpr ParamID kSecondPartCutoff = 793;
    IPtr<VST3Wrapper> wrapper;
    whileTimePasses([&] {
        wrapper = IPtr<VST3Wrapper>::adopt(new VST3Wrapper(0));
        auto host = IPtr<fakehost::HostApplication>::adopt(new fakehost::HostApplication(u"Test Host"));
        ASSERT_EQ(wrapper->initialize(host.get()), kResultOk);
    });
    ASSERT_EQ(wrapper->setParamNormalized(kSecondPartCutoff, 0.25), kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    whileTimePasses([&] { ASSERT_EQ(wrapper->setupProcessing(setup), kResultOk); });
    whileTimePasses([&] { ASSERT_EQ(wrapper->setActive(true), kResultOk); });
    CRemoteDevice* model = gPlugIn->getRemoteDevice();
    for (int i = 0; i < 250 && !model->isCommunicating(); ++i)
        idle(1);
    ASSERT_TRUE(model->isCommunicating());
    CDeviceObjectInterface* device = model->getDeviceObject();
    for (int i = 0; i < 1000 && (model->getStateQueue().count() > 0 || device->isMidiBacklogPending() ||
                                 device->getBufferFill() > 0);
         ++i)
        idle(1);
    EXPECT_NEAR(wrapper->getParamNormalized(kSecondPartCutoff), 0.25, 0.5 / 127);
    const e2e::PartSound sound = e2e::lastPartSound(*brain, 1, 39);
    EXPECT_EQ(sound.held(), 32) << (sound.dumpLast ? "the part's dump came last" : "the change came last");
    whileTimePasses([&] {
        wrapper->setActive(false);
        wrapper->terminate();
        wrapper = nullptr;
    });
}

// What a host that reads the latency only at its activations learns of it: Ardour re-activates the
// component at each latency restart and reads the latency then; after a session's load it makes no
// further call on its own thread while it plays, and its run loop (which its handler lends once the
// plug-in's editor is open, as JUCE's context always does) turns. It counts the restarts that came
// from a thread other than its own.
class LatencyReadingHost : public fakehost::ComponentHandler {
public:
    tresult PLUGIN_API restartComponent(int32 flags) override {
        if (std::this_thread::get_id() != thread) ++offThread;
        if ((flags & kLatencyChanged) && wrapper) {
            wrapper->setActive(false);
            wrapper->setActive(true);
            known.store(wrapper->getLatencySamples());
        }
        return kResultOk;
    }
    VST3Wrapper* wrapper = nullptr;
    std::atomic<uint32> known{0};
    std::thread::id thread;
    std::atomic<int> offThread{0};
};

// A session saved and opened again in the same process: a new component takes the saved state and
// is activated before the unit, which the closed instance let go, has come to it. The latency the
// host knows once the unit streams is the one the plug-in's sound has, told on the host's thread
// (its run loop's turn) and never from the plug-in's own.
TEST_F(Vst3WithUnit, AReopenedInstanceTellsTheHostTheLatencyItSettlesOn) {
    clienttest::ClientThread hostThread;
    const auto onHost = [&](const std::function<void()>& fn) {
        auto done = hostThread.post(fn);
        for (int i = 0; i < 60000 && !done->load(); ++i) {
            clock.clock().settle();
            clock.clock().advance(1ms);
        }
        ASSERT_TRUE(done->load());
    };
    ProcessSetup setup{kRealtime, kSample32, 1024, 48000.0};
    auto app = IPtr<fakehost::HostApplication>::adopt(new fakehost::HostApplication(u"Test Host"));
    const auto open = [&](IPtr<VST3Wrapper>& wrapper, LatencyReadingHost& host, fakehost::MemoryStream* state) {
        onHost([&] {
            wrapper = IPtr<VST3Wrapper>::adopt(new VST3Wrapper(0));
            ASSERT_EQ(wrapper->initialize(app.get()), kResultOk);
            host.wrapper = wrapper.get();
            host.thread = std::this_thread::get_id();
            host.runLoop = IPtr<fakehost::RunLoop>::adopt(new fakehost::RunLoop);
            wrapper->setComponentHandler(&host);
            if (state) {
                state->pos = 0;
                EXPECT_EQ(static_cast<IComponent*>(wrapper.get())->setState(state), kResultOk);
                state->pos = 0;
                EXPECT_EQ(wrapper->setComponentState(state), kResultOk);
            }
            ASSERT_EQ(wrapper->setupProcessing(setup), kResultOk);
            ASSERT_EQ(wrapper->setActive(true), kResultOk);
            host.known.store(wrapper->getLatencySamples());
        });
    };
    const auto close = [&](IPtr<VST3Wrapper>& wrapper, LatencyReadingHost& host) {
        onHost([&] {
            wrapper->setActive(false);
            wrapper->terminate();
            host.wrapper = nullptr;
            wrapper = nullptr;
        });
    };
    // A block, and the host's run loop turns on its thread.
    const auto playTurning = [&](VST3Wrapper& wrapper, LatencyReadingHost& host) {
        play(wrapper, 1);
        onHost([&] { host.runLoop->turn(); });
    };
    const auto streaming = [&] {
        CRemoteDevice* model = gPlugIn->getRemoteDevice();
        CDeviceObjectInterface* device = model->getDeviceObject();
        return model->isCommunicating() && device && device->isOpen() && !device->isSuspended() &&
               !device->isStreamStarting();
    };

    // As inserted: played until the unit streams, saved, closed.
    fakehost::MemoryStream saved;
    {
        LatencyReadingHost host;
        IPtr<VST3Wrapper> first;
        open(first, host, nullptr);
        for (int i = 0; i < 500 && !streaming(); ++i)
            playTurning(*first.get(), host);
        ASSERT_TRUE(streaming());
        for (int i = 0; i < 50; ++i)
            playTurning(*first.get(), host);
        EXPECT_EQ(host.known.load(), first->getLatencySamples());
        onHost([&] { ASSERT_EQ(static_cast<IComponent*>(first.get())->getState(&saved), kResultOk); });
        close(first, host);
    }

    // Reopened: activated before the unit comes back to it; from here on the host only plays.
    LatencyReadingHost host;
    IPtr<VST3Wrapper> wrapper;
    open(wrapper, host, &saved);
    for (int i = 0; i < 1000 && !streaming(); ++i)
        playTurning(*wrapper.get(), host);
    ASSERT_TRUE(streaming());
    for (int i = 0; i < 50; ++i)
        playTurning(*wrapper.get(), host);
    // The delay the unit's stream has now, which the plug-in reports.
    const int streamDelay = gPlugIn->getRemoteDevice()->getDeviceObject()->getInitialDelay();
    EXPECT_GT(streamDelay, 0);
    EXPECT_EQ(wrapper->getLatencySamples(), uint32(streamDelay));
    EXPECT_EQ(host.known.load(), uint32(streamDelay));
    EXPECT_EQ(host.offThread.load(), 0) << "restarts from the plug-in's own thread";
    close(wrapper, host);
}

} // namespace
