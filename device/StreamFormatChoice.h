// Which stream configuration a device runs at a sample rate. What a device can stream comes from
// the driver's descriptor summary (DeviceDescriptorInfo): per configuration, a flag for every
// rate, resolution and channel count in each direction. The choice prefers the one remembered for
// the rate under the ASIO settings key ("Last_<rate>") while the device still offers it; otherwise
// every combination is scored (many channels, high resolution, equal resolutions both ways, the
// channel counts in use) and the best that fits the bus bandwidth wins.
//
// Every count in the summary and every remembered value is bounded before it indexes anything: a
// summary or a registry entry from a faulty or hostile source gives a refusal, never a read
// outside the records.
#pragma once

#include "driver/core/DeviceIdentity.h"
#include "driver/core/DriverInterface.h"

#include <cstdint>

class AsioRegistry;
class HVDeviceProxy;

inline constexpr int kStreamRateCount = 7;       // 32, 44.1, 48, 88.2, 96, 176.4, 192 kHz
inline constexpr int kStreamResolutionCount = 4; // 16, 20, 24, 32 bits
inline constexpr int kStreamChannelCount = 32;   // index c: c + 1 channels
inline constexpr int kStreamConfigurationCount = 4;

// 44,100 for an unlisted index.
int32_t rateForIndex(int index);
// 1 (44.1 kHz) for an unlisted rate.
int indexForRate(int32_t rate);
bool isListedRate(int32_t rate);
// 16, 20, 24, 32; -1 for another index.
int bitsForResolution(int resolution);
// -1 for bits other than 16, 20, 24, 32.
int resolutionForBits(int32_t bits);

struct StreamFormatSlot {
    using Flags = uint8_t[kStreamRateCount][kStreamResolutionCount][kStreamChannelCount];
    using Scores = int32_t[kStreamRateCount][kStreamResolutionCount][kStreamChannelCount];
    Flags output;
    Flags input;
    Scores outputScore;
    Scores inputScore;
    Scores outputBonus;
    Scores inputBonus;
};
static_assert(sizeof(StreamFormatSlot) == 16128 && offsetof(StreamFormatSlot, outputScore) == 1792);

struct StreamFormatTable {
    uint32_t configurationCount; // covered configurations, at most 4
    StreamFormatSlot configurations[kStreamConfigurationCount];
};
static_assert(sizeof(StreamFormatTable) == 64516 && offsetof(StreamFormatTable, configurations) == 4);

// The driver's search result has the same shape: found, configuration, interface and
// alternate-setting slots, rate, bits and channels.
using StreamFormatMatch = FindFormatResult;

// The first alternate setting of `configuration` that streams `channels` x `bits` at `rate` in the
// asked direction. Not found for a configuration the summary does not cover.
StreamFormatMatch findStreamFormat(const DeviceDescriptorInfo& descriptor, uint32_t configuration,
                                   uint32_t rate, uint8_t bits, uint8_t channels, bool discreteOnly,
                                   bool output);
// Zero-fills the table, then sets the flag of every format findStreamFormat finds.
void buildFormatTable(const DeviceDescriptorInfo& descriptor, StreamFormatTable& table);
// Any flag of the rate index in any covered configuration, either direction.
bool tableHasRate(const StreamFormatTable& table, int rateIndex);

// Bytes per millisecond of one direction; bandwidthLimit for an index outside the tables.
int32_t streamBandwidth(int rateIndex, int resolution, int channelIndex, bool highSpeed);
// 24,552 bytes per millisecond at high speed, 800 at full speed.
int32_t bandwidthLimit(bool highSpeed);

// The choice remembered for a rate ("IN_CHA", "IN_RES", "OUT_CHA", "OUT_RES", "CONFIG").
struct RememberedFormat {
    bool present = false;
    int32_t inChannels = 99;
    int32_t inBits = 99;
    int32_t outChannels = 99;
    int32_t outBits = 99;
    int32_t configuration = 99;
};
// All five values under "Last_<rate>", or the built-in default of the output-only devices.
RememberedFormat readRememberedFormat(const AsioRegistry& settingsKey, int32_t rate,
                                      const DeviceIdentity& id);
bool saveRememberedFormat(AsioRegistry& settingsKey, const CurrentConfig& config);

// Picks the configuration for `rate`; false when the device cannot stream at it or the settings
// cannot be read. `changed`: the result differs from the current settings in channels, bits or
// configuration (not in rate alone).
bool ChooseStreamFormat(HVDeviceProxy& device, int32_t rate, bool& changed, CurrentConfig& result,
                        const AsioRegistry& settingsKey);
// The same with the remembered choice given.
bool ChooseStreamFormat(HVDeviceProxy& device, int32_t rate, bool& changed, CurrentConfig& result,
                        const RememberedFormat& remembered);
