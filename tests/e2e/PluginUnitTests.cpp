// A host linked with the plug-in code (a dlopen'ed library would run its own copy of the stand-ins),
// on the virtual clock, with a virtual Orvix NX plugged: the plug-in connects through the driver,
// reports the unit's latency, and what the host plays reaches the unit's MIDI brain.
#include "device/OrvixDeviceManager.h"
#include "device/OrvixDeviceObject.h"
#include "model/DeviceObjectInterface.h"
#include "model/DeviceRetirement.h"
#include "model/Parameter.h"
#include "model/RemoteDevice.h"
#include "platform/clock/Clock.h"
#include "platform/usb/Machine.h"
#include "platform/win32/Registry.h"
#include "plugin/PlugInDevices.h"
#include "plugin/PlugInPreferences.h"
#include "plugin/PlugInProcess.h"
#include "plugin/tests/PlugInTestHost.h"
#include "sim/MidiBrain.h"
#include "sim/Synthesizer.h"
#include "tests/e2e/PartSoundOrder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace plugtest;
using namespace std::chrono_literals;

namespace {

struct PluginWithUnit : testing::Test {
    platform::Clock::VirtualScope clock;
    RecordingHost host;
    std::shared_ptr<sim::RecordingBrain> brain = std::make_shared<sim::RecordingBrain>();

