// The TEAC US-3xx mixer and effect state: seven parameter groups, four channel strips and a master
// strip, the exclusive options, the output mixer's target gains, the 64-byte mixer block and the
// 256-byte effect block the device firmware interprets. Clients exchange it as a US3xx_UI record;
// the driver writes that record field by field, with the owner and callback slots zero, and takes
// only values from an incoming one.
#pragma once

#include "driver/core/DriverInterface.h"
#include "driver/devices/GainMatrix8x8.h"

#include <cstdint>

class US3xxMixerState;

// The little-endian int32 at `at` of an effect block (the send and dynamics effect types).
int32_t effectWord(const uint8_t* effect, uint32_t at);
void setEffectWord(uint8_t* effect, uint32_t at, int32_t value);

// Up to seven values of one parameter object; the setters clamp to each value's range and report a
// change to the owning state.
class US3xxParameterBlock {
public:
    struct Range {
        int32_t minimum;
        int32_t maximum;
        int32_t initial;
    };

    void init(US3xxMixerState* owner, const Range* ranges, uint32_t count);
    // Clamped to the value's range; a value past the block's count does nothing.
    void set(uint32_t index, int32_t value);
    int32_t get(uint32_t index) const { return index < kValues ? values[index] : 0; }

    static constexpr uint32_t kValues = 7;
    US3xxMixerState* owner = nullptr;
    const Range* ranges = nullptr;
    uint32_t count = 0;
    int32_t values[kValues] = {};
};

class US3xxMixerState {
public:
    using ChangeCallback = void (*)(void* context);
    static constexpr uint32_t kGroups = 7;
    static constexpr uint32_t kStrips = 4;
    // Offsets inside the effect block.
    static constexpr uint32_t kSendEffectType = 144;
    static constexpr uint32_t kDynamicsEffectType = 148;

    // Defaults for the mode the device runs in.
    void init(ChangeCallback callback, void* context, bool stereoMix);
    // The value fields of `record` (groups, strips, master, header 3 to 6, rate modes, tails,
    // options), unclamped.
    void copyValues(const US3xx_UI& record);
    // copyValues, then the target gains, mixer block and effect block.
    void assign(const US3xxMixerState& other);
    // Every field but the owner and callback slots, which stay 0.
    void write(US3xx_UI& record) const;
    // Every field `write` writes, from a record (target gains kept within their limit). The output
    // gains stay the driver's own.
    void read(const US3xx_UI& record);
    // The target gains of a record, each kept within GainMatrix8x8::kLimit.
    void takePremixer(const US3xx_UI& record);

    // The exclusive options at the stream's rate (0: no rate rules). A refused value changes nothing.
    void setExclusiveOptionA(int32_t value, uint32_t rate);
    void setExclusiveOptionB(int32_t value, uint32_t rate);
    void notifyChanged();

    int32_t sendEffectType() const;
    int32_t dynamicsEffectType() const;
    void setSendEffectType(int32_t type);
    void setDynamicsEffectType(int32_t type);

    int32_t changeFlags = 0;
    US3xxParameterBlock groups[kGroups];
    int32_t updating = 0;
    int32_t header1 = 1, header2 = 0, header3 = 0;
    int32_t rateModeA = 1, rateModeB = 2;
    int32_t header4 = 127, header5 = 64;
    US3xxParameterBlock strips[kStrips];
    US3xxParameterBlock master;
    int32_t exclusiveOptionA = 0;
    int32_t exclusiveOptionB = 0;
    int32_t header6 = -1;
    GainMatrix8x8 premixer;
    uint8_t mixerData[64] = {};
    uint8_t effectData[256] = {};
    int32_t tail1 = 0;
    int32_t tail2[4] = {};
    int64_t outputGains[16] = {};
    ChangeCallback changeCallback = nullptr;
    void* changeCallbackContext = nullptr;
};
