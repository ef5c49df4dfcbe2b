/*
 * Answers vendor requests and IN packets from two byte scripts and hands the call to the wrapped
 * unit where the script says so or has run out. Scripts and read positions sit in one shared block
 * behind one mutex, which is released before the wrapped unit is called. Attaching puts a port
 * between the wrapped unit and the host; a replacement that the unit requests through it is
 * wrapped on the same block, so reading goes on where it stopped.
 */
#include "sim/ScriptedUnit.h"

#include <algorithm>
#include <cstring>

namespace sim {

using platform::usb::ControlResult;

struct ScriptedUnit::Scripts {
    mutable std::mutex m;
    std::vector<uint8_t> replies, packetsIn;
    size_t repliesAt = 0, packetsInAt = 0;
    // Not reset by setScripts, and shared with a replacement's wrapper, so the count runs on
    // across both.
    uint64_t scripted = 0;

    // With m held; 0 past the end.
    uint8_t nextReply() { return repliesAt < replies.size() ? replies[repliesAt++] : 0; }
};

// The port the wrapped unit sees: a reboot's twin comes back wrapped, on the same scripts.
class ScriptedUnit::Port : public platform::usb::DeviceHost {
public:
    // The host is a plain pointer and not owned: it must outlive this port.
    Port(platform::usb::DeviceHost* host, std::shared_ptr<Scripts> scripts) : host_(host), scripts_(std::move(scripts)) {}
    platform::usb::Speed speed() const override { return host_->speed(); }
    void requestReenumeration(std::shared_ptr<platform::usb::UsbDevice> replacement, std::chrono::nanoseconds after,
                              std::chrono::nanoseconds gap) override {
        // The constructor that takes existing scripts is private, which std::make_shared could not
        // call. A null replacement is passed on as null.
        if (replacement) replacement = std::shared_ptr<ScriptedUnit>(new ScriptedUnit(std::move(replacement), scripts_));
        host_->requestReenumeration(std::move(replacement), after, gap);
    }
    void requestDisconnect(std::chrono::nanoseconds after) override { host_->requestDisconnect(after); }

private:
    platform::usb::DeviceHost* host_;
    std::shared_ptr<Scripts> scripts_;
};

ScriptedUnit::ScriptedUnit(std::shared_ptr<platform::usb::UsbDevice> unit)
    : ScriptedUnit(std::move(unit), std::make_shared<Scripts>()) {}

ScriptedUnit::ScriptedUnit(std::shared_ptr<platform::usb::UsbDevice> unit, std::shared_ptr<Scripts> scripts)
    : unit_(std::move(unit)), scripts_(std::move(scripts)) {}

// Defined here because destroying port_ needs the complete Port type, which the header only
// declares.
ScriptedUnit::~ScriptedUnit() = default;

void ScriptedUnit::setScripts(std::span<const uint8_t> replies, std::span<const uint8_t> packetsIn) {
    std::lock_guard<std::mutex> lock(scripts_->m);
    scripts_->replies.assign(replies.begin(), replies.end());
    scripts_->packetsIn.assign(packetsIn.begin(), packetsIn.end());
    // Reset under the same lock as the bytes: an old position past the end of a shorter script
    // would make the "left" subtractions wrap.
    scripts_->repliesAt = scripts_->packetsInAt = 0;
}

size_t ScriptedUnit::repliesLeft() const {
    std::lock_guard<std::mutex> lock(scripts_->m);
    return scripts_->replies.size() - scripts_->repliesAt;
}

size_t ScriptedUnit::packetsInLeft() const {
    std::lock_guard<std::mutex> lock(scripts_->m);
    return scripts_->packetsIn.size() - scripts_->packetsInAt;
}

uint64_t ScriptedUnit::scriptedReplies() const {
    std::lock_guard<std::mutex> lock(scripts_->m);
    return scripts_->scripted;
}

ControlResult ScriptedUnit::control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data) {
    if ((setup.bmRequestType & 0x60) != BMREQUEST_VENDOR) return unit_->control(setup, data);
    const bool in = (setup.bmRequestType & BMREQUEST_DEVICE_TO_HOST) != 0;
    {
        std::lock_guard<std::mutex> lock(scripts_->m);
        Scripts& s = *scripts_;
        if (s.repliesAt < s.replies.size()) {
            const uint8_t how = s.nextReply() % 4;
            // A 3 is not counted, though its byte is used up.
            if (how != 3) ++s.scripted;
            switch (how) {
            case 0:
                return ControlResult::stall();
            case 1:
                if (in) std::fill(data.begin(), data.end(), uint8_t{0xFF});
                return ControlResult::ok(static_cast<uint32_t>(data.size()));
            case 2: {
                if (!in) return ControlResult::ok(static_cast<uint32_t>(data.size()));
                // Script 06 03 11 22 gives 6 % 4 = 2, count 3 and the answer 11 22 00. Only
                // `count` bytes are read: with count 5 and room for 2, the other 3 are read by the
                // next vendor requests.
                const size_t count = std::min<size_t>(s.nextReply(), data.size());
                for (size_t i = 0; i < count; ++i)
                    data[i] = s.nextReply();
                return ControlResult::ok(static_cast<uint32_t>(count));
            }
            default:
                break;
            }
        }
    }
    return unit_->control(setup, data);
}

std::optional<size_t> ScriptedUnit::packetIn(uint8_t endpoint, std::span<uint8_t> buf) {
    {
        std::lock_guard<std::mutex> lock(scripts_->m);
        Scripts& s = *scripts_;
        if (s.packetsInAt < s.packetsIn.size()) {
            const size_t wanted = s.packetsIn[s.packetsInAt++];
            if (wanted > 0) {
                // Script 05 01 02 03 yields a 3-byte packet; the position would become 6 and is
                // cut to 4. A length byte at the very end yields an empty packet, not a call to
                // the wrapped unit.
                const size_t count = std::min({wanted, buf.size(), s.packetsIn.size() - s.packetsInAt});
                std::memcpy(buf.data(), s.packetsIn.data() + s.packetsInAt, count);
                s.packetsInAt += wanted; // the rest of a packet longer than the room is dropped
                s.packetsInAt = std::min(s.packetsInAt, s.packetsIn.size());
                return count;
            }
        }
    }
    return unit_->packetIn(endpoint, buf);
}

void ScriptedUnit::attached(platform::usb::DeviceHost* host) {
    port_ = std::make_unique<Port>(host, scripts_);
    unit_->attached(port_.get());
}

void ScriptedUnit::detached() {
    // The unit holds a plain pointer to the port, so the port goes only after the unit has been
    // told.
    unit_->detached();
    port_.reset();
}

} // namespace sim
