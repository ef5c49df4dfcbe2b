// The plug-in's device object over the real driver and a virtual unit: the poll opens the wanted
// unit and starts its audio and MIDI, MIDI reaches the unit on the cables its length chooses and
// comes back to the model's queue, rate changes restart the stream, and a unit that goes is closed.
#include "ClientSupport.h"

#include "device/OrvixDeviceManager.h"
#include "device/OrvixDeviceObject.h"
#include "model/DeviceListEntry.h"
#include "platform/win32/Folders.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Version.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace clienttest {
namespace {

using Bytes = std::vector<uint8_t>;

class Listener : public CHardwareInterfaceListener {
public:
    void deviceAttached(CHardwareInterface*) override { ++attached; }
    void deviceDetached(CHardwareInterface*) override { ++detached; }
    std::atomic<int> attached{0}, detached{0};
};

// The model's queue for MIDI from the unit: messages with their cable.
class FromUnit : public CMidiQueue {
public:
    bool push(const uint8_t* data, uint32_t length, int, int port) override {
        std::lock_guard<std::mutex> lock(m_);
        messages.push_back({port, Bytes(data, data + length)});
        return true;
    }
    std::vector<std::pair<int, Bytes>> all() {
        std::lock_guard<std::mutex> lock(m_);
        return messages;
    }

private:
    std::mutex m_;
    std::vector<std::pair<int, Bytes>> messages;
};

// The pages of the encoder's two stages that are not in memory.
class StageView : public OrvixDeviceObject {
public:
    size_t missingStagePages() const { return missing(mPackets.get()) + missing(mSlowQueue.get()); }

private:
    static size_t missing(const uint8_t* stage) {
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        const uintptr_t begin = reinterpret_cast<uintptr_t>(stage) & ~(page - 1);
        const uintptr_t end = reinterpret_cast<uintptr_t>(stage) + kStageBytes;
        std::vector<unsigned char> resident((end - begin + page - 1) / page);
        if (mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0) return SIZE_MAX;
        return size_t(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return !(r & 1); }));
    }
};

Bytes sysex(size_t length, uint8_t fill) {
    Bytes m(length, fill);
    m.front() = 0xF0;
    m.back() = 0xF7;
    return m;
}

class DeviceObjectTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        auto view = std::make_unique<StageView>();
        stages = view.get();
        object = std::move(view);
        object->addListener(&listener);
        object->setDeviceMidiQueue(&fromUnit);
        object->setNumOutputs(6);
        object->setNumInputs(2);
        object->setBlockSize(512);
        object->setSampleRate(48000.0f);
    }
    void TearDown() override {
        if (object)
            call([this] {
                object->closeDevice();
                object->terminate();
                object.reset();
            });
        ClientTest::TearDown();
    }
    // Plugs a unit and connects to it as the model's timer does; `tookMs`: the virtual time of the
    // poll that opened it.
    void connect(sim::UnitConfig config = {}, uint64_t* tookMs = nullptr) {
        unit = std::make_shared<sim::Synthesizer>(config, brain);
        ASSERT_TRUE(call([this] { return object->initialize(); }));
        unitId = plug(unit);
        ASSERT_TRUE(runUntil([this] { return listener.attached > 0; }));
        DeviceInfoRecord info;
        ASSERT_TRUE(call([&] { return oc_getDeviceInfo(object.get(), 0, &info); }));
        std::memset(&wanted, 0, sizeof wanted);
        wanted.deviceId = info.deviceId;
        const uint64_t start = clock().nowMs();
        ASSERT_TRUE(poll());
        if (tookMs) *tookMs = clock().nowMs() - start;
    }
    bool poll() {
        return call([this] { return object->isConnected(&wanted); });
    }
    // A unit whose clock reads time stamps, stamped with a luxury latency of 3,072 samples,
    // connected and its start-up backlog sent.
    void connectStamping() {
        sim::UnitConfig config;
        config.inputSignal = sim::InputSignal::TimestampClock;
        object->setUseTimeStamps(true);
        object->setUseLuxuryLatency(true);
        object->setLuxuryLatencyOffset(3072);
        connect(config);
        call([this] { object->markMidiOutput(); });
        ASSERT_TRUE(pollUntil([&] { return !object->isMidiBacklogPending(); }));
    }
    // Polls every 20 ms (the model's timer) until `done` or the limit.
    bool pollUntil(const std::function<bool()>& done, int polls = 200) {
        for (int i = 0; i < polls && !done(); ++i) {
            poll();
            run(20ms);
        }
        return done();
    }
    // The host's side: `blocks` blocks of 512 frames, each prepared and processed on an audio
    // thread, the clock moving on by the block's length in between.
    void hostBlocks(int blocks, const std::function<void()>& beforeBlock = {}) {
        std::vector<float> in(512), out(6 * 512);
        const float* inputs[2] = {in.data(), in.data()};
        float* outputs[6];
        for (int c = 0; c < 6; ++c)
            outputs[c] = out.data() + c * 512;
        for (int b = 0; b < blocks; ++b) {
            std::thread audio([&] {
                if (beforeBlock) beforeBlock();
                object->prepareProcess(false);
                object->process(inputs, outputs, 512, true, false);
            });
            audio.join();
            settle();
            clock().advance(10667us);
        }
        settle();
    }
    // A unit opened while suspended, as at an insert, and the host's resume starting the stream in
    // the background; before the start is through, the host runs 16 blocks of 512 frames at once
    // on its audio thread (`pushes` is called before each block's processing), then the clock
    // moves on through 60 more.
    void playWhileTheStreamStarts(const std::function<void(int block)>& pushes) {
        sim::UnitConfig config;
        config.inputSignal = sim::InputSignal::TimestampClock;
        object->setUseTimeStamps(true);
        object->setUseLuxuryLatency(true);
        object->setLuxuryLatencyOffset(3072);
        object->suspend();
        connect(config);
        call([this] { object->resumeInBackground(); });
        ASSERT_TRUE(object->isSuspended());
        std::vector<float> in(512), out(6 * 512);
        const float* inputs[2] = {in.data(), in.data()};
        float* outputs[6];
        for (int c = 0; c < 6; ++c)
            outputs[c] = out.data() + c * 512;
        std::thread audio([&] {
            object->prepareProcess(false);
            for (int b = 0; b < 16; ++b) {
                pushes(b);
                object->process(inputs, outputs, 512, true, false);
            }
        });
        audio.join();
        EXPECT_TRUE(object->isSuspended()) << "the stream started before the host's blocks";
        hostBlocks(60);
    }
    // What the unit's brain got over the data pipe on `cable`.
    std::vector<Bytes> sysexOn(uint8_t cable) {
        std::vector<Bytes> messages;
        Bytes current;
        for (const auto& e : brain->events()) {
            if (e.path != sim::MidiPath::DataPipe || e.cable != cable || e.bytes.empty()) continue;
            if (e.bytes[0] == 0xF0)
                current.clear();
            else if (current.empty())
                continue; // not part of a system-exclusive message
            current.insert(current.end(), e.bytes.begin(), e.bytes.end());
            if (current.back() == 0xF7) {
                messages.push_back(current);
                current.clear();
            }
        }
        return messages;
    }

    Listener listener;
    FromUnit fromUnit;
    std::shared_ptr<sim::RecordingBrain> brain = std::make_shared<sim::RecordingBrain>();
    StageView* stages = nullptr;
    std::shared_ptr<sim::Synthesizer> unit;
    platform::usb::DeviceId unitId = 0;
    std::unique_ptr<OrvixDeviceObject> object;
    DeviceListEntry wanted;
};

