/*
 * Mirrors the registers of up to two WM8776 codecs in memory, in the registry and on the device.
 * load fills the mirror from the registry and then adds the defaults of the matching device; both
 * go through write, which updates all three places. get and set serve property commands from the
 * mirror and refuse a register that has not been loaded. A port or service key that is not set
 * skips its part of a write, while the mirror is still updated.
 */
#include "driver/devices/WM8776Cache.h"

#include "driver/core/Registry.h"
#include "driver/core/Trace.h"
#include "driver/devices/DeviceRow.h"

#include <cstring>

namespace {

// Indexed by codec in step with kCodecKeys, so both tables must keep the same order.
constexpr uint16_t kCodecAddress[WM8776Cache::kCodecs] = {0x0102, 0x0106};
constexpr const char16_t* kCodecKeys[WM8776Cache::kCodecs] = {u"\\WM8776_1", u"\\WM8776_2"};
// A registry read that finds no value answers this.
constexpr uint32_t kAbsent = 0xFFFFFFFF;

struct DefaultRow {
    DeviceRow device;
    int32_t codec;
    int32_t reg;
    int32_t value;
};
constexpr DefaultRow kDefaults[] = {
    {{0x0A4A, 0x5B01}, 0, 7, 144}, {{0x0A4A, 0x5B01}, 0, 21, 1}, {{0x0A4A, 0x5B01}, 0, 22, 1},
    {{0x0A4A, 0x5B01}, 1, 7, 144}, {{0x0A4A, 0x5B01}, 1, 21, 4}, {{0x0A4A, 0x5B01}, 1, 22, 1},
};

// Joins two payload bytes, low byte first: 0x34, 0x12 gives 0x1234.
uint16_t payload16(const PropertyCommand& c, uint32_t at) {
    return static_cast<uint16_t>(c.payload[at] | c.payload[at + 1] << 8);
}

} // namespace

// Decimal without a leading zero, so 7 gives "7" and 21 gives "21". The buffer holds two digits
// and the terminator, which limits kRegisters to 100.
bool WM8776Cache::registerName(int32_t reg, char16_t (&name)[3]) {
    if (reg < 0 || reg >= kRegisters) return false;
    size_t n = 0;
    if (reg >= 10) name[n++] = static_cast<char16_t>(u'0' + reg / 10);
    name[n++] = static_cast<char16_t>(u'0' + reg % 10);
    name[n] = 0;
    return true;
}

// The codec must already be in range, as it indexes kCodecKeys unchecked. The n + 1 tests reserve
// room for the terminator; on false the path may be partly filled and must not be used.
bool WM8776Cache::keyPath(int32_t codec, char16_t* path, size_t capacity) const {
    if (!mServiceKey) return false;
    size_t n = 0;
    for (const char16_t* p = mServiceKey; *p; ++p) {
        if (n + 1 >= capacity) return false;
        path[n++] = *p;
    }
    for (const char16_t* p = kCodecKeys[codec]; *p; ++p) {
        if (n + 1 >= capacity) return false;
        path[n++] = *p;
    }
    path[n] = 0;
    return true;
}

void WM8776Cache::load(int32_t& count, const DeviceIdentity& id) {
    std::memset(mCodecs, 0, sizeof mCodecs);
    // The caller's count is lowered as well, so it matches the number of codecs in use.
    if (count > kCodecs) count = kCodecs;
    mCount = count;
    for (int32_t c = 0; c < mCount; ++c) {
        char16_t path[1100];
        if (!keyPath(c, path, sizeof path / sizeof path[0])) continue;
        for (int32_t r = 0; r < kRegisters; ++r) {
            char16_t name[3];
            registerName(r, name);
            const uint32_t value = registryGetLong(path, name, kAbsent);
            // A value no register can hold counts as absent, so that the default applies.
            if (value == kAbsent || value > static_cast<uint32_t>(kMaxValue)) continue;
            mCodecs[c].values[r] = static_cast<int32_t>(value);
            mCodecs[c].loaded[r] = 1;
            write(c, r, static_cast<int32_t>(value));
        }
    }
    // Runs after the registry pass because setDefault skips loaded registers, which lets a saved
    // value win over the default.
    for (const DefaultRow& row : kDefaults) {
        if (row.device.matches(id)) setDefault(row.codec, row.reg, row.value);
    }
}

