/*
 * Maps a USB identity to a TEAC model and turns reported switch bytes into notifications.
 * updateSwitches compares a new byte with the stored one, derives button edges and mode changes
 * from the difference, and reports them through Us3xxSwitchEvents. The stored byte is the shared
 * state, so the old modes have to be read before it is replaced.
 */
#include "driver/devices/Us3xxData.h"

#include "driver/core/DriverInterface.h"
#include "driver/core/Trace.h"
#include "driver/devices/DeviceRow.h"

namespace {

struct TeacRow {
    DeviceRow device;
    TeacModel model;
};
constexpr TeacRow kTeacModels[] = {
    {{0x0644, 0x8040}, TeacModel::kUs322},
    {{0x0644, 0x8041}, TeacModel::kUs366},
    {{0x0644, 0x8046}, TeacModel::kUs1200},
    {{0x0644, 0x8048}, TeacModel::kUh7000},
};

// A release this long after the press (in milliseconds) asks for the control panel.
constexpr uint64_t kPanelPressMinMs = 100;
constexpr uint64_t kPanelPressMaxMs = 1200;

} // namespace

TeacModel teacModel(const DeviceIdentity& id) {
    const TeacRow* row = findRow(std::span<const TeacRow>(kTeacModels), id);
    return row ? row->model : TeacModel::kNone;
}

bool Us3xxData::isStereoMixMode(uint16_t uh7kWIndex) const {
    switch (model) {
    case TeacModel::kUs322:
    case TeacModel::kUs366:
        return (switches & kStereoMix) != 0;
    case TeacModel::kUs1200:
    case TeacModel::kUh7000:
        return (uh7kWIndex & 0x40) != 0;
    default:
        return false;
    }
}

bool Us3xxData::is6ChannelOutMode() const {
    return (model == TeacModel::kUs322 || model == TeacModel::kUs366) && (switches & kSixChannelOut) != 0;
}

void Us3xxData::updateSwitches(uint8_t value, bool fromStream, uint16_t uh7kWIndex, Us3xxSwitchEvents& events) {
    // Runs before the equality return because a held button repeats the same byte: the press sets
    // state 1, and the next identical report moves it to 2.
    if (swStartCplState == 1 && !(value & kButton)) {
        swStartCplState = 2;
        driverTrace("mUs3xxData.swStartCplState\n");
    }
    if (value == switches) return;
    const bool stereoMixBefore = isStereoMixMode(uh7kWIndex);
    const bool sixChannelsBefore = is6ChannelOutMode();
    const uint8_t before = switches;
    switches = value;
    driverTrace("Switches changed to:%02X\n", value);
    bool notified = false;
    const bool uh7000 = model == TeacModel::kUh7000;
    // The button bit is 0 while pressed, so a rising bit is the release. The stored byte starts at
    // 0, which reads as pressed, so a first report with the button up also lands here.
    if (!(before & kButton) && (value & kButton)) {
        swStartCplState = 0;
        if (uh7000) {
            // 100 ns units divided by 10000 give milliseconds: a difference of 5,000,000 is 500
            // ms, inside the 100 to 1200 window.
            const uint64_t elapsedMs = (events.systemTime() - events.openCplPressTime()) / 10000;
            if (elapsedMs >= kPanelPressMinMs && elapsedMs <= kPanelPressMaxMs) {
                events.notify(kNotifyOpenControlPanel, 0);
                notified = true;
            }
        }
    } else if ((before & kButton) && !(value & kButton)) {
        if (swStartCplState == 0) swStartCplState = 1;
        if (uh7000) {
            events.openCplPressTime() = events.systemTime();
        } else {
            events.notify(kNotifyOpenControlPanel, 0);
            notified = true;
        }
    }
    if (uh7000 || model == TeacModel::kUs1200) {
        driverTrace("...ignore some switches...\n");
    } else if (stereoMixBefore != isStereoMixMode(uh7kWIndex) || sixChannelsBefore != is6ChannelOutMode()) {
        events.notify(kNotifyChannelModeChanged, 0);
        notified = true;
        if (fromStream) events.declareStreamBroken("US366 SWITCHES");
    }
    // Fallback for a change that sent nothing more specific, such as a UH-7000 press.
    if (!notified) events.notify(kNotifySwitchStateRead, 0);
}
