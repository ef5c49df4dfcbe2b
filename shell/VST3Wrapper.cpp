#include "shell/VST3Wrapper.h"

#include "platform/vst/IHostApplication.h"
#include "plugin/CVSTPlugInBase.h"
#include "shell/ShellModule.h"
#include "shell/VST3WrapperEditor.h"
#include "shell/Vst3HostCallback.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// One host per process: every construction empties it, every initialize writes it.
char gHostName[128];

// A value the host holds, as the bits of its float; a quiet NaN while unknown.
constexpr uint32 kUnknownBits = 0x7FC00000u;
uint32 bitsOf(float value) {
    uint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A value 0..1 as a 7-bit and a 14-bit MIDI value.
uint8_t sevenBits(double v) {
    return static_cast<uint8_t>(v * 127.0 + 0.5);
}
uint16_t fourteenBits(double v) {
    return static_cast<uint16_t>(v * 16383.0 + 0.5);
}

// Clamps a host's value into 0..1; false for NaN, which has no MIDI value.
bool unitValue(double& v) {
    if (std::isnan(v)) return false;
    v = std::clamp(v, 0.0, 1.0);
    return true;
}

// A note's tuning in cents as VST 2's detune (-64..63); 0 for NaN.
int32_t detuneOf(float tuning) {
    if (std::isnan(tuning)) return 0;
    return static_cast<int32_t>(std::clamp(tuning, -64.0f, 63.0f));
}

// VST 2.4's code for a frame rate; -1 when it has none.
int32_t smpteRateCode(const FrameRate& rate) {
    const bool pullDown = rate.flags & FrameRate::kPullDownRate;
    const bool drop = rate.flags & FrameRate::kDropRate;
    switch (rate.framesPerSecond) {
    case 24:
        return drop ? -1 : pullDown ? kVstSmpte239fps : kVstSmpte24fps;
    case 25:
        return drop ? -1 : pullDown ? kVstSmpte249fps : kVstSmpte25fps;
    case 30:
        return pullDown ? (drop ? kVstSmpte2997dfps : kVstSmpte2997fps)
                        : (drop ? kVstSmpte30dfps : kVstSmpte30fps);
    case 60:
        return drop ? -1 : pullDown ? kVstSmpte599fps : kVstSmpte60fps;
    default:
        return -1;
    }
}

// True when every bus array and channel array the counts promise is there.
template <class Bus> bool busesPresent(const Bus* buses, int32 count) {
    if (count <= 0) return count == 0;
    if (!buses) return false;
    for (int32 b = 0; b < count; ++b)
        if (buses[b].numChannels < 0 || (buses[b].numChannels > 0 && !buses[b].channelBuffers32))
            return false;
    return true;
}

// Zeroes every output channel the host handed, of either sample size.
void silenceOutputs(ProcessData& data) {
    if (data.numSamples <= 0 || data.numOutputs <= 0 || !data.outputs) return;
    size_t sampleSize = data.symbolicSampleSize == kSample32   ? sizeof(Sample32)
                        : data.symbolicSampleSize == kSample64 ? sizeof(Sample64)
                                                               : 0;
    if (sampleSize == 0) return;
    for (int32 b = 0; b < data.numOutputs; ++b) {
        AudioBusBuffers& bus = data.outputs[b];
        if (!bus.channelBuffers32) continue;
        for (int32 c = 0; c < bus.numChannels; ++c) {
            void* channel = sampleSize == sizeof(Sample32) ? static_cast<void*>(bus.channelBuffers32[c])
                                                           : static_cast<void*>(bus.channelBuffers64[c]);
            if (channel) std::memset(channel, 0, sampleSize * static_cast<size_t>(data.numSamples));
        }
        bus.silenceFlags = bus.numChannels >= 64 ? ~uint64(0) : (uint64(1) << bus.numChannels) - 1;
    }
}

// The MIDI of a legacy controller event: its byte count, 0 when its numbers make no MIDI.
int legacyControllerMidi(const LegacyMIDICCOutEvent& cc, uint8_t (&bytes)[3]) {
    if (cc.channel < 0 || cc.channel > 15 || cc.value < 0) return 0;
    const auto message = [&](int status, int first, int second, int count) {
        bytes[0] = static_cast<uint8_t>(status + cc.channel);
        bytes[1] = static_cast<uint8_t>(first);
        bytes[2] = static_cast<uint8_t>(second);
        return count;
    };
    switch (cc.controlNumber) {
    case 128: // channel pressure
        return message(0xD0, cc.value, 0, 2);
    case 129: // pitch bend
        return cc.value2 < 0 ? 0 : message(0xE0, cc.value, cc.value2, 3);
    case 130: // program change
        return message(0xC0, cc.value, 0, 2);
    case 131: // poly pressure
        return cc.value2 < 0 ? 0 : message(0xA0, cc.value, cc.value2, 3);
    default:
        return cc.controlNumber > 127 ? 0 : message(0xB0, cc.controlNumber, cc.value, 3);
    }
}

} // namespace

