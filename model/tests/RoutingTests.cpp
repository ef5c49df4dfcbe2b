#include "model/MidiMessage.h"
#include "model/ParameterInstance.h"
#include "model/SectionParameter.h"
#include "model/tests/ModelRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

void route(CRemoteDevice& model, Bytes message, bool toDevice = true, int port = 2) {
    model.routeMidi(message.data(), int(message.size()), toDevice, 0, port);
}

Bytes parameterSysex(uint8_t page, uint8_t part, uint8_t parameter, uint8_t value) {
    return {0xF0, 0x00, 0x20, 0x33, 0x01, 0x00, page, part, parameter, value, 0xF7};
}

// The flip value of a parameter: its other end.
int otherEnd(CParameter* p, int part) {
    return p->getValue(part) == p->getMin(part) ? p->getMax(part) : p->getMin(part);
}

// A model whose first tick ended the initial synchronisation, with the test thread inside the
// host's processing call.
struct HostThreadRig : ModelRig {
    HostThreadRig() : ModelRig(0) {
        connectAndSettle();
        model->processAudio(nullptr, nullptr, 64, false, false); // the connect's all notes off
        device()->enterHostCall();
        clearSent();
    }
    std::vector<Bytes> packets() { return device()->packetSends; }
};

} // namespace

TEST(Routing, PartFilterAndMutingDecideWhatReachesTheDevice) {
    ModelRig rig(1); // four parts
    rig.connectAndSettle();
    rig.model->processAudio(nullptr, nullptr, 64, false, false); // the connect's all notes off
    ASSERT_FALSE(rig.model->getNotesMuted());
    ASSERT_FALSE(rig.model->isHoldingNotesBack());
    struct Case {
        Bytes message;
        bool muted, reaches;
    } cases[] = {
        {{0x95, 0x40, 0x64}, false, false}, // note on beyond the parts
        {{0x85, 0x40, 0x00}, false, true},  // note off always passes
        {{0xB5, 0x07, 0x64}, false, false}, {{0xE4, 0x00, 0x40}, false, false},
        {{0x93, 0x40, 0x64}, false, true},  {{0x90, 0x40, 0x64}, true, false},
        {{0x80, 0x40, 0x00}, true, false},  {{0xF8}, true, false},
        {{0xB0, 0x07, 0x64}, true, true},   {{0xC3, 0x05}, true, true},
    };
    for (const Case& c : cases) {
        rig.model->setNotesMuted(c.muted);
        rig.clearSent();
        route(*rig.model, c.message);
        EXPECT_EQ(rig.device()->sent == std::vector<Bytes>{c.message}, c.reaches) << int(c.message[0]);
    }

    // A mute sends All Notes Off on every channel once, with the host's first block once the unit
    // plays again, ahead of the keys still held.
    rig.model->setNotesMuted(false);
    rig.clearSent();
    rig.model->setNotesMuted(true);
    rig.model->setNotesMuted(true);
    EXPECT_TRUE(rig.device()->sent.empty()) << "not while the unit cannot play";
    rig.tick();
    rig.model->processAudio(nullptr, nullptr, 64, false, false);
    const std::vector<Bytes>& sent = rig.device()->sent;
    ASSERT_GE(sent.size(), 16u);
    EXPECT_EQ(sent[0], (Bytes{0xB0, 0x7B, 0x00}));
    EXPECT_EQ(sent[15], (Bytes{0xBF, 0x7B, 0x00}));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Bytes{0xB0, 0x7B, 0x00}), 1);
}

