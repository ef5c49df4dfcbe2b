// The component side of a VST 3 plug-in: its buses (audio and event, in and out), activation
// and state. A host creates it from the factory and initialises it with its context.
#pragma once

#include "platform/vst/IBStream.h"
#include "platform/vst/IPluginFactory.h"
#include "platform/vst/VstTypes.h"

#include <cstddef>

namespace Steinberg::Vst {

// kNumMediaTypes evaluates to 2, the count of the kinds before it, so a new kind must go ahead of
// it.
enum MediaTypes : MediaType { kAudio = 0, kEvent, kNumMediaTypes };
enum BusDirections : BusDirection { kInput = 0, kOutput };
enum BusTypes : BusType { kMain = 0, kAux };
enum IoModes : IoMode { kSimple = 0, kAdvanced, kOfflineProcessing };

struct BusInfo {
    // A bit to test in flags, not a value to compare the whole field with.
    enum BusFlags : uint32 { kDefaultActive = 1 << 0 };

    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

// Host and plug-in share these records in memory, so a changed field breaks the build here: three
// 4-byte fields put name at 12, its 128 UTF-16 units take 256 bytes, busType lands at 268, and
// flags ends the record at 276.
static_assert(sizeof(BusInfo) == 276);
static_assert(offsetof(BusInfo, name) == 12);
static_assert(offsetof(BusInfo, busType) == 268);
static_assert(sizeof(RoutingInfo) == 12);

// Calls go by vtable slot, so reordering or inserting a virtual would make a built host call the
// wrong method.
class IComponent : public IPluginBase {
public:
    virtual tresult PLUGIN_API getControllerClassId(TUID classId) = 0;
    virtual tresult PLUGIN_API setIoMode(IoMode mode) = 0;
    virtual int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) = 0;
    // index counts from 0 within one type and direction, below what getBusCount returns for that
    // same pair.
    virtual tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult PLUGIN_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult PLUGIN_API setActive(TBool state) = 0;
    virtual tresult PLUGIN_API setState(IBStream* state) = 0;
    virtual tresult PLUGIN_API getState(IBStream* state) = 0;

    static constexpr FUID iid{0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802};
};

} // namespace Steinberg::Vst
