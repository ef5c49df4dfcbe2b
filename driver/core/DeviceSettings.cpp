/*
 * Fills a device's settings record with defaults, corrects out-of-range values and derives the
 * buffer size, buffer count and latencies. Setting defaults ends in validation, and validation
 * runs the latency calculation, so a caller that starts at either gets derived fields that match
 * the record. The caller owns the record and both channel maps; nothing is kept here between
 * calls, and no lock is taken. After a change of performance mode or rate the calculation must run
 * again.
 */
#include "driver/core/DeviceSettings.h"

#include "driver/core/Trace.h"

#include <cstring>

void ClockSettings::setDefaults() {
    measuredRate = 0;
    ClockSource = 0;
    USB1Mode = 0;
    DigitalOutMode = 0;
    DigitalOutSelector = 0;
    UH7K_WVALUE = 12;
    UH7K_WINDEX = 12;
}

void ClockSettings::validate(bool noClockSelection) {
    if (USB1Mode > 1) USB1Mode = 0;
    if (DigitalOutMode > 1) DigitalOutMode = 0;
    if (noClockSelection) {
        ClockSource = 0;
        USB1Mode = 0;
    }
}

void deviceSettingsInit(DeviceSettings& settings, const DeviceSettingsTraits& device, ChannelMap& inMap,
                        ChannelMap& outMap) {
    driverTrace("deviceSettingsInit\n");
    deviceSettingsSetDefaults(settings, device, inMap, outMap);
    // The defaults leave the mixer values alone, so only a first set-up clears them.
    std::memset(&settings.mixer, 0, sizeof settings.mixer);
}

void deviceSettingsSetDefaults(DeviceSettings& settings, const DeviceSettingsTraits& device,
                               ChannelMap& inMap, ChannelMap& outMap) {
    driverTrace("deviceSettingsSetDefaults\n");
    DeviceSettingsHeader& h = settings.header;
    h.performanceMode = 3;
    h.bufferSize = 256;
    h.config = CurrentConfig{44100, 2, 2, 16, 16, 0};
    h.clock.reserved = 0;
    h.clock.setDefaults();
    inMap.reset();
    outMap.reset();
    deviceSettingsValidate(settings, device);
}

void deviceSettingsValidate(DeviceSettings& settings, const DeviceSettingsTraits& device) {
    // This fixed format must be in place before the latency calculation, which reads the rate.
    if (device.identity.is(0x1ACC, 0x0049)) {
        CurrentConfig& cfg = settings.header.config;
        cfg.rate = 44100;
        cfg.inChannels = 2;
        cfg.outChannels = 2;
        cfg.inBits = 24;
        cfg.outBits = 24;
    }
    deviceSettingsCalcLatency(settings, device);
    settings.header.clock.validate(device.noClockSelection);
}

void deviceSettingsUpdateLatency(DeviceSettings& settings, const DeviceSettingsTraits& device) {
    deviceSettingsCalcLatency(settings, device);
}

namespace {

uint32_t framesForMode(uint32_t mode) {
    switch (mode) {
    case 1:
        return 128;
    case 2:
        return 192;
    case 4:
        return 512;
    default:
        return 256;
    }
}

// The table slots stand for modes 1, 2, 4 and then any other: mode 4 takes table[2], mode 3 takes
// table[3].
int32_t millisecondsFor(const uint32_t (&table)[4], uint32_t mode) {
    switch (mode) {
    case 1:
        return static_cast<int32_t>(table[0]);
    case 2:
        return static_cast<int32_t>(table[1]);
    case 4:
        return static_cast<int32_t>(table[2]);
    default:
        return static_cast<int32_t>(table[3]);
    }
}

bool isTeacLatencyDevice(const DeviceIdentity& id) {
    return id.vendorId == 0x0644 && (id.productId == 0x8040 || id.productId == 0x8041 ||
                                     id.productId == 0x8046 || id.productId == 0x8048);
}

} // namespace

void deviceSettingsCalcLatency(DeviceSettings& settings, const DeviceSettingsTraits& device) {
    DeviceSettingsHeader& h = settings.header;
    const uint32_t mode = h.performanceMode;
    const uint32_t storedRate = static_cast<uint32_t>(h.config.rate);
    // A rate of 0 would divide by zero below, so the calculation uses 44100 while the stored rate
    // stays 0.
    const uint32_t r = storedRate == 0 ? 44100 : storedRate;

    static constexpr uint32_t kVendorIsocMs[4] = {18, 26, 50, 32};
    static constexpr uint32_t kBulkLowMs[4] = {13, 20, 50, 30};
    static constexpr uint32_t kBulkHighMs[4] = {10, 14, 30, 20};
    static constexpr uint32_t kOtherMs[4] = {16, 25, 45, 35};

    uint32_t buffer = framesForMode(mode);
    int32_t base;
    int32_t ms;
    bool familyC = false;
    if (device.vendorIsoc) {
        base = 68;
        ms = millisecondsFor(kVendorIsocMs, mode);
        if (r >= 176400) buffer *= 2;
    } else if (device.bulkStreaming) {
        base = 51;
        ms = millisecondsFor(r < 88200 ? kBulkLowMs : kBulkHighMs, mode);
    } else {
        base = 136;
        ms = millisecondsFor(kOtherMs, mode);
        if (r >= 176400) buffer *= 2;
        familyC = true;
    }

    h.bufferSize = buffer;
    // Four buffers when one lasts less than 2 whole milliseconds: 128 frames at 96000 give 128000
    // / 96000 = 1, so 4; at 48000 they give 2, so 2.
    h.bufferCount = (static_cast<uint64_t>(buffer) * 1000u) / r < 2 ? 4 : 2;
    int64_t input = static_cast<int64_t>(buffer) + base;
    // 64-bit: the rate comes from the registry and may be anything.
    int64_t output = static_cast<int64_t>(r) * ms / 1000 - input;
    // Output never falls below two buffers. With vendorIsoc, mode 3 and a rate of 8000, 256 - 324
    // = -68 is raised to 512.
    if (output < 2 * static_cast<int64_t>(buffer)) output = 2 * static_cast<int64_t>(buffer);
    h.totalLatency = static_cast<int32_t>(input + output - base);

    if (familyC && isTeacLatencyDevice(device.identity)) {
        int64_t s = r > 48000 ? 200 : 132;
        // The extra frames first lift input towards output, and what remains is split, output
        // taking the odd frame. At 8000 in mode 3, input 392 and output 512 use 120 of the 132;
        // the other 12 bring both to 518.
        if (input < output) {
            const int64_t moved = s < output - input ? s : output - input;
            input += moved;
            s -= moved;
        }
        output += s - s / 2;
        input += s / 2;
    }
    h.inputLatency = static_cast<uint32_t>(input);
    h.outputLatency = static_cast<uint32_t>(output);
}
