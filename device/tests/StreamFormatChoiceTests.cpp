/*
 * Checks how a stream format is found, priced and picked for a sample rate, using fake USB devices
 * that hold just the formats a case needs. The tests go from index conversions and device lists
 * through the bandwidth formula, the descriptor search and the flag table to the full choice. The
 * choice tests compare a one-line text of the result and vary what sways it: the device's current
 * settings, the bus speed, the vendor and product numbers, and a remembered format given directly
 * or through the registry.
 */
#include "device/AsioRegistry.h"
#include "device/ClientDeviceLists.h"
#include "device/StreamFormatChoice.h"

#include "FormatFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using fixtures::FakeDevice;
using fixtures::kIn;
using fixtures::kOut;

namespace {

constexpr const char* kSettingsKey = "SOFTWARE\\ASIO\\Orvix USB ASIO driver\\Settings";

std::string describe(const CurrentConfig& c) {
    return std::to_string(c.rate) + " in " + std::to_string(c.inChannels) + "x" + std::to_string(c.inBits) +
           " out " + std::to_string(c.outChannels) + "x" + std::to_string(c.outBits) + " config " +
           std::to_string(c.configuration);
}

// A device offering 2 and 4 channels of 24 bits both ways at 44.1 and 48 kHz.
std::unique_ptr<FakeDevice> twoAndFour(bool highSpeed) {
    auto d = std::make_unique<FakeDevice>(0x133E, 0x0815, highSpeed);
    // add takes the configuration, then interface, alternate setting, bits, channels, rates and
    // endpoint; a packet size and the lowest and highest rate of a continuous range may follow.
    d->add(0, {1, 1, 24, 2, {44100, 48000}, kOut});
    d->add(0, {1, 2, 24, 4, {44100, 48000}, kOut});
    d->add(0, {2, 1, 24, 2, {44100, 48000}, kIn});
    d->add(0, {2, 2, 24, 4, {44100, 48000}, kIn});
    return d;
}

// Requires success and returns the picked format. EXPECT lets the caller go on after a failure, so
// its own comparison then reports as well. Without m the search alone decides.
CurrentConfig choose(FakeDevice& d, int32_t rate, const RememberedFormat& m = {},
                     bool* changedOut = nullptr) {
    CurrentConfig result{};
    // Starts as true, so that a false seen by the caller must have been written by the choice.
    bool changed = true;
    EXPECT_TRUE(ChooseStreamFormat(d, rate, changed, result, m)) << rate;
    if (changedOut) *changedOut = changed;
    return result;
}

} // namespace

TEST(StreamFormat, RateAndResolutionIndexes) {
    const int32_t rates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(rateForIndex(i), rates[i]);
        EXPECT_EQ(indexForRate(rates[i]), i);
        EXPECT_TRUE(isListedRate(rates[i]));
    }
    // Out-of-range indexes fall back to 44100 and unlisted rates to its index, 1, so 22050 would
    // come back as 44100 from a round trip; isListedRate is what tells the two apart.
    EXPECT_EQ(rateForIndex(7), 44100);
    EXPECT_EQ(rateForIndex(-1), 44100);
    EXPECT_EQ(indexForRate(22050), 1);
    EXPECT_FALSE(isListedRate(22050));
    const int bits[] = {16, 20, 24, 32};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(bitsForResolution(r), bits[r]);
        EXPECT_EQ(resolutionForBits(bits[r]), r);
    }
    // Resolutions have no fallback: both directions answer -1, which must be caught before it is
    // used as an index.
    EXPECT_EQ(bitsForResolution(4), -1);
    EXPECT_EQ(resolutionForBits(18), -1);
}

