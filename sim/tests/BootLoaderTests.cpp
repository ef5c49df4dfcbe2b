// The unit's boot loader driven with vendor control transfers on the bus, on the virtual clock:
// replies and their lifetime, memory reads and writes with flash semantics, timings, the bank
// checksum, the screen, leaving, reboots in both modes, faults to order, and the factory flash.
#include "platform/usb/tests/UrbClient.h"
#include "sim/FactoryData.h"
#include "sim/Synthesizer.h"
#include "sim/factory/FactoryBanks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace usbtest;
using namespace sim;
using platform::Clock;
using Bytes = std::vector<uint8_t>;

namespace {

// CRC-16/MODBUS written out bit by bit, independently of the unit.
uint16_t modbusCrc(const Bytes& data) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

Bytes page(uint8_t seed) {
    Bytes p(32);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(seed * 31 + i * 5);
    return p;
}

Bytes pageCommand(uint8_t command, uint8_t bank, uint16_t offset, const Bytes& data) {
    Bytes c = {command, bank, static_cast<uint8_t>((offset >> 8) & 0x7F), static_cast<uint8_t>(offset)};
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

struct Arrivals : Bus::Listener {
    std::vector<std::pair<char, DeviceId>> log;
    void deviceArrived(DeviceId id) override { log.push_back({'+', id}); }
    void deviceRemoved(DeviceId id) override { log.push_back({'-', id}); }
};

class BootLoaderOnBus : public ::testing::Test {
protected:
    void plug(UnitConfig config = {}, Mode mode = Mode::BootLoader) {
        config.mode = mode;
        bus = std::make_unique<Bus>();
        bus->setListener(&events);
        unit = std::make_shared<Synthesizer>(config);
        attach(bus->plug(unit));
    }
    void attach(DeviceId device) {
        id = device;
        unit = std::dynamic_pointer_cast<Synthesizer>(bus->device(id));
        client = std::make_unique<UrbClient>(*bus, id);
    }
    void TearDown() override {
        client.reset();
        bus.reset();
    }
    void advanceMs(int ms) { clock.clock().advance(std::chrono::milliseconds(ms)); }

    bool command(Bytes bytes) {
        return client->vendor(URB_FUNCTION_VENDOR_INTERFACE, false, kRequestOut, 0, kIndexCommand, bytes) ==
               nt::Success;
    }
    // The reply read with room for `n` bytes, or none when the read fails.
    std::optional<Bytes> reply(size_t n) {
        Bytes data(n, 0xCD);
        if (client->vendor(URB_FUNCTION_VENDOR_INTERFACE, true, kRequestIn, 0, kIndexReply, data) != nt::Success)
            return std::nullopt;
        return data;
    }
    Bytes readPage(uint8_t bank, uint16_t offset) {
        EXPECT_TRUE(command({'r', bank, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)}));
        auto r = reply(34);
        EXPECT_TRUE(r && r->size() == 34 && (*r)[0] == 0x6F && (*r)[1] == 0x11);
        return r && r->size() == 34 ? Bytes(r->begin() + 2, r->end()) : Bytes();
    }
    Bytes status() {
        Bytes s(16, 0xCD);
        EXPECT_EQ(client->vendor(URB_FUNCTION_VENDOR_INTERFACE, true, kRequestIn, 0, kIndexStatusBlock, s),
                  nt::Success);
        return s;
    }
    bool reboot() {
        Bytes b = {0x55};
        return client->vendor(URB_FUNCTION_VENDOR_INTERFACE, false, kRequestOut, 0, kIndexReboot, b) == nt::Success;
    }
    // After a restart: follows the unit to its new identity; false when it did not come back.
    bool followRestart() {
        const size_t before = events.log.size();
        advanceMs(400);
        if (events.log.size() != before + 2 || events.log.back().first != '+') return false;
        attach(events.log.back().second);
        return true;
    }
    uint16_t productId() { return unit->deviceDescriptor().idProduct; }

    Clock::VirtualScope clock;
    Arrivals events;
    std::unique_ptr<Bus> bus;
    std::shared_ptr<Synthesizer> unit;
    DeviceId id = kNoDevice;
    std::unique_ptr<UrbClient> client;
};

TEST_F(BootLoaderOnBus, ANewCommandDropsTheOldReply) {
    plug();
    EXPECT_FALSE(reply(4)); // nothing asked yet
    ASSERT_TRUE(command({0xFE, 0, 0, 0}));
    EXPECT_EQ(reply(4), (Bytes{0x6F, 0x11, 0x01, 0x02}));
    EXPECT_EQ(reply(4), (Bytes{0x6F, 0x11, 0x01, 0x02})); // read again: still there
    ASSERT_TRUE(command({'y'}));                           // taken without a reply
    EXPECT_FALSE(reply(4));
    // Commands that do not fit their layout fail, and drop the old reply all the same.
    ASSERT_TRUE(command({0xFE, 0, 0, 0}));
    for (const Bytes& bad : {Bytes{0xFE, 0, 0}, Bytes{'q'}, Bytes{'x', 0}, Bytes{'r', 128, 0, 0x10},
                             Bytes{'r', 128, 0x80, 0}, Bytes{'z', 0}}) {
        SCOPED_TRACE(bad[0]);
        EXPECT_FALSE(command(bad));
        EXPECT_FALSE(reply(4));
    }
    EXPECT_EQ(status()[15], kStatusBootLoader);
    EXPECT_NE(status()[0], 0xFF);
}

TEST_F(BootLoaderOnBus, PagesOfWorkingMemoryAndFlashReadBack) {
    plug();
    ASSERT_TRUE(command(pageCommand('u', 3, 0x1240, page(1))));
    advanceMs(1);
    EXPECT_EQ(reply(4), (Bytes{0x6F, 0x11, 0, 0}));
    EXPECT_EQ(readPage(3, 0x1240), page(1));
    // The information block at the end of bank 255, as the factory wrote it.
    const auto block = makeInformationBlock(unit->config().serial, "", 1, 2);
    EXPECT_EQ(readPage(255, 0x7FA0), Bytes(block.begin(), block.begin() + 32));
    EXPECT_EQ(readPage(255, 0x7FE0), Bytes(block.begin() + 64, block.end()));
    // Working memory is written as given, over whatever it held.
    ASSERT_TRUE(command(pageCommand('u', 3, 0x1240, page(2))));
    EXPECT_EQ(readPage(3, 0x1240), page(2));
}

// Flash cells only lose bits until their bank is erased; banks go in even pairs.
TEST_F(BootLoaderOnBus, FlashProgramsLikeNorFlash) {
    plug();
    const Bytes factory = readPage(200, 0x0400);
    const Bytes data = page(7);
    Bytes anded(32);
    for (size_t i = 0; i < 32; ++i)
        anded[i] = factory[i] & data[i];
    ASSERT_NE(anded, data);
    ASSERT_TRUE(command(pageCommand('w', 200, 0x0400, data)));
    advanceMs(1);
    EXPECT_EQ(reply(4), (Bytes{0x6F, 0x11, 0, 0}));
    EXPECT_EQ(readPage(200, 0x0400), anded); // the missing erase shows

    const Bytes neighbourBelow = readPage(199, 0x7FE0), neighbourAbove = readPage(202, 0);
    ASSERT_TRUE(command({'e', 200 - 128}));
    advanceMs(400);
    EXPECT_EQ(reply(2), (Bytes{0x6F, 0x11}));
    EXPECT_EQ(readPage(200, 0x0400), Bytes(32, 0xFF));
    EXPECT_EQ(readPage(201, 0x7FE0), Bytes(32, 0xFF));
    EXPECT_EQ(readPage(199, 0x7FE0), neighbourBelow);
    EXPECT_EQ(readPage(202, 0), neighbourAbove);
    ASSERT_TRUE(command(pageCommand('w', 200, 0x0400, data)));
    EXPECT_EQ(readPage(200, 0x0400), data);

    // Refused, and nothing changes: the wrong command for the bank, an odd or unmasked pair, a
    // checksum of working memory, a short page, an offset inside a page.
    for (const Bytes& bad : {pageCommand('u', 200, 0x0400, Bytes(32, 0)), pageCommand('w', 5, 0, page(3)),
                             Bytes{'e', 73}, Bytes{'e', 200}, Bytes{'s', 72},
                             Bytes(pageCommand('w', 200, 0x0400, Bytes(31, 0))),
                             pageCommand('w', 200, 0x0410, Bytes(32, 0))}) {
        SCOPED_TRACE(std::to_string(bad[0]) + "/" + std::to_string(bad[1]));
        EXPECT_FALSE(command(bad));
        EXPECT_EQ(readPage(200, 0x0400), data);
        EXPECT_EQ(readPage(5, 0), Bytes(32, 0xFF));
    }
}

// Erase, page writes and checksums answer only once their time has passed.
TEST_F(BootLoaderOnBus, CommandsTakeTheirSettableTime) {
    plug();
    BootLoaderTimings t;
    t.pageWrite = std::chrono::milliseconds(7);
    t.erase = std::chrono::milliseconds(900);
    t.checksum = std::chrono::milliseconds(250);
    unit->hardware()->setTimings(t);
    struct Case {
        Bytes command;
        int ms;
        size_t length;
    };
    for (const Case& c : {Case{pageCommand('u', 0, 0, page(1)), 7, 4}, Case{pageCommand('w', 250, 0, page(1)), 7, 4},
                          Case{{'e', 120}, 900, 2}, Case{{'s', 240}, 250, 4}, Case{{0xFE, 0, 0, 0}, 0, 4}}) {
        SCOPED_TRACE(c.command[0]);
        ASSERT_TRUE(command(c.command));
        if (c.ms > 0) {
            advanceMs(c.ms - 1);
            EXPECT_FALSE(reply(c.length));
            advanceMs(1);
        }
        auto r = reply(c.length);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->size(), c.length);
        EXPECT_EQ((*r)[1], 0x11);
    }
}

