#include "driver/devices/GainMatrix8x8.h"

#include <cstring>

void GainMatrix8x8::clear() {
    std::memset(gains, 0, sizeof gains);
}

void GainMatrix8x8::setIdentity() {
    clear();
    for (int i = 0; i < 8; ++i)
        gains[i][i] = kUnity;
}

void GainMatrix8x8::setGain(int row, int column, int64_t gain) {
    __atomic_store_n(&gains[row][column], gain, __ATOMIC_RELAXED);
}

void GainMatrix8x8::stepToward(const GainMatrix8x8& target) {
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            int64_t& gain = gains[r][c];
            // The target may be written by a client request while the output path steps toward it:
            // each entry is read whole, and a half-written matrix is only a passing target.
            const int64_t want = __atomic_load_n(&target.gains[r][c], __ATOMIC_RELAXED);
            if (gain == want) continue;
            const int64_t step = (want - gain) / 16;
            gain = step == 0 ? want : gain + step;
        }
    }
}