    void SetUp() override {
        installPlugInDevices();
        platform::Machine::get().bus().plug(std::make_shared<sim::Synthesizer>(sim::UnitConfig{}, brain));
        // The unit enumerates and the driver starts it before the host loads the plug-in.
        for (int i = 0; i < 20; ++i) {
            clock.clock().settle();
            clock.clock().advance(10ms);
        }
        clock.clock().settle();
    }
    void TearDown() override {
        // A plug-in closed a moment ago still lets its unit settle on a thread of its own.
        for (int i = 0; i < 1000 && !DeviceRetirement::idle(); ++i) {
            clock.clock().settle();
            clock.clock().advance(10ms);
        }
        EXPECT_TRUE(DeviceRetirement::idle()) << "a closed unit never went";
        clock.clock().settle();
        platform::Machine::shutdown();
    }
    // Every byte the brain got over the data pipe, whatever the cable.
    std::vector<uint8_t> received() const {
        std::vector<uint8_t> bytes;
        for (const auto& e : brain->events())
            if (e.path == sim::MidiPath::DataPipe) bytes.insert(bytes.end(), e.bytes.begin(), e.bytes.end());
        return bytes;
    }
    // A host call that waits for the unit (opening polls it, resuming restarts its stream), made
    // while the virtual clock moves on.
    void whileTimePasses(const std::function<void()>& call) {
        plugtest::whileTimePasses(clock.clock(), call);
    }
    // One 512-frame block on an audio thread, with the virtual clock moving on by its length.
    void block(PlugIn& p, double samplePos, bool playing, VstEvents* events = nullptr, VstInt32 flags = 0) {
        host.time.samplePos = samplePos;
        host.time.sampleRate = 48000.0;
        host.time.ppqPos = samplePos / 48000.0 * 2.0;
        host.time.tempo = 120.0;
        host.time.flags = kVstPpqPosValid | kVstTempoValid | (playing ? kVstTransportPlaying : 0) | flags;
        Buffers out(6, 512);
        onAudioThread([&] {
            if (events) p.call(effProcessEvents, 0, 0, events);
            p.effect->processReplacing(p.effect, nullptr, out.get(), 512);
        });
        clock.clock().advance(std::chrono::microseconds(10667));
    }
};

TEST_F(PluginWithUnit, ConnectsReportsTheLatencyAndPlaysIntoTheUnit) {
    // Creating the plug-in registers it with the device manager, which identifies the unit.
    std::unique_ptr<PlugIn> plugIn;
    whileTimePasses([&] { plugIn = std::make_unique<PlugIn>(0); });
    PlugIn& p = *plugIn;
    ASSERT_TRUE(p);
    EXPECT_TRUE(OrvixDeviceManager::instance().isRegistered());
    EXPECT_EQ(std::string(OrvixDeviceManager::instance().applicationName()).rfind("Orvix Control in ", 0),
              0u);
    whileTimePasses([&] { p.start(48000.0f, 512); });
    CRemoteDevice* model = p->getRemoteDevice();
    for (int i = 0; i < 250 && !model->isCommunicating(); ++i) {
        clock.clock().advance(20ms);
        clock.clock().settle();
    }
    ASSERT_NE(model->getDeviceObject(), nullptr);
    ASSERT_TRUE(model->isCommunicating());

    whileTimePasses([&] {
        p.call(effMainsChanged, 0, 0);
        p.call(effMainsChanged, 0, 1);
    });
    EXPECT_EQ(p.effect->initialDelay, 4096);

    // The model's start-up traffic (its state for the unit) leaves while the host is idle.
    CDeviceObjectInterface* device = model->getDeviceObject();
    for (int i = 0; i < 1000 && (device->isMidiBacklogPending() || device->getBufferFill() > 0); ++i) {
        clock.clock().advance(20ms);
        clock.clock().settle();
    }
    EXPECT_FALSE(device->isMidiBacklogPending());
    EXPECT_EQ(device->getBufferFill(), 0);

    // Notes in order.
    std::vector<VstMidiEvent> notes;
    for (int i = 0; i < 8; ++i)
        notes.push_back(VstMidiEvent{kVstMidiType,
                                     sizeof(VstMidiEvent),
                                     i * 50,
                                     0,
                                     0,
                                     0,
                                     {char(i % 2 ? 0x80 : 0x90), char(60 + i / 2), char(i % 2 ? 0 : 100), 0},
                                     0,
                                     0,
                                     0,
                                     0});
    std::vector<uint8_t> storage(sizeof(VstEvents) + notes.size() * sizeof(VstEvent*));
    auto* events = reinterpret_cast<VstEvents*>(storage.data());
    events->numEvents = VstInt32(notes.size());
    VstEvent** slots = events->events; // room for every note beyond the declared two
    for (size_t i = 0; i < notes.size(); ++i)
        slots[i] = reinterpret_cast<VstEvent*>(&notes[i]);
    brain->clear();
    block(p, 0, false, events);
    for (int i = 0; i < 20; ++i)
        block(p, 512.0 * (i + 1), false);
    std::vector<uint8_t> expected;
    for (const VstMidiEvent& n : notes)
        expected.insert(expected.end(),
                        {uint8_t(n.midiData[0]), uint8_t(n.midiData[1]), uint8_t(n.midiData[2])});
    // The notes, among what the model itself sends meanwhile (its requests to the unit).
    std::vector<uint8_t> got;
    for (const auto& e : brain->events())
        if (e.path == sim::MidiPath::DataPipe && !e.bytes.empty() && (e.bytes[0] & 0xE0) == 0x80)
            got.insert(got.end(), e.bytes.begin(), e.bytes.end());
    EXPECT_EQ(got, expected);

    // One second playing at 120 bpm: 48 clocks; then the stop.
    brain->clear();
    double position = 0;
    for (int i = 0; i < 94; ++i, position += 512)
        block(p, position, true);
    const auto bytes = received();
    EXPECT_NEAR(std::count(bytes.begin(), bytes.end(), uint8_t(0xF8)), 48, 1);
    brain->clear();
    block(p, position, false, nullptr, kVstTransportChanged);
    block(p, position, false);
    const auto stop = received();
    EXPECT_NE(std::find(stop.begin(), stop.end(), uint8_t(0xFC)), stop.end());
    closeWhileTimePasses(p, clock.clock());
}

// A value the host sets the moment open returns (the second part's cutoff, host index 6) is kept
// through the start-up, whose sound for every part is still on its way to the unit (or not yet
// made: the unit connects on the poll), and is what the unit holds in the end: the last word it
// gets of it, or the part's dump that comes after it carries it.
TEST_F(PluginWithUnit, AValueSetRightAfterOpenIsKeptAndReachesTheUnitAfterTheStartUpSound) {
    std::unique_ptr<PlugIn> plugIn;
    whileTimePasses([&] { plugIn = std::make_unique<PlugIn>(0); });
    PlugIn& p = *plugIn;
    whileTimePasses([&] { p.start(48000.0f, 512); });
    p.effect->setParameter(p.effect, 6, 0.25f);
    CRemoteDevice* model = p->getRemoteDevice();
    for (int i = 0; i < 250 && !model->isCommunicating(); ++i) {
        clock.clock().advance(20ms);
        clock.clock().settle();
    }
    ASSERT_TRUE(model->isCommunicating());
    CDeviceObjectInterface* device = model->getDeviceObject();
    for (int i = 0; i < 1000 && (model->getStateQueue().count() > 0 || device->isMidiBacklogPending() ||
                                 device->getBufferFill() > 0);
         ++i) {
        clock.clock().advance(20ms);
        clock.clock().settle();
    }
    EXPECT_NEAR(p.effect->getParameter(p.effect, 6), 0.25f, 0.5f / 127);
    const e2e::PartSound sound = e2e::lastPartSound(*brain, 1, 39);
    EXPECT_EQ(sound.held(), 32) << (sound.dumpLast ? "the part's dump came last" : "the change came last");
    closeWhileTimePasses(p, clock.clock());
}

// A host that automates a parameter in every block from the insert on (a ramp drawn over the
// song's start) sets it while the start-up's sound is on its way: each value follows the sound
// once, and the notes played meanwhile sound once it has arrived, not only after the ramp ends.
TEST_F(PluginWithUnit, NotesSoundOnceTheStartUpSoundArrivedWhileTheHostAutomatesEveryBlock) {
    std::unique_ptr<PlugIn> plugIn;
    whileTimePasses([&] { plugIn = std::make_unique<PlugIn>(0); });
    PlugIn& p = *plugIn;
    whileTimePasses([&] { p.start(48000.0f, 512); });
    CRemoteDevice* model = p->getRemoteDevice();
    VstMidiEvent note{kVstMidiType, sizeof(VstMidiEvent), 0, 0, 0, 0, {char(0x90), 64, 100, 0}, 0, 0, 0, 0};
    VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<VstEvent*>(&note);
    auto noteArrived = [&] {
        for (const auto& e : brain->events())
            if (e.path == sim::MidiPath::DataPipe && e.bytes.size() >= 2 && e.bytes[0] == 0x90 && e.bytes[1] == 64)
                return true;
        return false;
    };
    // About 20 s of blocks: the connect, the sound, and the note struck 5 s after the connect.
    int connectedAt = -1;
    bool arrived = false;
    for (int i = 0; i < 1900 && !arrived; ++i) {
        if (connectedAt < 0 && model->isCommunicating()) connectedAt = i;
        const bool strike = connectedAt >= 0 && i == connectedAt + 470;
        onAudioThread([&] { p.effect->setParameter(p.effect, 6, float(i % 100) / 99.0f); });
        block(p, 512.0 * i, true, strike ? &events : nullptr);
        clock.clock().settle();
        arrived = connectedAt >= 0 && i > connectedAt + 470 && noteArrived();
    }
    ASSERT_GE(connectedAt, 0) << "the unit never connected";
    EXPECT_TRUE(arrived) << "the note never reached the unit while the host automated";
    EXPECT_FALSE(model->isHoldingNotesBack());
    closeWhileTimePasses(p, clock.clock());
}

} // namespace

