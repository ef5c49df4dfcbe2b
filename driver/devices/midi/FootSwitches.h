// The TEAC US-3xx footswitches, reported by the device as controllers 105 (release) and 106 (press)
// with the switch number 1..3 as value; 106 with value 65 is a hold tick. They turn into notes or
// controller pairs by the mapping chosen with FootSwitchMode and FootSwitchFunction. Switch 1 in
// function 0 tells a short press from a long one: six hold ticks make it long.
#pragma once

#include <cstdint>

struct FootSwitchEvent {
    uint8_t status; // 0x90 note, 0xB0 controller
    uint8_t data1;
    uint8_t data2;
};

class FootSwitches {
public:
    static constexpr uint8_t kRelease = 105;
    static constexpr uint8_t kPress = 106;
    static constexpr uint8_t kHoldTick = 65;
    static constexpr uint32_t kMaxEvents = 3;

    void init(); // mapping 0, 0; idle

    // Events for one footswitch controller, in order; answers their number (0 for anything else).
    uint32_t onController(uint8_t controller, uint8_t value, FootSwitchEvent (&events)[kMaxEvents]);

    int32_t FootSwitchMode = 0;     // 0 notes, 1 controller pairs
    int32_t FootSwitchFunction = 0; // 0 or 1: which events the switches send
    int32_t footSwitchCountdown = -1; // switch 1 long-press countdown; -1 idle
};
