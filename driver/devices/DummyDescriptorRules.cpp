/*
 * Holds the constant table of descriptor rewrite rules and hands it out to whoever walks the
 * descriptor tree. Small constexpr helpers each build one plain DummyStep, macros join them into
 * recurring interface patterns, and kRules binds the resulting step arrays to device rows, a
 * condition and a fall-through flag. A caller takes the table through rules(), tries the rows from
 * the top and runs the steps of a matching row in array order. The order of rows and steps
 * therefore carries meaning, and a row for a particular device has to stand above any broader row
 * that would end the search first.
 */
#include "driver/devices/DummyDescriptorRules.h"

namespace {

using Step = DummyStep;

// The count holds at every bus speed.
constexpr DummyChannels fixed(uint8_t n) {
    return {DummyChannels::kFixed, n};
}
// hsOr2(16) describes 16 channels at high speed and 2 at any other speed.
constexpr DummyChannels hsOr2(uint8_t n) {
    return {DummyChannels::kHighSpeedOr2, n};
}
// The count stays 0 in both constants because these kinds take it from the firmware's report, not
// from this field.
constexpr DummyChannels kFirmwareIn{DummyChannels::kFirmwareIn, 0};
constexpr DummyChannels kFirmwareOut{DummyChannels::kFirmwareOut, 0};

// The arguments run interface, alternate, configuration, while DummyStep stores the configuration
// first: mark(0, 0, 1) is interface 0 itself in the second configuration. The other helpers that
// take a configuration also take it last.
constexpr Step mark(uint8_t iface, uint8_t alt = 0, uint8_t config = 0) {
    return {Step::kMark, config, iface, alt, 0, {}, 0, 0, 0, nullptr};
}
// The class travels in the bits field. There is no configuration argument, so the step works on
// the first configuration.
constexpr Step setClass(uint8_t iface, uint8_t alt, uint8_t cls) {
    return {Step::kSetClass, 0, iface, alt, 0, {}, cls, 0, 0, nullptr};
}
// An alternate of 0 reaches much further than any other value: wipe(2, 0) removes interface 2 with
// all its alternates, wipe(2, 1) only alternate 1.
constexpr Step wipe(uint8_t iface, uint8_t alt, uint8_t config = 0) {
    return {Step::kWipe, config, iface, alt, 0, {}, 0, 0, 0, nullptr};
}
// setDummyFormats: the alternate becomes audio streaming and format 0 gets the format.
constexpr Step dummy(uint8_t iface, uint8_t alt, DummyChannels ch, uint8_t bits, uint16_t rates,
                     uint16_t hsRates = 0, uint8_t config = 0) {
    // hsRates are added to rates, they do not replace them: k44_48 with k88_96 gives mask 6 at
    // full speed and 6 | 24 = 30 at high speed.
    return {Step::kDummyFormat, config, iface, alt, 0, ch, bits, rates, hsRates, nullptr};
}
// setDummyFormats' second triple.
constexpr Step second(uint8_t iface, uint8_t alt, DummyChannels ch, uint8_t bits, uint16_t rates,
                      uint8_t config = 0) {
    // The format index is always 1, and the step creates nothing: on an alternate with a single
    // format it has no effect.
    return {Step::kSecondFormat, config, iface, alt, 1, ch, bits, rates, 0, nullptr};
}
// Unlike dummy, this leaves the alternate's class alone and has no high-speed rates. Indexes must
// be built up in order, since index 2 is appended only once formats 0 and 1 exist.
constexpr Step format(uint8_t iface, uint8_t alt, uint8_t index, DummyChannels ch, uint8_t bits,
                      uint16_t rates) {
    return {Step::kFormat, 0, iface, alt, index, ch, bits, rates, 0, nullptr};
}
// Channels, bits and rates stay empty because the whole format comes from the fixed descriptor.
// The step does not mark the alternate as audio streaming; that needs a mark of its own.
constexpr Step fixedFormat(uint8_t iface, uint8_t alt) {
    return {Step::kFixedFormat, 0, iface, alt, 0, {}, 0, 0, 0, nullptr};
}
// Only the pointer is kept, so the text must live as long as the table; string literals do.
constexpr Step trace(const char* text) {
    return {Step::kTrace, 0, 0, 0, 0, {}, 0, 0, 0, text};
}

// The masks are OR-ed DummyRate bits: 2 | 4 = 6 here, 24 for k88_96, 120 for k88_192 and 6 | 120 =
// 126 for k44_192.
constexpr uint16_t k44_48 = kRate44k | kRate48k;
constexpr uint16_t k44_96 = kRate44k | kRate48k | kRate88k | kRate96k; // mask 30
constexpr uint16_t k88_96 = kRate88k | kRate96k;
constexpr uint16_t k88_192 = kRate88k | kRate96k | kRate176k | kRate192k;
constexpr uint16_t k44_192 = k44_48 | k88_192;

// ---- 1: the iface 1 / iface 2 32-bit device ----
constexpr DeviceRow kRule1Devices[] = {{0x0C60, 0x0016}};
// mark covers only the interface itself, and dummy marks alternate 1 while setting its format, so
// both steps are needed for each interface.
constexpr Step kRule1[] = {mark(1), dummy(1, 1, fixed(4), 32, k44_192), mark(2),
                           dummy(2, 1, fixed(2), 32, k44_192)};

// ---- 2: Elektron Analog Four: the first configuration goes, the second one's settings at 48 kHz ----
constexpr DeviceRow kRule2Devices[] = {{0x1935, 0x0004}};
// Every step names configuration 1, because kRule2 wipes the interfaces of configuration 0.
// Alternate 5 can end with two formats: 4 channels at 24 bits from dummy and, if the parsed
// alternate already had a second format, 6 channels at 16 bits from second.
#define ORVIX_ANALOG_FOUR_SETTINGS(i)                                                                        \
    dummy(i, 1, fixed(0), 16, kRate48k, 0, 1), dummy(i, 2, fixed(2), 16, kRate48k, 0, 1),                      \
        dummy(i, 3, fixed(2), 24, kRate48k, 0, 1), dummy(i, 4, fixed(4), 16, kRate48k, 0, 1),                  \
        dummy(i, 5, fixed(4), 24, kRate48k, 0, 1), second(i, 5, fixed(6), 16, kRate48k, 1),                   \
        dummy(i, 6, fixed(8), 16, kRate48k, 0, 1), dummy(i, 7, fixed(6), 24, kRate48k, 0, 1)
// The four wipes use the default configuration 0. Wiping its interfaces does not renumber the
// configurations for the later steps, which still address the second one as position 1.
constexpr Step kRule2[] = {wipe(0, 0),
                           wipe(1, 0),
                           wipe(2, 0),
                           wipe(3, 0),
                           mark(0, 0, 1),
                           ORVIX_ANALOG_FOUR_SETTINGS(0),
                           mark(1, 0, 1),
                           ORVIX_ANALOG_FOUR_SETTINGS(1)};
#undef ORVIX_ANALOG_FOUR_SETTINGS

// ---- 3: eight settings out, two in (falls through) ----
constexpr DeviceRow kRule3Devices[] = {{0x0D8C, 0x0302}};
// Leaves out 88.2 and 176.4 kHz, so the mask is 2 + 4 + 16 + 64 = 86 and none of the shared range
// constants fits.
constexpr uint16_t kRule3Rates = kRate44k | kRate48k | kRate96k | kRate192k;
// The settings of interface 1 come in pairs of 16 and 24 bits for 8, 2, 6 and 4 channels. Only the
// interfaces themselves are marked here, as format does not touch the class of an alternate. Later
// rows that match the device work on the tree these steps leave behind.
constexpr Step kRule3[] = {mark(1),
                           format(1, 1, 0, fixed(8), 16, kRule3Rates),
                           format(1, 2, 0, fixed(8), 24, kRule3Rates),
                           format(1, 3, 0, fixed(2), 16, kRule3Rates),
                           format(1, 4, 0, fixed(2), 24, kRule3Rates),
                           format(1, 5, 0, fixed(6), 16, kRule3Rates),
                           format(1, 6, 0, fixed(6), 24, kRule3Rates),
                           format(1, 7, 0, fixed(4), 16, kRule3Rates),
                           format(1, 8, 0, fixed(4), 24, kRule3Rates),
                           mark(2),
                           format(2, 1, 0, fixed(2), 16, kRule3Rates),
                           format(2, 2, 0, fixed(2), 24, kRule3Rates),
                           wipe(2, 3)};

// ---- 4: bulk-streaming devices: iface 0 alt 1 carries the output format, iface 1 alt 1 the input ----
#define ORVIX_BULK_PAIR(outCh, outRates, inCh, inRates)                                                      \
    mark(0), format(0, 1, 0, fixed(outCh), 24, outRates), mark(1), format(1, 1, 0, fixed(inCh), 24, inRates)
// The macro takes the output count first: here 8 out and 16 in, the reverse of the argument order
// in ORVIX_HS_PAIR. The trailing step appends a second input format and relies on the macro having
// set format 0 before it.
constexpr DeviceRow kBulk0111[] = {{0x0A92, 0x0111}};
constexpr Step kBulk0111Steps[] = {ORVIX_BULK_PAIR(8, k44_96, 16, k44_96), format(1, 1, 1, fixed(18), 24, k44_96)};
constexpr DeviceRow kBulkDA01[] = {{0x0A4A, 0xDA01}};
constexpr Step kBulk16x16[] = {ORVIX_BULK_PAIR(16, k44_96, 16, k44_96)};
// The second input format of this device is not known; like the other 16-input device with a
// further format at the same four rates (0x0A92:0x0111), it offers 18 channels.
constexpr DeviceRow kBulk0003[] = {{0x0A4A, 0x0003}};
constexpr Step kBulk0003Steps[] = {ORVIX_BULK_PAIR(16, k44_96, 16, k44_96), format(1, 1, 1, fixed(18), 24, k44_96)};
// Devices of different vendors can share one program, because steps name only positions in the
// descriptor tree and never a device.
constexpr DeviceRow kBulk005C[] = {{0x1D03, 0x005C}, {0x0A4A, 0xCF00}};
constexpr Step kBulk2x2[] = {ORVIX_BULK_PAIR(2, k44_96, 2, k44_96)};
constexpr DeviceRow kBulk6x6Devices[] = {{0x0A4A, 0xAFFE}, {0x200C, 0x1006}, {0x1ACC, 0x0103}};
constexpr Step kBulk6x6[] = {ORVIX_BULK_PAIR(6, k44_96, 6, k44_96)};
constexpr DeviceRow kBulk1005[] = {{0x200C, 0x1005}};
// 96 kHz is the single rate in both directions, at mask 16.
constexpr Step kBulk1005Steps[] = {ORVIX_BULK_PAIR(4, kRate96k, 4, kRate96k)};
constexpr DeviceRow kBulk4x6Devices[] = {{0x200C, 0x1009}, {0x200C, 0x1019}, {0x200C, 0x1037}};
// Output first again: 4 out, 6 in.
constexpr Step kBulk4x6[] = {ORVIX_BULK_PAIR(4, k44_96, 6, k44_96)};
constexpr DeviceRow kBulk100A[] = {{0x200C, 0x100A}};
constexpr Step kBulk100ASteps[] = {ORVIX_BULK_PAIR(10, k44_96, 2, k44_96)};
constexpr DeviceRow kBulkD064[] = {{0x0A4A, 0xD064}};
// Three formats per direction trade channels for rate: 32 channels at 48 kHz, 16 at 96 kHz and 8
// at 192 kHz all come to 1,536,000 samples a second. The macro supplies index 0, so the appended
// indexes 1 and 2 must follow it in this order.
constexpr Step kBulkD064Steps[] = {ORVIX_BULK_PAIR(16, k88_96, 16, k88_96),
                                   format(0, 1, 1, fixed(32), 24, k44_48),
                                   format(0, 1, 2, fixed(8), 24, kRate176k | kRate192k),
                                   format(1, 1, 1, fixed(32), 24, k44_48),
                                   format(1, 1, 2, fixed(8), 24, kRate176k | kRate192k)};
constexpr DeviceRow kBulkCF04[] = {{0x0A4A, 0xCF04}};
constexpr Step kBulkCF04Steps[] = {ORVIX_BULK_PAIR(16, kRate44k, 8, kRate44k)};
constexpr DeviceRow kBulkFF01[] = {{0x0A4A, 0xFF01}};
constexpr Step kBulkFF01Steps[] = {ORVIX_BULK_PAIR(10, k44_96, 8, k44_96)};
constexpr DeviceRow kBulk10x10Devices[] = {{0x0A4A, 0xFF4D}, {0x0A4A, 0xFFDD}};
constexpr Step kBulk10x10[] = {ORVIX_BULK_PAIR(10, k44_96, 10, k44_96)};
constexpr DeviceRow kBulkFFDB[] = {{0x0A4A, 0xFFDB}};
constexpr Step kBulk8x8[] = {ORVIX_BULK_PAIR(8, k44_96, 8, k44_96)};
constexpr DeviceRow kBulkFFD2[] = {{0x0A4A, 0xFFD2}};
constexpr Step kBulkFFD2Steps[] = {ORVIX_BULK_PAIR(8, kRate48k, 8, kRate48k)};
constexpr DeviceRow kBulkFFAD[] = {{0x0A4A, 0xFFAD}};
constexpr Step kBulkFFADSteps[] = {ORVIX_BULK_PAIR(2, k44_96, 16, k44_96)};
constexpr DeviceRow kBulk0102[] = {{0x1ACC, 0x0102}};
constexpr Step kBulk4x4[] = {ORVIX_BULK_PAIR(4, k44_96, 4, k44_96)};
#undef ORVIX_BULK_PAIR

// ---- 5: firmware-counted devices: formats with the channel counts the firmware reported ----
#define ORVIX_FIRMWARE_PAIR(rates, hsRates)                                                                  \
    mark(0), dummy(0, 1, kFirmwareOut, 24, rates, hsRates), mark(1), dummy(1, 1, kFirmwareIn, 24, rates, hsRates)
constexpr DeviceRow kFirmware0070[] = {{0x15E4, 0x0070}};
// The mask is 2 at full speed and 2 | 8 = 10 at high speed, that is 44.1 kHz with 88.2 kHz added.
constexpr Step kFirmware0070Steps[] = {ORVIX_FIRMWARE_PAIR(kRate44k, kRate88k)};
// Their high-speed addition is 0, so these devices offer 44.1 kHz alone whatever the bus speed. A
// device with more rates belongs in another row.
constexpr DeviceRow kFirmwareFullSpeedRates[] = {
    {0x15E4, 0x0079}, {0x15E4, 0x0026}, {0x15E4, 0x0071}, {0x15E4, 0x002C}, {0x15E4, 0x0075}};
constexpr Step kFirmwareFullSpeedRatesSteps[] = {ORVIX_FIRMWARE_PAIR(kRate44k, 0)};
constexpr DeviceRow kFirmware48k[] = {{0x13B2, 0x0030}, {0x15E4, 0x0074}, {0x15E4, 0x0078}, {0x15E4, 0x0040},
                                      {0x09E8, 0x0010}, {0x0763, 0x4002}, {0x09E8, 0x207F}};
constexpr Step kFirmware48kSteps[] = {ORVIX_FIRMWARE_PAIR(k44_48, k88_96)};
#undef ORVIX_FIRMWARE_PAIR

// ---- 6 and 9: iface 0 alt 1 output, iface 1 alt 1 input, stereo at full speed ----
#define ORVIX_HS_PAIR(in, out)                                                                                \
    mark(0), dummy(0, 1, hsOr2(out), 24, k44_48, k88_96), mark(1), dummy(1, 1, hsOr2(in), 24, k44_48, k88_96)
// This macro takes the inputs first: ORVIX_HS_PAIR(6, 4) gives six inputs on interface 1 and four
// outputs on interface 0. Away from high speed both drop to two channels at 44.1 and 48 kHz.
constexpr DeviceRow kAlesis001A[] = {{0x1210, 0x001A}};
constexpr Step kHsPair2x2[] = {ORVIX_HS_PAIR(2, 2)};
constexpr DeviceRow kAlesis0018[] = {{0x1210, 0x0018}};
constexpr Step kHsPair6x4[] = {ORVIX_HS_PAIR(6, 4)};
constexpr DeviceRow kAlesis0019[] = {{0x1210, 0x0019}};
constexpr Step kHsPair10x4[] = {ORVIX_HS_PAIR(10, 4)};

// Uses the step array kHsPair6x4 defined for rule 6, so a change to that array reaches devices of
// both rules.
constexpr DeviceRow kTeac6x4[] = {{0x0A4A, 0x5B01}, {0x0644, 0x8035}};
constexpr DeviceRow kTeac16x4[] = {{0x0644, 0x8017}, {0x0644, 0x8030}, {0x0644, 0x8025}};
constexpr Step kHsPair16x4[] = {ORVIX_HS_PAIR(16, 4)};
constexpr DeviceRow kTeac0014[] = {{0x0A4A, 0x0014}};
// The 32-channel input format is appended as index 1, which works only after the macro has created
// format 0 on the same alternate.
constexpr Step kTeac0014Steps[] = {ORVIX_HS_PAIR(16, 4), format(1, 1, 1, fixed(32), 24, k44_96)};
constexpr DeviceRow kTeac801E[] = {{0x0644, 0x801E}};
constexpr Step kHsPair16x2[] = {ORVIX_HS_PAIR(16, 2)};
constexpr DeviceRow kTeac8034[] = {{0x0644, 0x8034}};
constexpr Step kHsPair2x4[] = {ORVIX_HS_PAIR(2, 4)};
constexpr DeviceRow kTeac4x4[] = {{0x0644, 0x800F}, {0x0644, 0x8020}, {0x0562, 0x03EB}};
constexpr Step kHsPair4x4[] = {ORVIX_HS_PAIR(4, 4)};
#undef ORVIX_HS_PAIR

// ---- 7: audio-class marking of the two-interface devices (falls through) ----
constexpr Step kRule7[] = {setClass(1, 0, 1), setClass(1, 1, 1), setClass(1, 2, 1), setClass(2, 0, 1),
                           setClass(2, 1, 1), setClass(2, 2, 1), setClass(3, 0, 1)};

// ---- 8 and 11: two-interface devices: iface 1 alt 2 output, iface 2 alt 2 input ----
#define ORVIX_TWO_INTERFACES(in, out, hsOut, hsIn)                                                            \
    wipe(1, 1), dummy(1, 2, hsOr2(out), 24, k44_48, hsOut), wipe(2, 1), dummy(2, 2, hsOr2(in), 24, k44_48, hsIn)
// The channel arguments of the macro put the input first, but its two high-speed masks put the
// output first. Here that means 4 in and 6 out; 176.4 kHz is included and 192 kHz is not, so the
// high-speed total is 6 | 56 = 62.
constexpr DeviceRow kTwoD00F[] = {{0x0A4A, 0xD00F}};
constexpr Step kTwoD00FSteps[] = {
    ORVIX_TWO_INTERFACES(4, 6, k88_96 | kRate176k, k88_96 | kRate176k)};
constexpr DeviceRow kTwo6x4Devices[] = {{0x0A4A, 0xA192}, {0x0A4A, 0x1015}};
constexpr Step kTwo6x4[] = {ORVIX_TWO_INTERFACES(6, 4, k88_192, k88_192)};
constexpr DeviceRow kTwoA188[] = {{0x0A4A, 0xA188}};
// No rates are added at high speed, yet the channel count still rises there from 2 to 8.
constexpr Step kTwoA188Steps[] = {ORVIX_TWO_INTERFACES(8, 8, 0, 0)};
constexpr DeviceRow kTwo2x2Devices[] = {{0x0A4A, 0x1016}, {0x0A4A, 0xD192}};
constexpr Step kTwo2x2[] = {ORVIX_TWO_INTERFACES(2, 2, k88_192, k88_192)};
constexpr DeviceRow kTwoC150[] = {{0x0A4A, 0xC150}};
constexpr Step kTwo6x6[] = {ORVIX_TWO_INTERFACES(6, 6, k88_192, k88_192)};
constexpr DeviceRow kTwo0008[] = {{0x22F0, 0x0008}};
// Ends at 96 kHz at high speed, while kTwo4x4 has the same channels up to 192 kHz.
constexpr Step kTwo4x4Slow[] = {ORVIX_TWO_INTERFACES(4, 4, k88_96, k88_96)};
constexpr DeviceRow kTwoUs322[] = {{0x0644, 0x8040}};
constexpr Step kTwo2x2Slow[] = {ORVIX_TWO_INTERFACES(2, 2, k88_96, k88_96)};
// Has no steps of its own; kRules binds it to kTwo6x6.
constexpr DeviceRow kTwoUs366[] = {{0x0644, 0x8041}};
constexpr DeviceRow kTwoUs1200[] = {{0x0644, 0x8046}};
constexpr Step kTwo6x2Slow[] = {ORVIX_TWO_INTERFACES(6, 2, k88_96, k88_96)};
constexpr DeviceRow kTwoUh7000[] = {{0x0644, 0x8048}};
constexpr Step kTwo4x4[] = {ORVIX_TWO_INTERFACES(4, 4, k88_192, k88_192)};
// Shares vendor and product id with the first row of kAp7000, and only the third value tells them
// apart. kRules gives it the steps of kTwo2x2.
constexpr DeviceRow kUc3[] = {{0x0A4A, 0x6A02, 0x0200}};
#undef ORVIX_TWO_INTERFACES

// ---- 10: Atmel AP7000 devices at high speed ----
constexpr DeviceRow kAp7000[] = {{0x0A4A, 0x6A02, 0x0100}, {0x0A4A, 0xF1A0}};
// The row applies at high speed only, so the count is fixed and all rates stand in the one mask.
// At another speed the row does not match and the search goes on below it. Interface 2 merely
// loses alternate 1.
constexpr Step kAp7000Steps[] = {wipe(2, 1), wipe(1, 1), mark(1), dummy(1, 2, fixed(2), 24, k44_192)};

// ---- 12 ----
constexpr DeviceRow kRule12Devices[] = {{0x0926, 0x0202}};
// Alternates 1 and 2 go on both interfaces, and alternate 3 of interface 1 takes the format. With
// 32 kHz the mask becomes 1 | 126 = 127.
constexpr Step kRule12[] = {wipe(2, 1), wipe(2, 2), wipe(1, 1), wipe(1, 2), mark(1),
                            dummy(1, 3, fixed(2), 24, kRate32k | k44_192)};

// ---- 13: any other vendor-protocol device ----
constexpr Step kRule13[] = {mark(1), dummy(1, 1, fixed(2), 24, k44_48, k88_96)};

// ---- 14 ----
constexpr DeviceRow kMbox[] = {{0x0DBA, 0x1000}};
// Replaces the format only; without a mark step the class codes stay as parsed.
constexpr Step kMboxSteps[] = {fixedFormat(1, 1)};
constexpr DeviceRow kRule14b[] = {{0x1604, 0x8006}};
// fixedFormat leaves the class alone, hence the separate mark for alternate 2. Alternate 1 is
// wiped so that it is not offered beside it.
constexpr Step kRule14bSteps[] = {mark(0), wipe(0, 1), mark(0, 2), fixedFormat(0, 2)};
constexpr DeviceRow kXmos[] = {{0x20B1, 0x0002}, {0x20B1, 0x8254}};
constexpr Step kXmosSteps[] = {mark(1), format(1, 1, 0, fixed(2), 32, k44_192), trace("INIT XMOS OUT\n"),
                               mark(2), format(2, 1, 0, fixed(2), 32, k44_192), trace("INIT XMOS IN\n")};

// Rule 7 falls through and stands above the two-interface rows, so a device first gets its class
// codes and then its formats. Rule 13 takes every vendor-protocol device and ends the search: rows
// for particular devices of that list must stay above it, and the rule 14 rows are reached only by
// devices outside it. A row with an empty device list takes its devices from its condition. Names
// repeat, so they identify a group and not a single row.
constexpr DummyRule kRules[] = {
    {kRule1Devices, DummyRule::kAlways, false, kRule1, "1"},
    {kRule2Devices, DummyRule::kAlways, false, kRule2, "2"},
    {kRule3Devices, DummyRule::kAlways, true, kRule3, "3"},
    {kBulk0111, DummyRule::kBulkStreaming, false, kBulk0111Steps, "4"},
    {kBulkDA01, DummyRule::kBulkStreaming, false, kBulk16x16, "4"},
    {kBulk0003, DummyRule::kBulkStreaming, false, kBulk0003Steps, "4"},
    {kBulk005C, DummyRule::kBulkStreaming, false, kBulk2x2, "4"},
    {kBulk6x6Devices, DummyRule::kBulkStreaming, false, kBulk6x6, "4"},
    {kBulk1005, DummyRule::kBulkStreaming, false, kBulk1005Steps, "4"},
    {kBulk4x6Devices, DummyRule::kBulkStreaming, false, kBulk4x6, "4"},
    {kBulk100A, DummyRule::kBulkStreaming, false, kBulk100ASteps, "4"},
    {kBulkD064, DummyRule::kBulkStreaming, false, kBulkD064Steps, "4"},
    {kBulkCF04, DummyRule::kBulkStreaming, false, kBulkCF04Steps, "4"},
    {kBulkFF01, DummyRule::kBulkStreaming, false, kBulkFF01Steps, "4"},
    {kBulk10x10Devices, DummyRule::kBulkStreaming, false, kBulk10x10, "4"},
    {kBulkFFDB, DummyRule::kBulkStreaming, false, kBulk8x8, "4"},
    {kBulkFFD2, DummyRule::kBulkStreaming, false, kBulkFFD2Steps, "4"},
    {kBulkFFAD, DummyRule::kBulkStreaming, false, kBulkFFADSteps, "4"},
    {kBulk0102, DummyRule::kBulkStreaming, false, kBulk4x4, "4"},
    {kFirmware0070, DummyRule::kAlways, false, kFirmware0070Steps, "5"},
    {kFirmwareFullSpeedRates, DummyRule::kAlways, false, kFirmwareFullSpeedRatesSteps, "5"},
    {kFirmware48k, DummyRule::kAlways, false, kFirmware48kSteps, "5"},
    {kAlesis001A, DummyRule::kAlways, false, kHsPair2x2, "6"},
    {kAlesis0018, DummyRule::kAlways, false, kHsPair6x4, "6"},
    {kAlesis0019, DummyRule::kAlways, false, kHsPair10x4, "6"},
    {{}, DummyRule::kAudioClassMarking, true, kRule7, "7"},
    {kTwoD00F, DummyRule::kAlways, false, kTwoD00FSteps, "8"},
    {kTwo6x4Devices, DummyRule::kAlways, false, kTwo6x4, "8"},
    {kTwoA188, DummyRule::kAlways, false, kTwoA188Steps, "8"},
    {kTwo2x2Devices, DummyRule::kAlways, false, kTwo2x2, "8"},
    {kTwoC150, DummyRule::kAlways, false, kTwo6x6, "8"},
    {kTwo0008, DummyRule::kAlways, false, kTwo4x4Slow, "8"},
    {kTwoUs322, DummyRule::kAlways, false, kTwo2x2Slow, "8"},
    {kTwoUs366, DummyRule::kAlways, false, kTwo6x6, "8"},
    {kTwoUs1200, DummyRule::kAlways, false, kTwo6x2Slow, "8"},
    {kTwoUh7000, DummyRule::kAlways, false, kTwo4x4, "8"},
    {kTeac6x4, DummyRule::kAlways, false, kHsPair6x4, "9"},
    {kTeac16x4, DummyRule::kAlways, false, kHsPair16x4, "9"},
    {kTeac801E, DummyRule::kAlways, false, kHsPair16x2, "9"},
    {kTeac8034, DummyRule::kAlways, false, kHsPair2x4, "9"},
    {kTeac0014, DummyRule::kAlways, false, kTeac0014Steps, "9"},
    {kTeac4x4, DummyRule::kAlways, false, kHsPair4x4, "9"},
    {kAp7000, DummyRule::kHighSpeed, false, kAp7000Steps, "10"},
    {kUc3, DummyRule::kAlways, false, kTwo2x2, "11"},
    {kRule12Devices, DummyRule::kHighSpeed, false, kRule12, "12"},
    {{}, DummyRule::kVendorProtocol, false, kRule13, "13"},
    {kMbox, DummyRule::kInterfacesZeroAndOne, false, kMboxSteps, "14"},
    {kRule14b, DummyRule::kAlways, false, kRule14bSteps, "14"},
    {kXmos, DummyRule::kHighSpeedWithClockSource, false, kXmosSteps, "14"},
};

// The length 14 also stands in the definition and the declaration of fixedStereo24(), so all three
// change together.
constexpr uint8_t kFixedStereo24[14] = {0x0E, 0x24, 0x02, 0x01, 0x02, 0x03, 0x18,
                                        0x02, 0x44, 0xAC, 0x00, 0x80, 0xBB, 0x00};

} // namespace

namespace DummyDescriptorRules {
// The span views constant static storage, so it stays valid for the life of the program.
std::span<const DummyRule> rules() {
    return kRules;
}
// The extent is part of the type, so an array of another length does not compile.
std::span<const uint8_t, 14> fixedStereo24() {
    return std::span<const uint8_t, 14>(kFixedStereo24);
}
} // namespace DummyDescriptorRules

