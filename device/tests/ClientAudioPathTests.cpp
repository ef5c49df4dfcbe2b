// The client's audio path over a driver block of the test's own: the rings, the buffer sets, the
// wake-up rule of the audio thread and the buffer switch, without a driver behind them.
#include "device/ChannelBufferSet.h"
#include "device/ClientAudioRing.h"
#include "device/HVAsioDriver.h"
#include "device/HVWinDevice.h"
#include "DebugCapture.h"
#include "platform/clock/Clock.h"
#include "tests/support/ThreadPageFaults.h"

#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The driver's side of the input ring: frames of (frame number << 8 | channel).
struct DriverBlock {
    // Whatever init leaves unset, such as the owner words of the input ring, starts at zero
    // because the whole view is cleared before it.
    DriverBlock(uint32_t channels, uint32_t rate) : view(std::make_unique<HvDriverSMClientView>()) {
        std::memset(view.get(), 0, sizeof *view);
        view->version = kInterfaceVersion;
        ClientAudioSM::init(view->input, channels, rate);
    }
    // Numbering carries on over calls through `next`: after produce(256) the following call starts
    // with frame 256, whose channel 1 sample is 256 << 8 | 1 = 65537. The channel count is read
    // from the block itself, so a test that damages the header has to produce first.
    void produce(uint32_t frames) {
        std::vector<int32_t> samples(size_t{frames} * view->input.mChannelsPerFrame);
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < view->input.mChannelsPerFrame; ++c)
                samples[size_t{f} * view->input.mChannelsPerFrame + c] = static_cast<int32_t>((next + f) << 8 | c);
        ClientAudioSM::write(view->input, samples.data(), frames, 0);
        next += frames;
    }
    std::unique_ptr<HvDriverSMClientView> view;
    uint32_t next = 0;
};

TEST(ClientAudioSM, InitBoundsTheChannelCountAndWritesWrapAtTheRingsEnd) {
    DebugCapture debug;
    auto ring = std::make_unique<AudioSM>();
    struct Case {
        uint32_t channels, expectedChannels, expectedFrames;
        const char* message;
    };
    // The ring has room for 131072 samples, shared out by channel: 131072 / 2 = 65536 frames and
    // 131072 / 4 = 32768. Six channels give 21845 frames and use 131070 samples, which init
    // reports. A count of 0 falls back to 2 channels, 33 to 4.
    for (const Case& c : {Case{0, 2, 65536, "AudioSM::init nChannels is 0"}, Case{33, 4, 32768, "nChannels is 33"},
                          Case{6, 6, 21845, "nUsedSamples != nMaxSamples 131070 - 131072"}, Case{2, 2, 65536, nullptr}}) {
        debug.clear();
        ClientAudioSM::init(*ring, c.channels, 48000);
        EXPECT_EQ(ring->mChannelsPerFrame, c.expectedChannels);
        EXPECT_EQ(ring->mMaxFrames, c.expectedFrames);
        EXPECT_EQ(ring->sampleRateQuarter, 12000u);
        if (c.message) EXPECT_TRUE(debug.contains(c.message)) << c.message;
    }
    // Two frames written across the end of the ring land at its last frame and at frame 0.
    ClientAudioSM::init(*ring, 2, 48000);
    // writeCount runs on and is reduced only to find the slot: 65535 is the last frame of 65536,
    // 65536 lands on slot 0, and the count afterwards is 65537, not 1.
    ring->writeCount = 65535;
    const int32_t frames[4] = {1, 2, 3, 4};
    ClientAudioSM::write(*ring, frames, 2, 0);
    EXPECT_EQ(ring->samples[2 * 65535], 1);
    EXPECT_EQ(ring->samples[2 * 65535 + 1], 2);
    EXPECT_EQ(ring->samples[0], 3);
    EXPECT_EQ(ring->samples[1], 4);
    EXPECT_EQ(ring->writeCount, 65537u);
    uint32_t position = 65535;
    int32_t back[4] = {};
    ClientAudioSM::read(*ring, position, back, 2, 4, nullptr);
    EXPECT_EQ(std::vector<int32_t>(back, back + 4), std::vector<int32_t>(frames, frames + 4));
    EXPECT_EQ(position, 65537u);
}

