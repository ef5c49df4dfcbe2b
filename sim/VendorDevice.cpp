/*
 * Plays a vendor-class USB audio and MIDI device towards the host. Control requests arrive in
 * answer and set the rate, selector and data blocks; the rate then paces the silence or feedback
 * that isochIn sends. packetOut logs the host's MIDI and packetIn hands out what the queue methods
 * stored. All of it shares the state behind m_, which is not recursive: the public methods lock
 * it, while answer, vendorRequest and takeControlByte do not, so none of these may call a locking
 * getter while m_ is held.
 */
#include "sim/VendorDevice.h"

#include "sim/DescriptorWriter.h"
#include "sim/KeepLatest.h"

#include <algorithm>
#include <cstring>

namespace sim {

using platform::usb::ControlResult;
using platform::usb::Speed;

namespace {

constexpr uint8_t kVendorClass = 0xFF;
constexpr uint16_t kIsoPacket = 512;
constexpr uint8_t kFirmwareVersion[3] = {0x05, 0x01, 0x12};
// At most 12 characters: the text is copied to byte 4 of a 16-byte answer without its terminating
// zero, and these 12 fill it exactly.
constexpr char kFirmwareText[] = "TEXT1.05 SIM";

} // namespace

// A configured reported rate is also the starting rate_, so the audio runs at it until the host
// sets another.
VendorDevice::VendorDevice(VendorConfig config) : OtherDevice(config.device), vendor_(config) {
    if (vendor_.reportedRate) rate_ = *vendor_.reportedRate;
}

void VendorDevice::setSwitches(uint8_t value) {
    std::lock_guard<std::mutex> lk(m_);
    vendor_.switches = value;
}

void VendorDevice::setLocked(bool locked) {
    std::lock_guard<std::mutex> lk(m_);
    vendor_.locked = locked;
}

// Changes only what a rate read answers; isochIn goes on pacing by rate_.
void VendorDevice::setReportedRate(uint32_t rate) {
    std::lock_guard<std::mutex> lk(m_);
    vendor_.reportedRate = rate ? std::optional<uint32_t>(rate) : std::nullopt;
}

uint8_t VendorDevice::selector() const {
    std::lock_guard<std::mutex> lk(m_);
    return selector_;
}

uint32_t VendorDevice::rate() const {
    std::lock_guard<std::mutex> lk(m_);
    return rate_;
}

// Returned by value, so the caller's copy stays consistent after the lock is released.
std::array<uint8_t, 64> VendorDevice::mixerData() const {
    std::lock_guard<std::mutex> lk(m_);
    return mixer_;
}

std::array<uint8_t, 256> VendorDevice::effectData() const {
    std::lock_guard<std::mutex> lk(m_);
    return effect_;
}

void VendorDevice::setEffectData(const std::array<uint8_t, 256>& data) {
    std::lock_guard<std::mutex> lk(m_);
    effect_ = data;
}

std::pair<uint16_t, uint16_t> VendorDevice::stereoMixRegister() const {
    std::lock_guard<std::mutex> lk(m_);
    return stereoMix_;
}

// A page never written reads as 0xFF, like erased flash. The lookup uses find, so reading adds no
// page to the map.
std::array<uint8_t, 512> VendorDevice::flashPage(uint16_t page) const {
    std::lock_guard<std::mutex> lk(m_);
    auto it = flash_.find(page);
    if (it != flash_.end()) return it->second;
    std::array<uint8_t, 512> blank;
    blank.fill(0xFF);
    return blank;
}

void VendorDevice::setFlashPage(uint16_t page, const std::array<uint8_t, 512>& data) {
    std::lock_guard<std::mutex> lk(m_);
    flash_[page] = data;
}

std::vector<uint16_t> VendorDevice::codecWords(uint16_t address) const {
    std::lock_guard<std::mutex> lk(m_);
    auto it = codecWords_.find(address);
    return it == codecWords_.end() ? std::vector<uint16_t>{} : it->second;
}

// The endpoint count given to each interface call must match the endpoint calls that follow it,
// and finish gets the number of interfaces, 0 to 3. Interfaces 0 to 2 have an empty setting 0, so
// they claim no isochronous bandwidth until the host selects another setting.
std::vector<uint8_t> VendorDevice::buildConfiguration(Speed speed) const {
    DescriptorWriter w;
    const uint16_t bulk = speed == Speed::High ? 512 : 64;
    // High speed counts intervals as powers of two of microframes: 4 means 2^3 = 8 microframes,
    // the same millisecond as 1 at full speed.
    const uint8_t interval = speed == Speed::High ? 4 : 1;
    w.configuration(1);
    w.interface(0, 0, 0, kVendorClass, 0);
    w.interface(0, 1, 3, kVendorClass, 0);
    w.endpoint(kEndpointOut, 0x05, kIsoPacket, 1, false);
    w.endpoint(0x02, 0x02, bulk, 0, false);
    w.endpoint(0x83, 0x03, 64, interval, false);
    w.interface(1, 0, 0, kVendorClass, usbaudio::SUBCLASS_AUDIOSTREAMING);
    w.interface(1, 1, 3, kVendorClass, usbaudio::SUBCLASS_AUDIOSTREAMING);
    // Either branch adds exactly one endpoint, 0x81, so the count of three above holds for both.
    if (vendor_.feedbackInterval)
        w.endpoint(0x81, 0x11, kIsoPacket, vendor_.feedbackInterval, false); // isochronous, feedback usage
    else
        w.endpoint(0x81, 0x05, kIsoPacket, 1, false);
    w.endpoint(0x84, 0x02, bulk, 0, false);
    w.endpoint(kEndpointMidiOut, 0x02, bulk, 0, false);
    for (uint8_t alt : {uint8_t(2), uint8_t(3)}) {
        w.interface(1, alt, 1, kVendorClass, usbaudio::SUBCLASS_AUDIOSTREAMING);
        w.endpoint(kEndpointPairOut, 0x05, kIsoPacket, 1, false);
    }
    w.interface(2, 0, 0, kVendorClass, usbaudio::SUBCLASS_AUDIOSTREAMING);
    for (uint8_t alt : {uint8_t(1), uint8_t(2)}) {
        w.interface(2, alt, 1, kVendorClass, usbaudio::SUBCLASS_AUDIOSTREAMING);
        w.endpoint(0x86, 0x05, kIsoPacket, 1, false);
    }
    w.interface(3, 0, 2, kVendorClass, usbaudio::SUBCLASS_MIDISTREAMING);
    w.endpoint(0x07, 0x02, bulk, 0, false);
    w.endpoint(0x87, 0x02, bulk, 0, false);
    return w.finish(4);
}

ControlResult VendorDevice::answer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data) {
    // Bits 5-6 of bmRequestType hold the request type, bits 0-4 the recipient and bit 7 the
    // direction, set for device to host.
    const uint8_t type = setup.bmRequestType & 0x60;
    const uint8_t recipient = setup.bmRequestType & 0x1F;
    const bool in = (setup.bmRequestType & 0x80) != 0;
    if (type == 0x40) return vendorRequest(setup, data);
    // Sampling frequency of an endpoint (or of the device, index 0).
    if (type == 0x20 && recipient == 2 && setup.wValue == 0x0100 && data.size() >= 3) {
        // The endpoint in wIndex is not looked at: one rate serves them all. It travels as three
        // bytes, low byte first, so 44100 (0xAC44) reads as 44 AC 00.
        if (in && setup.bRequest == usbaudio::GET_CUR) {
            const uint32_t rate = vendor_.reportedRate.value_or(rate_);
            data[0] = static_cast<uint8_t>(rate), data[1] = static_cast<uint8_t>(rate >> 8),
            data[2] = static_cast<uint8_t>(rate >> 16);
            return ControlResult::ok(3);
        }
        if (!in && setup.bRequest == usbaudio::SET_CUR) {
            // Bytes 80 BB 00 give 0xBB80 = 48000. A fixed reportedRate still wins on reads, but
            // the streams follow this value.
            rate_ = data[0] | data[1] << 8 | static_cast<uint32_t>(data[2]) << 16;
            return ControlResult::ok(3);
        }
    }
    return ControlResult::stall();
}