thread_local int VST3Wrapper::InHostCall::depth = 0;

const char* VST3Wrapper::hostName() {
    return gHostName;
}

VST3Wrapper::VST3Wrapper(int32 modelVariant) : modelVariant_(modelVariant) {
    std::memset(gHostName, 0, sizeof gHostName);
    std::fill(std::begin(channelPressure_), std::end(channelPressure_), 0.0f);
    std::fill(std::begin(pitchBend_), std::end(pitchBend_), 0.5f);
    std::fill(&controllerIds_[0][0], &controllerIds_[0][0] + 16 * kControllers, kNoParamId);
    std::fill(&ownControllerInstances_[0][0], &ownControllerInstances_[0][0] + 16 * kControllers, nullptr);
}

VST3Wrapper::~VST3Wrapper() {
    // A host that releases without terminate: the plug-in goes with the wrapper.
    if (plugIn_) terminate();
    dropRunLoop();
    closeViews();
}

tresult PLUGIN_API VST3Wrapper::queryInterface(const TUID _iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (queryInterfaceAs<IUnitInfo>(this, _iid, obj) || queryInterfaceAs<IMidiMapping>(this, _iid, obj) ||
        queryInterfaceAs<ILegacyEvent>(this, _iid, obj) ||
        queryInterfaceAs<IAudioPresentationLatency>(this, _iid, obj))
        return kResultOk;
    return SingleComponentEffect::queryInterface(_iid, obj);
}

tresult PLUGIN_API VST3Wrapper::initialize(FUnknown* context) {
    const InHostCall inHostCall;
    if (state_ >= 1) return kResultOk;

    if (FUnknownPtr<IHostApplication> host(context); host) {
        String128 name{};
        host->getName(name);
        size_t i = 0;
        for (; i + 1 < sizeof gHostName && name[i]; ++i)
            gHostName[i] = static_cast<char>(name[i] & 0xFF);
        gHostName[i] = 0;
    }

    const ShellModuleState& shell = ShellModule();
    if (shell.modelVariant < 0 || !shell.boundEntry) return kInternalError;
    // The host initialises on its user-interface thread, the one its component handler belongs to.
    hostThread_ = std::this_thread::get_id();
    AEffect* effect = shell.boundEntry(Vst3HostCallback, modelVariant_);
    if (!effect || !effect->object) return kInternalError;
    plugIn_ = static_cast<CVSTPlugInBase*>(static_cast<AudioEffect*>(effect->object));
    effect_ = plugIn_->getAeffect();
    reportedValues_.resize(static_cast<uint32>(pluginParameterCount()));
    editsWaiting_.resize(static_cast<uint32>(pluginParameterCount()));
    gestureSlots_ = static_cast<uint32>(pluginParameterCount());
    inOwnGesture_ = gestureSlots_ ? std::make_unique<std::atomic<bool>[]>(gestureSlots_) : nullptr;
    for (uint32 i = 0; i < gestureSlots_; ++i)
        inOwnGesture_[i].store(false, std::memory_order_relaxed);
    hostHeld_ = gestureSlots_ ? std::make_unique<std::atomic<uint32>[]>(gestureSlots_) : nullptr;
    for (uint32 i = 0; i < gestureSlots_; ++i)
        hostHeld_[i].store(kUnknownBits, std::memory_order_relaxed);
    editsToTell_.clear();
    editsToTell_.reserve(gestureSlots_);
    effect_->user = this;

    addAudioOutput(u"Out 1", SpeakerArr::kStereo);
    if (effect_->numOutputs >= 4) addAudioOutput(u"Out 2", SpeakerArr::kStereo);
    if (effect_->numOutputs >= 6) addAudioOutput(u"Out 3", SpeakerArr::kStereo);
    if (effect_->numInputs >= 2) {
        addAudioInput(u"Dummy In", SpeakerArr::kStereo, kMain);
        addAudioInput(u"Sidechain", SpeakerArr::kStereo, kAux);
    }
    addEventInput(u"Midi In", 16);

    plugIn_->open();
    mapControllers();
    if (AEffEditor* editor = plugIn_->getEditor()) editor->setKnobMode(knobMode_);
    SingleComponentEffect::initialize(context);
    findRunLoop();
    state_ = 1;
    return kResultOk;
}

