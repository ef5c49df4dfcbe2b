// The TEAC US-3xx support: the mixer state and its record, the exclusive options, the gain matrix
// and its fade, the output mixer, the staged effect sends, persistence and the front-panel switches.
#include "driver/core/Registry.h"
#include "driver/core/tests/TraceCapture.h"
#include "driver/devices/Us366OutputMixer.h"
#include "driver/devices/Us3xxData.h"
#include "driver/devices/Us3xxMixer.h"
#include "driver/devices/tests/SimPort.h"
#include "sim/VendorDevice.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace {

int32_t at32(const US3xx_UI& r, size_t offset) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&r) + offset, sizeof v);
    return v;
}
int64_t at64(const US3xx_UI& r, size_t offset) {
    int64_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&r) + offset, sizeof v);
    return v;
}
void put64(US3xx_UI& r, size_t offset, int64_t v) {
    std::memcpy(reinterpret_cast<uint8_t*>(&r) + offset, &v, sizeof v);
}
bool opaqueSlotsZero(const US3xx_UI& r) {
    for (size_t offset : {4, 40, 56, 72, 96, 124, 144, 188, 224, 260, 296, 332, 1360, 1368}) {
        if (at64(r, offset) != 0) return false;
    }
    return true;
}

TEST(Us3xxMixerState, DefaultsLandAtTheirOffsets) {
    US3xxMixerState state;
    for (bool stereoMix : {false, true}) {
        state.init(nullptr, nullptr, stereoMix);
        US3xx_UI r;
        std::memset(&r, 0xEE, sizeof r);
        state.write(r);
        struct Field {
            size_t offset;
            int32_t value;
        };
        const Field fields[] = {
            {12, 12},   {24, 7},    {32, 55},   {36, 1},    {48, 10},   {52, 75},   {64, 2},   {68, 25},
            {80, -64},  {84, 42},   {92, 30},   {104, -12}, {120, 4},   {132, 42},  {140, 0},  {152, 1},
            {156, 0},   {160, 1},   {164, 0},   {180, 127}, {184, 64},  {368, 0},   {376, -1}, {1212, 0},
            {172, stereoMix ? 0 : 1},           {176, stereoMix ? 1 : 2},
            {196, 0},   {208, 2},   {216, 15},  {220, 120}, {352, 2},   {360, 0},  {364, 120}, // strip 0, master
        };
        for (const Field& f : fields)
            EXPECT_EQ(at32(r, f.offset), f.value) << "offset " << f.offset << " stereo mix " << stereoMix;
        for (int row = 0; row < 8; ++row) {
            for (int col = 0; col < 8; ++col)
                EXPECT_EQ(at64(r, 380 + 8 * (8 * row + col)), row == col ? 0x400000 : 0);
        }
        EXPECT_EQ(r.mixerData[932 - 892 + 1], 0x40);
        EXPECT_EQ(r.mixerData[946 - 892 + 1], 0x40);
        EXPECT_EQ(r.mixerData[948 - 892], stereoMix ? 0x10 : 0x24);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(at64(r, 1232 + 8 * i), (i <= 5 || i == 9) ? 0x400000 : 0) << i;
        EXPECT_TRUE(opaqueSlotsZero(r));
    }
}

TEST(Us3xxMixerState, SettersClampAndReportChanges) {
    US3xxMixerState state;
    int changes = 0;
    auto callback = [](void* context) { ++*static_cast<int*>(context); };
    state.init(callback, &changes, false);
    EXPECT_EQ(changes, 0) << "initialisation reports nothing";
    state.groups[3].set(0, -100);
    EXPECT_EQ(state.groups[3].get(0), -84);
    state.groups[0].set(5, 10);
    EXPECT_EQ(state.groups[0].get(5), 32);
    state.strips[2].set(5, 40);
    EXPECT_EQ(state.strips[2].get(5), 30);
    state.strips[2].set(0, -1000); // no range
    EXPECT_EQ(state.strips[2].get(0), -1000);
    EXPECT_EQ(changes, 4);
    state.groups[3].set(0, -90); // clamps to the value already there
    state.groups[6].set(3, 1);   // past the group's values
    EXPECT_EQ(changes, 4);
}