namespace {

// The unit's settings are kept in its own key below the plug-in's, named by its serial: written
// when the plug-in lets the unit go, read back when it connects again.
TEST_F(PluginWithUnit, TheUnitsSettingsAreKeptUnderItsSerial) {
    std::string serial;
    for (auto id : platform::Machine::get().bus().devices())
        if (auto unit =
                std::dynamic_pointer_cast<sim::Synthesizer>(platform::Machine::get().bus().device(id)))
            serial = unit->config().serial;
    ASSERT_FALSE(serial.empty());
    int ioConfiguration = -1;
    auto connectAndClose = [&] {
        std::unique_ptr<PlugIn> plugIn;
        whileTimePasses([&] { plugIn = std::make_unique<PlugIn>(0); });
        whileTimePasses([&] { plugIn->start(48000.0f, 512); });
        CRemoteDevice* model = (*plugIn)->getRemoteDevice();
        for (int i = 0; i < 250 && !model->isCommunicating(); ++i) {
            clock.clock().advance(20ms);
            clock.clock().settle();
        }
        EXPECT_TRUE(model->isCommunicating());
        if (CParameter* io = model->findParameter("Global USB/Orvix Control USB IO Configuration"))
            ioConfiguration = io->getValue(0);
        whileTimePasses([&] { plugIn.reset(); });
        // The model lets the unit go, writing its key, on the retirement thread.
        for (int i = 0; i < 1000 && !DeviceRetirement::idle(); ++i) {
            clock.clock().settle();
            clock.clock().advance(10ms);
        }
    };
    auto value = [&](const char* name) {
        HKEY key = nullptr;
        const std::string path = std::string(kPlugInPreferenceKey) + "\\" + serial;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return std::string("<no key>");
        char data[1024] = {};
        DWORD type = 0, size = sizeof data;
        const LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        return result == ERROR_SUCCESS && type == REG_SZ ? std::string(data) : std::string("<no value>");
    };
    connectAndClose();
    const std::string signature = value("FLSH");
    EXPECT_NE(signature, "<no key>");
    EXPECT_NE(signature, "<no value>");
    EXPECT_FALSE(signature.empty());

    EXPECT_EQ(ioConfiguration, 0);

    // What the next connection reads: the IO configuration stored for this unit.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, (std::string(kPlugInPreferenceKey) + "\\" + serial).c_str(), 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    const BYTE one[4] = {1, 0, 0, 0};
    ASSERT_EQ(RegSetValueExA(key, "IO Configuration", 0, REG_QWORD, one, sizeof one), ERROR_SUCCESS);
    RegCloseKey(key);
    connectAndClose();
    EXPECT_EQ(ioConfiguration, 1);
    EXPECT_EQ(value("FLSH"), signature);
}

} // namespace

