// The boot-loader protocol's requests against a scripted unit on the virtual clock: command bytes,
// page splitting of flash reads in both modes, retries and their waits, and the writer side's
// reply windows.
#include "device/BootLoaderProtocol.h"
#include "device/HVWinDevice.h"
#include "device/OrvixDeviceBaseClass.h"
#include "platform/clock/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <vector>

using namespace bootloader;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes bytesOf(const Command& c) {
    return Bytes(c.bytes, c.bytes + c.length);
}

TEST(BootLoaderCommands, EncodeEveryCommand) {
    const Bytes page(32, 0xA5);
    struct Case {
        Command command;
        Bytes expected;
    };
    auto withPage = [&](Bytes head) {
        head.insert(head.end(), page.begin(), page.end());
        return head;
    };
    for (const Case& c : {
             Case{versionCommand(), {0xFE, 0, 0, 0}},
             Case{readPageCommand(255, 0x7FA0), {'r', 255, 0x7F, 0xA0}},
             Case{readPageCommand(128, 0x0019), {'r', 128, 0x00, 0x00}}, // rounded to its page
             Case{writePageCommand(0, 0x7300, page.data()), withPage({'u', 0, 0x73, 0x00})},
             Case{writePageCommand(200, 0x7FE0, page.data()), withPage({'w', 200, 0x7F, 0xE0})},
             Case{erasePairCommand(201), {'e', 0x48}},
             Case{erasePairCommand(128), {'e', 0x00}},
             Case{checksumCommand(0x45), {'s', 0xC5}},
             Case{checksumCommand(200), {'s', 200}},
             Case{commitScreenCommand(), {'z'}},
             Case{leaveCommand(), {'x'}},
             Case{oldReadRequest(128, 0x0019), {128, 0x00, 0x10}},
         })
        EXPECT_EQ(bytesOf(c.command), c.expected);
    EXPECT_EQ(screenPageOffset(0), 0x7300u);
    EXPECT_EQ(screenPageOffset(4), 0x7380u);
    EXPECT_EQ(screenPageOffset(5), 0x7400u);
    EXPECT_EQ(screenPageOffset(19), 948u * 32);
}

TEST(BootLoaderCommands, BankChecksumIsTheSwappedModbusCrc) {
    const char check[] = "123456789";
    EXPECT_EQ(crc16Modbus(reinterpret_cast<const uint8_t*>(check), 9), 0x4B37);
    Bytes ramp(kBankSize);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(crc16Modbus(ramp.data(), ramp.size()), 0x6B80);
    EXPECT_EQ(bankChecksum(ramp.data()), 0x806B);
    const uint8_t good[] = {0x6F, 0x11}, bad[] = {0x6F, 0x12};
    EXPECT_TRUE(isValidReply(good, 2));
    EXPECT_FALSE(isValidReply(bad, 2));
    EXPECT_FALSE(isValidReply(good, 1));
}

// A unit answering the protocol from a memory image; its reply is ready `delayMs` after the command.
class ScriptedUnit : public OrvixDeviceBaseClass {
public:
    struct Logged {
        int64_t ms;
        uint8_t direction;
        uint16_t index;
        Bytes bytes;
    };

    ScriptedUnit() : memory(256 * kBankSize, 0xFF) {}
    ~ScriptedUnit() override = default;
    void orvixAttached(HVDeviceProxy*) override {}
    void bufferSwitch(int32_t, uint32_t) override {}
    void midiReceived(const uint32_t*, int32_t) override {}
    int deviceNotification(HVDeviceProxy*, int32_t, int32_t value, int32_t) override { return value; }

    // Opens without a driver: the session's own steps only.
    bool start(bool inBootLoader) {
        bootLoader = inBootLoader;
        return startSession(&device);
    }
    void setSettle(int32_t ms) { mWriteSettleMs = ms; }

