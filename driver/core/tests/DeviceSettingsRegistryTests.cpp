/*
 * Checks how device settings and mixer values travel between memory and the registry. Device
 * bundles the settings with both channel maps, initialises them on construction and loads them
 * from one common key. The tests write values under that key, load, and compare the result with
 * what validation should leave; others save first and load into a second object. Values that are
 * missing, or of the wrong type or size, must give the caller's default, and mixer values count
 * only under a matching version.
 */
#include "driver/core/DeviceSettings.h"
#include "driver/core/Registry.h"
#include "driver/core/tests/TraceCapture.h"
#include "platform/kernel/Ke.h"
#include "platform/kernel/Rtl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

const char16_t* const kKey = kDeviceSettingsKey;

// Construction already runs deviceSettingsInit, so a load starts from initialised settings and
// identity maps. The order matters: what load finds in the registry, or its fallback, replaces
// what init set.
struct Device {
    explicit Device(DeviceSettingsTraits traits) : traits(traits) {
        deviceSettingsInit(settings, traits, in, out);
    }
    void load() { deviceSettingsLoad(settings, kKey, traits, in, out); }
    DeviceSettingsTraits traits;
    DeviceSettings settings;
    ChannelMap in, out;
};

const DeviceSettingsTraits kSynth{{0x133E, 0x0815, 0x0100}};

TEST(DeviceSettingsRegistry, MissingKeyGivesDefaults) {
    // Relies on the key holding no Frequency value yet: the odd default 12345 can only come back
    // from the caller's argument.
    EXPECT_EQ(registryGetLong(kKey, u"Frequency", 12345), 12345u);
    EXPECT_EQ(registryGetQWord(u"\\REGISTRY\\Machine\\System\\Nowhere", u"Q", 0x123456789ull),
              0x123456789ull);
    auto d = std::make_unique<Device>(kSynth);
    d->load();
    const DeviceSettingsHeader& h = d->settings.header;
    EXPECT_EQ(h.config.rate, 44100);
    EXPECT_EQ(h.performanceMode, 3u);
    EXPECT_EQ(h.bufferSize, 256u);
    EXPECT_EQ(h.clock.UH7K_WVALUE, 0); // missing loads as 0, while the defaults give 12
    EXPECT_EQ(h.clock.UH7K_WINDEX, 12);
    EXPECT_EQ(d->in.map[5], 5u);
}

TEST(DeviceSettingsRegistry, LoadedValuesAreValidated) {
    // Mode 7 is kept as stored, but the buffer is worked out as 256 frames. The routing entries
    // swap inputs 0 and 1, both valid, while the 40 for output 3 is replaced by its own index.
    registrySetLong(kKey, u"PerformanceMode", 7);
    registrySetLong(kKey, u"BufferSize", 64);
    registrySetLong(kKey, u"Frequency", 96000);
    registrySetLong(kKey, u"InChannels", 6);
    registrySetLong(kKey, u"ClockSource", 5);
    registrySetLong(kKey, u"ROUTING_IN_0", 1);
    registrySetLong(kKey, u"ROUTING_IN_1", 0);
    registrySetLong(kKey, u"ROUTING_OUT_3", 40); // no such channel: identity
    auto d = std::make_unique<Device>(kSynth);
    d->load();
    const DeviceSettingsHeader& h = d->settings.header;
    EXPECT_EQ(h.performanceMode, 7u);
    EXPECT_EQ(h.bufferSize, 256u); // computed, not the stored 64
    // 96000 * 35 / 1000 = 3360 frames, less 392, gives 2968.
    EXPECT_EQ(h.outputLatency, 96000u * 35 / 1000 - 392);
    EXPECT_EQ(h.config.inChannels, 6);
    EXPECT_EQ(h.clock.ClockSource, 0u);
    EXPECT_EQ(d->in.map[0], 1u);
    EXPECT_EQ(d->in.map[1], 0u);
    EXPECT_EQ(d->out.map[3], 3u);

    // Reads the same key, with 96000 Hz and 6 input channels still stored, yet must end at 44100
    // Hz, 2 channels and 24 bits: for this device the fixed format overrides the registry.
    auto fixed = std::make_unique<Device>(DeviceSettingsTraits{{0x1ACC, 0x0049, 0}});
    fixed->load();
    EXPECT_EQ(fixed->settings.header.config.rate, 44100);
    EXPECT_EQ(fixed->settings.header.config.inChannels, 2);
    EXPECT_EQ(fixed->settings.header.config.inBits, 24);
    EXPECT_EQ(fixed->settings.header.config.outBits, 24);
}