namespace {

// A host deletes the instance that drives the unit while another plays with its editor open: the
// deleted model is torn down on the retirement thread beside the message thread's polls and editor
// ticks and the other instance's audio thread (ThreadSanitizer's run watches them meet), and once
// it let the unit go, the other instance takes it.
TEST_F(PluginWithUnit, AnInstanceDeletedWhileAnotherPlaysWithItsEditorOpenHandsTheUnitOn) {
    std::unique_ptr<PlugIn> a, b;
    whileTimePasses([&] { a = std::make_unique<PlugIn>(0); });
    whileTimePasses([&] { a->start(48000.0f, 512); });
    CRemoteDevice* first = (*a)->getRemoteDevice();
    for (int i = 0; i < 250 && !first->isCommunicating(); ++i) {
        clock.clock().advance(20ms);
        clock.clock().settle();
    }
    ASSERT_TRUE(first->isCommunicating());
    whileTimePasses([&] { b = std::make_unique<PlugIn>(0); });
    whileTimePasses([&] { b->start(48000.0f, 512); });
    CRemoteDevice* second = (*b)->getRemoteDevice();
    ASSERT_FALSE(second->isCommunicating()); // the unit is the first one's
    ASSERT_EQ(b->call(effEditOpen), 1);
    // The first instance drives the unit: its release waits for the unit to settle.
    for (int i = 0; i < 4; ++i)
        block(*a, 512.0 * i, true);

    // The second instance's audio thread plays one block for each block's time the clock moves on.
    std::atomic<bool> playing{true};
    std::atomic<int> blocks{0}, due{0};
    std::thread audio([&] {
        Buffers out(6, 512);
        VstMidiEvent note{kVstMidiType, sizeof(VstMidiEvent), 0, 0, 0, 0, {char(0x90), 60, 100, 0}, 0, 0, 0, 0};
        VstEvents events{1, 0, {reinterpret_cast<VstEvent*>(&note), nullptr}};
        while (playing) {
            if (blocks.load() >= due.load()) {
                std::this_thread::yield();
                continue;
            }
            note.midiData[0] = char(blocks % 2 ? 0x80 : 0x90);
            b->call(effProcessEvents, 0, 0, &events);
            b->effect->processReplacing(b->effect, nullptr, out.get(), 512);
            ++blocks;
        }
    });
    const auto blockTime = std::chrono::microseconds(10667);
    std::atomic<bool> deleted{false};
    std::thread host([&] {
        a.reset();
        deleted = true;
    });
    for (int i = 0; i < 2000 && !(deleted && DeviceRetirement::idle() && second->isCommunicating()); ++i) {
        clock.clock().settle();
        clock.clock().advance(blockTime);
        ++due;
    }
    host.join();
    playing = false;
    audio.join();
    EXPECT_TRUE(DeviceRetirement::idle());
    EXPECT_TRUE(second->isCommunicating());
    EXPECT_GT(blocks.load(), 0);
    b->call(effEditClose);
    closeWhileTimePasses(*b, clock.clock());
}

} // namespace