TEST(ClientDeviceLists, RowsMatchVendorProductAndWhereGivenTheRelease) {
    struct Case {
        DeviceIdentity id;
        bool known, bulk, byInterface;
    };
    const Case cases[] = {
        {{0x0A4A, 0x6A02, 0x0200}, true, false, false},
        {{0x0A4A, 0x6A02, 0x0100}, false, false, false}, // known only in that release
        {{0x0A4A, 0x0003, 0x0100}, true, true, false},
        {{0x0644, 0x8017, 0x0001}, true, false, true},
        {{0x1ACC, 0x0103, 0x0000}, true, true, false},
        {{0x133E, 0x0815, 0x0100}, false, false, false}, // the synthesizer is in none
    };
    for (const auto& c : cases) {
        FakeDevice d(c.id.vendorId, c.id.productId);
        // The constructor is given only vendor and product; the release has to be in place before
        // isKnownDevice is asked, as it alone separates the first two rows.
        d.raw().bcdDevice = c.id.bcdDevice;
        EXPECT_EQ(d.isKnownDevice(), c.known) << std::hex << c.id.productId;
        EXPECT_EQ(isBulkStreamingDevice(c.id, true), c.bulk) << std::hex << c.id.productId;
        EXPECT_FALSE(isBulkStreamingDevice(c.id, false));
        EXPECT_EQ(isListedDevice(kDirectionByInterfaceDevices, c.id), c.byInterface)
            << std::hex << c.id.productId;
    }
}

TEST(StreamFormat, BandwidthInBytesPerMillisecond) {
    struct Case {
        // All three are indexes, not values: channel is the channel count less one.
        int rate, resolution, channel;
        bool highSpeed;
        int32_t bytes;
    };
    // The cost is frames per millisecond, rounded up, times bytes per sample times channels: 44.1
    // kHz gives 45 frames, so 45 x 3 x 2 = 270, and 88.2 kHz gives 89 x 3 x 8 = 2136. A valid
    // format isn't clamped, hence 24576 above the limit of 24552, while an invalid index costs the
    // whole limit.
    const Case cases[] = {
        {1, 2, 1, false, 270},   // 44.1 kHz, 24 bits, 2 channels
        {1, 2, 3, false, 540},   // 4 channels
        {0, 0, 0, false, 64},    // 32 kHz, 16 bits, mono
        {3, 1, 7, true, 2136},   // 88.2 kHz, 20 bits (3 bytes), 8 channels
        {6, 3, 31, true, 24576}, // 192 kHz, 32 bits, 32 channels: above even the high-speed limit
        {2, 4, 1, true, 24552},  // no such resolution: the limit
        {7, 2, 1, false, 800},   // no such rate: the limit
        {-1, 2, 1, false, 800},
    };
    for (const auto& c : cases)
        EXPECT_EQ(streamBandwidth(c.rate, c.resolution, c.channel, c.highSpeed), c.bytes)
            << c.rate << "/" << c.resolution << "/" << c.channel;
    EXPECT_EQ(bandwidthLimit(true), 24552);
    EXPECT_EQ(bandwidthLimit(false), 800);
}

TEST(StreamFormat, FindStreamFormatMatchesFormatRateAndDirection) {
    FakeDevice d(0x1111, 0x2222);
    d.add(0, {1, 1, 24, 2, {44100, 48000}, kOut});
    d.add(0, {1, 2, 16, 2, {}, kOut, 200, 32000, 96000}); // continuous range
    d.add(0, {2, 1, 24, 2, {48000}, kIn});
    d.add(0, {2, 2, 24, 6, {48000}, kIn, 3}); // packet too small to stream
    // The skipped setting still takes up format slot 1, so this one is found in slot 2.
    d.add(0, {2, 3, 24, 6, {48000}, kIn, 4});
    d.add(1, {3, 1, 32, 8, {96000}, kOut});
    struct Case {
        uint32_t config, rate;
        uint8_t bits, channels;
        // With discreteOnly set, only listed rates match and a continuous range is passed over; a
        // caller accepting either kind searches twice.
        bool discreteOnly, output;
        bool found;
        uint16_t interfaceSlot, formatSlot;
    };
    // interfaceSlot is the interface number: configuration 1 holds nothing but interface 3 and
    // still answers slot 3. Rows with nothing found carry zeros that aren't compared.
    const Case cases[] = {
        {0, 48000, 24, 2, true, true, true, 1, 0},
        {0, 32000, 24, 2, false, true, false, 0, 0},  // rate not listed
        {0, 48000, 24, 2, true, false, true, 2, 0},   // the IN endpoint serves input
        {0, 44100, 24, 2, false, false, false, 0, 0}, // no input at 44.1
        {0, 88200, 16, 2, true, true, false, 0, 0},   // continuous formats need the second pass
        {0, 88200, 16, 2, false, true, true, 1, 1},
        {0, 96001, 16, 2, false, true, false, 0, 0}, // outside the range
        {0, 48000, 24, 6, true, false, true, 2, 2},  // the setting with a 3-byte packet is skipped
        {0, 48000, 24, 6, true, true, false, 0, 0},
        {1, 96000, 32, 8, true, true, true, 3, 0},
        {2, 96000, 32, 8, true, true, false, 0, 0}, // beyond the covered configurations
    };
    for (const auto& c : cases) {
        const StreamFormatMatch m = findStreamFormat(d.descriptorInfo(), c.config, c.rate, c.bits, c.channels,
                                                     c.discreteOnly, c.output);
        const std::string what = std::to_string(c.config) + " " + std::to_string(c.rate) + " " +
                                 std::to_string(c.bits) + "x" + std::to_string(c.channels) +
                                 (c.output ? " out" : " in");
        EXPECT_EQ(m.found != 0, c.found) << what;
        // Rate, bits and channels come back as asked even on a miss, so found is the only sign of
        // a hit.
        EXPECT_EQ(m.rate, c.rate) << what;
        EXPECT_EQ(m.bits, c.bits) << what;
        EXPECT_EQ(m.channels, c.channels) << what;
        if (c.found) {
            EXPECT_EQ(m.configuration, c.config) << what;
            EXPECT_EQ(m.interfaceSlot, c.interfaceSlot) << what;
            EXPECT_EQ(m.formatSlot, c.formatSlot) << what;
        }
    }
}