    bool bootLoader = true;
    bool statusReady = true;
    uint8_t replyHeader1 = 0x11;
    int failSends = 0;           // out-transfers that fail first
    bool oldReadNoData = false;  // ready, but the data reads answer nothing
    uint32_t replyCut = UINT32_MAX; // reply reads answer at most this many bytes
    int64_t statusReadyAt = 0;   // virtual ms from which the status block is ready
    int64_t oldReadyDelayMs = 0; // the older read's ready byte comes this long after the request
    uint16_t version = 0x0102;
    std::map<uint8_t, int64_t> delayMs;
    Bytes memory;
    std::vector<Logged> log;
    HVWinDevice device{nullptr, "", 4242};

protected:
    bool transfer(uint8_t direction, uint16_t index, void* data, uint32_t length, uint32_t* answered) override {
        if (answered) *answered = length;
        auto* d = static_cast<uint8_t*>(data);
        const int64_t now = static_cast<int64_t>(platform::Clock::get().nowMs());
        if (direction == kDirectionOut) {
            log.push_back({now, direction, index, Bytes(d, d + length)});
            if (failSends > 0) {
                --failSends;
                return false;
            }
            if (index == kIndexCommand) command(d, length, now);
            if (index == kIndexOldReadRequest && length == 3)
                std::memcpy(oldBlock, &memory[d[0] * kBankSize + ((d[1] << 8 | d[2]) & 0x7FF0)], 16);
            oldReady = index == kIndexOldReadRequest;
            oldReadyAt = now + oldReadyDelayMs;
            return true;
        }
        if (index == kIndexStatusBlock) {
            std::memset(d, 0, length);
            d[0] = statusReady && now >= statusReadyAt ? 1 : 0xFF;
            if (bootLoader) d[15] = kStatusBootLoader;
            return true;
        }
        if (index == kIndexReply) {
            if (reply.empty() || now < replyAt) return false;
            // A unit's short answer ends the transfer early, as the driver reports it.
            if (replyCut < length) {
                std::memcpy(d, reply.data(), std::min<size_t>(replyCut, reply.size()));
                if (answered) *answered = replyCut;
                return true;
            }
            if (length > reply.size()) return false;
            std::memcpy(d, reply.data(), length);
            return true;
        }
        if (index == kIndexOldReadStatus) {
            d[0] = oldReady && now >= oldReadyAt ? kOldReadReady : 0;
            return true;
        }
        if (index == kIndexOldReadData && oldReady) {
            if (!oldReadNoData) std::memcpy(d, oldBlock, 16);
            return true;
        }
        return false;
    }

private:
    void command(const uint8_t* d, uint32_t length, int64_t now) {
        reply = {0x6F, replyHeader1};
        replyAt = now + (delayMs.count(d[0]) ? delayMs[d[0]] : 0);
        const uint32_t address = d[1] * kBankSize + ((length > 3 ? d[2] << 8 | d[3] : 0) & 0x7FFF);
        switch (d[0]) {
        case kCommandVersion:
            reply.insert(reply.end(), {static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version)});
            break;
        case kCommandErasePair:
            std::memset(&memory[(128 + (d[1] & 0x7E)) * kBankSize], 0xFF, 2 * kBankSize);
            break;
        case kCommandReadPage:
            reply.insert(reply.end(), &memory[address], &memory[address] + kPageSize);
            break;
        case kCommandWriteMemoryPage:
        case kCommandWriteFlashPage:
            std::memcpy(&memory[address], d + 4, kPageSize);
            reply.insert(reply.end(), {0, 0});
            break;
        case kCommandChecksum: {
            const uint16_t sum = bankChecksum(&memory[(d[1] | 0x80) * kBankSize]);
            reply.insert(reply.end(), {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)});
            break;
        }
        case kCommandLeave:
            reply.clear();
            break;
        default:
            break;
        }
    }

    Bytes reply;
    int64_t replyAt = 0;
    uint8_t oldBlock[16] = {};
    bool oldReady = false;
    int64_t oldReadyAt = 0;
};

