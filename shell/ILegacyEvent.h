// An interface of this system's own with no operations beyond FUnknown: a component that answers
// it accepts legacy MIDI controller events (type 65535) on its event input.
#pragma once

#include "platform/vst/FUnknown.h"

class ILegacyEvent : public Steinberg::FUnknown {
public:
    // {BD386132-4517-4BAD-A324-390BFD297506}
    static constexpr Steinberg::FUID iid{0xBD386132, 0x45174BAD, 0xA324390B, 0xFD297506};
};
