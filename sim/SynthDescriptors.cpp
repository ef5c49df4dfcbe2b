/*
 * Builds the bytes of the simulated unit's USB descriptors from its UnitConfig. The configuration
 * is written front to back into one growing buffer; a length that covers later blocks is first
 * written as zero and patched once those blocks are there. Both streaming interfaces come from one
 * helper, which takes its sample width from bitsOfAlternate. The audio transfers use the same
 * function, so descriptors and packet layout agree.
 */
#include "sim/SynthDescriptors.h"

#include <cstring>

namespace sim {

using platform::usb::Speed;

namespace {

// Multi-byte fields go out low byte first, as USB requires, whatever the byte order of the
// machine.
class Writer {
public:
    void u8(uint8_t v) { b_.push_back(v); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    // Writes the low three bytes and drops the top one: 44100 is 0x00AC44 and becomes 44 AC 00.
    void u24(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u8(static_cast<uint8_t>(v >> 16));
    }
    size_t size() const { return b_.size(); }
    // Overwrites two bytes in place without growing the buffer, so both must have been written
    // before.
    void patch16(size_t at, uint16_t v) {
        b_[at] = static_cast<uint8_t>(v);
        b_[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    std::vector<uint8_t> take() { return std::move(b_); }

    void interface(uint8_t number, uint8_t alt, uint8_t endpoints, uint8_t cls, uint8_t sub) {
        for (uint8_t v : {uint8_t(9), USB_INTERFACE_DESCRIPTOR_TYPE, number, alt, endpoints, cls, sub,
                          uint8_t(0), uint8_t(0)})
            u8(v);
    }
    // The audio class 1.0 form, two bytes longer than the standard endpoint descriptor. The audio
    // and MIDI endpoints use it; the vendor data pipe takes endpoint7.
    void endpoint9(uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval) {
        u8(9);
        u8(USB_ENDPOINT_DESCRIPTOR_TYPE);
        u8(address);
        u8(attributes);
        u16(maxPacket);
        u8(interval);
        u8(0); // bRefresh
        u8(0); // bSynchAddress
    }
    void endpoint7(uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval) {
        u8(7);
        u8(USB_ENDPOINT_DESCRIPTOR_TYPE);
        u8(address);
        u8(attributes);
        u16(maxPacket);
        u8(interval);
    }

private:
    std::vector<uint8_t> b_;
};

// Setting 0 has no endpoint; settings 1 and 2 repeat the same blocks with another sample width, 9
// + 7 + 14 + 9 + 7 = 46 bytes each. terminalLink must be the ID of the matching USB streaming
// terminal in the audio control part.
void streamingInterface(Writer& w, Speed speed, uint8_t number, uint8_t terminalLink, uint8_t channels,
                        uint8_t endpoint, uint8_t syncType) {
    w.interface(number, 0, 0, USB_DEVICE_CLASS_AUDIO, usbaudio::SUBCLASS_AUDIOSTREAMING);
    for (uint8_t alt : {uint8_t(1), uint8_t(2)}) {
        const uint8_t bits = bitsOfAlternate(alt);
        const uint8_t bytes = bits / 8;
        w.interface(number, alt, 1, USB_DEVICE_CLASS_AUDIO, usbaudio::SUBCLASS_AUDIOSTREAMING);
        // AS general
        w.u8(7);
        w.u8(USB_AUDIO_CS_INTERFACE);
        w.u8(usbaudio::AS_GENERAL);
        w.u8(terminalLink);
        w.u8(1); // bDelay
        w.u16(usbaudio::FORMAT_PCM);
        // Format type I with two discrete rates
        w.u8(8 + 3 * 2);
        w.u8(USB_AUDIO_CS_INTERFACE);
        w.u8(usbaudio::AS_FORMAT_TYPE);
        w.u8(usbaudio::FORMAT_TYPE_I);
        w.u8(channels);
        w.u8(bytes);
        w.u8(bits);
        // The number of rates that follow. It and the block length above, 8 + 3 * 2 = 14, are
        // written by hand, so both must change when kRates gains or loses an entry.
        w.u8(2);
        for (uint32_t r : kRates)
            w.u24(r);
        // Six channels of 24 bits give 50 * 6 * 3 = 900 bytes at full speed, within the 1023
        // allowed to an isochronous endpoint there, and 12 * 6 * 3 = 216 at high speed.
        const uint16_t maxPacket = static_cast<uint16_t>(maxSamplesPerPacket(speed) * channels * bytes);
        w.endpoint9(endpoint, static_cast<uint8_t>(USB_ENDPOINT_TYPE_ISOCHRONOUS | syncType), maxPacket, 1);
        // Class-specific endpoint: sampling-frequency control
        w.u8(7);
        w.u8(USB_AUDIO_CS_ENDPOINT);
        w.u8(usbaudio::EP_GENERAL);
        w.u8(0x01);
        w.u8(0);
        w.u16(0);
    }
}

} // namespace

uint8_t bitsOfAlternate(uint8_t alternateSetting) {
    return alternateSetting == 1 ? 16 : alternateSetting == 2 ? 24 : 0;
}

// At 48,000 Hz a millisecond holds 48 samples and a microframe 6, so both figures leave room for
// packets above the nominal count when the unit's clock runs fast.
uint32_t maxSamplesPerPacket(Speed speed) {
    return speed == Speed::High ? 12 : 50;
}

// The USB version follows the configured speed, whereas the configuration descriptor is given a
// speed by its caller. The product ID depends on the mode, so the host can tell the boot loader
// from the normal unit.
USB_DEVICE_DESCRIPTOR synthDeviceDescriptor(const UnitConfig& unit) {
    USB_DEVICE_DESCRIPTOR d{};
    d.bLength = sizeof d;
    d.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
    d.bcdUSB = unit.speed == Speed::High ? 0x0200 : 0x0110;
    d.bMaxPacketSize0 = 64;
    d.idVendor = kVendorId;
    d.idProduct = unit.mode == Mode::Normal ? kProductNormal : kProductBootLoader;
    d.bcdDevice = unit.deviceRelease();
    d.iManufacturer = kStringManufacturer;
    d.iProduct = kStringProduct;
    d.iSerialNumber = kStringSerial;
    d.bNumConfigurations = 1;
    return d;
}

// Normal mode gives 369 bytes: 9 for the head, 61 for audio control, 74 for MIDI, 202 for
// streaming and 23 for the data pipe. The speed changes only packet sizes, not the length. The
// boot loader's descriptor has 18 bytes.
std::vector<uint8_t> synthConfigurationDescriptor(const UnitConfig& unit, Speed speed) {
    Writer w;
    w.u8(9);
    w.u8(USB_CONFIGURATION_DESCRIPTOR_TYPE);
    w.u16(0); // wTotalLength, patched below
    w.u8(unit.mode == Mode::Normal ? 5 : 1);
    w.u8(1);    // bConfigurationValue
    w.u8(0);    // iConfiguration
    w.u8(0xC0); // self-powered
    w.u8(0);
    if (unit.mode == Mode::BootLoader) {
        w.interface(0, 0, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC, 0);
        w.patch16(2, static_cast<uint16_t>(w.size()));
        return w.take();
    }

    // Audio control with its terminals: USB stream 1 -> output 2; line input 3 -> USB stream 4.
    w.interface(kInterfaceControl, 0, 0, USB_DEVICE_CLASS_AUDIO, usbaudio::SUBCLASS_AUDIOCONTROL);
    const size_t header = w.size();
    w.u8(10);
    w.u8(USB_AUDIO_CS_INTERFACE);
    w.u8(usbaudio::AC_HEADER);
    w.u16(0x0100);
    w.u16(0); // wTotalLength of the class-specific part, patched below
    w.u8(2);
    w.u8(kInterfaceAudioIn);
    w.u8(kInterfaceAudioOut);
    auto inputTerminal = [&](uint8_t id, uint16_t type, uint8_t channels) {
        w.u8(12);
        w.u8(USB_AUDIO_CS_INTERFACE);
        w.u8(usbaudio::AC_INPUT_TERMINAL);
        w.u8(id);
        w.u16(type);
        w.u8(0);
        w.u8(channels);
        // Two channels are declared as left and right front; any other count gets no speaker
        // positions.
        w.u16(channels == 2 ? 0x0003 : 0x0000);
        w.u8(0);
        w.u8(0);
    };
    auto outputTerminal = [&](uint8_t id, uint16_t type, uint8_t source) {
        w.u8(9);
        w.u8(USB_AUDIO_CS_INTERFACE);
        w.u8(usbaudio::AC_OUTPUT_TERMINAL);
        w.u8(id);
        w.u16(type);
        w.u8(0);
        w.u8(source);
        w.u8(0);
    };
    inputTerminal(1, 0x0101, kOutputChannels); // USB streaming
    outputTerminal(2, 0x0603, 1);              // line connector
    inputTerminal(3, 0x0603, kInputChannels);
    outputTerminal(4, 0x0101, 3);
    // The length field sits five bytes into the header and counts the header and the four
    // terminals: 10 + 12 + 9 + 12 + 9 = 52.
    w.patch16(header + 5, static_cast<uint16_t>(w.size() - header));

    // USB-MIDI: one embedded and one external jack each way.
    w.interface(kInterfaceMidi, 0, 2, USB_DEVICE_CLASS_AUDIO, usbaudio::SUBCLASS_MIDISTREAMING);
    const size_t ms = w.size();
    w.u8(7);
    w.u8(USB_AUDIO_CS_INTERFACE);
    w.u8(usbaudio::MS_HEADER);
    w.u16(0x0100);
    w.u16(0);
    for (uint8_t jack : {uint8_t(1), uint8_t(2)}) { // IN jacks: embedded 1, external 2
        w.u8(6);
        w.u8(USB_AUDIO_CS_INTERFACE);
        w.u8(usbaudio::MIDI_IN_JACK);
        w.u8(jack == 1 ? usbaudio::JACK_EMBEDDED : usbaudio::JACK_EXTERNAL);
        w.u8(jack);
        w.u8(0);
    }
    for (uint8_t jack : {uint8_t(3), uint8_t(4)}) { // OUT jacks: embedded 3 <- 2, external 4 <- 1
        w.u8(9);
        w.u8(USB_AUDIO_CS_INTERFACE);
        w.u8(usbaudio::MIDI_OUT_JACK);
        w.u8(jack == 3 ? usbaudio::JACK_EMBEDDED : usbaudio::JACK_EXTERNAL);
        w.u8(jack);
        w.u8(1);
        w.u8(jack == 3 ? 2 : 1);
        w.u8(1);
        w.u8(0);
    }
    const uint16_t bulkPacket = speed == Speed::High ? 512 : 64;
    w.endpoint9(kEndpointMidiOut, USB_ENDPOINT_TYPE_BULK, bulkPacket, 0);
    for (uint8_t v : {uint8_t(5), USB_AUDIO_CS_ENDPOINT, usbaudio::MS_GENERAL, uint8_t(1), uint8_t(1)})
        w.u8(v);
    w.endpoint9(kEndpointMidiIn, USB_ENDPOINT_TYPE_BULK, bulkPacket, 0);
    for (uint8_t v : {uint8_t(5), USB_AUDIO_CS_ENDPOINT, usbaudio::MS_GENERAL, uint8_t(1), uint8_t(3)})
        w.u8(v);
    // Unlike the audio control length, this one also takes in the endpoints: 7 + 2 * 6 + 2 * 9 + 2
    // * (9 + 5) = 65.
    w.patch16(ms + 5, static_cast<uint16_t>(w.size() - ms));

    // Streaming: input is device to host (asynchronous), output host to device (adaptive).
    streamingInterface(w, speed, kInterfaceAudioIn, 4, kInputChannels, kEndpointAudioIn, 0x04);
    streamingInterface(w, speed, kInterfaceAudioOut, 1, kOutputChannels, kEndpointAudioOut, 0x08);

    // The data pipe: bulk OUT first, bulk IN second.
    w.interface(kInterfaceDataPipe, 0, 2, USB_DEVICE_CLASS_VENDOR_SPECIFIC, 0);
    w.endpoint7(kEndpointDataOut, USB_ENDPOINT_TYPE_BULK, bulkPacket, 0);
    w.endpoint7(kEndpointDataIn, USB_ENDPOINT_TYPE_BULK, bulkPacket, 0);

    w.patch16(2, static_cast<uint16_t>(w.size()));
    return w.take();
}

// The result stops at 254 bytes, which is 126 characters after the two-byte head, so its size fits
// the length byte. "AB" gives 06 03 41 00 42 00.
std::vector<uint8_t> usbStringDescriptor(const std::string& text) {
    std::vector<uint8_t> d{0, USB_STRING_DESCRIPTOR_TYPE};
    // UTF-8 to UTF-16LE for the basic plane; the texts here are ASCII.
    for (size_t i = 0; i < text.size() && d.size() < 254;) {
        uint32_t c = static_cast<uint8_t>(text[i]);
        size_t n = 1;
        // The size tests keep a sequence cut off at the end of the text from being read past it.
        if (c >= 0xE0 && i + 2 < text.size()) {
            c = (c & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F);
            n = 3;
        } else if (c >= 0xC0 && i + 1 < text.size()) {
            // C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
            c = (c & 0x1F) << 6 | (text[i + 1] & 0x3F);
            n = 2;
        }
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(static_cast<uint8_t>(c >> 8));
        i += n;
    }
    d[0] = static_cast<uint8_t>(d.size());
    return d;
}

std::vector<uint8_t> synthStringDescriptor(const UnitConfig& unit, uint8_t index) {
    switch (index) {
    case 0:
        // The language list has one entry, 0x0409 for US English, low byte first.
        return {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
    case kStringManufacturer:
        return usbStringDescriptor(unit.manufacturer);
    case kStringProduct:
        return usbStringDescriptor(unit.productText());
    case kStringSerial:
        return usbStringDescriptor(unit.serial);
    default:
        return {};
    }
}

} // namespace sim