// Notes played before the unit plays: the keys still held when it does go out once, at the host's
// next block; notes released meanwhile, or ended by all notes off, do not.
TEST(Routing, KeysHeldUntilTheUnitPlaysSoundThenAndReleasedOnesDoNot) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    rig.tick();
    ASSERT_NE(rig.device(), nullptr);
    ASSERT_TRUE(model.isHoldingNotesBack());
    const Bytes before[] = {
        {0x90, 60, 100},                 // held
        {0x90, 62, 90},  {0x80, 62, 0},  // released
        {0x91, 64, 80},  {0x91, 64, 0},  // released by velocity 0
        {0x92, 65, 70},  {0xB2, 123, 0}, // ended by all notes off
        {0x93, 67, 70},  {0x93, 67, 71}, // struck again: the last velocity
    };
    for (const Bytes& m : before)
        route(model, m);
    rig.plugAndConnect();
    int ticks = 0;
    while (model.isHoldingNotesBack()) {
        route(model, {0x90, 72, 50}); // struck while the sound is on its way
        route(model, {0x80, 72, 0});
        ASSERT_LT(++ticks, 500);
        rig.tick();
    }
    auto notes = [&] {
        std::vector<Bytes> n;
        for (const Bytes& m : rig.device()->sent)
            if ((m[0] & 0xE0) == 0x80) n.push_back(m);
        return n;
    };
    EXPECT_TRUE(notes().empty()) << "nothing before the host's next block";
    rig.clearSent();
    model.processAudio(nullptr, nullptr, 64, false, false);
    EXPECT_EQ(notes(), (std::vector<Bytes>{{0x90, 60, 100}, {0x93, 67, 71}}));
    model.processAudio(nullptr, nullptr, 64, false, false);
    route(model, {0x80, 60, 0});
    EXPECT_EQ(notes().size(), 3u) << "sent once; the release follows";

    // Unplugged, the keys are kept again; an offline bounce drops them.
    rig.devices.removeUnit(7);
    rig.device()->reachable = false;
    rig.tick();
    ASSERT_TRUE(model.isHoldingNotesBack());
    route(model, {0x90, 48, 100});
    rig.clearSent();
    model.processAudio(nullptr, nullptr, 64, false, true);
    model.processAudio(nullptr, nullptr, 64, false, false);
    rig.device()->reachable = true;
    rig.connectAndSettle();
    ASSERT_FALSE(model.isHoldingNotesBack());
    model.processAudio(nullptr, nullptr, 64, false, false);
    EXPECT_TRUE(notes().empty());
}