class DeviceBaseClass : public ::testing::Test {
protected:
    // Runs `fn` on a registered thread while virtual time moves on; its result and the virtual
    // time it took.
    template <class F> auto timed(F fn, int64_t* tookMs = nullptr) {
        decltype(fn()) result{};
        std::atomic<bool> done{false};
        const int64_t start = static_cast<int64_t>(clock().nowMs());
        auto reservation = platform::ThreadRegistration::reserve();
        std::thread t([&, r = std::move(reservation)]() mutable {
            platform::ThreadRegistration registration(std::move(r));
            result = fn();
            done = true;
        });
        for (int i = 0; i < 100000 && !done; ++i) {
            EXPECT_TRUE(clock().settle());
            if (!done) clock().advance(1ms);
        }
        t.join();
        if (tookMs) *tookMs = static_cast<int64_t>(clock().nowMs()) - start;
        return result;
    }
    platform::Clock& clock() { return scope.clock(); }

    platform::Clock::VirtualScope scope;
    ScriptedUnit unit;
};

// A unit that answers at once is opened at once; a slow one still gets the whole window for its
// status (480 ms) and its version reply (3,430 ms), and one slower still stays at version 0.
TEST_F(DeviceBaseClass, OpeningWaitsForTheAnswersNotForFixedPauses) {
    struct Case {
        int64_t statusAt, versionDelay;
        uint16_t version;
        int64_t tookAtMost;
    };
    for (const Case& c : {Case{0, 0, 0x0102, 5}, Case{470, 0, 0x0102, 490}, Case{0, 3400, 0x0102, 3430},
                          Case{0, 3500, 0, 3450}}) {
        SCOPED_TRACE(c.statusAt * 10000 + c.versionDelay);
        unit.log.clear();
        unit.statusReadyAt = static_cast<int64_t>(clock().nowMs()) + c.statusAt;
        unit.delayMs[kCommandVersion] = c.versionDelay;
        int64_t took = 0;
        ASSERT_TRUE(timed([&] { return unit.start(true); }, &took));
        EXPECT_EQ(unit.getBootLoaderVersion(), c.version);
        EXPECT_GE(took, std::max(c.statusAt, c.version ? c.versionDelay : 0));
        EXPECT_LE(took, c.tookAtMost);
        ASSERT_EQ(unit.log.size(), 1u);
        EXPECT_EQ(unit.log[0].bytes, (Bytes{0xFE, 0, 0, 0}));
    }
}

// A unit whose status never comes ready, or whose replies carry a wrong header, stays at version 0
// but counts as open.
TEST_F(DeviceBaseClass, UnreadyStatusOrWrongReplyHeaderLeavesVersionZero) {
    unit.statusReady = false;
    int64_t took = 0;
    EXPECT_TRUE(timed([&] { return unit.start(true); }, &took));
    EXPECT_EQ(unit.getBootLoaderVersion(), 0);
    EXPECT_FALSE(unit.isInBootLoader());
    EXPECT_EQ(took, 300 + 9 * 20);
    EXPECT_EQ(unit.counters().repliesRead, 25u); // every 20 ms from the open on
    EXPECT_EQ(unit.counters().repliesFailed, 0u);
    EXPECT_TRUE(unit.log.empty());

    unit.statusReady = true;
    unit.replyHeader1 = 0x12;
    ASSERT_TRUE(timed([&] { return unit.start(true); }, &took));
    EXPECT_EQ(unit.getBootLoaderVersion(), 0);
    EXPECT_EQ(took, 171 * 20); // the last read inside the 3,430 ms window
    EXPECT_EQ(unit.counters().repliesRead, 1u + 172u);
}