ControlResult VendorDevice::vendorRequest(const USB_DEFAULT_PIPE_SETUP_PACKET& setup,
                                          std::span<uint8_t> data) {
    const bool in = (setup.bmRequestType & 0x80) != 0;
    // Cuts the answer to the host's buffer, so a short read gets the first bytes rather than a
    // stall.
    auto reply = [&](const uint8_t* bytes, size_t n) {
        n = std::min(n, data.size());
        std::memcpy(data.data(), bytes, n);
        return ControlResult::ok(static_cast<uint32_t>(n));
    };
    // A case that breaks out refuses the request: it ends in the stall at the bottom.
    switch (setup.bRequest) {
    case 0x56: {
        if (!in) break;
        uint8_t answer[16] = {};
        std::memcpy(answer, kFirmwareVersion, 3);
        // With the default 4 outputs and 6 inputs the short answer is 05 01 12 02 03. A longer
        // read has zero in byte 3 and the text from byte 4.
        if (data.size() <= 5) {
            // The short read answers the channel counts, in pairs.
            answer[3] = static_cast<uint8_t>(vendor_.outChannels / 2);
            answer[4] = static_cast<uint8_t>(vendor_.inChannels / 2);
        } else {
            std::memcpy(answer + 4, kFirmwareText, sizeof kFirmwareText - 1);
        }
        return reply(answer, sizeof answer);
    }
    case 0x49:
        if (in) {
            uint8_t value = 0;
            // The lock bit is merged in at read time and selector_ keeps what the host wrote: 0x02
            // reads as 0x06 while locked. Index 1 reads the switch byte, whatever was written
            // there; any other index never written reads 0.
            if (setup.wIndex == 0)
                value = static_cast<uint8_t>((selector_ & ~0x04) | (vendor_.locked ? 0x04 : 0));
            else if (setup.wIndex == 1)
                value = vendor_.switches;
            else
                value = registers_[setup.wIndex];
            return reply(&value, 1);
        }
        if (setup.wIndex == 0)
            selector_ = static_cast<uint8_t>(setup.wValue);
        else
            registers_[setup.wIndex] = static_cast<uint8_t>(setup.wValue);
        return ControlResult::ok(0);
    case 0x4D:
        // Only a block of exactly the full size is taken, so the mixer is never partly updated.
        if (in || data.size() != mixer_.size()) break;
        std::copy(data.begin(), data.end(), mixer_.begin());
        return ControlResult::ok(static_cast<uint32_t>(data.size()));
    case 0x42:
        if (data.size() != effect_.size()) break;
        if (in) return reply(effect_.data(), effect_.size());
        std::copy(data.begin(), data.end(), effect_.begin());
        return ControlResult::ok(static_cast<uint32_t>(data.size()));
    case 0x54:
        if (in) break;
        // Both setup fields are payload here, so the request needs no data stage.
        stereoMix_ = {setup.wValue, setup.wIndex};
        return ControlResult::ok(0);
    case 0x55: {
        if (data.size() != 512) break;
        auto it = flash_.find(setup.wIndex);
        if (in) {
            if (it != flash_.end()) return reply(it->second.data(), 512);
            std::fill(data.begin(), data.end(), 0xFF);
            return ControlResult::ok(512);
        }
        // The index operator creates the page on its first write; the size check above ensures all
        // 512 bytes are filled.
        std::copy(data.begin(), data.end(), flash_[setup.wIndex].begin());
        return ControlResult::ok(512);
    }
    case 0x41:
        if (in) {
            const uint8_t status[5] = {};
            return reply(status, sizeof status);
        }
        // The address is in wIndex and the word in wValue; keepLatest bounds the record so that a
        // long run does not grow it without end.
        codecWords_[setup.wIndex].push_back(setup.wValue);
        keepLatest(codecWords_[setup.wIndex]);
        return ControlResult::ok(0);
    case 0x52:
    case 0x72:
        // A reset is acknowledged but changes none of the state kept here.
        if (!in) return ControlResult::ok(0);
        break;
    default:
        break;
    }
    return ControlResult::stall();
}

