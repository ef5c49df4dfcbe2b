// The device object on its own, over a fake function device that records what it is asked to do:
// format selection, stream configuration changes, packet sizes, converters, control files,
// notification, failure bookkeeping, device operations and the accounting of client files.
#include "DescriptorFixtures.h"
#include "driver/core/tests/TraceCapture.h"
#include "driver/stream/HVDevice.h"
#include "platform/clock/Clock.h"
#include "sim/SynthDescriptors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace fixtures;

// Stands in for the function device below HVDevice. Control transfers land in sent, configuration
// and MIDI calls land in calls by name, and rates in rates, while the public fields decide what is
// answered. A test therefore sets those fields before the call it checks. The logs grow until the
// test clears them.
class FakeKernel : public KernelDevice {
public:
    struct Sent {
        uint8_t direction, type, recipient, request;
        uint16_t value, index;
        uint32_t length;
    };
    NTSTATUS deviceRequest(uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request,
                           uint16_t value, uint16_t index, void* data, uint32_t& length, bool, int32_t,
                           bool) override {
        // The record is pushed before length is rewritten below, so sent holds the length asked
        // for, not the number of bytes handed back.
        sent.push_back({direction, type, recipient, request, value, index, length});
        // Only a request with a nonzero direction and a buffer receives data. The copy stops at
        // the shorter of answer and buffer, and length then gives the bytes delivered: a 3-byte
        // answer to a 64-byte request leaves length at 3. With no answer set, buffer and length
        // stay as the caller left them.
        if (answer && direction && data) {
            const size_t n = std::min<size_t>(answer->size(), length);
            std::memcpy(data, answer->data(), n);
            length = static_cast<uint32_t>(n);
        }
        return requestStatus;
    }
    NTSTATUS readDeviceDescriptor(uint8_t*) override { return descriptorStatus; }
    // The comma operator logs the name first and then yields the status, so the call is recorded
    // and still reports success.
    NTSTATUS configureDevice(bool) override { return calls.push_back("configure"), STATUS_SUCCESS; }
    void unconfigureDevice() override { calls.push_back("unconfigure"); }
    NTSTATUS resetAndReconfigure() override { return calls.push_back("resetAndReconfigure"), STATUS_SUCCESS; }
    NTSTATUS restartDevice() override { return calls.push_back("restart"), STATUS_SUCCESS; }
    void suspendMidiChild() override { calls.push_back("suspendMidi"); }
    void resumeMidiChild() override { calls.push_back("resumeMidi"); }
    uint32_t xmosGetFrequency(USBEndpoint*, USBEndpoint*, const DeviceSpecific&) override { return 0; }
    bool xmosSetFrequency(USBEndpoint* e, USBEndpoint* f, uint32_t rate, const DeviceSpecific&) override {
        // A call with neither endpoint sets nothing, so it is left out of rates although it also
        // returns true.
        if (e || f) rates.push_back(rate);
        return true;
    }
    bool setPipePacketSize(USBEndpoint* endpoint, uint32_t size) override {
        // The size goes straight into the endpoint, which is where the packet size test reads it
        // back.
        endpoint->mPacketSize = size;
        return true;
    }
    uint32_t getCurrentFrame() override { return 0; }
    bool isRemovalInProgress() const override { return false; }
    bool isDriverSetupActive() const override { return setupActive; }
    // One counter serves all tags, and the value returned is the count after the change. Tests
    // read io to see how many references are outstanding.
    int32_t ioIncrement(IoTag, CallSite) override { return ++io; }
    int32_t ioDecrement(IoTag, CallSite) override { return --io; }
    PDEVICE_OBJECT lowerDevice() const override { return nullptr; }
    void notifyBridgeClient(uint32_t, uint32_t) override {}
    void buildDeviceMixer(uint16_t, uint16_t, DeviceMixerInfo& block) override {
        // Clearing the whole block means no field keeps a value from the caller's uninitialised
        // memory.
        std::memset(&block, 0, sizeof block);
    }
    bool applyDeviceMixer(uint16_t, uint16_t, DeviceMixerInfo&, DeviceMixerInfo&, bool& restart) override {
        // One flag drives both the restart output and the return value, so a test gets either a
        // change that restarts the device or a call that returns false without one.
        restart = mixerRestarts;
        return mixerRestarts;
    }

    std::vector<Sent> sent;
    std::vector<std::string> calls;
    std::vector<uint32_t> rates;
    // Borrowed, not owned: the bytes must stay alive for as long as requests may read them. Null
    // means that requests return no data.
    const Bytes* answer = nullptr;
    NTSTATUS requestStatus = STATUS_SUCCESS;
    NTSTATUS descriptorStatus = STATUS_SUCCESS;
    bool setupActive = false;
    bool mixerRestarts = false;
    int32_t io = 0;
};

