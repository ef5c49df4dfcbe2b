/*
 * Turns a device's descriptor summary into flags of what it can stream, then picks one pair of
 * input and output formats for a rate. buildFormatTable sets the flags with offersRate and
 * streamsDirection, the tests findStreamFormat also uses for a single format. ChooseStreamFormat
 * gets the table from the device, has fillScores rate the cells of one rate, and lets
 * searchConfiguration go through the pairs, carrying one best candidate over the configurations. A
 * remembered format that the table still offers takes the place of that candidate.
 */
#include "device/StreamFormatChoice.h"

#include "device/AsioRegistry.h"
#include "device/ClientDeviceLists.h"
#include "device/HVDeviceProxy.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kRates[kStreamRateCount] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
constexpr int kBits[kStreamResolutionCount] = {16, 20, 24, 32};
// Bytes per millisecond per byte of a frame, by rate index (a 44.1 kHz frame can take 45 per ms).
constexpr int32_t kFramesPerMs[kStreamRateCount] = {32, 45, 48, 89, 96, 177, 192};
// 20-bit samples are counted as 3 bytes, so they cost as much bandwidth as 24-bit ones.
constexpr int32_t kBytesPerSample[kStreamResolutionCount] = {2, 3, 3, 4};

// Larger counts are cut, not refused: of 40 claimed formats the first 16 are visited.
constexpr uint32_t kMaxInterfaces = 16;
constexpr uint32_t kMaxFormats = 16;
constexpr uint32_t kMaxEndpoints = 4;
constexpr uint32_t kMaxRates = 16;

uint32_t coveredConfigurations(const DeviceDescriptorInfo& d) {
    return std::min<uint32_t>(d.configurationCount, kStreamConfigurationCount);
}

DeviceIdentity identityOf(const DeviceDescriptorInfo& d) {
    return {d.vendorId, d.productId, d.bcdDevice};
}

// Calls visit(interface slot, format slot, interface, format) for every alternate setting of a
// configuration, counts bounded, until it answers true.
template <class Visit> void forEachFormat(const ConfigInfo& config, Visit visit) {
    const uint32_t interfaces = std::min<uint32_t>(config.interfaceCount, kMaxInterfaces);
    for (uint32_t i = 0; i < interfaces; ++i) {
        const InterfaceInfo& interface = config.interfaces[i];
        const uint32_t formats = std::min<uint32_t>(interface.formatCount, kMaxFormats);
        for (uint32_t f = 0; f < formats; ++f)
            if (visit(i, f, interface, interface.formats[f])) return;
    }
}

bool offersRate(const AltSettingFormat& format, uint32_t rate, bool discreteOnly) {
    // A continuous format takes any rate between its limits, both included, unless discreteOnly is
    // set: 32,000 to 96,000 accepts 44,100. Otherwise the exact rate must be in the list.
    if (format.continuous) return !discreteOnly && format.lowerRate <= rate && rate <= format.upperRate;
    const uint32_t count = std::min<uint32_t>(format.rateCount, kMaxRates);
    return std::find(format.rates, format.rates + count, rate) != format.rates + count;
}

// Whether an alternate setting with a matching format streams in the asked direction.
bool streamsDirection(const DeviceIdentity& id, const InterfaceInfo& interface,
                      const AltSettingFormat& format, bool output) {
    // For these devices the interface number gives the direction, 0 for output and 1 for input,
    // and only alternate setting 1 counts; the endpoints are not looked at.
    if (isListedDevice(kDirectionByInterfaceDevices, id))
        return interface.bInterfaceNumber == (output ? 0 : 1) && format.bAlternateSetting == 1;
    if (!output && isBulkStreamingDevice(id, true) && interface.bInterfaceNumber != 1) return false;
    const uint32_t endpoints = std::min<uint32_t>(format.endpointCount, kMaxEndpoints);
    for (uint32_t e = 0; e < endpoints; ++e) {
        const AltSettingEndpoint& endpoint = format.endpoints[e];
        // Bit 7 of a USB endpoint address is clear for output and set for input: 0x01 streams out,
        // 0x81 in. Endpoints with packets of 3 bytes or less do not count.
        if (endpoint.wMaxPacketSize > 3 && ((endpoint.bEndpointAddress & 0x80) == 0) == output) return true;
    }
    return false;
}