namespace {

// A host that removes the plug-in while its unit connects (the poll opened the unit and its stream
// is starting, which waits on the unit for most of a second) waits for none of it: with the clock
// standing, suspend and close return; the instance goes once the start gave up, and leaks nothing.
TEST_F(PluginWithUnit, AHostThatRemovesThePlugInWhileItsUnitConnectsWaitsForNothing) {
    // The host's calls run on a registered thread: the clock moves on only while they wait on it,
    // so that how far the connect got when they return does not depend on the machine's load.
    auto hostCall = [&](const std::function<void()>& call) {
        std::atomic<bool> done{false};
        std::thread caller = platform::startRegisteredThread([&] {
            call();
            done = true;
        });
        for (clock.clock().settle(); !done; clock.clock().settle())
            clock.clock().advance(1ms);
        caller.join();
    };
    std::unique_ptr<PlugIn> plugIn;
    hostCall([&] { plugIn = std::make_unique<PlugIn>(0); });
    PlugIn& p = *plugIn;
    hostCall([&] { p.start(48000.0f, 512); });
    CRemoteDevice* model = p->getRemoteDevice();
    // The connect under way: the unit open, its stream not running yet, and the host free to call.
    auto connecting = [&] {
        auto* device = dynamic_cast<OrvixDeviceObject*>(model->getDeviceObject());
        if (!device || !device->isOpen() || device->isAudioRunning()) return false;
        Ardent::Threading::Lock* lock = PlugInProcess::lock();
        if (!lock->tryEnter()) return false;
        lock->leave();
        return true;
    };
    bool seen = false;
    for (int i = 0; i < 2000 && !seen && !model->isCommunicating(); ++i) {
        clock.clock().advance(1ms);
        clock.clock().settle();
        seen = connecting();
    }
    ASSERT_TRUE(seen) << "the host could not call in while the unit connected";

    std::atomic<bool> closed{false};
    const uint64_t at = clock.clock().nowMs();
    std::thread host = platform::startRegisteredThread([&] {
        p.call(effMainsChanged, 0, 0);
        p.close();
        closed = true;
    });
    // Every thread of the process settled with the clock standing: a close that waits on the unit's
    // start is blocked now.
    clock.clock().settle();
    const bool returned = closed.load();
    for (int i = 0; i < 1000 && !closed; ++i) {
        clock.clock().advance(10ms);
        clock.clock().settle();
    }
    host.join();
    EXPECT_TRUE(returned) << "the close waited " << clock.clock().nowMs() - at << " ms for the connect";
    plugIn.reset();
}

} // namespace
