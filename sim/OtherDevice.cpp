/*
 * Answers for a configurable USB device and records what the host does to it: control requests,
 * the selected configuration and settings, and isochronous OUT data. The host's calls change the
 * records under m_, and tests read copies under the same lock. Replies to control requests come
 * from answer, which control wraps with the logging; descriptors are built from the configuration
 * given at construction.
 */
#include "sim/OtherDevice.h"

#include "sim/KeepLatest.h"
#include "sim/SynthDescriptors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace sim {

using platform::usb::ControlResult;
using platform::usb::Speed;

// The speed is read from config_ because the parameter has already been moved from; this needs
// config_ to be declared before hostSpeed_.
OtherDevice::OtherDevice(OtherDeviceConfig config) : config_(std::move(config)), hostSpeed_(config_.speed) {}

std::vector<ControlRequestRecord> OtherDevice::requests() const {
    std::lock_guard<std::mutex> lk(m_);
    return log_;
}

void OtherDevice::clearRequests() {
    std::lock_guard<std::mutex> lk(m_);
    log_.clear();
}

uint8_t OtherDevice::configurationValue() const {
    std::lock_guard<std::mutex> lk(m_);
    return configValue_;
}

uint8_t OtherDevice::alternateSetting(uint8_t interfaceNumber) const {
    std::lock_guard<std::mutex> lk(m_);
    auto it = alternates_.find(interfaceNumber);
    // An interface the host never switched counts as being in setting 0.
    return it == alternates_.end() ? 0 : it->second;
}

std::vector<uint8_t> OtherDevice::capturedOut(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lk(m_);
    auto it = captured_.find(endpoint);
    return it == captured_.end() ? std::vector<uint8_t>{} : it->second.inOrder();
}

void OtherDevice::Capture::append(std::span<const uint8_t> data) {
    // Data that alone fills the limit replaces everything, and only its last kCaptureLimit bytes
    // are kept.
    if (data.size() >= kCaptureLimit) {
        bytes.assign(data.end() - kCaptureLimit, data.end());
        oldest = 0;
        return;
    }
    if (bytes.capacity() < kCaptureLimit) bytes.reserve(kCaptureLimit); // no copies while it fills
    // While the buffer fills, oldest stays 0; it moves only once the size has reached
    // kCaptureLimit.
    const size_t grow = std::min(data.size(), kCaptureLimit - bytes.size());
    bytes.insert(bytes.end(), data.begin(), data.begin() + grow);
    data = data.subspan(grow);
    while (!data.empty()) { // full: overwrite the oldest
        // Copies up to the buffer's end, then goes on at its start. With a limit of 8 and oldest
        // at 6, 5 bytes go to 6-7 and 0-2, and oldest becomes 3.
        const size_t n = std::min(data.size(), kCaptureLimit - oldest);
        std::memcpy(bytes.data() + oldest, data.data(), n);
        oldest = (oldest + n) % kCaptureLimit;
        data = data.subspan(n);
    }
}

std::vector<uint8_t> OtherDevice::Capture::inOrder() const {
    // From the oldest byte to the end, then the part before it, which is empty until the buffer
    // has wrapped.
    std::vector<uint8_t> out(bytes.begin() + oldest, bytes.end());
    out.insert(out.end(), bytes.begin(), bytes.begin() + oldest);
    return out;
}

void OtherDevice::clearCapturedOut() {
    std::lock_guard<std::mutex> lk(m_);
    captured_.clear();
}

USB_DEVICE_DESCRIPTOR OtherDevice::deviceDescriptor() const {
    USB_DEVICE_DESCRIPTOR d{};
    d.bLength = sizeof d;
    d.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
    d.bcdUSB = 0x0200;
    d.bMaxPacketSize0 = 64;
    d.idVendor = config_.vendorId;
    d.idProduct = config_.productId;
    d.bcdDevice = config_.bcdDevice;
    // Index 0 tells the host there is no string. The numbers 1, 2 and 3 must match the cases in
    // stringDescriptor.
    d.iManufacturer = config_.manufacturer.empty() ? 0 : 1;
    d.iProduct = config_.product.empty() ? 0 : 2;
    d.iSerialNumber = config_.serial.empty() ? 0 : 3;
    d.bNumConfigurations = 1;
    return d;
}