// ---- MIDI ----------------------------------------------------------------------------------------

std::vector<uint8_t> VendorDevice::midiCable(int cable) const {
    std::lock_guard<std::mutex> lk(m_);
    // Any number other than 2 gives the first cable.
    return cable == 2 ? cables_[1] : cables_[0];
}

std::vector<uint8_t> VendorDevice::controlBytes() const {
    std::lock_guard<std::mutex> lk(m_);
    return controlBytes_;
}

std::vector<uint16_t> VendorDevice::serialWords() const {
    std::lock_guard<std::mutex> lk(m_);
    return serialWords_;
}

std::vector<uint8_t> VendorDevice::usbMidiOut() const {
    std::lock_guard<std::mutex> lk(m_);
    return usbMidiOut_;
}

size_t VendorDevice::midiPacketsReceived() const {
    std::lock_guard<std::mutex> lk(m_);
    return midiPackets_;
}

// Empties only the records of what the host sent. Queued input stays, and so does a serial word
// still being shifted in.
void VendorDevice::clearMidi() {
    std::lock_guard<std::mutex> lk(m_);
    cables_[0].clear();
    cables_[1].clear();
    controlBytes_.clear();
    serialWords_.clear();
    usbMidiOut_.clear();
    midiPackets_ = 0;
}

