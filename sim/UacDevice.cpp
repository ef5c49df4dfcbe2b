/*
 * Simulates an audio-class device from small value stores that the host reads and writes by
 * control requests. buildConfiguration describes the interfaces and endpoints, and answer sorts
 * requests into class and vendor ones. Class requests reach the entity controls through entry, or
 * the endpoint rates in rates_, and isochIn then paces its ramp by the rate stored there. The
 * request handlers take no lock although entry needs m_ held, so their caller must hold it; the
 * accessors for tests and isochIn lock for themselves.
 */
#include "sim/UacDevice.h"

#include "sim/DescriptorWriter.h"

#include <algorithm>
#include <cstring>

namespace sim {

using platform::usb::ControlResult;
using platform::usb::Speed;

namespace {

// Volumes count in 1/256 dB, so -96 dB is -24576; entry casts it back to a signed 16-bit value.
constexpr uint16_t kVolumeMin = static_cast<uint16_t>(-96 * 256);
constexpr uint8_t kFeatureUnit = 2;
constexpr uint8_t kSelectorUnit = 8;

// The format descriptors, the packet sizes and the samples isochIn writes take their width from
// here, which keeps them in agreement.
uint8_t bitsAt(Speed speed) {
    return speed == Speed::High ? 24 : 16;
}

// Bytes one (micro)frame carries at 48 kHz, with one sample of headroom.
uint16_t packetSize(Speed speed, uint8_t channels) {
    // Stereo needs 7 x 2 x 3 = 42 bytes at high speed and 49 x 2 x 2 = 196 at full speed.
    const uint32_t samples = speed == Speed::High ? 48000 / 8000 + 1 : 48000 / 1000 + 1;
    return static_cast<uint16_t>(samples * channels * (bitsAt(speed) / 8));
}

// Fills the whole span, with zeros past the fourth byte. A negative value is cut to the span's
// width: -1536 (-6 dB) in two bytes becomes 00 FA.
void putLE(std::span<uint8_t> data, int32_t value) {
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = i < 4 ? static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)) : 0;
}

int32_t getLE(std::span<const uint8_t> data) {
    uint32_t v = 0;
    for (size_t i = 0; i < data.size() && i < 4; ++i)
        v |= static_cast<uint32_t>(data[i]) << (8 * i);
    // Sign-extend 16-bit values (volumes).
    if (data.size() == 2) return static_cast<int16_t>(v);
    // Other widths stay unsigned, as the three-byte rate needs: 80 BB 00 reads as 48000.
    return static_cast<int32_t>(v);
}

} // namespace

UacDevice::UacDevice(UacConfig config) : OtherDevice(config.device), uac_(config) {}

// The high byte of value picks the defaults, while the whole value is part of the key, so 0x0201
// and 0x0202 are separate volumes with the same start. The returned reference stays valid when
// other controls are added, since map nodes do not move.
UacDevice::Control& UacDevice::entry(uint16_t value, uint16_t index) {
    auto [it, added] = controls_.try_emplace({value, index});
    if (added) {
        switch (value >> 8) {
        case 0x02: // volume
            it->second = Control{-6 * 256, static_cast<int16_t>(kVolumeMin), 0, 256};
            break;
        case 0x00: // selector
            it->second = Control{1, 1, 255, 1};
            break;
        default: // mute and the rest
            it->second = Control{0, 0, 1, 1};
            break;
        }
    }
    return it->second;
}

// Returns a copy, so a caller can examine it after the lock is released; asking for an unknown
// control creates it.
UacDevice::Control UacDevice::control(uint16_t value, uint16_t index) {
    std::lock_guard<std::mutex> lk(m_);
    return entry(value, index);
}

// Replaces the range and step along with the current value, so a test can give an entity limits of
// its own.
void UacDevice::setControl(uint16_t value, uint16_t index, const Control& control) {
    std::lock_guard<std::mutex> lk(m_);
    controls_[{value, index}] = control;
}

// Affects class requests to interfaces only; endpoint rates and vendor requests are still
// answered.
void UacDevice::stallEntity(uint16_t index) {
    std::lock_guard<std::mutex> lk(m_);
    stalled_[index] = true;
}

// The 44100 fallback must match the ones in classRequest and isochIn, or the reported rate would
// differ from the one streamed.
uint32_t UacDevice::endpointRate(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lk(m_);
    auto it = rates_.find(endpoint);
    return it == rates_.end() ? 44100 : it->second;
}