// A device object for the given identity and configuration descriptor, started as the driver does.
class Device {
public:
    // The order follows what each step needs: the identity is read first, the high speed flag is
    // set next, and the configuration is parsed last with both known. The block is borrowed, so a
    // caller that passes one must keep it alive longer than this object.
    Device(uint16_t vendor, uint16_t product, const Bytes& config, bool highSpeed = false,
           HvDriverSM* block = nullptr)
        : device(new HVDevice(block, &kernel, nullptr, false)) {
        Bytes d = fixtures::device(vendor, product, 0x0100, 1);
        ByteReader reader(d.data(), static_cast<uint32_t>(d.size()));
        device->initDeviceSpecific(reader);
        if (highSpeed) device->setUSB2Device();
        ByteReader configReader(config.data(), static_cast<uint32_t>(config.size()));
        device->parseConfigurationDescriptor(configReader);
    }
    // The device is deleted in the destructor body, before the kernel member is destroyed, so
    // calls made while HVDevice is torn down still reach a living fake.
    ~Device() { delete device; }
    HVDevice* operator->() { return device; }

    FakeKernel kernel;
    HVDevice* device;
};

// Input and output streaming interfaces carrying the given (channels, bits) formats at 44.1/48 kHz.
Bytes streamingDevice(std::initializer_list<std::pair<uint8_t, uint8_t>> in,
                      std::initializer_list<std::pair<uint8_t, uint8_t>> out) {
    // Interface 0 is the audio control interface (class 1, subclass 1). The streaming interfaces
    // added below use subclass 2.
    Bytes body = cat({interface(0, 0, 0, 1, 1), controlHeader()});
    uint8_t alternate = 1;
    // An empty list leaves the whole input interface out, which is how a test gets a device with
    // output only.
    if (in.size()) {
        body = cat({body, interface(1, 0, 0, 1, 2)});
        // Alternate settings count from 1 because setting 0 is the one just added without
        // endpoints. The packet holds 49 frames, one more than the 48 that a millisecond takes at
        // 48 kHz: 6 channels at 16 bits give 6 x 2 x 49 = 588 bytes.
        for (auto [channels, bits] : in)
            body =
                cat({body, streamingSetting(1, alternate++, formatTypeI(channels, bits, {44100, 48000}), 0x81,
                                            static_cast<uint16_t>(channels * ((bits + 7) / 8) * 49))});
    }
    // Alternate settings are numbered within their interface, so the output side starts from 1
    // again.
    alternate = 1;
    if (out.size()) {
        body = cat({body, interface(2, 0, 0, 1, 2)});
        for (auto [channels, bits] : out)
            body =
                cat({body, streamingSetting(2, alternate++, formatTypeI(channels, bits, {44100, 48000}), 0x02,
                                            static_cast<uint16_t>(channels * ((bits + 7) / 8) * 49))});
    }
    return configuration(3, 1, body);
}

class HVDeviceTest : public ::testing::Test {
protected:
    // Time is virtual for the length of each test.
    platform::Clock::VirtualScope clock;
    // The trace gathers the lines of all devices a test creates. A test that compares several
    // devices must clear it between them, or an earlier line could satisfy a later check.
    TraceCapture trace;
};

// The virtual synthesizer's own configuration descriptor.
Bytes synthesizer(platform::usb::Speed speed = platform::usb::Speed::Full) {
    sim::UnitConfig unit;
    // The speed goes both into the unit's settings and into the descriptor call, so that the two
    // agree.
    unit.speed = speed;
    return sim::synthConfigurationDescriptor(unit, speed);
}

TEST_F(HVDeviceTest, SelectionKeepsOnlyAStoredRateOf44100Or48000) {
    // A stored 96000 or 0 falls back to 44100, while 48000 is kept. Each pair gets a fresh device,
    // since the search overwrites the configuration it starts from.
    for (const auto& [stored, chosen] :
         {std::pair<int32_t, int32_t>{96000, 44100}, {48000, 48000}, {0, 44100}}) {
        Device d(0x133E, 0x0815, synthesizer());
        // The rate must be in place before the search, which reads it as the stored choice.
        d->getCurrentConfig()->rate = stored;
        d->getCurrentConfig()->inChannels = 2; // replaced by the default format whatever it was
        ASSERT_TRUE(d->findInterfacesInConfig());
        EXPECT_EQ(d->getCurrentConfig()->rate, chosen) << stored;
        EXPECT_EQ(d->getCurrentConfig()->inChannels, 6) << "the default format";
        EXPECT_EQ(d->getCurrentConfig()->inBits, 16);
    }
}