TEST(Us3xxMixerState, ExclusiveOptionsFollowTheRate) {
    struct Case {
        int32_t a, b;   // before
        char option;    // which one is set
        int32_t value;
        uint32_t rate;
        int32_t wantA, wantB;
    };
    const Case cases[] = {
        {0, 3, 'A', 1, 176400, 0, 3}, // refused
        {0, 3, 'A', 1, 96000, 1, 0},  // B off first
        {0, 8, 'A', 1, 48000, 1, 7},  // B 8 becomes 7
        {0, 8, 'A', 1, 0, 1, 8},      // no rate: no rules
        {0, 8, 'A', 0, 192000, 0, 8}, // switching off is always taken
        {2, 0, 'B', 5, 192000, 2, 0}, // refused
        {2, 0, 'B', 5, 88200, 0, 5},  // A off first
        {2, 0, 'B', 5, 44100, 2, 5},
    };
    for (const Case& c : cases) {
        US3xxMixerState s;
        s.init(nullptr, nullptr, false);
        s.exclusiveOptionA = c.a;
        s.exclusiveOptionB = c.b;
        if (c.option == 'A')
            s.setExclusiveOptionA(c.value, c.rate);
        else
            s.setExclusiveOptionB(c.value, c.rate);
        EXPECT_EQ(s.exclusiveOptionA, c.wantA) << c.option << c.value << "@" << c.rate;
        EXPECT_EQ(s.exclusiveOptionB, c.wantB) << c.option << c.value << "@" << c.rate;
    }
}

TEST(Us3xxMixerState, IncomingRecordsGiveValuesOnly) {
    US3xxMixerState state;
    state.init(nullptr, nullptr, false);
    US3xx_UI in;
    state.write(in);
    std::memset(in.group1Owner, 0x55, sizeof in.group1Owner);
    std::memset(in.changeCallback, 0x66, sizeof in.changeCallback);
    in.group4[0] = -200; // values are taken unclamped
    in.header1 = 99;     // not a value
    in.updating = 1;
    in.outputGains[3] = 12345;
    put64(in, offsetof(US3xx_UI, premixer), int64_t{1} << 40);
    put64(in, offsetof(US3xx_UI, premixer) + 8, -(int64_t{1} << 40));
    state.copyValues(in);
    state.takePremixer(in);
    EXPECT_EQ(state.groups[3].get(0), -200);
    EXPECT_EQ(state.header1, 1);
    EXPECT_EQ(state.updating, 0);
    EXPECT_EQ(state.outputGains[3], 0x400000) << "the driver's own";
    // Gains from outside stay within 128 x unity.
    EXPECT_EQ(state.premixer.gains[0][0], GainMatrix8x8::kLimit);
    EXPECT_EQ(state.premixer.gains[0][1], -GainMatrix8x8::kLimit);
    US3xx_UI out;
    state.write(out);
    EXPECT_TRUE(opaqueSlotsZero(out));
    EXPECT_EQ(out.group4[0], -200);
}

TEST(GainMatrix, StepsASixteenthTowardTheTarget) {
    GainMatrix8x8 actual, target;
    actual.clear();
    target.clear();
    actual.gains[0][0] = 0, target.gains[0][0] = 0x400000;      // up by 0x40000
    actual.gains[0][1] = 0, target.gains[0][1] = -0x400000;     // down
    actual.gains[0][2] = 100, target.gains[0][2] = 110;         // step 0: taken at once
    actual.gains[0][3] = 5, target.gains[0][3] = 5 - 31;        // -31/16 rounds toward zero: -1
    actual.stepToward(target);
    EXPECT_EQ(actual.gains[0][0], 0x40000);
    EXPECT_EQ(actual.gains[0][1], -0x40000);
    EXPECT_EQ(actual.gains[0][2], 110);
    EXPECT_EQ(actual.gains[0][3], 4);
    // It arrives, also from the far ends of the limit.
    actual.gains[1][1] = GainMatrix8x8::kLimit, target.gains[1][1] = -GainMatrix8x8::kLimit;
    for (int i = 0; i < 400; ++i)
        actual.stepToward(target);
    EXPECT_EQ(std::memcmp(&actual, &target, sizeof actual), 0);
}