// Must run for the same rate index before searchConfiguration reads the slot. A missing format
// scores 1, the neutral factor, so a one-way pair keeps the other side's score. 24-bit stereo (r =
// 2, c = 1) scores 3 * 2 = 6.
void fillScores(StreamFormatSlot& slot, int b, const CurrentConfig& settings) {
    for (int r = 0; r < kStreamResolutionCount; ++r)
        for (int c = 0; c < kStreamChannelCount; ++c) {
            const bool out = slot.output[b][r][c];
            const bool in = slot.input[b][r][c];
            slot.outputScore[b][r][c] = out ? (r + 1) * (c + 1) : 1;
            slot.inputScore[b][r][c] = in ? (r + 1) * (c + 1) : 1;
            // The two bonuses are multiplied later, so they count only when both directions match
            // the channel counts in use: 100 * 100 = 10,000, otherwise 0.
            slot.outputBonus[b][r][c] = out && c + 1 == settings.outChannels ? 100 : 0;
            slot.inputBonus[b][r][c] = in && c + 1 == settings.inChannels ? 100 : 0;
        }
}

// Resolutions and channels are table indexes, not bits and counts. For a direction that streams
// nothing they point at an empty cell, so its flag must be read before they are used.
struct Candidate {
    int32_t score = 0;
    int configuration = 0;
    int inResolution = 0, inChannel = 0, outResolution = 0, outChannel = 0;
};

// best lives across calls and gives way only to a higher score, so on a tie the pair visited first
// stays. Channels run downwards in the outer loops: with output alone, 6 channels at 16 bits (1 *
// 6) win over 2 channels at 24 bits (3 * 2).
void searchConfiguration(StreamFormatTable& table, int config, int b, bool highSpeed, Candidate& best) {
    const StreamFormatSlot& slot = table.configurations[config];
    const int32_t limit = bandwidthLimit(highSpeed);
    // The best an output can add: an input row that cannot beat the best score even with it is
    // skipped whole (the order and the ties come out the same).
    int32_t topOutputScore = 0, topOutputBonus = 0;
    for (int r = 0; r < kStreamResolutionCount; ++r)
        for (int c = 0; c < kStreamChannelCount; ++c) {
            topOutputScore = std::max(topOutputScore, slot.outputScore[b][r][c]);
            topOutputBonus = std::max(topOutputBonus, slot.outputBonus[b][r][c]);
        }
    for (int ic = kStreamChannelCount - 1; ic >= 0; --ic)
        for (int ir = kStreamResolutionCount - 1; ir >= 0; --ir) {
            const bool in = slot.input[b][ir][ic];
            const int32_t inScore = slot.inputScore[b][ir][ic];
            const int32_t inBonus = slot.inputBonus[b][ir][ic];
            // The highest output score and bonus may sit in different cells, so this bound can be
            // too high but never too low, and no winner is skipped.
            if (topOutputScore * inScore * (in ? 4 : 1) + topOutputBonus * inBonus <= best.score) continue;
            const int32_t inBandwidth = in ? streamBandwidth(b, ir, ic, highSpeed) : 0;
            for (int oc = kStreamChannelCount - 1; oc >= 0; --oc)
                for (int orr = kStreamResolutionCount - 1; orr >= 0; --orr) {
                    const bool out = slot.output[b][orr][oc];
                    int32_t s = slot.outputScore[b][orr][oc] * inScore;
                    // 24-bit stereo both ways gives 6 * 6 * 4 = 144, or 10,144 with the bonus. The
                    // bonus is not absolute: 32 channels at 24 bits both ways reach 96 * 96 * 4 =
                    // 36,864 without it.
                    if (ir == orr && in && out) s *= 4;
                    const int32_t bonus = slot.outputBonus[b][orr][oc] * inBonus;
                    if (bonus > 0) s += bonus;
                    if (s <= best.score) continue;
                    const int32_t outBandwidth = out ? streamBandwidth(b, orr, oc, highSpeed) : 0;
                    // 24-bit stereo at 96 kHz needs 2 * 3 * 96 = 576 each way; at full speed 1,152
                    // is over 800, so that pair is passed over and a smaller or one-way one can
                    // still win.
                    if (inBandwidth + outBandwidth > limit) continue;
                    best = {s, config, ir, ic, orr, oc};
                }
        }
}

