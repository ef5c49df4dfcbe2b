// Fuzz target: a host's bus calls on the VST 3 wrapper, in the order a host may make them: speaker
// arrangements of any count and bits (arrays or none), before and after set-up and activation,
// bus information and activation at any index of any media type and direction, around a plug-in
// with 0-6 outputs and 0-2 inputs. The wrapper refuses every arrangement and its buses stay what
// initialize made: the counts the plug-in's pins give, every audio bus stereo. The same calls also
// go to a component of the platform's own base class whose buses come from the input, which takes
// an arrangement a bus at a time when the counts fit.
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "shell/ShellModule.h"
#include "shell/VST3Wrapper.h"
#include "shell/tests/fake/NullPlugIn.h"

#include <algorithm>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using fuzzing::check;

VstInt32 inputPins = 2, outputPins = 6;

class PinnedPlugIn : public NullPlugIn {
public:
    PinnedPlugIn(audioMasterCallback host) : NullPlugIn(host, 4) {
        setNumInputs(inputPins);
        setNumOutputs(outputPins);
    }
};

AEffect* entry(audioMasterCallback host, VstInt32) {
    return (new PinnedPlugIn(host))->getAeffect();
}

// A component of the base class alone, with the buses the input gives it.
class PlainComponent : public SingleComponentEffect {
public:
    using SingleComponentEffect::addAudioInput;
    using SingleComponentEffect::addAudioOutput;
    using SingleComponentEffect::addEventInput;
    tresult PLUGIN_API setActive(TBool) override { return kResultOk; }
};

SpeakerArrangement arrangement(fuzzing::Reader& in) {
    switch (in.take<uint8_t>() % 4) {
    case 0:
        return SpeakerArr::kStereo;
    case 1:
        return SpeakerArr::kMono;
    case 2:
        return 0;
    default:
        return in.take<SpeakerArrangement>();
    }
}