TEST(Us366OutputMixer, FadesInThroughTheMatrix) {
    GainMatrix8x8 actual, target;
    actual.clear();
    target.setIdentity();
    target.gains[1][0] = 0x200000; // output 2 also takes half of channel 1
    const int32_t input[4] = {0x100000, 0x010000, 0x100000, 0x010000};
    int32_t output[4] = {};
    EXPECT_EQ(us366MixerChannels(2), 2u);
    EXPECT_EQ(us366MixerChannels(4), 4u);
    EXPECT_EQ(us366MixerChannels(8), 6u);
    us366Mix(2, input, 2, actual, target, output);
    EXPECT_EQ(output[0], (0x100000 << 8) / 16) << "the first chunk plays a sixteenth";
    for (int i = 0; i < 400; ++i)
        us366Mix(2, input, 2, actual, target, output);
    EXPECT_EQ(output[0], 0x100000 << 8);
    EXPECT_EQ(output[1], (0x010000 + 0x100000 / 2) << 8);
    EXPECT_EQ(output[2], 0x100000 << 8);
}

struct Us3xxFixture : ::testing::Test {
    Us3xxFixture() {
        sim::VendorConfig c;
        c.device.vendorId = 0x0644;
        c.device.productId = 0x8041;
        device = std::make_shared<sim::VendorDevice>(c);
        port = std::make_unique<SimPort>(device);
        mixer.construct();
        mixer.initForDevice(id, nullptr);
    }
    // A client's block: the state in force with the effect types and flags given.
    US3xx_UI block(int32_t flags, int32_t sendType, int32_t dynamics) {
        US3xx_UI b;
        mixer.read(b);
        b.changeFlags = flags;
        setEffectWord(b.effectData, US3xxMixerState::kSendEffectType, sendType);
        setEffectWord(b.effectData, US3xxMixerState::kDynamicsEffectType, dynamics);
        b.effectData[0] = 0x77;
        return b;
    }
    // The effect sends since the last clear, as (send type, dynamics type).
    std::vector<std::pair<int32_t, int32_t>> effectSends() {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const auto& r : device->requests()) {
            if (r.request != 0x42 || r.in()) continue;
            EXPECT_EQ(r.data.size(), 256u);
            out.emplace_back(effectWord(r.data.data(), 144), effectWord(r.data.data(), 148));
        }
        return out;
    }
    const DeviceIdentity id{0x0644, 0x8041, 0x0100};
    std::shared_ptr<sim::VendorDevice> device;
    std::unique_ptr<SimPort> port;
    Us3xxMixer mixer;
};

TEST_F(Us3xxFixture, WritesByTheirFlags) {
    // No flags: nothing reaches the device, the caller gets the state in force.
    US3xx_UI b = block(0, 5, 0);
    b.group2[0] = 3;
    mixer.write(*port, b);
    EXPECT_TRUE(device->requests().empty());
    EXPECT_EQ(b.group2[0], 10);
    EXPECT_EQ(effectWord(b.effectData, 144), 0);

    // Values and the mixer block.
    b = block(kUs3xxChangeValues | kUs3xxChangeMixerData, 0, 0);
    b.group2[0] = 3;
    b.mixerData[5] = 0x99;
    std::memset(b.group2Owner, 0x42, sizeof b.group2Owner);
    mixer.write(*port, b);
    const auto requests = device->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request, 0x4D);
    EXPECT_EQ(device->mixerData()[5], 0x99);
    EXPECT_EQ(b.group2[0], 3);
    EXPECT_EQ(b.changeFlags, 0);
    EXPECT_TRUE(opaqueSlotsZero(b));
}

