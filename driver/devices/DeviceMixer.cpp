/*
 * Builds a client's mixer block from the table row of a device and carries a client's edits back
 * to the hardware. Building zeroes the block, copies names and units, then reads the values;
 * applying takes each group's structure from the current block before it sends that group's
 * values. Requests in both directions pass through repeated(), which zeroes the length on failure,
 * and the readers test that length. In a volume triplet, entry 0 is the minimum, 1 the current
 * value and 2 the maximum; only entry 1 is sent.
 */
#include "driver/devices/DeviceMixer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kSetCur = 0x01;
constexpr uint8_t kGetCur = 0x81;
constexpr uint8_t kGetMin = 0x82;
constexpr uint8_t kGetMax = 0x83;
constexpr uint16_t kMuteControl = 0x0100;
constexpr uint16_t kVolumeControl = 0x0200;
constexpr uint32_t kControls = 8;

void copyName(char (&to)[64], const char* from) {
    std::memset(to, 0, sizeof to);
    if (from) std::strncpy(to, from, sizeof to - 1);
}

// Channel records a control carries: one for a master control, else its count (at most 8).
uint32_t channelRecords(int16_t channels) {
    if (channels == MixerControlRow::kMaster) return 1;
    return channels > 0 ? std::min<uint32_t>(static_cast<uint32_t>(channels), kControls) : 0;
}

uint16_t volumeSelector(int16_t channels, int16_t firstChannel, uint32_t i) {
    if (channels == MixerControlRow::kMaster) return kVolumeControl;
    // The low byte is the channel number, which starts at 1 because 0 is the master: first channel
    // 1 and i 0 give 0x0200 | 2 = 0x0202.
    return static_cast<uint16_t>(kVolumeControl | static_cast<uint16_t>(firstChannel + static_cast<int32_t>(i) + 1));
}

// 1, 2, 4 .. 128 give 1..8; anything else 0.
uint32_t selectionIndex(uint8_t mask) {
    // The mask 0x04 gives 3, while 0x03, with two bits set, gives 0, so a selection of several
    // controls selects none.
    for (uint32_t i = 0; i < kControls; ++i)
        if (mask == (1u << i)) return i + 1;
    return 0;
}

uint32_t groupCount(const MixerControlGroup& group) {
    return group.count > 0 ? std::min<uint32_t>(static_cast<uint32_t>(group.count), kControls) : 0;
}

} // namespace

bool isValidSelection(int32_t n, uint32_t value) {
    if (n == 0) return value == 0;
    if (n >= 1 && n <= 7) return value < (1u << n);
    return n == 8;
}

const DeviceMixerRow* DeviceMixer::findRow(const DeviceIdentity& id, const FormatQuery& offers) {
    for (const DeviceMixerRow& row : DeviceMixerTable::rows()) {
        if (!listContains(row.devices, id)) continue;
        // A caller that passes an empty offers function gets the row in spite of its condition.
        if (row.condition == DeviceMixerRow::kWithout32kStereo16 && offers && offers(32000, 16, 2)) continue;
        return &row;
    }
    return nullptr;
}

NTSTATUS DeviceMixer::repeated(uint8_t direction, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                               void* data, uint32_t& length) {
    const uint32_t requested = length;
    NTSTATUS status = STATUS_DEVICE_NOT_CONNECTED;
    for (int attempt = 0; attempt < kRepeats; ++attempt) {
        // A device that went, or a request the stack gave up on, will not answer the next send
        // either: a silent device would otherwise hold the caller for minutes per value.
        if (mPort.deviceGone()) break;
        // length is both input and result, so each attempt starts again from the caller's value.
        length = requested;
        status = mPort.controlRequest(direction, type, DeviceRequestPort::kToInterface, request, value, index, data,
                                      length, false, 5);
        if (NT_SUCCESS(status) || requestHopeless(status)) break;
    }
    // The readers see a failure only as a wrong length, so a partial count must not survive here.
    if (!NT_SUCCESS(status)) length = 0;
    return status;
}