TEST_F(DeviceObjectTest, ThePollOpensTheWantedUnitStartsItsStreamAndClosesItWhenItGoes) {
    connect();
    EXPECT_EQ(listener.attached, 1);
    EXPECT_TRUE(object->isOpen());
    EXPECT_TRUE(object->isAudioRunning());
    EXPECT_TRUE(object->isMidiRunning());
    EXPECT_FALSE(object->isSuspended());
    EXPECT_EQ(object->getBiosVersion(), 0);
    EXPECT_GT(object->getMidiOutPacketSize(), 0u);
    // Alone on the unit it is the master and asks for 128-frame periods at the folded host rate.
    EXPECT_TRUE(object->isPluginMaster());
    EXPECT_EQ(object->getUSBBlockSize(), 128);
    EXPECT_EQ(unit->sampleRate(), 48000u);
    EXPECT_EQ(object->getNumOutputs(), 6);
    EXPECT_EQ(object->getNumInputs(), 2);
    for (int kind : {1, 2, 3})
        EXPECT_FALSE(object->getConnectionState(kind)) << kind;
    const uint32_t before = object->getBufferSwitchCount();
    run(1000ms);
    EXPECT_NEAR(object->getBufferSwitchCount() - before, 48000 / 128, 3);
    const auto versions = call([this] { return object->getVersionStrings(); });
    EXPECT_NE(versions.kernelDriver, "0.0.0.0");
    EXPECT_EQ(versions.clientLibrary, "2.9.66.0");
    EXPECT_EQ(versions.asioLibrary, "n/a");
    EXPECT_EQ(versions.midiDriver, "1.0.64.0") << "no MIDI driver file here";
    // The MIDI driver's file lies in the system folder's drivers folder.
    char system[MAX_PATH];
    const UINT length = GetSystemDirectoryA(system, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, UINT(MAX_PATH));
    const std::string midiDriver = std::string(system, length) + "\\drivers\\oqxmidi.sys";
    win32::setFileVersion(midiDriver, win32::fixedFileInfo(1, 2, 3, 4));
    EXPECT_EQ(call([this] { return object->getVersionStrings(); }).midiDriver, "1.2.3.4");
    win32::clearFileVersion(midiDriver);

    // A new host rate restarts the stream at the unit's other rate; the same rate changes nothing.
    call([this] { object->setSampleRate(44100.0f); });
    EXPECT_EQ(object->getDeviceRate(), 44100u);
    EXPECT_EQ(unit->sampleRate(), 44100u);
    EXPECT_TRUE(object->isAudioRunning());
    EXPECT_TRUE(object->isMidiRunning());
    // The host repeating the rate and size in force stops nothing and waits for nothing.
    const auto start = clock().nowMs();
    call([this] {
        object->setSampleRate(44100.0f);
        object->setBlockSize(512);
        object->resume();
    });
    EXPECT_LE(clock().nowMs() - start, 10u);
    EXPECT_TRUE(object->isAudioRunning());
    EXPECT_TRUE(object->isMidiRunning());

    // The unit goes: the listeners hear it and the next poll closes.
    platform::Machine::get().bus().unplug(unitId);
    ASSERT_TRUE(runUntil([this] { return listener.detached > 0; }, 40000ms));
    EXPECT_EQ(listener.detached, 1);
    EXPECT_FALSE(poll());
    EXPECT_FALSE(object->isOpen());
    EXPECT_FALSE(object->isAudioRunning());
    EXPECT_TRUE(object->getConnectionState(3));
}

// Opening sets the unit's rate once and then waits only for what the unit answers: the stream's
// first period, not a fixed pause, and no second pause for the rate it already runs at.
// An object without a unit holds no page of the encoder's stages; once a unit opens, every page is in
// memory, so that the host's audio thread, which fills them, takes no first-touch fault there.
TEST_F(DeviceObjectTest, TheEncodersStagesAreInMemoryOnceAUnitOpens) {
    EXPECT_GT(stages->missingStagePages(), 0u);
    connect();
    EXPECT_EQ(stages->missingStagePages(), 0u);
}

TEST_F(DeviceObjectTest, OpeningWaitsForTheUnitsAnswersNotForFixedPauses) {
    uint64_t took = 0;
    connect({}, &took);
    EXPECT_TRUE(object->isAudioRunning());
    EXPECT_TRUE(object->isMidiRunning());
    EXPECT_EQ(unit->sampleRate(), 48000u);
    // 670 ms here: the rate's 250 ms, the 250 ms before the start and the two 20 ms around MIDI's
    // start; a second rate pause or a fixed 100 ms after the start would pass 750.
    EXPECT_LT(took, 750u);
}

