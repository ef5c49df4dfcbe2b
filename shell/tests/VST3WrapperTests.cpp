#include "shell/Vst3HostCallback.h"
#include "shell/tests/WrapperFixture.h"

#include <cmath>
#include <limits>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using Bytes = std::vector<uint8_t>;

namespace {

std::vector<Bytes> bytesOf(const std::vector<ReceivedMidi>& midi) {
    std::vector<Bytes> out;
    for (const ReceivedMidi& m : midi)
        out.push_back(m.bytes);
    return out;
}

// Every bus of that direction as the host reads it.
std::vector<std::string> busNames(VST3Wrapper& w, MediaType type, BusDirection dir) {
    std::vector<std::string> names;
    for (int32 i = 0; i < w.getBusCount(type, dir); ++i) {
        BusInfo info{};
        EXPECT_EQ(w.getBusInfo(type, dir, i, info), kResultOk);
        char name[128];
        narrowString(name, info.name);
        names.push_back(std::string(name) + (info.busType == kAux ? " aux" : "") + " " +
                        std::to_string(info.channelCount) +
                        (info.flags & BusInfo::kDefaultActive ? " active" : ""));
    }
    return names;
}

VstIntPtr callHost(VST3Wrapper& w, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                   void* ptr = nullptr, float opt = 0.0f) {
    return Vst3HostCallback(w.getEffect(), opcode, index, value, ptr, opt);
}

} // namespace

TEST_F(WrapperTest, InitializeCreatesThePlugInWithItsFullListAndTheBuses) {
    bind(0);
    auto w = wrapper(0);
    ASSERT_NE(plugIn, nullptr);
    EXPECT_EQ(plugIn->modelVariant(), 0);
    EXPECT_EQ(w->getEffect()->numParams, 10372) << "the wrapper answers 'ardn'/'VST3' with 1";
    EXPECT_EQ(w->getEffect()->user, static_cast<void*>(w.get()));
    Log log = takeLog();
    // The controller map's lookups come right after open.
    const auto lookups =
        std::remove_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("gpfs "); });
    EXPECT_EQ(std::distance(lookups, log.end()), 16 * 109) << "every named controller of every part once";
    log.erase(lookups, log.end());
    EXPECT_EQ(log, (Log{"construct", "open", "editor knobMode 0"}));
    EXPECT_STREQ(VST3Wrapper::hostName(), "Test Host");
    // During the plug-in's construction there is no wrapper yet: host strings answer, time does not.
    EXPECT_EQ(plugIn->hostVendorAtConstruction, "Ardent");
    EXPECT_EQ(plugIn->hostProductAtConstruction, "Test Host");
    EXPECT_EQ(plugIn->timeAtConstruction, nullptr);

    EXPECT_EQ(busNames(*w.get(), kAudio, kOutput),
              (std::vector<std::string>{"Out 1 2 active", "Out 2 2 active", "Out 3 2 active"}));
    EXPECT_EQ(busNames(*w.get(), kAudio, kInput),
              (std::vector<std::string>{"Dummy In 2 active", "Sidechain aux 2 active"}));
    EXPECT_EQ(busNames(*w.get(), kEvent, kInput), (std::vector<std::string>{"Midi In 16 active"}));
    EXPECT_EQ(w->getBusCount(kEvent, kOutput), 0);

    // A second initialize does nothing.
    RecordingPlugIn* first = plugIn;
    EXPECT_EQ(w->initialize(nullptr), kResultOk);
    EXPECT_EQ(plugIn, first);
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(WrapperTest, FewerPinsGiveFewerBuses) {
    settings.inputs = 0;
    settings.outputs = 4;
    auto w = wrapper();
    EXPECT_EQ(busNames(*w.get(), kAudio, kOutput),
              (std::vector<std::string>{"Out 1 2 active", "Out 2 2 active"}));
    EXPECT_EQ(w->getBusCount(kAudio, kInput), 0);
}

