#include "driver/devices/dsp/Us366Matrix.h"

namespace {

// The sum is exact (128 bits): gains come from user mode, and a sum of 64-bit products that wrapped
// would come out with the wrong sign instead of saturating.
template <int N> void matrixRow(Us366MatrixArgs* args) {
    constexpr __int128 kLimit = __int128{1} << 45;
    int32_t* out = args->output;
    const int32_t* in = args->input;
    for (uint32_t f = 0; f < args->frames; ++f, in += N, out += N) {
        __int128 acc = 0;
        for (int j = 0; j < N; ++j) acc += __int128{in[j]} * args->gains[j];
        if (acc >= kLimit) *out = 0x7FFFFF00;
        else if (acc < -kLimit) *out = static_cast<int32_t>(0x80000000u);
        else *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(acc) >> 14) & 0xFFFFFF00u);
    }
}

} // namespace

void us366MatrixRow2(Us366MatrixArgs* args) {
    matrixRow<2>(args);
}

void us366MatrixRow4(Us366MatrixArgs* args) {
    matrixRow<4>(args);
}

void us366MatrixRow6(Us366MatrixArgs* args) {
    matrixRow<6>(args);
}