// The host's resume leaves the unit's rate change and the stream's start to a thread of its own:
// the call returns at once, the host's blocks stay silent meanwhile, a note played meanwhile
// reaches the unit once MIDI runs, and the delay told at resume is that of the running stream.
TEST_F(DeviceObjectTest, TheHostsResumeReturnsBeforeTheUnitChangesItsRate) {
    // As in a host's insert: the unit opens while the host is suspended, then the host says its
    // rate and resumes.
    object->suspend();
    connect();
    ASSERT_TRUE(object->isOpen());
    EXPECT_FALSE(object->isAudioRunning());
    const uint32_t unitRate = unit->sampleRate();
    const uint32_t hostRate = unitRate == 48000 ? 44100 : 48000;
    call([&] { object->setSampleRate(static_cast<float>(hostRate)); });
    const uint64_t start = clock().nowMs();
    int told = 0;
    call([&] {
        object->resumeInBackground();
        told = object->getInitialDelay();
    });
    EXPECT_EQ(clock().nowMs(), start) << "the host's call waited on the unit";
    EXPECT_TRUE(object->isSuspended());
    EXPECT_FALSE(object->isAudioRunning());
    EXPECT_EQ(unit->sampleRate(), unitRate);
    EXPECT_NE(told, 0);

    // Blocks while the unit changes its rate: silence, and a note the host plays.
    const uint8_t note[3] = {0x90, 61, 100};
    std::vector<float> in(512), out(6 * 512, 1.0f);
    const float* inputs[2] = {in.data(), in.data()};
    float* outputs[6];
    for (int c = 0; c < 6; ++c)
        outputs[c] = out.data() + c * 512;
    std::thread audio([&] {
        object->setDirectWriterThread(GetCurrentThreadId());
        EXPECT_TRUE(object->push(note, 3, 0, 2));
        object->setDirectWriterThread(0);
        object->prepareProcess(false);
        object->process(inputs, outputs, 512, true, false);
    });
    audio.join();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(object->isSuspended()) << "the rate change takes the unit's time";

    ASSERT_TRUE(runUntil([this] { return !object->isSuspended(); }, 2000ms));
    EXPECT_TRUE(object->isAudioRunning());
    EXPECT_TRUE(object->isMidiRunning());
    EXPECT_EQ(unit->sampleRate(), hostRate);
    EXPECT_EQ(call([this] { return object->getInitialDelay(); }), told);
    hostBlocks(20);
    const auto& events = brain->events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) {
        return e.path == sim::MidiPath::DataPipe && e.bytes.size() >= 2 && e.bytes[0] == 0x90 &&
               e.bytes[1] == 61;
    })) << "the note played during the start never reached the unit";

    // A new rate or block size meanwhile waits for the start instead of racing it.
    call([&] {
        object->suspend();
        object->setSampleRate(static_cast<float>(unitRate));
        object->resumeInBackground();
        object->setBlockSize(256);
    });
    EXPECT_FALSE(object->isSuspended());
    EXPECT_EQ(unit->sampleRate(), unitRate);

    // The host's suspend and resume meanwhile wait for nothing (a host that removes the plug-in
    // suspends it first): a start the host suspended during ends with the object suspended, one it
    // resumed again ends running.
    call([&] {
        object->suspend();
        object->setSampleRate(static_cast<float>(hostRate));
        object->resumeInBackground();
    });
    ASSERT_TRUE(object->isStreamStarting());
    uint64_t at = clock().nowMs();
    call([&] { object->suspend(); });
    EXPECT_EQ(clock().nowMs(), at) << "the suspend waited for the start";
    ASSERT_TRUE(runUntil([this] { return !object->isStreamStarting(); }, 2000ms));
    EXPECT_TRUE(object->isAudioRunning());
    EXPECT_TRUE(object->isSuspended()) << "a start ended resumed for a suspended host";
    call([&] {
        object->setSampleRate(static_cast<float>(unitRate));
        object->resumeInBackground();
    });
    ASSERT_TRUE(object->isStreamStarting());
    at = clock().nowMs();
    call([&] {
        object->suspend();
        object->resumeInBackground();
    });
    EXPECT_EQ(clock().nowMs(), at) << "the suspend or the resume waited for the start";
    ASSERT_TRUE(runUntil([this] { return !object->isSuspended(); }, 2000ms));
    EXPECT_TRUE(object->isAudioRunning());
    EXPECT_EQ(unit->sampleRate(), unitRate);

    // A close during a start gives it up and closes.
    call([&] {
        object->suspend();
        object->setSampleRate(static_cast<float>(hostRate));
        object->resumeInBackground();
        object->closeDevice();
    });
    EXPECT_FALSE(object->isOpen());
    EXPECT_FALSE(object->isAudioRunning());
}