TEST_F(HVDeviceTest, SelectionFallsBackStepByStepToWhatTheSettingsCarry) {
    struct Case {
        const char* what;
        Bytes config;
        CurrentConfig expected; // rate, in, out, in bits, out bits, configuration
        bool input, output;     // a setting was found
    };
    // The search begins at 6 in and 2 out at 16 bits. The rows go from descriptors that carry
    // exactly this to ones where the width, the channel count or a whole direction has to give
    // way.
    const Case cases[] = {
        {"only 2/2 at 24 bits: the default 6/2 fails, the stepped fallback finds 2/2",
         streamingDevice({{2, 24}}, {{2, 24}}),
         {44100, 2, 2, 24, 24, 0},
         true,
         true},
        {"6 in at 16 bits and 2 out at 16 bits: the default",
         streamingDevice({{6, 16}}, {{2, 16}}),
         {44100, 6, 2, 16, 16, 0},
         true,
         true},
        {"an output interface only: input channels and bits 0",
         streamingDevice({}, {{2, 16}}),
         {44100, 0, 2, 0, 16, 0},
         false,
         true},
        {"6 in and 2 out at 24 bits only: the default channels at a wider width",
         streamingDevice({{6, 24}}, {{2, 24}}),
         {44100, 6, 2, 24, 24, 0},
         true,
         true},
    };
    for (const Case& c : cases) {
        Device d(0x1111, 0x2222, c.config);
        ASSERT_TRUE(d->findInterfacesInConfig()) << c.what;
        const CurrentConfig& cfg = *d->getCurrentConfig();
        EXPECT_EQ(cfg.rate, c.expected.rate) << c.what;
        EXPECT_EQ(cfg.inChannels, c.expected.inChannels) << c.what;
        EXPECT_EQ(cfg.outChannels, c.expected.outChannels) << c.what;
        EXPECT_EQ(cfg.inBits, c.expected.inBits) << c.what;
        EXPECT_EQ(cfg.outBits, c.expected.outBits) << c.what;
        // The interface pointers are checked apart from the channel counts: a direction that was
        // not found must have a null pointer as well as zero channels and bits.
        EXPECT_EQ(d->m_pcInInterface != nullptr, c.input) << c.what;
        EXPECT_EQ(d->m_pcOutInterface != nullptr, c.output) << c.what;
    }
}

TEST_F(HVDeviceTest, DeviceRowsPresetTheSearchedFormat) {
    struct Case {
        uint16_t vendor, product;
        bool highSpeed;
        const char* tried; // the first search's format
    };
    // Only the attempted format matters here, so the rows can share one descriptor that need not
    // carry it. The pair for 0x0A4A:0xA188 shows the effect of speed alone: 8/8 channels at high
    // speed, 2/2 at full speed.
    const Case cases[] = {
        {0x133E, 0x0815, true, "tryFindInterfaces fr:44100 in:6/16 out:2/16"},
        {0x0A4A, 0xA188, true, "tryFindInterfaces fr:44100 in:8/24 out:8/24"},
        {0x0A4A, 0xA188, false, "tryFindInterfaces fr:44100 in:2/24 out:2/24"},
        {0x15E4, 0x0071, true, "tryFindInterfaces fr:44100 in:2/24 out:4/24"},
        {0x0A4A, 0x0014, true,
         "tryFindInterfaces fr:44100 in:6/24 out:2/24"}, // channels unchanged at high speed
        {0x0644, 0x801E, true, "tryFindInterfaces fr:44100 in:16/24 out:2/24"},
    };
    for (const Case& c : cases) {
        // Cleared for each row, because several rows could otherwise be satisfied by a line that
        // an earlier device wrote.
        trace.clear();
        Device d(c.vendor, c.product, synthesizerConfiguration(), c.highSpeed);
        d->findInterfacesInConfig();
        EXPECT_TRUE(trace.contains(c.tried))
            << std::hex << c.vendor << ":" << c.product << " hs " << c.highSpeed;
    }
    // Counts the firmware reported win over the rows.
    trace.clear();
    Device d(0x0A4A, 0xA188, synthesizerConfiguration(), true);
    // The limits must be set before the search. 10 and 12 differ from the 8 and 8 this device gets
    // at high speed, so the trace shows which source was used.
    d->mDeviceSpecific.setChannelLimits(10, 12);
    d->findInterfacesInConfig();
    EXPECT_TRUE(trace.contains("tryFindInterfaces fr:44100 in:10/24 out:12/24"));
}