// The host's thread never waits for the held-note lock. Another thread holds it while it strikes the
// held keys, and a state load mutes the unit meanwhile: the host's notes wait in order and go through
// at its next block. No key is lost or left sounding: the one the host still holds is struck once the
// unit plays again, the ones it let go are not.
TEST(Routing, TheHostsNotesDoNotWaitWhileAnotherThreadStrikesTheHeldKeys) {
    HostThreadRig rig;
    CRemoteDevice& model = *rig.model;
    RecordingDeviceObject& device = *rig.device();
    model.setNotesMuted(true);
    route(model, {0x90, 60, 100}); // held back
    rig.tick();
    ASSERT_FALSE(model.isHoldingNotesBack()) << "the unit plays; the key waits to be struck";
    rig.clearSent();

    std::atomic<bool> hostReady{false}, holding{false}, muted{false}, hostRouted{false}, letGo{false},
        otherDone{false};
    std::atomic<uint32_t> otherThread{0};
    device.onPush = [&] {
        if (GetCurrentThreadId() != otherThread.load()) return;
        holding = true;
        while (!letGo.load())
            std::this_thread::yield();
    };
    auto waitFor = [](const std::atomic<bool>& flag) {
        while (!flag.load())
            std::this_thread::yield();
    };
    std::thread host([&] {
        device.enterHostCall();
        hostReady = true;
        waitFor(muted);
        route(model, {0x90, 62, 90});
        route(model, {0x80, 62, 0});
        route(model, {0x80, 60, 0});
        hostRouted = true;
        waitFor(otherDone);
        model.processAudio(nullptr, nullptr, 64, false, false); // the next block
    });
    waitFor(hostReady);
    std::thread other([&] {
        otherThread = GetCurrentThreadId();
        route(model, {0x91, 64, 80}); // strikes the held keys first, under the lock
        otherDone = true;
    });
    waitFor(holding);
    model.setNotesMuted(true);
    muted = true;
    // Real time only bounds a failure: a host thread that waits for the lock does not get past it.
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (!hostRouted.load() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    const bool routedWhileHeld = hostRouted.load();
    letGo = true;
    other.join();
    host.join();
    device.onPush = nullptr;
    EXPECT_TRUE(routedWhileHeld) << "the host's thread waited for the held-note lock";

    auto notes = [&] {
        std::vector<Bytes> n;
        for (const Bytes& m : device.sent)
            if ((m[0] & 0xE0) == 0x80) n.push_back(m);
        return n;
    };
    EXPECT_EQ(notes(), (std::vector<Bytes>{{0x90, 60, 100}})) << "struck before the mute";
    rig.tick();
    ASSERT_FALSE(model.isHoldingNotesBack());
    model.processAudio(nullptr, nullptr, 64, false, false);
    EXPECT_EQ(notes(), (std::vector<Bytes>{{0x90, 60, 100}, {0x91, 64, 80}}));
    // The mute's all notes off went ahead of the key struck again.
    const std::vector<Bytes>& sent = device.sent;
    EXPECT_LT(std::find(sent.begin(), sent.end(), Bytes{0xB0, 0x7B, 0x00}) - sent.begin(),
              std::find(sent.begin(), sent.end(), Bytes{0x91, 64, 80}) - sent.begin());
    // Only the key still down is struck again after the next mute.
    rig.clearSent();
    model.setNotesMuted(true);
    rig.tick();
    model.processAudio(nullptr, nullptr, 64, false, false);
    EXPECT_EQ(notes(), (std::vector<Bytes>{{0x91, 64, 80}}));
}

// A state load mutes with all notes off on every channel, sent once the new sound has left the
// device object: the keys the host still holds, whenever it struck them, are struck again right
// after it, at the host's next block; keys it lets go meanwhile, or ends with its own
// all notes off, and the first channel after the plug-in's all sound off, stay silent.
TEST(Routing, KeysStillHeldWhenAStateLoadMutesAreStruckAgainAfterItsSound) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    rig.connectAndSettle();
    ASSERT_FALSE(model.isHoldingNotesBack());
    auto notes = [&] {
        std::vector<Bytes> n;
        for (const Bytes& m : rig.device()->sent)
            if ((m[0] & 0xE0) == 0x80) n.push_back(m);
        return n;
    };
    uint8_t* chunk = nullptr;
    const uint32_t length = model.saveState(&chunk);
    ASSERT_GT(length, 0u);
    const Bytes state(chunk, chunk + length);
    // Loads the state and runs until its sound has left, then gives the host one block.
    auto loadAndPlay = [&](const std::vector<Bytes>& whileMuted) {
        rig.clearSent();
        model.loadState(state.data(), uint32_t(state.size()));
        rig.tick();
        EXPECT_TRUE(model.getNotesMuted());
        for (const Bytes& m : whileMuted)
            route(model, m);
        for (int ticks = 0; model.getStateQueue().count() > 0; ++ticks) {
            ASSERT_LT(ticks, 500);
            rig.tick();
        }
        rig.device()->slowQueueFill = 3;
        rig.tick();
        EXPECT_TRUE(model.isHoldingNotesBack()) << "the sound has not left the device object";
        rig.device()->slowQueueFill = 0;
        rig.device()->bufferFill = CRemoteDevice::kIdleFillLimit;
        rig.tick();
        EXPECT_FALSE(model.isHoldingNotesBack()) << "short messages ahead of the notes do not hold them";
        rig.device()->bufferFill = 0;
        for (const Bytes& m : notes())
            EXPECT_FALSE((m[0] & 0xF0) == 0x90 && m[2] != 0) << "no key struck before the host's next block";
        model.processAudio(nullptr, nullptr, 64, false, false);
    };

    const Bytes played[] = {
        {0x90, 60, 100}, {0x91, 64, 80}, {0x92, 67, 70}, {0x93, 48, 90}, {0x90, 62, 50}, {0x80, 62, 0},
    };
    for (const Bytes& m : played)
        route(model, m);
    ASSERT_EQ(notes().size(), std::size(played)) << "the unit plays: straight through";
    ASSERT_NO_FATAL_FAILURE(loadAndPlay({
        {0x91, 64, 0},  // let go while muted
        {0xB2, 123, 0}, // the host's own all notes off
        {0x94, 50, 0},  // velocity 0 for a key never struck
    }));
    EXPECT_EQ(notes(), (std::vector<Bytes>{{0x90, 60, 100}, {0x93, 48, 90}}));
    const std::vector<Bytes>& sent = rig.device()->sent;
    const size_t muteAt = size_t(std::find(sent.begin(), sent.end(), Bytes{0xB0, 0x7B, 0x00}) - sent.begin());
    ASSERT_LE(muteAt + 16, sent.size());
    for (uint8_t channel = 1; channel < 16; ++channel)
        EXPECT_EQ(sent[muteAt + channel], (Bytes{uint8_t(0xB0 | channel), 0x7B, 0x00}));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Bytes{0xB0, 0x7B, 0x00}), 1)
        << "one all notes off per load";
    size_t firstDump = sent.size(), lastDump = 0, firstStruck = sent.size();
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].size() == size_t(CRemoteDevice::kDumpBytes)) {
            firstDump = std::min(firstDump, i);
            lastDump = i;
        }
        if ((sent[i][0] & 0xF0) == 0x90 && sent[i][2] != 0) firstStruck = std::min(firstStruck, i);
    }
    ASSERT_LT(firstDump, sent.size());
    EXPECT_GT(muteAt, lastDump) << "all notes off once the whole sound has left";
    EXPECT_EQ(firstStruck, muteAt + 16) << "struck again right after it";

    // Struck once; the release follows. The still-held key is struck again at the next load, the
    // released one is not.
    model.processAudio(nullptr, nullptr, 64, false, false);
    route(model, {0x80, 60, 0});
    EXPECT_EQ(notes().back(), (Bytes{0x80, 60, 0}));
    EXPECT_EQ(notes().size(), 3u);
    route(model, {0x90, 61, 100});
    model.sendAllSoundOff(0);
    ASSERT_NO_FATAL_FAILURE(loadAndPlay({}));
    EXPECT_EQ(notes(), (std::vector<Bytes>{{0x93, 48, 90}})) << "the first channel was silenced";

    // A key released before the host's next block, once the sound has left, is not struck first.
    rig.clearSent();
    model.loadState(state.data(), uint32_t(state.size()));
    for (int ticks = 0; model.getStateQueue().count() > 0 || model.isHoldingNotesBack(); ++ticks) {
        ASSERT_LT(ticks, 500);
        rig.tick();
    }
    route(model, {0x83, 48, 0});
    EXPECT_EQ(notes(), (std::vector<Bytes>{{0x83, 48, 0}}));
}

