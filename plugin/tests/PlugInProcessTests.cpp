// What the plug-in objects of one process share: the entry routine's process lock, the list of
// open instances and the message thread that polls them and runs the editors' timers.
#include "model/DeviceRetirement.h"
#include "model/InternalParameterFactory.h"
#include "model/Parameter.h"
#include "model/RemoteDevice.h"
#include "model/VSTAutomation.h"
#include "model/VSTAutomationObject.h"
#include "platform/clock/Clock.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Thread.h"
#include "plugin/CVSTEditor.h"
#include "plugin/PlugInServices.h"
#include "plugin/tests/PlugInTestHost.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

using namespace plugtest;
using namespace std::chrono_literals;

namespace {

TEST(PlugInProcess, TheProcessLockLivesFromTheFirstAttachToTheLastDetach) {
    ASSERT_TRUE(kAttached);
    const int attached = PlugInProcess::attachCount();
    Ardent::Threading::Lock* lock = PlugInProcess::lock();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(PlugInDllMain(win32::thisModule(), DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(PlugInProcess::lock(), lock);
    EXPECT_EQ(PlugInDllMain(win32::thisModule(), DLL_THREAD_ATTACH, nullptr), TRUE);
    EXPECT_EQ(PlugInProcess::attachCount(), attached + 1);
    for (int i = 0; i <= attached; ++i) {
        EXPECT_TRUE(PlugInProcess::isLockInitialised());
        EXPECT_EQ(PlugInDllMain(win32::thisModule(), DLL_PROCESS_DETACH, nullptr), TRUE);
    }
    EXPECT_FALSE(PlugInProcess::isLockInitialised());
    EXPECT_EQ(PlugInProcess::lock(), nullptr);
    for (int i = 0; i < attached; ++i)
        PlugInDllMain(win32::thisModule(), DLL_PROCESS_ATTACH, nullptr);
    EXPECT_TRUE(PlugInProcess::isLockInitialised());
    EXPECT_EQ(PlugInProcess::moduleHandle(), win32::thisModule());
}

// A librarian that leaves a file behind when its model, torn down, saves what it changed.
struct MarkingLibrarian : CRepositoryInterface {
    explicit MarkingLibrarian(std::string path) : path(std::move(path)) {}
    bool saveModified() override {
        std::ofstream(path) << "saved";
        return true;
    }
    std::string path;
};

struct MarkingLibrarians : CPlugInLibrarianFactory {
    explicit MarkingLibrarians(std::string path) : path(std::move(path)) {}
    std::unique_ptr<CRepositoryInterface> createLibrarian() override {
        return std::make_unique<MarkingLibrarian>(path);
    }
    std::unique_ptr<CInternalParameterFactory> createParameterFactory() override {
        return std::make_unique<CInternalParameterFactory>();
    }
    std::string path;
};

// A deleted instance's model is torn down on the retirement thread (the host deleting several
// does not wait for it), and a process that exits right after still finishes it.
TEST(PlugInDeletionDeathTest, AModelTornDownOffTheHostsThreadIsFinishedBeforeTheProcessExits) {
    const std::string marker = testsupport::root() + "/torn-down";
    std::filesystem::remove(marker);
    EXPECT_EXIT(
        {
            MarkingLibrarians librarians(marker);
            setPlugInLibrarianFactory(&librarians);
            // The retirement thread is busy with a unit settling: the teardown waits behind it.
            DeviceRetirement::hand([] { DeviceRetirement::settle(std::chrono::minutes(10)); });
            {
                PlugIn p;
                p.start();
            }
            if (std::filesystem::exists(marker)) std::exit(3); // torn down on the host's thread
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::exists(marker));
}

struct SharedState : testing::Test {
    platform::Clock::VirtualScope clock;
    RecordingHost host;

    void tick(std::chrono::milliseconds d = 20ms) {
        clock.clock().advance(d);
        clock.clock().settle();
    }
    // One playing block on an audio thread: the poll then shows "Sequencerstate/Playing".
    void play(PlugIn& p, bool playing) {
        host.time.flags = playing ? kVstTransportPlaying : 0;
        Buffers out(6, 64);
        onAudioThread([&] { p.effect->processReplacing(p.effect, nullptr, out.get(), 64); });
    }
    static int playingShown(PlugIn& p) {
        return p->getRemoteDevice()->findParameter("Sequencerstate/Playing")->getPosition(0);
    }
};

TEST_F(SharedState, OpenInstancesShareOneMessageThreadThatPollsThem) {
    EXPECT_FALSE(PlugInProcess::isMessageThreadRunning());
    PlugIn a, b;
    a.start();
    ASSERT_TRUE(PlugInProcess::isMessageThreadRunning());
    const DWORD thread = PlugInProcess::messageThreadId();
    b.start();
    EXPECT_EQ(PlugInProcess::messageThreadId(), thread);
    EXPECT_EQ(PlugInProcess::openInstances(), (std::vector<CVSTPlugIn*>{a.object(), b.object()}));
    EXPECT_EQ(b->getInstanceNumber(), a->getInstanceNumber() + 1);

    play(a, true);
    play(b, true);
    EXPECT_EQ(playingShown(a), 0); // not before the next poll
    tick();
    EXPECT_EQ(playingShown(a), 1);
    EXPECT_EQ(playingShown(b), 1);

    a.close();
    EXPECT_TRUE(PlugInProcess::isMessageThreadRunning());
    EXPECT_EQ(PlugInProcess::openCount(), 1);
    play(b, false);
    tick();
    EXPECT_EQ(playingShown(b), 0);
    b.close();
    EXPECT_FALSE(PlugInProcess::isMessageThreadRunning());
    EXPECT_EQ(PlugInProcess::openCount(), 0);
    EXPECT_TRUE(PlugInProcess::openInstances().empty());

    // Opening again starts a thread again.
    PlugIn c;
    c.start();
    EXPECT_TRUE(PlugInProcess::isMessageThreadRunning());
}

// A host's close holds the process lock, which the message thread may be waiting for with work of
// the closing instance's in hand: the close neither waits for that thread nor lets the work run.
TEST_F(SharedState, TheLastCloseNeitherWaitsForTheMessageThreadNorLetsItsWorkRunAfter) {
    PlugIn p;
    p.start();
    std::atomic<int> ran{0};
    {
        PlugInProcess::Guard held; // as a host's call holds it
        PlugInProcess::runOnMessageThread([&] { ++ran; });
        tick(); // the thread has the work and waits for the lock
        p.close();
        EXPECT_FALSE(PlugInProcess::isMessageThreadRunning());
    }
    tick(); // and with the lock free, sees the stop
    EXPECT_EQ(ran.load(), 0);

    // The next open starts a thread of its own, which polls and runs work again.
    PlugIn q;
    q.start();
    PlugInProcess::runOnMessageThread([&] { ++ran; });
    tick();
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(SharedState, TheAudioCallsNeverWaitForTheProcessLock) {
    PlugIn p;
    p.start();
    VstMidiEvent note{kVstMidiType, sizeof(VstMidiEvent), 0, 0, 0, 0, {char(0x90), 60, 100, 0}, 0, 0, 0, 0};
    VstEvents events{1, 0, {reinterpret_cast<VstEvent*>(&note), nullptr}};
    Buffers out(6, 64);
    // The lock held here, as the message thread holds it while a box is up: a call that waited
    // for it would never return.
    PlugInProcess::Guard held;
    onAudioThread([&] {
        p.call(effProcessEvents, 0, 0, &events);
        p.effect->processReplacing(p.effect, nullptr, out.get(), 64);
        p.effect->process(p.effect, nullptr, out.get(), 64);
        p.effect->setParameter(p.effect, 0, 0.5f);
        p.effect->getParameter(p.effect, 0);
    });
    EXPECT_EQ(out.data[0][0], 0.0f);
}

// Cutoff of part 0 (controller 74 on channel 0) is host index 0 in the fixture's mapping.
std::vector<int> cutoffsSent(RecordingDevice& device) {
    std::vector<int> values;
    for (const RecordingDevice::Sent& s : device.takeSent())
        if (s.bytes.size() == 3 && s.bytes[0] == 0xB0 && s.bytes[1] == 74) values.push_back(s.bytes[2]);
    return values;
}

TEST_F(SharedState, HostValuesSetWhileTheProcessLockIsBusyAreReadBackAndReachTheUnitAtTheNextPoll) {
    RecordingDeviceFactory devices;
    PlugIn p;
    p.start();
    CParameter* cutoff = p->getRemoteDevice()->findParameter("Filter 1/Cutoff");
    ASSERT_NE(cutoff, nullptr);
    devices.last->takeSent();
    const auto set = [&](float value) { p.effect->setParameter(p.effect, 0, value); };
    const auto get = [&](VstInt32 index) { return p.effect->getParameter(p.effect, index); };
    {
        // As the message thread holds it while it decodes what the unit sent.
        PlugInProcess::Guard held;
        onAudioThread([&] {
            set(0.25f);
            EXPECT_EQ(get(0), 0.25f);
            set(1.0f);
            EXPECT_EQ(get(0), 1.0f);
            EXPECT_FLOAT_EQ(get(6), 64.0f / 127.0f); // an index not set shows its instance's value
        });
        EXPECT_EQ(cutoff->getValue(0), 64);
    }
    tick();
    EXPECT_EQ(cutoff->getValue(0), 127);
    EXPECT_EQ(cutoffsSent(*devices.last), std::vector<int>{127}); // the last value, once
    EXPECT_EQ(get(0), 1.0f);

    // Two reported values on their way back from the host: both come back while the lock is busy,
    // and the last one still reaches the parameter, as it would have from two separate calls.
    CVSTAutomationObject* slot = p->getRemoteDevice()->getAutomation().getSlot(0);
    slot->addEcho();
    slot->addEcho();
    {
        PlugInProcess::Guard held;
        onAudioThread([&] {
            set(0.5f);
            set(0.0f);
        });
    }
    tick();
    EXPECT_EQ(cutoff->getValue(0), 0);
    EXPECT_EQ(slot->getEchoCount(), 0);

    // With the lock free the value is applied at once: the host reads back what the instance took.
    onAudioThread([&] {
        set(0.5f);
        EXPECT_FLOAT_EQ(get(0), 64.0f / 127.0f);
    });
    EXPECT_EQ(cutoff->getValue(0), 64);
}

TEST_F(SharedState, HostAutomationWhileTheMessageThreadDecodesTheSameParameterEndsOnTheHostsLastValue) {
    RecordingDeviceFactory devices;
    PlugIn p;
    p.start();
    CRemoteDevice* model = p->getRemoteDevice();
    CParameter* cutoff = model->findParameter("Filter 1/Cutoff");
    ASSERT_NE(cutoff, nullptr);
    constexpr int kRounds = 6;
    constexpr int kSets = 40;
    const auto hostValue = [](int round, int i) { return float((round * 17 + i) % 128) / 127.0f; };
    // Relaxed hand-shakes: they order nothing between the threads, so a race sanitizer judges the
    // model's own accesses.
    std::atomic<int> decoded{0}, answered{0};
    std::thread audio([&] {
        for (int round = 1; round <= kRounds; ++round) {
            while (decoded.load(std::memory_order_relaxed) != round)
                std::this_thread::yield();
            for (int i = 0; i < kSets; ++i) {
                p.effect->setParameter(p.effect, 0, hostValue(round, i));
                EXPECT_EQ(p.effect->getParameter(p.effect, 0), hostValue(round, i));
            }
            answered.store(round, std::memory_order_relaxed);
        }
    });
    for (int round = 1; round <= kRounds; ++round) {
        // The unit moves the same cutoff; the message thread decodes it and keeps the process lock
        // while the host automates.
        const uint8_t fromUnit[3] = {0xB0, 74, uint8_t(round)};
        model->routeMidi(fromUnit, 3, false, -1, 0);
        PlugInProcess::runOnMessageThread([&, round] {
            model->applyIncomingMidi();
            EXPECT_EQ(cutoff->getValue(0), round);
            decoded.store(round, std::memory_order_relaxed);
            while (answered.load(std::memory_order_relaxed) != round)
                std::this_thread::yield();
        });
        while (answered.load(std::memory_order_relaxed) != round)
            std::this_thread::yield();
        tick();
        const int last = (round * 17 + kSets - 1) % 128;
        EXPECT_EQ(cutoff->getValue(0), last) << "round " << round;
        const std::vector<int> sent = cutoffsSent(*devices.last);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), last);
        EXPECT_FLOAT_EQ(p.effect->getParameter(p.effect, 0), float(last) / 127.0f);
    }
    audio.join();
}

TEST_F(SharedState, CallsThatSkipTheDispatcherStillWaitForTheProcessLock) {
    // The plug-in shell calls these directly; the poll on the message thread works on the same
    // model under the process lock, so each must wait while another thread holds it.
    PlugIn p;
    p.start();
    void* data = nullptr;
    const VstInt32 size = p->getChunk(&data, false);
    ASSERT_GT(size, 0);
    const std::vector<uint8_t> state(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    char text[128] = {};
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"getChunk", [&] { p->getChunk(&data, false); }},
        {"setChunk", [&] { p->setChunk(const_cast<uint8_t*>(state.data()), size, false); }},
        {"setPanelPart", [&] { p->setPanelPart(1); }},
        {"getParameterTextForValue", [&] { p->getParameterTextForValue(0, 0.5f, text); }},
        {"suspend", [&] { p->suspend(); }},
        {"resume", [&] { p->resume(); }},
    };
    for (const auto& entry : calls) {
        SCOPED_TRACE(entry.first);
        const std::function<void()>& call = entry.second;
        std::atomic<bool> done{false};
        std::thread caller;
        {
            PlugInProcess::Guard held;
            caller = platform::startRegisteredThread([&] {
                call();
                done = true;
            });
            // Settled: the caller is blocked, on the lock if it takes it, or already done.
            clock.clock().settle();
            EXPECT_FALSE(done.load());
        }
        caller.join();
        EXPECT_TRUE(done.load());
    }
}

TEST_F(SharedState, TheEditorsTimerRunsOnTheMessageThreadUnderTheProcessLock) {
    PlugIn p;
    p.start(44100.0f, 768);
    Buffers out(6, 256);
    onAudioThread([&] { p.effect->processReplacing(p.effect, nullptr, out.get(), 256); });
    ASSERT_EQ(p->getEditorWindow()->getDiagnosticKind(), 3);
    win32::ScriptedDialogs dialogs;
    DWORD shownOn = 0;
    bool lockFree = true;
    dialogs.push({IDOK, false, false, [&] {
                      shownOn = GetCurrentThreadId();
                      // Another thread cannot take the process lock while the box is up.
                      std::thread other([&] {
                          lockFree = PlugInProcess::lock()->tryEnter();
                          if (lockFree) PlugInProcess::lock()->leave();
                      });
                      other.join();
                  }});
    EXPECT_EQ(p.call(effEditOpen), 1);
    tick();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(shownOn, PlugInProcess::messageThreadId());
    EXPECT_FALSE(lockFree);
    p.call(effEditClose);
}

} // namespace