TEST(StreamFormat, DeviceListsDecideHowDirectionIsTold) {
    // Direction by interface number: interface 0 alternate 1 plays, interface 1 alternate 1 records,
    // whatever the endpoints say.
    FakeDevice teac(0x0644, 0x8017);
    // The endpoints contradict the interface numbers. Were they heeded, this format would serve
    // input, and the search for 2 output channels would answer slot 1 instead of 0.
    teac.add(0, {0, 1, 24, 2, {48000}, kIn});
    teac.add(0, {0, 2, 24, 4, {48000}, kOut});
    teac.add(0, {1, 1, 24, 2, {48000}, kOut});
    const DeviceDescriptorInfo& t = teac.descriptorInfo();
    EXPECT_TRUE(findStreamFormat(t, 0, 48000, 24, 2, true, true).found);
    EXPECT_EQ(findStreamFormat(t, 0, 48000, 24, 2, true, true).interfaceSlot, 0);
    // Alternate 2 has an OUT endpoint and the right format, but only alternate 1 of interface 0
    // counts as output here.
    EXPECT_FALSE(findStreamFormat(t, 0, 48000, 24, 4, true, true).found);
    EXPECT_TRUE(findStreamFormat(t, 0, 48000, 24, 2, true, false).found);
    EXPECT_EQ(findStreamFormat(t, 0, 48000, 24, 2, true, false).interfaceSlot, 1);

    // Bulk streaming: only interface 1 carries input.
    FakeDevice bulk(0x1ACC, 0x0102);
    bulk.add(0, {2, 1, 24, 2, {44100}, kIn});
    EXPECT_FALSE(findStreamFormat(bulk.descriptorInfo(), 0, 44100, 24, 2, true, false).found);
    bulk.add(0, {1, 1, 24, 2, {44100}, kIn});
    EXPECT_TRUE(findStreamFormat(bulk.descriptorInfo(), 0, 44100, 24, 2, true, false).found);
    FakeDevice other(0x1ACC, 0x0104);
    other.add(0, {2, 1, 24, 2, {44100}, kIn});
    EXPECT_TRUE(findStreamFormat(other.descriptorInfo(), 0, 44100, 24, 2, true, false).found);
}