TEST_F(DeviceBaseClass, FlashReadsSplitIntoPagesOfTheRunningMode) {
    for (size_t i = 0; i < 256; ++i)
        unit.memory[0x400000 + i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < 96; ++i)
        unit.memory[0x7FFFA0 + i] = static_cast<uint8_t>(i + 1);

    ASSERT_TRUE(timed([&] { return unit.start(true); }));
    unit.log.clear();
    Bytes os(80);
    ASSERT_TRUE(timed([&] { return unit.readFlash(0x400009, 80, os.data()); }));
    EXPECT_EQ(os, Bytes(unit.memory.begin() + 0x400009, unit.memory.begin() + 0x400009 + 80));
    ASSERT_EQ(unit.log.size(), 3u); // 23, 32 and 25 bytes of three pages
    EXPECT_EQ(unit.log[0].bytes, (Bytes{'r', 128, 0x00, 0x00}));
    EXPECT_EQ(unit.log[1].bytes, (Bytes{'r', 128, 0x00, 0x20}));
    EXPECT_EQ(unit.log[2].bytes, (Bytes{'r', 128, 0x00, 0x40}));

    unit.log.clear();
    Bytes four(4);
    ASSERT_TRUE(timed([&] { return unit.readFlash(0x40001C, 4, four.data()); }));
    EXPECT_EQ(four, Bytes(unit.memory.begin() + 0x40001C, unit.memory.begin() + 0x400020));
    EXPECT_EQ(unit.log.size(), 1u);

    // The operating system answers the older 16-byte reads.
    ASSERT_TRUE(timed([&] { return unit.start(false); }));
    EXPECT_FALSE(unit.isInBootLoader());
    unit.log.clear();
    Bytes block(96);
    ASSERT_TRUE(timed([&] { return unit.readFlash(0x7FFFA0, 96, block.data()); }));
    EXPECT_EQ(block, Bytes(unit.memory.begin() + 0x7FFFA0, unit.memory.end()));
    ASSERT_EQ(unit.log.size(), 6u);
    EXPECT_EQ(unit.log[0].index, kIndexOldReadRequest);
    EXPECT_EQ(unit.log[0].bytes, (Bytes{255, 0x7F, 0xA0}));
    EXPECT_EQ(unit.log[5].bytes, (Bytes{255, 0x7F, 0xF0}));
}

// A unit that says its data is ready but never delivers any gives no data, not the prefill.
// A page read answered with less than a page (a stale two-byte reply, a cut transfer) reads nothing:
// the fill behind it would pass for flash the updater reads back or keeps.
TEST_F(DeviceBaseClass, AShortAnswerToAPageReadIsNoPage) {
    for (size_t i = 0; i < 32; ++i)
        unit.memory[0x400020 + i] = static_cast<uint8_t>(i + 3);
    ASSERT_TRUE(timed([&] { return unit.start(true); }));
    for (const uint32_t cut : {2u, 33u, 34u}) {
        SCOPED_TRACE(testing::Message() << "answer of " << cut << " bytes");
        unit.replyCut = cut;
        Bytes page(32);
        const bool whole = cut == 34;
        EXPECT_EQ(timed([&] { return unit.readFlash(0x400020, 32, page.data()); }), whole);
        if (whole) EXPECT_EQ(page, Bytes(unit.memory.begin() + 0x400020, unit.memory.begin() + 0x400040));
    }
}

TEST_F(DeviceBaseClass, OlderReadIsTrueOnlyWithReadyData) {
    ASSERT_TRUE(timed([&] { return unit.start(false); }));
    unit.oldReadNoData = true;
    uint8_t data[16];
    int64_t took = 0;
    EXPECT_FALSE(timed([&] { return unit.readFlashBlock16(128, 0, data); }, &took));
    EXPECT_EQ(took, 99 * 10);
    unit.oldReadNoData = false;
    unit.memory[0x400000] = 0xFF; // data beginning 0xFF is still data: byte 1 is not the countdown
    unit.memory[0x400001] = 0x00;
    EXPECT_TRUE(timed([&] { return unit.readFlashBlock16(128, 0, data); }));
    EXPECT_EQ(data[1], 0x00);
}

