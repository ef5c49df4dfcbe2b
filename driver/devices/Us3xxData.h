// The TEAC US-3xx front panel as the driver sees it: the last switch byte the device reported, the
// panel value of its status stream, and the open-control-panel button's state machine. The switch
// byte carries the button (bit 1, 0 = pressed), the six-channel output mode (bit 3) and the
// stereo-mix mode (bit 4) of the US-322 and US-366; the US-1200 and UH-7000 keep their stereo-mix
// mode in the clock settings instead (bit 0x40 of UH7K_WINDEX).
#pragma once

#include "driver/core/DeviceIdentity.h"

#include <cstdint>

enum class TeacModel : uint8_t { kNone, kUs322, kUs366, kUs1200, kUh7000 };
TeacModel teacModel(const DeviceIdentity& id);

// What the switch machine asks of its device.
class Us3xxSwitchEvents {
public:
    virtual ~Us3xxSwitchEvents() = default;
    virtual void notify(uint32_t what, uint32_t value) = 0;
    // The stream restarts in the channel mode the switches now select.
    virtual void declareStreamBroken(const char* source) = 0;
    // System time in 100 ns units.
    virtual uint64_t systemTime() = 0;
    // Where the UH-7000's last press is stamped (the MIDI engine keeps it; every engine start clears it).
    virtual uint64_t& openCplPressTime() = 0;
};

struct Us3xxData {
    static constexpr uint8_t kButton = 0x02;
    static constexpr uint8_t kSixChannelOut = 0x08;
    static constexpr uint8_t kStereoMix = 0x10;

    void init(TeacModel teac) { *this = Us3xxData{}, model = teac; }
    bool isStereoMixMode(uint16_t uh7kWIndex) const;
    bool is6ChannelOutMode() const;
    // The state machine for one switch byte (`fromStream`: it came with the status stream).
    void updateSwitches(uint8_t value, bool fromStream, uint16_t uh7kWIndex, Us3xxSwitchEvents& events);

    TeacModel model = TeacModel::kNone;
    uint8_t switches = 0;
    int16_t panelValue = 0;
    uint8_t swStartCplState = 0; // 0 idle, 1 pressed, 2 still pressed at a later report
};
