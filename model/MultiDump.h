// The synthesizer's multi dump (267 bytes): the arrangement of the 16 parts. Header F0 00 20 33 01,
// device id, 0x11; one checksum, as the short single dump's, at byte 265.
#pragma once

#include <cstdint>

namespace MultiDump {
constexpr int kLength = 267;
constexpr int kType = 6;
constexpr uint8_t kTypeValue = 0x11;
constexpr int kDetune = 137;       // + part: the part's detune
constexpr int kOutputSelect = 185; // + part: the part's output selection
constexpr int kChecksum = 265;     // over bytes 5..264
static_assert(kOutputSelect + 16 <= kChecksum && kDetune + 16 <= kOutputSelect,
              "per-part rows before the checksum");
static_assert(kChecksum + 2 == kLength, "checksum, then F7");
} // namespace MultiDump

// The built-in multi dump: the arrangement every part starts with, as the descriptions' defaults
// render it, checksum included.
extern const uint8_t initialMultiDump[MultiDump::kLength];