TEST(Routing, ControllerBurstOnTheProcessingThreadLeavesOncePerTwentyMilliseconds) {
    HostThreadRig rig;
    CRemoteDevice& model = *rig.model;
    auto& clock = rig.clock.clock();
    int collections = 0;
    for (int v = 0; v < 50; ++v) {
        route(model, {0xB0, 0x07, uint8_t(v)});
        if (v % 5 == 4) clock.advance(1ms); // 50 changes within 10 ms
        if (v % 10 == 0) collections += model.collectMidiForDevice(1000) > 0;
    }
    EXPECT_TRUE(rig.device()->sent.empty()) << "deferred, not pushed";
    ASSERT_EQ(rig.packets().size(), 1u);
    EXPECT_EQ(rig.packets()[0], (Bytes{0x2B, 0xB0, 0x07, 0x00})) << "the value current at the first fill";
    for (int ms = 10; ms < 20; ms += 2, clock.advance(2ms))
        EXPECT_EQ(model.collectMidiForDevice(1000), 0) << ms;
    clock.advance(20ms - 10ms - 10ms);
    ASSERT_EQ(model.collectMidiForDevice(1000), 4);
    EXPECT_EQ(rig.packets().back(), (Bytes{0x2B, 0xB0, 0x07, 49})) << "the last value";
    clock.advance(20ms);
    EXPECT_EQ(model.collectMidiForDevice(1000), 0);
    EXPECT_EQ(model.getPendingTable()[pendingEntryIndex(2, 0, 7)].listed, false) << "off the list again";
    EXPECT_EQ(rig.packets().size(), 2u);
    EXPECT_EQ(collections, 1);
}

