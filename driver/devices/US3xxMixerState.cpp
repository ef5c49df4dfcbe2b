/*
 * Keeps the parameters of a US-3xx mixer and converts them to and from the byte record US3xx_UI.
 * init() must run first: it gives each parameter block its ranges, start values and owner. Later
 * changes through a block's set() are clamped and reported by notifyChanged() to the callback.
 * write() and read() move the fields in little-endian order, and assign() copies another state by
 * way of such a record. Loading from a record neither applies the block ranges nor calls the
 * callback.
 */
#include "driver/devices/US3xxMixerState.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace {

using Range = US3xxParameterBlock::Range;

// Each entry is minimum, maximum and start value: {32, 63, 55} admits 32 to 63 and starts at 55.
constexpr Range kGroup1[] = {{0, 24, 12}, {0, 24, 12}, {0, 24, 12}, {0, 31, 7},
                             {0, 63, 25}, {32, 63, 55}, {0, 6, 1}};
constexpr Range kGroup2[] = {{0, 20, 10}, {1, 100, 75}};
constexpr Range kGroup3[] = {{0, 20, 2}, {1, 100, 25}};
constexpr Range kGroup4[] = {{-84, -24, -64}, {12, 72, 42}, {0, 100, 5}, {0, 100, 30}};
constexpr Range kGroup5[] = {{-32, 0, -12}, {0, 14, 5}, {1, 100, 10}, {1, 100, 42}, {0, 32, 4}};
constexpr Range kGroup6[] = {{0, 250, 42}, {1, 100, 27}, {0, 4, 0}};
constexpr Range kGroup7[] = {{0, 2, 1}};
// -kAny is INT32_MIN + 1, so set() raises INT32_MIN by one and passes every other value unchanged.
constexpr int32_t kAny = INT32_MAX;
// Only the sixth strip value has a range; the others take any value.
constexpr Range kStrip[] = {{-kAny, kAny, 0}, {-kAny, kAny, 0}, {-kAny, kAny, 0}, {-kAny, kAny, 2},
                            {-kAny, kAny, 0}, {0, 30, 15},      {-kAny, kAny, 120}};
// Differs from kStrip only in the sixth start value, 0 instead of 15.
constexpr Range kMaster[] = {{-kAny, kAny, 0}, {-kAny, kAny, 0}, {-kAny, kAny, 0}, {-kAny, kAny, 2},
                             {-kAny, kAny, 0}, {0, 30, 0},       {-kAny, kAny, 120}};

// Ties a group to its ranges and its place in the record, so that init(), copyValues() and write()
// all loop over the same table.
struct GroupShape {
    const Range* ranges;
    uint32_t count;
    size_t offset; // of the values in the record
};
// Each count must equal the length of its range array, because init() reads that many ranges. The
// values of a group lie 4 bytes apart from the given offset.
constexpr GroupShape kGroupShapes[US3xxMixerState::kGroups] = {
    {kGroup1, 7, offsetof(US3xx_UI, group1)}, {kGroup2, 2, offsetof(US3xx_UI, group2)},
    {kGroup3, 2, offsetof(US3xx_UI, group3)}, {kGroup4, 4, offsetof(US3xx_UI, group4)},
    {kGroup5, 5, offsetof(US3xx_UI, group5)}, {kGroup6, 3, offsetof(US3xx_UI, group6)},
    {kGroup7, 1, offsetof(US3xx_UI, group7)},
};