TEST_F(DeviceObjectTest, AfterTheBacklogShortSystemExclusiveGoesOnCableTwoAndLongOnCableThree) {
    connect();
    const Bytes twelve = sysex(12, 0x12), fourteen = sysex(14, 0x14);
    // Pushed from a thread that is not the direct writer: deferred until the idle poll's tick.
    std::thread([&] { EXPECT_TRUE(object->push(fourteen.data(), 14, 0, 2)); }).join();
    ASSERT_TRUE(pollUntil([&] { return !sysexOn(2).empty(); }));
    EXPECT_EQ(sysexOn(2), std::vector<Bytes>{fourteen}) << "during the backlog everything goes on cable 2";

    call([this] { object->markMidiOutput(); });
    ASSERT_TRUE(pollUntil([&] { return !object->isMidiBacklogPending(); }));
    brain->clear();
    std::thread([&] {
        EXPECT_TRUE(object->push(twelve.data(), 12, 0, 2));
        EXPECT_TRUE(object->push(fourteen.data(), 14, 0, 2));
    }).join();
    ASSERT_TRUE(pollUntil([&] { return !sysexOn(2).empty() && !sysexOn(3).empty(); }));
    EXPECT_EQ(sysexOn(2), std::vector<Bytes>{twelve});
    EXPECT_EQ(sysexOn(3), std::vector<Bytes>{fourteen});
    EXPECT_EQ(object->getBufferFill(), 0);

    // While idle, active sensing keeps the unit company every 300 ms.
    brain->clear();
    pollUntil([] { return false; }, 50);
    const auto sensing = brain->bytes(2);
    EXPECT_NEAR(std::count(sensing.begin(), sensing.end(), uint8_t(0xFE)), 1000 / 300, 1);
}

TEST_F(DeviceObjectTest, MidiFromTheUnitReachesTheModelsQueueWithItsCable) {
    connect();
    const Bytes note = {0x91, 64, 90}, dump = sysex(40, 0x05);
    ASSERT_TRUE(brain->send(0, note));
    ASSERT_TRUE(brain->send(1, dump));
    ASSERT_TRUE(pollUntil([&] { return fromUnit.all().size() >= 2; }));
    const auto got = fromUnit.all();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (std::pair<int, Bytes>{0, note}));
    EXPECT_EQ(got[1], (std::pair<int, Bytes>{1, dump}));
}

// The bank read asks for many patches at once: the unit answers them back to back, and every
// answer reaches the model whole and in order, the burst being larger than the driver's ring and
// the model taking them only at its next polls.
TEST_F(DeviceObjectTest, ABurstOfLongAnswersReachesTheModelWholeAndInOrder) {
    connect();
    constexpr int kAnswers = 128;
    std::vector<Bytes> sent;
    for (int i = 0; i < kAnswers; ++i) {
        Bytes dump = sysex(i % 2 ? 524 : 267, uint8_t(i & 0x7F));
        dump[1] = uint8_t(i & 0x7F);
        sent.push_back(dump);
        ASSERT_TRUE(brain->send(1, dump));
    }
    run(300ms);
    pollUntil([&] { return fromUnit.all().size() >= size_t(kAnswers); }, 1000);
    std::vector<Bytes> got;
    for (const auto& [cable, bytes] : fromUnit.all())
        got.push_back(bytes);
    ASSERT_EQ(got.size(), sent.size());
    for (int i = 0; i < kAnswers; ++i)
        EXPECT_EQ(got[i], sent[i]) << "answer " << i;
}

TEST_F(DeviceObjectTest, TheTimestampResetReachesTheUnitAndAStampedNoteWaitsInIt) {
    ASSERT_NO_FATAL_FAILURE(connectStamping());

    // A second of host blocks: the reset goes out 250 ms after the stream started, the unit's spike
    // comes back and fixes the clock offset.
    hostBlocks(100);
    EXPECT_EQ(unit->timestampClock().resets(), 1u);
    EXPECT_TRUE(object->isSyncValid());

    // A note-on from the host's thread: stamped ahead by the time-stamp latency, held by the unit
    // until then, and its tone starts at the stamped sample.
    const uint8_t note[3] = {0x90, 60, 100};
    const size_t stampsBefore = unit->timestampClock().stamps().size();
    hostBlocks(1, [&] {
        object->setDirectWriterThread(GetCurrentThreadId());
        EXPECT_TRUE(object->push(note, 3, 100, 2));
    });
    hostBlocks(50);
    const auto clock = unit->timestampClock();
    ASSERT_EQ(clock.stamps().size(), stampsBefore + 1);
    const auto stamp = clock.stamps().back();
    EXPECT_GT(stamp.due, stamp.receivedAt + 2000) << "luxury latency: played well after it arrived";
    ASSERT_EQ(clock.tones().size(), 1u);
    EXPECT_EQ(clock.tones()[0].start, stamp.due);
    EXPECT_TRUE(object->isSyncValid());
    // The first stamp after the synchronisation is no step back against one made before it.
    EXPECT_EQ(clock.resets(), 1u);
}

