// A unit whose answers come from a script before they come from the unit it wraps: test equipment
// for readers of what a unit sends. It looks like the wrapped unit (descriptors, speed, standard,
// class, isochronous traffic and what the host sends go to it), but each vendor request and each
// packet of a bulk or interrupt IN endpoint first reads the script:
//
//   vendor request: one byte `how`; how % 4 == 0: the request stalls; 1: an IN request is answered
//   with wLength bytes of 0xFF and an OUT one is taken without passing it on; 2: an IN request is
//   answered with `count` (next byte, at most wLength) bytes of the script, an OUT one taken;
//   3: the wrapped unit answers.
//   IN packet (a script of its own, so that the order of the two never depends on timing): a
//   length byte, then that many bytes (at most the packet's room) sent as the packet; 0 leaves
//   this packet to the wrapped unit.
//
// Once a script is used up, the wrapped unit answers, so every wait of the host ends. A reboot the
// wrapped unit asks for comes back scripted: its twin is wrapped too and shares the scripts.
// Thread-safe: control requests and packets may come on different threads.
#pragma once

#include "platform/usb/UsbDevice.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace sim {

class ScriptedUnit : public platform::usb::UsbDevice {
public:
    explicit ScriptedUnit(std::shared_ptr<platform::usb::UsbDevice> unit);
    ~ScriptedUnit() override;

    // Replaces both scripts (bytes copied); empty ones leave everything to the wrapped unit.
    void setScripts(std::span<const uint8_t> replies, std::span<const uint8_t> packetsIn);
    // Script bytes not yet read, of the replies and of the IN packets.
    size_t repliesLeft() const;
    size_t packetsInLeft() const;
    // Vendor requests answered by the script (not by the wrapped unit) since it was made.
    uint64_t scriptedReplies() const;
    std::shared_ptr<platform::usb::UsbDevice> unit() const { return unit_; }

    platform::usb::Speed speed() const override { return unit_->speed(); }
    USB_DEVICE_DESCRIPTOR deviceDescriptor() const override { return unit_->deviceDescriptor(); }
    std::vector<uint8_t> configurationDescriptor(uint8_t index) const override {
        return unit_->configurationDescriptor(index);
    }
    std::vector<uint8_t> stringDescriptor(uint8_t index, uint16_t languageId) const override {
        return unit_->stringDescriptor(index, languageId);
    }
    platform::usb::ControlResult control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup,
                                         std::span<uint8_t> data) override;
    void configurationSelected(uint8_t value) override { unit_->configurationSelected(value); }
    void alternateSelected(uint8_t interfaceNumber, uint8_t alternateSetting, uint64_t frame) override {
        unit_->alternateSelected(interfaceNumber, alternateSetting, frame);
    }
    bool packetOut(uint8_t endpoint, std::span<const uint8_t> data) override {
        return unit_->packetOut(endpoint, data);
    }
    std::optional<size_t> packetIn(uint8_t endpoint, std::span<uint8_t> buf) override;
    size_t isochIn(uint8_t endpoint, uint64_t frame, uint32_t microframe, std::span<uint8_t> buf) override {
        return unit_->isochIn(endpoint, frame, microframe, buf);
    }
    void isochOut(uint8_t endpoint, uint64_t frame, uint32_t microframe, std::span<const uint8_t> data) override {
        unit_->isochOut(endpoint, frame, microframe, data);
    }
    void frameStarted(uint64_t frame) override { unit_->frameStarted(frame); }
    void attached(platform::usb::DeviceHost* host) override;
    void detached() override;

private:
    struct Scripts;
    class Port;
    ScriptedUnit(std::shared_ptr<platform::usb::UsbDevice> unit, std::shared_ptr<Scripts> scripts);

    std::shared_ptr<platform::usb::UsbDevice> unit_;
    std::shared_ptr<Scripts> scripts_;
    std::unique_ptr<Port> port_;
};

} // namespace sim
