// The synthesizer's USB descriptors: one configuration with audio control (interface 0), USB-MIDI
// (1), audio streaming in (2) and out (3), and the vendor data pipe (4: bulk OUT, then bulk IN).
// Each streaming interface has a zero-bandwidth setting 0, 16-bit samples in setting 1 and 24-bit
// samples in setting 2, at 44,100 and 48,000 Hz. The boot loader has one vendor interface and no
// other endpoint than the default pipe.
#pragma once

#include "platform/usb/UsbDevice.h"
#include "sim/Unit.h"

#include <cstdint>
#include <vector>

namespace sim {

inline constexpr uint8_t kInterfaceControl = 0;
inline constexpr uint8_t kInterfaceMidi = 1;
inline constexpr uint8_t kInterfaceAudioIn = 2;
inline constexpr uint8_t kInterfaceAudioOut = 3;
inline constexpr uint8_t kInterfaceDataPipe = 4;

inline constexpr uint8_t kEndpointMidiOut = 0x01;
inline constexpr uint8_t kEndpointMidiIn = 0x81;
inline constexpr uint8_t kEndpointAudioIn = 0x82;
inline constexpr uint8_t kEndpointAudioOut = 0x03;
inline constexpr uint8_t kEndpointDataOut = 0x04;
inline constexpr uint8_t kEndpointDataIn = 0x84;

inline constexpr uint8_t kInputChannels = 6;
inline constexpr uint8_t kOutputChannels = 2;
inline constexpr uint32_t kRates[] = {44100, 48000};

// Bits of the samples an alternate setting of a streaming interface carries (0: none).
uint8_t bitsOfAlternate(uint8_t alternateSetting);
// Most samples per packet the endpoints are sized for: per millisecond at full speed, per
// microframe at high speed.
uint32_t maxSamplesPerPacket(platform::usb::Speed speed);

enum StringIndex : uint8_t { kStringManufacturer = 1, kStringProduct = 2, kStringSerial = 3 };

USB_DEVICE_DESCRIPTOR synthDeviceDescriptor(const UnitConfig& unit);
std::vector<uint8_t> synthConfigurationDescriptor(const UnitConfig& unit, platform::usb::Speed speed);
// The string descriptor at `index`: language list at 0; empty for an unknown index.
std::vector<uint8_t> synthStringDescriptor(const UnitConfig& unit, uint8_t index);
std::vector<uint8_t> usbStringDescriptor(const std::string& text);

}  // namespace sim
