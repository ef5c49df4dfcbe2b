// The register cache of the Wolfson WM8776 codecs behind a device's vendor codec request: every value
// written to a codec register is kept (and read back from here only), stored in the registry, and
// written to the device again at every configuration. A control word is the register number shifted
// left by 9 with the 9-bit value: vendor OUT request 0x41 with that word as wValue and the codec's
// address as wIndex.
#pragma once

#include "driver/core/DeviceIdentity.h"
#include "driver/core/DriverInterface.h"
#include "driver/devices/DeviceRequestPort.h"

#include <cstdint>

class WM8776Cache {
public:
    static constexpr int32_t kCodecs = 2;
    static constexpr int32_t kRegisters = 24;
    static constexpr int32_t kMaxValue = 511;
    static constexpr uint8_t kRequest = 0x41;

    struct Codec {
        int32_t values[kRegisters];
        uint8_t loaded[kRegisters];
    };

    // `serviceKey`: the driver's service key, under which the codecs' keys "WM8776_1" and "WM8776_2"
    // live; null keeps the cache out of the registry.
    void attach(DeviceRequestPort* port, const char16_t* serviceKey) {
        mPort = port;
        mServiceKey = serviceKey;
    }

    // At every configuration: clear, restore every register kept in the registry (a value outside
    // 0..511 counts as absent), then the device's defaults. `count` (capped at 2 here) is the
    // device's number of codecs.
    void load(int32_t& count, const DeviceIdentity& id);
    // Caches, sends and stores a value. Out-of-range arguments are traced and ignored. Answers
    // whether the value was taken.
    bool write(int32_t codec, int32_t reg, int32_t value);
    // Writes the value only when the register holds none yet.
    void setDefault(int32_t codec, int32_t reg, int32_t value);
    // Property commands 38 (get) and 39 (set): codec, register and value in the payload. Failures:
    // STATUS_INVALID_PARAMETER without any request. `taken`: set told write to take a value.
    NTSTATUS get(PropertyCommand& command) const;
    NTSTATUS set(PropertyCommand& command, bool& taken);

    const Codec& codec(int32_t n) const { return mCodecs[n]; }
    int32_t count() const { return mCount; }

private:
    // The register's registry value name ("0".."23") into `name`; false for other numbers.
    static bool registerName(int32_t reg, char16_t (&name)[3]);
    bool keyPath(int32_t codec, char16_t* path, size_t capacity) const;
    NTSTATUS check(const char* operation, int32_t codec, int32_t reg) const;

    Codec mCodecs[kCodecs] = {};
    int32_t mCount = 0;
    DeviceRequestPort* mPort = nullptr;
    const char16_t* mServiceKey = nullptr;
};
