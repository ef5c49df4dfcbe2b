// The global codec table, its filling at driver entry and the processor questions behind it.
#include "driver/devices/dsp/DmaCodecLayout.h"

#include <cpuid.h>
#include <cstdint>
#include <initializer_list>

DmaCodecSlots DmaCodecTable = {};

namespace {

struct CpuFeatures {
    bool sse = false, sse2 = false, sse3 = false, fxsr = false;
    bool avx2 = false;   // with the YMM state enabled by the system
    bool avx512 = false; // F, BW, VL, VBMI and GFNI, with the ZMM state enabled
};

CpuFeatures askProcessor() {
    CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Without leaf 1 the defaults stand and every feature counts as absent.
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    f.fxsr = d >> 24 & 1;
    f.sse = d >> 25 & 1;
    f.sse2 = d >> 26 & 1;
    f.sse3 = c & 1;
    const bool osxsave = c >> 27 & 1, avx = c >> 28 & 1;
    uint64_t xcr0 = 0;
    // XGETBV raises an invalid-opcode fault unless the system has enabled OSXSAVE. Skipping it
    // leaves xcr0 at 0, which rules out both AVX paths below.
    if (osxsave) {
        uint32_t lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        xcr0 = uint64_t{hi} << 32 | lo;
    }
    unsigned b7 = 0, c7 = 0;
    // Leaf 7 is read only if the processor reports it; otherwise b7 and c7 stay 0 and its features
    // read as absent.
    if (__get_cpuid_max(0, nullptr) >= 7) __cpuid_count(7, 0, a, b7, c7, d);
    // 0x6 stands for the XMM and YMM state; 0xE6 adds the mask registers and both parts of the ZMM
    // state. All bits must be set, since a processor feature is of no use while the system does
    // not keep its registers.
    const bool ymmState = (xcr0 & 0x6) == 0x6, zmmState = (xcr0 & 0xE6) == 0xE6;
    f.avx2 = avx && ymmState && (b7 >> 5 & 1);
    const bool avx512f = b7 >> 16 & 1, avx512bw = b7 >> 30 & 1, avx512vl = b7 >> 31 & 1;
    const bool vbmi = c7 >> 1 & 1, gfni = c7 >> 8 & 1;
    f.avx512 = f.avx2 && zmmState && avx512f && avx512bw && avx512vl && vbmi && gfni;
    return f;
}

const CpuFeatures& features() {
    // The processor is asked on the first call only; later calls reuse the answer.
    static const CpuFeatures f = askProcessor();
    return f;
}

} // namespace

bool cpuHasLevel(uint32_t level) {
    const CpuFeatures& f = features();
    switch (level) {
    case 1: return f.sse && f.fxsr;
    case 2: return f.sse2;
    case 3: return f.sse3;
    case 4: return f.sse2 && f.fxsr;
    default: return false;
    }
}

// Rounds up to a multiple of 16, as FXSAVE requires: an address ending in 1 moves up by 15, the
// worst case, hence 512 + 15 = 527 bytes. The same area always gives the same address, so restore
// finds what save wrote.
static uint8_t* fpArea(void* area) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(area) + 15) & ~uintptr_t{15});
}

void saveFPState(void* area) {
    // The memory clobber tells the compiler that the image is written, which the pointer operand
    // alone does not.
    __asm__ volatile("fxsave64 (%0)" : : "r"(fpArea(area)) : "memory");
}

void restoreFPState(void* area) {
    __asm__ volatile("fxrstor64 (%0)" : : "r"(fpArea(area)) : "memory");
}

void noOperation(void*) {}

const char* dmaCodecPathName(DmaCodecPath path) {
    switch (path) {
    case DmaCodecPath::Plain: return "plain";
    case DmaCodecPath::Sse2: return "sse2";
    case DmaCodecPath::Avx2: return "avx2";
    case DmaCodecPath::Avx512: return "avx512";
    }
    return "?";
}

bool dmaCodecPathAvailable(DmaCodecPath path) {
    switch (path) {
    case DmaCodecPath::Plain: return true;
    case DmaCodecPath::Sse2: return features().sse2;
    case DmaCodecPath::Avx2: return features().avx2;
    case DmaCodecPath::Avx512: return features().avx512;
    }
    return false;
}

const DmaCodec* dmaCodecEntries(DmaCodecPath path) {
    // An unavailable path answers null, so a caller that names a path itself must check before
    // indexing.
    if (!dmaCodecPathAvailable(path)) return nullptr;
    switch (path) {
    case DmaCodecPath::Plain: return dmaCodecEntriesPlain();
    case DmaCodecPath::Sse2: return dmaCodecEntriesSse2();
    case DmaCodecPath::Avx2: return dmaCodecEntriesAvx2();
    case DmaCodecPath::Avx512: return dmaCodecEntriesAvx512();
    }
    return nullptr;
}

DmaCodecPath bestDmaCodecPath() {
    // Ordered from widest to narrowest, because the first available path wins.
    for (DmaCodecPath p : {DmaCodecPath::Avx512, DmaCodecPath::Avx2, DmaCodecPath::Sse2}) {
        if (dmaCodecPathAvailable(p)) return p;
    }
    return DmaCodecPath::Plain;
}

void selectDMACodecs(uint32_t) {
    const DmaCodec* plain = dmaCodecEntriesPlain();
    // The table is made complete with plain codecs and callable hooks first, so the early return
    // below leaves no null entry.
    DmaCodecTable.saveFPState = noOperation;
    DmaCodecTable.restoreFPState = noOperation;
    for (uint32_t e = 0; e < kDmaCodecCount; ++e) DmaCodecTable.codecs[e] = plain[e];
    if (!cpuHasLevel(2)) return;
    // Vector codecs use registers the hooks save; every x64 processor gets here. A path that has no
    // word codecs of its own leaves entries 0-5 plain.
    DmaCodecTable.saveFPState = saveFPState;
    DmaCodecTable.restoreFPState = restoreFPState;
    // Never null here, because bestDmaCodecPath names only a path that is available.
    const DmaCodec* vector = dmaCodecEntries(bestDmaCodecPath());
    for (uint32_t e = 0; e < kDmaCodecCount; ++e) DmaCodecTable.codecs[e] = vector[e];
}