std::vector<uint8_t> OtherDevice::configurationDescriptor(uint8_t index) const {
    // Only index 0 exists, in line with the bNumConfigurations of 1 above; a subclass with more
    // must override both.
    if (index != 0) return {};
    return buildConfiguration(runningSpeed());
}

std::vector<uint8_t> OtherDevice::stringDescriptor(uint8_t index, uint16_t) const {
    switch (index) {
    case 0:
        // String 0 lists the supported languages: 0x0409, US English, low byte first.
        return {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
    case 1:
        return config_.manufacturer.empty() ? std::vector<uint8_t>{}
                                            : usbStringDescriptor(config_.manufacturer);
    case 2:
        return config_.product.empty() ? std::vector<uint8_t>{} : usbStringDescriptor(config_.product);
    case 3:
        return config_.serial.empty() ? std::vector<uint8_t>{} : usbStringDescriptor(config_.serial);
    default:
        return {};
    }
}

ControlResult OtherDevice::control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data) {
    std::lock_guard<std::mutex> lk(m_);
    // Runs with m_ held, so an implementation of answer must not call the public getters here,
    // which take the same lock.
    const ControlResult result = answer(setup, data);
    ControlRequestRecord entry{
        setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength, {}, false};
    entry.stalled = result.status != USBD_STATUS_SUCCESS;
    // An IN request moved what the answer reports, an OUT request all the data it came with. The
    // length is capped at the buffer below, so that a larger reported value cannot read past it.
    const size_t moved = entry.in() ? result.length : data.size();
    if (!entry.stalled)
        entry.data.assign(data.begin(),
                          data.begin() + static_cast<std::ptrdiff_t>(std::min(moved, data.size())));
    log_.push_back(std::move(entry));
    keepLatest(log_, kRequestLogLimit);
    return result;
}

void OtherDevice::configurationSelected(uint8_t configurationValue) {
    std::lock_guard<std::mutex> lk(m_);
    configValue_ = configurationValue;
    // Selecting a configuration puts its interfaces back in setting 0, which is how an absent
    // entry reads.
    alternates_.clear();
}

void OtherDevice::alternateSelected(uint8_t interfaceNumber, uint8_t alternateSetting, uint64_t) {
    std::lock_guard<std::mutex> lk(m_);
    alternates_[interfaceNumber] = alternateSetting;
}

void OtherDevice::isochOut(uint8_t endpoint, uint64_t, uint32_t, std::span<const uint8_t> data) {
    std::lock_guard<std::mutex> lk(m_);
    captured_[endpoint].append(data);
}

void OtherDevice::attached(platform::usb::DeviceHost* host) {
    // A null host leaves the last known speed in place.
    if (host) hostSpeed_ = host->speed();
}

// Takes two hexadecimal numbers around a colon, such as 1935:0004. The vendor is stored before the
// product is parsed, so on false the outputs may be half changed and must not be used.
bool parseDeviceId(const std::string& text, uint16_t& vendorId, uint16_t& productId) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    auto number = [](const std::string& part, uint16_t& out) {
        // Six characters leave room for a 0x prefix before four digits.
        if (part.empty() || part.size() > 6) return false;
        char* end = nullptr;
        const unsigned long v = std::strtoul(part.c_str(), &end, 16);
        // Characters left over, such as a second colon, make the number invalid. strtoul itself
        // accepts a sign, so "+12" and "-0" have to be refused here.
        if (*end || v > 0xFFFF || part[0] == '-' || part[0] == '+') return false;
        out = static_cast<uint16_t>(v);
        return true;
    };
    return number(text.substr(0, colon), vendorId) && number(text.substr(colon + 1), productId);
}

} // namespace sim
