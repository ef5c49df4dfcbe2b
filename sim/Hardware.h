// What a unit keeps across its reboots, shared by its two identities (operating system and boot
// loader): the memory, the picture its screen shows, and what tests set or read: the boot loader's
// timings, the faults ordered, and the log of the requests it got.
#pragma once

#include "platform/clock/Clock.h"
#include "sim/Flash.h"
#include "sim/Unit.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace sim {

// How long a boot-loader command takes before its reply can be read.
struct BootLoaderTimings {
    platform::Nanos pageRead = std::chrono::milliseconds(0);  // 'r'
    platform::Nanos pageWrite = std::chrono::milliseconds(1); // 'u' and 'w'
    platform::Nanos erase = std::chrono::milliseconds(400);   // 'e'
    platform::Nanos checksum = std::chrono::milliseconds(100); // 's'
};

// Misbehaviour to order.
struct UnitFaults {
    bool statusNeverReady = false; // the status block's byte 0 stays 0xFF, in both modes
    bool noVersionReply = false;   // the version command is taken and never answered
    bool badReplyHeader = false;   // replies begin 6F 12 instead of 6F 11
    bool wrongChecksum = false;    // 's' answers a checksum one off the right one
    uint8_t neverCompletes = 0;    // a command byte taken but never carried out nor answered; 0: none
    bool rebootIgnored = false;    // the reboot request is taken and nothing happens
};

// One host-to-device vendor request as the unit got it.
struct LoggedRequest {
    int64_t timeNs; // on the platform clock
    Mode mode;
    uint16_t index; // wIndex: 17 commands, 39 reboot, 32 control value, 18 older read
    std::vector<uint8_t> bytes;
};

inline constexpr size_t kScreenSize = 640;

class Hardware {
public:
    Flash& flash() { return flash_; }
    const Flash& flash() const { return flash_; }

    BootLoaderTimings timings() const;
    void setTimings(const BootLoaderTimings& t);
    UnitFaults faults() const;
    void setFaults(const UnitFaults& f);

    std::array<uint8_t, kScreenSize> screen() const;
    void setScreen(const std::array<uint8_t, kScreenSize>& picture);

    // A hook at the n-th boot-loader command from now (n from 1; commands are the requests on
    // channel 17, counted across the unit's reboots): `action` runs just before the unit takes that
    // command and may order faults; with `unplug` the unit then leaves the bus instead of taking it
    // (the request fails, as when the cable is pulled at that moment). n = 0 removes the hook.
    void setCommandHook(uint64_t n, bool unplug, std::function<void(Hardware&)> action = {});
    // Counts one command; runs the hook when it is due. True when the unit must leave the bus now.
    bool countCommand();

    // Keeps the latest kRequestLogLimit requests (sim/KeepLatest.h).
    void log(LoggedRequest request);
    std::vector<LoggedRequest> requestLog() const;
    // The bytes of the last host-to-device request; empty when none.
    std::vector<uint8_t> lastRequestBytes() const;
    void clearRequestLog();

private:
    Flash flash_;
    mutable std::mutex m_;
    BootLoaderTimings timings_;
    UnitFaults faults_;
    std::array<uint8_t, kScreenSize> screen_{};
    std::vector<LoggedRequest> log_;
    uint64_t commandsLeft_ = 0; // 0: no hook
    bool hookUnplugs_ = false;
    std::function<void(Hardware&)> hookAction_;
};

} // namespace sim