// Right after connecting a host may leave the plug-in idle for a while: no blocks, the rings' read
// position stands still while the unit plays on. What the plug-in sends meanwhile by itself
// (active sensing, dumps) goes at once: stamped from the still read position, the unit read a
// message as up to 8,192 samples ahead and held the dumps behind it. The host's first note after
// the idle time keeps its latency.
TEST_F(DeviceObjectTest, NothingThePlugInSendsBeforeTheHostReadsIsHeldByTheUnit) {
    ASSERT_NO_FATAL_FAILURE(connectStamping());
    // The unit's clock is found without the host (the idle poll sends the counter reset).
    ASSERT_TRUE(pollUntil([&] { return object->isSyncValid(); }));

    // Three seconds idle: ten active-sensing messages, whose places in the stamps' lap cover it
    // whole, and a dump every 20 ms, each of which reaches the unit by the poll after the next.
    for (int i = 0; i < 150; ++i) {
        Bytes dump = sysex(20, uint8_t(i & 0x7F));
        std::thread([&] { EXPECT_TRUE(object->push(dump.data(), uint32_t(dump.size()), 0, 2)); }).join();
        poll();
        run(20ms);
        poll();
        run(20ms);
        const auto got = sysexOn(3);
        ASSERT_FALSE(got.empty()) << "dump " << i << " was held by the unit";
        ASSERT_EQ(got.back(), dump) << "dump " << i << " was held by the unit";
    }
    const auto idle = unit->timestampClock();
    for (const auto& stamp : idle.stamps())
        EXPECT_LE(stamp.due, stamp.receivedAt + 64)
            << "a message stamped while the host was idle was held " << stamp.due - stamp.receivedAt;

    const uint8_t note[3] = {0x90, 60, 100};
    const size_t stampsBefore = idle.stamps().size();
    hostBlocks(20);
    hostBlocks(1, [&] {
        object->setDirectWriterThread(GetCurrentThreadId());
        EXPECT_TRUE(object->push(note, 3, 100, 2));
    });
    hostBlocks(50);
    const auto clock = unit->timestampClock();
    ASSERT_GT(clock.stamps().size(), stampsBefore);
    const auto stamp = clock.stamps().back();
    EXPECT_GT(stamp.due, stamp.receivedAt + 2000) << "the note lost its latency";
    ASSERT_EQ(clock.tones().size(), 1u);
    EXPECT_EQ(clock.tones()[0].start, stamp.due);
}

// The host's note that comes while the stream starts in the background waits for the unit's clock
// and is stamped for its place; one whose place passed meanwhile (here the host ran on through
// 8,192 frames of blocks, and the unit's clock was found some 7,000 frames later) is struck at
// once: stamped for its place, it lay more than half the stamp's range back and the unit held it
// for 4,244 samples, most of a lap.
TEST_F(DeviceObjectTest, ANoteWhosePlacePassedWhileTheStreamStartedIsStruckAtOnce) {
    const uint8_t note[3] = {0x90, 60, 100};
    playWhileTheStreamStarts([&](int block) {
        if (block == 0) EXPECT_TRUE(object->push(note, 3, 100, 2));
    });
    const auto clock = unit->timestampClock();
    ASSERT_EQ(clock.stamps().size(), 1u);
    ASSERT_EQ(clock.tones().size(), 1u);
    const auto stamp = clock.stamps()[0];
    EXPECT_LE(stamp.due, stamp.receivedAt + 256) << "held " << stamp.due - stamp.receivedAt << " samples";
    EXPECT_EQ(clock.tones()[0].start, stamp.due);
}