TEST_F(WrapperTest, InitializeFailsWithoutAPlugInAndStaysCreated) {
    struct Row {
        const char* why;
        int32_t moduleVariant;
        VSTPluginMainGlimmerProc entry;
    };
    const Row rows[] = {
        {"the shell stands for no model", -1, entry},
        {"no entry bound", 1, nullptr},
        {"the entry gives no plug-in", 1, [](audioMasterCallback, VstInt32) -> AEffect* { return nullptr; }},
        {"the AEffect has no object", 1,
         [](audioMasterCallback, VstInt32) -> AEffect* {
             static AEffect empty{};
             return &empty;
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        bind(r.moduleVariant, r.entry);
        auto w = wrapper(1, nullptr);
        EXPECT_EQ(w->initialize(nullptr), kInternalError);
        EXPECT_EQ(w->getLifecycleState(), 0);
        EXPECT_EQ(w->getPlugIn(), nullptr);
        EXPECT_EQ(w->setActive(true), kResultFalse);
        EXPECT_EQ(w->getParameterCount(), 8) << "only the pressure and pitch-bend parameters";
    }
    EXPECT_EQ(plugIn, nullptr);
}

TEST_F(WrapperTest, ActivationFollowsTheStatesAndTerminateUndoesThemInOrder) {
    auto w = wrapper();
    takeLog();
    EXPECT_EQ(w->setActive(true), kResultOk);
    EXPECT_EQ(w->setActive(true), kResultOk);
    EXPECT_EQ(takeLog(), (Log{"resume"})) << "activating twice resumes once";
    EXPECT_EQ(w->setActive(false), kResultOk);
    EXPECT_EQ(w->setActive(false), kResultOk);
    EXPECT_EQ(takeLog(), (Log{"suspend"}));

    ProcessSetup s = setup(32);
    w->setupProcessing(s);
    w->setParamNormalized(VST3Wrapper::extraParameterId(0, 128), 1.0);
    EXPECT_EQ(w->setActive(true), kResultOk);
    takeLog();
    EXPECT_EQ(w->terminate(), kResultOk);
    EXPECT_EQ(takeLog(), (Log{"suspend", "close", "destroy"}));
    EXPECT_EQ(w->getLifecycleState(), 0);
    EXPECT_EQ(w->getBusCount(kAudio, kOutput), 0);

    // Initialised again: a new plug-in, which needs a set-up of its own and gets none of the MIDI
    // meant for the old one. A wrapper released without terminate takes its plug-in along.
    EXPECT_EQ(w->initialize(nullptr), kResultOk);
    EXPECT_EQ(w->getBusCount(kAudio, kOutput), 3);
    Block block(32, 3);
    w->process(block.data);
    EXPECT_EQ(plugIn->lastFrames(), -1);
    w->setupProcessing(s);
    w->process(block.data);
    EXPECT_EQ(plugIn->lastFrames(), 32);
    EXPECT_TRUE(plugIn->midi().empty());
    takeLog();
    w.reset();
    EXPECT_EQ(takeLog(), (Log{"close", "destroy"}));
}

TEST_F(WrapperTest, SetupProcessingSetsThePlugInUpAndRefusesWhatItCannotProcess) {
    auto w = wrapper();
    takeLog();
    ProcessSetup s = setup(512, 48000.0);
    EXPECT_EQ(w->setupProcessing(s), kResultOk);
    EXPECT_EQ(takeLog(),
              (Log{"setBlockSize 512", "setSampleRate 48000", "setProcessPrecision 0", "editor knobMode 0"}));
    EXPECT_EQ(w->getProcessSetup().maxSamplesPerBlock, 512);

    s.symbolicSampleSize = kSample64;
    EXPECT_EQ(w->setupProcessing(s), kResultFalse);
    EXPECT_EQ(takeLog()[2], "setProcessPrecision 1");
    for (int32 maximum : {0, -5}) {
        ProcessSetup bad = setup(maximum);
        EXPECT_EQ(w->setupProcessing(bad), kInvalidArgument) << maximum;
    }
    EXPECT_TRUE(takeLog().empty());
    EXPECT_EQ(w->getProcessSetup().maxSamplesPerBlock, 512);
}

TEST_F(WrapperTest, FruityWrapperGetsLinearKnobs) {
    auto w = wrapper(1, u"Fruity Wrapper");
    takeLog();
    ProcessSetup s = setup();
    w->setupProcessing(s);
    EXPECT_EQ(takeLog().back(), "editor knobMode 2");
}

TEST_F(WrapperTest, ParameterChangesDeliverTheirLastPointAsParametersOrMidi) {
    auto w = wrapper();
    ProcessSetup s = setup(128);
    w->setupProcessing(s);
    Block block(128, 3);
    block.changes.add(5, {{0, 0.1}, {10, 0.2}, {20, 0.75}});
    block.changes.add(VST3Wrapper::extraParameterId(2, 129), {{3, 1.0}});
    block.changes.add(VST3Wrapper::extraParameterId(2, 129), {{4, 0.5}});
    block.changes.add(VST3Wrapper::extraParameterId(1, 128), {{5, 1.0}});
    block.changes.add(VST3Wrapper::extraParameterId(3, 7), {{6, 100.0 / 127.0}});
    // None of these has MIDI: channel 16, kind 130, a NaN, a queue without points.
    block.changes.add(VST3Wrapper::extraParameterId(16, 7), {{1, 0.5}});
    block.changes.add(VST3Wrapper::extraParameterId(0, 130), {{1, 0.5}});
    block.changes.add(VST3Wrapper::extraParameterId(0, 7), {{1, std::nan("")}});
    block.changes.add(VST3Wrapper::extraParameterId(0, 8), {});
    // Out-of-range values are clamped before scaling.
    block.changes.add(VST3Wrapper::extraParameterId(4, 10), {{7, 3.5}});
    block.changes.add(VST3Wrapper::extraParameterId(4, 11), {{8, -2.0}});
    takeLog();
    EXPECT_EQ(w->process(block.data), kResultOk);

    EXPECT_EQ(takeLog(), (Log{"setParameter 5 0.75"})) << "one queue, its last value, once";
    EXPECT_EQ(bytesOf(plugIn->midi()), (std::vector<Bytes>{{0xE2, 0x7F, 0x7F},
                                                           {0xE2, 0x00, 0x40},
                                                           {0xD1, 0x7F},
                                                           {0xB3, 0x07, 0x64},
                                                           {0xB4, 0x0A, 0x7F},
                                                           {0xB4, 0x0B, 0x00}}));
    EXPECT_EQ(plugIn->midi()[0].deltaFrames, 3);
    EXPECT_EQ(plugIn->midi()[5].deltaFrames, 8);
}

TEST_F(WrapperTest, InputEventsBecomeVst2MidiAndMalformedOnesAreDropped) {
    auto w = wrapper();
    ProcessSetup s = setup(64);
    w->setupProcessing(s);
    Block block(64, 3);
    auto& e = block.events.events;
    e.push_back(fakehost::noteOn(10, 1, 60, 1.0f, 12.7f, 300));
    e.back().flags = Event::kIsLive;
    e.push_back(fakehost::noteOff(20, 17, 60, 0.5f)); // channel 17 is channel 1, as hosts count
    Event pressure{};
    pressure.sampleOffset = 30;
    pressure.type = Event::kPolyPressureEvent;
    pressure.polyPressure = PolyPressureEvent{0, 64, 0.25f, -1};
    e.push_back(pressure);
    const Bytes dump = {0xF0, 0x3E, 0x10, 0x01, 0xF7};
    e.push_back(fakehost::sysEx(40, dump));
    e.push_back(fakehost::legacy(0, 7, 0, 100));
    e.push_back(fakehost::legacy(1, 128, 2, 90));
    e.push_back(fakehost::legacy(2, 129, 3, 0x11, 0x22));
    e.push_back(fakehost::legacy(3, 130, 4, 5));
    e.push_back(fakehost::legacy(4, 131, 5, 60, 70));
    // Dropped: legacy channel 16 and -1, a legacy value above 127, control number 140, a pitch
    // above 127, a NaN velocity, a data event without bytes and one of another kind, a chord.
    e.push_back(fakehost::legacy(5, 7, 16, 1));
    e.push_back(fakehost::legacy(5, 7, -1, 1));
    e.push_back(fakehost::legacy(5, 7, 0, -1));
    e.push_back(fakehost::legacy(5, 129, 0, 1, -3));
    e.push_back(fakehost::legacy(5, 140, 0, 1));
    e.push_back(fakehost::noteOn(5, 0, 128, 1.0f));
    e.push_back(fakehost::noteOn(5, 0, 60, std::nanf("")));
    e.push_back(fakehost::sysEx(5, {}));
    Event otherData = fakehost::sysEx(5, dump);
    otherData.data.type = 7;
    e.push_back(otherData);
    Event chord{};
    chord.type = Event::kChordEvent;
    e.push_back(chord);
    // Offsets outside the block are moved to its edges; a velocity above 1 is clamped.
    e.push_back(fakehost::noteOn(-5, 0, 61, 2.0f, std::nanf("")));
    e.push_back(fakehost::noteOn(500, 0, 62, 0.5f, -900.0f));
    w->process(block.data);

    const auto& midi = plugIn->midi();
    ASSERT_EQ(midi.size(), 11u);
    EXPECT_EQ(bytesOf(midi), (std::vector<Bytes>{{0xB0, 0x07, 0x64},
                                                 {0x90, 0x3D, 0x7F},
                                                 {0xD2, 90},
                                                 {0xE3, 0x11, 0x22},
                                                 {0xC4, 5},
                                                 {0xA5, 60, 70},
                                                 {0x91, 60, 0x7F},
                                                 {0x81, 60, 0x40},
                                                 {0xA0, 64, 0x20},
                                                 dump,
                                                 {0x90, 0x3E, 0x40}}));
    const ReceivedMidi& note = midi[6];
    EXPECT_EQ(note.deltaFrames, 10);
    EXPECT_EQ(note.flags, kVstMidiEventIsRealtime);
    EXPECT_EQ(note.detune, 12);
    EXPECT_EQ(note.noteLength, 300);
    EXPECT_EQ(midi[1].deltaFrames, 0);
    EXPECT_EQ(midi[1].detune, 0);
    EXPECT_EQ(midi[10].deltaFrames, 63);
    EXPECT_EQ(midi[10].detune, -64);
    EXPECT_EQ(midi[9].type, kVstSysExType);
    EXPECT_EQ(midi[9].deltaFrames, 40);
}

TEST_F(WrapperTest, OutputBusesTheHostGivesGetTheirChannelsTheRestScratch) {
    auto w = wrapper();
    ProcessSetup s = setup(32);
    w->setupProcessing(s);
    struct Row {
        int outputBuses;
        int inputBuses;
    };
    for (const Row r : {Row{1, 0}, Row{3, 2}, Row{2, 1}}) {
        SCOPED_TRACE(std::to_string(r.outputBuses) + " out, " + std::to_string(r.inputBuses) + " in");
        Block block(32, r.outputBuses, r.inputBuses);
        w->process(block.data);
        ASSERT_EQ(plugIn->lastFrames(), 32);
        const auto& outs = plugIn->lastOutputs();
        for (int c = 0; c < 6; ++c) {
            if (c / 2 < r.outputBuses) {
                EXPECT_EQ(outs[size_t(c)], block.output(c / 2, c % 2)) << c;
            } else {
                for (int b = 0; b < r.outputBuses; ++b)
                    EXPECT_NE(outs[size_t(c)], block.output(b, c % 2)) << c;
            }
        }
        // The plug-in's inputs come from the second input bus, else silence.
        const auto& ins = plugIn->lastInputs();
        for (int c = 0; c < 2; ++c) {
            if (r.inputBuses >= 2) {
                EXPECT_EQ(ins[size_t(c)], block.input(1, c));
            } else {
                for (int i = 0; i < 32; ++i)
                    ASSERT_EQ(ins[size_t(c)][i], 0.0f);
            }
        }
        // Host channels carry the plug-in's levels (0.125 x channel, plus the input).
        const float in = r.inputBuses >= 2 ? 0.5f : 0.0f;
        EXPECT_EQ(block.output(0, 1)[31], 0.25f + in);
    }
}

TEST_F(WrapperTest, ProcessThatCannotRunSilencesTheHostsOutputsAndCallsNothing) {
    struct Row {
        const char* why;
        bool initialize;
        int32 maxSamples; // 0: no setupProcessing
        int32 frames;
        std::function<void(Block&)> spoil;
    };
    const Row rows[] = {
        {"before initialize", false, 0, 64, nullptr},
        {"before setupProcessing", true, 0, 64, nullptr},
        {"more samples than the maximum", true, 32, 64, nullptr},
        {"negative samples", true, 64, 64, [](Block& b) { b.data.numSamples = -1; }},
        // The host's buffers are then of doubles: 32 of them fill the test's 64 floats.
        {"64-bit samples", true, 64, 64,
         [](Block& b) {
             b.data.symbolicSampleSize = kSample64;
             b.data.numSamples = 32;
         }},
        {"an output bus without its channel array", true, 64, 64,
         [](Block& b) { b.outputs[2].channelBuffers32 = nullptr; }},
        {"an input bus without its channel array", true, 64, 64,
         [](Block& b) { b.inputs[0].channelBuffers32 = nullptr; }},
        {"no bus array", true, 64, 64, [](Block& b) { b.data.inputs = nullptr; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        auto w = wrapper(1, r.initialize ? u"Test Host" : nullptr);
        if (r.maxSamples) {
            ProcessSetup s = setup(r.maxSamples);
            w->setupProcessing(s);
        }
        w->setParamNormalized(VST3Wrapper::extraParameterId(0, 129), 1.0);
        Block block(r.frames, 3);
        block.events.events.push_back(fakehost::noteOn(0, 0, 60, 1.0f));
        block.changes.add(3, {{0, 0.5}});
        if (r.spoil) r.spoil(block);
        takeLog();
        EXPECT_EQ(w->process(block.data), kResultOk);
        EXPECT_TRUE(takeLog().empty());
        if (plugIn) {
            EXPECT_EQ(plugIn->lastFrames(), -1);
            EXPECT_TRUE(plugIn->midi().empty());
        }
        for (int bus = 0; bus < 3 && block.data.numSamples > 0; ++bus) {
            if (!block.outputs[size_t(bus)].channelBuffers32) continue;
            for (int c = 0; c < 2; ++c) {
                EXPECT_EQ(block.output(bus, c)[63], 0.0f) << bus << "/" << c;
            }
        }
        plugIn = nullptr;
    }
}

TEST_F(WrapperTest, AZeroSampleCallDeliversParametersWithoutBuffers) {
    auto w = wrapper();
    ProcessSetup s = setup(64);
    w->setupProcessing(s);
    Block block(0, 0, 0);
    block.changes.add(9, {{0, 0.5}});
    takeLog();
    w->process(block.data);
    EXPECT_EQ(takeLog(), (Log{"setParameter 9 0.5"}));
    EXPECT_EQ(plugIn->lastFrames(), -1) << "no output buses: no rendering";
}

TEST_F(WrapperTest, StateMovesWholeStreamsAndRefusesBadOnesUntouched) {
    auto w = wrapper();
    w->setActive(true);
    plugIn->setParameter(4, 0.25f);
    takeLog();
    fakehost::MemoryStream saved;
    EXPECT_EQ(component(w)->getState(&saved), kResultOk);
    // Active, the plug-in is not suspended for it: a suspended plug-in renders nothing.
    EXPECT_EQ(takeLog(), (Log{"getChunk"}));

    // Into a second wrapper, in pieces, with more than 32,768 bytes: everything arrives.
    auto second = wrapper();
    second->setActive(true);
    std::string text(saved.data.begin(), saved.data.end());
    for (int i = 0; text.size() < 100000; ++i)
        text += "p " + std::to_string(1000 + i) + " 0.5\n";
    fakehost::MemoryStream big(std::vector<char>(text.begin(), text.end()));
    big.readPiece = 1000;
    takeLog();
    EXPECT_EQ(component(second)->setState(&big), kResultOk);
    EXPECT_EQ(takeLog(), (Log{"setChunk " + std::to_string(text.size())}));
    EXPECT_EQ(plugIn->parametersSet().at(4), 0.25f);
    EXPECT_EQ(plugIn->parametersSet().size(), 1 + (plugIn->parametersSet().rbegin()->first - 999));
    fakehost::MemoryStream again;
    EXPECT_EQ(component(second)->getState(&again), kResultOk);
    EXPECT_EQ(std::string(again.data.begin(), again.data.end()), text);

    // A failing read and a stream longer than 16 MiB reach the plug-in not at all.
    fakehost::MemoryStream failing(std::vector<char>(text.begin(), text.end()));
    failing.readPiece = 4096;
    failing.readsLeft = 3;
    fakehost::MemoryStream tooLong(std::vector<char>(size_t(VST3Wrapper::kMaxStateBytes) + 1, 'x'));
    fakehost::MemoryStream justFits(std::vector<char>(size_t(VST3Wrapper::kMaxStateBytes), 'x'));
    takeLog();
    EXPECT_EQ(component(second)->setState(&failing), kResultFalse);
    EXPECT_EQ(component(second)->setState(&tooLong), kResultFalse);
    EXPECT_TRUE(takeLog().empty());
    EXPECT_EQ(component(second)->setState(&justFits), kResultOk);
    EXPECT_EQ(takeLog(), (Log{"setChunk " + std::to_string(VST3Wrapper::kMaxStateBytes)}));
    EXPECT_EQ(component(second)->setState(nullptr), kInvalidArgument);

    // A stream that takes fewer bytes than the chunk has.
    fakehost::MemoryStream full;
    full.writeLimit = 10;
    EXPECT_EQ(component(w)->getState(&full), kResultFalse);
    // An empty stream is an empty chunk.
    fakehost::MemoryStream empty;
    takeLog();
    EXPECT_EQ(component(w)->setState(&empty), kResultOk);
    EXPECT_EQ(takeLog(), (Log{"setChunk 0"}));
}

TEST_F(WrapperTest, WithoutTheChunkFlagStateIsRefusedBothWays) {
    settings.chunks = false;
    auto w = wrapper();
    takeLog();
    fakehost::MemoryStream stream(std::vector<char>{'a', 'b'});
    EXPECT_EQ(component(w)->getState(&stream), kResultFalse);
    EXPECT_EQ(component(w)->setState(&stream), kResultFalse);
    EXPECT_TRUE(takeLog().empty());
}

// One object is component and controller, but the host gives each its own state: the component's
// is the sound, and a controller state given before or after it (an older one, say) changes nothing.
TEST_F(WrapperTest, OnlyTheComponentsStateReachesThePlugIn) {
    auto w = wrapper();
    w->setActive(true);
    plugIn->setParameter(4, 0.25f);
    fakehost::MemoryStream saved;
    ASSERT_EQ(component(w)->getState(&saved), kResultOk);
    fakehost::MemoryStream controllerSaved;
    EXPECT_EQ(controller(w)->getState(&controllerSaved), kNotImplemented);
    EXPECT_TRUE(controllerSaved.data.empty());

    auto second = wrapper();
    fakehost::MemoryStream older(std::vector<char>{'p', ' ', '4', ' ', '0', '.', '7', '5', '\n'});
    fakehost::MemoryStream load(saved.data);
    takeLog();
    EXPECT_EQ(controller(second)->setState(&older), kNotImplemented);
    EXPECT_EQ(component(second)->setState(&load), kResultOk);
    fakehost::MemoryStream again(saved.data);
    EXPECT_EQ(second->setComponentState(&again), kResultOk);
    older.seek(0, IBStream::kIBSeekSet, nullptr);
    EXPECT_EQ(controller(second)->setState(&older), kNotImplemented);
    EXPECT_EQ(takeLog(), (Log{"setChunk " + std::to_string(saved.data.size())}));
    EXPECT_EQ(plugIn->parametersSet().at(4), 0.25f);
}

TEST_F(WrapperTest, LatencyAndPresentationLatency) {
    auto w = wrapper();
    w->getEffect()->initialDelay = 3072;
    EXPECT_EQ(w->getLatencySamples(), 3072u);
    EXPECT_EQ(w->setAudioPresentationLatencySamples(kInput, 0, 99), kNotImplemented);
    EXPECT_EQ(callHost(*w.get(), audioMasterGetOutputLatency), 0);
    EXPECT_EQ(w->setAudioPresentationLatencySamples(kOutput, 0, 480), kResultOk);
    EXPECT_EQ(callHost(*w.get(), audioMasterGetOutputLatency), 480);
    EXPECT_EQ(w->getTailSamples(), 0u);
    EXPECT_EQ(w->setProcessing(true), kNotImplemented);
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    EXPECT_EQ(w->setBusArrangements(&stereo, 1, &stereo, 1), kResultFalse);
}

TEST_F(WrapperTest, TheWrapperAnswersItsOwnInterfacesOnOneCount) {
    auto w = wrapper();
    const FUID* ids[] = {
        &IUnitInfo::iid,   &IMidiMapping::iid,    &ILegacyEvent::iid,    &IAudioPresentationLatency::iid,
        &IComponent::iid,  &IAudioProcessor::iid, &IEditController::iid, &IEditController2::iid,
        &IPluginBase::iid, &FUnknown::iid};
    for (const FUID* id : ids) {
        void* obj = nullptr;
        ASSERT_EQ(w->queryInterface(id->toTUID(), &obj), kResultOk);
        EXPECT_EQ(w->getRefCount(), 2u);
        static_cast<FUnknown*>(obj)->release();
    }
    EXPECT_EQ(w->getRefCount(), 1u);
    // The interface identifier of legacy events, in the Linux byte order.
    const unsigned char legacyBytes[16] = {0xbd, 0x38, 0x61, 0x32, 0x45, 0x17, 0x4b, 0xad,
                                           0xa3, 0x24, 0x39, 0x0b, 0xfd, 0x29, 0x75, 0x06};
    EXPECT_EQ(std::memcmp(ILegacyEvent::iid.toTUID(), legacyBytes, 16), 0);
}

TEST_F(WrapperTest, TheHostCallbackAnswersThePlugInsQueries) {
    auto w = wrapper();
    auto handler = IPtr<fakehost::ComponentHandler>::adopt(new fakehost::ComponentHandler);
    char text[128];
    std::memset(text, 'z', sizeof text);
    EXPECT_EQ(callHost(*w.get(), audioMasterGetVendorString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Ardent");
    EXPECT_EQ(callHost(*w.get(), audioMasterGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Test Host");
    EXPECT_EQ(callHost(*w.get(), audioMasterVersion), 9216);
    EXPECT_EQ(callHost(*w.get(), audioMasterGetNumAutomatableParameters), 16384);
    EXPECT_EQ(callHost(*w.get(), audioMasterGetLanguage), kVstLangEnglish);
    EXPECT_EQ(
        callHost(*w.get(), audioMasterVendorSpecific, CCONST('a', 'r', 'd', 'n'), CCONST('V', 'S', 'T', '3')),
        1);
    EXPECT_EQ(
        callHost(*w.get(), audioMasterVendorSpecific, CCONST('a', 'r', 'd', 'n'), CCONST('V', 'S', 'T', '2')),
        0);
    EXPECT_EQ(
        callHost(*w.get(), audioMasterVendorSpecific, CCONST('n', 'd', 'r', 'a'), CCONST('V', 'S', 'T', '3')),
        0);
    EXPECT_EQ(callHost(*w.get(), audioMasterGetVendorVersion), 1) << "a Linux program has no version";
    EXPECT_EQ(callHost(*w.get(), audioMasterIdle), 0);
    EXPECT_EQ(callHost(*w.get(), audioMasterNeedIdle), 0);

    // Can-do texts, exactly as written.
    struct CanDo {
        const char* text;
        VstIntPtr answer;
    };
    for (const CanDo c : {CanDo{"sendVstTimeInfo", 1}, CanDo{"SendVstTimeInfo", 0},
                          CanDo{"sendVstMidiEventFlagIsRealtime", 1}, CanDo{"acceptIOChanges", 1},
                          CanDo{"sendVstTimeInfo ", 0}, CanDo{"", 0}, CanDo{"receiveVstEvents", 0}}) {
        EXPECT_EQ(callHost(*w.get(), audioMasterCanDo, 0, 0, const_cast<char*>(c.text)), c.answer) << c.text;
        EXPECT_EQ(FindHostCanDo(c.text), c.answer) << c.text;
    }
    EXPECT_EQ(FindHostCanDo(nullptr), 0);

    // Process levels by process mode.
    for (auto [mode, level] : {std::pair{0, 2}, {1, 3}, {2, 4}, {7, 0}}) {
        ProcessSetup s = setup();
        s.processMode = mode;
        w->setupProcessing(s);
        EXPECT_EQ(callHost(*w.get(), audioMasterGetCurrentProcessLevel), level) << mode;
    }

    // Edits and restarts need the host's handler.
    EXPECT_EQ(callHost(*w.get(), audioMasterBeginEdit, 4), 0);
    EXPECT_EQ(callHost(*w.get(), audioMasterUpdateDisplay), 0);
    w->setComponentHandler(handler.get());
    EXPECT_EQ(callHost(*w.get(), audioMasterBeginEdit, 4), 1);
    EXPECT_EQ(callHost(*w.get(), audioMasterAutomate, 4, 0, nullptr, 0.25f), 0);
    EXPECT_EQ(callHost(*w.get(), audioMasterEndEdit, 4), 1);
    handler->editAnswer = kResultFalse;
    EXPECT_EQ(callHost(*w.get(), audioMasterBeginEdit, 5), 0);
    EXPECT_EQ(handler->edits,
              (std::vector<std::string>{"begin 4", "perform 4 0.250000", "end 4", "begin 5"}));
    EXPECT_EQ(callHost(*w.get(), audioMasterIOChanged), 0);
    EXPECT_EQ(callHost(*w.get(), audioMasterUpdateDisplay), 1);
    EXPECT_EQ(handler->restarts,
              (std::vector<int32>{kLatencyChanged, kParamValuesChanged | kParamTitlesChanged}));

    // Without a wrapper (an AEffect whose user is not set) those that need one answer 0.
    AEffect bare{};
    EXPECT_EQ(Vst3HostCallback(&bare, audioMasterCanDo, 0, 0, const_cast<char*>("sendVstTimeInfo"), 0), 0);
    EXPECT_EQ(Vst3HostCallback(&bare, audioMasterGetTime, 0, kVstTempoValid, nullptr, 0), 0);
    EXPECT_EQ(Vst3HostCallback(&bare, audioMasterBeginEdit, 1, 0, nullptr, 0), 0);
    EXPECT_EQ(Vst3HostCallback(nullptr, audioMasterGetVendorString, 0, 0, text, 0), 1);
    EXPECT_EQ(Vst3HostCallback(nullptr, audioMasterGetVendorString, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(Vst3HostCallback(nullptr, audioMasterVersion, 0, 0, nullptr, 0), 9216);
}

// The plug-in's values changed all at once (a loaded state): the host re-reads them, through the
// handler on its own thread only; a change on another thread waits for the wrapper's next call on the
// host's thread. So does a new latency, from inside a process call or from the plug-in's own thread:
// VST 3 wants the controller's calls to the host on the thread that calls the controller.
TEST_F(WrapperTest, AllValuesChangedRestartsTheComponentOnTheHostsThread) {
    bool ioChangedInProcess = false;
    settings.onProcess = [&](RecordingPlugIn& p) {
        if (ioChangedInProcess) p.ioChanged();
    };
    auto w = wrapper();
    auto handler = IPtr<fakehost::ComponentHandler>::adopt(new fakehost::ComponentHandler);
    w->setComponentHandler(handler.get());
    const int32 restart = kParamValuesChanged | kParamTitlesChanged;
    EXPECT_EQ(callHost(*w.get(), audioMasterUpdateDisplay), 1);
    EXPECT_EQ(handler->restarts, (std::vector<int32>{restart}));
    std::thread([&] { EXPECT_EQ(callHost(*w.get(), audioMasterUpdateDisplay), 1); }).join();
    EXPECT_EQ(handler->restarts.size(), 1u);
    w->getParamNormalized(3);
    EXPECT_EQ(handler->restarts, (std::vector<int32>{restart, restart}));
    w->getParamNormalized(3);
    EXPECT_EQ(handler->restarts.size(), 2u);
    // A new latency on the audio thread waits the same way.
    ProcessSetup s = setup(64);
    ASSERT_EQ(w->setupProcessing(s), kResultOk);
    ioChangedInProcess = true;
    Block block(64, 3);
    std::thread([&] { EXPECT_EQ(w->process(block.data), kResultOk); }).join();
    EXPECT_EQ(handler->restarts.size(), 2u);
    w->getParamNormalized(3);
    EXPECT_EQ(handler->restarts, (std::vector<int32>{restart, restart, kLatencyChanged}));
    // From the plug-in's own thread, outside every host call, it waits as well.
    std::thread([&] {
        callHost(*w.get(), audioMasterIOChanged);
        callHost(*w.get(), audioMasterUpdateDisplay);
    }).join();
    EXPECT_EQ(handler->restarts, (std::vector<int32>{restart, restart, kLatencyChanged}));
    w->getParamNormalized(3);
    EXPECT_EQ(handler->restarts,
              (std::vector<int32>{restart, restart, kLatencyChanged, kLatencyChanged | restart}));
}

// A host that lends its run loop (JUCE's context, Ardour's handler once it has one) hears of what
// waits on its loop's turn, on its thread, outside its own calls; its reads tell nothing. A state
// load lasts until then: the load's own calls (the controller's component state, the values read
// back) reach no handler, and neither does what the plug-in told meanwhile.
TEST_F(WrapperTest, WithTheHostsRunLoopWhatWaitsIsToldOnItsTurnNeverInsideAStateLoad) {
    auto w = wrapper();
    auto handler = IPtr<fakehost::ComponentHandler>::adopt(new fakehost::ComponentHandler);
    handler->runLoop = IPtr<fakehost::RunLoop>::adopt(new fakehost::RunLoop);
    w->setComponentHandler(handler.get());
    ASSERT_EQ(handler->runLoop->timers.size(), 1u);
    const int32 restart = kParamValuesChanged | kParamTitlesChanged;
    std::thread([&] {
        callHost(*w.get(), audioMasterIOChanged);
        plugIn->setParameter(7, 0.25f);
        callHost(*w.get(), audioMasterBeginEdit, 7);
        callHost(*w.get(), audioMasterAutomate, 7, 0, nullptr, 0.25f);
        callHost(*w.get(), audioMasterEndEdit, 7);
    }).join();
    w->getParamNormalized(3);
    EXPECT_TRUE(handler->restarts.empty());
    EXPECT_TRUE(handler->edits.empty());
    handler->runLoop->turn();
    EXPECT_EQ(handler->restarts, (std::vector<int32>{kLatencyChanged}));
    EXPECT_EQ(handler->edits, (std::vector<std::string>{"begin 7", "perform 7 0.250000", "end 7"}));

    // A state load as JUCE makes it: the component's state, the controller's, every value read back.
    handler->edits.clear();
    handler->restarts.clear();
    fakehost::MemoryStream saved;
    ASSERT_EQ(component(w)->getState(&saved), kResultOk);
    std::thread([&] {
        callHost(*w.get(), audioMasterIOChanged);
        callHost(*w.get(), audioMasterUpdateDisplay);
    }).join();
    saved.pos = 0;
    ASSERT_EQ(component(w)->setState(&saved), kResultOk);
    saved.pos = 0;
    EXPECT_EQ(controller(w)->setComponentState(&saved), kResultOk);
    for (ParamID id : {3u, 7u})
        w->getParamNormalized(id);
    callHost(*w.get(), audioMasterUpdateDisplay);
    EXPECT_TRUE(handler->restarts.empty()) << "inside the load";
    EXPECT_TRUE(handler->edits.empty());
    handler->runLoop->turn();
    EXPECT_EQ(handler->restarts, (std::vector<int32>{kLatencyChanged | restart}));
    handler->runLoop->turn();
    EXPECT_EQ(handler->restarts.size(), 1u) << "told once";

    EXPECT_EQ(w->terminate(), kResultOk);
    EXPECT_TRUE(handler->runLoop->timers.empty());
}

// Without a run loop the load lasts until the host's thread makes a call no load makes (here the
// activation); what waits is told then, once.
TEST_F(WrapperTest, WithoutARunLoopAStateLoadEndsAtTheHostsNextOtherCall) {
    auto w = wrapper();
    auto handler = IPtr<fakehost::ComponentHandler>::adopt(new fakehost::ComponentHandler);
    w->setComponentHandler(handler.get());
    fakehost::MemoryStream saved;
    ASSERT_EQ(component(w)->getState(&saved), kResultOk);
    std::thread([&] { callHost(*w.get(), audioMasterIOChanged); }).join();
    saved.pos = 0;
    ASSERT_EQ(component(w)->setState(&saved), kResultOk);
    saved.pos = 0;
    EXPECT_EQ(controller(w)->setComponentState(&saved), kResultOk);
    w->getParamNormalized(7);
    EXPECT_TRUE(handler->restarts.empty()) << "inside the load";
    ASSERT_EQ(w->setActive(true), kResultOk);
    w->getParamNormalized(7);
    EXPECT_EQ(handler->restarts, (std::vector<int32>{kLatencyChanged}));
}

// A host that keeps a copy of every value pushes it back with setParamNormalized (Ardour at its first
// read of a parameter and at every save): a value the plug-in changed by itself off the host's thread,
// which the host has not heard of yet, is not undone by the copy the host holds, and the host hears
// of it at its next call that sets nothing, never from inside its set. A value the host gives that
// is not its copy is its newer word: it is taken, and the older change waiting is not told over it.
TEST_F(WrapperTest, AHostsCopyFromBeforeItHeardOfAnOwnChangeDoesNotUndoIt) {
    auto w = wrapper();
    auto handler = IPtr<fakehost::ComponentHandler>::adopt(new fakehost::ComponentHandler);
    w->setComponentHandler(handler.get());
    // The host's copy starts from the defaults it reads.
    for (int32 index : {7, 8}) {
        ParameterInfo info{};
        ASSERT_EQ(w->getParameterInfo(index, info), kResultOk);
        ASSERT_EQ(info.defaultNormalizedValue, 0.0);
    }
    std::thread([&] {
        for (const auto& [id, value] : {std::pair{7, 0.25f}, std::pair{8, 0.375f}}) {
            plugIn->setParameter(id, value);
            EXPECT_EQ(callHost(*w.get(), audioMasterBeginEdit, id), 1);
            callHost(*w.get(), audioMasterAutomate, id, 0, nullptr, value);
            EXPECT_EQ(callHost(*w.get(), audioMasterEndEdit, id), 1);
        }
    }).join();
    EXPECT_TRUE(handler->edits.empty());

    // The host's copy of 7 pushed back; the user's own value for 8.
    EXPECT_EQ(w->setParamNormalized(7, 0.0), kResultOk);
    EXPECT_EQ(w->setParamNormalized(8, 0.5), kResultOk);
    EXPECT_TRUE(handler->edits.empty()) << "nothing from inside the host's set";
    EXPECT_EQ(plugIn->parametersSet().at(7), 0.25f);
    EXPECT_EQ(plugIn->parametersSet().at(8), 0.5f);
    w->getParamNormalized(3);
    EXPECT_EQ(handler->edits, (std::vector<std::string>{"begin 7", "perform 7 0.250000", "end 7"}));
    // Once heard of, the host's own later value is its edit, its default too.
    EXPECT_EQ(w->setParamNormalized(7, 0.0), kResultOk);
    EXPECT_EQ(plugIn->parametersSet().at(7), 0.0f);
    w->getParamNormalized(3);
    EXPECT_EQ(handler->edits.size(), 3u);
}

// An own change waits for the host's thread, and the host sets the parameter meanwhile (Ardour maps a
// MIDI controller onto it through the process call): the host's value is newer, and the plug-in,
// which holds it, does not tell the host its older one (a host that writes back what it is told
// would undo its own value with it); the host's copy pushed back keeps it. The other own change
// waiting beside it is told at the host's next call that sets nothing.
TEST_F(WrapperTest, AnOwnEditWaitingForTheHostsThreadIsNotToldOverTheHostsNewerValue) {
    auto w = wrapper();
    auto handler = IPtr<fakehost::ComponentHandler>::adopt(new fakehost::ComponentHandler);
    w->setComponentHandler(handler.get());
    ProcessSetup s = setup(128);
    w->setupProcessing(s);
    std::thread([&] {
        for (const auto& [id, value] : {std::pair{7, 100.0f / 127}, std::pair{9, 0.5f}}) {
            plugIn->setParameter(id, value);
            callHost(*w.get(), audioMasterBeginEdit, id);
            callHost(*w.get(), audioMasterAutomate, id, 0, nullptr, value);
            callHost(*w.get(), audioMasterEndEdit, id);
        }
    }).join();
    Block block(128, 3);
    block.changes.add(7, {{0, 40.0 / 127}});
    ASSERT_EQ(w->process(block.data), kResultOk);
    ASSERT_EQ(plugIn->parametersSet().at(7), static_cast<float>(40.0 / 127));
    ASSERT_TRUE(handler->edits.empty());

    EXPECT_EQ(w->setParamNormalized(7, 40.0 / 127), kResultOk);
    EXPECT_TRUE(handler->edits.empty());
    w->getParamNormalized(3);
    EXPECT_EQ(handler->edits, (std::vector<std::string>{"begin 9", "perform 9 0.500000", "end 9"}));
    EXPECT_EQ(plugIn->parametersSet().at(7), static_cast<float>(40.0 / 127));
    EXPECT_EQ(plugIn->parametersSet().at(9), 0.5f);
}

// What the plug-in tells from inside the host's setParamNormalized (a linked parameter with its
// gesture, a display update) reaches the handler only at the host's next call that sets nothing: a
// host that writes back what it is told (JUCE) would otherwise set over the value it is setting.
TEST_F(WrapperTest, NothingReachesTheHandlerFromInsideTheHostsSetParamNormalized) {
    settings.onSetParameter = [](RecordingPlugIn& p, VstInt32 index, float value) {
        if (index != 20) return;
        p.beginEdit(21);
        p.setParameterAutomated(21, value / 2);
        p.endEdit(21);
        p.updateDisplay();
    };
    auto w = wrapper();
    auto handler = IPtr<fakehost::ComponentHandler>::adopt(new fakehost::ComponentHandler);
    w->setComponentHandler(handler.get());
    EXPECT_EQ(w->setParamNormalized(20, 0.5), kResultOk);
    EXPECT_TRUE(handler->edits.empty());
    EXPECT_TRUE(handler->restarts.empty());
    EXPECT_EQ(plugIn->parametersSet().at(21), 0.25f);
    w->getParamNormalized(3);
    EXPECT_EQ(handler->edits, (std::vector<std::string>{"begin 21", "perform 21 0.250000", "end 21"}));
    EXPECT_EQ(handler->restarts, (std::vector<int32>{kParamValuesChanged | kParamTitlesChanged}));
}

// What the host holds already is not told again: an own change it heard of through an output change
// is no edit afterwards. Many own changes at once with their gestures (the unit's banks when it
// answers: thousands) reach the host as one values-changed restart, after which it reads them; none
// is an edit of the user's.
TEST_F(WrapperTest, WhatTheHostHoldsIsNotToldAgainAndABurstOfEditsIsOneRestart) {
    auto w = wrapper();
    auto handler = IPtr<fakehost::ComponentHandler>::adopt(new fakehost::ComponentHandler);
    w->setComponentHandler(handler.get());
    ProcessSetup s = setup(64);
    w->setupProcessing(s);
    const auto ownEdit = [&](int32 id, float value) {
        plugIn->setParameter(id, value);
        callHost(*w.get(), audioMasterBeginEdit, id);
        callHost(*w.get(), audioMasterAutomate, id, 0, nullptr, value);
        callHost(*w.get(), audioMasterEndEdit, id);
    };
    std::thread([&] {
        callHost(*w.get(), audioMasterAutomate, 7, 0, nullptr, 0.25f);
        ownEdit(7, 0.25f);
    }).join();
    fakehost::ParameterChanges out;
    Block block(64, 1);
    block.data.outputParameterChanges = &out;
    w->process(block.data);
    ASSERT_EQ(out.getParameterCount(), 1);
    w->getParamNormalized(3);
    EXPECT_TRUE(handler->edits.empty());
    EXPECT_TRUE(handler->restarts.empty());

    std::thread([&] {
        for (int32 id = 100; id < 140; ++id)
            ownEdit(id, 0.5f);
    }).join();
    w->getParamNormalized(3);
    EXPECT_TRUE(handler->edits.empty());
    EXPECT_EQ(handler->restarts, (std::vector<int32>{kParamValuesChanged | kParamTitlesChanged}));
    for (ParamID id = 100; id < 140; ++id)
        EXPECT_EQ(w->getParamNormalized(id), 0.5);
    // Read, so held: the same values again are not told.
    std::thread([&] { ownEdit(120, 0.5f); }).join();
    w->getParamNormalized(3);
    EXPECT_TRUE(handler->edits.empty());
    EXPECT_EQ(handler->restarts.size(), 1u);
}

// A host may hold a lock of its own around a state load that its restartComponent takes too (Ardour 7
// loading a preset: setState, the controller's setComponentState and a read of every value, all under
// its process lock): nothing reaches the handler from inside the load. A host whose controller took
// the component's state reads the values itself; one that gave only the component's state hears of
// it at its next call that no load makes (a read may still be the load's own).
TEST_F(WrapperTest, NothingReachesTheHandlerFromInsideAStateLoad) {
    settings.onSetChunk = [](RecordingPlugIn& p) { p.updateDisplay(); };
    auto w = wrapper();
    auto handler = IPtr<fakehost::ComponentHandler>::adopt(new fakehost::ComponentHandler);
    w->setComponentHandler(handler.get());
    plugIn->setParameter(4, 0.25f);
    fakehost::MemoryStream saved;
    ASSERT_EQ(component(w)->getState(&saved), kResultOk);
    ASSERT_TRUE(handler->restarts.empty());

    fakehost::MemoryStream load(saved.data);
    EXPECT_EQ(component(w)->setState(&load), kResultOk);
    EXPECT_TRUE(handler->restarts.empty());
    fakehost::MemoryStream again(saved.data);
    EXPECT_EQ(w->setComponentState(&again), kResultOk);
    w->getParamNormalized(4);
    EXPECT_TRUE(handler->restarts.empty());
    EXPECT_EQ(plugIn->parametersSet().at(4), 0.25f);

    fakehost::MemoryStream alone(saved.data);
    EXPECT_EQ(component(w)->setState(&alone), kResultOk);
    EXPECT_TRUE(handler->restarts.empty());
    w->getParamNormalized(4);
    EXPECT_TRUE(handler->restarts.empty());
    fakehost::MemoryStream out;
    EXPECT_EQ(component(w)->getState(&out), kResultOk);
    EXPECT_EQ(handler->restarts, (std::vector<int32>{kParamValuesChanged | kParamTitlesChanged}));
}

// A VST 3 host's component handler belongs to its user-interface thread. Values the plug-in changes by
// itself on its own message thread (MIDI volume, the unit's panel, a linked parameter): a few come
// with their gestures and wait for the wrapper's next call on the host's thread, where they go
// through the handler as edits, which a host keeps in its saved values; nothing goes through the
// handler from another thread, and such an edit does not also come out of a process call. A value
// outside a gesture (a burst with a display update) comes out of the next process call.
TEST_F(WrapperTest, ValuesReportedOffTheHostsThreadComeOutOfTheNextProcessCall) {
    auto w = wrapper();
    auto handler = IPtr<fakehost::ComponentHandler>::adopt(new fakehost::ComponentHandler);
    w->setComponentHandler(handler.get());
    ProcessSetup s = setup(64);
    w->setupProcessing(s);

    std::thread([&] {
        for (const auto& [id, value] : {std::pair{7, 0.25f}, std::pair{8, 0.375f}}) {
            plugIn->setParameter(id, value);
            EXPECT_EQ(callHost(*w.get(), audioMasterBeginEdit, id), 1);
            callHost(*w.get(), audioMasterAutomate, id, 0, nullptr, value);
            EXPECT_EQ(callHost(*w.get(), audioMasterEndEdit, id), 1);
        }
        callHost(*w.get(), audioMasterAutomate, 9, 0, nullptr, 0.75f);
    }).join();
    EXPECT_TRUE(handler->edits.empty());

    fakehost::ParameterChanges out;
    Block block(64, 1);
    block.data.outputParameterChanges = &out;
    w->process(block.data);
    ASSERT_EQ(out.getParameterCount(), 1) << "the edits wait for the host's thread alone";
    {
        IParamValueQueue* queue = out.getParameterData(0);
        int32 offset = -1;
        ParamValue value = 0;
        ASSERT_EQ(queue->getPoint(queue->getPointCount() - 1, offset, value), kResultOk);
        EXPECT_EQ(queue->getParameterId(), ParamID(9));
        EXPECT_EQ(offset, 0);
        EXPECT_DOUBLE_EQ(value, 0.75);
    }
    EXPECT_TRUE(handler->edits.empty()) << "never from the audio thread";
    fakehost::ParameterChanges next;
    block.data.outputParameterChanges = &next;
    w->process(block.data);
    EXPECT_EQ(next.getParameterCount(), 0) << "each value goes out once";

    // The host's next call on its thread (here it saves) delivers the edits, once.
    fakehost::MemoryStream saved;
    w->getComponentData(&saved);
    EXPECT_EQ(handler->edits, (std::vector<std::string>{"begin 7", "perform 7 0.250000", "end 7", "begin 8",
                                                        "perform 8 0.375000", "end 8"}));
    w->getParamNormalized(3);
    EXPECT_EQ(handler->edits.size(), 6u);
    handler->edits.clear();

    // A burst over every parameter, twice (a bank read): each parameter once, with its last value.
    const int32 count = plugIn->getAeffect()->numParams;
    ASSERT_GT(count, 2000);
    std::thread([&] {
        for (int round = 0; round < 2; ++round)
            for (int32 id = 0; id < count; ++id)
                callHost(*w.get(), audioMasterAutomate, id, 0, nullptr, round ? 0.5f : 0.125f);
    }).join();
    fakehost::ParameterChanges burst;
    block.data.outputParameterChanges = &burst;
    w->process(block.data);
    ASSERT_EQ(burst.getParameterCount(), count);
    for (int32 i = 0; i < count; ++i) {
        int32 offset = 0;
        ParamValue value = 0;
        IParamValueQueue* queue = burst.getParameterData(i);
        ASSERT_EQ(queue->getPoint(queue->getPointCount() - 1, offset, value), kResultOk);
        EXPECT_EQ(queue->getParameterId(), ParamID(i));
        EXPECT_DOUBLE_EQ(value, 0.5);
    }

    // On the host's thread: the handler, at once, with the gesture.
    EXPECT_EQ(callHost(*w.get(), audioMasterBeginEdit, 7), 1);
    callHost(*w.get(), audioMasterAutomate, 7, 0, nullptr, 0.5f);
    EXPECT_EQ(callHost(*w.get(), audioMasterEndEdit, 7), 1);
    EXPECT_EQ(handler->edits, (std::vector<std::string>{"begin 7", "perform 7 0.500000", "end 7"}));
}

TEST_F(WrapperTest, TimeInfoComesFromTheContextOfTheRunningProcessCall) {
    VstTimeInfo* seen = nullptr;
    VstTimeInfo copy{};
    VstInt32 filter = 0;
    settings.onProcess = [&](RecordingPlugIn& p) {
        seen = p.getTimeInfo(filter);
        if (seen) copy = *seen;
    };
    auto w = wrapper();
    ProcessSetup s = setup(64, 44100.0);
    w->setupProcessing(s);

    ProcessContext context{};
    context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid |
                    ProcessContext::kProjectTimeMusicValid | ProcessContext::kTimeSigValid |
                    ProcessContext::kSmpteValid | ProcessContext::kClockValid |
                    ProcessContext::kBarPositionValid;
    context.sampleRate = 44100.0;
    context.projectTimeSamples = 88200;
    context.projectTimeMusic = 4.0;
    context.barPositionMusic = 4.0;
    context.tempo = 120.0;
    context.timeSigNumerator = 3;
    context.timeSigDenominator = 4;
    context.smpteOffsetSubframes = 160;
    context.frameRate = FrameRate{30, FrameRate::kPullDownRate | FrameRate::kDropRate};
    context.samplesToNextClock = 17;
    context.systemTime = 5;

    Block block(64, 3);
    block.data.processContext = &context;
    filter = kVstPpqPosValid | kVstTempoValid | kVstTimeSigValid | kVstSmpteValid | kVstClockValid |
             kVstNanosValid | kVstCyclePosValid;
    w->process(block.data);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(copy.samplePos, 88200.0);
    EXPECT_EQ(copy.sampleRate, 44100.0);
    EXPECT_EQ(copy.ppqPos, 4.0);
    EXPECT_EQ(copy.tempo, 120.0);
    EXPECT_EQ(copy.timeSigNumerator, 3);
    EXPECT_EQ(copy.timeSigDenominator, 4);
    EXPECT_EQ(copy.smpteOffset, 160);
    EXPECT_EQ(copy.smpteFrameRate, kVstSmpte2997dfps);
    EXPECT_EQ(copy.samplesToNextClock, 17);
    EXPECT_EQ(copy.flags, kVstTransportPlaying | kVstTransportChanged | kVstPpqPosValid | kVstTempoValid |
                              kVstTimeSigValid | kVstSmpteValid | kVstClockValid);
    EXPECT_EQ(copy.barStartPos, 0.0) << "not asked for";

    // Unchanged transport; a bit not asked keeps its state; a field the context lacks is cleared.
    context.state &= ~ProcessContext::kTempoValid;
    context.frameRate = FrameRate{48, 0};
    filter = kVstTempoValid | kVstSmpteValid;
    w->process(block.data);
    EXPECT_EQ(copy.flags, kVstTransportPlaying | kVstPpqPosValid | kVstTimeSigValid | kVstClockValid);

    // Outside process, or without a context, there is no time.
    EXPECT_EQ(callHost(*w.get(), audioMasterGetTime, 0, kVstTempoValid), 0);
    block.data.processContext = nullptr;
    seen = reinterpret_cast<VstTimeInfo*>(1);
    w->process(block.data);
    EXPECT_EQ(seen, nullptr);
}

TEST_F(WrapperTest, FrameRatesMapToVst2Codes) {
    VstTimeInfo copy{};
    settings.onProcess = [&](RecordingPlugIn& p) { copy = *p.getTimeInfo(kVstSmpteValid); };
    auto w = wrapper();
    ProcessSetup s = setup(16);
    w->setupProcessing(s);
    const uint32 pull = FrameRate::kPullDownRate, drop = FrameRate::kDropRate;
    struct Row {
        uint32 fps, flags;
        VstInt32 code; // -1: SMPTE not valid
    };
    for (const Row r :
         {Row{24, 0, kVstSmpte24fps}, Row{24, pull, kVstSmpte239fps}, Row{25, 0, kVstSmpte25fps},
          Row{25, pull, kVstSmpte249fps}, Row{30, 0, kVstSmpte30fps}, Row{30, drop, kVstSmpte30dfps},
          Row{30, pull, kVstSmpte2997fps}, Row{30, pull | drop, kVstSmpte2997dfps},
          Row{60, 0, kVstSmpte60fps}, Row{60, pull, kVstSmpte599fps}, Row{25, drop, -1}, Row{50, 0, -1}}) {
        ProcessContext context{};
        context.state = ProcessContext::kSmpteValid;
        context.frameRate = FrameRate{r.fps, r.flags};
        context.smpteOffsetSubframes = -80;
        Block block(16, 1, 0);
        block.data.processContext = &context;
        w->process(block.data);
        SCOPED_TRACE(std::to_string(r.fps) + " " + std::to_string(r.flags));
        if (r.code < 0) {
            EXPECT_FALSE(copy.flags & kVstSmpteValid);
        } else {
            EXPECT_TRUE(copy.flags & kVstSmpteValid);
            EXPECT_EQ(copy.smpteFrameRate, r.code);
            EXPECT_EQ(copy.smpteOffset, -80);
        }
    }
}

TEST_F(WrapperTest, UiThreadPitchBendReachesTheAudioThreadIntactAndInOrder) {
    auto w = wrapper(0);
    ProcessSetup s = setup(64);
    w->setupProcessing(s);
    // Every channel's bend rises step by step, so order and wholeness show in the values.
    constexpr int kSteps = 200;
    std::atomic<bool> done{false};
    std::thread ui([&] {
        for (int step = 1; step <= kSteps; ++step) {
            for (int channel = 0; channel < 16; ++channel)
                w->setParamNormalized(VST3Wrapper::extraParameterId(channel, 129), double(step) / kSteps);
            std::this_thread::yield();
        }
        done = true;
    });
    Block block(64, 3);
    while (!done)
        w->process(block.data);
    ui.join();
    // A full queue drops what comes; the final value is sent once more with the queue empty.
    w->process(block.data);
    for (int channel = 0; channel < 16; ++channel)
        w->setParamNormalized(VST3Wrapper::extraParameterId(channel, 129), 1.0);
    w->process(block.data);

    int last[16];
    std::fill(std::begin(last), std::end(last), -1);
    for (const ReceivedMidi& m : plugIn->midi()) {
        ASSERT_EQ(m.bytes.size(), 3u);
        ASSERT_EQ(m.bytes[0] & 0xF0, 0xE0);
        ASSERT_LT(m.bytes[1] | m.bytes[2], 0x80);
        const int channel = m.bytes[0] & 0x0F;
        const int value = m.bytes[1] | m.bytes[2] << 7;
        EXPECT_GE(value, last[channel]) << "channel " << channel;
        last[channel] = value;
    }
    for (int channel = 0; channel < 16; ++channel)
        EXPECT_EQ(last[channel], 16383) << channel;
    EXPECT_EQ(w->getParamNormalized(VST3Wrapper::extraParameterId(5, 129)), 1.0);
}