void DeviceMixer::readMixerVolume(uint16_t unit, uint16_t value, int16_t (&triplet)[3]) {
    static constexpr uint8_t kRequests[3] = {kGetMin, kGetCur, kGetMax};
    for (int k = 0; k < 3; ++k) {
        uint8_t bytes[2] = {};
        uint32_t length = sizeof bytes;
        // Low byte first and signed: 00 FF reads as 0xFF00, which is -256. A failed or short
        // answer leaves the entry as it was, 0 in a freshly zeroed block.
        if (NT_SUCCESS(repeated(DeviceRequestPort::kIn, DeviceRequestPort::kClass, kRequests[k], value, unit, bytes,
                                length)) &&
            length == 2)
            triplet[k] = static_cast<int16_t>(bytes[0] | bytes[1] << 8);
    }
}

int8_t DeviceMixer::readMixerMute(uint16_t unit) {
    uint8_t byte = 0;
    uint32_t length = 1;
    repeated(DeviceRequestPort::kIn, DeviceRequestPort::kClass, kGetCur, kMuteControl, unit, &byte, length);
    return length == 1 ? static_cast<int8_t>(byte) : 0;
}

uint8_t DeviceMixer::readMixerSelector(uint16_t unit) {
    uint8_t byte = 0;
    uint32_t length = 1;
    repeated(DeviceRequestPort::kIn, DeviceRequestPort::kClass, kGetCur, 0, unit, &byte, length);
    // The unit counts its inputs from 1 while the block keeps a mask: 3 becomes 0x04. An answer of
    // 0 or above 8 gives no selection.
    return length == 1 && byte >= 1 && byte <= kControls ? static_cast<uint8_t>(1u << (byte - 1)) : 0;
}

void DeviceMixer::initMixerControl(MixerControl& control, const MixerControlRow& row) {
    copyName(control.name, row.name);
    control.channels = row.channels;
    control.firstChannel = row.firstChannel;
    control.volumeUnit = row.volumeUnit;
    control.muteUnit = row.muteUnit;
    if (row.volumeUnit) {
        control.hasVolume = 1;
        const uint32_t records = channelRecords(row.channels);
        for (uint32_t i = 0; i < records; ++i)
            readMixerVolume(row.volumeUnit, volumeSelector(row.channels, row.firstChannel, i), control.levels[i]);
    }
    if (row.muteUnit) {
        control.hasMute = 1;
        control.Mute = readMixerMute(row.muteUnit);
    }
}

void DeviceMixer::buildGroup(const MixerGroupRow& row, MixerControlGroup& group) {
    if (row.controls.empty()) return;
    const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(row.controls.size()), kControls);
    group.count = static_cast<int32_t>(count);
    // Mode 1 applies all controls of the group; mode 0 applies just the selected one.
    group.mode = row.selector ? 0 : 1;
    group.selectorUnit = row.selector ? row.selectorUnit : 0;
    for (uint32_t i = 0; i < count; ++i)
        initMixerControl(group.controls[i], row.controls[i]);
    if (row.readSelection) group.selection = readMixerSelector(group.selectorUnit);
    // A fixed mask in the row wins over the one read from the unit.
    if (row.selection) group.selection = row.selection;
}