TEST(ClientAudioSM, TimeAtPositionUsesTheSelectedRecord) {
    auto ring = std::make_unique<AudioSM>();
    ClientAudioSM::init(*ring, 2, 48000);
    // Read from the expected results, a record holds a position, a time, a time span and a frame
    // span. Position 1048 is 48 frames past 1000, one full span, so 1000000 is added; 952 lies as
    // far before it, so the distance has to be signed.
    ring->timing[0] = {1000, 0, 5000000, 0, 1000000, 48};
    ring->timing[1] = {0, 0, 7, 0, 1, 1};
    EXPECT_EQ(ClientAudioSM::timeAtPosition(*ring, 1048), 5000000 + 1000000);
    EXPECT_EQ(ClientAudioSM::timeAtPosition(*ring, 952), 5000000 - 1000000);
    // Selector 0 leads to record 1: time 7 plus 3 frames at 1 per frame gives 10.
    ring->timingSelector = 0;
    EXPECT_EQ(ClientAudioSM::timeAtPosition(*ring, 3), 10);
    // A record without a frame span yields time 0 instead of a division by zero.
    ring->timing[1].frameSpan = 0;
    EXPECT_EQ(ClientAudioSM::timeAtPosition(*ring, 3), 0);
}

TEST(ChannelBufferSet, PlanarBuffersWrapSpareAndShiftedInterleave) {
    ChannelBufferSet outputs(true);
    ASSERT_TRUE(outputs.configureBuffers(2, 4, true));
    // Channels lie one after another in one block, each taking the 4 samples of a buffer.
    EXPECT_EQ(outputs.channelBuffer(0, 1, false), outputs.channelBuffer(0, 0, false) + 4);
    EXPECT_NE(outputs.channelBuffer(0, 5, false), nullptr) << "beyond the count: the spare buffer";
    // With the last argument true, channel 5 shares the buffer of channel 0; a plain 5 % 2 would
    // have led to channel 1.
    EXPECT_EQ(outputs.channelBuffer(1, 5, true), outputs.channelBuffer(1, 0, true));
    EXPECT_EQ(outputs.channelBuffer(2, 0, false), nullptr);
    ChannelBufferSet inputs(false);
    ASSERT_TRUE(inputs.configureBuffers(3, 4, true));
    EXPECT_EQ(inputs.channelBuffer(0, 3, false), nullptr) << "no spare for inputs";

    // Host samples are 32-bit; the ring carries 24 bits right-justified.
    struct Case {
        int32_t host, ring;
    };
    // The shift by 8 has to keep the sign: 0x80000000 becomes 0xFF800000 and -256 becomes -1. The
    // left values have empty low bytes and lose nothing. The right channel gets halves, which do:
    // 0x100 / 2 = 128 becomes 0, while -128 becomes -1, since the shift rounds down.
    const Case cases[] = {{0x7FFFFF00, 0x007FFFFF}, {static_cast<int32_t>(0x80000000), static_cast<int32_t>(0xFF800000)},
                          {0x00000100, 0x00000001}, {-256, -1}};
    int32_t* left = outputs.channelBuffer(1, 0, false);
    int32_t* right = outputs.channelBuffer(1, 1, false);
    for (int i = 0; i < 4; ++i) {
        left[i] = cases[i].host;
        right[i] = cases[i].host / 2;
    }
    // The count comes back in samples, not frames: 4 frames of 2 channels are 8.
    uint32_t count = 0;
    const int32_t* scratch = outputs.interleaveShifted(1, count);
    ASSERT_EQ(count, 8u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(scratch[2 * i], cases[i].ring) << i;
        EXPECT_EQ(scratch[2 * i + 1], (cases[i].host / 2) >> 8) << i;
    }

    // Interleaved frames go to A for even indexes and to B for odd ones.
    for (uint32_t i = 0; i < 12; ++i)
        inputs.scratch()[i] = static_cast<int32_t>(i);
    // Index 2 is even, so only buffer 0 is filled and buffer 1 stays zero. Scratch holds frames of
    // 3 channels: frame 3, channel 2 is sample 3 * 3 + 2 = 11.
    inputs.deinterleave(2);
    EXPECT_EQ(inputs.channelBuffer(0, 2, false)[3], 11);
    EXPECT_EQ(inputs.channelBuffer(0, 1, false)[0], 1);
    EXPECT_EQ(inputs.channelBuffer(1, 1, false)[0], 0);

    // Growing reallocates; shrinking keeps the capacity and zeroes.
    const uint32_t capacity = inputs.capacityBytes();
    ASSERT_TRUE(inputs.configureBuffers(1, 4, true));
    EXPECT_EQ(inputs.capacityBytes(), capacity);
    EXPECT_EQ(inputs.channelBuffer(0, 0, false)[0], 0);
}