// Little-endian fields of the record's bytes.
int32_t get32(const US3xx_UI& r, size_t offset) {
    // Reading single bytes makes the result independent of the host's byte order and of the
    // field's alignment.
    const auto* b = reinterpret_cast<const uint8_t*>(&r) + offset;
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}
int64_t get64(const US3xx_UI& r, size_t offset) {
    // The cast to uint32_t stops a negative low half from spreading its sign over the high half:
    // low 0xFFFFFFFF with high 0 gives 4294967295, not -1.
    const uint64_t low = static_cast<uint32_t>(get32(r, offset));
    const uint64_t high = static_cast<uint32_t>(get32(r, offset + 4));
    return static_cast<int64_t>(low | high << 32);
}
void put32(US3xx_UI& r, size_t offset, int32_t value) {
    auto* b = reinterpret_cast<uint8_t*>(&r) + offset;
    const auto v = static_cast<uint32_t>(value);
    b[0] = static_cast<uint8_t>(v), b[1] = static_cast<uint8_t>(v >> 8), b[2] = static_cast<uint8_t>(v >> 16),
    b[3] = static_cast<uint8_t>(v >> 24);
}
void put64(US3xx_UI& r, size_t offset, int64_t value) {
    const auto v = static_cast<uint64_t>(value);
    put32(r, offset, static_cast<int32_t>(static_cast<uint32_t>(v)));
    put32(r, offset + 4, static_cast<int32_t>(static_cast<uint32_t>(v >> 32)));
}

// Gives the byte position of a strip's first value. The strip number is not checked; callers stay
// below kStrips.
size_t stripOffset(uint32_t strip) {
    return offsetof(US3xx_UI, strips) + strip * sizeof(US3xxStripRecord) + offsetof(US3xxStripRecord, values);
}
constexpr size_t kMasterOffset = offsetof(US3xx_UI, master) + offsetof(US3xxStripRecord, values);

// The scalar value fields copyValues takes, with their record offsets.
#define ORVIX_US3XX_SCALARS(X)                                                                               \
    X(header3) X(rateModeA) X(rateModeB) X(header4) X(header5) X(exclusiveOptionA) X(exclusiveOptionB)        \
        X(header6) X(tail1)

} // namespace

// Stores only the pointer to the ranges, so the array must outlive the block. A count above
// kValues is cut to it, and slots beyond the count hold 0. Start values are written directly,
// without a change report.
void US3xxParameterBlock::init(US3xxMixerState* state, const Range* valueRanges, uint32_t valueCount) {
    owner = state;
    ranges = valueRanges;
    count = valueCount > kValues ? kValues : valueCount;
    std::memset(values, 0, sizeof values);
    for (uint32_t i = 0; i < count; ++i)
        values[i] = ranges[i].initial;
}

// Ignores an index at or beyond the count and clamps the value before comparing it with the stored
// one. Pushing further past a limit therefore reports nothing: with range 1 to 100, set(1, 0)
// stores 1, and a following set(1, -5) finds 1 already there.
void US3xxParameterBlock::set(uint32_t index, int32_t value) {
    if (index >= count) return;
    if (value < ranges[index].minimum) value = ranges[index].minimum;
    if (value > ranges[index].maximum) value = ranges[index].maximum;
    if (values[index] == value) return;
    values[index] = value;
    if (owner) owner->notifyChanged();
}

void US3xxMixerState::init(ChangeCallback callback, void* context, bool stereoMix) {
    changeCallback = callback;
    changeCallbackContext = context;
    // While this is nonzero, notifyChanged() drops reports, so the callback never sees a
    // half-filled state. It is cleared as the last step.
    updating = 1;
    changeFlags = 0;
    for (uint32_t g = 0; g < kGroups; ++g)
        groups[g].init(this, kGroupShapes[g].ranges, kGroupShapes[g].count);
    header1 = 1, header2 = 0, header3 = 0;
    rateModeA = stereoMix ? 0 : 1;
    rateModeB = stereoMix ? 1 : 2;
    header4 = 127, header5 = 64;
    for (US3xxParameterBlock& strip : strips)
        strip.init(this, kStrip, 7);
    master.init(this, kMaster, 7);
    exclusiveOptionA = exclusiveOptionB = 0;
    header6 = -1;
    premixer.setIdentity();
    std::memset(mixerData, 0, sizeof mixerData);
    for (size_t at : {40u, 42u, 48u, 54u}) {
        mixerData[at] = 0x00;
        mixerData[at + 1] = 0x40; // int16 0x4000
    }
    mixerData[56] = stereoMix ? 0x10 : 0x24;
    std::memset(effectData, 0, sizeof effectData);
    tail1 = 0;
    std::memset(tail2, 0, sizeof tail2);
    std::memset(outputGains, 0, sizeof outputGains);
    // The other entries keep the 0 from the memset.
    for (int i : {0, 1, 2, 3, 4, 5, 9})
        outputGains[i] = GainMatrix8x8::kUnity;
    updating = 0;
}

