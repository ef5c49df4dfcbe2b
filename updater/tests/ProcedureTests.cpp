// Pieces of the per-unit procedure against a scripted unit: a package pair whose second bank has no
// first is refused before anything is erased, and an equal ROM pair is skipped without an erase.
#include "base/Paths.h"
#include "device/BootLoaderProtocol.h"
#include "device/HVWinDevice.h"
#include "device/OrvixFirmwarePack.h"
#include "model/ModelDescriptor.h"
#include "platform/clock/Clock.h"
#include "updater/FirmwareUpdateThread.h"
#include "updater/OrvixDeviceInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace bootloader;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Most significant byte first: 258 is written as 00 00 01 02.
void put32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// The id must have four characters, hence the space in "TOC ". Chunks follow each other without
// padding, even after data of odd length such as the 9-byte table of contents in install().
Bytes chunk(const std::string& id, const Bytes& data) {
    Bytes out(id.begin(), id.end());
    put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The length after FORM stays 0, so these images load only as long as the loader does not check
// it. The same wrapper serves the package and the firmware image nested in its FILE chunk.
Bytes form(const std::vector<Bytes>& chunks) {
    Bytes out = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    for (const Bytes& c : chunks)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

// Byte i is seed + 3 * i modulo 256, so seed 1 gives 1, 4, 7 and so on. Two different seeds differ
// at every offset, so a bank written to the wrong place cannot pass for the right one.
Bytes pattern(uint8_t seed) {
    Bytes b(kBankSize);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(seed + i * 3);
    return b;
}

// Answers every command at once from a memory image; logs the commands.
class ScriptedInterface : public OrvixDeviceInterface {
public:
    // All 256 banks start as 0xFF, the same value an erase leaves.
    explicit ScriptedInterface(const DeviceListEntry& e) : OrvixDeviceInterface(e), memory(256 * kBankSize, 0xFF) {}
    bool start() { return startSession(&device); }
    Bytes memory;
    std::string commands;
    HVWinDevice device{nullptr, "", 4242};

protected:
    // An outgoing command acts on the memory at once and leaves its answer in reply, which a later
    // incoming transfer on kIndexReply fetches. The answer is not used up by reading; the next
    // command replaces it.
    bool transfer(uint8_t direction, uint16_t index, void* data, uint32_t length, uint32_t* answered) override {
        if (answered) *answered = length;
        auto* d = static_cast<uint8_t*>(data);
        if (direction == kDirectionOut) {
            // Other outgoing transfers are accepted but neither logged nor answered, so commands
            // holds one character for each real command.
            if (index != kIndexCommand || length == 0) return true;
            commands += static_cast<char>(d[0]);
            reply = {0x6F, 0x11, 0, 0};
            // d[1] is the bank and d[2], d[3] the offset, high byte first, with its top bit masked
            // off: bank 194 with 0x81 0x00 means offset 0x100 in bank 194. Shorter commands carry
            // no address.
            const uint32_t address = length > 3 ? d[1] * kBankSize + ((d[2] << 8 | d[3]) & 0x7FFF) : 0;
            if (d[0] == kCommandVersion) reply = {0x6F, 0x11, 0x01, 0x02};
            if (d[0] == kCommandWriteFlashPage) std::memcpy(&memory[address], d + 4, kPageSize);
            // The mask drops the top and the lowest bit, so either bank of a pair erases both: 194
            // and 195 each give 128 + 66 = 194 as the start.
            if (d[0] == kCommandErasePair)
                std::memset(&memory[(128 + (d[1] & 0x7E)) * kBankSize], 0xFF, 2 * kBankSize);
            // Bank 66 and bank 194 both mean 194 here, as the top bit is forced on. The sum is
            // taken over the current memory, so it follows erases and writes.
            if (d[0] == kCommandChecksum) {
                const uint16_t sum = bankChecksum(&memory[(d[1] | 0x80) * kBankSize]);
                reply = {0x6F, 0x11, static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)};
            }
            if (d[0] == kCommandReadPage) {
                reply = {0x6F, 0x11};
                reply.insert(reply.end(), &memory[address], &memory[address] + kPageSize);
            }
            return true;
        }
        // The unit reports that it is in its boot loader at every poll, so no test here waits for
        // a reboot.
        if (index == kIndexStatusBlock) {
            std::memset(d, 0, length);
            d[0] = 1;
            d[15] = kStatusBootLoader;
            return true;
        }
        // A read longer than the prepared answer fails instead of returning stale bytes.
        if (index == kIndexReply && length <= reply.size()) {
            std::memcpy(d, reply.data(), length);
            return true;
        }
        return false;
    }

private:
    Bytes reply;
};

class Procedure : public ::testing::Test {
protected:
    // Runs fn on a thread of its own while this one moves the virtual clock; called directly, fn
    // would wait for time that nobody advances. The result type needs a default value, so fn
    // cannot return void.
    template <class F> auto timed(F fn) {
        decltype(fn()) result{};
        std::atomic<bool> done{false};
        auto reservation = platform::ThreadRegistration::reserve();
        std::thread t([&, r = std::move(reservation)]() mutable {
            platform::ThreadRegistration registration(std::move(r));
            result = fn();
            done = true;
        });
        // Up to 200000 steps of 1 ms, that is 200 s of virtual time.
        for (int i = 0; i < 200000 && !done; ++i) {
            EXPECT_TRUE(scope.clock().settle());
            // Asked again because fn may have ended while the clock settled; time then stays where
            // fn left it.
            if (!done) scope.clock().advance(1ms);
        }
        // The result is read only after the join, so it needs no lock.
        t.join();
        return result;
    }
    void install(const Bytes& image) {
        Bytes toc = {1};
        const std::string name = "oqx.bin";
        toc.insert(toc.end(), name.begin(), name.end());
        toc.push_back(0);
        const Bytes package = form({chunk("TOC ", toc), chunk("FILE", image)});
        std::string path;
        ASSERT_TRUE(Ardent::expandFolderMacros(path, OrvixFirmwarePack::kPackagePath));
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the pack loads it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(package.data()),
                                                   static_cast<std::streamsize>(package.size()));
        ASSERT_TRUE(pack.load());
    }
    DeviceListEntry nx() {
        DeviceListEntry e{};
        e.model = findModelDescriptor(0);
        return e;
    }

    // Declared before the pack, so virtual time is in force before the pack is built and until
    // after it is destroyed.
    platform::Clock::VirtualScope scope;
    OrvixFirmwarePack pack;
};