// Every client of a process makes a device per listed unit: a unit that never streams must not
// cost its half-megabyte client buffer in page faults, yet the buffer reads as a fresh ring.
TEST(HVWinDevice, AListedUnitTouchesOnlyTheHeaderPagesOfItsClientBuffer) {
    using testsupport::threadPageFaults;
    constexpr int kUnits = 4;
    constexpr long kBufferPages = sizeof(ClientAudioBuffer) / 4096;
    std::vector<std::unique_ptr<HVWinDevice>> devices;
    devices.reserve(kUnits);
    // Taken after the reserve, so that the vector's own storage does not count as faults of the
    // devices.
    const long before = threadPageFaults();
    for (int i = 0; i < kUnits; ++i)
        devices.push_back(std::make_unique<HVWinDevice>(nullptr, "", 40 + i));
    const long taken = threadPageFaults() - before;
    // The samples alone fill 131072 * 4 / 4096 = 128 pages per device, so four devices must stay
    // below roughly 256 faults, half of what touching every page would cost.
    if (testsupport::kFaultsCountOurPagesOnly)
        EXPECT_LT(taken, kUnits * kBufferPages / 2) << "faults for " << kUnits << " devices";

    // These reads come after the fault count is taken, because reading a page may itself fault it
    // in.
    for (auto& device : devices) {
        const ClientAudioBuffer& buffer = device->clientBuffer();
        EXPECT_EQ(buffer.mTriggerFrames, 256u);
        EXPECT_EQ(buffer.triggerBase, 0xFFFFFFFFu);
        EXPECT_EQ(buffer.armed, 0u);
        EXPECT_EQ(buffer.stamp, 0u);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&buffer);
        for (size_t at : {size_t{0}, sizeof buffer / 4, sizeof buffer / 2})
            EXPECT_EQ(bytes[at], 0) << at;
    }
}

// A driver object with buffers and a host that counts its switches, over a device whose driver
// block is the test's.
class BufferSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(driver.init(nullptr));
        ASIOBufferInfo infos[4] = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
        std::memcpy(this->infos, infos, sizeof infos);
        callbacks = {this, &BufferSwitchTest::onSwitch, nullptr, &BufferSwitchTest::onMessage, nullptr};
        // This call fills in the buffer pointers that onSwitch later reads, so it gets the member
        // array and not the local one.
        ASSERT_EQ(driver.createStreamBuffers(this->infos, 4, 256, &callbacks), ASE_OK);
        ASSERT_EQ(driver.start(), ASE_OK);
        device->useDriverBlock(block.view.get(), &driver);
        device->clientBuffer().mTriggerFrames = 256;
        // A fresh client buffer starts with triggerBase at 0xFFFFFFFF; zero lines the read
        // position up with the first frame the block produces.
        device->clientBuffer().triggerBase = 0;
        ClientAudioSM::init(device->clientBuffer().ring, 2, 44100);
    }
    // The device lets go of the block and the driver first, so it no longer refers to the driver
    // when the buffers are disposed of.
    void TearDown() override {
        device->useDriverBlock(nullptr, nullptr);
        driver.disposeBuffers();
    }
    static void onSwitch(void* user, int32_t index, int32_t) {
        auto* self = static_cast<BufferSwitchTest*>(user);
        self->indexes.push_back(index);
        // What the host sees in the left input, and what it plays: its own input back, shifted up.
        self->firstInputs.push_back(static_cast<int32_t*>(self->infos[0].buffers[index])[0]);
        // The output path shifts samples down by 8, so shifting up here brings the input value
        // back unchanged: frame 261 is 66816 in the input, 17104896 in the host buffer and 66816
        // again in the client ring. Frame numbers must stay below 32768 for this to fit 32 bits.
        auto* out = static_cast<int32_t*>(self->infos[2].buffers[index]);
        for (int i = 0; i < 256; ++i)
            out[i] = static_cast<int32_t*>(self->infos[0].buffers[index])[i] << 8;
    }
    static int64_t onMessage(void*, int32_t selector, int32_t, void*, double*) {
        return selector == kAsioResetRequest ? 1 : 0;
    }

    HVAsioDriver driver;
    HostCallbacks callbacks{};
    ASIOBufferInfo infos[4];
    DriverBlock block{2, 44100};
    // Declared after the driver and the block and therefore destroyed before them, as it is given
    // raw pointers to both.
    std::unique_ptr<HVWinDevice> device = std::make_unique<HVWinDevice>(nullptr, "", 7);
    std::vector<int32_t> indexes;
    std::vector<int32_t> firstInputs;
};

