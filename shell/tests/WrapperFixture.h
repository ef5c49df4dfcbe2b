// The VST 3 wrapper in-process: the shell's bound entry is the test's own, which builds a
// recording plug-in, so a test sees every call the wrapper makes and what the plug-in received.
#pragma once

#include "platform/vst/VstStrings.h"
#include "shell/ShellModule.h"
#include "shell/VST3Wrapper.h"
#include "shell/tests/fake/FakeVst3Host.h"
#include "shell/tests/fake/RecordingPlugIn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class WrapperTest : public testing::Test {
protected:
    using Log = std::vector<std::string>;

    static inline RecordingSettings settings;
    static inline Log log;
    static inline RecordingPlugIn* plugIn = nullptr;

    static AEffect* entry(audioMasterCallback host, VstInt32 variant) {
        if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
        plugIn = new RecordingPlugIn(host, variant, settings, &log);
        return plugIn->getAeffect();
    }
    static AEffEditor* makeEditor(RecordingPlugIn* p) { return new RecordingEditor(p, &log, ERect{0, 0, 513, 907}); }

    void SetUp() override {
        settings = RecordingSettings{};
        settings.makeEditor = makeEditor;
        log.clear();
        plugIn = nullptr;
        bind(1);
    }
    void TearDown() override { SetShellModule(ShellModuleState{}); }

    // The shell as an attach for that variant would leave it, with the test's entry bound.
    static void bind(int32_t variant, VSTPluginMainGlimmerProc boundEntry = entry) {
        ShellModuleState state;
        state.modelVariant = variant;
        state.displayName = variant == 1 ? "Orvix NX Brio" : "Orvix NX";
        state.boundEntry = boundEntry;
        SetShellModule(state);
    }

    // A new wrapper of that class, initialised by a host of that name (not initialised: null name).
    static Steinberg::IPtr<VST3Wrapper> wrapper(int32_t variant = 1, const char16_t* hostName = u"Test Host") {
        auto w = Steinberg::IPtr<VST3Wrapper>::adopt(new VST3Wrapper(variant));
        if (hostName) {
            auto host = Steinberg::IPtr<fakehost::HostApplication>::adopt(new fakehost::HostApplication(hostName));
            EXPECT_EQ(w->initialize(host.get()), Steinberg::kResultOk);
        }
        return w;
    }

    // The wrapper as the host's component and as its controller: their setState and getState differ.
    static Steinberg::Vst::IComponent* component(const Steinberg::IPtr<VST3Wrapper>& w) { return w.get(); }
    static Steinberg::Vst::IEditController* controller(const Steinberg::IPtr<VST3Wrapper>& w) {
        return w.get();
    }

    static Steinberg::Vst::ProcessSetup setup(int32_t maxSamples = 512, double rate = 48000.0) {
        return {Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, maxSamples, rate};
    }

    // The log since the last call.
    static Log takeLog() {
        Log taken;
        taken.swap(log);
        return taken;
    }
};

// One processing block with the bus layout a host gives: output buses of two channels each, input
// buses likewise, every channel its own buffer.
struct Block {
    Block(int32_t frames, int outputBuses, int inputBuses = 2) : frames(frames) {
        for (int b = 0; b < outputBuses + inputBuses; ++b)
            for (int c = 0; c < 2; ++c)
                channels.emplace_back(static_cast<size_t>(std::max(frames, 1)), b < outputBuses ? -1.0f : 0.5f);
        size_t next = 0;
        pointers.resize(channels.size());
        for (size_t i = 0; i < channels.size(); ++i)
            pointers[i] = channels[i].data();
        for (int b = 0; b < outputBuses; ++b, next += 2)
            outputs.push_back(Steinberg::Vst::AudioBusBuffers{2, 0, {&pointers[next]}});
        for (int b = 0; b < inputBuses; ++b, next += 2)
            inputs.push_back(Steinberg::Vst::AudioBusBuffers{2, 0, {&pointers[next]}});
        data.processMode = Steinberg::Vst::kRealtime;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.numSamples = frames;
        data.numInputs = inputBuses;
        data.numOutputs = outputBuses;
        data.inputs = inputs.empty() ? nullptr : inputs.data();
        data.outputs = outputs.empty() ? nullptr : outputs.data();
        data.inputParameterChanges = &changes;
        data.inputEvents = &events;
    }
    Block(const Block&) = delete;

    float* output(int bus, int channel) { return outputs[size_t(bus)].channelBuffers32[channel]; }
    float* input(int bus, int channel) { return inputs[size_t(bus)].channelBuffers32[channel]; }

    int32_t frames;
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
    std::vector<Steinberg::Vst::AudioBusBuffers> outputs;
    std::vector<Steinberg::Vst::AudioBusBuffers> inputs;
    fakehost::ParameterChanges changes;
    fakehost::EventList events;
    Steinberg::Vst::ProcessData data{};
};