TEST(Routing, WhatIsDeferredAndHowItLeaves) {
    HostThreadRig rig;
    CRemoteDevice& model = *rig.model;
    struct Case {
        Bytes message;
        Bytes packets; // empty: pushed at once
    } cases[] = {
        {{0xB0, 123, 0}, {}},
        {{0xB2, 120, 0}, {}},
        {{0xB0, 0, 0}, {}}, // a bank select goes before the program change behind it
        {{0xB3, 32, 2}, {}},
        {{0xC3, 5}, {}},
        {{0x90, 0x40, 0x64}, {}},
        {parameterSysex(0x70, 3, 0x28, 0x40), {0x2B, 0xB3, 0x28, 0x40}},
        {parameterSysex(0x71, 1, 0x30, 0x11), {0x2A, 0xA1, 0x30, 0x11}},
        {{0xA4, 0x3C, 0x22}, {0x2A, 0xA4, 0x3C, 0x22}},
        {parameterSysex(0x6E, 2, 0x05, 0x7F),
         {0x24, 0xF0, 0x00, 0x20, 0x24, 0x33, 0x01, 0x10, 0x24, 0x6E, 0x02, 0x05, 0x26, 0x7F, 0xF7, 0x00}},
        {parameterSysex(0x72, 15, 0x01, 0x02),
         {0x24, 0xF0, 0x00, 0x20, 0x24, 0x33, 0x01, 0x10, 0x24, 0x72, 0x0F, 0x01, 0x26, 0x02, 0xF7, 0x00}},
        {parameterSysex(0x6F, 16, 0x05, 0x01), {}}, // no part 16 in the table: at once
        {parameterSysex(0x6F, 1, 0x85, 0x01), {}},  // not a data byte: at once
        {parameterSysex(0x73, 1, 0x05, 0x01), {}},  // no pending page
    };
    for (const Case& c : cases) {
        rig.clearSent();
        rig.device()->packetSends.clear();
        route(model, c.message);
        model.collectMidiForDevice(1000);
        if (c.packets.empty()) {
            EXPECT_EQ(rig.device()->sent, std::vector<Bytes>{c.message}) << int(c.message[0]);
            EXPECT_TRUE(rig.packets().empty());
        } else {
            EXPECT_TRUE(rig.device()->sent.empty()) << int(c.message[6]);
            EXPECT_EQ(rig.packets(), std::vector<Bytes>{c.packets});
        }
        rig.clock.clock().advance(50ms);
        model.collectMidiForDevice(1000); // takes the entry off the list
    }
    // Another thread's edits go at once.
    rig.clearSent();
    std::thread([&] { route(model, {0xB1, 0x07, 0x10}); }).join();
    EXPECT_EQ(rig.device()->sent, (std::vector<Bytes>{{0xB1, 0x07, 0x10}}));
}

TEST(Routing, RefusedBytesAreOfferedAgainUnchangedAndTheBudgetHolds) {
    HostThreadRig rig;
    CRemoteDevice& model = *rig.model;
    rig.device()->acceptsPackets = false;
    route(model, {0xB0, 0x07, 0x11});
    route(model, parameterSysex(0x6E, 0, 0x10, 0x22));
    const int first = model.collectMidiForDevice(1000);
    ASSERT_EQ(first, 20);
    rig.device()->acceptsPackets = true;
    route(model, {0xB1, 0x07, 0x33});
    EXPECT_EQ(model.collectMidiForDevice(1000), first);
    ASSERT_EQ(rig.packets().size(), 2u);
    EXPECT_EQ(rig.packets()[1], rig.packets()[0]) << "the same bytes again, before anything new";
    EXPECT_EQ(model.collectMidiForDevice(1000), 4);
    EXPECT_EQ(rig.packets()[2], (Bytes{0x2B, 0xB1, 0x07, 0x33}));

    // A small budget takes what fits; at most 824 bytes leave in one fill.
    rig.clock.clock().advance(50ms);
    model.collectMidiForDevice(1000);
    for (uint8_t part = 0; part < 16; ++part)
        for (uint8_t p = 0; p < 8; ++p)
            route(model, parameterSysex(0x6F, part, p, 1));
    EXPECT_EQ(model.collectMidiForDevice(10), 0) << "no SysEx entry fits in 10 bytes";
    EXPECT_EQ(model.collectMidiForDevice(40), 32);
    EXPECT_EQ(model.collectMidiForDevice(5000), 816);
}

