// One VST 3 process call (after optional set-up and UI-thread parameter edits) with arbitrary
// parameter changes, events, bus layouts and sample counts, into a plug-in that aborts on anything
// a VST 2 plug-in could not take: a malformed MIDI message, an empty or pointerless SysEx, events
// out of order or outside the block, a render with a frame count other than the host's. The host's
// musical time is arbitrary too, and the plug-in asks for it while rendering; before the call the
// host sets bus arrangements and looks at and switches buses.
#include "fuzz/FuzzCheck.h"
#include "shell/ShellModule.h"
#include "shell/VST3Wrapper.h"
#include "shell/tests/fake/FakeVst3Host.h"
#include "shell/tests/fake/NullPlugIn.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Takes values from the input, zeros once it is used up.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    template <class T> T take() {
        T value{};
        const size_t n = std::min(sizeof(T), size_ - at_);
        std::memcpy(&value, data_ + at_, n);
        at_ += n;
        return value;
    }
    uint32_t below(uint32_t limit) { return limit ? take<uint16_t>() % limit : 0; }
    bool flag() { return take<uint8_t>() & 1; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

int32_t expectedFrames = 0;
int32_t timeFilter = 0;            // what the plug-in asks of the host's time while it renders
const void* hostContext = nullptr; // the process call's context, or null

using fuzzing::check;

// The bytes a status byte takes (program change and channel pressure 2, the others 3).
int lengthOf(uint8_t status) {
    return status >= 0xC0 && status < 0xE0 ? 2 : 3;
}

class CheckingPlugIn : public NullPlugIn {
public:
    using NullPlugIn::NullPlugIn;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override {
        check(frames == expectedFrames);
        if (timeFilter) {
            // The host's time as the wrapper translates it: none without a context, and a field
            // valid only where the filter asked for it.
            const VstTimeInfo* t = getTimeInfo(timeFilter);
            check(hostContext ? t != nullptr : t == nullptr);
            if (t) {
                const uint32_t state = static_cast<const ProcessContext*>(hostContext)->state;
                constexpr VstInt32 kFields = kVstNanosValid | kVstPpqPosValid | kVstTempoValid |
                                             kVstBarsValid | kVstCyclePosValid | kVstTimeSigValid |
                                             kVstClockValid;
                const VstInt32 asked = timeFilter & kFields;
                check((t->flags & asked) == (static_cast<VstInt32>(state) & asked));
                if ((timeFilter & kVstSmpteValid) && (t->flags & kVstSmpteValid))
                    check((state & ProcessContext::kSmpteValid) && t->smpteFrameRate >= 0);
                check(((t->flags & kVstTransportPlaying) != 0) == ((state & ProcessContext::kPlaying) != 0));
            }
        }
        for (int c = 0; c < 6; ++c)
            for (VstInt32 i = 0; i < frames; ++i)
                outputs[c][i] = inputs[c % 2][i] + 1.0f;
    }
    VstInt32 processEvents(VstEvents* events) override {
        VstInt32 previous = 0;
        const VstInt32 last = expectedFrames > 0 ? expectedFrames - 1 : 0;
        for (VstInt32 i = 0; i < events->numEvents; ++i) {
            const VstEvent* e = vstEventAt(events, i);
            check(e && e->deltaFrames >= previous && e->deltaFrames <= last);
            previous = e->deltaFrames;
            if (e->type == kVstMidiType) {
                const auto* m = reinterpret_cast<const VstMidiEvent*>(e);
                const auto status = static_cast<uint8_t>(m->midiData[0]);
                check(m->byteSize == sizeof(VstMidiEvent) && status >= 0x80 && status < 0xF0);
                for (int b = 1; b < lengthOf(status); ++b)
                    check(static_cast<uint8_t>(m->midiData[b]) < 0x80);
                check(m->detune >= -64 && m->detune <= 63);
            } else {
                check(e->type == kVstSysExType);
                const auto* s = reinterpret_cast<const VstMidiSysexEvent*>(e);
                check(s->dumpBytes > 0 && s->sysexDump);
                volatile char first = s->sysexDump[0], lastByte = s->sysexDump[s->dumpBytes - 1];
                (void)first;
                (void)lastByte;
            }
        }
        return 1;
    }
    void setParameter(VstInt32 index, float value) override { check(index >= 0 && index < numParams); }
};

VstInt32 parameterCount = 0;

AEffect* entry(audioMasterCallback host, VstInt32) {
    return (new CheckingPlugIn(host, parameterCount))->getAeffect();
}

// An identifier near the places where the wrapper decides: the plug-in's own, the extra ones
// and their edges.
ParamID parameterId(Input& in) {
    switch (in.below(4)) {
    case 0:
        return in.below(uint32_t(parameterCount) + 2);
    case 1:
        return VST3Wrapper::extraParameterId(int32_t(in.below(18)), int32_t(in.below(140)));
    case 2:
        return 0x100000 - 1 - in.below(4);
    default:
        return in.take<uint32_t>();
    }
}

double value(Input& in) {
    switch (in.below(4)) {
    case 0:
        return in.take<double>(); // any bit pattern: NaN, infinities, huge
    default:
        return in.below(1001) / 1000.0;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const int32_t variant = int32_t(in.below(2));
    parameterCount = VstInt32(in.below(300));
    ShellModuleState shell;
    shell.modelVariant = variant;
    shell.boundEntry = entry;
    SetShellModule(shell);

    // One wrapper per model for the whole run (terminate leaves it as new); building one costs
    // more than a process call.
    static VST3Wrapper* wrappers[2] = {new VST3Wrapper(0), new VST3Wrapper(1)};
    VST3Wrapper* wrapper = wrappers[variant];
    if (in.below(8) != 0) wrapper->initialize(nullptr);
    const int32_t maxSamples = int32_t(in.below(260)) - 2;
    if (in.below(8) != 0) {
        ProcessSetup setup{kRealtime, in.flag() ? kSample32 : int32_t(in.below(3)), maxSamples, 44100.0};
        wrapper->setupProcessing(setup);
    }
    for (uint32_t i = in.below(6); i > 0; --i)
        wrapper->setParamNormalized(parameterId(in), value(in));

    // Buses: the host's buffers always hold numSamples values, as the interface promises.
    ProcessData pd{};
    pd.processMode = kRealtime;
    pd.symbolicSampleSize = in.below(16) ? kSample32 : kSample64;
    pd.numSamples = int32_t(in.below(270)) - 4;
    const size_t frames = size_t(std::max(pd.numSamples, 0));
    // Channels of doubles hold either sample size; kept for the run, as allocating them under the
    // address sanitizer costs more than the call.
    constexpr size_t kMostFrames = 270;
    static std::vector<std::vector<double>> channels(7 * 3, std::vector<double>(kMostFrames));
    std::vector<void*> pointers[7];
    AudioBusBuffers buses[7] = {};
    pd.numOutputs = int32_t(in.below(5));
    pd.numInputs = int32_t(in.below(3));
    const uint32_t total = uint32_t(pd.numOutputs + pd.numInputs);
    size_t used = 0;
    for (uint32_t b = 0; b < total; ++b) {
        const int32_t count = int32_t(in.below(4));
        for (int32_t c = 0; c < count; ++c, ++used) {
            std::fill_n(channels[used].begin(), frames, 0.0);
            pointers[b].push_back(in.below(10) ? channels[used].data() : nullptr);
        }
        buses[b].numChannels = count;
        buses[b].channelBuffers32 = in.below(12) ? reinterpret_cast<float**>(pointers[b].data()) : nullptr;
        if (count == 0 && in.flag()) buses[b].channelBuffers32 = nullptr;
    }
    pd.outputs = pd.numOutputs && in.below(12) ? buses : nullptr;
    pd.inputs = pd.numInputs && in.below(12) ? buses + pd.numOutputs : nullptr;

    fakehost::ParameterChanges changes;
    for (uint32_t i = in.below(12); i > 0; --i) {
        std::vector<std::pair<int32, ParamValue>> points;
        for (uint32_t p = in.below(4); p > 0; --p)
            points.emplace_back(in.flag() ? in.take<int32_t>() : int32_t(in.below(270)), value(in));
        changes.add(parameterId(in), points);
    }
    fakehost::EventList events;
    events.events.reserve(32);
    std::vector<std::vector<uint8>> payloads;
    payloads.reserve(32);
    for (uint32_t i = in.below(32); i > 0; --i) {
        Event e{};
        e.sampleOffset = in.flag() ? in.take<int32_t>() : int32_t(in.below(270));
        e.flags = in.take<uint16_t>();
        const uint16_t types[] = {
            Event::kNoteOnEvent,       Event::kNoteOffEvent,         Event::kDataEvent,
            Event::kPolyPressureEvent, Event::kLegacyMIDICCOutEvent, Event::kChordEvent};
        e.type = in.below(16) ? types[in.below(6)] : in.take<uint16_t>();
        uint8_t raw[24];
        for (uint8_t& r : raw)
            r = in.take<uint8_t>();
        std::memcpy(&e.noteOn, raw, sizeof raw);
        if (e.type == Event::kDataEvent) {
            // A host's data event points at as many bytes as it says, or at none.
            payloads.emplace_back(in.below(64));
            for (uint8& b : payloads.back())
                b = in.take<uint8_t>();
            e.data.size = uint32(payloads.back().size());
            e.data.bytes = in.below(8) ? payloads.back().data() : nullptr;
        }
        events.events.push_back(e);
    }
    pd.inputParameterChanges = in.below(8) ? &changes : nullptr;
    pd.inputEvents = in.below(8) ? &events : nullptr;
    // The host's musical time: any bit pattern in every field.
    ProcessContext context = in.take<ProcessContext>();
    pd.processContext = in.flag() ? &context : nullptr;
    hostContext = pd.processContext;
    timeFilter = in.below(4) ? in.take<int32_t>() : 0;

    // Bus layouts the host asks for and the buses it looks at, before the call.
    for (uint32_t i = in.below(4); i > 0; --i) {
        SpeakerArrangement arrangements[4];
        for (SpeakerArrangement& a : arrangements)
            a = in.flag() ? in.take<SpeakerArrangement>() : SpeakerArrangement(in.below(4) == 0 ? 0 : 3);
        const int32 ins = int32(in.below(6)) - 1, outs = int32(in.below(6)) - 1;
        wrapper->setBusArrangements(in.flag() ? arrangements : nullptr, ins, arrangements, outs);
        const auto type = MediaType(in.below(3));
        const auto dir = BusDirection(in.below(3));
        const int32 index = int32(in.below(8)) - 2;
        BusInfo info{};
        if (wrapper->getBusInfo(type, dir, index, info) == kResultOk) {
            check(index >= 0 && index < wrapper->getBusCount(type, dir));
            check(std::find(std::begin(info.name), std::end(info.name), 0) != std::end(info.name));
        }
        SpeakerArrangement arrangement = 0;
        wrapper->getBusArrangement(dir, index, arrangement);
        wrapper->activateBus(type, dir, index, in.flag());
    }

    expectedFrames = pd.numSamples;
    wrapper->process(pd);
    // Parameters and MIDI left over (UI-thread edits, a refused call) go with the next call or
    // with terminate.
    wrapper->process(pd);
    wrapper->terminate();
    return 0;
}