TEST_F(Us3xxFixture, EffectsAreSwitchedOffLoadedAndSwitchedOn) {
    struct Case {
        int32_t liveSend, liveDyn; // in force before
        int32_t send, dyn;         // written
        std::vector<std::pair<int32_t, int32_t>> sends;
    };
    const Case cases[] = {
        // A send effect switched on: loaded while off, then the whole block.
        {0, 0, 3, 0, {{0, 0}, {3, 0}}},
        // Changed: off, loaded while off, the whole block.
        {2, 0, 3, 0, {{0, 0}, {0, 0}, {3, 0}}},
        // Off.
        {2, 0, 0, 0, {{0, 0}, {0, 0}}},
        // A dynamics change within limiter and low cut skips the off stage.
        {0, 0x06000000, 0, 0x08000000, {{0, 0x08000000}}},
        // Another dynamics change: off, loaded while off, on.
        {0, 0x01000000, 0, 0x06000000, {{0, 0}, {0, 0}, {0, 0x06000000}}},
        // Dynamics switched on.
        {0, 0, 0, 0x02000000, {{0, 0}, {0, 0x02000000}}},
    };
    for (const Case& c : cases) {
        mixer.live.setSendEffectType(c.liveSend);
        mixer.live.setDynamicsEffectType(c.liveDyn);
        device->clearRequests();
        port->paused = 0;
        US3xx_UI b = block(kUs3xxChangeEffects, c.send, c.dyn);
        mixer.write(*port, b);
        EXPECT_EQ(effectSends(), c.sends) << c.liveSend << "/" << c.liveDyn << " -> " << c.send << "/" << c.dyn;
        EXPECT_EQ(port->paused, 2 * static_cast<int32_t>(c.sends.size()));
        EXPECT_EQ(mixer.live.sendEffectType(), c.send);
        EXPECT_EQ(mixer.live.dynamicsEffectType(), c.dyn);
        EXPECT_EQ(mixer.live.effectData[0], 0x77);
    }
    // A final send that fails is not taken: the effect stays loaded but switched off.
    mixer.live.setDynamicsEffectType(0);
    port->hook = [](uint8_t request, NTSTATUS& status) {
        status = STATUS_UNSUCCESSFUL;
        return request == 0x42;
    };
    US3xx_UI b = block(kUs3xxChangeEffects, 0, 0x06000000);
    mixer.write(*port, b);
    EXPECT_EQ(mixer.live.dynamicsEffectType(), 0);
    EXPECT_EQ(effectWord(b.effectData, 148), 0) << "the caller gets the state in force";
}

TEST_F(Us3xxFixture, SavedStateIsBroughtToTheDeviceOnce) {
    const char16_t* key = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\ORVIXUSB\\Parameters";
    // Nothing saved: the state is initialised from the device's effects at configuration.
    std::array<uint8_t, 256> effects{};
    effects[10] = 0x5A;
    device->setEffectData(effects);
    mixer.initForDevice(id, key);
    EXPECT_EQ(static_cast<uint32_t>(mixer.live.changeFlags), kUs3xxNeedsInit);
    TraceCapture trace;
    mixer.bringToDevice(*port, true);
    EXPECT_TRUE(trace.contains("US3XX_NEED_INIT"));
    EXPECT_EQ(mixer.live.effectData[10], 0x5A);
    EXPECT_EQ(mixer.live.rateModeA, 0) << "initialised in stereo mix";
    EXPECT_EQ(mixer.live.changeFlags, 0);

    // A saved state with gains beyond the limit and forged slots.
    mixer.live.groups[1].values[0] = 17;
    mixer.live.premixer.gains[2][3] = 0x123456;
    mixer.save(id, key);
    US3xx_UI stored;
    ASSERT_TRUE(registryReadBinary(key, u"US366_BIN", &stored, sizeof stored));
    EXPECT_TRUE(opaqueSlotsZero(stored));
    put64(stored, offsetof(US3xx_UI, premixer), int64_t{1} << 62);
    std::memset(stored.group1Owner, 0x13, 8);
    registryWriteBinary(key, u"US366_BIN", &stored, sizeof stored);

    Us3xxMixer next;
    next.construct();
    next.initForDevice(id, key);
    EXPECT_EQ(static_cast<uint32_t>(next.live.changeFlags), kUs3xxApplyAtConfiguration);
    EXPECT_EQ(next.live.groups[1].values[0], 17);
    EXPECT_EQ(next.live.premixer.gains[2][3], 0x123456);
    EXPECT_EQ(next.live.premixer.gains[0][0], GainMatrix8x8::kLimit);
    device->clearRequests();
    next.bringToDevice(*port, false);
    int mixerSends = 0, effectSends = 0;
    for (const auto& r : device->requests()) {
        mixerSends += r.request == 0x4D;
        effectSends += r.request == 0x42;
    }
    EXPECT_EQ(mixerSends, 1);
    EXPECT_EQ(effectSends, 1) << "the effects in force are sent whole";
    device->clearRequests();
    next.bringToDevice(*port, false);
    EXPECT_TRUE(device->requests().empty()) << "only the first configuration";

    // A short value leaves the defaults.
    registryWriteBinary(key, u"US366_BIN", &stored, 1000);
    Us3xxMixer shortened;
    shortened.construct();
    shortened.initForDevice(id, key);
    EXPECT_EQ(static_cast<uint32_t>(shortened.live.changeFlags), kUs3xxNeedsInit);
    EXPECT_EQ(shortened.live.groups[1].values[0], 10);
    // Devices other than the four TEAC ones keep nothing.
    EXPECT_EQ(Us3xxMixer::valueName(DeviceIdentity{0x0A4A, 0x5B01, 0}), nullptr);
}