TEST(Routing, SingleDumpCancelsThePendingParametersOfItsPart) {
    HostThreadRig rig;
    CRemoteDevice& model = *rig.model;
    auto pendingFor = [&](Bytes dump) {
        rig.device()->packetSends.clear();
        route(model, {0xB1, 0x01, 0x05});                  // modulation: stays
        route(model, {0xB1, 0x40, 0x7F});                  // sustain: stays
        route(model, {0xB1, 0x07, 0x10});                  // volume: stays
        route(model, {0xB1, 0x4A, 0x10});                  // cutoff: cancelled
        route(model, {0xA1, 0x3C, 0x10});                  // poly pressure: cancelled
        route(model, parameterSysex(0x6E, 1, 0x20, 0x01)); // cancelled
        route(model, parameterSysex(0x6E, 2, 0x20, 0x01)); // another part: stays
        route(model, {0xB0, 0x4A, 0x10});                  // part 0
        route(model, dump, false, 0);
        model.collectMidiForDevice(1000);
        rig.clock.clock().advance(50ms);
        model.collectMidiForDevice(1000);
        rig.clock.clock().advance(50ms);
        model.collectMidiForDevice(1000);
        return rig.packets();
    };
    Bytes dump = renderedSingleDump(model, 1);
    ASSERT_EQ(dump.size(), 524u);
    dump[SingleDump::kBank] = 0;
    dump[SingleDump::kSlot] = 1;
    std::vector<Bytes> left = pendingFor(dump);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], (Bytes{0x2B, 0xB1, 0x01, 0x05, 0x2B, 0xB1, 0x40, 0x7F, 0x2B, 0xB1, 0x07,
                              0x10, 0x24, 0xF0, 0x00, 0x20, 0x24, 0x33, 0x01, 0x10, 0x24, 0x6E,
                              0x02, 0x20, 0x26, 0x01, 0xF7, 0x00, 0x2B, 0xB0, 0x4A, 0x10}));

    // A part byte of 16 or more addresses no pending part: nothing is cancelled.
    dump[SingleDump::kSlot] = 16;
    left = pendingFor(dump);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].size(), 4u * 6 + 16 * 2);

    // A dump for a bank slot cancels part 0's.
    dump[SingleDump::kBank] = 3;
    dump[SingleDump::kSlot] = 1;
    left = pendingFor(dump);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].size(), 4u * 5 + 16 * 2) << "only part 0's cutoff went";
}

// The load a host's program change asks for, 150 ms later. When the unit loaded that very patch at
// the change (its bank select: MSB 0, LSB = bank - 1) it is not sent again: the part's edit buffer
// is asked for. When the unit cannot have (a bank MSB it does not take) the patch goes, and the
// controllers the host played behind the change follow it. Either way they keep the host's values.
TEST(Routing, AProgramChangesLoadKeepsWhatTheUnitLoadedAndTheControllersPlayedBehindIt) {
    struct Case {
        const char* what;
        Bytes bankSelect;
        int bank;
        bool unitLoaded;
    } cases[] = {
        {"alone", {}, 1, true},
        {"after LSB 2", {0xB0, 0x20, 0x02}, 3, true},
        {"after MSB 1", {0xB0, 0x00, 0x01}, 2, false},
    };
    const Bytes request{0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x30, 0x00, 0x00, 0xF7};
    const Bytes pan{0xB0, 0x0A, 0x14}, expression{0xB0, 0x0B, 0x5A};
    for (const Case& c : cases) {
        HostThreadRig rig;
        CRemoteDevice& model = *rig.model;
        Bytes stored = renderedSingleDump(model, 0);
        stored[SingleDump::kBank] = uint8_t(c.bank);
        stored[SingleDump::kSlot] = 5;
        rig.librarian->devicePatches[{c.bank, 5}] = DevicePatch{stored, true, true, true, c.bank, 5};
        route(model, {0xB0, 0x01, 0x32}); // before the change: reset by the load
        if (!c.bankSelect.empty()) route(model, c.bankSelect);
        route(model, {0xC0, 0x05});
        route(model, pan);
        route(model, expression);
        rig.device()->hostThread = 0; // the host's call ended
        rig.clearSent();
        rig.tick(14);

        EXPECT_EQ(rig.param("Multi Part Parameter/Bank")->getPosition(0), c.bank - 1) << c.what;
        EXPECT_EQ(rig.param("Multi Part Parameter/Patch")->getPosition(0), 5) << c.what;
        const std::vector<Bytes>& sent = rig.device()->sent;
        const auto dump = std::find_if(sent.begin(), sent.end(), [](const Bytes& m) {
            return m.size() == 524 && m[SingleDump::kBank] == 0 && m[SingleDump::kSlot] == 0;
        });
        EXPECT_EQ(std::count(sent.begin(), sent.end(), request), c.unitLoaded ? 1 : 0) << c.what;
        EXPECT_EQ(dump != sent.end(), !c.unitLoaded) << c.what;
        if (!c.unitLoaded && dump != sent.end()) {
            EXPECT_NE(std::find(dump, sent.end(), pan), sent.end()) << c.what;
            EXPECT_NE(std::find(dump, sent.end(), expression), sent.end()) << c.what;
        }
        EXPECT_EQ(rig.param("Internal MIDI Standard Parameters/11 Expression")->getValue(0), 0x5A) << c.what;
        CParameter* modulation = rig.param("Internal MIDI Standard Parameters/01 Modulation Wheel");
        EXPECT_EQ(modulation->getValue(0), modulation->getDefault(0)) << c.what;
    }
}