void VendorDevice::queueMidiIn(const std::vector<uint8_t>& bytes, size_t packet) {
    std::lock_guard<std::mutex> lk(m_);
    // Short packets end the host's transfer: whole groups below the 64-byte packet size.
    const size_t step = packet ? packet : 60;
    for (size_t at = 0; at < bytes.size(); at += step)
        midiIn_.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + step)));
}

// Joins one continuous byte stream; packetIn decides where transfers are cut.
void VendorDevice::queueUsbMidiIn(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lk(m_);
    usbMidiIn_.insert(usbMidiIn_.end(), bytes.begin(), bytes.end());
}

// Works on edges against the previous control byte. From the initial 0xE0, the bytes 40 C0 00 80
// 20 shift in 1 at C0 and 0 at 80, and the latch rising at 20 stores the word 2. Past 16 bits only
// the last 16 remain, and a latch rise with no bits gathered stores nothing.
void VendorDevice::takeControlByte(uint8_t byte) {
    const bool clockRise = !(lastControl_ & 0x80) && (byte & 0x80);
    const bool latchRise = !(lastControl_ & 0x20) && (byte & 0x20);
    if (latchRise && wordBits_ > 0) {
        serialWords_.push_back(static_cast<uint16_t>(word_));
        keepLatest(serialWords_);
        word_ = 0;
        wordBits_ = 0;
    } else if (clockRise && !(byte & 0x20)) {
        word_ = (word_ << 1 | ((byte >> 6) & 1)) & 0xFFFF;
        ++wordBits_;
    }
    // Must come last: both edge tests above need the previous byte.
    lastControl_ = byte;
}

bool VendorDevice::packetOut(uint8_t endpoint, std::span<const uint8_t> data) {
    std::lock_guard<std::mutex> lk(m_);
    // This pipe is checked before the frame limit, so it takes any number of packets a frame.
    if (endpoint == 0x07) {
        usbMidiOut_.insert(usbMidiOut_.end(), data.begin(), data.end());
        keepLatest(usbMidiOut_);
        return true;
    }
    // Other OUT endpoints are accepted and their data dropped. The two MIDI pipes share one flag,
    // so a packet on either holds off both until frameStarted.
    if (endpoint != 0x02 && endpoint != kEndpointMidiOut) return true;
    // One packet an interval: the next waits for the next frame.
    if (tookPacketThisFrame_) return false;
    tookPacketThisFrame_ = true;
    ++midiPackets_;
    // In 90 3C 40 FD FD FD FD FD E0, the first cable gets 90 3C 40, the second nothing, and E0 is
    // the control byte.
    for (size_t i = 0; i < data.size() && i < 8; ++i)
        if (data[i] != 0xFD) {
            cables_[i < 4 ? 0 : 1].push_back(data[i]);
            keepLatest(cables_[i < 4 ? 0 : 1]);
        }
    // A packet under 9 bytes has no control byte and leaves the serial decoder as it was.
    if (data.size() >= 9) {
        controlBytes_.push_back(data[8]);
        keepLatest(controlBytes_);
        takeControlByte(data[8]);
    }
    return true;
}