tresult PLUGIN_API VST3Wrapper::terminate() {
    const InHostCall inHostCall;
    loadOver();
    if (state_ == 3) {
        setProcessing(false);
        state_ = 2;
    }
    if (state_ == 2) setActive(false);
    // Editors belong to the plug-in: they close before it goes.
    closeViews();
    if (state_ == 1) {
        plugIn_->close();
        state_ = 0;
        delete plugIn_;
        plugIn_ = nullptr;
        effect_ = nullptr;
        mapControllers();
    }
    // MIDI still waiting was meant for the plug-in that went, and a new one needs its own set-up.
    restartWaiting_.store(0, std::memory_order_relaxed);
    stateLoadRestart_ = 0;
    controllerMidi_.drain([](const ControllerMidiQueue::Message&) {});
    reportedValues_.drain([](uint32, float) {});
    editsWaiting_.drain([](uint32, float) {});
    for (uint32 i = 0; i < gestureSlots_; ++i)
        inOwnGesture_[i].store(false, std::memory_order_relaxed);
    eventList_.getEvents();
    maxSamples_ = 0;
    processMode_ = -1;
    dropRunLoop();
    return SingleComponentEffect::terminate();
}

tresult PLUGIN_API VST3Wrapper::setActive(TBool state) {
    const InHostCall inHostCall;
    loadOver();
    if (!plugIn_) return kResultFalse;
    if (state) {
        if (state_ < 2) {
            plugIn_->resume();
            state_ = 2;
        }
    } else if (state_ > 1) {
        plugIn_->suspend();
        state_ = 1;
    }
    return kResultOk;
}

tresult VST3Wrapper::setComponentData(IBStream* stream) {
    const InHostCall inHostCall;
    if (!stream) return kInvalidArgument;
    if (!effect_ || !(effect_->flags & effFlagsProgramChunks)) return kResultFalse;

    // The whole stream first: the plug-in sees nothing of a stream that fails or is too long. A
    // stream may give fewer bytes than asked before its end, so reading goes on until a read gives
    // none; the buffer doubles when full.
    constexpr size_t kLimit = size_t(kMaxStateBytes) + 1;
    std::vector<char> bytes;
    size_t filled = 0;
    try {
        for (;;) {
            if (filled == kLimit) return kResultFalse; // longer than kMaxStateBytes
            if (filled == bytes.size())
                bytes.resize(std::min(std::max<size_t>(bytes.size() * 2, 4096), kLimit));
            const size_t ask = bytes.size() - filled;
            int32 got = 0;
            if (stream->read(bytes.data() + filled, static_cast<int32>(ask), &got) != kResultOk || got < 0 ||
                static_cast<size_t>(got) > ask)
                return kResultFalse;
            if (got == 0) break;
            filled += static_cast<size_t>(got);
        }
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }

    // No suspend around the chunk: hosts go on processing while they load or save, and a suspended
    // plug-in renders nothing. The plug-in takes the chunk under its own lock, and asks the host to
    // re-read its values (audioMasterUpdateDisplay). Nothing reaches the handler from inside the load:
    // a host may hold its own lock around it that its restartComponent takes too (Ardour 7 loading a
    // preset waited for itself for ever).
    const bool hostThread = onHostThread();
    if (hostThread) inStateLoad_ = true;
    plugIn_->setChunk(bytes.data(), static_cast<VstInt32>(filled), false);
    if (hostThread) {
        inStateLoad_ = false;
        loadGoesOn_ = true;
    }
    // Values reported before the load are older than the state's: a host would write them back over
    // it. The load's restart has the host read the state's own.
    reportedValues_.clear();
    return kResultOk;
}