// True means that the arguments were in range and the mirror was updated; the results of the
// device request and the registry write are not part of it.
bool WM8776Cache::write(int32_t codec, int32_t reg, int32_t value) {
    if (codec < 0 || codec >= mCount || codec > 1) {
        driverTrace("HVDevice::WM8776Write codec out of range %d\n", codec);
        return false;
    }
    if (reg < 0 || reg >= kRegisters) {
        driverTrace("HVDevice::WM8776Write register out of range %d\n", reg);
        return false;
    }
    if (value < 0 || value > kMaxValue) {
        driverTrace("HVDevice::WM8776Write value out of range %08X\n", static_cast<unsigned>(value));
        return false;
    }
    mCodecs[codec].values[reg] = value;
    mCodecs[codec].loaded[reg] = 1;
    if (mPort) {
        uint32_t length = 0;
        // The register number sits above nine value bits: register 7 with 144 gives 0x0E00 | 0x90
        // = 0x0E90. The word and the codec address carry everything, so the request has no data
        // stage.
        const auto word = static_cast<uint16_t>(reg << 9 | (value & 0x1FF));
        mPort->controlRequest(DeviceRequestPort::kOut, DeviceRequestPort::kVendor, DeviceRequestPort::kToDevice,
                              kRequest, word, kCodecAddress[codec], nullptr, length, true, 2);
    }
    char16_t path[1100];
    char16_t name[3];
    if (keyPath(codec, path, sizeof path / sizeof path[0]) && registerName(reg, name))
        registrySetLong(path, name, static_cast<uint32_t>(value));
    return true;
}

void WM8776Cache::setDefault(int32_t codec, int32_t reg, int32_t value) {
    if (codec < 0 || codec >= mCount || codec > 1) {
        driverTrace("HVDevice::WM8776SetDefault codec out of range %d\n", codec);
        return;
    }
    if (reg < 0 || reg >= kRegisters) {
        driverTrace("HVDevice::WM8776SetDefault register out of range %d\n", reg);
        return;
    }
    if (mCodecs[codec].loaded[reg]) return;
    if (value < 0 || value > kMaxValue) {
        driverTrace("HVDevice::WM8776SetDefault value out of range %08X\n", static_cast<unsigned>(value));
        return;
    }
    mCodecs[codec].values[reg] = value;
    mCodecs[codec].loaded[reg] = 1;
    // Also stores the default in the registry, where the next load finds it as a saved value.
    write(codec, reg, value);
}

// Tests upper bounds alone, because both callers pass numbers from payload16, which are 0 to
// 65535. The range tests must come before the loaded flag is indexed.
NTSTATUS WM8776Cache::check(const char* operation, int32_t codec, int32_t reg) const {
    if (codec >= mCount || codec >= 2) {
        driverTrace("HVDevice::WM8776%s codec out of range %d\n", operation, codec);
        return STATUS_INVALID_PARAMETER;
    }
    if (reg >= kRegisters) {
        driverTrace("HVDevice::WM8776%s register out of range %d\n", operation, reg);
        return STATUS_INVALID_PARAMETER;
    }
    if (!mCodecs[codec].loaded[reg]) {
        driverTrace("HVDevice::WM8776%s %d,%d - not loaded\n", operation, codec, reg);
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

// Payload bytes 0 and 1 hold the codec, 2 and 3 the register; the value is answered as 32 bits
// from byte 4.
NTSTATUS WM8776Cache::get(PropertyCommand& command) const {
    const int32_t codec = payload16(command, 0), reg = payload16(command, 2);
    const NTSTATUS status = check("Get", codec, reg);
    if (!NT_SUCCESS(status)) return status;
    const auto value = static_cast<uint32_t>(mCodecs[codec].values[reg]);
    std::memcpy(command.payload + 4, &value, sizeof value);
    return STATUS_SUCCESS;
}

NTSTATUS WM8776Cache::set(PropertyCommand& command, bool& taken) {
    taken = false;
    const int32_t codec = payload16(command, 0), reg = payload16(command, 2);
    const NTSTATUS status = check("Set", codec, reg);
    if (!NT_SUCCESS(status)) return status;
    // The new value is read from bytes 4 and 5, before the answer overwrites them. A value above
    // kMaxValue leaves `taken` false but still returns success, and the answer then holds the old
    // value.
    taken = write(codec, reg, payload16(command, 4));
    const auto value = static_cast<uint32_t>(mCodecs[codec].values[reg]);
    std::memcpy(command.payload + 4, &value, sizeof value);
    return STATUS_SUCCESS;
}
