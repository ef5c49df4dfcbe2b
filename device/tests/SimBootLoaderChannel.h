// A device object's request channel straight onto a virtual unit's boot loader, without a driver:
// commands on 17, replies on 16, the status block on 34, the reboot request on 39. Counts every
// command by its first byte and can be unplugged at the n-th command.
#pragma once

#include "device/OrvixDeviceObjectFlash.h"
#include "platform/clock/Clock.h"
#include "sim/BootLoader.h"
#include "sim/FactoryData.h"
#include "sim/Hardware.h"
#include "sim/Unit.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace flashtest {

using Bytes = std::vector<uint8_t>;

// The hardware and the boot loader live inside the channel, so each instance is its own unit with
// its own flash. Tests set and read the public fields directly; once unplugged is set, every
// request fails until a test clears it.
class SimBootLoaderChannel final : public FlashRequestChannel {
public:
    explicit SimBootLoaderChannel(uint16_t version = 0x0210, sim::Model model = sim::Model::Nx)
        : bootLoader(hardware, version) {
        sim::UnitConfig config;
        config.model = model;
        config.mode = sim::Mode::BootLoader;
        config.bootLoaderVersion = version;
        sim::programFactoryFlash(hardware.flash(), config);
    }

    bool vendorRequest(uint8_t direction, uint16_t index, void* data, uint32_t length, uint32_t* answered) override {
        // Cleared before the first return, so refused and outgoing requests report zero bytes.
        if (answered) *answered = 0;
        if (unplugged) return false;
        auto* bytes = static_cast<uint8_t*>(data);
        if (direction == bootloader::kDirectionOut) {
            if (index == bootloader::kIndexCommand) {
                // Counted before the unplug check: with unplugAtCommand 3, commands 1 and 2 run,
                // and the third is counted here but neither logged nor executed.
                ++commandsSeen;
                if (unplugAtCommand && commandsSeen >= unplugAtCommand) {
                    unplugged = true;
                    return false;
                }
                if (length) ++commands[bytes[0]];
                log.emplace_back(bytes, bytes + length);
                lastCommandNs = platform::Clock::get().nowNs();
                return bootLoader.command(std::span<const uint8_t>(bytes, length)).result.status ==
                       USBD_STATUS_SUCCESS;
            }
            if (index == bootloader::kIndexReboot) {
                ++reboots;
                return length == 1 && bytes[0] == bootloader::kRebootByte;
            }
            return false;
        }
        if (index == bootloader::kIndexReply) {
            ++replyReads;
            // Timed from the command's arrival, not its completion. With replyAfter 5 ms, a read
            // at 4 ms fails before the boot loader is asked and one at exactly 5 ms goes through;
            // replyReads counts both.
            if (platform::Clock::get().nowNs() < lastCommandNs + replyAfter.count()) return false;
            const auto reply = bootLoader.readReply(std::span<uint8_t>(bytes, std::min(length, replyCut)));
            if (answered) *answered = reply.length;
            return reply.status == USBD_STATUS_SUCCESS;
        }
        if (index == bootloader::kIndexStatusBlock && length == 16) {
            if (answered) *answered = 16;
            std::memset(bytes, 0, 16);
            // Only the last of the 16 bytes tells the modes apart. A reboot request is merely
            // counted, so a test has to set normalMode itself to make the unit look restarted.
            bytes[15] = normalMode ? 0 : bootloader::kStatusBootLoader;
            return true;
        }
        return false;
    }

    // Address 0 here is the first byte of the first flash bank, so the banks below it are skipped;
    // readSram takes a bank number counted from the very start instead.
    Bytes read(uint32_t flashByteAddress, uint32_t length) const {
        Bytes out(length);
        hardware.flash().read(sim::Flash::kFirstFlashBank * sim::Flash::kBankSize + flashByteAddress, out);
        return out;
    }
    Bytes readSram(uint32_t bank, uint32_t length = sim::Flash::kBankSize) const {
        Bytes out(length);
        hardware.flash().read(bank * sim::Flash::kBankSize, out);
        return out;
    }
    // Goes straight to the simulated flash, past the boot loader, so it is neither counted nor
    // logged.
    void writeFlash(uint32_t flashByteAddress, const Bytes& data) {
        hardware.flash().write(sim::Flash::kFirstFlashBank * sim::Flash::kBankSize + flashByteAddress, data);
    }
    int count(char command) const {
        auto it = commands.find(static_cast<uint8_t>(command));
        return it == commands.end() ? 0 : it->second;
    }
    // commandsSeen runs on, so unplugAtCommand still counts from construction.
    void resetCounts() {
        commands.clear();
        log.clear();
    }

    sim::Hardware hardware;
    sim::BootLoader bootLoader;
    std::map<uint8_t, int> commands;
    std::vector<Bytes> log;
    int reboots = 0;
    int replyReads = 0;
    platform::Nanos replyAfter{0}; // a reply read this soon after its command is refused
    uint32_t replyCut = UINT32_MAX; // a reply read answers at most this many bytes
    int64_t lastCommandNs = 0;
    bool normalMode = false;
    int unplugAtCommand = 0; // 0: never
    int commandsSeen = 0;
    bool unplugged = false;
};

// Runs `fn` on a registered thread while virtual time moves on in steps (1 ms unless given).
template <class F> auto onVirtualTime(platform::Clock& clock, F fn, std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
    decltype(fn()) result{};
    std::atomic<bool> done{false};
    auto reservation = platform::ThreadRegistration::reserve();
    std::thread t([&, r = std::move(reservation)]() mutable {
        platform::ThreadRegistration registration(std::move(r));
        // Stored before done is set. The join below must come before the return, as the thread
        // writes to locals of this function by reference.
        result = fn();
        done = true;
    });
    while (!done) {
        clock.settle();
        // Asked again after settle, so that no further step is added once fn has finished.
        if (!done) clock.advance(step);
    }
    t.join();
    return result;
}

} // namespace flashtest