TEST_F(Procedure, ASecondBankWithoutItsFirstIsRefusedBeforeTheErase) {
    install(form({chunk("F003", pattern(3))})); // bank 131 without bank 130
    FirmwareUpdateThread thread(nullptr, nx(), &pack);
    ScriptedInterface unit(thread.getEntry());
    ASSERT_TRUE(timed([&] { return unit.start(); }));
    // Drops whatever starting the session sent, so the log below holds the commands of
    // writeBankRange alone.
    unit.commands.clear();
    EXPECT_FALSE(timed([&] { return thread.writeBankRange(130, unit, 131); }));
    EXPECT_EQ(unit.commands, "");
    ASSERT_FALSE(thread.logLines.empty());
    EXPECT_EQ(thread.logLines.back(), "WARN: odd pairing of banks!!");
}

TEST_F(Procedure, EqualRomPairsAreSkippedAndChangedOnesRewrittenAndChecked) {
    const Bytes a = pattern(1), b = pattern(2), c = pattern(5), d = pattern(6);
    // The number in a chunk's id counts from bank 128: P064 is bank 192 and P067 bank 195.
    install(form({chunk("P064", a), chunk("P065", b), chunk("P066", c), chunk("P067", d)}));
    FirmwareUpdateThread thread(nullptr, nx(), &pack);
    ScriptedInterface unit(thread.getEntry());
    ASSERT_TRUE(timed([&] { return unit.start(); }));
    // Puts the package's own data into banks 192 and 193, so their checksums match; 194 and 195
    // stay 0xFF and have to be rewritten.
    std::copy(a.begin(), a.end(), unit.memory.begin() + 192 * kBankSize);
    std::copy(b.begin(), b.end(), unit.memory.begin() + 193 * kBankSize);
    unit.commands.clear();
    ASSERT_TRUE(timed([&] { return thread.writeBankRange(192, unit, 195); }));
    EXPECT_EQ(unit.commands.find('e'), unit.commands.rfind('e')) << "one erase: pair 194/195";
    EXPECT_TRUE(Bytes(unit.memory.begin() + 194 * kBankSize, unit.memory.begin() + 195 * kBankSize) == c);
    EXPECT_TRUE(Bytes(unit.memory.begin() + 195 * kBankSize, unit.memory.begin() + 196 * kBankSize) == d);
    EXPECT_EQ(thread.logLines.front(), "skipping bank 192+193 since CRC is intact");
    // The pair found intact is as done as the one written: the unit's progress counts both.
    EXPECT_EQ(thread.getProgress(), 4);
}

} // namespace