TEST(DeviceSettingsRegistry, SaveThenLoadRoundTrips) {
    auto a = std::make_unique<Device>(kSynth);
    DeviceSettingsHeader& h = a->settings.header;
    h.config = CurrentConfig{48000, 6, 2, 24, 24, 1};
    h.performanceMode = 1;
    h.clock.USB1Mode = 1;
    h.clock.DigitalOutSelector = 3;
    h.clock.UH7K_WVALUE = 0x1234;
    a->in.map[2] = 4;
    a->out.map[0] = 1;
    deviceSettingsSave(a->settings, kKey, kSynth, a->in, a->out);
    EXPECT_EQ(registryGetLong(kKey, u"Frequency", 0), 48000u);
    // init left a buffer of 256 frames and the test changed only the mode, so 128 shows that
    // saving works out the derived fields again before it writes them.
    EXPECT_EQ(registryGetLong(kKey, u"BufferSize", 0), 128u);

    auto b = std::make_unique<Device>(kSynth);
    b->load();
    // Compares the whole header byte for byte, derived latencies included, so a field that is lost
    // in either direction shows up here.
    EXPECT_EQ(std::memcmp(&b->settings.header, &a->settings.header, sizeof(DeviceSettingsHeader)), 0);
    EXPECT_EQ(b->in.map[2], 4u);
    EXPECT_EQ(b->out.map[0], 1u);
}

TEST(DeviceSettingsRegistry, NothingAbovePassiveLevel) {
    registrySetLong(kKey, u"Frequency", 96000);
    auto d = std::make_unique<Device>(kSynth);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    d->load();
    // Set after the load, so that a save which did run would replace the stored 96000 with 32000.
    // The registry is read back only once the IRQL is low again.
    d->settings.header.config.rate = 32000;
    deviceSettingsSave(d->settings, kKey, kSynth, d->in, d->out);
    KeLowerIrql(old);
    EXPECT_EQ(d->settings.header.config.rate, 32000);
    EXPECT_EQ(registryGetLong(kKey, u"Frequency", 0), 96000u);
}

TEST(DeviceSettingsRegistry, ValueOfAnotherTypeOrSizeNeverOverflowsTheRead) {
    // If bytes of this pattern were taken as a number, the result would be 0x7F7F7F7F rather than
    // the default the test expects.
    uint8_t big[64];
    std::memset(big, 0x7F, sizeof big);
    registryWriteBinary(kKey, u"Frequency", big, sizeof big);
    TraceCapture trace;
    EXPECT_EQ(registryGetLong(kKey, u"Frequency", 44100), 44100u);
    EXPECT_TRUE(trace.contains("WARNING registryGetLong failed"));

    // The registry stores data as given: a value of the right type may still have the wrong size.
    struct Case {
        const char16_t* name;
        ULONG type;
        ULONG length;
    };
    // Each type appears once too long and once too short; the only lengths that fit are 4 bytes
    // for a DWORD and 8 for a QWORD.
    const Case cases[] = {
        {u"LongDword", REG_DWORD, 16},
        {u"ShortDword", REG_DWORD, 2},
        {u"LongQword", REG_QWORD, 16},
        {u"ShortQword", REG_QWORD, 4},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(
            NT_SUCCESS(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKey, c.name, c.type, big, c.length)));
        if (c.type == REG_DWORD) {
            EXPECT_EQ(registryGetLong(kKey, c.name, 44100), 44100u) << c.length;
        } else {
            EXPECT_EQ(registryGetQWord(kKey, c.name, 0x123456789ull), 0x123456789ull) << c.length;
        }
    }

    // The settings are read through one open key: the same checks hold there, value by value.
    ASSERT_TRUE(
        NT_SUCCESS(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKey, u"ROUTING_IN_2", REG_DWORD, big, 16)));
    ASSERT_TRUE(NT_SUCCESS(
        RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKey, u"PerformanceMode", REG_DWORD, big, 2)));
    // Two good values beside the damaged ones: a bad value must fall back on its own and not end
    // the load for those that follow.
    registrySetLong(kKey, u"InChannels", 6);
    registrySetLong(kKey, u"ROUTING_IN_3", 1);
    TraceCapture loadTrace;
    auto d = std::make_unique<Device>(kSynth);
    d->load();
    EXPECT_EQ(d->settings.header.config.rate, 44100);
    EXPECT_EQ(d->settings.header.performanceMode, 3u);
    EXPECT_EQ(d->in.map[2], 2u);
    EXPECT_EQ(d->settings.header.config.inChannels, 6);
    EXPECT_EQ(d->in.map[3], 1u);
    EXPECT_TRUE(loadTrace.contains("WARNING registryGetLong failed"));
}