void DeviceMixer::buildDeviceMixer(const DeviceIdentity& id, DeviceMixerInfo& block, const FormatQuery& offers) {
    // A device without a row keeps this zeroed block, whose counts of 0 make applyMixerGroup
    // return before any request.
    std::memset(&block, 0, sizeof block);
    const DeviceMixerRow* row = findRow(id, offers);
    if (!row) return;
    buildGroup(row->out, block.Out);
    buildGroup(row->in, block.In);
    buildGroup(row->monitor, block.Monitor);
    if (!row->syncNames.empty()) {
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(row->syncNames.size()), kControls);
        block.syncCount = static_cast<int32_t>(n);
        for (uint32_t i = 0; i < n; ++i)
            copyName(block.syncNames[i], row->syncNames[i]);
        block.SyncSelection = row->syncSelection;
    }
    if (row->switchPresent) {
        block.switchPresent = 1;
        block.InputMonitoringASIOControlled = row->asioControlled;
        block.InputMonitoringOn = row->monitoringOn;
        if (row->readMonitoringOn) {
            uint8_t byte = 0;
            uint32_t length = 1;
            repeated(DeviceRequestPort::kIn, DeviceRequestPort::kVendor, 0x81, 0, 1, &byte, length);
            // A failed read reports the switch as off, whatever the row's monitoringOn said.
            block.InputMonitoringOn = length == 1 ? byte : 0;
        }
    }
    // Needs the input group already built, since its count bounds the index. A preset of 1 gives
    // mask 0x02.
    if (row->presetInput >= 0 && static_cast<uint32_t>(row->presetInput) < groupCount(block.In)) {
        MixerControl& control = block.In.controls[row->presetInput];
        block.In.selection = static_cast<uint8_t>(1u << row->presetInput);
        for (uint32_t i = 0; i < channelRecords(control.channels); ++i)
            control.levels[i][1] = 0;
        bool changed = false;
        // Old and fresh must be separate objects, since applyMixerGroup copies names between them
        // with memcpy. Their values are equal, so a mute goes out only because a selector unit
        // forces it; the selection and the zero volumes need no difference to be sent.
        const MixerControlGroup group = block.In;
        applyMixerGroup(group, block.In, changed);
    }
}

void DeviceMixer::setCur(uint16_t value, uint16_t index, const void* data, uint32_t length) {
    // A local copy, because repeated() takes a writable buffer. It holds two bytes and length is
    // passed on as given, so callers must keep to 1 or 2.
    uint8_t bytes[2] = {};
    std::memcpy(bytes, data, std::min<uint32_t>(length, sizeof bytes));
    repeated(DeviceRequestPort::kOut, DeviceRequestPort::kClass, kSetCur, value, index, bytes, length);
}

void DeviceMixer::applyMixerControl(const MixerControl& old, const MixerControl& fresh, bool forced, bool& changed) {
    // NotGang has no request of its own; a difference is only reported.
    if (old.NotGang != fresh.NotGang) changed = true;
    if (fresh.hasMute && (forced || old.Mute != fresh.Mute)) {
        if (fresh.muteUnit) setCur(kMuteControl, fresh.muteUnit, &fresh.Mute, 1);
        changed = true;
    }
    if (!fresh.hasVolume) return;
    const uint32_t records = channelRecords(fresh.channels);
    for (uint32_t i = 0; i < records; ++i) {
        // Only this flag depends on a difference: with a volume unit, the request below goes out
        // for equal values too.
        if (forced || old.levels[i][1] != fresh.levels[i][1]) changed = true;
        if (!fresh.volumeUnit) continue;
        const int16_t volume = fresh.levels[i][1];
        const uint8_t bytes[2] = {static_cast<uint8_t>(volume), static_cast<uint8_t>(volume >> 8)};
        setCur(volumeSelector(fresh.channels, fresh.firstChannel, i), fresh.volumeUnit, bytes, 2);
    }
}

void DeviceMixer::applyMixerGroup(const MixerControlGroup& old, MixerControlGroup& fresh, bool& changed) {
    fresh.count = old.count;
    fresh.mode = old.mode;
    fresh.selectorUnit = old.selectorUnit;
    // All eight entries are restored, not just those within count, because a selection mask may
    // still index the spare ones.
    for (uint32_t i = 0; i < kControls; ++i) {
        const MixerControl& o = old.controls[i];
        MixerControl& n = fresh.controls[i];
        std::memcpy(n.name, o.name, sizeof n.name);
        n.channels = o.channels;
        // The first channel is structure too: taken from a client it would steer the control
        // selector of the volume requests.
        n.firstChannel = o.firstChannel;
        n.hasMute = o.hasMute;
        n.muteUnit = o.muteUnit;
        n.hasVolume = o.hasVolume;
        n.volumeUnit = o.volumeUnit;
    }
    const uint32_t count = groupCount(fresh);
    if (count == 0) return;
    if (fresh.mode == 1) {
        for (uint32_t i = 0; i < count; ++i)
            applyMixerControl(old.controls[i], fresh.controls[i], false, changed);
        return;
    }
    if (fresh.mode != 0) return;
    const uint32_t index = selectionIndex(fresh.selection);
    if (fresh.selection != old.selection) changed = true;
    if (index != 0 && fresh.selectorUnit != 0) {
        const uint8_t byte = static_cast<uint8_t>(index);
        setCur(0, fresh.selectorUnit, &byte, 1);
        // The selector is switched first, then the control is forced. Inputs may share one unit,
        // as the three of 041E:3000 do with 0x0C00, so the chosen input's mute must be sent even
        // when the client left it alone.
        applyMixerControl(old.controls[index - 1], fresh.controls[index - 1], true, changed);
    }
    if (index != 0) applyMixerControl(old.controls[index - 1], fresh.controls[index - 1], false, changed);
}