tresult PLUGIN_API VST3Wrapper::setComponentState(IBStream* state) {
    if (!plugIn_) return kResultFalse;
    // The controller takes the component's state: the host reads the values from it after this
    // answer, so the load's own re-read is not asked again, still under the host's load.
    if (onHostThread()) stateLoadRestart_ &= ~(kParamValuesChanged | kParamTitlesChanged);
    return kResultOk;
}

void VST3Wrapper::valuesChanged() {
    restart(kParamValuesChanged | kParamTitlesChanged);
}

void VST3Wrapper::restart(int32 flags) {
    if (!onHostThread()) {
        if (flags) restartWaiting_.fetch_or(flags, std::memory_order_relaxed);
        return;
    }
    if (inStateLoad_) {
        stateLoadRestart_ |= flags;
        return;
    }
    if (inHostSet_ || loadGoesOn_) {
        restartWaiting_.fetch_or(flags, std::memory_order_relaxed);
        return;
    }
    // Taken first: the host re-reads the values from inside the restart.
    flags |= restartWaiting_.exchange(0, std::memory_order_relaxed) | std::exchange(stateLoadRestart_, 0);
    if (IComponentHandler* handler = getComponentHandler()) handler->restartComponent(flags);
}

tresult PLUGIN_API VST3Wrapper::setComponentHandler(IComponentHandler* handler) {
    dropRunLoop();
    const tresult result = SingleComponentEffect::setComponentHandler(handler);
    findRunLoop();
    return result;
}

void VST3Wrapper::findRunLoop() {
    if (runLoop_ || !plugIn_) return;
    FUnknownPtr<Linux::IRunLoop> loop(getComponentHandler());
    if (!loop) loop = FUnknownPtr<Linux::IRunLoop>(getHostContext());
    if (loop && loop->registerTimer(&runLoopTimer_, 50) == kResultOk) {
        runLoop_ = loop;
        hasRunLoop_.store(true, std::memory_order_relaxed);
    }
}

void VST3Wrapper::dropRunLoop() {
    if (!runLoop_) return;
    runLoop_->unregisterTimer(&runLoopTimer_);
    runLoop_ = nullptr;
    hasRunLoop_.store(false, std::memory_order_relaxed);
}

void VST3Wrapper::onRunLoopTimer() {
    if (!onHostThread() || !plugIn_) return;
    loadOver();
    takeWaitingRestart();
}

void VST3Wrapper::takeWaitingRestart() {
    if (!onHostThread() || insideHostSet()) return;
    // A host may offer its run loop only later (Ardour, once the plug-in's editor is open).
    findRunLoop();
    // Each edit with its gesture, as the host's own; a host persists and automates these (output
    // parameter changes only show the value). The value is the one the parameter holds now, not the
    // one it had when reported: the host may have set it since (a MIDI controller it maps onto the
    // parameter), and a host that writes back what it is told (Ardour, JUCE) would undo its own newer
    // value with the older one. What the host holds already is not told again.
    IComponentHandler* handler = getComponentHandler();
    const uint32 parameters = static_cast<uint32>(pluginParameterCount());
    editsToTell_.clear();
    editsWaiting_.drain([this, parameters](uint32 id, float reported) {
        const float value = id < parameters ? plugIn_->getParameter(static_cast<VstInt32>(id)) : reported;
        if (!hostHolds(id, value)) editsToTell_.emplace_back(id, value);
    });
    if (handler && editsToTell_.size() > kFewEdits) {
        // A burst (the unit's banks, a whole sound) is no edit of the user's: the host reads the
        // values again.
        restartWaiting_.fetch_or(kParamValuesChanged | kParamTitlesChanged, std::memory_order_relaxed);
    } else if (handler) {
        for (const auto& [id, value] : editsToTell_) {
            noteHostHolds(id, value);
            handler->beginEdit(id);
            handler->performEdit(id, value);
            handler->endEdit(id);
        }
    }
    editsToTell_.clear();
    if (restartWaiting_.load(std::memory_order_relaxed) || stateLoadRestart_) restart(0);
}