TEST_F(BufferSwitchTest, OneWakeUpRunsAtMostNineSwitchesAndLeavesTheRest) {
    // Ten periods are 2560 frames; nine switches take 2304 of them and leave 256.
    block.produce(10 * 256);
    device->pumpAudio();
    ASSERT_EQ(indexes.size(), 9u);
    for (size_t i = 0; i < indexes.size(); ++i) {
        EXPECT_EQ(indexes[i], static_cast<int32_t>(i % 2));
        EXPECT_EQ(firstInputs[i], static_cast<int32_t>(256 * i) << 8) << "input frames in order, channel 0";
    }
    EXPECT_EQ(device->availableInput(), 256u);
    // Each period's output lands in the client ring (after the latency offset) as 24-bit samples.
    const AudioSM& out = device->clientBuffer().ring;
    EXPECT_EQ(out.writeCount, 9u * 256);
    const uint32_t offset = driver.settings().totalLatency;
    // Frame 5 of the second period, channel 0. Its slot is the frame number plus the latency,
    // wrapped at the ring's length, times 2 channels.
    EXPECT_EQ(out.samples[2 * ((256 + 5 + offset) % out.mMaxFrames)], static_cast<int32_t>((256 + 5) << 8));

    // A wake-up with less than a buffer waiting switches nothing.
    indexes.clear();
    // The tenth period is still waiting and is switched now, which brings the reader level with
    // the writer. The 100 frames produced next are then less than the 256 a switch needs.
    device->pumpAudio();
    EXPECT_EQ(indexes.size(), 1u);
    indexes.clear();
    block.produce(100);
    device->pumpAudio();
    EXPECT_TRUE(indexes.empty());
}

TEST_F(BufferSwitchTest, AReadPositionAWholeRingBehindMovesForwardByOneRing) {
    DebugCapture debug;
    const uint32_t ring = block.view->input.mMaxFrames;
    block.produce(ring + 300);
    // Read before availableInput, since that call does more than report: finding 65836 frames
    // waiting in a ring of 65536, it moves triggerBase up by 65536 and leaves 300. The output
    // write count moves by the same amount, so both directions stay in step.
    const uint32_t written = device->clientBuffer().ring.writeCount;
    EXPECT_EQ(device->availableInput(), 300u);
    EXPECT_EQ(device->clientBuffer().triggerBase, ring);
    EXPECT_EQ(device->clientBuffer().ring.writeCount, written + ring);
    EXPECT_TRUE(debug.contains("ASIO availableFrames > uMaxFrames"));
}

