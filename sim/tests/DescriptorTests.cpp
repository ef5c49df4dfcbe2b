// Every value the driver looks for in the synthesizer's descriptors, for each model and speed.
#include "platform/usb/ConfigDescriptorView.h"
#include "sim/FactoryData.h"
#include "platform/usb/UnitCatalog.h"
#include "sim/SynthDescriptors.h"
#include "sim/Synthesizer.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace sim;
using platform::usb::ConfigDescriptorView;
using platform::usb::Speed;

namespace {

// Checks the descriptor bytes that the simulated synthesizer builds for three models at full and
// high speed, together with the factory records and the catalog options. The main test fills a
// UnitConfig, builds the device, string and configuration descriptors from it, and reads the
// configuration in two ways. ConfigDescriptorView supplies interfaces and endpoints, while
// classDescriptors walks the same raw bytes for the class-specific entries. The text and rate
// helpers decode the fields that are compared with the expected values.
std::string text(const std::vector<uint8_t>& d) {
    std::string s;
    // Skips the length and type bytes, then keeps the low byte of each two-byte unit, so only
    // characters below 256 survive intact. A descriptor of 8 bytes gives 3 characters; an odd last
    // byte is ignored and an empty vector gives an empty string.
    for (size_t i = 2; i + 1 < d.size(); i += 2)
        s.push_back(static_cast<char>(d[i]));
    return s;
}

// The class-specific descriptors that follow the interface descriptor (number, alternate).
std::vector<std::vector<uint8_t>> classDescriptors(const std::vector<uint8_t>& c, uint8_t number,
                                                   uint8_t alternate) {
    std::vector<std::vector<uint8_t>> out;
    bool inside = false;
    // The walk starts at c[0], the configuration descriptor's own length, and so skips that
    // header; c must not be empty. The bounds keep the length and type bytes readable, and a
    // length below 2 ends the walk, because a zero length would never advance.
    for (size_t pos = c[0]; pos + 2 <= c.size() && c[pos] >= 2; pos += c[pos]) {
        // Each interface descriptor decides anew whether the walk is inside the wanted setting, so
        // the next setting closes the run. Endpoint descriptors in between leave the flag alone.
        if (c[pos + 1] == USB_INTERFACE_DESCRIPTOR_TYPE)
            inside = c[pos + 2] == number && c[pos + 3] == alternate;
        else if (inside && c[pos + 1] == USB_AUDIO_CS_INTERFACE)
            out.emplace_back(c.begin() + pos, c.begin() + pos + c[pos]);
    }
    return out;
}

// Reads the i-th three-byte little-endian rate, which starts at offset 8 + 3i. For example 44 AC
// 00 is 0xAC44, or 44100. The caller must check the size first: rate 1 reads up to f[13].
uint32_t rate(const std::vector<uint8_t>& f, int i) {
    return f[8 + 3 * i] | f[9 + 3 * i] << 8 | f[10 + 3 * i] << 16;
}

// Expected identity of one model. Nx and Nx2 share their product text, so only the release and the
// first serial character tell them apart.
struct ModelCase {
    Model model;
    const char* product;
    uint16_t bcdDevice;
    char generation;
    char letter;
};

TEST(SynthDescriptors, EveryModelAndSpeedOffersWhatTheDriverSelects) {
    for (const ModelCase& m :
         {ModelCase{Model::Nx, "Orvix NX", 0x0100, 'D', 'R'}, ModelCase{Model::Nx2, "Orvix NX", 0x0300, 'E', 'R'},
          ModelCase{Model::Brio, "Orvix NX Brio", 0x0100, 'D', 'S'}}) {
        for (Speed speed : {Speed::Full, Speed::High}) {
            // The release is in the trace because two cases have the same product text. It prints
            // in decimal, so 0x0300 shows as 768.
            SCOPED_TRACE(std::string(m.product) + (speed == Speed::High ? " high" : " full") + " " +
                         std::to_string(m.bcdDevice));
            UnitConfig unit;
            unit.model = m.model;
            unit.speed = speed;
            unit.serial = defaultSerial(m.model, 3);
            const USB_DEVICE_DESCRIPTOR d = synthDeviceDescriptor(unit);
            EXPECT_EQ(d.idVendor, 0x133E);
            EXPECT_EQ(d.idProduct, 0x0815);
            EXPECT_EQ(d.bcdDevice, m.bcdDevice);
            EXPECT_EQ(d.bNumConfigurations, 1);
            // Product texts are matched exactly, terminator included.
            EXPECT_EQ(text(synthStringDescriptor(unit, d.iProduct)), m.product);
            EXPECT_EQ(text(synthStringDescriptor(unit, d.iSerialNumber)), unit.serial);
            EXPECT_EQ(unit.serial[0], m.generation);
            EXPECT_EQ(unit.serial[1], m.letter);

            const auto c = synthConfigurationDescriptor(unit, speed);
            ConfigDescriptorView v(c);
            // Has to stop the test on failure: the lookups below and the raw walk in
            // classDescriptors both rely on well-formed lengths.
            ASSERT_TRUE(v.valid());
            EXPECT_EQ(static_cast<size_t>(v.header().wTotalLength), c.size());
            EXPECT_EQ(v.header().bNumInterfaces, 5);
            // Interface roles by class and subclass, in the order the selection walks them.
            const auto* ac = v.find(0, 0);
            ASSERT_TRUE(ac);
            EXPECT_EQ(ac->descriptor.bInterfaceClass, 1);
            EXPECT_EQ(ac->descriptor.bInterfaceSubClass, 1);
            const auto* midi = v.find(1, 0);
            ASSERT_TRUE(midi);
            EXPECT_EQ(midi->descriptor.bInterfaceSubClass, 3);
            // The data pipe: interface 4, bulk OUT at position 0, bulk IN at position 1.
            const auto* pipe = v.find(4, 0);
            ASSERT_TRUE(pipe);
            ASSERT_EQ(pipe->endpoints.size(), 2u);
            EXPECT_FALSE(pipe->endpoints[0].isIn());
            EXPECT_EQ(pipe->endpoints[0].type(), USB_ENDPOINT_TYPE_BULK);
            EXPECT_TRUE(pipe->endpoints[1].isIn());
            EXPECT_EQ(pipe->endpoints[1].type(), USB_ENDPOINT_TYPE_BULK);

            // Streaming: IN on 2 with 6 channels, OUT on 3 with 2; 16 bits in setting 1 and 24 in 2,
            // each at 44,100 and 48,000 Hz; one isochronous endpoint above 32 bytes, interval 1.
            struct Stream {
                uint8_t number;
                bool in;
                uint8_t channels;
            };
            for (const Stream& s : {Stream{2, true, 6}, Stream{3, false, 2}}) {
                const auto* zero = v.find(s.number, 0);
                ASSERT_TRUE(zero);
                EXPECT_EQ(zero->descriptor.bInterfaceSubClass, 2);
                // Setting 0 carries no endpoint, so a stream that is not running reserves no bus
                // time.
                EXPECT_TRUE(zero->endpoints.empty());
                for (uint8_t alt : {1, 2}) {
                    const auto* set = v.find(s.number, alt);
                    ASSERT_TRUE(set);
                    ASSERT_EQ(set->endpoints.size(), 1u);
                    const auto& e = set->endpoints[0];
                    EXPECT_EQ(e.isIn(), s.in);
                    EXPECT_EQ(e.type(), USB_ENDPOINT_TYPE_ISOCHRONOUS);
                    EXPECT_GT(e.maxPacket(), 32);
                    EXPECT_EQ(e.interval, 1);
                    const auto cs = classDescriptors(c, s.number, alt);
                    // Exactly two class-specific descriptors are expected, and their order
                    // matters: the second is read as the format descriptor, which the check of
                    // f[2] then confirms.
                    ASSERT_EQ(cs.size(), 2u);
                    const auto& f = cs[1];
                    // Eight bytes come before the rates and two rates take 3 bytes each: 8 + 2 * 3
                    // = 14. This guards all the indexing below.
                    ASSERT_GE(f.size(), 14u);
                    EXPECT_EQ(f[2], 2); // format type descriptor
                    EXPECT_EQ(f[3], 1); // type I
                    EXPECT_EQ(f[4], s.channels);
                    EXPECT_EQ(f[6], alt == 1 ? 16 : 24);
                    // Bytes per sample must match the bit depth with no padding: 2 * 8 = 16 in
                    // setting 1 and 3 * 8 = 24 in setting 2.
                    EXPECT_EQ(f[5] * 8, f[6]);
                    // The number of discrete rates. A 0 here would mean that the same bytes hold a
                    // lowest and a highest rate instead of a list.
                    ASSERT_EQ(f[7], 2);
                    EXPECT_EQ(rate(f, 0), 44100u);
                    EXPECT_EQ(rate(f, 1), 48000u);
                    // The packet size the driver asks for at 48 kHz fits at full speed.
                    if (speed == Speed::Full) {
                        // 48 kHz needs 48 sample frames per millisecond, and 50 leaves room for
                        // two more. Six channels at 3 bytes need 50 * 6 * 3 = 900 bytes; two
                        // channels need 300.
                        EXPECT_GE(e.maxPacket(), 50u * s.channels * f[5]);
                    }
                }
            }
            // Within a full-speed frame's periodic share with both streams at 24 bits.
            if (speed == Speed::Full) {
                // With the least sizes accepted above, 900 and 300, the sum is 1218, so the two
                // packet sizes together can grow by no more than 132 bytes. The pointers are not
                // null here because the loop has already asserted both settings.
                EXPECT_LE(v.find(2, 2)->endpoints[0].maxPacket() + v.find(3, 2)->endpoints[0].maxPacket() +
                              18,
                          1350);
            }
        }
    }
}

TEST(SynthDescriptors, BootLoaderHasItsOwnProductAndNoStreams) {
    UnitConfig unit;
    unit.model = Model::Brio;
    unit.mode = Mode::BootLoader;
    const auto d = synthDeviceDescriptor(unit);
    EXPECT_EQ(d.idProduct, 0x0816);
    EXPECT_EQ(text(synthStringDescriptor(unit, d.iProduct)), "Orvix NX Brio");
    ConfigDescriptorView v(synthConfigurationDescriptor(unit, Speed::High));
    ASSERT_TRUE(v.valid());
    // A single setting without endpoints leaves the default control pipe as the only way to talk
    // to the boot loader.
    ASSERT_EQ(v.settings().size(), 1u);
    EXPECT_TRUE(v.settings()[0].endpoints.empty());
}

TEST(FactoryData, InformationBlockAndOsRecordReadBack) {
    const auto block = makeInformationBlock("DS000000042", "", 0x1234, 0x5678);
    EXPECT_EQ(block[64], 6); // 'D' under the key
    EXPECT_EQ(unscrambleSerial(block.data() + 64), "DS000000042");
    EXPECT_EQ(block[0], 0xFF); // no user-given name
    // These two-byte fields are stored high byte first, unlike the little-endian USB fields: 0x12
    // lies at 79 and 0x34 at 80.
    EXPECT_EQ(block[79] << 8 | block[80], 0x1234);
    EXPECT_EQ(block[81] << 8 | block[82], 0x5678);
    EXPECT_EQ(std::string(block.begin() + 32, block.begin() + 50), "FLSH20090301120000");
    // The last argument, false, leaves out the record at offset 32, and the name given here
    // replaces the 0xFF seen in the unnamed block.
    const auto named = makeInformationBlock("ER000000001", "Stage left", 0, 0, false);
    EXPECT_EQ(named[32], 0); // no "FLSH" record
    EXPECT_EQ(named[64], 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(named.data())), "Stage left");