// The older read takes what the unit takes: at once when ready at once, and a unit that needs up to
// 1,040 ms for its ready byte still delivers.
TEST_F(DeviceBaseClass, OlderReadWaitsForTheReadyByte) {
    ASSERT_TRUE(timed([&] { return unit.start(false); }));
    unit.memory[0x400010] = 0x42;
    for (const auto& [delay, ok] : {std::pair<int64_t, bool>{0, true}, {1040, true}, {1060, false}}) {
        unit.oldReadyDelayMs = delay;
        uint8_t data[16] = {};
        int64_t took = 0;
        EXPECT_EQ(timed([&] { return unit.readFlashBlock16(128, 0x10, data); }, &took), ok) << delay;
        if (ok) {
            EXPECT_EQ(data[0], 0x42);
            EXPECT_LE(took, delay + 10);
        }
    }
}

TEST_F(DeviceBaseClass, SendsRetryTwoHundredTimesAndCountEveryAttempt) {
    ASSERT_TRUE(timed([&] { return unit.start(false); }));
    unit.failSends = 199;
    int64_t took = 0;
    EXPECT_TRUE(timed([&] { return unit.sendLeaveCommand(); }, &took));
    EXPECT_EQ(took, 199 * 5);
    EXPECT_EQ(unit.counters().commandsSent, 200u);
    EXPECT_EQ(unit.counters().commandsFailed, 199u);
    unit.failSends = 200;
    EXPECT_FALSE(timed([&] { return unit.sendLeaveCommand(); }));
    EXPECT_EQ(unit.counters().commandsSent, 400u);
}

TEST_F(DeviceBaseClass, RebootTriesThreeRoundsAndSaysHowItWent) {
    ASSERT_TRUE(timed([&] { return unit.start(false); }));
    struct Case {
        int failSends;
        bool result;
        const char* says;
        const char* neverSays;
    };
    for (const Case& c : {Case{0, true, "BOOT request result: okay", "failed"},
                          Case{250, true, "BOOT request failed, retry...", "failed again"},
                          Case{600, false, "BOOT request failed again, retry...", "okay"}}) {
        unit.log.clear();
        unit.failSends = c.failSends;
        testing::internal::CaptureStdout();
        EXPECT_EQ(timed([&] { return unit.reboot(); }), c.result);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Sending reboot command to Orvix\n"), std::string::npos);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(out.find(c.neverSays), std::string::npos) << out;
        ASSERT_FALSE(unit.log.empty());
        EXPECT_EQ(unit.log.front().index, kIndexReboot);
        EXPECT_EQ(unit.log.front().bytes, Bytes{kRebootByte});
    }
}

// Each writer operation waits for its reply as long as its window allows, and no longer.
TEST_F(DeviceBaseClass, WriterSideRepliesWithinTheirWindows) {
    ASSERT_TRUE(timed([&] { return unit.start(true); }));
    const Bytes page(32, 0x3C);
    uint16_t sum = 0;
    struct Case {
        uint8_t command;
        int64_t delay;
        bool ok;
        std::function<bool()> run;
    };
    const std::vector<Case> cases = {
        {'e', 20400, true, [&] { return unit.erasePair(200); }},
        {'e', 20700, false, [&] { return unit.erasePair(200); }},
        {'w', 4900, true, [&] { return unit.writePage(200, 0x40, page.data()); }},
        {'w', 5200, false, [&] { return unit.writePage(200, 0x40, page.data()); }},
        {'s', 10100, true, [&] { return unit.readBankChecksum(200, &sum); }},
        {'s', 10400, false, [&] { return unit.readBankChecksum(200, &sum); }},
    };
    for (const Case& c : cases) {
        unit.delayMs.clear();
        unit.delayMs[c.command] = c.delay;
        EXPECT_EQ(timed(c.run), c.ok) << c.command << " " << c.delay;
    }
    EXPECT_EQ(
        Bytes(unit.memory.begin() + 200 * kBankSize + 0x40, unit.memory.begin() + 200 * kBankSize + 0x60),
        page);
    EXPECT_EQ(sum, bankChecksum(&unit.memory[200 * kBankSize]));

    // The screen: 20 pages into bank 0, then the commit.
    Bytes picture(kScreenSize);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i * 3);
    unit.delayMs.clear();
    unit.log.clear();
    ASSERT_TRUE(timed([&] { return unit.writeScreen(picture.data()); }));
    ASSERT_EQ(unit.log.size(), 21u);
    EXPECT_EQ(unit.log.back().bytes, Bytes{'z'});
    for (size_t row = 0; row < 4; ++row)
        EXPECT_EQ(Bytes(unit.memory.begin() + 0x7300 + row * 0x100,
                        unit.memory.begin() + 0x7300 + row * 0x100 + 160),
                  Bytes(picture.begin() + row * 160, picture.begin() + row * 160 + 160));
}

} // namespace