TEST_F(BootLoaderOnBus, ChecksumIsTheModbusCrcLowByteFirst) {
    plug();
    Bytes ramp(0x8000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(modbusCrc(ramp), 0x6B80);
    unit->flash().write(130 * 0x8000, ramp);
    ASSERT_TRUE(command({'s', 130}));
    advanceMs(100);
    const auto r = reply(4);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[2] << 8 | (*r)[3], 0x806B); // as the programs compare it

    // A factory sound bank, against the bytes the unit reads out.
    Bytes bank(0x8000);
    unit->flash().read(192 * 0x8000, bank);
    ASSERT_TRUE(command({'s', 192}));
    advanceMs(100);
    const uint16_t crc = modbusCrc(bank);
    EXPECT_EQ(reply(4), (Bytes{0x6F, 0x11, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}));

    UnitFaults wrong;
    wrong.wrongChecksum = true;
    unit->hardware()->setFaults(wrong);
    ASSERT_TRUE(command({'s', 130}));
    advanceMs(100);
    ASSERT_TRUE(reply(4));
    EXPECT_NE((*reply(4))[2] << 8 | (*reply(4))[3], 0x806B);

    // Boot loaders up to version 256 have no checksum command.
    UnitConfig old;
    old.bootLoaderVersion = 256;
    plug(old);
    EXPECT_FALSE(command({'s', 130}));
}