// Counts beyond their limits are read as the limits, so a summary from a faulty driver can neither
// hide a valid format in the last slot nor make the search read past the record.
TEST(StreamFormat, CountsBeyondTheirLimitsAreBounded) {
    auto raw = std::make_unique<DeviceDescriptorInfo>(); // exactly one record: ASan sees any overread
    // Inflates every count past the arrays behind it. The ids set afterwards are the pair whose
    // direction follows the endpoint in the search test above.
    std::memset(raw.get(), 0xFF, sizeof *raw);
    raw->vendorId = 0x1111;
    raw->productId = 0x2222;
    // The one good format sits in the last place at each level: configuration 3, interface 15,
    // format 15, rate 15, endpoint 3. A bound one too low would miss it.
    AltSettingFormat& last = raw->configurations[3].interfaces[15].formats[15];
    last.bitResolution = 24;
    last.channels = 2;
    // The fill would otherwise mark the format as a continuous range, which a discreteOnly search
    // passes over.
    last.continuous = 0;
    last.rates[15] = 48000;
    last.endpoints[3] = {64, kOut, 0};
    EXPECT_TRUE(findStreamFormat(*raw, 3, 48000, 24, 2, true, true).found);
    EXPECT_FALSE(findStreamFormat(*raw, 4, 48000, 24, 2, true, true).found);
    EXPECT_FALSE(findStreamFormat(*raw, 255, 48000, 24, 2, true, true).found);
    auto table = std::make_unique<StreamFormatTable>();
    buildFormatTable(*raw, *table);
    EXPECT_EQ(table->configurationCount, 4u);
    EXPECT_EQ(table->configurations[3].output[2][2][1], 1);
}

// The table is built in one pass over the summary; every flag must say what the search finds.
TEST(StreamFormat, EveryTableFlagAgreesWithTheSearch) {
    FakeDevice d(0x0A4A, 0xFF01); // bulk streaming: input only on interface 1
    d.add(0, {1, 1, 24, 2, {44100, 48000, 96000}, kOut});
    d.add(0, {1, 2, 16, 8, {}, kOut, 100, 44100, 96000});
    // Never flagged: input on interface 2 doesn't count for a bulk device, so it is absent from
    // the sum at the end.
    d.add(0, {2, 1, 24, 2, {48000}, kIn});
    d.add(0, {1, 3, 24, 6, {48000, 192000}, kIn});
    d.add(0, {1, 4, 20, 32, {32000}, kIn});
    d.add(0, {3, 1, 32, 33, {48000}, kOut}); // 33 channels: no table slot
    d.add(1, {1, 1, 32, 1, {}, kIn, 8, 30000, 200000});
    d.add(2, {4, 1, 18, 2, {48000}, kOut}); // 18 bits: no table slot
    auto table = std::make_unique<StreamFormatTable>();
    d.buildFormatTable(*table);
    ASSERT_EQ(table->configurationCount, 3u);
    int set = 0;
    // Runs one past the device's three configurations: the unused fourth must hold no flag, as the
    // search finds nothing there.
    for (uint32_t c = 0; c < 4; ++c)
        for (int b = 0; b < kStreamRateCount; ++b)
            for (int r = 0; r < kStreamResolutionCount; ++r)
                for (int ch = 0; ch < kStreamChannelCount; ++ch)
                    for (bool output : {true, false}) {
                        const auto rate = static_cast<uint32_t>(rateForIndex(b));
                        const auto bits = static_cast<uint8_t>(bitsForResolution(r));
                        const auto channels = static_cast<uint8_t>(ch + 1);
                        // A flag doesn't tell listed rates from continuous ranges, so it has to
                        // match either pass of the search.
                        const bool found =
                            findStreamFormat(d.descriptorInfo(), c, rate, bits, channels, true, output)
                                .found ||
                            findStreamFormat(d.descriptorInfo(), c, rate, bits, channels, false, output)
                                .found;
                        const auto& slot = table->configurations[c];
                        const uint8_t flag = (output ? slot.output : slot.input)[b][r][ch];
                        ASSERT_EQ(flag, found ? 1 : 0) << c << " " << rate << " " << int(bits) << "x"
                                                       << int(channels) << (output ? " out" : " in");
                        set += flag;
                    }
    // 24x2 out at three rates, 16x8 out at four, 24x6 in at two, 20x32 in at one, 32x1 in at all seven.
    EXPECT_EQ(set, 3 + 4 + 2 + 1 + 7);
}

