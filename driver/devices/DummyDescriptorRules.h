// The rewrite rules of devices whose streaming interfaces are described incompletely or with vendor
// class codes: before the streaming search, the parsed configurations of such a device are changed
// so that the usable alternate settings look like audio-class streaming interfaces with
// FORMAT_TYPE_I formats, and the unusable ones disappear.
//
// A rule is a row: which devices it matches (and when: high speed only, with a clock source), whether
// the search goes on after it, and a short program of steps on the descriptor tree. The first
// matching rule that does not fall through ends the search. Steps are plain data; the interpreter
// beside the descriptor tree runs them and skips silently every step whose configuration, interface,
// alternate setting or format descriptor is missing.
#pragma once

#include "driver/devices/DeviceRow.h"

#include <cstdint>
#include <span>

// Rate bits of a step: bit 0 32 kHz, 1 44.1, 2 48, 3 88.2, 4 96, 5 176.4, 6 192, 7 352.8, 8 384.
enum DummyRate : uint16_t {
    kRate32k = 1,
    kRate44k = 2,
    kRate48k = 4,
    kRate88k = 8,
    kRate96k = 16,
    kRate176k = 32,
    kRate192k = 64,
};

// Where a step's channel count comes from.
struct DummyChannels {
    enum Kind : uint8_t {
        kFixed,        // count
        kHighSpeedOr2, // count at high speed, 2 otherwise
        kFirmwareIn,   // the input count the firmware reported (2 when it reported none)
        kFirmwareOut,  // the output count likewise
    };
    Kind kind = kFixed;
    uint8_t count = 0;
};

struct DummyStep {
    enum Kind : uint8_t {
        kMark,          // the alternate (0: the interface itself) becomes audio streaming
        kSetClass,      // bInterfaceClass of the alternate (0: the interface itself) becomes `bits`
        kWipe,          // the alternate (0: the whole interface with its alternates) is wiped
        kDummyFormat,   // the alternate becomes audio streaming; its format 0 (created) gets the format
        kSecondFormat,  // the alternate's format 1 gets the format, only when it already has one
        kFormat,        // format `formatIndex`: 0 is created when missing, n is appended when n exist
        kFixedFormat,   // format 0 (created) becomes the fixed 14-byte 2 x 24-bit descriptor
        kTrace,
    };
    Kind kind;
    uint8_t configuration; // position in the tree: 0 the first configuration
    uint8_t interfaceNumber;
    uint8_t alternate;
    uint8_t formatIndex;
    DummyChannels channels;
    uint8_t bits; // kSetClass: the class
    uint16_t rates;
    uint16_t highSpeedRates; // added at high speed
    const char* trace;
};

struct DummyRule {
    enum When : uint8_t {
        kAlways,
        kHighSpeed,
        kHighSpeedWithClockSource,  // and DeviceSpecific's clock source is not 0
        kInterfacesZeroAndOne,      // the parsed configuration has interfaces 0 and 1
        kBulkStreaming,             // a bulk-streaming device (which implies high speed)
        kAudioClassMarking,         // every device of that list (no devices of its own)
        kVendorProtocol,            // every vendor-protocol device (no devices of its own)
    };
    DeviceList devices; // the rule's devices, unless `when` names a list
    When when;
    bool fallsThrough;
    std::span<const DummyStep> steps;
    const char* name; // for traces and tests
};

namespace DummyDescriptorRules {
// Every rule in the order it is tried.
std::span<const DummyRule> rules();
// The fixed 14-byte format descriptor of the rules: 2 channels, 3-byte subframes, 24 bits, 44.1 and
// 48 kHz.
std::span<const uint8_t, 14> fixedStereo24();
} // namespace DummyDescriptorRules