TEST_F(BootLoaderOnBus, ShowScreenLatchesTheScreenArea) {
    plug();
    std::array<uint8_t, 640> picture{};
    for (uint8_t row = 0; row < 4; ++row)
        for (uint8_t col = 0; col < 5; ++col) {
            const Bytes p = page(static_cast<uint8_t>(row * 5 + col));
            std::copy(p.begin(), p.end(), picture.begin() + row * 160 + col * 32);
            ASSERT_TRUE(command(pageCommand('u', 0, static_cast<uint16_t>(0x7300 + row * 0x100 + col * 0x20), p)));
        }
    EXPECT_EQ(unit->hardware()->screen(), (std::array<uint8_t, 640>{}));
    ASSERT_TRUE(command({'z'}));
    EXPECT_EQ(reply(2), (Bytes{0x6F, 0x11}));
    EXPECT_EQ(unit->hardware()->screen(), picture);
    // Later writes show only at the next commit.
    ASSERT_TRUE(command(pageCommand('u', 0, 0x7300, Bytes(32, 0))));
    EXPECT_EQ(unit->hardware()->screen(), picture);
}

// 'x' starts the operating system only over a completed update; the flash outlives the restart.
TEST_F(BootLoaderOnBus, LeavingNeedsTheInstallCompleteMark) {
    plug();
    ASSERT_TRUE(command({'e', 190 - 128}));
    advanceMs(400);
    ASSERT_TRUE(command({'x'}));
    ASSERT_TRUE(followRestart());
    EXPECT_EQ(productId(), kProductBootLoader);

    Bytes mark(32, 0xFF);
    mark[0] = 0x00;
    ASSERT_TRUE(command(pageCommand('w', 191, 0, mark)));
    ASSERT_TRUE(command({'x'}));
    ASSERT_TRUE(followRestart());
    EXPECT_EQ(productId(), kProductNormal);
    EXPECT_NE(status()[15], kStatusBootLoader);
}

