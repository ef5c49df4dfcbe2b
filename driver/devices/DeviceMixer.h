// The device's hardware mixer as clients see it (DeviceMixerInfo): built from the mixer table with
// the current, minimum and maximum values read from the device, and applied to the device when a
// client writes a changed block. The driver owns the structure of a block (names, channel counts,
// first channels, unit ids, counts, modes, sync names); clients own its values (selections, mutes,
// volumes, the switch fields).
//
// Requests are audio-class (or vendor) requests to the interface recipient, 5 retries each, without
// stream suspension, and every call is repeated until it succeeds, at most 100 times; the repetition
// ends early once the device is gone or a request timed out. A request that still fails leaves the
// value as it was (a read value stays 0) and is not reported.
#pragma once

#include "driver/core/DeviceIdentity.h"
#include "driver/core/DriverInterface.h"
#include "driver/devices/DeviceMixerTable.h"
#include "driver/devices/DeviceRequestPort.h"

#include <functional>

class DeviceMixer {
public:
    static constexpr int kRepeats = 100;

    // Whether the parsed descriptors offer a streaming format (rate, bits, channels).
    using FormatQuery = std::function<bool(uint32_t rate, uint32_t bits, uint32_t channels)>;

    explicit DeviceMixer(DeviceRequestPort& port) : mPort(port) {}

    // Zeroes the block and fills it from the device's row, reading the values from the device.
    void buildDeviceMixer(const DeviceIdentity& id, DeviceMixerInfo& block, const FormatQuery& offers);
    // Takes the structure of `current` into `fresh` and writes what `fresh` changes to the device;
    // answers whether anything changed or the device must restart (`restartNeeded`).
    bool applyDeviceMixer(const DeviceIdentity& id, const DeviceMixerInfo& current, DeviceMixerInfo& fresh,
                          bool& restartNeeded);

    // The row of a device, or null (at most one row matches).
    static const DeviceMixerRow* findRow(const DeviceIdentity& id, const FormatQuery& offers);

private:
    void buildGroup(const MixerGroupRow& row, MixerControlGroup& group);
    void initMixerControl(MixerControl& control, const MixerControlRow& row);
    void readMixerVolume(uint16_t unit, uint16_t value, int16_t (&triplet)[3]);
    int8_t readMixerMute(uint16_t unit);
    uint8_t readMixerSelector(uint16_t unit);
    void applyMixerGroup(const MixerControlGroup& old, MixerControlGroup& fresh, bool& changed);
    void applyMixerControl(const MixerControl& old, const MixerControl& fresh, bool forced, bool& changed);
    void applySyncSelection(const DeviceIdentity& id, const DeviceMixerInfo& old, DeviceMixerInfo& fresh,
                            bool& changed, bool& restartNeeded);
    void setCur(uint16_t value, uint16_t index, const void* data, uint32_t length);
    // One request repeated as the mixer repeats them; answers the last status.
    NTSTATUS repeated(uint8_t direction, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                      void* data, uint32_t& length);

    DeviceRequestPort& mPort;
};

// Whether a selection mask is valid for a list of n entries: n 0 only 0, n 1..7 below 2^n, n 8 any.
bool isValidSelection(int32_t n, uint32_t value);
