// Any bytes the host sends reach the virtual unit's voice renderer: whole or broken channel and
// system-exclusive messages, on any stream and at any sample, then rendered. Parts stay in their
// ranges, voices within their count, and every sample is finite and within the clipping the unit
// applies later (no more than every voice of every part at full level).
#include "fuzz/FuzzCheck.h"
#include "sim/VoiceRenderer.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {
using fuzzing::check;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::VoiceRenderer r;
    std::vector<double> out(64 * sim::VoiceRenderer::kChannels);
    uint64_t at = 0;
    size_t pos = 0;
    // Each piece: a stream byte, a length byte (1..16) and that many bytes; a render after each.
    while (pos + 2 <= size) {
        const unsigned stream = data[pos];
        const size_t n = std::min<size_t>(1 + data[pos + 1] % 16, size - pos - 2);
        pos += 2;
        if (n == 0) break;
        r.receive(stream, std::span<const uint8_t>(data + pos, n), at + (data[pos] & 0x1F));
        pos += n;
        const size_t frames = 1 + (n * 7) % 64;
        r.render(at, frames, (stream & 1) ? 48000 : 44100, out);
        at += frames;
        for (size_t i = 0; i < frames * sim::VoiceRenderer::kChannels; ++i)
            check(std::isfinite(out[i]) && std::fabs(out[i]) <= sim::VoiceRenderer::kParts *
                                                                     sim::VoiceRenderer::kVoicesPerPart *
                                                                     sim::VoiceRenderer::kVoiceLevel + 1e-9);
    }
    check(r.activeVoices() <= sim::VoiceRenderer::kParts * sim::VoiceRenderer::kVoicesPerPart);
    for (int p = 0; p < sim::VoiceRenderer::kParts; ++p) {
        check(r.part(p).channel <= 16);
        check(r.part(p).volume <= 127);
        check(r.part(p).output <= 17);
    }
    return 0;
}
