/*
 * Implements the shared base of a plug-in whose processor and controller are one object. Bus
 * queries from the host go through getBusList, which picks one of four lists by media type and
 * direction, and then to the bus at the index. The add helpers fill those lists, and terminate
 * empties them and drops the references to the host's objects. Edits made by the plug-in travel
 * the other way, through the component handler, once the host has set one.
 */
#include "platform/vst/SingleComponentEffect.h"

namespace Steinberg::Vst {

SingleComponentEffect::SingleComponentEffect() = default;
SingleComponentEffect::~SingleComponentEffect() = default;

tresult PLUGIN_API SingleComponentEffect::queryInterface(const TUID _iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    // The interfaces sit at different addresses inside the object, so each needs its own cast.
    // IPluginBase goes by way of IComponent because it is also a base of IEditController, and a
    // direct cast would be ambiguous. Whatever is not matched here is left to FObject.
    if (queryInterfaceAs<IComponent>(this, _iid, obj) || queryInterfaceAs<IAudioProcessor>(this, _iid, obj) ||
        queryInterfaceAs<IEditController>(this, _iid, obj) ||
        queryInterfaceAs<IEditController2>(this, _iid, obj) ||
        queryInterfaceAs<IPluginBase, IComponent>(this, _iid, obj))
        return kResultOk;
    return FObject::queryInterface(_iid, obj);
}

tresult PLUGIN_API SingleComponentEffect::initialize(FUnknown* context) {
    // The held context doubles as the initialised mark, so terminate has to come before another
    // initialize can succeed.
    if (hostContext_) return kResultFalse;
    hostContext_ = IPtr<FUnknown>(context);
    return kResultOk;
}

// Bus pointers returned earlier by the add helpers must not be used after this, unless the caller
// holds its own reference.
tresult PLUGIN_API SingleComponentEffect::terminate() {
    removeAllBusses();
    componentHandler_.reset();
    hostContext_.reset();
    return kResultOk;
}

BusList* SingleComponentEffect::getBusList(MediaType type, BusDirection dir) {
    // An unknown direction gives null just as an unknown type does; callers turn that into a count
    // of 0 or kInvalidArgument.
    if (type == kAudio) return dir == kInput ? &audioInputs : dir == kOutput ? &audioOutputs : nullptr;
    if (type == kEvent) return dir == kInput ? &eventInputs : dir == kOutput ? &eventOutputs : nullptr;
    return nullptr;
}

int32 PLUGIN_API SingleComponentEffect::getBusCount(MediaType type, BusDirection dir) {
    BusList* list = getBusList(type, dir);
    return list ? list->count() : 0;
}

tresult PLUGIN_API SingleComponentEffect::getBusInfo(MediaType type, BusDirection dir, int32 index,
                                                     BusInfo& info) {
    BusList* list = getBusList(type, dir);
    Bus* bus = list ? list->at(index) : nullptr;
    if (!bus) return kInvalidArgument;
    // Clearing first keeps the caller's old values out of the answer. The direction is set here
    // because a bus does not know its own.
    info = BusInfo{};
    info.direction = dir;
    return bus->getInfo(info) ? kResultOk : kResultFalse;
}

tresult PLUGIN_API SingleComponentEffect::activateBus(MediaType type, BusDirection dir, int32 index,
                                                      TBool state) {
    BusList* list = getBusList(type, dir);
    Bus* bus = list ? list->at(index) : nullptr;
    if (!bus) return kInvalidArgument;
    bus->setActive(state);
    return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                             SpeakerArrangement* outputs, int32 numOuts) {
    // Both checks come before the first change, so a refused call leaves every arrangement as it
    // was. A null array is accepted when its count is 0.
    if (numIns < 0 || numOuts < 0 || (numIns && !inputs) || (numOuts && !outputs)) return kInvalidArgument;
    if (numIns > audioInputs.count() || numOuts > audioOutputs.count()) return kResultFalse;
    // Fewer arrangements than buses is allowed: numOuts = 1 with three outputs changes output 0
    // and leaves the other two. The cast relies on the audio lists holding AudioBus objects only,
    // which a derived class adding to them directly must respect.
    for (int32 i = 0; i < numIns; ++i)
        static_cast<AudioBus*>(audioInputs.at(i))->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i)
        static_cast<AudioBus*>(audioOutputs.at(i))->setArrangement(outputs[i]);
    return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::getBusArrangement(BusDirection dir, int32 index,
                                                            SpeakerArrangement& arr) {
    BusList* list = getBusList(kAudio, dir);
    // Casting a null Bus pointer yields null, so an index outside the list still reaches the check
    // below.
    auto* bus = list ? static_cast<AudioBus*>(list->at(index)) : nullptr;
    if (!bus) return kInvalidArgument;
    arr = bus->getArrangement();
    return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API SingleComponentEffect::setupProcessing(ProcessSetup& setup) {
    // A virtual call: a derived class that overrides canProcessSampleSize to take another size has
    // it accepted here too.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue) return kResultFalse;
    processSetup = setup;
    return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::setComponentHandler(IComponentHandler* handler) {
    if (handler == componentHandler_.get()) return kResultTrue;
    // The assignment gives up the previous handler. Passing null leaves none, and the edit calls
    // then answer kResultFalse.
    componentHandler_ = IPtr<IComponentHandler>(handler);
    return kResultTrue;
}

AudioBus* SingleComponentEffect::addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType,
                                               int32 flags) {
    // The list adopts the reference the new bus starts with. The returned pointer is borrowed and
    // must not be released by the caller.
    return static_cast<AudioBus*>(audioInputs.add(new AudioBus(name, busType, flags, arr)));
}

AudioBus* SingleComponentEffect::addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType,
                                                int32 flags) {
    return static_cast<AudioBus*>(audioOutputs.add(new AudioBus(name, busType, flags, arr)));
}

EventBus* SingleComponentEffect::addEventInput(const TChar* name, int32 channels, BusType busType,
                                               int32 flags) {
    // The constructor takes the channel count last, while this method takes it second. All three
    // numbers are int32, so a mix-up would compile.
    return static_cast<EventBus*>(eventInputs.add(new EventBus(name, busType, flags, channels)));
}

EventBus* SingleComponentEffect::addEventOutput(const TChar* name, int32 channels, BusType busType,
                                                int32 flags) {
    return static_cast<EventBus*>(eventOutputs.add(new EventBus(name, busType, flags, channels)));
}

void SingleComponentEffect::removeAudioBusses() {
    audioInputs.clear();
    audioOutputs.clear();
}

void SingleComponentEffect::removeEventBusses() {
    eventInputs.clear();
    eventOutputs.clear();
}

void SingleComponentEffect::removeAllBusses() {
    removeAudioBusses();
    removeEventBusses();
}

// The VST 3 sequence for a change is beginEdit, performEdit any number of times, then endEdit,
// with the same id. Nothing here enforces it; each call is simply passed on.
tresult SingleComponentEffect::beginEdit(ParamID id) {
    return componentHandler_ ? componentHandler_->beginEdit(id) : kResultFalse;
}

tresult SingleComponentEffect::performEdit(ParamID id, ParamValue valueNormalized) {
    return componentHandler_ ? componentHandler_->performEdit(id, valueNormalized) : kResultFalse;
}

tresult SingleComponentEffect::endEdit(ParamID id) {
    return componentHandler_ ? componentHandler_->endEdit(id) : kResultFalse;
}

} // namespace Steinberg::Vst