TEST_F(BufferSwitchTest, InputOwnedByAnotherClientReadsAsSilence) {
    block.produce(256);
    // The owner words are reached by byte offset into the ring's memory, hence the raw pointer and
    // memcpy.
    auto* raw = reinterpret_cast<uint8_t*>(&block.view->input);
    const uint64_t file = 1, token = 0x1234;
    std::memcpy(raw + kAudioSMInputOwnerFile, &file, 8);
    std::memcpy(raw + kAudioSMInputOwnerToken, &token, 8);
    device->pumpAudio();
    ASSERT_EQ(indexes.size(), 1u);
    // Channel 1 is checked because its samples always have the low bit set, so any input leaking
    // through would be nonzero; channel 0 starts with a real 0.
    const auto* in = static_cast<int32_t*>(infos[1].buffers[0]);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(in[i], 0);
    EXPECT_EQ(device->clientBuffer().ring.writeCount, 256u) << "the output path runs on";

    // A client is recognised by the address of its device as token. The silent period was still
    // consumed, so the next switch uses buffer 1 and starts at frame 256.
    const uint64_t mine = reinterpret_cast<uintptr_t>(device.get());
    std::memcpy(raw + kAudioSMInputOwnerToken, &mine, 8);
    block.produce(256);
    device->pumpAudio();
    EXPECT_EQ(static_cast<int32_t*>(infos[1].buffers[1])[0], static_cast<int32_t>(256 << 8 | 1));
}

TEST_F(BufferSwitchTest, ADamagedDriverHeaderReadsAsAnEmptyRing) {
    block.produce(1024);
    // Zero and anything above 32 channels is refused on each call, although 1024 frames are
    // waiting.
    for (uint32_t channels : {0u, 33u, 0xFFFFFFFFu}) {
        block.view->input.mChannelsPerFrame = channels;
        EXPECT_EQ(device->availableInput(), 0u) << channels;
    }
    block.view->input.mChannelsPerFrame = 2;
    // With the channel count valid again only the length is wrong: 2 * 65537 = 131074 samples
    // would run past the 131072 the ring holds.
    block.view->input.mMaxFrames = 65537;
    EXPECT_EQ(device->availableInput(), 0u);
    device->pumpAudio();
    EXPECT_TRUE(indexes.empty());
}

// A host that calls outputReady: after it has shown that it does, each switch waits (on the
// virtual clock) for the host's mark and writes the period's outputs only once it came.
class OutputReadyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(driver.init(nullptr));
        callbacks = {this, &OutputReadyTest::onSwitch, nullptr, nullptr, nullptr};
        ASSERT_EQ(driver.createStreamBuffers(infos, 2, 256, &callbacks), ASE_OK);
        ASSERT_EQ(driver.start(), ASE_OK);
        device->useDriverBlock(block.view.get(), &driver);
        device->clientBuffer().mTriggerFrames = 256;
        device->clientBuffer().triggerBase = 0;
        ClientAudioSM::init(device->clientBuffer().ring, 2, 44100);
    }
    void TearDown() override {
        device->useDriverBlock(nullptr, nullptr);
        driver.disposeBuffers();
    }
    static void onSwitch(void* user, int32_t, int32_t) {
        auto* self = static_cast<OutputReadyTest*>(user);
        ++self->switches;
        // Called inside the callback, the mark is already there when the switch comes to wait for
        // it. `answers` has no lock, so a test must not combine this with a late mark, which the
        // test thread pushes.
        if (self->readyInSwitch) self->answers.push_back(self->driver.outputReady());
    }
    // One period on the audio thread while the test moves time; `late` marks the outputs ready
    // after `lateAfter` of waiting.
    uint32_t period(bool late = false, std::chrono::milliseconds lateAfter = std::chrono::milliseconds(0)) {
        const uint32_t before = device->clientBuffer().ring.writeCount;
        block.produce(256);
        std::atomic<bool> done{false};
        // The thread is registered with the clock, so settle can tell when it has finished or is
        // waiting, and time moves only then.
        std::thread audio = platform::startRegisteredThread([&] {
            device->pumpAudio();
            done = true;
        });
        auto& c = clock.clock();
        c.settle();
        // The limit of 200 virtual ms leaves room for the switch's own 100 ms wait to run out.
        for (auto waited = std::chrono::milliseconds(0); !done && waited < std::chrono::milliseconds(200);
             waited += std::chrono::milliseconds(1)) {
            if (late && waited == lateAfter) {
                switchesAtMark = switches;
                answers.push_back(driver.outputReady());
            }
            c.advance(std::chrono::milliseconds(1));
            c.settle();
        }
        audio.join();
        // Read after the join, so the audio thread's writes are complete: 256 if the period was
        // written, 0 if not.
        return device->clientBuffer().ring.writeCount - before;
    }

    platform::Clock::VirtualScope clock; // first: the switch's waits run on it
    HVAsioDriver driver;
    HostCallbacks callbacks{};
    ASIOBufferInfo infos[2] = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
    DriverBlock block{2, 44100};
    std::unique_ptr<HVWinDevice> device = std::make_unique<HVWinDevice>(nullptr, "", 7);
    bool readyInSwitch = true;
    std::atomic<int> switches{0};
    int switchesAtMark = -1;
    std::vector<ASIOError> answers;
};