    const auto os = makeOsRecord(300, "2.30 Orvix NX OS");
    // The number is split in base 128: 300 is 2 * 128 + 44.
    EXPECT_EQ(os[0] * 128 + os[1], 300);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(os.data() + 37)), "2.30 Orvix NX OS");
}

// Product text and device release can be set, so that every recognition rule can be reached; so
// can the boot loader's version and where the information block lies.
TEST(SynthDescriptors, OptionsSetProductTextAndRelease) {
    platform::usb::UnitEntry entry{"nx", {{"product", "Orvix NX "}, {"bcd", "0x0300"}, {"bl", "256"}, {"info", "old"}}};
    auto device = platform::usb::UnitCatalog::make(entry, 1, nullptr);
    // The catalog returns the general device type. The cast gives null both when nothing was made
    // and when another kind came back, so one check covers both.
    auto unit = std::dynamic_pointer_cast<Synthesizer>(device);
    ASSERT_TRUE(unit);
    const USB_DEVICE_DESCRIPTOR d = unit->deviceDescriptor();
    EXPECT_EQ(d.bcdDevice, 0x0300);
    EXPECT_EQ(text(unit->stringDescriptor(d.iProduct, 0x0409)), "Orvix NX ");
    EXPECT_EQ(unit->config().bootLoaderVersion, 256);
    EXPECT_EQ(unit->config().infoBlock, InfoBlock::OlderOnly);
    // Each bad value is tried alone, so that one refusal cannot hide another. 0x10000 is one more
    // than 16 bits can hold.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"bcd", "0x10000"}, {"bl", "-1"},
                                     {"info", "new"}, {"product", ""}}) {
        SCOPED_TRACE(key + "=" + value);
        std::string error;
        EXPECT_FALSE(platform::usb::UnitCatalog::make({"brio", {{key, value}}}, 1, &error));
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