// A note and its release that both waited past their places while the stream started: the note
// is struck at once and its release keeps the note's length behind it; both struck at once, the
// note was never heard (a fresh instance's first note in a real host).
TEST_F(DeviceObjectTest, ANoteWhosePlacePassedWhileTheStreamStartedKeepsItsLength) {
    constexpr int kLength = 512; // the release's place passed too
    const uint8_t on[3] = {0x90, 60, 100}, off[3] = {0x80, 60, 0};
    playWhileTheStreamStarts([&](int block) {
        if (block == 0) EXPECT_TRUE(object->push(on, 3, 100, 2));
        if (block == kLength / 512) EXPECT_TRUE(object->push(off, 3, 100, 2));
    });
    const auto clock = unit->timestampClock();
    ASSERT_EQ(clock.stamps().size(), 2u);
    ASSERT_EQ(clock.tones().size(), 1u);
    const auto tone = clock.tones()[0];
    EXPECT_LE(tone.start, clock.stamps()[0].receivedAt + 256) << "the note was held";
    ASSERT_NE(tone.end, sim::TimestampClock::kOpen);
    EXPECT_NEAR(double(tone.end - tone.start), kLength, 128.0) << "the release did not keep its distance";
}

// A unit that never answers the counter reset (its test signal carries no spike): the host's note
// waits for the clock half a second at most, then goes unstamped.
TEST_F(DeviceObjectTest, ANoteWaitsNoLongerThanHalfASecondForAClockThatDoesNotComeBack) {
    object->setUseTimeStamps(true);
    object->setUseLuxuryLatency(true);
    object->setLuxuryLatencyOffset(3072);
    object->suspend();
    connect();
    call([this] { object->resumeInBackground(); });
    const uint8_t note[3] = {0x90, 62, 100};
    hostBlocks(1, [&] {
        object->setDirectWriterThread(GetCurrentThreadId());
        EXPECT_TRUE(object->push(note, 3, 100, 2));
    });
    auto arrived = [this] {
        const auto& events = brain->events();
        return std::any_of(events.begin(), events.end(), [](const auto& e) {
            return e.path == sim::MidiPath::DataPipe && e.bytes.size() >= 2 && e.bytes[0] == 0x90 &&
                   e.bytes[1] == 62;
        });
    };
    hostBlocks(28); // 0.31 s of host frames
    EXPECT_TRUE(object->isAudioRunning());
    EXPECT_FALSE(arrived()) << "the note did not wait for the unit's clock";
    hostBlocks(24); // 0.56 s
    EXPECT_TRUE(arrived()) << "the note waited for good";
    EXPECT_FALSE(object->isSyncValid());
}

TEST_F(DeviceObjectTest, AUnitInItsBootLoaderIsOpenedWithoutMidi) {
    sim::UnitConfig config;
    config.mode = sim::Mode::BootLoader;
    connect(config);
    EXPECT_TRUE(object->isOpen());
    EXPECT_TRUE(object->isUnitInUpdateMode());
    EXPECT_NE(object->getBiosVersion(), 0);
    EXPECT_FALSE(object->isMidiRunning());
}

// The process's one device manager, refreshed by every poll, outlives the machine: when the next
// test of the same process makes a machine of its own, the manager registers there again and lists
// that machine's unit.
TEST_F(DeviceObjectTest, TheProcessesDeviceManagerListsTheUnitOfTheNextMachine) {
    auto listedSerial = [this] {
        return call([] {
            OrvixDeviceManager& manager = OrvixDeviceManager::instance();
            manager.refresh();
            manager.lockList();
            const DeviceListEntry* e = manager.getEntryCount() == 1 ? manager.getEntry(0) : nullptr;
            std::string serial = e && e->status == DeviceListEntry::kReady ? e->serialNumber : "";
            manager.unlockList();
            return serial;
        });
    };
    auto waitListed = [&](const std::string& serial) {
        for (int i = 0; i < 50 && listedSerial() != serial; ++i)
            run(100ms);
        return listedSerial() == serial;
    };
    sim::UnitConfig config;
    config.serial = "DD000000001";
    ASSERT_NO_FATAL_FAILURE(connect(config));
    ASSERT_TRUE(waitListed("DD000000001"));

    TearDown();
    SetUp();
    listener.attached = 0;
    config.serial = "DD000000002";
    ASSERT_NO_FATAL_FAILURE(connect(config));
    EXPECT_TRUE(object->isOpen());
    EXPECT_TRUE(waitListed("DD000000002"));
    EXPECT_TRUE(call([] { return OrvixDeviceManager::instance().isRegistered(); }));
}

} // namespace
} // namespace clienttest