bool VST3Wrapper::hostHolds(ParamID id, float value) const {
    return id < gestureSlots_ && hostHeld_[id].load(std::memory_order_relaxed) == bitsOf(value) &&
           !std::isnan(value);
}

void VST3Wrapper::noteHostHolds(ParamID id, float value) {
    if (id < gestureSlots_) hostHeld_[id].store(bitsOf(value), std::memory_order_relaxed);
}

void VST3Wrapper::noteHostDefault(ParamID id, float value) {
    // A host starts its copy from the defaults; one it has set, read or been told since stays.
    uint32 unknown = kUnknownBits;
    if (id < gestureSlots_)
        hostHeld_[id].compare_exchange_strong(unknown, bitsOf(value), std::memory_order_relaxed);
}

tresult VST3Wrapper::getComponentData(IBStream* stream) {
    const InHostCall inHostCall;
    if (!stream) return kInvalidArgument;
    // A host saves its own copy of the values beside the state: it has them first.
    loadOver();
    takeWaitingRestart();
    if (!effect_ || !(effect_->flags & effFlagsProgramChunks)) return kResultFalse;
    void* data = nullptr;
    const VstInt32 size = plugIn_->getChunk(&data, false);
    tresult result = kResultOk;
    if (size > 0 && data) {
        int32 written = 0;
        if (stream->write(data, size, &written) != kResultOk || written < size) result = kResultFalse;
    }
    return result;
}

uint32 PLUGIN_API VST3Wrapper::getLatencySamples() {
    // The plug-in's poll may change it meanwhile.
    const VstInt32 delay = effect_ ? std::atomic_ref<VstInt32>(effect_->initialDelay).load(std::memory_order_relaxed) : 0;
    return delay > 0 ? static_cast<uint32>(delay) : 0;
}

tresult PLUGIN_API VST3Wrapper::setupProcessing(ProcessSetup& setup) {
    const InHostCall inHostCall;
    loadOver();
    if (!plugIn_) return kResultFalse;
    if (setup.maxSamplesPerBlock < 1) return kInvalidArgument;

    const size_t frames = static_cast<size_t>(setup.maxSamplesPerBlock);
    maxSamples_ = 0;
    for (auto& buffer : silentInputs_)
        buffer.reset(new (std::nothrow) float[frames]());
    for (auto& buffer : scratchOutputs_)
        buffer.reset(new (std::nothrow) float[frames]());
    const auto missing = [](const std::unique_ptr<float[]>& b) { return !b; };
    if (std::any_of(std::begin(silentInputs_), std::end(silentInputs_), missing) ||
        std::any_of(std::begin(scratchOutputs_), std::end(scratchOutputs_), missing))
        return kOutOfMemory;
    maxSamples_ = setup.maxSamplesPerBlock;

    plugIn_->setBlockSize(setup.maxSamplesPerBlock);
    plugIn_->setSampleRate(static_cast<float>(setup.sampleRate));
    plugIn_->setProcessPrecision(setup.symbolicSampleSize == kSample64 ? 1 : 0);
    if (AEffEditor* editor = plugIn_->getEditor()) {
        if (std::strcmp(gHostName, "Fruity Wrapper") == 0) knobMode_ = kLinearMode;
        editor->setKnobMode(knobMode_);
    }
    processMode_ = setup.processMode;
    if (setup.symbolicSampleSize == kSample64) return kResultFalse;
    return SingleComponentEffect::setupProcessing(setup);
}