// Both identities reboot into the boot loader and share one log of the requests they got.
TEST_F(BootLoaderOnBus, RebootWorksInBothModesUnlessIgnored) {
    plug({}, Mode::Normal);
    advanceMs(5);
    ASSERT_TRUE(reboot());
    ASSERT_TRUE(followRestart());
    EXPECT_EQ(productId(), kProductBootLoader);
    ASSERT_TRUE(command({0xFE, 0, 0, 0}));
    ASSERT_TRUE(reboot());
    ASSERT_TRUE(followRestart());
    EXPECT_EQ(productId(), kProductBootLoader);

    const auto log = unit->hardware()->requestLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].mode, Mode::Normal);
    EXPECT_EQ(log[0].index, kIndexReboot);
    EXPECT_EQ(log[0].bytes, Bytes{0x55});
    EXPECT_EQ(log[0].timeNs, 5'000'000);
    EXPECT_EQ(log[1].mode, Mode::BootLoader);
    EXPECT_EQ(log[1].index, kIndexCommand);
    EXPECT_EQ(log[1].bytes, (Bytes{0xFE, 0, 0, 0}));
    EXPECT_EQ(log[2].index, kIndexReboot);

    UnitFaults ignore;
    ignore.rebootIgnored = true;
    unit->hardware()->setFaults(ignore);
    EXPECT_TRUE(reboot());
    EXPECT_FALSE(followRestart());
    EXPECT_TRUE(bus->isPresent(id));
}

TEST_F(BootLoaderOnBus, FaultsToOrder) {
    struct Case {
        const char* what;
        UnitFaults faults;
    };
    UnitFaults notReady, noVersion, badHeader, stuckErase;
    notReady.statusNeverReady = true;
    noVersion.noVersionReply = true;
    badHeader.badReplyHeader = true;
    stuckErase.neverCompletes = 'e';
    for (const Case& c : {Case{"status never ready", notReady}, Case{"no version reply", noVersion},
                          Case{"bad reply header", badHeader}, Case{"erase never completes", stuckErase}}) {
        SCOPED_TRACE(c.what);
        plug();
        unit->hardware()->setFaults(c.faults);
        EXPECT_EQ(status()[0] == 0xFF, c.faults.statusNeverReady);
        ASSERT_TRUE(command({0xFE, 0, 0, 0}));
        const auto version = reply(4);
        if (c.faults.noVersionReply) {
            advanceMs(1000);
            EXPECT_FALSE(reply(4));
        } else {
            ASSERT_TRUE(version);
            EXPECT_EQ((*version)[1], c.faults.badReplyHeader ? 0x12 : 0x11);
        }
        ASSERT_NE(unit->flash().byteAt(242 * 0x8000), 0xFF);
        ASSERT_TRUE(command({'e', 242 - 128}));
        advanceMs(1000);
        EXPECT_EQ(reply(2).has_value(), !c.faults.neverCompletes);
        EXPECT_EQ(unit->flash().byteAt(242 * 0x8000) == 0xFF, !c.faults.neverCompletes);
    }
    // The operating system's status block too.
    plug({}, Mode::Normal);
    unit->hardware()->setFaults(notReady);
    EXPECT_EQ(status()[0], 0xFF);
}