// A remembered direction is usable when it streams nothing or the table still offers it; either way
// its resolution is one a configuration can have.
bool usableDirection(const StreamFormatTable& table, int config, int b, int32_t channels, int32_t bits,
                     bool output) {
    const int r = resolutionForBits(bits);
    if (r < 0) return false;
    if (channels == 0) return true;
    if (channels < 1 || channels > kStreamChannelCount) return false;
    const StreamFormatSlot& slot = table.configurations[config];
    return (output ? slot.output : slot.input)[b][r][channels - 1] != 0;
}

bool usableRemembered(const StreamFormatTable& table, int b, const RememberedFormat& m) {
    // A stored value of 0x80000000 or more arrives here as a negative number. The table's flags
    // decide below; score and bandwidth play no part.
    if (!m.present || m.configuration < 0 ||
        static_cast<uint32_t>(m.configuration) >= table.configurationCount)
        return false;
    // A choice that streams nothing either way is no stream configuration.
    if (m.inChannels == 0 && m.outChannels == 0) return false;
    return usableDirection(table, m.configuration, b, m.inChannels, m.inBits, false) &&
           usableDirection(table, m.configuration, b, m.outChannels, m.outBits, true);
}

// Reading and saving both build the subkey name here, so they meet at the same key, such as
// Last_48000. The longest int32_t takes 17 bytes with prefix and final zero.
void formatName(char (&name)[32], int32_t rate) {
    std::snprintf(name, sizeof name, "Last_%d", rate);
}

} // namespace

int32_t rateForIndex(int index) {
    return index >= 0 && index < kStreamRateCount ? kRates[index] : 44100;
}

int indexForRate(int32_t rate) {
    for (int i = 0; i < kStreamRateCount; ++i)
        if (kRates[i] == rate) return i;
    return 1;
}