tresult PLUGIN_API VST3Wrapper::process(ProcessData& data) {
    const InHostCall inHostCall;
    const bool usable = plugIn_ && maxSamples_ > 0 && data.symbolicSampleSize == kSample32 &&
                        data.numSamples >= 0 && data.numSamples <= maxSamples_ &&
                        (data.numSamples == 0 || (busesPresent(data.inputs, data.numInputs) &&
                                                  busesPresent(data.outputs, data.numOutputs)));
    if (!usable) {
        silenceOutputs(data);
        return kResultOk;
    }

    processContext_ = data.processContext;
    processMode_.store(data.processMode, std::memory_order_relaxed);
    const int32 lastFrame = std::max(data.numSamples - 1, 0);
    takeControllerMidi();
    if (data.inputParameterChanges) addParameterChanges(*data.inputParameterChanges, lastFrame);
    if (data.inputEvents) addInputEvents(*data.inputEvents, lastFrame);
    VstEvents* events = eventList_.getEvents();
    if (events->numEvents > 0) plugIn_->processEvents(events);
    renderAudio(data);
    takeReportedValues(data.outputParameterChanges);
    processContext_ = nullptr;
    return kResultOk;
}

void VST3Wrapper::reportValue(ParamID id, ParamValue value) {
    const bool hostThread = onHostThread();
    if (hostThread && !insideHostSet()) {
        if (IComponentHandler* handler = getComponentHandler()) {
            noteHostHolds(id, static_cast<float>(value));
            handler->performEdit(id, value);
        }
        return;
    }
    // Inside a gesture, or inside the host's own call that sets a value, the edit waits for the
    // host's thread alone: the same value also coming out of a process call would reach the host
    // twice, as two automation writes in a writing pass.
    if (hostThread || (id < gestureSlots_ && inOwnGesture_[id].load(std::memory_order_relaxed))) {
        editsWaiting_.put(id, static_cast<float>(value));
        return;
    }
    reportedValues_.put(id, static_cast<float>(value));
}

bool VST3Wrapper::beginOwnEdit(ParamID id) {
    IComponentHandler* handler = getComponentHandler();
    if (!handler) return false;
    if (onHostThread() && !insideHostSet()) return handler->beginEdit(id) == kResultOk;
    if (id >= gestureSlots_) return false;
    inOwnGesture_[id].store(true, std::memory_order_relaxed);
    return true;
}

bool VST3Wrapper::endOwnEdit(ParamID id) {
    IComponentHandler* handler = getComponentHandler();
    if (!handler) return false;
    if (onHostThread() && !insideHostSet()) return handler->endEdit(id) == kResultOk;
    if (id >= gestureSlots_) return false;
    inOwnGesture_[id].store(false, std::memory_order_relaxed);
    return true;
}

void VST3Wrapper::takeReportedValues(IParameterChanges* outputs) {
    if (!outputs) return;
    reportedValues_.drain([this, outputs](uint32 id, float value) {
        // What the host holds already (it set the value in this block, or read it) is not told again.
        if (hostHolds(id, value)) return;
        int32 index = 0;
        if (IParamValueQueue* queue = outputs->addParameterData(id, index)) {
            queue->addPoint(0, value, index);
            noteHostHolds(id, value);
        }
    });
}

void VST3Wrapper::takeControllerMidi() {
    controllerMidi_.drain(
        [this](const ControllerMidiQueue::Message& m) { eventList_.addMidiEvent(m.bytes, m.count, 0); });
}

bool VST3Wrapper::extraParameterMidi(ParamID id, double value, uint8_t (&bytes)[3], int& count) {
    if (id < kExtraParameterBase) return false;
    const ParamID channel = (id - kExtraParameterBase) / kChannelStride;
    const ParamID kind = (id - kExtraParameterBase) % kChannelStride;
    if (channel > 15) return false;
    if (kind < 128) {
        bytes[0] = static_cast<uint8_t>(0xB0 + channel);
        bytes[1] = static_cast<uint8_t>(kind);
        bytes[2] = sevenBits(value);
        count = 3;
    } else if (kind == kChannelPressure) {
        bytes[0] = static_cast<uint8_t>(0xD0 + channel);
        bytes[1] = sevenBits(value);
        count = 2;
    } else if (kind == kPitchBend) {
        const uint16_t v = fourteenBits(value);
        bytes[0] = static_cast<uint8_t>(0xE0 + channel);
        bytes[1] = static_cast<uint8_t>(v & 0x7F);
        bytes[2] = static_cast<uint8_t>(v >> 7);
        count = 3;
    } else {
        return false;
    }
    return true;
}

