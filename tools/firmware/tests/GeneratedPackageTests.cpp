// The package generated at build time, read the way its readers read it: the table of contents and
// the chunk formats straight from the bytes, the whole package through the package reader against
// the factory banks, and a unit fresh from the factory whose ROM bank checksums match the package.
#include "base/IFF.h"
#include "device/OrvixFirmwarePack.h"
#include "platform/usb/tests/UrbClient.h"
#include "sim/Synthesizer.h"
#include "sim/factory/FactoryBanks.h"
#include "tools/firmware/GeneratedPackage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

using Ardent::IO::IFF;
using Bytes = std::vector<uint8_t>;
namespace factory = sim::factory;

namespace {

// Checks the generated firmware package at three depths. The first test walks the raw container
// and its nested images, the second compares what the package reader returns with the factory
// banks, and the third asks a simulated unit for its ROM checksums and compares them with the
// reader's blocks. The last two install the package before loading it, because the reader works
// from the installed copy. The factory bank tables are the reference for the first two, and the
// package's own blocks for the third.
std::string fileText(const std::string& macroPath) {
    std::string path;
    EXPECT_TRUE(Ardent::expandFolderMacros(path, macroPath));
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Straight from the bytes: names, image chunk formats and the version record the device manager and
// the updater read.
TEST(GeneratedPackage, EntriesAndImagesHaveTheLayoutTheirReadersExpect) {
    const Bytes package = firmware_package::generatedBytes();
    // A package that could not be read comes back empty and stops here. The bound also rules out
    // the sample form, whose two banks for each of three images come to roughly 215,000 bytes.
    ASSERT_GT(package.size(), 1000000u);
    const IFF iff(package.data(), package.size());
    ASSERT_TRUE(iff.isComplete());
    const auto chunks = iff.chunks();
    ASSERT_FALSE(chunks.empty());
    std::vector<std::string> names;
    // Byte 0 of the table of contents is the entry count; the names follow from byte 1, each ended
    // by a zero byte that the step of strlen + 1 skips.
    const char* p = reinterpret_cast<const char*>(chunks[0].data) + 1;
    for (int i = 0; i < chunks[0].data[0]; ++i, p += std::strlen(p) + 1)
        names.emplace_back(p);
    EXPECT_EQ(names, (std::vector<std::string>{"oqx.bin", "oqx_brio.bin", "oqx_2.bin", "lcd_connected_001.bin",
                                               "lcd_update_001.bin", "lcd_backup_001.bin", "lcd_backup_002.bin",
                                               "lcd_restore_001.bin", "lcd_flashrom_001.bin",
                                               "lcd_configuring_001.bin", "Welcome.htm", "Changes.htm"}));
    // Chunk 0 is the table itself, so the entry with name j is chunk j + 1.
    ASSERT_EQ(chunks.size(), names.size() + 1);
    for (size_t j = 0; j < names.size(); ++j) {
        SCOPED_TRACE(names[j]);
        EXPECT_LE(names[j].size(), 23u);
        if (names[j].rfind("lcd", 0) == 0) {
            // 4 rows of 160 column bytes make 640.
            EXPECT_EQ(chunks[j + 1].length, 640u);
        }
    }

    std::set<uint32_t> lengths;
    for (int model : {factory::kModelNx, factory::kModelBrio, factory::kModelNx2}) {
        SCOPED_TRACE(model);
        // The images are the first three entries, in the order of the loop's models, so they are
        // chunks 1 to 3.
        const IFF::Chunk& entry = chunks[1 + (model == factory::kModelNx ? 0 : model == factory::kModelBrio ? 1 : 2)];
        const IFF image(entry.data, entry.length);
        ASSERT_TRUE(image.isComplete());
        const auto banks = image.chunks();
        EXPECT_EQ(banks.size(), factory::buildFactoryBanks(model).size());
        for (const auto& b : banks)
            lengths.insert(b.length);
        // The version record of the first "F000" chunk, record headers included.
        ASSERT_EQ(banks[0].id, uint32_t('F') << 24 | uint32_t('0') << 16 | uint32_t('0') << 8 | '0');
        // Offsets count the 3-byte header before every 32 bank bytes. Bank byte 9 is in record 0,
        // at 3 + 9 = 12. Bank byte 46 is byte 14 of record 1, which starts at 35, so it is at 35 +
        // 3 + 14 = 52. The eight characters compared end inside that record, so no header
        // interrupts them.
        const uint8_t* raw = banks[0].data;
        const factory::ModelFirmware& f = factory::modelFirmware(model);
        EXPECT_EQ(raw[12] * 128 + raw[13], f.osVersion);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 52), 8), std::string(f.osText).substr(0, 8));
    }
    // 1,024 records of 35 bytes are 35,840, and odd banks add 2 spare bytes. Comparing the sets
    // demands that both lengths occur and no other.
    EXPECT_EQ(lengths, (std::set<uint32_t>{35840, 35842}));
}