// The pages of the pending table that are mapped (read or written at least once).
size_t pendingPagesMapped(CRemoteDevice& model) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    auto* table = reinterpret_cast<unsigned char*>(model.getPendingTable());
    const size_t bytes = kPendingEntries * sizeof(PendingParameterEntry);
    std::vector<unsigned char> resident((bytes + page - 1) / page);
    if (mincore(table, bytes, resident.data()) != 0) return SIZE_MAX;
    return size_t(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

TEST(Routing, DumpsOfEveryPartAtConnectLeaveThePendingTableUntouched) {
    HostThreadRig rig;
    CRemoteDevice& model = *rig.model;
    ASSERT_EQ(pendingPagesMapped(model), 0u) << "nothing deferred yet";
    for (uint8_t part = 0; part < 16; ++part) {
        Bytes dump = renderedSingleDump(model, part);
        dump[SingleDump::kBank] = 0;
        dump[SingleDump::kSlot] = part;
        route(model, dump, false, 0);
    }
    EXPECT_EQ(pendingPagesMapped(model), 0u) << "no part had anything to cancel";

    // Once a part deferred a message, its dump looks and cancels it.
    route(model, {0xB3, 0x4A, 0x10});
    EXPECT_GT(pendingPagesMapped(model), 0u);
    Bytes dump = renderedSingleDump(model, 3);
    dump[SingleDump::kBank] = 0;
    dump[SingleDump::kSlot] = 3;
    route(model, dump, false, 0);
    rig.device()->packetSends.clear();
    model.collectMidiForDevice(1000);
    EXPECT_TRUE(rig.packets().empty()) << "the cutoff was cancelled";
}

TEST(Routing, EditBufferDumpForALockedPartReachesTheDeviceMerged) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    const int part = 2;
    CParameter* member = visibleMember(model, "Locks/Filter 1", part);
    ASSERT_NE(member, nullptr);
    Bytes incoming = renderedSingleDump(model, part);
    incoming[SingleDump::kBank] = 0;
    incoming[SingleDump::kSlot] = part;
    fixSingleDumpChecksum(incoming.data(), int(incoming.size()));

    // Without a lock the dump passes unchanged; from the unit it does not go back.
    rig.clearSent();
    route(model, incoming);
    EXPECT_EQ(rig.device()->sent, std::vector<Bytes>{incoming});
    rig.clearSent();
    route(model, incoming, false, 0);
    EXPECT_TRUE(rig.device()->sent.empty());

    // The part keeps its own value in the locked section, whichever way the dump came.
    const int kept = otherEnd(member, part);
    member->setValue(part, kept, false);
    rig.param("Locks/Filter 1")->setPosition(part, 1, false);
    CMidiMessage* layout = model.findMidiMessage("OrvixNX_Singledump");
    ASSERT_NE(layout, nullptr);
    for (bool toDevice : {true, false}) {
        rig.clearSent();
        route(model, incoming, toDevice, 0);
        ASSERT_EQ(rig.device()->sent.size(), 1u) << toDevice;
        Bytes merged = rig.device()->sent[0];
        EXPECT_EQ(rig.device()->ports[0], 2);
        EXPECT_EQ(merged[10], 0x20);
        EXPECT_TRUE(checksumsValid(merged)) << "the sums cover the merged bytes";
        EXPECT_NE(merged, incoming);
        // Read back, the merged dump gives the locked member the part's value, not the incoming one.
        member->setValue(part, otherEnd(member, part), false);
        ASSERT_TRUE(layout->match(merged.data(), int(merged.size()), true));
        EXPECT_EQ(member->getValue(part), kept);
        Bytes plain = incoming;
        ASSERT_TRUE(layout->match(plain.data(), int(plain.size()), true));
        EXPECT_NE(member->getValue(part), kept);
        member->setValue(part, kept, false);
    }
    // Another part's dump is not touched.
    Bytes other = incoming;
    other[SingleDump::kSlot] = 3;
    rig.clearSent();
    route(model, other);
    EXPECT_EQ(rig.device()->sent, std::vector<Bytes>{other});
}

