/*
 * Keeps the per-device treatments as compile-time arrays and hands each out as a read-only span
 * through a small accessor. Nothing is decided here: a caller passes the span and a device
 * identity to listContains or findRow, or walks the rows itself where several may apply. The
 * arrays have static storage, so a span stays valid for as long as the driver is loaded. The lists
 * are independent of each other, and one device often stands in several, so a new device has to be
 * considered for each list separately.
 */
#include "driver/devices/DeviceTables.h"

namespace DeviceTables {

namespace {
// Being negative, this value lies outside the 16-bit id range, so no real product id can be
// mistaken for the wildcard.
constexpr int32_t kAny = DeviceRow::kAny;

constexpr DeviceRow kRateRegister[] = {{0x0926, 0x0100}};
constexpr DeviceRow kConfiguresNothingOnFailure[] = {{0x0644, 0x8017}, {0x0644, 0x8030}, {0x0644, 0x8025}};
constexpr DeviceRow kNoBulkInPipe[] = {
    {0x15E4, 0x0070}, {0x15E4, 0x0074}, {0x15E4, 0x0078}, {0x15E4, 0x0040}};
// Returned by both fixedRate48k() and elektron(). A row added here changes both answers, so a
// device that needs only one of them needs an array of its own.
constexpr DeviceRow kElektron[] = {{0x1935, 0x0004}};
constexpr DeviceRow kRateNeverAsked[] = {{0x15E4, 0x8006}, {0x0C45, 0x17EF}, {0x0C45, 0x17FD},
                                         {0x0C45, 0x167F}, {0x0A92, 0x00B1}, {0x0CCD, 0x0028}};
// These three devices are also on kRateOnlyChange, so a change of rate alone reaches them as a
// rate request, which is the request repeated here.
constexpr DeviceRow kRateRetriedUntilSet[] = {{0x0499, 0x1004}, {0x0499, 0x100A}, {0x0499, 0x100B}};
// The same four devices make up kMixerBinaries and kUs3xxMixerState. The arrays are separate, so a
// change to this family has to be made in each of them.
constexpr DeviceRow kResetRequestUpperCase[] = {{0x0644, 0x8041}, {0x0644, 0x8040}, {0x0644, 0x8048},
                                              {0x0644, 0x8046}};
constexpr DeviceRow kRebuildsByPortReset[] = {{0x09E8, 0x207F}};
// Isochronous IN and OUT streamed from the completion routines whatever the speed.
constexpr DeviceRow kCallbackBased[] = {{0x133E, 0x0815}, {0x133E, 0x0816}, {0x1935, 0x0004},
                                        {0x0A4A, 0xC150}, {0x0C60, 0x0016}};

// The trace text is a narrow string that brings its own line end, while the value name is UTF-16.
// Both point to string literals, so nobody frees them.
constexpr MixerBinaryRow kMixerBinaries[] = {
    {{0x0644, 0x8046}, "LOAD MIXER BINARIES US1200\n", u"US1200_BIN"},
    {{0x0644, 0x8048}, "LOAD MIXER BINARIES UH7000\n", u"UH7000_BIN"},
    {{0x0644, 0x8041}, "LOAD MIXER BINARIES 366\n", u"US366_BIN"},
    {{0x0644, 0x8040}, "LOAD MIXER BINARIES 322\n", u"US322_BIN"},
};
// kDigitalRateOverride and kInputSelectorExtra hold the same two devices.
constexpr DeviceRow kFirmwareScanned[] = {{0x0A4A, 0x6A02}, {0x0A4A, 0xF1A0}};
// All of these except 0x13B2:0x0030 are also on kInputAlternateOne.
// DeviceSpecific::setChannelLimits has fixed counts for some of them: 0x15E4:0x0079 reporting 4
// inputs is stored with 2.
constexpr DeviceRow kFirmwareChannelCounts[] = {
    {0x15E4, 0x0070}, {0x15E4, 0x0079}, {0x15E4, 0x0026}, {0x15E4, 0x0071}, {0x15E4, 0x002C},
    {0x15E4, 0x0075}, {0x15E4, 0x0074}, {0x15E4, 0x0078}, {0x15E4, 0x0040}, {0x13B2, 0x0030},
    {0x09E8, 0x0010}, {0x0763, 0x4002}, {0x09E8, 0x207F}};
constexpr DeviceRow kFirmwareText[] = {{0x0644, 0x800E}, {0x0644, 0x8021}, {0x0644, 0x800F}, {0x0644, 0x8020},
                                       {0x0644, 0x8017}, {0x0644, 0x8030}, {0x0644, 0x8034}, {0x0644, 0x8035},
                                       {0x0644, 0x8025}, {0x0644, 0x801E}, {0x0644, 0x8040}, {0x0644, 0x8041},
                                       {0x0644, 0x8048}, {0x0644, 0x8046}};
constexpr DeviceRow kCpldByte[] = {{0x0A92, 0x0111}};
// The same three devices as kConfiguresNothingOnFailure. They are repeated in kDigitalOutStatus,
// because the selector and the channel status are asked for separately.
constexpr DeviceRow kDigitalOutSelectorTeac[] = {{0x0644, 0x8017}, {0x0644, 0x8030}, {0x0644, 0x8025}};
constexpr DeviceRow kDigitalOutStatus[] = {{0x0644, 0x800F}, {0x0644, 0x8020}, {0x0644, 0x8017},
                                           {0x0644, 0x8030}, {0x0644, 0x8025}, {0x0644, 0x8041},
                                           {0x0644, 0x8035}, {0x0644, 0x8048}, {0x09E8, 0x207F}};

constexpr DeviceRow kMidiOneBelow[] = {{0x1210, 0x0001}, {0x1210, 0x0002}};
// The bulk-streaming devices are on the fallback list through their predicate.
constexpr DeviceRow kMidiFallback[] = {{0x0644, 0x800E}, {0x0644, 0x8021}, {0x0644, 0x800F}, {0x0644, 0x8020},
                                       {0x0644, 0x8017}, {0x0644, 0x8030}, {0x0644, 0x8034}, {0x0644, 0x8035},
                                       {0x0644, 0x8025}, {0x15E4, 0x0079}, {0x15E4, 0x0026}, {0x15E4, 0x0071},
                                       {0x15E4, 0x002C}, {0x15E4, 0x0075}, {0x15E4, 0x0074}, {0x15E4, 0x0078},
                                       {0x15E4, 0x0040}, {0x09E8, 0x0010}, {0x0763, 0x4002}, {0x09E8, 0x207F},
                                       {0x1210, 0x001A}, {0x1210, 0x0018}, {0x1210, 0x0019}, {0x0A4A, 0x5B01},
                                       {0x0A4A, 0x0014}, {0x0562, 0x03EB}};

// Columns are inputs and outputs at high speed, then inputs and outputs at full speed.
// 0x1210:0x0019 gets 10 in and 4 out at high speed but 2 and 2 at full speed, as every row does.
// 0x0A4A:0x0014 has -1 twice, so its high-speed counts stay as they are while full speed still
// sets 2 and 2. The high-speed inputs of 0x15E4:0x0071 are 2, in line with the reduction from 4 in
// DeviceSpecific::setChannelLimits.
constexpr FormatPresetRow kFormatPresets[] = {
    {{0x0644, 0x800E}, 2, 2, 2, 2},  {{0x0644, 0x8021}, 2, 2, 2, 2},  {{0x0644, 0x800F}, 4, 4, 2, 2},
    {{0x0644, 0x8020}, 4, 4, 2, 2},  {{0x15E4, 0x0070}, 4, 4, 2, 2},  {{0x15E4, 0x0079}, 2, 4, 2, 2},
    {{0x15E4, 0x0026}, 2, 4, 2, 2},  {{0x15E4, 0x0071}, 2, 4, 2, 2},  {{0x15E4, 0x002C}, 2, 4, 2, 2},
    {{0x15E4, 0x0075}, 2, 4, 2, 2},  {{0x15E4, 0x0074}, 4, 4, 2, 2},  {{0x15E4, 0x0078}, 4, 4, 2, 2},
    {{0x15E4, 0x0040}, 4, 4, 2, 2},  {{0x09E8, 0x0010}, 4, 4, 2, 2},  {{0x0763, 0x4002}, 4, 4, 2, 2},
    {{0x09E8, 0x207F}, 4, 4, 2, 2},  {{0x0562, 0x03EB}, 4, 4, 2, 2},  {{0x0A4A, 0x5B01}, 6, 4, 2, 2},
    {{0x0644, 0x8035}, 6, 4, 2, 2},  {{0x0A4A, 0xA192}, 6, 4, 2, 2},  {{0x0A4A, 0x1015}, 6, 4, 2, 2},
    {{0x0A4A, 0x1016}, 2, 2, 2, 2},  {{0x0A4A, 0xD192}, 2, 2, 2, 2},  {{0x0A4A, 0xA188}, 8, 8, 2, 2},
    {{0x0A4A, 0xC150}, 6, 6, 2, 2},  {{0x22F0, 0x0008}, 4, 4, 2, 2},  {{0x1210, 0x001A}, 2, 2, 2, 2},
    {{0x1210, 0x0018}, 6, 4, 2, 2},  {{0x1210, 0x0019}, 10, 4, 2, 2}, {{0x0644, 0x8017}, 16, 4, 2, 2},
    {{0x0644, 0x8030}, 16, 4, 2, 2}, {{0x0644, 0x8025}, 16, 4, 2, 2}, {{0x0A4A, 0x0014}, -1, -1, 2, 2},
    {{0x0644, 0x801E}, 16, 2, 2, 2}, {{0x0644, 0x8034}, 2, 4, 2, 2},
};

// Columns are inputs, outputs, bits and rate. 0x0A92:0x0111 is searched again as 16 in, 8 out, 24
// bits at 44,100 Hz. Only the first row has rate 0 and so keeps the rate already chosen. The
// counts are 8-bit, which limits a row to 127 channels; the rate needs the wider field.
constexpr FormatRetryRow kFormatRetries[] = {
    {{0x0A92, 0x0081}, 2, 4, 16, 0},       {{0x0A92, 0x0111}, 16, 8, 24, 44100},
    {{0x0A4A, 0xDA01}, 16, 16, 24, 44100}, {{0x0A4A, 0xFFDB}, 8, 8, 24, 44100},
    {{0x0A4A, 0xFFD2}, 8, 8, 24, 48000},   {{0x0A4A, 0xFFAD}, 16, 2, 24, 44100},
    {{0x0A4A, 0xFF01}, 8, 10, 24, 44100},  {{0x0A4A, 0xFF4D}, 10, 10, 24, 44100},
    {{0x0A4A, 0xFFDD}, 10, 10, 24, 44100}, {{0x1ACC, 0x0102}, 4, 4, 24, 44100},
    {{0x200C, 0x103E}, 4, 4, 16, 44100},   {{0x1D03, 0x005C}, 2, 2, 24, 44100},
    {{0x0A4A, 0xAFFE}, 6, 6, 24, 44100},   {{0x1ACC, 0x0103}, 6, 6, 24, 44100},
    {{0x0A4A, 0xD064}, 16, 16, 24, 96000}, {{0x0A4A, 0x0003}, 16, 16, 24, 44100},
    {{0x200C, 0x1005}, 4, 4, 24, 96000},   {{0x200C, 0x1006}, 6, 6, 24, 44100},
    {{0x200C, 0x1009}, 6, 4, 24, 44100},   {{0x200C, 0x1019}, 6, 4, 24, 44100},
    {{0x200C, 0x1037}, 6, 4, 24, 44100},   {{0x200C, 0x100A}, 2, 10, 24, 44100},
    {{0x0A4A, 0xCF00}, 2, 2, 24, 44100},   {{0x0A4A, 0xCF04}, 8, 16, 24, 44100},
    {{0x0C60, 0x0016}, 2, 4, 32, 44100},
};

// Each device here has the same counts in kFormatRetries, so keep the two in step. Four retry
// devices have no row here and start from the default 8 and 8: for 0x0A4A:0xFFDB and 0x0A4A:0xFFD2
// that equals their retry counts, for 0x0A92:0x0081 and 0x200C:0x103E it does not.
constexpr FallbackStartRow kFallbackStarts[] = {
    {{0x0A92, 0x0111}, 16, 8},  {{0x0A4A, 0xDA01}, 16, 16}, {{0x0A4A, 0xD064}, 16, 16},
    {{0x0A4A, 0x0003}, 16, 16}, {{0x0A4A, 0xFFAD}, 16, 2},  {{0x0A4A, 0xFF01}, 8, 10},
    {{0x0A4A, 0xFF4D}, 10, 10}, {{0x0A4A, 0xFFDD}, 10, 10}, {{0x1ACC, 0x0102}, 4, 4},
    {{0x200C, 0x1005}, 4, 4},   {{0x0A4A, 0xAFFE}, 6, 6},   {{0x1ACC, 0x0103}, 6, 6},
    {{0x200C, 0x1006}, 6, 6},   {{0x0A4A, 0xCF00}, 2, 2},   {{0x1D03, 0x005C}, 2, 2},
    {{0x0A4A, 0xCF04}, 8, 16},  {{0x0C60, 0x0016}, 2, 4},   {{0x200C, 0x1009}, 6, 4},
    {{0x200C, 0x1019}, 6, 4},   {{0x200C, 0x1037}, 6, 4},   {{0x200C, 0x100A}, 2, 10},
};

// kFirmwareChannelCounts without 0x13B2:0x0030.
constexpr DeviceRow kInputAlternateOne[] = {{0x15E4, 0x0070}, {0x15E4, 0x0079}, {0x15E4, 0x0026},
                                            {0x15E4, 0x0071}, {0x15E4, 0x002C}, {0x15E4, 0x0075},
                                            {0x15E4, 0x0074}, {0x15E4, 0x0078}, {0x15E4, 0x0040},
                                            {0x09E8, 0x0010}, {0x0763, 0x4002}, {0x09E8, 0x207F}};

constexpr DeviceRow kUs3xxMixerState[] = {
    {0x0644, 0x8041}, {0x0644, 0x8040}, {0x0644, 0x8048}, {0x0644, 0x8046}};
constexpr DeviceRow kSelectorResetAfterConfiguration[] = {{0x041E, 0x3020}};
// All four devices are on kReselectOnConfigChange as well, so selecting the configuration again is
// followed by sending the rate again.
constexpr DeviceRow kRateAfterConfiguration[] = {
    {0x133E, 0x0815}, {0x133E, 0x0816}, {0x0A4E, 0x4040}, {0x133E, 0x6000}};
constexpr DeviceRow kRateEveryStart[] = {
    {0x0A4A, 0x6A02}, {0x0A4A, 0xF1A0}, {0x1502, 0x2AAE}, {0xCCE8, 0xAA00}, {0x0D8C, 0x000E}};
// Both devices are also on kRateEveryStart, and DeviceSpecific marks the same two as mono input.
constexpr DeviceRow kJambox[] = {{0x0D8C, 0x000E}, {0xCCE8, 0xAA00}};
// Columns after the device are value, index and the number of zero bytes sent. The first row
// covers every product of vendor 0x0746. 0x0582:0x000F has two rows on purpose and gets two
// requests, value 0x0201 and then 0x0202, so a lookup that stops at the first match would lose the
// second.
constexpr StartRequestRow kStartRequests[] = {
    {{0x0746, kAny}, 0x02FF, 0x0200, 4},   {{0x0010, 0x1101}, 0x02FF, 0x0200, 4},
    {{0x1502, 0x2AAE}, 0x0A00, 0x0900, 1}, {{0x0582, 0x000F}, 0x0201, 0x0900, 4},
    {{0x0582, 0x000F}, 0x0202, 0x0900, 4},
};
constexpr DeviceRow kLevelsAlways[] = {{0x1346, 0x100A}, {0x0A92, 0x0111}};
constexpr DeviceRow kWaitBeforeStart[] = {{0x0A4E, 0x4040}, {0x0A4E, 0x2040}};
constexpr DeviceRow kDigitalRateOverride[] = {{0x0A4A, 0x6A02}, {0x0A4A, 0xF1A0}};
// Shares no device with kRateOnlyChange, so the two treatments do not compete. kKeepsRateApplied
// and kUnconfigureBeforeReselect only refine the reselection, and their devices must therefore
// stay on this list too.
constexpr DeviceRow kReselectOnConfigChange[] = {
    {0x1210, 0x0002}, {0x0763, 0x2001}, {0x0A92, 0x0061}, {0x0DBA, 0x1000}, {0x0A4E, 0x4040},
    {0x133E, 0x6000}, {0x133E, 0x0815}, {0x133E, 0x0816}, {0x041E, 0x3040}, {0x1654, 0x0104}};
constexpr DeviceRow kRateOnlyChange[] = {{0x0499, 0x1004}, {0x0499, 0x100A}, {0x0499, 0x100B},
                                         {0x0CCD, 0x0014}, {0x1235, 0x0001}, {0x1235, 0x0002}};
constexpr DeviceRow kKeepsRateApplied[] = {{0x0A4E, 0x4040}, {0x0DBA, 0x1000}};
constexpr DeviceRow kUnconfigureBeforeReselect[] = {{0x1654, 0x0104}};
// Also on kKeepsRateApplied, so a reselection does not by itself mark the mailbox rate as unset.
constexpr DeviceRow kRateMailbox[] = {{0x0DBA, 0x1000}};
constexpr DeviceRow kElectrixTraced[] = {{0x200C, 0x1018}};

constexpr DeviceRow kEncode16EvenOdd[] = {{0x0A92, 0x0021}, {0x0A92, 0x0051}};
// 0x0644:0x8020 and 0x0644:0x8035 also have single-device lists, kUs144 and kUs600, for treatment
// the third device does not share.
constexpr DeviceRow kEncode24TeacPairs[] = {{0x0644, 0x8020}, {0x0644, 0x8034}, {0x0644, 0x8035}};
constexpr DeviceRow kUs366[] = {{0x0644, 0x8041}};
constexpr DeviceRow kUh7000[] = {{0x0644, 0x8048}};
constexpr DeviceRow kUs1200[] = {{0x0644, 0x8046}};
constexpr DeviceRow kCrimson[] = {{0x0A4A, 0xC150}};
// kCrumar names the same device for its swapped input channels. The arrays are apart because one
// concerns encoding and the other input post-processing.
constexpr DeviceRow kEncode24Swap[] = {{0x0A4A, 0x0012}};
constexpr DeviceRow kEncode24HML[] = {{0x0DBA, 0x1000}, {0x0DBA, 0x3000}};
constexpr DeviceRow kHlmMono[] = {{0x0A4E, 0x4040}, {0x0A4E, 0x2040}, {0x133E, 0x6000}};
// The two devices of kEncode24HML plus 0x1935:0x0004, which takes this byte order for input only.
constexpr DeviceRow kDecode24HML[] = {{0x0DBA, 0x1000}, {0x0DBA, 0x3000}, {0x1935, 0x0004}};
constexpr DeviceRow kCrumar[] = {{0x0A4A, 0x0012}};
constexpr DeviceRow kUs144[] = {{0x0644, 0x8020}};
constexpr DeviceRow kUs600[] = {{0x0644, 0x8035}};
// Channel numbers count from 1, so 7 and 8 are indexes 6 and 7 of a frame. The pair is the last
// two inputs wherever this document gives the device a high-speed count: 0x0644:0x8017 has 16
// inputs in kFormatPresets and loses 15 and 16, 0x0A4A:0xFF01 has 8 in kFormatRetries and loses 7
// and 8.
constexpr ZeroInputRow kZeroInputs[] = {
    {{0x0A4A, 0xFF01}, 7, 8, "Zero Input On Digital (0x0A4A:0xFF01)\n"},
    {{0x0A4A, 0xFF4D}, 9, 10, "Zero Input On Digital (0x0A4A:0xFF4D)\n"},
    {{0x0A4A, 0xFFDD}, 9, 10, "Zero Input On Digital (0x0A4A:0xFFDD)\n"},
    {{0x0644, 0x800F}, 3, 4, "Zero Input On Digital\n"},
    {{0x09E8, 0x207F}, 3, 4, "Zero Input On Digital\n"},
    {{0x0644, 0x8041}, 3, 4, "Zero Input On Digital\n"},
    {{0x0644, 0x8048}, 3, 4, "Zero Input On Digital\n"},
    {{0x0644, 0x8017}, 15, 16, "Zero Input On Digital US1641/US1800/US2000\n"},
    {{0x0644, 0x8030}, 15, 16, "Zero Input On Digital US1641/US1800/US2000\n"},
    {{0x0644, 0x8025}, 15, 16, "Zero Input On Digital US1641/US1800/US2000\n"},
};
constexpr DeviceRow kRiaa[] = {{0x0A4A, 0x5B01}};

constexpr DeviceRow kNoInputSelector[] = {{0x0644, 0x800E}, {0x0644, 0x8021}};
constexpr DeviceRow kInputSelectorExtra[] = {{0x0A4A, 0x6A02}, {0x0A4A, 0xF1A0}};
// The first two devices are missing from kUsb1ModeFromSelector: they carry USB1Mode in the bit,
// but it is not taken back from their register.
constexpr DeviceRow kUsb1ModeInSelector[] = {{0x0644, 0x8041}, {0x0644, 0x8048}, {0x1210, 0x0018},
                                            {0x1210, 0x0019}, {0x0A4A, 0x5B01}, {0x0A4A, 0x0014}};
constexpr DeviceRow kUsb1ModeFromSelector[] = {{0x1210, 0x0018}, {0x1210, 0x0019}, {0x0A4A, 0x5B01}, {0x0A4A, 0x0014}};
// Both devices are also in kZeroInputs, which acts when there is no digital input. That is a
// separate question from the clock source, so neither list replaces the other.
constexpr DeviceRow kNoLockOnExternalClock[] = {{0x0644, 0x8041}, {0x0644, 0x8048}};
constexpr DeviceRow kDigitalRateSetsChannels[] = {{0x0A4A, 0xD064}};
constexpr DeviceRow kStereoMixRegister[] = {{0x0644, 0x8046}, {0x0644, 0x8048}};
constexpr DeviceRow kUc3UserFlash[] = {{0x0644, 0x8048}};
} // namespace

// The array converts to a span that takes its length from the initializer, so adding a row needs
// no count to be changed here or in the other accessors.
DeviceList rateRegister() {
    return kRateRegister;
}
DeviceList configuresNothingOnFailure() {
    return kConfiguresNothingOnFailure;
}
DeviceList noBulkInPipe() {
    return kNoBulkInPipe;
}
// Shares its array with elektron(); the separate name lets the rate code ask about the rate and
// not about the device.
DeviceList fixedRate48k() {
    return kElektron;
}
DeviceList rateNeverAsked() {
    return kRateNeverAsked;
}
DeviceList rateRetriedUntilSet() {
    return kRateRetriedUntilSet;
}
DeviceList resetRequestUpperCase() {
    return kResetRequestUpperCase;
}
DeviceList rebuildsByPortReset() {
    return kRebuildsByPortReset;
}
DeviceList callbackBased() {
    return kCallbackBased;
}
DeviceList elektron() {
    return kElektron;
}
// These rows carry more than a device, so listContains does not accept them; findRow does and
// returns the whole row, or null for an unlisted device.
std::span<const MixerBinaryRow> mixerBinaries() {
    return kMixerBinaries;
}
DeviceList firmwareScanned() {
    return kFirmwareScanned;
}
DeviceList firmwareChannelCounts() {
    return kFirmwareChannelCounts;
}
DeviceList firmwareText() {
    return kFirmwareText;
}
DeviceList cpldByte() {
    return kCpldByte;
}
DeviceList digitalOutSelectorTeac() {
    return kDigitalOutSelectorTeac;
}
DeviceList digitalOutStatus() {
    return kDigitalOutStatus;
}
DeviceList midiOneBelow() {
    return kMidiOneBelow;
}
DeviceList midiFallback() {
    return kMidiFallback;
}
std::span<const FormatPresetRow> formatPresets() {
    return kFormatPresets;
}
std::span<const FormatRetryRow> formatRetries() {
    return kFormatRetries;
}
// A null result from findRow is the normal case here and stands for the default start counts.
std::span<const FallbackStartRow> fallbackStarts() {
    return kFallbackStarts;
}
DeviceList inputAlternateOne() {
    return kInputAlternateOne;
}
DeviceList us3xxMixerState() {
    return kUs3xxMixerState;
}
DeviceList selectorResetAfterConfiguration() {
    return kSelectorResetAfterConfiguration;
}
DeviceList rateAfterConfiguration() {
    return kRateAfterConfiguration;
}
DeviceList rateEveryStart() {
    return kRateEveryStart;
}
DeviceList jambox() {
    return kJambox;
}
// Walk the whole span in order; findRow would return only the first of the two rows for
// 0x0582:0x000F.
std::span<const StartRequestRow> startRequests() {
    return kStartRequests;
}
DeviceList levelsAlways() {
    return kLevelsAlways;
}
DeviceList waitBeforeStart() {
    return kWaitBeforeStart;
}
DeviceList digitalRateOverride() {
    return kDigitalRateOverride;
}
DeviceList reselectOnConfigChange() {
    return kReselectOnConfigChange;
}
DeviceList rateOnlyChange() {
    return kRateOnlyChange;
}
DeviceList keepsRateApplied() {
    return kKeepsRateApplied;
}
DeviceList unconfigureBeforeReselect() {
    return kUnconfigureBeforeReselect;
}
DeviceList rateMailbox() {
    return kRateMailbox;
}
DeviceList electrixTraced() {
    return kElectrixTraced;
}
DeviceList encode16EvenOdd() {
    return kEncode16EvenOdd;
}
DeviceList encode24TeacPairs() {
    return kEncode24TeacPairs;
}
DeviceList us366() {
    return kUs366;
}
DeviceList uh7000() {
    return kUh7000;
}
DeviceList us1200() {
    return kUs1200;
}
DeviceList crimson() {
    return kCrimson;
}
DeviceList encode24Swap() {
    return kEncode24Swap;
}
DeviceList encode24HML() {
    return kEncode24HML;
}
DeviceList hlmMono() {
    return kHlmMono;
}
DeviceList decode24HML() {
    return kDecode24HML;
}
DeviceList crumar() {
    return kCrumar;
}
DeviceList us144() {
    return kUs144;
}
DeviceList us600() {
    return kUs600;
}
// Meant to be walked completely, like startRequests(), though at present no device has more than
// one row.
std::span<const ZeroInputRow> zeroInputsWithoutDigital() {
    return kZeroInputs;
}
DeviceList riaa() {
    return kRiaa;
}
DeviceList noInputSelector() {
    return kNoInputSelector;
}
DeviceList inputSelectorExtra() {
    return kInputSelectorExtra;
}
DeviceList usb1ModeInSelector() {
    return kUsb1ModeInSelector;
}
// Every device returned here is also in usb1ModeInSelector(). Keep it so, since reading the bit
// back makes sense only where the selector carries it.
DeviceList usb1ModeFromSelector() {
    return kUsb1ModeFromSelector;
}
DeviceList noLockOnExternalClock() {
    return kNoLockOnExternalClock;
}
DeviceList digitalRateSetsChannels() {
    return kDigitalRateSetsChannels;
}
DeviceList stereoMixRegister() {
    return kStereoMixRegister;
}
DeviceList uc3UserFlash() {
    return kUc3UserFlash;
}

} // namespace DeviceTables