TEST_F(OutputReadyTest, TheFirstCallIsRefusedThenEachSwitchWaitsForTheHostsMark) {
    // The first call answers "not present"; the next one turns the mode on.
    EXPECT_EQ(period(), 256u);
    EXPECT_EQ(period(), 256u);
    EXPECT_EQ(answers, (std::vector<ASIOError>{ASE_NotPresent, ASE_OK}));
    EXPECT_TRUE(driver.usesOutputReady());

    // A period the host does not mark is not written, and the next switch waits for the mark
    // before it calls the host again.
    readyInSwitch = false;
    answers.clear();
    EXPECT_EQ(period(), 0u);
    // The mark at 20 ms only releases the wait for the previous period. The host is then called as
    // switch 4, gives no mark for that one, and so nothing is written.
    EXPECT_EQ(period(true, std::chrono::milliseconds(20)), 0u);
    EXPECT_EQ(switchesAtMark, 3) << "the host was not called before its mark";
    EXPECT_EQ(answers, (std::vector<ASIOError>{ASE_OK}));

    // Without a mark the switch gives up after 100 ms and runs on.
    const uint64_t start = clock.clock().nowMs();
    EXPECT_EQ(period(), 0u);
    const uint64_t waited = clock.clock().nowMs() - start;
    EXPECT_GE(waited, 100u);
    // Time moves in steps of 1 ms, so the loop may run slightly past the 100 ms.
    EXPECT_LE(waited, 102u);
    EXPECT_EQ(switches, 5);

    readyInSwitch = true;
    // One marked switch is enough for writing to resume after a timeout.
    EXPECT_EQ(period(), 256u);
}

TEST(HVAsioDriverBuffers, ChannelsRoundUpAndRecreatingBuffersClearsAPendingReset) {
    HVAsioDriver driver;
    ASSERT_TRUE(driver.init(nullptr));
    int32_t inputs = 0, outputs = 0, minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    driver.getChannels(inputs, outputs);
    EXPECT_EQ(inputs, 2);
    EXPECT_EQ(outputs, 2);
    driver.getBufferSize(minimum, maximum, preferred, granularity);
    EXPECT_EQ(minimum, preferred);
    EXPECT_EQ(maximum, preferred);
    EXPECT_EQ(granularity, 0);
    HostCallbacks callbacks{nullptr, nullptr, nullptr, nullptr, nullptr};
    ASIOBufferInfo infos[3] = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 5, {}}};
    // Minimum, maximum and preferred are equal and the granularity is 0, so exactly one size is
    // accepted and one frame more is refused.
    EXPECT_EQ(driver.createStreamBuffers(infos, 3, preferred + 1, &callbacks), ASE_InvalidParameter);
    ASSERT_EQ(driver.createStreamBuffers(infos, 3, preferred, &callbacks), ASE_OK);
    EXPECT_NE(infos[0].buffers[0], nullptr);
    EXPECT_EQ(infos[2].buffers[0], nullptr) << "a channel beyond the count gets no buffers";
    // Unlike channel 5, which succeeds with null buffers, a negative channel fails the whole call
    // and also takes down the buffers created before it.
    ASIOBufferInfo negative = {ASIOFalse, -1, {}};
    EXPECT_EQ(driver.createStreamBuffers(&negative, 1, preferred, &callbacks), ASE_InvalidParameter);
    EXPECT_FALSE(driver.isReady()) << "a failed creation disposes";

    EXPECT_EQ(driver.canSampleRate(44100), ASE_OK);
    EXPECT_EQ(driver.canSampleRate(48000), ASE_NoClock) << "without a device only 44.1 kHz";
    EXPECT_EQ(driver.setSampleRate(48000), ASE_NoClock);
    EXPECT_EQ(driver.setSampleRate(44100), ASE_OK);
}

} // namespace
