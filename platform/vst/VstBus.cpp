/*
 * Stores bus properties and writes them into the host's BusInfo record. A derived getInfo sets the
 * media type and channel count, then calls Bus::getInfo for the fields common to both kinds.
 * BusList owns its buses by reference and hands out borrowed pointers.
 */
#include "platform/vst/VstBus.h"

#include "platform/vst/VstStrings.h"

namespace Steinberg::Vst {

// The flags do not touch active_: a bus starts inactive, even with a default-active flag, until
// setActive is called.
Bus::Bus(const TChar* name, BusType busType, int32 flags) : busType_(busType), flags_(flags) {
    setName(name);
}

void Bus::setName(const TChar* newName) {
    name_ = newName ? std::u16string(newName) : std::u16string();
}

bool Bus::getInfo(BusInfo& info) {
    // A name longer than 127 units is cut in the record, while name_ keeps it whole.
    copyString16(info.name, name_.c_str());
    info.busType = busType_;
    info.flags = static_cast<uint32>(flags_);
    return true;
}

AudioBus::AudioBus(const TChar* name, BusType busType, int32 flags, SpeakerArrangement arr)
    : Bus(name, busType, flags), arrangement_(arr) {}

bool AudioBus::getInfo(BusInfo& info) {
    info.mediaType = kAudio;
    info.channelCount = SpeakerArr::getChannelCount(arrangement_);
    return Bus::getInfo(info);
}

EventBus::EventBus(const TChar* name, BusType busType, int32 flags, int32 channelCount)
    : Bus(name, busType, flags), channelCount_(channelCount) {}

bool EventBus::getInfo(BusInfo& info) {
    info.mediaType = kEvent;
    info.channelCount = channelCount_;
    return Bus::getInfo(info);
}

Bus* BusList::at(int32 index) const {
    // The sign is tested first, since a negative index cast to size_t would become a huge value.
    if (index < 0 || static_cast<size_t>(index) >= buses_.size()) return nullptr;
    return buses_[static_cast<size_t>(index)].get();
}

Bus* BusList::add(Bus* bus) {
    buses_.push_back(IPtr<Bus>::adopt(bus));
    return bus;
}

} // namespace Steinberg::Vst
