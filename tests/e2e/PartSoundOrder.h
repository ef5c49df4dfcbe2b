// What a unit was last told of one part's sound, read from the system-exclusive messages it got:
// either its edit buffer's dump or a parameter change of the part (F0 00 20 33 01 dd 70 part
// controller value F7). Packets are joined per cable; messages are taken in the order they ended.
#pragma once

#include "sim/MidiBrain.h"

#include <cstdint>
#include <map>
#include <vector>

namespace e2e {

// A page-A controller's byte in a single dump: after the dump's ten-byte head.
constexpr int kDumpControllerOffset = 10;

struct PartSound {
    bool dumpLast = false; // the part's edit-buffer dump came after every change of the controller
    int value = -1;        // the controller's last value, -1 when it never came
    int dumpValue = -1;    // the controller's byte in the part's last dump, -1 when none came
    // What the unit holds of the controller: the last change, or the dump that came after it.
    int held() const { return dumpLast ? dumpValue : value; }
};

inline PartSound lastPartSound(const sim::RecordingBrain& brain, int part, int controller) {
    PartSound last;
    std::map<uint8_t, std::vector<uint8_t>> open;
    for (const auto& e : brain.events()) {
        if (e.path != sim::MidiPath::DataPipe) continue;
        std::vector<uint8_t>& m = open[e.cable];
        for (uint8_t b : e.bytes) {
            if (b == 0xF0) m.clear();
            if (b >= 0xF8) continue;
            m.push_back(b);
            if (b != 0xF7 || m.size() < 11 || m[0] != 0xF0 || m[1] != 0x00 || m[2] != 0x20 || m[3] != 0x33)
                continue;
            if (m[6] == 0x10 && m[7] == 0x00 && m[8] == part && m.size() > 200 &&
                m.size() > size_t(kDumpControllerOffset + controller)) {
                last.dumpLast = true;
                last.dumpValue = m[size_t(kDumpControllerOffset + controller)];
            }
            if (m.size() == 11 && m[6] == 0x70 && m[7] == part && m[8] == controller) {
                last.dumpLast = false;
                last.value = m[9];
            }
            m.clear();
        }
    }
    return last;
}

} // namespace e2e