// The flash of a new unit: the model's package banks, its information block with the "FLSH"
// record, the operating system and the mark of a completed update, each with its options.
TEST_F(BootLoaderOnBus, FactoryFlashFollowsTheConfiguration) {
    auto bytesAt = [&](uint32_t address, size_t n) {
        Bytes b(n);
        unit->flash().read(address, b);
        return b;
    };
    auto osText = [&] {
        const Bytes os = bytesAt(kOsRecordAddress, 80);
        return std::string(reinterpret_cast<const char*>(os.data() + 37));
    };
    const Bytes erasedBlock(96, 0xFF);

    plug();
    const auto block = makeInformationBlock(unit->config().serial, "", 1, 2);
    EXPECT_EQ(bytesAt(kInformationBlockAddress, 96), Bytes(block.begin(), block.end()));
    EXPECT_EQ(bytesAt(kOldInformationBlockAddress, 96), Bytes(block.begin(), block.end()));
    EXPECT_EQ(std::string(block.begin() + 32, block.begin() + 36), "FLSH");
    EXPECT_EQ(osText(), "5.1.7.00");
    EXPECT_EQ(bytesAt(kOsRecordAddress, 2), (Bytes{517 / 128, 517 % 128}));
    EXPECT_EQ(bytesAt(kInstallCompleteAddress, 2), (Bytes{0x00, 0xFF}));
    const auto nxBanks = factory::buildFactoryBanks(factory::kModelNx);
    for (const auto& [n, bank] : nxBanks)
        if (n >= 192) {
            EXPECT_EQ(bytesAt(n * 0x8000, 0x8000), bank) << n;
        }
    EXPECT_EQ(bytesAt(244 * 0x8000, 64), Bytes(64, 0xFF));

    UnitConfig brio;
    brio.model = Model::Brio;
    plug(brio);
    EXPECT_EQ(osText(), "5.1.7.00");
    EXPECT_EQ(bytesAt(199 * 0x8000, 0x8000), factory::buildFactoryBanks(factory::kModelBrio).at(199));
    EXPECT_EQ(bytesAt(200 * 0x8000, 64), Bytes(64, 0xFF));

    UnitConfig older;
    older.infoBlock = InfoBlock::OlderOnly;
    older.flashRecord = false;
    older.osVersion = 200;
    older.osText = "2.00 Orvix NX OS";
    older.installComplete = false;
    plug(older);
    EXPECT_EQ(bytesAt(kInformationBlockAddress, 96), erasedBlock);
    EXPECT_EQ(bytesAt(kOldInformationBlockAddress + 32, 32), Bytes(32, 0));
    EXPECT_EQ(unscrambleSerial(bytesAt(kOldInformationBlockAddress + 64, 11).data()), unit->config().serial);
    EXPECT_EQ(osText(), "2.00 Orvix NX OS");
    EXPECT_EQ(bytesAt(kInstallCompleteAddress, 1), Bytes{0xFF});

    UnitConfig bare;
    bare.infoBlock = InfoBlock::None;
    bare.osInstalled = false;
    plug(bare);
    EXPECT_EQ(bytesAt(kInformationBlockAddress, 96), erasedBlock);
    EXPECT_EQ(bytesAt(kOldInformationBlockAddress, 96), erasedBlock);
    EXPECT_EQ(bytesAt(kOsRecordAddress, 80), Bytes(80, 0xFF));
    EXPECT_EQ(bytesAt(192 * 0x8000, 0x8000), nxBanks.at(192));
}

} // namespace

// The hook at the n-th command: faults ordered there take effect from that command on; an unplug
// there fails that command and the unit leaves the bus, its flash kept for a later plug.
TEST_F(BootLoaderOnBus, HookAtTheNthCommand) {
    plug();
    unit->hardware()->setCommandHook(2, false, [](Hardware& h) {
        UnitFaults f;
        f.wrongChecksum = true;
        h.setFaults(f);
    });
    ASSERT_TRUE(command({'s', 200}));
    advanceMs(200);
    const auto right = reply(4);
    ASSERT_TRUE(command({'s', 200}));
    advanceMs(200);
    const auto wrong = reply(4);
    ASSERT_TRUE(right && wrong);
    EXPECT_NE((*right)[2] << 8 | (*right)[3], (*wrong)[2] << 8 | (*wrong)[3]);

    // Reboot requests are not commands: the third command is the one that pulls the cable.
    const Bytes kept = readPage(242, 0);
    ASSERT_NE(kept, Bytes(32, 0xFF));
    unit->hardware()->setCommandHook(3, true);
    ASSERT_TRUE(command({0xFE, 0, 0, 0}));
    ASSERT_TRUE(command({'e', 240 - 128}));
    advanceMs(1000);
    EXPECT_FALSE(command({'e', 242 - 128}));
    EXPECT_FALSE(command({0xFE, 0, 0, 0}));
    const size_t before = events.log.size();
    advanceMs(5);
    ASSERT_EQ(events.log.size(), before + 1);
    EXPECT_EQ(events.log.back(), std::make_pair('-', id));
    EXPECT_FALSE(bus->isPresent(id));

    // Plugged back, the same hardware answers with what it kept.
    auto hardware = unit->hardware();
    client.reset();
    UnitConfig config;
    config.mode = Mode::BootLoader;
    attach(bus->plug(std::make_shared<Synthesizer>(config, nullptr, hardware)));
    EXPECT_EQ(readPage(240, 0), Bytes(32, 0xFF));
    EXPECT_EQ(readPage(242, 0), kept);
}