TEST(Routing, DumpsFromTheUnitLandInThePartWithTheirStates) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    const int part = 3;
    CParameter* p = visibleMember(model, "Locks/Filter 1", part);
    ASSERT_NE(p, nullptr);
    RecordingListener patchList;
    CParameter* currentPatch = model.getInternalParameters().currentPatch;
    ASSERT_NE(currentPatch, nullptr);
    currentPatch->addListener(&patchList);
    auto dumpWith = [&](int value) {
        const int old = p->getValue(part);
        p->setValue(part, value, false);
        Bytes d = renderedSingleDump(model, part);
        p->setValue(part, old, false);
        return d;
    };
    const int low = p->getMin(part), high = p->getMax(part);
    const Bytes a = dumpWith(low), b = dumpWith(high);
    p->setValue(part, high, false);

    EXPECT_EQ(model.getDumpState(part), 0);
    route(model, a, false, 0);
    EXPECT_EQ(p->getValue(part), high) << "applied on the timer";
    model.applyIncomingMidi();
    EXPECT_EQ(p->getValue(part), low);
    EXPECT_EQ(model.getDumpState(part), 1);
    EXPECT_EQ(Bytes(model.getLastSingleDump(part), model.getLastSingleDump(part) + 524), a);

    p->setValue(part, (low + high) / 2, false); // edited before the next dump
    const Bytes edited = renderedSingleDump(model, part);
    route(model, b, false, 0);
    model.applyIncomingMidi();
    EXPECT_EQ(p->getValue(part), high);
    EXPECT_EQ(model.getDumpState(part), 2);
    EXPECT_EQ(Bytes(model.getPreviousSingleDump(part), model.getPreviousSingleDump(part) + 524), edited)
        << "the sound the dump replaced";
    EXPECT_EQ(Bytes(model.getLastSingleDump(part), model.getLastSingleDump(part) + 524), b);
    EXPECT_EQ(model.getDumpState(2), 0) << "other parts untouched";
    currentPatch->removeListener(&patchList);
    (void)patchList;
}

TEST(Routing, TheIncomingRingTakesThreeWritersAndOneReader) {
    ModelRig rig(0, /*start=*/false);
    CRemoteDevice& model = *rig.model;
    constexpr int kPerWriter = 4000;
    std::atomic<int> running{3};
    auto writer = [&](uint8_t id) {
        for (int i = 0; i < kPerWriter; ++i) {
            const Bytes m = {0xF0, 0x7D, id, uint8_t(i >> 7), uint8_t(i & 0x7F), 0xF7};
            model.routeMidi(m.data(), int(m.size()), false, 0, id);
        }
        --running;
    };
    std::thread host(writer, 1), unit(writer, 2), editor(writer, 3);
    int next[4] = {};
    int read = 0;
    std::vector<uint8_t> m;
    int32_t port = 0;
    auto drain = [&] {
        while (model.getIncomingRing().read(m, port)) {
            ASSERT_EQ(m.size(), 6u);
            ASSERT_EQ(port, m[2]);
            ASSERT_EQ((m[3] << 7) | m[4], next[m[2]]) << "each writer's messages whole and in order";
            ++next[m[2]];
            ++read;
        }
    };
    while (running > 0)
        drain();
    host.join();
    unit.join();
    editor.join();
    drain();
    EXPECT_EQ(read, 3 * kPerWriter);
}

TEST(Routing, ProcessingWithAndWithoutAStreamingDevice) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    float left[8], right[8];
    float* outputs[6] = {left, right, nullptr, nullptr, nullptr, nullptr};
    std::fill(std::begin(left), std::end(left), 0.5f);
    std::fill(std::begin(right), std::end(right), 0.5f);
    model.processAudio(nullptr, outputs, 8, true, false);
    EXPECT_EQ(left[7], 0.0f) << "silence while the device does not stream";
    EXPECT_EQ(right[0], 0.0f);
    EXPECT_EQ(rig.device()->processed, 0);

    rig.device()->open = true;
    model.setDrivenByHost(false);
    model.processAudio(nullptr, outputs, 8, true, false);
    EXPECT_EQ(rig.device()->processed, 1);
    EXPECT_TRUE(model.isDrivenByHost());

    // Offline rendering mutes the notes once.
    rig.clearSent();
    model.processAudio(nullptr, outputs, 8, true, true);
    model.processAudio(nullptr, outputs, 8, true, true);
    EXPECT_TRUE(model.isOfflineRendering());
    EXPECT_EQ(rig.device()->sent.size(), 16u) << "All Notes Off on every channel";
    model.processAudio(nullptr, outputs, 8, true, false);
    EXPECT_FALSE(model.isOfflineRendering());
}
