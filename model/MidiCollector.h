// A MIDI queue that keeps a copy of every message pushed into it, in order; time and port are
// dropped. It turns a memory queue's blob into separate messages (copyAllTo) for code that walks
// them one by one.
#pragma once

#include "model/MidiQueue.h"

#include <cstdint>
#include <vector>

class CMidiCollector : public CMidiQueue {
public:
    bool push(const uint8_t* data, uint32_t length, int, int) override {
        if (data) blocks.emplace_back(data, data + length);
        return data != nullptr;
    }
    std::vector<std::vector<uint8_t>> blocks;
};