void VST3Wrapper::addParameterChanges(IParameterChanges& changes, int32 lastFrame) {
    const int32 parameters = pluginParameterCount();
    const int32 queues = changes.getParameterCount();
    for (int32 i = 0; i < queues; ++i) {
        IParamValueQueue* queue = changes.getParameterData(i);
        if (!queue) continue;
        const int32 points = queue->getPointCount();
        int32 offset = 0;
        ParamValue value = 0.0;
        if (points <= 0 || queue->getPoint(points - 1, offset, value) != kResultOk || !unitValue(value))
            continue;
        const ParamID id = queue->getParameterId();
        if (id < static_cast<ParamID>(parameters)) {
            // The host's value is newer than an own one still waiting to go out.
            reportedValues_.cancel(id);
            noteHostHolds(id, static_cast<float>(value));
            plugIn_->setParameter(static_cast<VstInt32>(id), static_cast<float>(value));
            continue;
        }
        uint8_t bytes[3] = {};
        int count = 0;
        if (extraParameterMidi(id, value, bytes, count))
            eventList_.addMidiEvent(bytes, count, std::clamp(offset, 0, lastFrame));
    }
}

void VST3Wrapper::addInputEvents(IEventList& events, int32 lastFrame) {
    const int32 count = events.getEventCount();
    for (int32 i = 0; i < count; ++i) {
        Event e{};
        if (events.getEvent(i, e) != kResultOk) continue;
        const int32 delta = std::clamp(e.sampleOffset, 0, lastFrame);
        switch (e.type) {
        case Event::kNoteOnEvent:
        case Event::kNoteOffEvent:
        case Event::kPolyPressureEvent: {
            const bool on = e.type == Event::kNoteOnEvent;
            const bool off = e.type == Event::kNoteOffEvent;
            // The three records keep channel and pitch in the same place.
            const int16 channel = on ? e.noteOn.channel : off ? e.noteOff.channel : e.polyPressure.channel;
            const int16 pitch = on ? e.noteOn.pitch : off ? e.noteOff.pitch : e.polyPressure.pitch;
            double value = on ? e.noteOn.velocity : off ? e.noteOff.velocity : e.polyPressure.pressure;
            if (pitch < 0 || pitch > 127 || !unitValue(value)) break;
            const uint8_t status = on ? 0x90 : off ? 0x80 : 0xA0;
            const uint8_t bytes[3] = {static_cast<uint8_t>(status + (channel & 15)),
                                      static_cast<uint8_t>(pitch), sevenBits(value)};
            eventList_.addMidiEvent(bytes, 3, delta, e.flags, on ? detuneOf(e.noteOn.tuning) : 0,
                                    on ? e.noteOn.length : 0);
            break;
        }
        case Event::kDataEvent:
            if (e.data.type == DataEvent::kMidiSysEx && e.data.bytes && e.data.size > 0 &&
                e.data.size <= INT32_MAX)
                eventList_.addSysExEvent(e.data.bytes, static_cast<int32_t>(e.data.size), delta);
            break;
        case Event::kLegacyMIDICCOutEvent: {
            uint8_t bytes[3] = {};
            if (const int n = legacyControllerMidi(e.midiCCOut, bytes); n > 0)
                eventList_.addMidiEvent(bytes, n, delta);
            break;
        }
        default:
            break;
        }
    }
}

