// Fuzz target: the TEAC US-3xx mixer record as it comes from a client or from the registry, taken
// into the state in force and written to a device, then played through the output mixer. Byte 0
// picks the device of the four and whether the device takes its requests; the rest is the 1,376-byte
// record (shorter inputs are completed with zeros). No reply may carry a driver address, and the
// output mixer's sums must stay defined whatever the gains.
#include "driver/devices/Us366OutputMixer.h"
#include "driver/devices/Us3xxMixer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

class Port : public DeviceRequestPort {
public:
    explicit Port(bool fails) : fails(fails) {}
    NTSTATUS controlRequest(uint8_t direction, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t, void* data,
                            uint32_t& length, bool, int32_t) override {
        if (fails) {
            length = 0;
            return STATUS_UNSUCCESSFUL;
        }
        if (direction && data) std::memset(data, 0x5A, length);
        return STATUS_SUCCESS;
    }
    bool deviceGone() const override { return false; }
    void pause(int32_t) override {}
    bool fails;
};

bool slotsZero(const US3xx_UI& r) {
    for (const uint8_t* slot : {r.group1Owner, r.group2Owner, r.group3Owner, r.group4Owner, r.group5Owner,
                                r.group6Owner, r.group7Owner, r.strips[0].ownerSlot, r.strips[1].ownerSlot,
                                r.strips[2].ownerSlot, r.strips[3].ownerSlot, r.master.ownerSlot, r.changeCallback,
                                r.changeCallbackContext}) {
        for (int i = 0; i < 8; ++i)
            if (slot[i]) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const DeviceIdentity kDevices[4] = {
        {0x0644, 0x8040, 0}, {0x0644, 0x8041, 0}, {0x0644, 0x8046, 0}, {0x0644, 0x8048, 0}};
    Port port((data[0] & 4) != 0);
    Us3xxMixer mixer;
    mixer.construct();
    mixer.initForDevice(kDevices[data[0] & 3], nullptr);
    US3xx_UI record{};
    std::memcpy(&record, data + 1, std::min(size - 1, sizeof record));

    // As the saved state: into the scratch state, then taken by the live one.
    mixer.scratch.read(record);
    mixer.live.assign(mixer.scratch);
    // As a client's write.
    US3xx_UI reply = record;
    mixer.write(port, reply);
    if (!slotsZero(reply)) std::abort();
    US3xx_UI read;
    mixer.read(read);
    if (!slotsZero(read)) std::abort();
    // The output mixer over the target, from silence to the loudest samples.
    int32_t input[6 * 4], output[6 * 4];
    for (int i = 0; i < 24; ++i)
        input[i] = (i & 1) ? 0x7FFFFF : -0x800000;
    for (int step = 0; step < 4; ++step) {
        for (uint32_t n : {2u, 4u, 6u})
            us366Mix(n, input, 4, mixer.actual, mixer.live.premixer, output);
    }
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const int64_t g = mixer.live.premixer.gains[r][c];
            if (g > GainMatrix8x8::kLimit || g < -GainMatrix8x8::kLimit) std::abort();
        }
    }
    return 0;
}
