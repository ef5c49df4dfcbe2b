// The device rows of the driver's start, configuration, format selection and stream set-up: which
// other makers' devices get which treatment. Each list is named for what it decides; the code that
// decides asks the list with the device's identity. The synthesizer is on none of them except
// rateAfterConfiguration and reselectOnConfigChange.
#pragma once

#include "driver/devices/DeviceRow.h"

namespace DeviceTables {

// ---- Start and configuration ----
// The rate register device: rate code 0x81 and a 5,000 ms pause after its first configuration.
DeviceList rateRegister();
// With a hardware failure, configuring succeeds without doing anything.
DeviceList configuresNothingOnFailure();
// Vendor-isochronous devices that take no bulk IN pipe.
DeviceList noBulkInPipe();
// Sampling frequency fixed at 48,000 Hz, never asked (Elektron Analog Four).
DeviceList fixedRate48k();
// Sampling-frequency requests are never sent; setting answers success.
DeviceList rateNeverAsked();
// A failed SET_CUR of the rate is repeated until it succeeds (302 sends at most).
DeviceList rateRetriedUntilSet();

// ---- Recovery ----
// The vendor reset request is 'R' (0x52) instead of 'r'.
DeviceList resetRequestUpperCase();
// A broken stream is rebuilt with a port reset instead of a fresh configuration.
DeviceList rebuildsByPortReset();
// Isochronous IN and OUT processed in the completion routines at any speed.
DeviceList callbackBased();

// ---- The device object ----
DeviceList elektron();
struct MixerBinaryRow {
    DeviceRow device;
    const char* trace;
    const char16_t* valueName;
};
std::span<const MixerBinaryRow> mixerBinaries();
// Firmware version request 0x56 besides the vendor-protocol devices.
DeviceList firmwareScanned();
// Firmware answers its channel counts (a second request 0x56 of 5 bytes).
DeviceList firmwareChannelCounts();
// Firmware answers a 15-byte text.
DeviceList firmwareText();
// The CPLD mode byte ("EsuCPLDByte").
DeviceList cpldByte();
// Digital output selector 0..1, written with request 0x49.
DeviceList digitalOutSelectorTeac();
// IEC 60958 channel-status writes of the digital output.
DeviceList digitalOutStatus();

// ---- Interface and format selection ----
// The MIDI interface is the one below the MIDI-streaming interface found; with 4 input channels
// the input is interface 10.
DeviceList midiOneBelow();
// Without a MIDI-streaming or vendor interface: interface 0, alternate setting 1.
DeviceList midiFallback();
struct FormatPresetRow {
    DeviceRow device;
    int8_t inHigh, outHigh; // channels at high speed; -1 keeps them
    int8_t inFull, outFull; // at full speed
};
// Channels of the default format (bits become 24 for every row).
std::span<const FormatPresetRow> formatPresets();
struct FormatRetryRow {
    DeviceRow device;
    int8_t in, out, bits;
    int32_t rate; // 0 keeps the rate
};
// The device's own second search when the first found nothing.
std::span<const FormatRetryRow> formatRetries();
struct FallbackStartRow {
    DeviceRow device;
    int8_t in, out;
};
// Start channel counts of the stepped fallback (8 / 8 for everyone else).
std::span<const FallbackStartRow> fallbackStarts();
// The input setting is alternate setting 1 of interface 1, whatever the search found.
DeviceList inputAlternateOne();

// ---- Configuration completion and streaming set-up ----
// The US-3xx mixer state is brought to the device at configuration.
DeviceList us3xxMixerState();
// Class request SET_CUR value 0x0100, index 0x1200, one zero byte, after configuration.
DeviceList selectorResetAfterConfiguration();
// The rate goes to the device again after every configuration (the synthesizer among them).
DeviceList rateAfterConfiguration();
// The rate goes to the device at every stream start.
DeviceList rateEveryStart();
// Volume and ADC settings from the registry at every stream start.
DeviceList jambox();
struct StartRequestRow {
    DeviceRow device;
    uint16_t value;
    uint16_t index;
    uint8_t length; // zero bytes of data
};
// Class OUT requests (SET_CUR) at every stream start; every matching row is sent, in order.
std::span<const StartRequestRow> startRequests();
// Levels are always computed.
DeviceList levelsAlways();
// 300 ms pause before the stream starts.
DeviceList waitBeforeStart();
// A measured digital-input rate overrides a requested rate.
DeviceList digitalRateOverride();
// A changed stream configuration selects the configuration again (instead of restarting).
DeviceList reselectOnConfigChange();
// A configuration that changes only the rate just changes the rate.
DeviceList rateOnlyChange();
// Keep the rate-applied flag when the configuration is selected again.
DeviceList keepsRateApplied();
// Unconfigured before the configuration is selected again.
DeviceList unconfigureBeforeReselect();
// Mailbox rate setting (sample-rate sequence through the device mixer).
DeviceList rateMailbox();
// Traced at stream start, nothing else differs.
DeviceList electrixTraced();

// ---- Converters and input post-processing ----
DeviceList encode16EvenOdd();
DeviceList encode24TeacPairs(); // at high speed, by the first two output-map entries
DeviceList us366();             // 0x0644:0x8041
DeviceList uh7000();            // 0x0644:0x8048
DeviceList us1200();            // 0x0644:0x8046
DeviceList crimson();           // 0x0A4A:0xC150
DeviceList encode24Swap();
DeviceList encode24HML();
DeviceList hlmMono(); // HLM converters with one channel
DeviceList decode24HML();
DeviceList crumar(); // input channels 1 and 2 swapped
DeviceList us144();  // 0x0644:0x8020
DeviceList us600();  // 0x0644:0x8035
struct ZeroInputRow {
    DeviceRow device;
    uint8_t first, second; // 1-based input channels zeroed without a digital input
    const char* trace;
};
// Every matching row applies.
std::span<const ZeroInputRow> zeroInputsWithoutDigital();
DeviceList riaa(); // 0x0A4A:0x5B01

// ---- Input selector, digital lock and TEAC registers ----
// Devices whose input selector is never read or written.
DeviceList noInputSelector();
// The input selector besides the vendor-protocol devices.
DeviceList inputSelectorExtra();
// Bit 0 of the input selector carries USB1Mode.
DeviceList usb1ModeInSelector();
// USB1Mode is taken back from bit 0 of the register.
DeviceList usb1ModeFromSelector();
// On the external clock the digital input rate is not measured.
DeviceList noLockOnExternalClock();
// A measured digital rate sets the stream rate and the channel counts (32 / 16 / 8).
DeviceList digitalRateSetsChannels();
// The stereo-mix register (request 0x54).
DeviceList stereoMixRegister();
// The user flash of the Atmel UC3 controller (request 0x55).
DeviceList uc3UserFlash();

} // namespace DeviceTables