// Writes the values directly, past set(). changeFlags, updating, header1 and header2 are left out
// on purpose of its two callers: read() takes them itself, while assign() keeps those of the
// destination.
void US3xxMixerState::copyValues(const US3xx_UI& record) {
    for (uint32_t g = 0; g < kGroups; ++g) {
        for (uint32_t i = 0; i < kGroupShapes[g].count; ++i)
            groups[g].values[i] = get32(record, kGroupShapes[g].offset + 4 * i);
    }
    for (uint32_t s = 0; s < kStrips; ++s) {
        for (uint32_t i = 0; i < US3xxParameterBlock::kValues; ++i)
            strips[s].values[i] = get32(record, stripOffset(s) + 4 * i);
    }
    for (uint32_t i = 0; i < US3xxParameterBlock::kValues; ++i)
        master.values[i] = get32(record, kMasterOffset + 4 * i);
// write() expands the same field list, so a scalar added to ORVIX_US3XX_SCALARS is carried in both
// directions.
#define ORVIX_TAKE(field) field = get32(record, offsetof(US3xx_UI, field));
    ORVIX_US3XX_SCALARS(ORVIX_TAKE)
#undef ORVIX_TAKE
    for (uint32_t i = 0; i < 4; ++i)
        tail2[i] = get32(record, offsetof(US3xx_UI, tail2) + 4 * i);
}

// Gains from a record are clamped to plus or minus 2^29 before they are stored; 2^30 becomes 2^29.
// Rows follow each other with 8 bytes per gain, so row 1, column 2 lies at byte 80. setGain stores
// each entry whole for an output path that may be reading it.
void US3xxMixerState::takePremixer(const US3xx_UI& record) {
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const int64_t gain = get64(record, offsetof(US3xx_UI, premixer) + 8 * (8 * r + c));
            premixer.setGain(r, c, GainMatrix8x8::clampGain(gain));
        }
    }
}

// Copies the sound settings but keeps this state's own callback, changeFlags, updating, header1,
// header2 and outputGains. The caller has to act on the change itself, as none is reported.
void US3xxMixerState::assign(const US3xxMixerState& other) {
    US3xx_UI record;
    other.write(record);
    copyValues(record);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c)
            premixer.setGain(r, c, other.premixer.gains[r][c]);
    }
    std::memcpy(mixerData, other.mixerData, sizeof mixerData);
    std::memcpy(effectData, other.effectData, sizeof effectData);
}

void US3xxMixerState::write(US3xx_UI& record) const {
    // Callers may pass an uninitialised record, as assign() does. Clearing it first makes padding
    // and unused slots zero instead of leftover memory.
    std::memset(&record, 0, sizeof record);
    put32(record, offsetof(US3xx_UI, changeFlags), changeFlags);
    for (uint32_t g = 0; g < kGroups; ++g) {
        for (uint32_t i = 0; i < kGroupShapes[g].count; ++i)
            put32(record, kGroupShapes[g].offset + 4 * i, groups[g].values[i]);
    }
    put32(record, offsetof(US3xx_UI, updating), updating);
    put32(record, offsetof(US3xx_UI, header1), header1);
    put32(record, offsetof(US3xx_UI, header2), header2);
#define ORVIX_GIVE(field) put32(record, offsetof(US3xx_UI, field), field);
    ORVIX_US3XX_SCALARS(ORVIX_GIVE)
#undef ORVIX_GIVE
    for (uint32_t s = 0; s < kStrips; ++s) {
        for (uint32_t i = 0; i < US3xxParameterBlock::kValues; ++i)
            put32(record, stripOffset(s) + 4 * i, strips[s].values[i]);
    }
    for (uint32_t i = 0; i < US3xxParameterBlock::kValues; ++i)
        put32(record, kMasterOffset + 4 * i, master.values[i]);
    // The atomic loads keep each gain whole if it is being set meanwhile, though the matrix may
    // still mix old and new entries.
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c)
            put64(record, offsetof(US3xx_UI, premixer) + 8 * (8 * r + c),
                  __atomic_load_n(&premixer.gains[r][c], __ATOMIC_RELAXED));
    }
    std::memcpy(record.mixerData, mixerData, sizeof mixerData);
    std::memcpy(record.effectData, effectData, sizeof effectData);
    for (uint32_t i = 0; i < 4; ++i)
        put32(record, offsetof(US3xx_UI, tail2) + 4 * i, tail2[i]);
    for (uint32_t i = 0; i < 16; ++i)
        put64(record, offsetof(US3xx_UI, outputGains) + 8 * i, outputGains[i]);
    // The owner and callback slots stay zero: they would hand out the driver's addresses.
}