void DeviceMixer::applySyncSelection(const DeviceIdentity& id, const DeviceMixerInfo& old, DeviceMixerInfo& fresh,
                                     bool& changed, bool& restartNeeded) {
    if (fresh.SyncSelection == old.SyncSelection) return;
    if (!isValidSelection(old.syncCount, fresh.SyncSelection)) {
        // A refused mask is replaced in the client's block by the value in force, and does not
        // count as a change.
        fresh.SyncSelection = old.SyncSelection;
        return;
    }
    changed = true;
    if (listContains(DeviceMixerTable::restartOnSelection(), id)) restartNeeded = true;
}

bool DeviceMixer::applyDeviceMixer(const DeviceIdentity& id, const DeviceMixerInfo& current, DeviceMixerInfo& fresh,
                                   bool& restartNeeded) {
    bool changed = false;
    restartNeeded = false;
    fresh.syncCount = current.syncCount;
    std::memcpy(fresh.syncNames, current.syncNames, sizeof fresh.syncNames);

    // Must run before applySyncSelection, which checks the copied mask against the sync list. With
    // two names, 2 is accepted, while 4 falls back to the old sync selection, with the restart
    // still requested.
    if (listContains(DeviceMixerTable::restartOnSelection(), id) && fresh.In.selection != current.In.selection) {
        restartNeeded = changed = true;
        fresh.SyncSelection = fresh.In.selection;
    }

    // Both blocks must have the switch: the flag is not copied from current, so a client that
    // clears it leaves the switch untouched.
    if (current.switchPresent && fresh.switchPresent) {
        if (current.InputMonitoringASIOControlled != fresh.InputMonitoringASIOControlled) changed = true;
        if (current.InputMonitoringOn != fresh.InputMonitoringOn) {
            changed = true;
            // The leading :: picks the free findRow, which the member of the same name would
            // otherwise hide. A device without a row here gets its change reported but no request.
            if (const MonitoringSwitchRow* row =
                    ::findRow(DeviceMixerTable::monitoringSwitches(), id)) {
                const bool on = fresh.InputMonitoringOn != 0;
                uint8_t byte = on ? row->onByte : row->offByte;
                uint32_t length = 1;
                repeated(DeviceRequestPort::kOut, row->type, row->request, row->value, on ? row->onIndex : row->offIndex,
                         &byte, length);
            }
        }
    }

    if (listContains(DeviceMixerTable::routingSwitch(), id)) {
        if (current.RoutingArdent != fresh.RoutingArdent) changed = true;
        const bool set = fresh.RoutingArdent != 0;
        uint8_t byte = set ? 1 : 0;
        uint32_t length = 1;
        repeated(DeviceRequestPort::kOut, DeviceRequestPort::kVendor, 1, 0, set ? 4 : 2, &byte, length);
    }

    applyMixerGroup(current.Monitor, fresh.Monitor, changed);
    applyMixerGroup(current.In, fresh.In, changed);
    applyMixerGroup(current.Out, fresh.Out, changed);
    applySyncSelection(id, current, fresh, changed, restartNeeded);
    return changed || restartNeeded;
}