TEST(DeviceSettingsRegistry, BinaryValuesOfExactlyTheExpectedLength) {
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    registryWriteBinary(kKey, u"Blob", data, sizeof data);
    uint8_t out[6] = {};
    EXPECT_TRUE(registryReadBinary(kKey, u"Blob", out, 6));
    EXPECT_EQ(std::memcmp(out, data, 6), 0);
    // Asks for 8 bytes where 6 are stored. The read must fail and leave the output alone: a
    // partial copy would put 1 in the first byte.
    uint8_t longer[8] = {};
    TraceCapture trace;
    EXPECT_FALSE(registryReadBinary(kKey, u"Blob", longer, 8));
    EXPECT_EQ(longer[0], 0);
    EXPECT_FALSE(registryReadBinary(kKey, u"Missing", out, 6));
    EXPECT_FALSE(registryReadBinary(kKey, u"Blob", nullptr, 6));
    EXPECT_TRUE(trace.contains("WARNING registryReadBinary failed"));
}

TEST(DeviceSettingsRegistry, MixerValuesUnderThePerDeviceKey) {
    // The ids are written in hex without leading zeros, so 0x0815 becomes 815.
    EXPECT_EQ(deviceMixerKeyPath(kKey, 0x133E, 0x0815), std::u16string(kKey) + u"\\_133E_815");
    auto mixer = std::make_unique<DeviceMixerInfo>();
    // Cleared as raw bytes, as is the object loaded later, so that the memcmp of the two is not
    // upset by padding.
    std::memset(mixer.get(), 0, sizeof *mixer);
    mixer->Out.selection = 2;
    mixer->SyncSelection = 1;
    mixer->InputMonitoringOn = 1;
    mixer->In.controls[3].Mute = 1;
    mixer->Monitor.controls[1].NotGang = 1;
    // A negative level, to show that the sign survives the trip through the registry.
    mixer->Out.controls[0].levels[7][1] = -1536;
    mixer->RoutingArdent = 1;
    deviceSettingsSaveMixer(*mixer, kKey, 0x133E, 0x0815);
    const std::u16string key = deviceMixerKeyPath(kKey, 0x133E, 0x0815);
    EXPECT_EQ(registryGetLong(key.c_str(), u"Version", 0), kInterfaceVersion);
    EXPECT_EQ(registryGetLong(key.c_str(), u"In3Mute", 0), 1u);

    auto loaded = std::make_unique<DeviceMixerInfo>();
    std::memset(loaded.get(), 0, sizeof *loaded);
    deviceSettingsLoadMixer(*loaded, kKey, 0x133E, 0x0815);
    EXPECT_EQ(loaded->settingsLoaded, 1);
    // The load sets this flag itself and the saved mixer has it at 0, so it is cleared before the
    // comparison.
    loaded->settingsLoaded = 0;
    EXPECT_EQ(std::memcmp(loaded.get(), mixer.get(), sizeof *loaded), 0);

    // Another version, or none, loads nothing.
    registrySetLong(key.c_str(), u"Version", 2096599);
    // The key still holds a selection of 2 from the save above, so a selection of 0 shows that the
    // version is checked before values are taken.
    auto stale = std::make_unique<DeviceMixerInfo>();
    std::memset(stale.get(), 0, sizeof *stale);
    deviceSettingsLoadMixer(*stale, kKey, 0x133E, 0x0815);
    EXPECT_EQ(stale->settingsLoaded, 0);
    EXPECT_EQ(stale->Out.selection, 0);
    // These ids lead to a key that was never written, so there is no version to match.
    deviceSettingsLoadMixer(*stale, kKey, 0x1111, 0x2222);
    EXPECT_EQ(stale->settingsLoaded, 0);
}

} // namespace
