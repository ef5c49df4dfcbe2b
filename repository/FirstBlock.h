// A MIDI queue that keeps a copy of the first message pushed into it and takes no more: what the
// librarian renders of one patch.
#pragma once

#include "model/MidiQueue.h"

#include <cstdint>
#include <vector>

class FirstBlock : public CMidiQueue {
public:
    bool push(const uint8_t* bytes, uint32_t length, int, int) override {
        if (held_ || !bytes || length == 0) return false;
        block.assign(bytes, bytes + length);
        held_ = true;
        return true;
    }
    bool held() const { return held_; }
    const uint8_t* data() const { return block.data(); }
    int length() const { return int(block.size()); }

private:
    std::vector<uint8_t> block;
    bool held_ = false;
};
