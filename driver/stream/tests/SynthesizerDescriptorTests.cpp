// The virtual synthesizer's own descriptor sets, at both speeds and for every model, parsed into the
// tree and the dump the driver hands to user mode.
#include "driver/stream/DescriptorModel.h"
#include "sim/SynthDescriptors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using platform::usb::Speed;

// Feeds the synthesizer's generated descriptor bytes to the DescriptorModel parsers and checks
// both results: the USBConfiguration tree, and the DeviceDescriptorInfo that finishDescriptorRead
// fills. SynthDevice does all its parsing in the constructor, device descriptor first, then the
// configuration, and leaves the outcome in parsed. A test has to check parsed before it walks the
// tree, and asks for the dump after that. The first test repeats this for three models at two
// speeds; the second covers the boot loader mode.
class SynthDevice : public DescriptorModel {
public:
    explicit SynthDevice(const sim::UnitConfig& unit) {
        const USB_DEVICE_DESCRIPTOR d = sim::synthDeviceDescriptor(unit);
        // ByteReader works on plain bytes, so the structure is copied out and read field by field
        // like a descriptor received from a device.
        uint8_t bytes[sizeof d];
        std::memcpy(bytes, &d, sizeof d);
        ByteReader reader(bytes, sizeof bytes);
        mDeviceDescriptor.parse(reader);
        // This vector is gone when the constructor returns, while the tests walk the tree
        // afterwards, so they must not rely on these bytes still being there.
        const std::vector<uint8_t> config = sim::synthConfigurationDescriptor(unit, unit.speed);
        ByteReader configReader(config.data(), static_cast<uint32_t>(config.size()));
        parsed = parseConfigurationDescriptor(configReader);
        rawLength = static_cast<uint32_t>(config.size());
        // Set after the parsing: isHighSpeed() answers false while the constructor parses and the
        // unit's real speed from here on, in time for finishDescriptorRead.
        highSpeed = unit.speed == Speed::High;
    }
    bool parsed = false;
    bool highSpeed = false;
    uint32_t rawLength = 0;

protected:
    bool isHighSpeed() const override { return highSpeed; }
};

