/*
 * Finds a note by sliding a reference rendering of it along the recording and keeping the offset
 * where a scaled copy leaves the least energy unexplained. A parabola through the neighbouring
 * residuals refines that frame to a fraction. Levels are measured separately, by peakDbfs.
 */
#include "tools/orvix-demo/NoteOnset.h"

#include "sim/VoiceRenderer.h"

#include <algorithm>
#include <cmath>

double noteOnset(const std::vector<float>& output, uint8_t note, uint8_t velocity, uint32_t rate, int64_t near,
                 int range) {
    constexpr int64_t kBefore = 128, kAfter = 512;
    constexpr int kChannels = sim::VoiceRenderer::kChannels;
    sim::VoiceRenderer reference;
    reference.receive(0, std::vector<uint8_t>{0x90, note, velocity}, uint64_t(kBefore));
    std::vector<double> frames(size_t(kBefore + kAfter) * kChannels);
    reference.render(0, size_t(kBefore + kAfter), rate, frames);
    double rr = 0;
    for (int64_t i = 0; i < kBefore + kAfter; ++i) rr += std::pow(frames[size_t(i) * kChannels + 2], 2);
    double heard = 0;
    // With the best gain yr / rr, the leftover energy is yy - yr * yr / rr: an exact copy gives 0
    // at whatever level, an unrelated signal about 1.
    auto residual = [&](int64_t onset) {
        double yy = 0, yr = 0;
        for (int64_t i = 0; i < kBefore + kAfter; ++i) {
            const int64_t at = onset - kBefore + i;
            // Frames outside the recording count as silence.
            const double v = at >= 0 && at < int64_t(output.size()) ? output[size_t(at)] : 0.0;
            yy += v * v;
            yr += v * frames[size_t(i) * kChannels + 2];
        }
        heard = std::max(heard, yy);
        // Relative to what the window holds, so that silence is no match.
        return yy > 1e-12 ? (yy - yr * yr / rr) / yy : 1.0;
    };
    int64_t best = near - range;
    double bestResidual = residual(best);
    for (int64_t at = near - range + 1; at <= near + range; ++at) {
        const double r = residual(at);
        if (r < bestResidual) {
            best = at;
            bestResidual = r;
        }
    }
    if (heard <= 0) return -1;
    const double a = residual(best - 1), b = residual(best), c = residual(best + 1);
    const double denominator = a - 2 * b + c;
    // Residuals 0.3, 0.1 and 0.2 give 0.5 * 0.1 / 0.3, about 0.17 frames later; without upward
    // curvature the whole frame stands.
    return double(best) + (denominator > 0 ? 0.5 * (a - c) / denominator : 0.0);
}

double peakDbfs(const std::vector<float>& output, int64_t from, int64_t to) {
    double peak = 0;
    for (int64_t i = std::max<int64_t>(from, 0); i < to && i < int64_t(output.size()); ++i)
        peak = std::max(peak, double(std::fabs(output[size_t(i)])));
    // Zero has no logarithm, hence the fixed floor; a peak of 0.5 gives about -6.
    return peak > 0 ? 20 * std::log10(peak) : -200.0;
}
