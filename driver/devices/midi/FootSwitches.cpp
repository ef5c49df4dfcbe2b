#include "driver/devices/midi/FootSwitches.h"

namespace {

class Events {
public:
    explicit Events(FootSwitchEvent (&events)[FootSwitches::kMaxEvents]) : mEvents(events) {}
    void note(uint8_t key, uint8_t velocity) { add(0x90, key, velocity); }
    void controller(uint8_t number, uint8_t value) { add(0xB0, number, value); }
    // Controller pair v: controller 15 with 14, then controller 47 with v.
    void pair(uint8_t v) {
        controller(15, 14);
        controller(47, v);
    }
    void noteOnOff(uint8_t key) {
        note(key, 127);
        note(key, 0);
    }
    uint32_t count() const { return mCount; }

private:
    void add(uint8_t status, uint8_t d1, uint8_t d2) {
        if (mCount < FootSwitches::kMaxEvents) mEvents[mCount++] = {status, d1, d2};
    }
    FootSwitchEvent (&mEvents)[FootSwitches::kMaxEvents];
    uint32_t mCount = 0;
};

} // namespace

void FootSwitches::init() {
    FootSwitchMode = 0;
    FootSwitchFunction = 0;
    footSwitchCountdown = -1;
}

namespace {

// Switches 2 and 3 by [FootSwitchFunction][switch - 2]: the note key (mode 0, velocity 127 on press,
// 0 on release) or the pair values on press and release (mode 1).
constexpr uint8_t kNoteKeys[2][2] = {{91, 92}, {94, 93}};
constexpr uint8_t kPairValues[2][2][2] = {{{65, 1}, {66, 2}}, {{68, 4}, {67, 3}}};

} // namespace

uint32_t FootSwitches::onController(uint8_t controller, uint8_t value, FootSwitchEvent (&events)[kMaxEvents]) {
    Events out(events);
    if (controller != kPress && controller != kRelease) return 0;
    const bool press = controller == kPress;
    const bool pairs = FootSwitchMode != 0;
    const int function = FootSwitchFunction != 0 ? 1 : 0;

    if (press && value == kHoldTick) {
        // Switch 1 held down in function 0: the sixth tick makes the press a long one.
        if (footSwitchCountdown > 0 && --footSwitchCountdown == 0) {
            if (pairs) {
                out.pair(67);
                out.controller(47, 3);
            } else {
                out.noteOnOff(93);
            }
            footSwitchCountdown = -1;
        }
        return out.count();
    }

    if (value == 2 || value == 3) {
        if (pairs) out.pair(kPairValues[function][value - 2][press ? 0 : 1]);
        else out.note(kNoteKeys[function][value - 2], press ? 127 : 0);
    } else if (value == 1 && function == 1) {
        if (pairs) out.pair(press ? 69 : 5);
        else out.note(95, press ? 127 : 0);
        if (!press) footSwitchCountdown = -1;
    } else if (value == 1 && press) {
        footSwitchCountdown = 6;
    } else if (value == 1) {
        // Released before the sixth tick: a short press.
        if (footSwitchCountdown > 0) {
            if (pairs) {
                out.pair(68);
                out.controller(47, 4);
            } else {
                out.noteOnOff(94);
            }
        }
        footSwitchCountdown = -1;
    }
    return out.count();
}