// ---- The updater's flash work ----

class FlashWriter : public DeviceBaseClass {
protected:
    void open(uint16_t version = 0x0102) {
        unit.version = version;
        ASSERT_TRUE(timed([&] { return unit.start(true); }));
        unit.log.clear();
    }
    // The commands sent on channel 17, first bytes only.
    std::string commands() const {
        std::string out;
        for (const auto& l : unit.log)
            if (l.index == kIndexCommand && !l.bytes.empty()) out += static_cast<char>(l.bytes[0]);
        return out;
    }
    static Bytes pattern(uint8_t seed, size_t size = kBankSize) {
        Bytes b(size);
        for (size_t i = 0; i < size; ++i)
            b[i] = static_cast<uint8_t>(seed + i * 7);
        return b;
    }
};

TEST_F(FlashWriter, RefusedBanksAndRangesSendNothing) {
    open();
    uint8_t buffer[64];
    const Bytes page(32, 0);
    for (uint32_t bank : {191u, 126u, 256u, 129u})
        EXPECT_FALSE(timed([&] { return unit.eraseBankPair(bank); })) << bank;
    EXPECT_FALSE(unit.writeFlashPage(100, 0, page.data()));
    EXPECT_FALSE(unit.writeFlash(100 * kBankSize, 32, page.data()));
    EXPECT_FALSE(unit.readBankRange(100, buffer, 32, 0));
    EXPECT_FALSE(unit.readBankRange(129, buffer, 64, kBankSize - 32));
    EXPECT_TRUE(unit.writeFlash(200 * kBankSize, 0, page.data()));
    EXPECT_TRUE(unit.log.empty());
    unit.memory[129 * kBankSize + 0x7FA0] = 0x5A;
    EXPECT_TRUE(timed([&] { return unit.readBankRange(129, buffer, 32, 0x7FA0); }));
    EXPECT_EQ(buffer[0], 0x5A);
}

// A flash page is written once after this object's own erase; blank pages are never sent.
TEST_F(FlashWriter, PagesAreWrittenOnceAfterTheirOwnErase) {
    open();
    const Bytes data = pattern(3);
    Bytes half = pattern(9);
    std::fill(half.begin() + kBankSize / 2, half.end(), 0xFF);
    EXPECT_FALSE(timed([&] { return unit.writeFlash(200 * kBankSize, kBankSize, data.data()); }));
    EXPECT_TRUE(unit.log.empty());

    ASSERT_TRUE(timed([&] { return unit.eraseBankPair(200); }));
    EXPECT_EQ(commands(), "e");
    EXPECT_EQ(unit.log[0].bytes, (Bytes{'e', 200 & 0x7E}));
    EXPECT_TRUE(unit.isPageErased(201, 0x7FE0));
    unit.log.clear();
    ASSERT_TRUE(timed([&] { return unit.writeFlash(200 * kBankSize, kBankSize, data.data()); }));
    EXPECT_EQ(commands(), std::string(1024, 'w'));
    EXPECT_EQ(Bytes(&unit.memory[200 * kBankSize], &unit.memory[201 * kBankSize]), data);
    unit.log.clear();
    ASSERT_TRUE(timed([&] { return unit.writeFlash(201 * kBankSize, kBankSize, half.data()); }));
    EXPECT_EQ(commands(), std::string(512, 'w'));

    // Offered once: a second write is refused before anything is sent.
    unit.log.clear();
    EXPECT_FALSE(unit.writeFlashPage(200, 0, data.data()));
    EXPECT_FALSE(unit.writeFlashPage(201, kBankSize - 32, data.data()));
    EXPECT_TRUE(unit.log.empty());

    // An all-blank bank: erased, no page sent, its checksum as usual.
    const Bytes blank(kBankSize, 0xFF);
    std::fill(unit.memory.begin() + 202 * kBankSize, unit.memory.begin() + 203 * kBankSize, 0x00);
    ASSERT_TRUE(timed([&] { return unit.eraseBankPair(202); }));
    ASSERT_TRUE(timed([&] { return unit.writeFlash(202 * kBankSize, kBankSize, blank.data()); }));
    uint16_t crc = 0;
    ASSERT_TRUE(timed([&] { return unit.requestBankCrc(202, &crc); }));
    EXPECT_EQ(commands(), "es");
    EXPECT_EQ(crc, OrvixDeviceBaseClass::bankCrc16(blank.data()));
}