void VST3Wrapper::renderAudio(ProcessData& data) {
    if (data.numOutputs <= 0 || !data.outputs || effect_->numOutputs <= 0) return;
    float* inputs[2] = {};
    float* outputs[8] = {};
    if (data.numInputs >= 2 && data.inputs && effect_->numInputs == 2) {
        const AudioBusBuffers& sidechain = data.inputs[1];
        for (int32 c = 0; sidechain.channelBuffers32 && c < std::min(sidechain.numChannels, 2); ++c)
            inputs[c] = sidechain.channelBuffers32[c];
    }
    const int32 buses = std::min({data.numOutputs, effect_->numOutputs / 2, 4});
    for (int32 b = 0; b < buses; ++b) {
        const AudioBusBuffers& bus = data.outputs[b];
        for (int32 c = 0; bus.channelBuffers32 && c < std::min(bus.numChannels, 2); ++c)
            outputs[2 * b + c] = bus.channelBuffers32[c];
    }
    for (int i = 0; i < 2; ++i)
        if (!inputs[i]) inputs[i] = silentInputs_[i].get();
    for (int i = 0; i < 8; ++i)
        if (!outputs[i]) outputs[i] = scratchOutputs_[i].get();
    plugIn_->processReplacing(inputs, outputs, data.numSamples);
}

tresult PLUGIN_API VST3Wrapper::setAudioPresentationLatencySamples(BusDirection dir, int32 busIndex,
                                                                   uint32 latencyInSamples) {
    if (dir != kOutput) return kNotImplemented;
    presentationLatency_ = static_cast<int32>(std::min<uint32>(latencyInSamples, INT32_MAX));
    return kResultOk;
}

VstTimeInfo* VST3Wrapper::UpdateTimeInfo(int32 filter) {
    const ProcessContext* p = processContext_;
    if (!p) return nullptr;
    const uint32 transport =
        p->state & (ProcessContext::kPlaying | ProcessContext::kCycleActive | ProcessContext::kRecording);
    const bool transportChanged = transport != transportBits_;
    transportBits_ = transport;

    VstTimeInfo& t = timeInfo_;
    // A field the filter asks for is copied when the context has it; its bit tells which.
    const auto take = [&](int32 bit, auto copy) {
        if (!(filter & bit)) return;
        if (p->state & static_cast<uint32>(bit)) {
            copy();
            t.flags |= bit;
        } else {
            t.flags &= ~bit;
        }
    };
    take(kVstNanosValid, [&] { t.nanoSeconds = static_cast<double>(p->systemTime); });
    take(kVstPpqPosValid, [&] { t.ppqPos = p->projectTimeMusic; });
    take(kVstTempoValid, [&] { t.tempo = p->tempo; });
    take(kVstBarsValid, [&] { t.barStartPos = p->barPositionMusic; });
    take(kVstCyclePosValid, [&] {
        t.cycleStartPos = p->cycleStartMusic;
        t.cycleEndPos = p->cycleEndMusic;
    });
    take(kVstTimeSigValid, [&] {
        t.timeSigNumerator = p->timeSigNumerator;
        t.timeSigDenominator = p->timeSigDenominator;
    });
    if (filter & kVstSmpteValid) {
        // Both offsets count 1/80 frame; a rate VST 2 has no code for leaves SMPTE invalid.
        const int32 code = smpteRateCode(p->frameRate);
        if ((p->state & ProcessContext::kSmpteValid) && code >= 0) {
            t.smpteOffset = p->smpteOffsetSubframes;
            t.smpteFrameRate = code;
            t.flags |= kVstSmpteValid;
        } else {
            t.flags &= ~kVstSmpteValid;
        }
    }
    take(kVstClockValid, [&] { t.samplesToNextClock = p->samplesToNextClock; });

    t.flags &= ~(kVstTransportChanged | kVstTransportPlaying | kVstTransportCycleActive |
                 kVstTransportRecording | kVstAutomationWriting | kVstAutomationReading);
    t.flags |= static_cast<int32>(transport);
    if (transportChanged) t.flags |= kVstTransportChanged;
    t.samplePos = static_cast<double>(p->projectTimeSamples);
    t.sampleRate = p->sampleRate;
    return &t;
}

int32 VST3Wrapper::pluginParameterCount() const {
    return effect_ ? std::max(effect_->numParams, 0) : 0;
}

void VST3Wrapper::viewDestroyed(VST3WrapperEditor* view) {
    views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
}

void VST3Wrapper::closeViews() {
    std::vector<VST3WrapperEditor*> views;
    views.swap(views_);
    for (VST3WrapperEditor* view : views)
        view->wrapperGone();
}
