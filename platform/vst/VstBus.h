// A component's buses in the SDK's shape: a bus has a name, a type (main or aux), flags and an
// active state; an audio bus has a speaker arrangement, an event bus a channel count. A BusList
// holds the buses of one media type and direction, in the order they were added.
#pragma once

#include "platform/vst/FObject.h"
#include "platform/vst/IComponent.h"

#include <string>
#include <vector>

namespace Steinberg::Vst {

class Bus : public FObject {
public:
    Bus(const TChar* name, BusType busType, int32 flags);

    bool isActive() const { return active_; }
    void setActive(TBool state) { active_ = state != 0; }
    const std::u16string& getName() const { return name_; }
    void setName(const TChar* newName);
    BusType getBusType() const { return busType_; }
    int32 getFlags() const { return flags_; }

    // Fills everything but the direction, which the list's owner knows.
    virtual bool getInfo(BusInfo& info);

protected:
    std::u16string name_;
    BusType busType_;
    int32 flags_;
    bool active_ = false;
};

class AudioBus : public Bus {
public:
    AudioBus(const TChar* name, BusType busType, int32 flags, SpeakerArrangement arr);

    SpeakerArrangement getArrangement() const { return arrangement_; }
    void setArrangement(SpeakerArrangement arr) { arrangement_ = arr; }
    bool getInfo(BusInfo& info) override;

private:
    SpeakerArrangement arrangement_;
};

class EventBus : public Bus {
public:
    EventBus(const TChar* name, BusType busType, int32 flags, int32 channelCount);
    bool getInfo(BusInfo& info) override;

private:
    int32 channelCount_;
};

class BusList {
public:
    BusList(MediaType type, BusDirection dir) : type_(type), direction_(dir) {}

    MediaType getType() const { return type_; }
    BusDirection getDirection() const { return direction_; }
    int32 count() const { return static_cast<int32>(buses_.size()); }
    // The bus at index, or null outside the list.
    Bus* at(int32 index) const;
    // Takes over the reference the new bus was made with.
    Bus* add(Bus* bus);
    void clear() { buses_.clear(); }

private:
    MediaType type_;
    BusDirection direction_;
    std::vector<IPtr<Bus>> buses_;
};

} // namespace Steinberg::Vst