TEST(StreamFormat, SupportsRate) {
    struct Case {
        const char* what;
        uint16_t vendor, product;
        bool withFormats;
        uint32_t measuredRate;
        bool settingsAnswer;
        int32_t rate;
        bool supported;
    };
    // 22050 must be refused although indexForRate turns it into the index of the offered 44100. A
    // device with fixed rates gets 88200 without a single format. Where the measured clock counts,
    // it overrules the formats, so 48000 is refused though offered; an unknown device's
    // measurement is ignored.
    const Case cases[] = {
        {"offered", 0x133E, 0x0815, true, 0, true, 48000, true},
        {"not offered", 0x133E, 0x0815, true, 0, true, 96000, false},
        {"continuous range", 0x133E, 0x0815, true, 0, true, 176400, true},
        {"unlisted rate inside the range", 0x133E, 0x0815, true, 0, true, 100000, false},
        {"unlisted rate, 44.1 offered", 0x133E, 0x0815, true, 0, true, 22050, false},
        {"no settings", 0x133E, 0x0815, true, 0, false, 48000, false},
        {"no configuration", 0x133E, 0x0815, false, 0, true, 44100, false},
        {"fixed rates", 0x0A92, 0x0111, false, 0, true, 88200, true},
        {"fixed rates", 0x0A4A, 0x0003, false, 0, true, 32000, false},
        {"measured clock", 0x0A4A, 0x0014, false, 44100, true, 44100, true},
        {"measured clock", 0x0A4A, 0x0014, true, 44100, true, 48000, false},
        {"clock of an unknown device", 0x133E, 0x0815, true, 44100, true, 48000, true},
    };
    for (const auto& c : cases) {
        FakeDevice d(c.vendor, c.product);
        if (c.withFormats) {
            d.add(0, {1, 1, 24, 2, {44100, 48000}, kOut});
            // Of the listed rates only 176400 lies in this range, and the output doesn't offer it,
            // so that row rests on a continuous input alone.
            d.add(0, {2, 1, 16, 1, {}, kIn, 100, 150000, 180000});
        }
        d.settings.config.rate = 44100;
        d.settings.clock.measuredRate = c.measuredRate;
        d.settingsAnswer = c.settingsAnswer;
        EXPECT_EQ(d.supportsRate(c.rate), c.supported) << c.what << " " << c.rate;
    }
}

TEST(StreamFormat, ChoiceStaysWithinTheBusBandwidth) {
    // 44.1 kHz, 24 bits: 2 channels cost 270 bytes/ms, so 2 + 2 (540) fit a full-speed bus and
    // 4 + 4 (1,080) or 4 + 2 (810) do not.
    auto full = twoAndFour(false);
    const CurrentConfig f = choose(*full, 44100);
    EXPECT_EQ(describe(f), "44100 in 2x24 out 2x24 config 0");
    auto high = twoAndFour(true);
    EXPECT_EQ(describe(choose(*high, 44100)), "44100 in 4x24 out 4x24 config 0");

    // Nothing but formats too wide for the bus: no usable format.
    FakeDevice wide(0x133E, 0x0815, false);
    // 96 frames x 3 bytes x 8 channels is 2304 bytes/ms each way, against a limit of 800.
    // supportsRate doesn't weigh that and says yes, so a supported rate can still have no usable
    // format.
    wide.add(0, {1, 1, 24, 8, {96000}, kOut});
    wide.add(0, {2, 1, 24, 8, {96000}, kIn});
    bool changed = true;
    CurrentConfig result{};
    ASSERT_TRUE(wide.supportsRate(96000));
    EXPECT_FALSE(ChooseStreamFormat(wide, 96000, changed, result, RememberedFormat{}));
    EXPECT_FALSE(changed);
}