// indexForRate returns 1 for 44,100 and for an unlisted rate alike; this tells the two apart.
bool isListedRate(int32_t rate) {
    return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

int bitsForResolution(int resolution) {
    return resolution >= 0 && resolution < kStreamResolutionCount ? kBits[resolution] : -1;
}

int resolutionForBits(int32_t bits) {
    for (int r = 0; r < kStreamResolutionCount; ++r)
        if (kBits[r] == bits) return r;
    return -1;
}

StreamFormatMatch findStreamFormat(const DeviceDescriptorInfo& descriptor, uint32_t configuration,
                                   uint32_t rate, uint8_t bits, uint8_t channels, bool discreteOnly,
                                   bool output) {
    // Rate, bits and channels are echoed even when nothing matches, so only found tells success.
    // The slots set below are positions in the summary's arrays, not USB interface or
    // alternate-setting numbers.
    StreamFormatMatch match{};
    match.rate = rate;
    match.bits = bits;
    match.channels = channels;
    if (configuration >= coveredConfigurations(descriptor)) return match;
    const DeviceIdentity id = identityOf(descriptor);
    forEachFormat(
        descriptor.configurations[configuration],
        [&](uint32_t i, uint32_t f, const InterfaceInfo& interface, const AltSettingFormat& format) {
            if (format.bitResolution != bits || format.channels != channels ||
                !offersRate(format, rate, discreteOnly) || !streamsDirection(id, interface, format, output))
                return false;
            match.found = 1;
            match.configuration = static_cast<uint16_t>(configuration);
            match.interfaceSlot = static_cast<uint16_t>(i);
            match.formatSlot = static_cast<uint16_t>(f);
            return true;
        });
    return match;
}

void buildFormatTable(const DeviceDescriptorInfo& descriptor, StreamFormatTable& table) {
    std::memset(&table, 0, sizeof table);
    // Each alternate setting marks the formats it streams; a flag then says what findStreamFormat
    // would find, in one pass over the summary instead of one search per flag.
    const DeviceIdentity id = identityOf(descriptor);
    const uint32_t configs = coveredConfigurations(descriptor);
    for (uint32_t c = 0; c < configs; ++c) {
        table.configurationCount = c + 1;
        StreamFormatSlot& slot = table.configurations[c];
        forEachFormat(descriptor.configurations[c], [&](uint32_t, uint32_t, const InterfaceInfo& interface,
                                                        const AltSettingFormat& format) {
            const int r = resolutionForBits(format.bitResolution);
            if (r < 0 || format.channels < 1 || format.channels > kStreamChannelCount) return false;
            const int ch = format.channels - 1;
            const bool out = streamsDirection(id, interface, format, true);
            const bool in = streamsDirection(id, interface, format, false);
            for (int b = 0; b < kStreamRateCount; ++b) {
                // One alternate setting can mark several rates: a continuous range of 44,100 to
                // 96,000 sets rate indexes 1 to 4.
                if (!offersRate(format, static_cast<uint32_t>(kRates[b]), false)) continue;
                if (out) slot.output[b][r][ch] = 1;
                if (in) slot.input[b][r][ch] = 1;
            }
            // Never true, so the pass does not stop early, where findStreamFormat ends at its
            // first match.
            return false;
        });
    }
}

bool tableHasRate(const StreamFormatTable& table, int b) {
    if (b < 0 || b >= kStreamRateCount) return false;
    // Capped again, so that reading stays inside the four slots whatever count the table carries.
    const uint32_t configs = std::min<uint32_t>(table.configurationCount, kStreamConfigurationCount);
    for (uint32_t c = 0; c < configs; ++c)
        for (int r = 0; r < kStreamResolutionCount; ++r)
            for (int ch = 0; ch < kStreamChannelCount; ++ch)
                if (table.configurations[c].output[b][r][ch] || table.configurations[c].input[b][r][ch])
                    return true;
    return false;
}

int32_t bandwidthLimit(bool highSpeed) {
    return highSpeed ? 24552 : 800;
}

int32_t streamBandwidth(int rateIndex, int resolution, int channelIndex, bool highSpeed) {
    // highSpeed matters only for this fallback, which uses up the whole limit and leaves no room
    // for the other direction.
    if (resolution < 0 || resolution >= kStreamResolutionCount || rateIndex < 0 ||
        rateIndex >= kStreamRateCount)
        return bandwidthLimit(highSpeed);
    return (channelIndex + 1) * kBytesPerSample[resolution] * kFramesPerMs[rateIndex];
}

RememberedFormat readRememberedFormat(const AsioRegistry& settingsKey, int32_t rate,
                                      const DeviceIdentity& id) {
    char name[32];
    formatName(name, rate);
    const auto key = settingsKey.subKey(name);
    uint32_t v[5];
    // Every value is read (each falls back to 99 on its own); the format counts only with all five.
    const char* const names[5] = {"IN_CHA", "IN_RES", "OUT_CHA", "OUT_RES", "CONFIG"};
    bool present = true;
    // The call stands before "&& present"; the other way round, the first missing value would stop
    // the later reads.
    for (int i = 0; i < 5; ++i)
        present = key->readDword(names[i], v[i], 99) && present;
    RememberedFormat m;
    if (present) {
        m = {true,
             static_cast<int32_t>(v[0]),
             static_cast<int32_t>(v[1]),
             static_cast<int32_t>(v[2]),
             static_cast<int32_t>(v[3]),
             static_cast<int32_t>(v[4])};
    } else if ((rate == 88200 || rate == 96000) && isListedDevice(kOutputOnlyAtHighRates, id)) {
        // This default must still pass usableRemembered, so it is chosen only if the table offers
        // 24-bit stereo output in configuration 0.
        m = {true, 0, 24, 2, 24, 0};
    }
    return m;
}

bool saveRememberedFormat(AsioRegistry& settingsKey, const CurrentConfig& config) {
    char name[32];
    formatName(name, config.rate);
    const auto key = settingsKey.subKey(name);
    // These names must stay the same as in readRememberedFormat, which counts the format as stored
    // only with all five.
    return key->writeDwords({{"IN_CHA", static_cast<uint32_t>(config.inChannels)},
                             {"IN_RES", static_cast<uint32_t>(config.inBits)},
                             {"OUT_CHA", static_cast<uint32_t>(config.outChannels)},
                             {"OUT_RES", static_cast<uint32_t>(config.outBits)},
                             {"CONFIG", static_cast<uint32_t>(config.configuration)}});
}

bool ChooseStreamFormat(HVDeviceProxy& device, int32_t rate, bool& changed, CurrentConfig& result,
                        const AsioRegistry& settingsKey) {
    changed = false;
    return ChooseStreamFormat(device, rate, changed, result,
                              readRememberedFormat(settingsKey, rate, device.identity()));
}

// result is written only on the way to success; a false return leaves it as the caller passed it.
bool ChooseStreamFormat(HVDeviceProxy& device, int32_t rate, bool& changed, CurrentConfig& result,
                        const RememberedFormat& remembered) {
    changed = false;
    DeviceSettingsHeader settings;
    if (!device.getStreamSettings(settings) || !device.supportsRate(rate)) return false;
    const CurrentConfig& current = settings.config;
    const bool highSpeed = device.isHighSpeed();

    // Current channels, bits and configuration stay, so changed comes out false, and neither the
    // table nor the remembered format is consulted.
    if (highSpeed && isListedDevice(kKeepConfigurationAtHighSpeed, device.identity())) {
        result = current;
        result.rate = rate;
    } else {
        StreamFormatTable table;
        device.buildFormatTable(table);
        const int b = indexForRate(rate);
        Candidate best;
        for (uint32_t c = 0; c < table.configurationCount; ++c) {
            fillScores(table.configurations[c], b, current);
            searchConfiguration(table, static_cast<int>(c), b, highSpeed, best);
        }
        if (usableRemembered(table, b, remembered)) {
            // The field order differs: CurrentConfig takes both channel counts before both
            // resolutions, while RememberedFormat keeps each direction's pair together.
            result = {rate,
                      remembered.inChannels,
                      remembered.outChannels,
                      remembered.inBits,
                      remembered.outBits,
                      remembered.configuration};
        } else {
            // Two empty cells already score 1 * 1 = 1, so a choice has to score higher.
            if (best.score <= 1) return false;
            const StreamFormatSlot& slot = table.configurations[best.configuration];
            const bool in = slot.input[b][best.inResolution][best.inChannel];
            const bool out = slot.output[b][best.outResolution][best.outChannel];
            result.rate = rate;
            result.inChannels = in ? best.inChannel + 1 : 0;
            // A direction that streams nothing takes the other one's bits, because usableDirection
            // refuses an unlisted resolution even with 0 channels. Output alone in 24-bit stereo
            // gives 0 channels and 24 bits in, 2 channels and 24 bits out, which can be saved and
            // used again.
            result.inBits = bitsForResolution(in ? best.inResolution : best.outResolution);
            result.outChannels = out ? best.outChannel + 1 : 0;
            result.outBits = bitsForResolution(out ? best.outResolution : best.inResolution);
            result.configuration = best.configuration;
        }
    }
    // Bits are compared even for a direction with 0 channels.
    changed = result.inChannels != current.inChannels || result.outChannels != current.outChannels ||
              result.inBits != current.inBits || result.outBits != current.outBits ||
              result.configuration != current.configuration;
    return true;
}
