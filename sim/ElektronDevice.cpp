/*
 * Simulates a USB audio unit that streams silence behind a counting packet header. Its second
 * configuration offers both streaming interfaces the same list of settings, and vendor requests
 * store a sample width and a channel map per interface. For each IN packet, isochIn() works out
 * the frame size from the selected setting and the stored width. Descriptors and packets both draw
 * on kSettings, so a change there alters what is announced and what is sent together.
 */
#include "sim/ElektronDevice.h"

#include "sim/DescriptorWriter.h"

#include <algorithm>
#include <cstring>

namespace sim {

using platform::usb::ControlResult;
using platform::usb::Speed;

namespace {

constexpr uint8_t kVendorClass = 0xFF;
constexpr uint32_t kRate = 48000;

// A setting may offer both widths: {6, 4} carries six channels at 16 bits or four at 24, which is
// 12 bytes a frame either way.
struct Setting {
    uint8_t channels16, channels24; // 0: not carried at that width
};
// Settings 1-7 of both streaming interfaces.
constexpr Setting kSettings[] = {{0, 0}, {2, 0}, {0, 2}, {4, 0}, {6, 4}, {8, 0}, {0, 6}};

OtherDeviceConfig identity() {
    OtherDeviceConfig c;
    c.vendorId = 0x1935;
    c.productId = 0x0004;
    c.speed = Speed::Full;
    c.manufacturer = "Elektron Music Machines";
    c.product = "Analog Four";
    return c;
}

void streamingInterface(DescriptorWriter& w, uint8_t number, uint8_t endpoint, uint8_t interval) {
    // Setting 0 has no endpoint, so an idle interface claims no bus bandwidth.
    w.interface(number, 0, 0, USB_DEVICE_CLASS_AUDIO, usbaudio::SUBCLASS_AUDIOSTREAMING);
    for (uint8_t alt = 1; alt <= std::size(kSettings); ++alt) {
        const Setting& s = kSettings[alt - 1];
        w.interface(number, alt, 1, USB_DEVICE_CLASS_AUDIO, usbaudio::SUBCLASS_AUDIOSTREAMING);
        w.asGeneral(number == 0 ? 3 : 1);
        if (s.channels24) w.formatTypeI(s.channels24, 24, {kRate});
        // The second condition serves {0, 0}, which would otherwise have no format descriptor; it
        // gets a 16-bit one with zero channels, and its packets have room for the header alone.
        if (s.channels16 || !s.channels24) w.formatTypeI(s.channels16, 16, {kRate});
        // A millisecond's samples and one more, behind the header: the bus has room for both streams.
        const uint32_t frameBytes = std::max(s.channels16 * 2u, s.channels24 * 3u);
        // Sized for the wider of the two formats: {0, 6} has 18 bytes a frame, so 49 frames take
        // 882 bytes on top of the header.
        w.endpoint(endpoint, 0x05,
                   static_cast<uint16_t>(ElektronDevice::kHeaderBytes + (kRate / 1000 + 1) * frameBytes),
                   interval, true);
        w.isoEndpointGeneral();
    }
}

// Takes the lowest `bytes` bytes of value, at most 4: 48 in two bytes becomes 00 30.
void putBigEndian(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

} // namespace

ElektronDevice::ElektronDevice() : OtherDevice(identity()) {}

uint64_t ElektronDevice::channelMap(uint8_t interfaceNumber) const {
    std::lock_guard<std::mutex> lk(m_);
    auto it = maps_.find(interfaceNumber);
    // All ones stands for an interface that has not been sent a map.
    return it == maps_.end() ? ~0ull : it->second;
}

uint8_t ElektronDevice::width(uint8_t interfaceNumber) const {
    std::lock_guard<std::mutex> lk(m_);
    auto it = widths_.find(interfaceNumber);
    return it == widths_.end() ? 16 : it->second;
}

USB_DEVICE_DESCRIPTOR ElektronDevice::deviceDescriptor() const {
    USB_DEVICE_DESCRIPTOR d = OtherDevice::deviceDescriptor();
    d.bNumConfigurations = 2;
    return d;
}

std::vector<uint8_t> ElektronDevice::configurationDescriptor(uint8_t index) const {
    // The index counts from 0 while the value inside the descriptor counts from 1, so index 1
    // returns the configuration with value 2.
    if (index == 1) return buildConfiguration(runningSpeed());
    if (index != 0) return {};
    // The first configuration, which the driver never selects.
    DescriptorWriter w;
    w.configuration(1);
    for (uint8_t i = 0; i < 4; ++i)
        w.interface(i, 0, 0, kVendorClass, 0);
    return w.finish(4);
}

std::vector<uint8_t> ElektronDevice::buildConfiguration(Speed speed) const {
    DescriptorWriter w;
    w.configuration(2);
    streamingInterface(w, 0, kEndpointIn, speed == Speed::High ? 4 : 1);
    streamingInterface(w, 1, kEndpointOut, speed == Speed::High ? 4 : 1);
    return w.finish(2);
}

// Accepts vendor requests only and stalls the rest. It writes the maps that width() and
// channelMap() read under m_ but takes no lock itself, so the caller must hold it.
ControlResult ElektronDevice::answer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data) {
    if ((setup.bmRequestType & 0x60) != 0x40) return ControlResult::stall();
    const bool in = (setup.bmRequestType & 0x80) != 0;
    const auto interfaceNumber = static_cast<uint8_t>(setup.wIndex);
    if (in && setup.bRequest == 0) {
        const size_t n = std::min<size_t>(8, data.size());
        std::memcpy(data.data(), &kUnitId, n);
        return ControlResult::ok(static_cast<uint32_t>(n));
    }
    if (!in && setup.bRequest == 0) {
        // The value is stored unchecked; inFrameBytesLocked() treats anything but 24 as a wish for
        // 16 bits.
        widths_[interfaceNumber] = static_cast<uint8_t>(setup.wValue);
        return ControlResult::ok(0);
    }
    if (!in && setup.bRequest == 1 && data.size() == 8) {
        uint64_t map = 0;
        std::memcpy(&map, data.data(), 8);
        maps_[interfaceNumber] = map;
        return ControlResult::ok(8);
    }
    return ControlResult::stall();
}

// The width asked for counts only where the setting offers it: {2, 0} stays at 4 bytes a frame
// even with 24 requested, and {0, 2} gives 6 even with 16. The result is 0 when nothing streams,
// including for {0, 0}. The caller holds m_.
uint32_t ElektronDevice::inFrameBytesLocked() const {
    const uint8_t alt = alternateLocked(0);
    if (alt == 0 || alt > std::size(kSettings)) return 0;
    const Setting& s = kSettings[alt - 1];
    auto it = widths_.find(0);
    const bool wide = (it != widths_.end() && it->second == 24 && s.channels24) || !s.channels16;
    return wide ? s.channels24 * 3u : s.channels16 * 2u;
}

size_t ElektronDevice::isochIn(uint8_t endpoint, uint64_t, uint32_t, std::span<uint8_t> buf) {
    std::lock_guard<std::mutex> lk(m_);
    const uint32_t frameBytes = inFrameBytesLocked();
    if (endpoint != kEndpointIn || buf.size() < kHeaderBytes) return 0;
    // One millisecond is 48 frames, fewer if the buffer is smaller. The test for 0 avoids a
    // division by zero, and such a packet still goes out with its header.
    const uint32_t frames =
        frameBytes ? std::min<uint32_t>(kRate / 1000, (buf.size() - kHeaderBytes) / frameBytes) : 0;
    std::fill_n(buf.begin(), kHeaderBytes + frames * frameBytes, uint8_t{0});
    // Added before the header is written, so the counter includes this packet: the first full
    // packet reports 48, the second 96.
    sampleCounter_ += frames;
    putBigEndian(buf.data(), frames, 2);
    putBigEndian(buf.data() + 2, sampleCounter_, 4);
    return kHeaderBytes + frames * frameBytes;
}

} // namespace sim