TEST(SynthesizerDescriptors, EveryModelAndSpeedParsesIntoTheDump) {
    for (sim::Model model : {sim::Model::Nx, sim::Model::Nx2, sim::Model::Brio}) {
        for (Speed speed : {Speed::Full, Speed::High}) {
            sim::UnitConfig unit;
            unit.model = model;
            unit.speed = speed;
            SynthDevice synth(unit);
            // Names the combination in failure messages, the model's key followed by " hs" or "
            // fs", since one test body runs all six.
            const std::string what =
                std::string(sim::modelInfo(model).key) + (speed == Speed::High ? " hs" : " fs");
            // A failed ASSERT leaves the whole test, so the combinations after it are not run; the
            // EXPECT checks let the loop go on.
            ASSERT_TRUE(synth.parsed) << what;
            EXPECT_EQ(synth.identity().vendorId, sim::kVendorId) << what;
            EXPECT_EQ(synth.identity().productId, sim::kProductNormal) << what;
            USBConfiguration* config = synth.getConfiguration(0);
            ASSERT_NE(config, nullptr);
            EXPECT_EQ(config->mRawLength, synth.rawLength);
            // The five are the ones looked up below: control, MIDI, audio in, audio out and the
            // data pipe. A change in the generated set must be followed here and in the dump's
            // interfaceCount.
            ASSERT_EQ(config->mInterfaces.count(), 5) << what;
            EXPECT_EQ(config->findAudioControlInterface()->bInterfaceNumber, sim::kInterfaceControl);
            EXPECT_EQ(config->findMidiStreamingInterface()->bInterfaceNumber, sim::kInterfaceMidi);
            ASSERT_NE(config->findAudioStreamingInInterface(), nullptr) << what;
            EXPECT_EQ(config->findAudioStreamingInInterface()->bInterfaceNumber, sim::kInterfaceAudioIn);
            EXPECT_EQ(config->findAudioStreamingOutInterface()->bInterfaceNumber, sim::kInterfaceAudioOut);
            USBInterface* pipe = config->findInterface(sim::kInterfaceDataPipe);
            ASSERT_NE(pipe, nullptr);
            ASSERT_NE(pipe->findBulkOutEndpoint(0), nullptr);
            EXPECT_EQ(pipe->findBulkOutEndpoint(0)->bEndpointAddress, sim::kEndpointDataOut);
            EXPECT_EQ(pipe->findBulkInEndpoint()->bEndpointAddress, sim::kEndpointDataIn);

            auto info = std::make_unique<DeviceDescriptorInfo>();
            ASSERT_TRUE(synth.finishDescriptorRead(info.get()));
            EXPECT_EQ(info->configurationCount, 1);
            const ConfigInfo& c = info->configurations[0];
            EXPECT_EQ(c.interfaceCount, 5);
            // What one audio direction should show in the dump, so that the same checks run for
            // input and output.
            struct Side {
                uint8_t interface, channels, endpoint;
            };
            for (const Side side :
                 {Side{sim::kInterfaceAudioIn, sim::kInputChannels, sim::kEndpointAudioIn},
                  Side{sim::kInterfaceAudioOut, sim::kOutputChannels, sim::kEndpointAudioOut}}) {
                // The dump is indexed by interface number here, which holds because slot and
                // bInterfaceNumber agree for this device; the next line checks it.
                const InterfaceInfo& i = c.interfaces[side.interface];
                EXPECT_EQ(i.bInterfaceNumber, side.interface);
                // Subclass 2 of the USB audio class is audio streaming.
                EXPECT_EQ(i.bInterfaceSubClass, 2);
                ASSERT_EQ(i.formatCount, 2) << what; // 16-bit in setting 1, 24-bit in setting 2
                for (int f = 0; f < 2; ++f) {
                    const AltSettingFormat& format = i.formats[f];
                    // The formats start at alternate setting 1, so format index 0 is setting 1 and
                    // index 1 is setting 2; setting 0 gives no format entry.
                    EXPECT_EQ(format.bAlternateSetting, f + 1);
                    EXPECT_EQ(format.bitResolution, sim::bitsOfAlternate(static_cast<uint8_t>(f + 1)));
                    EXPECT_EQ(format.channels, side.channels);
                    // Zero means the rates are a list of separate values, not a range, so exactly
                    // the two below are offered.
                    EXPECT_EQ(format.continuous, 0);
                    ASSERT_EQ(format.rateCount, 2);
                    EXPECT_EQ(format.rates[0], 44100u);
                    EXPECT_EQ(format.rates[1], 48000u);
                    ASSERT_EQ(format.endpointCount, 1);
                    EXPECT_EQ(format.endpoints[0].bEndpointAddress, side.endpoint);
                    // Samples times channels times bytes per sample. For example, 7 samples of 2
                    // channels at 24 bits would be 7 * 2 * 24 / 8 = 42 bytes. The division comes
                    // last, so no fraction is lost on the way.
                    EXPECT_EQ(format.endpoints[0].wMaxPacketSize,
                              sim::maxSamplesPerPacket(speed) * side.channels * format.bitResolution / 8);
                }
            }
            EXPECT_EQ(c.interfaces[sim::kInterfaceMidi].formatCount, 0);

            // Each rate and bit depth listed above must also be found by searching, once per
            // direction. Of the three flags, only the second differs between the two calls, and
            // true there picks the output interface.
            for (uint32_t rate : {44100u, 48000u}) {
                for (uint8_t bits : {16, 24}) {
                    const FindFormatResult in =
                        info->findFormat(0, rate, bits, sim::kInputChannels, true, false, false);
                    EXPECT_EQ(in.found, 1) << what << " in " << rate << "/" << int(bits);
                    EXPECT_EQ(in.interfaceSlot, sim::kInterfaceAudioIn);
                    const FindFormatResult out =
                        info->findFormat(0, rate, bits, sim::kOutputChannels, true, true, false);
                    EXPECT_EQ(out.found, 1) << what << " out " << rate << "/" << int(bits);
                    EXPECT_EQ(out.interfaceSlot, sim::kInterfaceAudioOut);
                }
            }
            // 96000 is in neither rate list, so the search must report nothing found even though
            // 24 bits and the channel count would match.
            EXPECT_EQ(info->findFormat(0, 96000, 24, sim::kInputChannels, false, false, false).found, 0);
        }
    }
}

// In boot loader mode the unit has another product id and a single interface without audio
// formats. That interface must still be found as the vendor-specific one, and the dump must be
// filled without any audio interface present.
TEST(SynthesizerDescriptors, BootLoaderHasOnlyItsVendorInterface) {
    sim::UnitConfig unit;
    unit.mode = sim::Mode::BootLoader;
    SynthDevice loader(unit);
    ASSERT_TRUE(loader.parsed);
    EXPECT_EQ(loader.identity().productId, sim::kProductBootLoader);
    auto info = std::make_unique<DeviceDescriptorInfo>();
    ASSERT_TRUE(loader.finishDescriptorRead(info.get()));
    EXPECT_EQ(info->configurations[0].interfaceCount, 1);
    EXPECT_EQ(info->configurations[0].interfaces[0].formatCount, 0);
    EXPECT_NE(loader.getConfiguration(0)->findVendorSpecificInterface(), nullptr);
}

} // namespace