TEST_F(HVDeviceTest, StreamConfigurationChanges) {
    Device synth(0x133E, 0x0815, synthesizerConfiguration());
    ASSERT_TRUE(synth->findInterfacesInConfig());
    // Each request starts as a copy of the configuration in force, so just the fields changed
    // afterwards can trigger an action.
    CurrentConfig cfg = *synth->getCurrentConfig();
    EXPECT_EQ(synth->setCurrentConfig(cfg), STATUS_SUCCESS);
    EXPECT_TRUE(synth.kernel.calls.empty()) << "an unchanged request does nothing";
    CurrentConfig rate = cfg;
    rate.rate = 48000;
    EXPECT_EQ(synth->setCurrentConfig(rate), STATUS_SUCCESS);
    // The order matters: the MIDI child is suspended before the device is reconfigured and resumed
    // only afterwards.
    EXPECT_EQ(synth.kernel.calls,
              (std::vector<std::string>{"suspendMidi", "resetAndReconfigure", "resumeMidi"}))
        << "the synthesizer selects its configuration again, even for a rate alone";
    EXPECT_EQ(synth->getCurrentConfig()->rate, 48000);

    CurrentConfig odd = *synth->getCurrentConfig();
    odd.outChannels = 4;
    odd.outBits = 18;
    // Emptied so that the check below sees only what the refused request did. A refusal must come
    // before any kernel call and leave the stored configuration as it was.
    synth.kernel.calls.clear();
    EXPECT_EQ(synth->setCurrentConfig(odd), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(synth.kernel.calls.empty());
    EXPECT_EQ(synth->getCurrentConfig()->outChannels, 2) << "ignored";

    // Another maker's device restarts; one of the rate-only devices just changes its rate.
    Device other(0x1111, 0x2222, synthesizerConfiguration());
    other->findInterfacesInConfig();
    CurrentConfig otherRate = *other->getCurrentConfig();
    otherRate.rate = 48000;
    other->setCurrentConfig(otherRate);
    EXPECT_EQ(other.kernel.calls, (std::vector<std::string>{"suspendMidi", "restart", "resumeMidi"}));
    EXPECT_TRUE(trace.contains("------------ CALLING RESTART DEVICE"));
    Device rateOnly(0x0499, 0x1004, synthesizerConfiguration());
    rateOnly->findInterfacesInConfig();
    CurrentConfig rateOnlyRate = *rateOnly->getCurrentConfig();
    rateOnlyRate.rate = 48000;
    rateOnly->setCurrentConfig(rateOnlyRate);
    // No suspend, restart or resume is logged, yet the new rate is stored: for this device a rate
    // change leaves the running configuration in place.
    EXPECT_TRUE(rateOnly.kernel.calls.empty());
    EXPECT_EQ(rateOnly->getCurrentConfig()->rate, 48000);
    // A direction without channels takes the other's width; a new configuration number reselects.
    CurrentConfig noInput = *other->getCurrentConfig();
    // With no input channels the input width has no meaning of its own, so it follows outBits and
    // becomes 24. The changed configuration number turns what was a plain restart for this device
    // into resetAndReconfigure.
    noInput.inChannels = 0;
    noInput.outBits = 24;
    noInput.configuration = 1;
    other.kernel.calls.clear();
    EXPECT_EQ(other->setCurrentConfig(noInput), STATUS_SUCCESS);
    EXPECT_EQ(other->getCurrentConfig()->inBits, 24);
    EXPECT_EQ(other.kernel.calls,
              (std::vector<std::string>{"suspendMidi", "resetAndReconfigure", "resumeMidi"}));
}

// A format asked for with the configuration request survives the reselection it causes when the
// alternate settings carry it; one they do not carry, and every later search, start from the default.
TEST_F(HVDeviceTest, TheSearchAfterARequestKeepsTheFormatAskedFor) {
    // asked goes into setCurrentConfig, and taken is what the next search must leave in force.
    struct Case {
        CurrentConfig asked;
        CurrentConfig taken;
    };
    const Case cases[] = {
        {{48000, 6, 2, 24, 24, 0}, {48000, 6, 2, 24, 24, 0}},
        {{48000, 6, 2, 16, 24, 0}, {48000, 6, 2, 16, 24, 0}}, // each direction its own width
        {{48000, 0, 2, 24, 24, 0}, {48000, 0, 2, 24, 24, 0}}, // output only
        {{48000, 4, 2, 24, 24, 0}, {48000, 6, 2, 16, 16, 0}}, // not carried: the default
        {{48000, 6, 2, 32, 32, 0}, {48000, 6, 2, 16, 16, 0}},
    };
    for (const Case& c : cases) {
        // Both directions carry 16 and 24 bits, but input has only 6 channels and nothing offers
        // 32 bits. That is why the last two rows fall back, keeping only the rate of 48000 they
        // asked for.
        Device synth(0x133E, 0x0815, streamingDevice({{6, 16}, {6, 24}}, {{2, 16}, {2, 24}}));
        ASSERT_TRUE(synth->findInterfacesInConfig());
        // The request succeeds even for a format the descriptors lack, since that is settled by
        // the search. The fake kernel merely logs the reconfiguration, so the test runs the search
        // itself on the next line.
        ASSERT_EQ(synth->setCurrentConfig(c.asked), STATUS_SUCCESS);
        ASSERT_TRUE(synth->findInterfacesInConfig());
        const CurrentConfig& got = *synth->getCurrentConfig();
        // The comparison covers the whole structure, so rate and configuration must match too,
        // although the message prints only channels and widths.
        EXPECT_EQ(std::memcmp(&got, &c.taken, sizeof got), 0)
            << c.asked.inChannels << "/" << c.asked.inBits << " " << c.asked.outChannels << "/" << c.asked.outBits
            << " gave " << got.inChannels << "/" << got.inBits << " " << got.outChannels << "/" << got.outBits;
        // The output-only row has no input interface to find, while output is present in each row.
        if (c.taken.inChannels) EXPECT_NE(synth->m_pcInInterface, nullptr);
        EXPECT_NE(synth->m_pcOutInterface, nullptr);
        // The next configuration (a restart, a failed selection's retry) is the default one again.
        ASSERT_TRUE(synth->findInterfacesInConfig());
        // The requested format serves one search only. A row that had just been given 24 bits is
        // back at 16 after the second search.
        EXPECT_EQ(synth->getCurrentConfig()->inBits, 16);
        EXPECT_EQ(synth->getCurrentConfig()->outChannels, 2);
    }
}

TEST_F(HVDeviceTest, MeasuredDigitalRateIsReportedAndKept) {
    Device d(0x133E, 0x0815, synthesizerConfiguration());
    d->findInterfacesInConfig();
    // Set after the search, which had chosen 44100. Reading the stream configuration then both
    // reports the measured 48000 and stores it as the current rate.
    d->getClockSettings()->measuredRate = 48000;
    DeviceSettingsHeader header{};
    d->getStreamConfig(header);
    EXPECT_EQ(header.config.rate, 48000);
    EXPECT_EQ(d->getCurrentConfig()->rate, 48000);
}

TEST_F(HVDeviceTest, PacketSizesFollowTheRateAndTheEndpoint) {
    const Bytes config =
        configuration(2, 1,
                      cat({interface(0, 0, 0, 1, 1), controlHeader(), interface(1, 0, 0, 1, 2),
                           streamingSetting(1, 1, formatTypeI(6, 16, {44100, 48000}), 0x81, 512)}));
    Device d(0x1111, 0x2222, config);
    d->findInterfacesInConfig();
    // Setting 1 of interface 1 is the one with 6 channels at 16 bits, so a frame is 12 bytes and
    // the endpoint takes at most 512.
    USBEndpoint* endpoint = d->getConfiguration(0)->findInterface(1)->findAlternateSetting(1)->getEndpoint(0);
    ASSERT_NE(endpoint, nullptr);
    d->setPacketSize(endpoint, 44100);
    EXPECT_EQ(endpoint->mPacketSize, 512u) << "46 x 2 x 6 = 552, capped to the endpoint";
    d->setPacketSize(endpoint, 32000);
    // 34 frames of 12 bytes are 408, which fits in the endpoint's 512, so this size is not capped.
    EXPECT_EQ(endpoint->mPacketSize, 34u * 2 * 6);
    d->setPacketSize(endpoint, 22050);
    EXPECT_EQ(endpoint->mPacketSize, 0u) << "a rate outside the table";
    endpoint->MaxPacketsOnly = true;
    // 7 is no multiple of the 12-byte frame, so no calculation could produce it. Finding it again
    // proves that the size was left alone.
    endpoint->mPacketSize = 7;
    d->setPacketSize(endpoint, 48000);
    EXPECT_EQ(endpoint->mPacketSize, 7u) << "kept";
}

TEST_F(HVDeviceTest, ConvertersFollowTheWidthAndTheDevice) {
    struct Case {
        uint16_t vendor, product;
        bool highSpeed;
        int32_t bits;
        // The two entries of the output map. They affect the encoder only in the 0x0644:0x8020
        // rows at high speed; the same device at full speed gets the plain 24-bit encoder even
        // with a swapped map.
        uint32_t map0, map1;
        UsbEncoder encoder;
        UsbDecoder decoder;
    };
    // 20-bit samples share the 24-bit converters, and 18 bits has none, so both pointers become
    // null. Encoder and decoder are chosen separately: 0x0A92:0x0021 has a special encoder but the
    // ordinary 16-bit decoder.
    const Case cases[] = {
        {0x133E, 0x0815, true, 16, 0, 1, usbEncode16, usbDecode16},
        {0x133E, 0x0815, true, 20, 0, 1, usbEncode24, usbDecode24},
        {0x133E, 0x0815, true, 24, 0, 1, usbEncode24, usbDecode24},
        {0x133E, 0x0815, true, 32, 0, 1, usbEncode32, usbDecode32},
        {0x133E, 0x0815, true, 18, 0, 1, nullptr, nullptr},
        {0x0644, 0x8020, true, 24, 0, 0, usbEncode24_Dup12, usbDecode24},
        {0x0644, 0x8020, true, 24, 1, 0, usbEncode24_SwapPairs, usbDecode24},
        {0x0644, 0x8020, true, 24, 1, 1, usbEncode24_Dup34, usbDecode24},
        {0x0644, 0x8020, false, 24, 1, 0, usbEncode24, usbDecode24},
        {0x1935, 0x0004, false, 16, 0, 1, usbEncode16MSB, usbDecode16MSB},
        {0x1935, 0x0004, false, 24, 0, 1, usbEncode24_HML, usbDecode24_HML},
        {0x0A92, 0x0021, false, 16, 0, 1, usbEncode16_EvenOdd8, usbDecode16},
        {0x0A4A, 0x0012, false, 24, 0, 1, usbEncode24STD_Swap, usbDecode24},
    };
    for (const Case& c : cases) {
        Device d(c.vendor, c.product, synthesizerConfiguration(), c.highSpeed);
        // Width and map are written first because the two choose calls work from the values in
        // force when they run.
        d->getCurrentConfig()->inBits = d->getCurrentConfig()->outBits = c.bits;
        d->mOutputMap.map[0] = c.map0;
        d->mOutputMap.map[1] = c.map1;
        d->chooseIsoOutEncoder();
        d->chooseIsoInDecoder();
        EXPECT_EQ(d->mIsoOutEncoder, c.encoder)
            << std::hex << c.vendor << ":" << c.product << std::dec << " " << c.bits;
        EXPECT_EQ(d->mIsoInDecoder, c.decoder)
            << std::hex << c.vendor << ":" << c.product << std::dec << " " << c.bits;
    }
}

TEST_F(HVDeviceTest, ControlFilesAndNotification) {
    // The block is shared by the device and the file contexts, so the inner scope ends the device
    // before term releases the block.
    HvDriverSM* block = HvDriverSM::create();
    ASSERT_NE(block, nullptr);
    {
        KeFile controlContext{}; // outlives the device, whose destructor detaches its control files
        Device d(0x133E, 0x0815, synthesizerConfiguration(), false, block);
        KeFile* shared = block->fileCreate();
        std::vector<ControlFile*> files;
        for (int i = 0; i < 4; ++i)
            files.push_back(d->createControlFile());
        EXPECT_EQ(d->createControlFile(), nullptr) << "four slots";
        EXPECT_EQ(d.kernel.io, 4) << "each slot counts as outstanding I/O";
        // Linking a control file to a context lets that context receive notifications too, next to
        // the shared file registered with the block.
        files[2]->mpKeFile = &controlContext;
        d->stcNotify(kNotifyStreamStarted, 44100);
        d->stcNotify(kNotifyPerformanceMode, 3);
        // Two notifications arrived before this read. Their bits are combined, while the value is
        // the latest one, 3 rather than 44100.
        const NotificationReply sharedReply = shared->takeNotification();
        EXPECT_EQ(sharedReply.bits, kNotifyStreamStarted | kNotifyPerformanceMode);
        EXPECT_EQ(sharedReply.value, 3u);
        EXPECT_EQ(controlContext.takeNotification().bits, kNotifyStreamStarted | kNotifyPerformanceMode);
        EXPECT_EQ(shared->takeNotification().bits, 0u) << "read and cleared";
        // A file the device never handed out, like a null pointer, must not free a slot or lower
        // the outstanding count.
        ControlFile stranger{};
        d->deleteControlFile(&stranger);
        d->deleteControlFile(nullptr);
        EXPECT_EQ(d.kernel.io, 4);
        d->deleteControlFile(files[1]);
        EXPECT_EQ(d.kernel.io, 3);
        EXPECT_NE(d->createControlFile(), nullptr) << "the freed slot is taken again";
        // The shared file is closed while its block still exists.
        block->fileClose(shared);
    }
    HvDriverSM::term(block);
    // Without the block nobody is told.
    KeFile controlContext{};
    Device lonely(0x133E, 0x0815, synthesizerConfiguration());
    lonely->createControlFile()->mpKeFile = &controlContext;
    // The control file is linked to a context, yet nothing reaches it: without a block the
    // notification ends with a trace line.
    lonely->stcNotify(kNotifyStreamBroken, 0);
    EXPECT_EQ(controlContext.takeNotification().bits, 0u);
    EXPECT_TRUE(trace.contains("HVDevice::stcNotify !mpDriverSM"));
}

TEST_F(HVDeviceTest, PerformanceModeAndFailureBookkeeping) {
    HvDriverSM* block = HvDriverSM::create();
    {
        Device d(0x133E, 0x0815, synthesizerConfiguration(), false, block);
        KeFile* shared = block->fileCreate();
        // Modes 0 and 5 lie outside the accepted range and are refused. Mode 3 is already in
        // force, so setting it succeeds without a notification.
        EXPECT_EQ(d->setPerformanceMode(0), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(d->setPerformanceMode(5), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(d->setPerformanceMode(3), STATUS_SUCCESS);
        EXPECT_EQ(shared->takeNotification().bits, 0u) << "the mode in force: no notification";
        EXPECT_EQ(d->setPerformanceMode(1), STATUS_SUCCESS);
        EXPECT_EQ(d->settings().header.bufferSize, 128u) << "the latencies follow the mode";
        EXPECT_EQ(shared->takeNotification().bits, kNotifyPerformanceMode);

        // The order of the three failures is the point: not connected replaces the earlier I/O
        // error, but the later cancellation cannot replace it.
        d->onHardwareDeviceFailure(STATUS_IO_DEVICE_ERROR);
        d->onHardwareDeviceFailure(STATUS_DEVICE_NOT_CONNECTED);
        d->onHardwareDeviceFailure(STATUS_CANCELLED);
        EXPECT_TRUE(d->hasHardwareFailure());
        EXPECT_EQ(d->failureStatus(), STATUS_DEVICE_NOT_CONNECTED) << "kept once stored";
        block->fileClose(shared);
    }
    HvDriverSM::term(block);
    Device replaced(0x133E, 0x0815, synthesizerConfiguration());
    // Without a disconnection among them, the latest failure wins.
    replaced->onHardwareDeviceFailure(STATUS_IO_DEVICE_ERROR);
    replaced->onHardwareDeviceFailure(STATUS_CANCELLED);
    EXPECT_EQ(replaced->failureStatus(), STATUS_CANCELLED);
    Device installing(0x133E, 0x0815, synthesizerConfiguration());
    // While setup is active a failure is only traced and leaves no status behind.
    installing.kernel.setupActive = true;
    installing->onHardwareDeviceFailure(STATUS_IO_DEVICE_ERROR);
    EXPECT_FALSE(installing->hasHardwareFailure());
    EXPECT_TRUE(trace.contains("HVDevice::onHardwareDeviceFailure - ignore during installation"));
}

TEST_F(HVDeviceTest, DeviceOperationsOnlyForTheirDevices) {
    Device synth(0x133E, 0x0815, synthesizerConfiguration());
    EXPECT_EQ(synth->setCpldByte(0x10), 0u);
    EXPECT_FALSE(synth->writeRateRegister(0xC1));
    EXPECT_EQ(synth->scanFirmwareVersion(), STATUS_SUCCESS);
    EXPECT_TRUE(synth.kernel.sent.empty()) << "the synthesizer is asked nothing";

    Device cpld(0x0A92, 0x0111, synthesizerConfiguration());
    cpld->setCpldByte(0x10);
    ASSERT_EQ(cpld.kernel.sent.size(), 1u);
    EXPECT_EQ(cpld.kernel.sent[0].request, 0x49);
    // The low and high bits of 0xE7 are forced on: 0x10 | 0xE7 = 0xF7. The next call gives 0x17 |
    // 0xE7 = 0xF7 as well, so there is nothing new to send.
    EXPECT_EQ(cpld.kernel.sent[0].value, 0xF7);
    cpld->setCpldByte(0x17); // 0x17 | 0xE7 is the byte stored: nothing sent
    EXPECT_EQ(cpld.kernel.sent.size(), 1u);

    // Decoded as b0 = 7, b1 = 2 and b2 = 13. The last byte splits into 1 and 3, which gives 02 01
    // 03 07 from the highest byte down.
    const Bytes version = {7, 2, 13};
    Device scanned(0x0A4A, 0x6A02, synthesizerConfiguration());
    scanned.kernel.answer = &version;
    scanned->scanFirmwareVersion();
    EXPECT_EQ(scanned->mFirmwareVersion, 0x02010307u) << "(b1 << 24) | (b2 / 10 << 16) | (b2 % 10 << 8) | b0";

    InterruptInReply reply{};
    synth->readInterruptIn(&reply);
    EXPECT_EQ(reply.status, STATUS_INVALID_PARAMETER) << "no interrupt pipe";
    EXPECT_EQ(synth->reportHubPort(), 2u);
}

TEST_F(HVDeviceTest, ClientFilesAndLevels) {
    // The file contexts outlive the device object, as the driver's do.
    KeFile a{}, b{}, c{};
    std::vector<KeFile> contexts(64);
    Device d(0x133E, 0x0815, synthesizerConfiguration());
    HVDeviceFile* single = d->createFile(&a, true);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(d->createFile(&b, true), nullptr) << "one single-instance file";
    HVDeviceFile* asio = d->createFile(&b, false);
    HVDeviceFile* third = d->createFile(&c, false);
    // Process 10 owns two files and process 11 one. The count leaves out the file asked about, so
    // single sees 1 other and third sees 0.
    single->mProcessId = asio->mProcessId = 10;
    third->mProcessId = 11;
    EXPECT_EQ(d->countFilesOfProcess(single), 1u);
    EXPECT_EQ(d->countFilesOfProcess(third), 0u);
    EXPECT_EQ(d->countFilesOfProcess(nullptr), 0u);
    EXPECT_EQ(d->getFileCount(), 3u);
    d->deleteFile(single);
    EXPECT_EQ(d->getFileCount(), 2u);
    // This brings the count back to three: the two shared files and the new single-instance one.
    EXPECT_NE(d->createFile(&a, true), nullptr) << "free again";

    // At most 64 files: a 65th is refused rather than kept uncounted.
    int created = 3;
    // All 64 contexts are offered with three files already open, so 61 succeed and the last three
    // get a null pointer.
    for (KeFile& k : contexts)
        created += d->createFile(&k, false) != nullptr;
    EXPECT_EQ(created, 64);
    EXPECT_EQ(d->getFileCount(), 64u);

    d->onLevelinfoExAttach(1);
    // A level is the top byte of the 32-bit peak: 0x7F000000 reads as 0x7F and 0x12345678 as 0x12.
    d->mPeakIn[0] = 0x7F000000;
    d->mPeakOut[5] = 0x12345678;
    LevelsReply levels{};
    d->getLevels(levels);
    EXPECT_EQ(levels.in[0], 0x7F);
    EXPECT_EQ(levels.out[5], 0x12);
    d->getLevels(levels);
    EXPECT_EQ(levels.in[0], 0) << "read and zeroed";
    // One attach less three detaches would be -2. That value is traced, and the count is then held
    // at 0.
    d->onLevelinfoExDetach(3);
    EXPECT_EQ(d->levelInfoExCount(), 0);
    EXPECT_TRUE(trace.contains("HVDevice::onLevelinfoExDetach mLevelInfoExCount is -2"));
}

TEST_F(HVDeviceTest, FramePatternFollowsTheDeviceLayout) {
    HVFramePatternObserver pattern;
    DeviceData data{};
    // The frame sizes follow from channels times bytes: 6 x 2 = 12 for input and 2 x 3 = 6 for
    // output.
    data.mIns.initHardware(6, 6, 16);
    data.mOuts.initHardware(2, 2, 24);
    const DeviceIdentity id{0x133E, 0x0815, 0x0100};
    pattern.initForDevice(44100, data, false, &id);
    EXPECT_EQ(pattern.mInBytesPerFrame, 12u);
    EXPECT_EQ(pattern.mOutBytesPerFrame, 6u);
    EXPECT_EQ(pattern.mPatternLength, 120u);
    pattern.initForDevice(48000, data, true, &id);
    // At high speed a microframe lasts 125 microseconds, so 48000 / 8000 gives 6 frames in each.
    EXPECT_EQ(pattern.mNominal, 6u);
    // Integer division rounds down: 65536 / 6 gives 10922 whole frames.
    EXPECT_EQ(data.mIns.framesPerChunk, 65536u / 6);
}

TEST_F(HVDeviceTest, AMixerChangeThatRestartsTheDeviceSaysSo) {
    Device d(0x0DBA, 0x1000, synthesizer());
    d.kernel.mixerRestarts = true;
    auto block = std::make_unique<DeviceMixerInfo>();
    // 7 is neither of the results checked below, so reading 1 afterwards shows that the call wrote
    // the field.
    block->restartResult = 7;
    d->setMixerInfo(*block);
    EXPECT_EQ(block->restartResult, 1);
    // The device must be reconfigured exactly once. Counting by name leaves room for other calls
    // in the log.
    EXPECT_EQ(std::count(d.kernel.calls.begin(), d.kernel.calls.end(), "resetAndReconfigure"), 1);
    DeviceMixerInfo inForce;
    d->getMixerInfo(inForce);
    // The restart result belongs to the request that caused it, so reading the mixer state
    // afterwards reports 0.
    EXPECT_EQ(inForce.restartResult, 0);
}

} // namespace
