// The system-exclusive records of a remote template, as the synthesizer, the ".vrt" files and the
// template cache carry them. Every record starts F0 00 20 33 01 10 13 (manufacturer, product,
// device id 10, message 13), then the template number 0..31.
//
// Template record, 28 bytes:
//   7 template, 8 0x20 (marks the template record), 9..24 name (ASCII, ends at a zero byte),
//   25 flags (bit 0: "Enable MIDI Channel"; bit 7 is 0), 26 reserved, 27 F7.
//   A 27-byte form (no flags byte: its reserved byte at 25) is widened by inserting 0 at 25.
// Knob record, 65 bytes:
//   7 template, 8 knob 0..31, 9..18 name (ASCII, blank-padded), 19 behaviour low 4 bits, 20 high
//   4 bits, 21..22 reserved, 23..62 MIDI string: up to 20 bytes as nibble pairs, low nibble first;
//   the pair 14, 15 (FE) ends the string, 15, 15 (FF) is the knob value's placeholder; 63 reserved,
//   64 F7.
// Reserved bytes are kept and sent on as they came.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace RemoteTemplateRecords {

constexpr int kTemplates = 32;
constexpr int kKnobs = 32;

constexpr uint8_t kHeader[7] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x13};
constexpr size_t kHeaderLength = sizeof kHeader;
constexpr size_t kTemplateAt = 7;

constexpr size_t kTemplateLength = 28;
constexpr size_t kShortTemplateLength = 27;
constexpr size_t kMarkAt = 8;
constexpr uint8_t kTemplateMark = 0x20;
constexpr size_t kTemplateNameAt = 9;
constexpr size_t kTemplateNameLength = 16;
constexpr size_t kFlagsAt = 25;
constexpr uint8_t kChannelFlag = 0x01;
constexpr uint8_t kFlagsTopBit = 0x80;
static_assert(kTemplateNameAt + kTemplateNameLength == kFlagsAt, "the flags follow the name");
static_assert(kFlagsAt + 3 == kTemplateLength, "flags, reserved byte, F7");

constexpr size_t kKnobLength = 65;
constexpr size_t kKnobAt = 8;
constexpr size_t kKnobNameAt = 9;
constexpr size_t kKnobNameLength = 10;
constexpr size_t kBehaviourLowAt = 19;
constexpr size_t kBehaviourHighAt = 20;
constexpr size_t kStringAt = 23;
constexpr size_t kStringBytes = 20;
constexpr size_t kStringNibbles = 2 * kStringBytes;
static_assert(kKnobNameAt + kKnobNameLength == kBehaviourLowAt, "the behaviour follows the name");
static_assert(kStringAt + kStringNibbles + 2 == kKnobLength, "string, reserved byte, F7");

// MIDI string bytes.
constexpr uint8_t kPlaceholder = 0xFF;
constexpr uint8_t kEndLow = 0x0E;
constexpr uint8_t kEndHigh = 0x0F;

using TemplateRecord = std::array<uint8_t, kTemplateLength>;
using KnobRecord = std::array<uint8_t, kKnobLength>;

// The defaults of a fresh store: "Init Template   ", no flags; knobs without name, behaviour 0 and
// an empty string.
TemplateRecord defaultTemplate(int t);
KnobRecord defaultKnob(int t, int n);

bool hasHeader(const uint8_t* data, size_t length);

} // namespace RemoteTemplateRecords