// One round of host calls: arrangements, then information and activation. The wrapper keeps every
// bus stereo; the base class takes the arrangements when the counts fit, a bus at a time.
template <class Component> void round(fuzzing::Reader& in, Component& c, bool wrapper) {
    const int32 outs = c.getBusCount(kAudio, kOutput), ins = c.getBusCount(kAudio, kInput);
    const int32 events = c.getBusCount(kEvent, kInput);
    SpeakerArrangement inputs[8], outputs[8];
    for (SpeakerArrangement& a : inputs)
        a = arrangement(in);
    for (SpeakerArrangement& a : outputs)
        a = arrangement(in);
    const int32 numIns = int32(in.take<uint8_t>() % 10) - 1, numOuts = int32(in.take<uint8_t>() % 10) - 1;
    const uint8_t nulls = in.take<uint8_t>();
    SpeakerArrangement before[2][8] = {};
    for (int32 i = 0; i < std::min(ins, 8); ++i)
        c.getBusArrangement(kInput, i, before[0][i]);
    for (int32 i = 0; i < std::min(outs, 8); ++i)
        c.getBusArrangement(kOutput, i, before[1][i]);
    const tresult r =
        c.setBusArrangements(nulls & 1 ? nullptr : inputs, numIns, nulls & 2 ? nullptr : outputs, numOuts);
    const bool valid = numIns >= 0 && numOuts >= 0 && (!numIns || !(nulls & 1)) && (!numOuts || !(nulls & 2));
    if (wrapper)
        check(r == kResultFalse);
    else
        check(r == (!valid ? kInvalidArgument : numIns > ins || numOuts > outs ? kResultFalse : kResultOk));
    const bool taken = r == kResultOk;
    for (int32 i = 0; i < std::min(ins, 8); ++i) {
        SpeakerArrangement now = 0;
        check(c.getBusArrangement(kInput, i, now) == kResultOk);
        check(now == (taken && i < numIns ? inputs[i] : before[0][i]));
        if (wrapper) check(now == SpeakerArr::kStereo);
    }
    for (int32 i = 0; i < std::min(outs, 8); ++i) {
        SpeakerArrangement now = 0;
        check(c.getBusArrangement(kOutput, i, now) == kResultOk);
        check(now == (taken && i < numOuts ? outputs[i] : before[1][i]));
        if (wrapper) check(now == SpeakerArr::kStereo);
    }
    SpeakerArrangement ignored = 0;
    check(c.getBusArrangement(kOutput, outs, ignored) == kInvalidArgument);
    check(c.getBusArrangement(kInput, -1 - int32(in.take<uint8_t>() % 3), ignored) == kInvalidArgument);

    // Information and activation anywhere; the counts never move.
    for (uint32_t k = in.take<uint8_t>() % 8; k > 0; --k) {
        const auto type = MediaType(int32(in.take<uint8_t>() % 4) - 1);
        const auto dir = BusDirection(int32(in.take<uint8_t>() % 4) - 1);
        const int32 index = int32(in.take<uint8_t>() % 12) - 2;
        const int32 count = c.getBusCount(type, dir);
        BusInfo info{};
        const tresult got = c.getBusInfo(type, dir, index, info);
        check((got == kResultOk) == (index >= 0 && index < count));
        if (got == kResultOk) {
            check(info.mediaType == type && info.direction == dir);
            check(std::find(std::begin(info.name), std::end(info.name), 0) != std::end(info.name));
            if (type == kAudio) {
                SpeakerArrangement a = 0;
                c.getBusArrangement(dir, index, a);
                check(info.channelCount == SpeakerArr::getChannelCount(a));
            }
        }
        const tresult activated = c.activateBus(type, dir, index, in.take<uint8_t>() & 1);
        check((activated == kResultOk) == (index >= 0 && index < count));
    }
    check(c.getBusCount(kAudio, kOutput) == outs && c.getBusCount(kAudio, kInput) == ins &&
          c.getBusCount(kEvent, kInput) == events);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::Reader in{data, size};
    const uint8_t pins = in.take<uint8_t>();
    outputPins = VstInt32(pins % 8);
    inputPins = VstInt32(pins >> 3 & 3);
    ShellModuleState shell;
    shell.modelVariant = 0;
    shell.boundEntry = entry;
    SetShellModule(shell);

    // One wrapper for the run (terminate leaves it as new).
    static VST3Wrapper* wrapper = new VST3Wrapper(0);
    const bool initialized = in.take<uint8_t>() % 8 != 0;
    if (initialized) {
        check(wrapper->initialize(nullptr) == kResultOk);
        check(wrapper->getBusCount(kAudio, kOutput) == (outputPins >= 6 ? 3 : outputPins >= 4 ? 2 : 1));
        check(wrapper->getBusCount(kAudio, kInput) == (inputPins >= 2 ? 2 : 0));
    }
    PlainComponent plain;
    for (int32 i = in.take<uint8_t>() % 5; i > 0; --i)
        plain.addAudioOutput(u"Out", arrangement(in));
    for (int32 i = in.take<uint8_t>() % 4; i > 0; --i)
        plain.addAudioInput(u"In", arrangement(in), in.take<uint8_t>() & 1 ? kMain : kAux);
    if (in.take<uint8_t>() & 1) plain.addEventInput(u"Midi", 16);

    // The host's life cycle between rounds: set-up, activation, processing, and back.
    for (uint32_t step = 0; step < 6 && in.more(); ++step) {
        round(in, *wrapper, true);
        round(in, plain, false);
        switch (in.take<uint8_t>() % 4) {
        case 0: {
            ProcessSetup setup{kRealtime, kSample32, int32(in.take<uint8_t>()) * 8, 44100.0};
            wrapper->setupProcessing(setup);
            break;
        }
        case 1:
            wrapper->setActive(true);
            break;
        case 2:
            wrapper->setActive(false);
            break;
        default:
            wrapper->setProcessing(in.take<uint8_t>() & 1);
            break;
        }
    }
    wrapper->terminate();
    plain.terminate();
    return 0;
}
