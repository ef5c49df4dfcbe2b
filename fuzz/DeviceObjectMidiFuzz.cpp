// The device object's MIDI input over packets from anywhere: words handed over as the receive
// thread does (any byte count), drained into the packet decoder. Every message delivered to the
// model must lie inside its assembly buffer, and the debug text must stay inside its own.
//
// Input: byte 0 is the chunk size in words (0: one chunk), then the words, little-endian as they
// lie in the receive buffer.
#include "device/OrvixDeviceObject.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class Rig : public OrvixDeviceObject {
public:
    void drain() { drainReceivedWords(); }
};

class Check : public CMidiQueue {
public:
    bool push(const uint8_t* data, uint32_t length, int, int port) override {
        if (!data || length == 0 || length > OrvixDeviceObject::kStageBytes || port < 0 || port > 6) std::abort();
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < length; ++i)
            sum = uint8_t(sum + data[i]);
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // One object for the run (it is large): what an input leaves behind is a state like any other.
    static Check check;
    static Rig* rig = [] {
        auto* r = new Rig();
        r->setDeviceMidiQueue(&check);
        return r;
    }();
    const size_t chunkWords = data[0] ? data[0] : (size - 1) / 4 + 1;
    std::vector<uint32_t> words((size - 1 + 3) / 4);
    if (size > 1) std::memcpy(words.data(), data + 1, size - 1);
    const int32_t bytes = int32_t(size - 1);
    for (int32_t at = 0; at < bytes; at += int32_t(chunkWords * 4)) {
        const int32_t n = std::min<int32_t>(int32_t(chunkWords * 4), bytes - at);
        rig->midiReceived(words.data() + at / 4, n);
        rig->drain();
    }
    return 0;
}