std::optional<size_t> VendorDevice::packetIn(uint8_t endpoint, std::span<uint8_t> buf) {
    std::lock_guard<std::mutex> lk(m_);
    if (endpoint == 0x87) {
        if (usbMidiIn_.empty()) return std::nullopt;
        // Rounds down to whole 4-byte events: of 10 queued bytes 8 go out, and 2 wait until more
        // are queued.
        const size_t n = std::min(buf.size(), usbMidiIn_.size()) & ~size_t(3);
        if (n == 0) return std::nullopt;
        std::copy_n(usbMidiIn_.begin(), n, buf.begin());
        usbMidiIn_.erase(usbMidiIn_.begin(), usbMidiIn_.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    // Both pipes draw from the same queue, so an entry goes to whichever is polled first.
    if ((endpoint != 0x83 && endpoint != 0x84) || midiIn_.empty()) return std::nullopt;
    std::vector<uint8_t>& front = midiIn_.front();
    // Each entry is one transfer and is popped whole, so it must fit the host's buffer.
    const size_t n = std::min(buf.size(), front.size());
    std::copy_n(front.begin(), n, buf.begin());
    midiIn_.pop_front();
    return n;
}

size_t VendorDevice::isochIn(uint8_t endpoint, uint64_t, uint32_t, std::span<uint8_t> buf) {
    std::lock_guard<std::mutex> lk(m_);
    const size_t frameBytes = vendor_.inFrameBytes ? vendor_.inFrameBytes : size_t{3} * vendor_.inChannels;
    // Slots in a second: microframes at high speed, frames at full speed.
    const uint32_t slots = runningSpeed() == Speed::High ? 8000 : 1000;
    if (endpoint == 0x81 && vendor_.feedbackInterval) {
        if (buf.size() < 3) return 0;
        // A millisecond's samples for bInterval 4, else a microframe's (one entry of the host's
        // frame pattern each), the remainder carried on.
        const uint32_t period = runningSpeed() == Speed::High && vendor_.feedbackInterval == 4 ? 8 : 1;
        // At 44100, high speed and interval 4, each call adds 352800: 44 samples with 800 left
        // over. After ten calls the remainders make one more sample, so the tenth reports 45.
        feedbackRemainder_ += uint64_t{rate_} * period;
        const auto samples = static_cast<uint8_t>(feedbackRemainder_ / slots);
        feedbackRemainder_ %= slots;
        buf[0] = buf[1] = samples;
        buf[2] = 0;
        return 3;
    }
    // A frame size of zero, as with no input channels, must leave here, before the division by it
    // below.
    if ((endpoint != 0x81 && endpoint != 0x86) || frameBytes == 0) return 0;
    // Whole frames per slot, the remainder carried on, so that a second holds the rate.
    inRemainder_ += rate_;
    // At 44100 and high speed the first slot gets 5 frames with 4100 left over, the second 6 with
    // 200 left. The buffer caps the count, and frames that do not fit are not made up later.
    const size_t frames = std::min<size_t>(inRemainder_ / slots, buf.size() / frameBytes);
    inRemainder_ %= slots;
    std::fill_n(buf.begin(), frames * frameBytes, uint8_t{0});
    return frames * frameBytes;
}

// Reopens the MIDI sinks; without this call packetOut would refuse every MIDI packet after the
// first.
void VendorDevice::frameStarted(uint64_t) {
    std::lock_guard<std::mutex> lk(m_);
    tookPacketThisFrame_ = false;
}

} // namespace sim