std::vector<uint8_t> UacDevice::buildConfiguration(Speed speed) const {
    DescriptorWriter w;
    const uint8_t bits = bitsAt(speed);
    const bool out = uac_.outChannels > 0, in = uac_.inChannels > 0;
    // Counts the audio control interface too, which is why one is taken off again below for the
    // header's list.
    const uint8_t streamingInterfaces = static_cast<uint8_t>(1 + (out ? 1 : 0) + (in ? 1 : 0));
    const uint8_t interfaces = static_cast<uint8_t>(streamingInterfaces + (uac_.hidInterruptPacket ? 1 : 0));
    w.configuration(1);
    // Audio control: header, an input terminal, a feature unit, a selector unit, an output terminal.
    w.interface(0, 0, 0, USB_DEVICE_CLASS_AUDIO, usbaudio::SUBCLASS_AUDIOCONTROL);
    const uint8_t streaming = static_cast<uint8_t>(streamingInterfaces - 1);
    // The total of all class-specific control descriptors that follow, header included: 8 + 2 + 12
    // + 10 + 7 + 9 = 48 with both streams. Adding or resizing a unit means changing this sum.
    const uint16_t acLength = static_cast<uint16_t>(8 + streaming + 12 + 10 + 7 + 9);
    w.bytes({static_cast<uint8_t>(8 + streaming), USB_AUDIO_CS_INTERFACE, usbaudio::AC_HEADER, 0x00, 0x01});
    w.u16(acLength);
    w.u8(streaming);
    for (uint8_t i = 1; i <= streaming; ++i)
        w.u8(i);
    w.bytes({12, USB_AUDIO_CS_INTERFACE, usbaudio::AC_INPUT_TERMINAL, 1, 0x01, 0x01, 0, 2, 0x03, 0, 0, 0});
    // Three one-byte control masks make the length 7 + 3 = 10: mute and volume on the master
    // (0x03), volume alone on each of two channels (0x02).
    w.bytes({10, USB_AUDIO_CS_INTERFACE, 0x06, kFeatureUnit, 1, 1, 0x03, 0x02, 0x02, 0});
    w.bytes({7, USB_AUDIO_CS_INTERFACE, 0x05, kSelectorUnit, 1, kFeatureUnit, 0});
    w.bytes({9, USB_AUDIO_CS_INTERFACE, usbaudio::AC_OUTPUT_TERMINAL, 3, 0x01, 0x03, 0, kSelectorUnit, 0});
    // Numbers are handed out as interfaces are written, so without an output stream the input
    // becomes interface 1. That keeps them in step with the header's list, which runs from 1
    // without gaps.
    uint8_t number = 1;
    if (out) {
        w.interface(number, 0, 0, USB_DEVICE_CLASS_AUDIO, usbaudio::SUBCLASS_AUDIOSTREAMING);
        w.interface(number, 1, 1, USB_DEVICE_CLASS_AUDIO, usbaudio::SUBCLASS_AUDIOSTREAMING);
        w.asGeneral(1);
        w.formatTypeI(uac_.outChannels, bits, {44100, 48000});
        w.endpoint(kEndpointOut, 0x09, packetSize(speed, uac_.outChannels), 1, true); // adaptive
        w.isoEndpointGeneral();
        ++number;
    }
    if (in) {
        // Bits 11 and 12 hold the additional transactions per microframe: 1024 plus two more gives
        // 0x1400, or 3072 bytes reserved. At full speed the flag has no effect.
        const uint16_t maxPacket =
            uac_.highBandwidthIn && speed == Speed::High ? static_cast<uint16_t>(1024 | 2 << 11)
                                                         : packetSize(speed, uac_.inChannels);
        w.interface(number, 0, 0, USB_DEVICE_CLASS_AUDIO, usbaudio::SUBCLASS_AUDIOSTREAMING);
        w.interface(number, 1, 1, USB_DEVICE_CLASS_AUDIO, usbaudio::SUBCLASS_AUDIOSTREAMING);
        w.asGeneral(3);
        w.formatTypeI(uac_.inChannels, bits, {44100, 48000});
        w.endpoint(kEndpointIn, 0x05, maxPacket, 1, true); // asynchronous
        w.isoEndpointGeneral();
        ++number;
    }
    if (uac_.hidInterruptPacket) {
        w.interface(number, 0, 1, 0x03, 0);
        w.bytes({9, 0x21, 0x11, 0x01, 0, 1, 0x22, 0, 0}); // HID descriptor, no report descriptor read
        // High-speed intervals are exponents: 4 means 2^3 = 8 microframes, the same 1 ms as
        // interval 1 at full speed.
        w.endpoint(kEndpointInterruptIn, 0x03, uac_.hidInterruptPacket, speed == Speed::High ? 4 : 1, false);
    }
    return w.finish(interfaces);
}

// Bits 5 and 6 of the request type tell class (0x20) from vendor (0x40); other types stall here.
ControlResult UacDevice::answer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data) {
    switch (setup.bmRequestType & 0x60) {
    case 0x20:
        return classRequest(setup, data);
    case 0x40:
        return vendorRequest(setup, data);
    default:
        return ControlResult::stall();
    }
}