TEST(GeneratedPackage, ReaderIndexesTheFactoryBanksOfEveryModel) {
    ASSERT_TRUE(firmware_package::installGenerated());
    OrvixFirmwarePack pack;
    ASSERT_TRUE(pack.load());
    for (int model : {factory::kModelNx, factory::kModelBrio, factory::kModelNx2}) {
        SCOPED_TRACE(model);
        const auto banks = factory::buildFactoryBanks(model);
        for (int n = 0; n < 256; ++n) {
            const uint8_t* block = pack.findBlock(model, n);
            const auto it = banks.find(n);
            // Checked in both directions: a bank the factory lacks must give null, and one it has
            // must be found.
            ASSERT_EQ(block != nullptr, it != banks.end()) << n;
            if (block) {
                // The block is the plain 32 KB bank, with record headers and spare bytes already
                // gone.
                ASSERT_EQ(Bytes(block, block + 32768), it->second) << n;
            }
        }
        // What the updater reads of bank 128: version at bytes 9-10, text from 46 ending before 89.
        const uint8_t* os = pack.findBlock(model, 128);
        EXPECT_EQ(os[9] * 128 + os[10], factory::modelFirmware(model).osVersion);
        // Finding the terminator within these 43 bytes first keeps the string built below from
        // running past the field.
        const void* end = std::memchr(os + 46, 0, 89 - 46);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(os + 46)), factory::modelFirmware(model).osText);
    }
    for (const char* key : {"connected", "update"}) {
        const auto* images = pack.findLcdImages(key);
        ASSERT_TRUE(images) << key;
        ASSERT_EQ(images->size(), 1u);
        EXPECT_EQ(images->at(0).length, 640u);
    }
    // A page that was not unpacked reads as an empty string, so the search for the tag fails.
    for (const char* page : {"Welcome.htm", "Changes.htm"})
        EXPECT_NE(fileText(std::string(OrvixFirmwarePack::kPageFolder) + page).find("<html>"), std::string::npos)
            << page;
}

// CRC-16/MODBUS over one 32 KB bank: start value 0xFFFF, reflected polynomial 0xA001, low bit
// first. The two result bytes are then exchanged, so 0x1234 is returned as 0x3412. This matches a
// reply that carries the low CRC byte first.
uint16_t swappedModbusCrc(const uint8_t* data) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < 32768; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<uint16_t>(crc << 8 | crc >> 8);
}

// A unit fresh from the factory answers each ROM bank's checksum request with the checksum of the
// package's block for that bank.
TEST(GeneratedPackage, UnitRomBankChecksumsMatchThePackage) {
    using namespace usbtest;
    ASSERT_TRUE(firmware_package::installGenerated());
    OrvixFirmwarePack pack;
    ASSERT_TRUE(pack.load());
    platform::Clock::VirtualScope clock;
    for (sim::Model model : {sim::Model::Nx, sim::Model::Brio, sim::Model::Nx2}) {
        const int packageModel = sim::modelInfo(model).packageModel;
        SCOPED_TRACE(packageModel);
        Bus bus;
        sim::UnitConfig config;
        config.model = model;
        config.mode = sim::Mode::BootLoader;
        auto unit = std::make_shared<sim::Synthesizer>(config);
        sim::BootLoaderTimings quick;
        // A short checksum time, set before the unit is plugged in, is what the 1 ms clock step in
        // the loop below has to cover.
        quick.checksum = std::chrono::milliseconds(1);
        unit->hardware()->setTimings(quick);
        UrbClient client(bus, bus.plug(unit));
        const int romBanks = factory::modelFirmware(packageModel).romBanks;
        // Each ROM bank spans two flash banks from 192 on; four ROM banks would be 192 to 199.
        for (int bank = 192; bank < 192 + 2 * romBanks; ++bank) {
            const uint8_t* block = pack.findBlock(packageModel, bank);
            ASSERT_NE(block, nullptr) << bank;
            Bytes command = {'s', static_cast<uint8_t>(bank)};
            ASSERT_EQ(client.vendor(URB_FUNCTION_VENDOR_INTERFACE, false, sim::kRequestOut, 0, sim::kIndexCommand,
                                    command),
                      nt::Success);
            // Time is virtual and does not pass by itself, so the clock is moved on by the
            // checksum time between the command and the reading of its reply.
            clock.clock().advance(std::chrono::milliseconds(1));
            Bytes reply(4);
            ASSERT_EQ(client.vendor(URB_FUNCTION_VENDOR_INTERFACE, true, sim::kRequestIn, 0, sim::kIndexReply, reply),
                      nt::Success);
            ASSERT_EQ(reply[0], 0x6F);
            // Bytes 2 and 3 hold the checksum, read high byte first to line up with the exchanged
            // CRC.
            EXPECT_EQ(reply[2] << 8 | reply[3], swappedModbusCrc(block)) << bank;
        }
    }
}

} // namespace