TEST(StreamFormat, ScoringPrefersChannelsInUseAndEqualResolutions) {
    // The channel counts in use earn a bonus over wider formats.
    auto d = twoAndFour(true);
    d->settings.config.inChannels = 2;
    d->settings.config.outChannels = 2;
    EXPECT_EQ(describe(choose(*d, 48000)), "48000 in 2x24 out 2x24 config 0");

    // 8 inputs of 16 bits would outscore 2 of 24 were it not for equal resolutions both ways.
    FakeDevice e(0x133E, 0x0815);
    e.add(0, {1, 1, 24, 2, {48000}, kOut});
    e.add(0, {2, 1, 16, 8, {48000}, kIn});
    e.add(0, {2, 2, 24, 2, {48000}, kIn});
    EXPECT_EQ(describe(choose(e, 48000)), "48000 in 2x24 out 2x24 config 0");

    // An output-only device: no input channels, the input bits follow the output's.
    FakeDevice o(0x133E, 0x0815);
    o.add(0, {1, 1, 16, 2, {48000}, kOut});
    o.add(0, {1, 2, 20, 6, {48000}, kOut});
    EXPECT_EQ(describe(choose(o, 48000)), "48000 in 0x20 out 6x20 config 0");

    // A later configuration wins only by a strictly better score.
    FakeDevice two(0x133E, 0x0815);
    two.add(0, {1, 1, 24, 2, {48000}, kOut});
    two.add(1, {1, 1, 24, 2, {48000}, kOut});
    two.add(1, {2, 1, 24, 2, {48000}, kIn});
    EXPECT_EQ(describe(choose(two, 48000)), "48000 in 2x24 out 2x24 config 1");
    FakeDevice tie(0x133E, 0x0815);
    tie.add(0, {1, 1, 24, 2, {48000}, kOut});
    // Identical to configuration 0 and so equal in score; the first one found must stay.
    tie.add(1, {1, 1, 24, 2, {48000}, kOut});
    EXPECT_EQ(describe(choose(tie, 48000)), "48000 in 0x24 out 2x24 config 0");
}

TEST(StreamFormat, ChangedComparesEverythingButTheRate) {
    auto d = twoAndFour(true);
    // Same as what the search picks except for the rate, which must not count as a change.
    d->settings.config = {44100, 4, 4, 24, 24, 0};
    bool changed = true;
    EXPECT_EQ(describe(choose(*d, 48000, {}, &changed)), "48000 in 4x24 out 4x24 config 0");
    EXPECT_FALSE(changed);
    d->settings.config.outBits = 16;
    choose(*d, 48000, {}, &changed);
    EXPECT_TRUE(changed);

    // Devices that keep their configuration at high speed only take the new rate.
    FakeDevice keep(0x0A4A, 0xD064, true);
    keep.add(0, {1, 1, 24, 2, {44100, 48000}, kOut});
    // The device offers none of this, neither 6 inputs nor a configuration 2, so getting it back
    // shows that the current settings are kept without being checked against the formats.
    keep.settings.config = {44100, 6, 4, 16, 16, 2};
    EXPECT_EQ(describe(choose(keep, 48000, {}, &changed)), "48000 in 6x16 out 4x16 config 2");
    EXPECT_FALSE(changed);
    FakeDevice keepFull(0x0A4A, 0xD064, false);
    keepFull.add(0, {1, 1, 24, 2, {44100, 48000}, kOut});
    keepFull.settings.config = {44100, 6, 4, 16, 16, 2};
    EXPECT_EQ(describe(choose(keepFull, 48000, {}, &changed)), "48000 in 0x24 out 2x24 config 0");
    EXPECT_TRUE(changed);
}