ControlResult UacDevice::classRequest(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data) {
    const uint8_t recipient = setup.bmRequestType & 0x1F;
    const bool in = (setup.bmRequestType & 0x80) != 0;
    if (recipient == 2) { // endpoint: the sampling frequency
        if (setup.wValue != 0x0100 || data.size() < 3) return ControlResult::stall();
        const auto endpoint = static_cast<uint8_t>(setup.wIndex);
        if (in) {
            if (setup.bRequest != usbaudio::GET_CUR) return ControlResult::stall();
            auto it = rates_.find(endpoint);
            putLE(data.first(3), static_cast<int32_t>(it == rates_.end() ? 44100 : it->second));
            return ControlResult::ok(3);
        }
        if (setup.bRequest != usbaudio::SET_CUR) return ControlResult::stall();
        // The next isochIn on this endpoint already paces itself by the new rate.
        rates_[endpoint] = static_cast<uint32_t>(getLE(data.first(3)));
        return ControlResult::ok(3);
    }
    // Values are 32-bit, hence the four-byte limit. This test comes before entry, so a refused
    // request leaves no control behind.
    if (recipient != 1 || stalled_[setup.wIndex] || data.empty() || data.size() > 4) return ControlResult::stall();
    Control& c = entry(setup.wValue, setup.wIndex);
    switch (setup.bRequest) {
    case usbaudio::GET_CUR:
        putLE(data, c.cur);
        break;
    case usbaudio::GET_MIN:
        putLE(data, c.min);
        break;
    case usbaudio::GET_MAX:
        putLE(data, c.max);
        break;
    case usbaudio::GET_RES:
        putLE(data, c.res);
        break;
    case usbaudio::SET_CUR:
        if (in) return ControlResult::stall();
        // Stored as sent, without clamping to min and max, so GET_CUR gives back exactly what the
        // host wrote.
        c.cur = getLE(data);
        break;
    default:
        return ControlResult::stall();
    }
    return ControlResult::ok(static_cast<uint32_t>(data.size()));
}

ControlResult UacDevice::vendorRequest(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data) {
    const bool in = (setup.bmRequestType & 0x80) != 0;
    if (!in) {
        // Each write replaces the previous one whole; an empty write is remembered too, and
        // reading it back then yields zero bytes instead of the default 1.
        vendorValues_[{setup.bRequest, setup.wIndex}].assign(data.begin(), data.end());
        return ControlResult::ok(static_cast<uint32_t>(data.size()));
    }
    // An IN request answers what its OUT counterpart (the request without bit 7) last wrote.
    auto it = vendorValues_.find({static_cast<uint8_t>(setup.bRequest & 0x7F), setup.wIndex});
    const std::vector<uint8_t> value = it == vendorValues_.end() ? std::vector<uint8_t>{1} : it->second;
    // The shorter side decides: after OUT request 1 wrote 03 04, a one-byte IN 0x81 on the same
    // index gets 03.
    const size_t n = std::min(value.size(), data.size());
    std::copy_n(value.begin(), n, data.begin());
    return ControlResult::ok(static_cast<uint32_t>(n));
}

std::optional<size_t> UacDevice::packetIn(uint8_t endpoint, std::span<uint8_t> buf) {
    if (endpoint != kEndpointInterruptIn || !uac_.hidInterruptPacket) return std::nullopt;
    const size_t n = std::min<size_t>(buf.size(), uac_.hidInterruptPacket);
    for (size_t i = 0; i < n; ++i)
        buf[i] = static_cast<uint8_t>(i + 1);
    return n;
}

size_t UacDevice::isochIn(uint8_t endpoint, uint64_t, uint32_t, std::span<uint8_t> buf) {
    std::lock_guard<std::mutex> lk(m_);
    // Turning away zero channels here also protects the division by the frame size below.
    if (endpoint != kEndpointIn || uac_.inChannels == 0) return 0;
    const Speed speed = runningSpeed();
    const uint32_t rate = rates_.count(endpoint) ? rates_[endpoint] : 44100;
    const uint32_t slots = speed == Speed::High ? 8000 : 1000;
    // Whole samples per slot, the remainder carried on, so that a second holds the rate.
    inRemainder_ += rate;
    const uint32_t bytes = bitsAt(speed) / 8;
    // At 44100 and high speed, the first slot has 44100 / 8000 = 5 frames with 4100 left over; the
    // next has 48200 / 8000 = 6 with 200 left.
    const size_t frames = std::min<size_t>(inRemainder_ / slots, buf.size() / (bytes * uac_.inChannels));
    // Keeps only the fraction of a sample. Frames that did not fit in buf are not made up later.
    inRemainder_ %= slots;
    // A ramp per channel: the sample number times 16 plus the channel.
    for (size_t f = 0; f < frames; ++f) {
        for (uint8_t ch = 0; ch < uac_.inChannels; ++ch) {
            // Only the low bytes go out, so the ramp wraps after 4096 samples at 16 bits and after
            // 1048576 at 24 bits.
            const auto v = static_cast<uint32_t>((inSample_ + f) * 16 + ch);
            for (uint32_t b = 0; b < bytes; ++b)
                buf[(f * uac_.inChannels + ch) * bytes + b] = static_cast<uint8_t>(v >> (8 * b));
        }
    }
    // Advances by the frames really sent, so the ramp continues without a gap even after a short
    // buffer.
    inSample_ += frames;
    return frames * bytes * uac_.inChannels;
}

} // namespace sim
