// A sink for MIDI messages: the boundary through which the model hands bytes to whoever sends or
// stores them.
#pragma once

#include <cstdint>

class CMidiQueue {
public:
    // time: sample offset within the current host block (<= 0: now); port: cable or source tag.
    virtual bool push(const uint8_t* data, uint32_t length, int time, int port) = 0;
    virtual ~CMidiQueue() = default;
};