TEST(StreamFormat, ARememberedChoiceWinsWhileTheDeviceStillOffersIt) {
    auto d = twoAndFour(true);
    struct Case {
        const char* what;
        // Ordered as present, input channels and bits, output channels and bits, configuration;
        // CurrentConfig instead puts both channel counts before both resolutions.
        RememberedFormat remembered;
        const char* result;
    };
    // The search alone picks 4x24 both ways, so a row expecting that shows its memory was dropped.
    // In the second row the 16 input bits survive though there is no input: a usable memory is
    // returned as it stands. A resolution must still be a real one, so 99 bits are refused even
    // with 0 channels.
    const Case cases[] = {
        {"usable", {true, 2, 24, 2, 24, 0}, "48000 in 2x24 out 2x24 config 0"},
        {"no input", {true, 0, 16, 4, 24, 0}, "48000 in 0x16 out 4x24 config 0"},
        {"not offered", {true, 6, 24, 2, 24, 0}, "48000 in 4x24 out 4x24 config 0"},
        {"other bits", {true, 2, 18, 2, 24, 0}, "48000 in 4x24 out 4x24 config 0"},
        {"absent", {false, 2, 24, 2, 24, 0}, "48000 in 4x24 out 4x24 config 0"},
        // Values no configuration can have, as a damaged registry may hold.
        {"configuration past the table", {true, 2, 24, 2, 24, 1}, "48000 in 4x24 out 4x24 config 0"},
        {"configuration 99", {true, 2, 24, 2, 24, 99}, "48000 in 4x24 out 4x24 config 0"},
        {"negative configuration", {true, 2, 24, 2, 24, -1}, "48000 in 4x24 out 4x24 config 0"},
        {"40 channels", {true, 40, 24, 2, 24, 0}, "48000 in 4x24 out 4x24 config 0"},
        {"negative channels", {true, -3, 24, 2, 24, 0}, "48000 in 4x24 out 4x24 config 0"},
        {"no stream at all", {true, 0, 24, 0, 24, 0}, "48000 in 4x24 out 4x24 config 0"},
        {"no input of no resolution", {true, 0, 99, 2, 24, 0}, "48000 in 4x24 out 4x24 config 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(choose(*d, 48000, c.remembered)), c.result) << c.what;
}

TEST(StreamFormat, TheChoiceIsRememberedPerRate) {
    AsioRegistry settingsKey(kSettingsKey);
    auto d = twoAndFour(true);
    // saveFormatChoice stores the current configuration under its own rate, so this must come
    // first.
    d->setCurrentConfig({48000, 2, 2, 24, 24, 0});
    ASSERT_TRUE(d->saveFormatChoice(settingsKey));
    uint32_t v = 0;
    ASSERT_TRUE(settingsKey.subKey("Last_48000")->readDword("OUT_CHA", v, 99));
    EXPECT_EQ(v, 2u);

    bool changed = false;
    CurrentConfig result{};
    // This overload reads the memory from the subkey of the requested rate. 2x24 proves it was
    // used, since the search would pick 4x24.
    ASSERT_TRUE(ChooseStreamFormat(*d, 48000, changed, result, settingsKey));
    EXPECT_EQ(describe(result), "48000 in 2x24 out 2x24 config 0");
    // Another rate has no memory of its own: the search decides.
    ASSERT_TRUE(ChooseStreamFormat(*d, 44100, changed, result, settingsKey));
    EXPECT_EQ(describe(result), "44100 in 4x24 out 4x24 config 0");

    // A memory missing one of its five values is no memory.
    auto partial = settingsKey.subKey("Last_44100");
    for (const char* name : {"IN_CHA", "IN_RES", "OUT_CHA", "OUT_RES"})
        partial->writeDword(name, name[0] == 'I' ? 2 : 24);
    ASSERT_TRUE(ChooseStreamFormat(*d, 44100, changed, result, settingsKey));
    EXPECT_EQ(describe(result), "44100 in 4x24 out 4x24 config 0");

    // Two devices start 88.2 and 96 kHz output-only unless told otherwise.
    FakeDevice outputOnly(0x0A4E, 0x4040);
    outputOnly.add(0, {1, 1, 24, 2, {96000}, kOut});
    outputOnly.add(0, {1, 2, 24, 8, {96000}, kOut});
    outputOnly.add(0, {2, 1, 24, 8, {96000}, kIn});
    // Two outputs are chosen although 8 channels each way are offered at this rate. No memory for
    // 96000 was written in this test, so the device's own default applies.
    ASSERT_TRUE(ChooseStreamFormat(outputOnly, 96000, changed, result, settingsKey));
    EXPECT_EQ(describe(result), "96000 in 0x24 out 2x24 config 0");
    // Identical formats under the neighbouring product number: the search takes the widest, 2 x
    // 2304 bytes/ms, so the ids alone make the difference.
    FakeDevice plain(0x0A4E, 0x4041);
    plain.add(0, {1, 1, 24, 2, {96000}, kOut});
    plain.add(0, {1, 2, 24, 8, {96000}, kOut});
    plain.add(0, {2, 1, 24, 8, {96000}, kIn});
    ASSERT_TRUE(ChooseStreamFormat(plain, 96000, changed, result, settingsKey));
    EXPECT_EQ(describe(result), "96000 in 8x24 out 8x24 config 0");
}