// Pages count as erased only once the unit confirmed the erase.
TEST_F(FlashWriter, AnUnconfirmedEraseLeavesThePagesLocked) {
    open();
    unit.delayMs['e'] = 25000;
    EXPECT_FALSE(timed([&] { return unit.eraseBankPair(210); }));
    unit.log.clear();
    const Bytes data = pattern(5, 32);
    EXPECT_FALSE(unit.writeFlashPage(210, 0, data.data()));
    EXPECT_TRUE(unit.log.empty());
}

TEST_F(FlashWriter, BankChecksumAndOlderBootLoaders) {
    open(256);
    uint16_t crc = 0xBEEF;
    EXPECT_TRUE(timed([&] { return unit.requestBankCrc(200, &crc); }));
    EXPECT_EQ(crc, 0);
    EXPECT_TRUE(unit.log.empty());

    open(0x0102);
    const Bytes data = pattern(11);
    std::copy(data.begin(), data.end(), unit.memory.begin() + 230 * kBankSize);
    int64_t took = 0;
    ASSERT_TRUE(timed([&] { return unit.requestBankCrc(230, &crc); }, &took));
    EXPECT_EQ(crc, OrvixDeviceBaseClass::bankCrc16(data.data()));
    EXPECT_EQ(crc, bankChecksum(data.data()));
    EXPECT_GE(took, 350); // 200 ms before the command, 150 ms before the reply
    EXPECT_TRUE(unit.requestBankCrc(5, &crc));
    EXPECT_EQ(crc, 0);
}

// The screen: only changed pages and then 'z'; the same picture again sends nothing but the
// bracket of boot loaders 520-767; no picture blanks every page.
TEST_F(FlashWriter, ScreenSendsOnlyWhatChanged) {
    struct Case {
        uint16_t version;
        const char* bracketOpen;
        const char* bracketClose;
    };
    for (const Case& c : {Case{0x0102, "", ""}, Case{600, "y", "Y"}, Case{768, "", ""}}) {
        SCOPED_TRACE(c.version);
        open(c.version);
        Bytes picture(kScreenSize, 0);
        picture[5] = 1;   // page 0
        picture[639] = 2; // page 19
        ASSERT_TRUE(timed([&] { return unit.setDeviceScreen(picture.data()); }));
        EXPECT_EQ(commands(), std::string(c.bracketOpen) + "uuz" + c.bracketClose);
        EXPECT_EQ(unit.memory[screenPageOffset(19) + 31], 2);
        unit.log.clear();
        ASSERT_TRUE(timed([&] { return unit.setDeviceScreen(picture.data()); }));
        EXPECT_EQ(commands(), std::string(c.bracketOpen) + c.bracketClose);
        unit.log.clear();
        ASSERT_TRUE(timed([&] { return unit.setDeviceScreen(nullptr); }));
        EXPECT_EQ(commands(), std::string(c.bracketOpen) + std::string(20, 'u') + "z" + c.bracketClose);
        EXPECT_EQ(unit.memory[screenPageOffset(19) + 31], 0);
    }
}
