// Codecs between the host sample format (signed 32-bit, left-justified, interleaved frames) and the
// 512-byte DMA blocks of the bulk-streaming devices.
//
// Bit-sliced formats: each bit position of a wire byte (or 16-bit word) belongs to one channel, and
// a sample's bits run over consecutive bytes, most significant first. IN blocks hold 8 frames of 64
// bytes (up to 16 channels: even channels in bytes 0-23, odd ones in 32-55) or 4 frames of 128 bytes
// (up to 32 channels, 16-bit words: even group bytes 0-47, odd group 64-111); OUT blocks hold 10
// frames of 48 bytes in bytes 0-479 (even group 0-23, odd group 24-47), the rest of the block
// belongs to the bulk path. Carry encoders put a fifth lane in bit 4 of both groups, one of them
// from the previous frame. Device 0x0A4A:0xD064 uses little-endian words instead: 32-bit IN
// samples, 3-byte OUT samples, grouped by channel within 32-word (96-byte) groups.
//
// A codec given no record answers its full-block count and touches nothing. Decoders answer the
// 32-bit samples written, encoders the source bytes consumed. Every implementation of an entry
// produces the same bytes; the vector ones run only between the table's save and restore hooks.
#pragma once

#include <cstdint>

struct DmaCodecArgs {
    const void* source;  // a 512-byte block (decoders) or host frames (encoders)
    void* destination;   // host frames (decoders) or a 512-byte block (encoders)
    int32_t* carry;      // carry encoders only: the lane sample of the previous block's last frame
    uint64_t scratch[7]; // the codec's own
};

using DmaCodec = uint32_t (*)(DmaCodecArgs* args);
using FPStateHook = void (*)(void* area);

constexpr uint32_t kDmaBlockBytes = 512;
constexpr uint32_t kDmaOutAudioBytes = 480;     // bytes 480-511 of an OUT block are the bulk path's
constexpr uint32_t kFPStateAreaBytes = 527;     // a 512-byte FXSAVE image at a 16-byte boundary
constexpr uint32_t kDmaCodecCount = 35;

enum DmaCodecEntry : uint32_t {
    kDmaDecodeD064x8 = 0,
    kDmaDecodeD064x16 = 1,
    kDmaDecodeD064x32 = 2,
    kDmaEncodeD064x8 = 3,
    kDmaEncodeD064x16 = 4,
    kDmaEncodeD064x32 = 5,
    kDmaDecode2 = 6,   // 6..13: 2, 4, ..., 16 channels in 16-channel frames
    kDmaDecode18 = 14, // 14..21: 18, 20, ..., 32 channels in 32-channel frames
    kDmaEncode2 = 22,  // 22..29: 2, 4, ..., 16 channels
    kDmaEncode8Mode0 = 30,
    kDmaEncode8Mode1 = 31,
    kDmaEncode8Mode2 = 32,
    kDmaEncode8Mode3 = 33,
    kDmaEncode10Carry = 34,
};

// The entry of the bit-sliced decoder or encoder for an even channel count (2..32 resp. 2..16).
constexpr uint32_t dmaDecodeEntry(uint32_t channels) {
    return channels <= 16 ? kDmaDecode2 + channels / 2 - 1 : kDmaDecode18 + (channels - 18) / 2;
}
constexpr uint32_t dmaEncodeEntry(uint32_t channels) {
    return kDmaEncode2 + channels / 2 - 1;
}

// The global table: 35 codecs, then the save and restore hooks. Zero until selectDMACodecs.
struct DmaCodecSlots {
    DmaCodec codecs[kDmaCodecCount];
    FPStateHook saveFPState;
    FPStateHook restoreFPState;
};
extern DmaCodecSlots DmaCodecTable;

// Fills DmaCodecTable (kind 0) with the fastest implementations this processor runs. Called once at
// driver entry, before any device exists.
void selectDMACodecs(uint32_t kind);

// Asks the processor: 1 SSE, 2 SSE2, 3 SSE3, 4 what the phono filter needs (SSE2 doubles and FXSAVE
// to keep them across the hooks). Any other level is absent.
bool cpuHasLevel(uint32_t level);

// The hooks: the complete x87/SSE state (FXSAVE image) at the first 16-byte boundary of an area of at
// least kFPStateAreaBytes; save and restore on the same thread with the same area.
void saveFPState(void* area);
void restoreFPState(void* area);
void noOperation(void* area);

// Implementation paths. The plain path is the reference; a path the processor lacks has no entries.
enum class DmaCodecPath : uint32_t { Plain, Sse2, Avx2, Avx512 };
constexpr uint32_t kDmaCodecPathCount = 4;
const char* dmaCodecPathName(DmaCodecPath path);
bool dmaCodecPathAvailable(DmaCodecPath path);
// The 35 entries of a path; an entry the path does not implement itself is the plain one.
const DmaCodec* dmaCodecEntries(DmaCodecPath path);
// The widest path the processor runs.
DmaCodecPath bestDmaCodecPath();

// The reference implementations, under the entries' names.
uint32_t dmaDecodeD064x8(DmaCodecArgs* args);
uint32_t dmaDecodeD064x16(DmaCodecArgs* args);
uint32_t dmaDecodeD064x32(DmaCodecArgs* args);
uint32_t dmaEncodeD064x8(DmaCodecArgs* args);
uint32_t dmaEncodeD064x16(DmaCodecArgs* args);
uint32_t dmaEncodeD064x32(DmaCodecArgs* args);
uint32_t dmaDecode2(DmaCodecArgs* args);
uint32_t dmaDecode4(DmaCodecArgs* args);
uint32_t dmaDecode6(DmaCodecArgs* args);
uint32_t dmaDecode8(DmaCodecArgs* args);
uint32_t dmaDecode10(DmaCodecArgs* args);
uint32_t dmaDecode12(DmaCodecArgs* args);
uint32_t dmaDecode14(DmaCodecArgs* args);
uint32_t dmaDecode16(DmaCodecArgs* args);
uint32_t dmaDecode18(DmaCodecArgs* args);
uint32_t dmaDecode20(DmaCodecArgs* args);
uint32_t dmaDecode22(DmaCodecArgs* args);
uint32_t dmaDecode24(DmaCodecArgs* args);
uint32_t dmaDecode26(DmaCodecArgs* args);
uint32_t dmaDecode28(DmaCodecArgs* args);
uint32_t dmaDecode30(DmaCodecArgs* args);
uint32_t dmaDecode32(DmaCodecArgs* args);
uint32_t dmaEncode2(DmaCodecArgs* args);
uint32_t dmaEncode4(DmaCodecArgs* args);
uint32_t dmaEncode6(DmaCodecArgs* args);
uint32_t dmaEncode8(DmaCodecArgs* args);
uint32_t dmaEncode10(DmaCodecArgs* args);
uint32_t dmaEncode12(DmaCodecArgs* args);
uint32_t dmaEncode14(DmaCodecArgs* args);
uint32_t dmaEncode16(DmaCodecArgs* args);
uint32_t dmaEncode8Mode0(DmaCodecArgs* args);
uint32_t dmaEncode8Mode1(DmaCodecArgs* args);
uint32_t dmaEncode8Mode2(DmaCodecArgs* args);
uint32_t dmaEncode8Mode3(DmaCodecArgs* args);
uint32_t dmaEncode10Carry(DmaCodecArgs* args);