// Takes everything write() stores except outputGains. updating comes from the record too, so a
// nonzero value there silences notifyChanged() until it is cleared.
void US3xxMixerState::read(const US3xx_UI& record) {
    changeFlags = get32(record, offsetof(US3xx_UI, changeFlags));
    copyValues(record);
    updating = get32(record, offsetof(US3xx_UI, updating));
    header1 = get32(record, offsetof(US3xx_UI, header1));
    header2 = get32(record, offsetof(US3xx_UI, header2));
    takePremixer(record);
    std::memcpy(mixerData, record.mixerData, sizeof mixerData);
    std::memcpy(effectData, record.effectData, sizeof effectData);
}

void US3xxMixerState::notifyChanged() {
    // A null context also suppresses the call, so a callback that needs no context must still be
    // registered with a non-null one.
    if (!updating && changeCallback && changeCallbackContext) changeCallback(changeCallbackContext);
}

// A nonzero value is refused from 176400 Hz upwards. From 88200 Hz it switches option B off, and
// below that it only lowers a B of 8 to 7: with B at 8, setting A leaves B at 0 for 96000 Hz and
// at 7 for 48000 Hz. A rate of 0 or a value of 0 skips these rules.
void US3xxMixerState::setExclusiveOptionA(int32_t value, uint32_t rate) {
    if (rate != 0 && value != 0) {
        if (rate >= 176400) return;
        if (rate >= 88200) {
            exclusiveOptionB = 0;
        } else if (exclusiveOptionB == 8) {
            exclusiveOptionB = 7;
        }
    }
    if (exclusiveOptionA == value) return;
    exclusiveOptionA = value;
    notifyChanged();
}

// Follows the same rate limits, but below 88200 Hz it leaves option A untouched, whatever the
// value.
void US3xxMixerState::setExclusiveOptionB(int32_t value, uint32_t rate) {
    if (rate != 0 && value != 0) {
        if (rate >= 176400) return;
        if (rate >= 88200) exclusiveOptionA = 0;
    }
    if (exclusiveOptionB == value) return;
    exclusiveOptionB = value;
    notifyChanged();
}

// Reads four bytes, low byte first. The offset is not checked, so at + 3 must lie inside the
// array.
int32_t effectWord(const uint8_t* effect, uint32_t at) {
    return static_cast<int32_t>(static_cast<uint32_t>(effect[at]) | static_cast<uint32_t>(effect[at + 1]) << 8 |
                                static_cast<uint32_t>(effect[at + 2]) << 16 |
                                static_cast<uint32_t>(effect[at + 3]) << 24);
}

// Inverse of effectWord: 0x12345678 is stored as 78 56 34 12.
void setEffectWord(uint8_t* effect, uint32_t at, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (uint32_t i = 0; i < 4; ++i)
        effect[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The type has no member of its own; it lives in effectData and changes whenever read() or
// assign() replaces those bytes.
int32_t US3xxMixerState::sendEffectType() const {
    return effectWord(effectData, kSendEffectType);
}
int32_t US3xxMixerState::dynamicsEffectType() const {
    return effectWord(effectData, kDynamicsEffectType);
}
// Stores the bytes as given, without a range check or a call to notifyChanged(); the same holds
// for the dynamics type.
void US3xxMixerState::setSendEffectType(int32_t type) {
    setEffectWord(effectData, kSendEffectType, type);
}
void US3xxMixerState::setDynamicsEffectType(int32_t type) {
    setEffectWord(effectData, kDynamicsEffectType, type);
}
