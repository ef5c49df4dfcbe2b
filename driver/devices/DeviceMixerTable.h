// Which hardware mixer controls other makers' devices have: per device, the output, input and
// monitoring groups with their named controls and the audio-class units behind them, a sync source
// list and an input-monitoring switch. At most one row describes a device; devices without a row
// (the synthesizer among them) have no hardware mixer.
#pragma once

#include "driver/devices/DeviceRow.h"

#include <cstdint>
#include <span>

struct MixerControlRow {
    static constexpr int16_t kMaster = -1; // one master value (channel 0)
    const char* name;
    int16_t channels;
    int16_t firstChannel;
    uint16_t volumeUnit; // wIndex of the feature unit (unit id << 8); 0: none
    uint16_t muteUnit;
};

struct MixerGroupRow {
    std::span<const MixerControlRow> controls = {}; // none: the group is absent
    bool selector = false;                     // one control active at a time, by `selection`
    uint16_t selectorUnit = 0;                 // wIndex of the selector unit; 0: none
    bool readSelection = false;                // the selection is read from the selector unit
    uint8_t selection = 0;                     // initial selection mask (0: none)
};

struct DeviceMixerRow {
    enum Condition : uint8_t {
        kAlways,
        kWithout32kStereo16, // only when no 32,000 Hz 16-bit stereo streaming format is offered
    };
    DeviceList devices = {};
    Condition condition = kAlways;
    MixerGroupRow out = {};
    MixerGroupRow in = {};
    MixerGroupRow monitor = {};
    std::span<const char* const> syncNames = {}; // none: no sync selector
    uint8_t syncSelection = 0;
    // The input-monitoring switch.
    bool switchPresent = false;
    int32_t asioControlled = 0;
    int32_t monitoringOn = 0;
    bool readMonitoringOn = false; // vendor IN request 0x81, value 0, index 1, 1 byte
    // After building: the input control of this index is selected, its volumes set to 0 and the
    // input group applied to the device at once (-1: nothing).
    int8_t presetInput = -1;
};

// How the input-monitoring switch is written: one request with one data byte.
struct MonitoringSwitchRow {
    DeviceRow device;
    uint8_t type; // 0x20 class, 0x40 vendor
    uint8_t request;
    uint16_t value;
    uint16_t onIndex;
    uint8_t onByte;
    uint16_t offIndex;
    uint8_t offByte;
};

namespace DeviceMixerTable {
std::span<const DeviceMixerRow> rows();
std::span<const MonitoringSwitchRow> monitoringSwitches();
// The routing switch, sent at every apply: vendor OUT request 1, value 0, one byte: 1 to index 4 when
// set, 0 to index 2 when clear.
DeviceList routingSwitch();
// A changed input or sync selection restarts the device; the sync selection follows the input one.
DeviceList restartOnSelection();
} // namespace DeviceMixerTable