// Records what the switch machine asks for.
struct SwitchEvents : Us3xxSwitchEvents {
    void notify(uint32_t what, uint32_t) override { notified.push_back(what); }
    void declareStreamBroken(const char* source) override { broken.push_back(source); }
    uint64_t systemTime() override { return now; }
    uint64_t& openCplPressTime() override { return pressTime; }
    std::vector<uint32_t> notified;
    std::vector<std::string> broken;
    uint64_t now = 1'000'000'000;
    uint64_t pressTime = 0;
};

TEST(Us3xxSwitches, Uh7000AsksForThePanelOnlyForAMediumPress) {
    struct Case {
        uint64_t heldMs;
        bool panel;
    };
    for (const Case c : {Case{50, false}, Case{500, true}, Case{1500, false}}) {
        Us3xxData data;
        data.init(teacModel(DeviceIdentity{0x0644, 0x8048, 0}));
        SwitchEvents events;
        data.updateSwitches(0x02, false, 0, events); // released
        data.updateSwitches(0x00, false, 0, events); // pressed
        EXPECT_EQ(data.swStartCplState, 1);
        data.updateSwitches(0x00, false, 0, events); // still pressed
        EXPECT_EQ(data.swStartCplState, 2);
        events.notified.clear();
        events.now += c.heldMs * 10000;
        data.updateSwitches(0x02, false, 0, events);
        EXPECT_EQ(data.swStartCplState, 0);
        const std::vector<uint32_t> want = c.panel ? std::vector<uint32_t>{kNotifyOpenControlPanel}
                                                   : std::vector<uint32_t>{kNotifySwitchStateRead};
        EXPECT_EQ(events.notified, want) << c.heldMs << " ms";
        EXPECT_TRUE(events.broken.empty());
    }
}

TEST(Us3xxSwitches, Us366ModesAndTheButton) {
    Us3xxData data;
    data.init(teacModel(DeviceIdentity{0x0644, 0x8041, 0}));
    SwitchEvents events;
    data.updateSwitches(0x02, false, 0, events);
    EXPECT_FALSE(data.isStereoMixMode(0x40)) << "the US-366 keeps its mode in the switches";
    // The press asks for the panel at once.
    events.notified.clear();
    data.updateSwitches(0x00, false, 0, events);
    EXPECT_EQ(events.notified, std::vector<uint32_t>{kNotifyOpenControlPanel});
    // A mode change reported by the status stream: channel mode, and the stream restarts.
    events.notified.clear();
    data.updateSwitches(0x12, true, 0, events);
    EXPECT_TRUE(data.isStereoMixMode(0));
    EXPECT_EQ(events.notified, std::vector<uint32_t>{kNotifyChannelModeChanged});
    EXPECT_EQ(events.broken, std::vector<std::string>{"US366 SWITCHES"});
    // Read by request: the channel mode changes, the stream is left alone.
    events.notified.clear();
    data.updateSwitches(0x0A, false, 0, events);
    EXPECT_TRUE(data.is6ChannelOutMode());
    EXPECT_EQ(events.notified, std::vector<uint32_t>{kNotifyChannelModeChanged});
    EXPECT_EQ(events.broken.size(), 1u);
    // The same byte again changes nothing and tells nothing.
    events.notified.clear();
    data.updateSwitches(0x0A, true, 0, events);
    EXPECT_TRUE(events.notified.empty());
    // The US-1200 ignores mode bits of the switches; its stereo mix is the clock settings' bit.
    Us3xxData us1200;
    us1200.init(teacModel(DeviceIdentity{0x0644, 0x8046, 0}));
    SwitchEvents other;
    us1200.updateSwitches(0x12, true, 0, other);
    EXPECT_EQ(other.notified, std::vector<uint32_t>{kNotifySwitchStateRead});
    EXPECT_TRUE(other.broken.empty());
    EXPECT_TRUE(us1200.isStereoMixMode(0x40));
    EXPECT_FALSE(us1200.is6ChannelOutMode());
}

} // namespace
