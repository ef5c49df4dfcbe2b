// What a host gets from the plug-in object: the entry, identity and pins, can-do and vendor calls,
// the open/resume handshake, processing and events, parameters and chunks, the reactions to the
// model's notifications, the output fix-up, help and the welcome pages.
#include "device/OrvixFirmwarePack.h"
#include "editor/EPreferenceObject.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/PathMacros.h"
#include "model/RemoteDevice.h"
#include "model/ValueList.h"
#include "platform/clock/Clock.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Shell.h"
#include "plugin/CVSTEditor.h"
#include "plugin/PlugInProcess.h"
#include "plugin/PlugInServices.h"
#include "plugin/tests/PlugInTestHost.h"
#include "tools/firmware/GeneratedPackage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace plugtest;
namespace fs = std::filesystem;

namespace {

struct HostOperations : testing::Test {
    platform::Clock::VirtualScope clock;
    RecordingHost host;
};

std::string text(PlugIn& p, VstInt32 opcode, size_t size) {
    std::vector<char> buffer(size + 1, '#');
    p.call(opcode, 0, 0, buffer.data());
    EXPECT_EQ(buffer[size], '#') << "written past the host's buffer";
    return buffer.data();
}

TEST_F(HostOperations, TheEntryChecksTheHostAndTheModelIndex) {
    host.version = 0;
    EXPECT_EQ(createPlugIn(RecordingHost::callback, 0), nullptr);
    EXPECT_EQ(host.count(audioMasterVersion), 1u);
    EXPECT_EQ(host.calls().size(), 1u); // nothing else was made or asked
    host.version = kVstVersion;
    for (int index : {-1, 3, 4})
        EXPECT_EQ(createPlugIn(RecordingHost::callback, index), nullptr) << index;
    struct Row {
        int index;
        const char* name;
        VstIntPtr channels;
    };
    for (const Row& r : {Row{0, "Orvix NX", 16}, Row{1, "Orvix NX Brio", 4}, Row{2, "Orvix NX2", 16}}) {
        PlugIn p(r.index);
        ASSERT_TRUE(p);
        EXPECT_EQ(p.effect->magic, kEffectMagic);
        EXPECT_EQ(text(p, effGetEffectName, 32), r.name);
        EXPECT_EQ(text(p, effGetProductString, 64), r.name);
        EXPECT_EQ(p.call(effGetNumMidiInputChannels), r.channels);
        EXPECT_EQ(p.call(effGetNumMidiOutputChannels), r.channels);
        EXPECT_EQ(p->getEditorDescriptionName(), r.index == 1 ? "editorGL.xml" : "editor.xml");
    }
}

TEST_F(HostOperations, IdentityPinsAndCanDo) {
    PlugIn p;
    EXPECT_EQ(text(p, effGetVendorString, 64), "Ardent Derad Electronics GmbH");
    EXPECT_EQ(p.call(effGetVendorVersion), 0x05010700);
    EXPECT_EQ(p.call(effGetPlugCategory), kPlugCategSynth);
    EXPECT_EQ(text(p, effGetProgramName, 24), "Orvix|NX Settings");
    char longName[] = "A program name far longer than a host keeps";
    p.call(effSetProgramName, 0, 0, longName);
    EXPECT_EQ(text(p, effGetProgramName, 24), "A program name far long");
    EXPECT_EQ(p.call(effGetProgram), 0);

    struct Pin {
        VstInt32 index;
        const char* label;
        const char* shortLabel;
    };
    for (const Pin& pin : {Pin{0, "Orvix NX 1", "OQX 1"}, Pin{1, "Orvix NX 1", "OQX 1"}, Pin{5, "Orvix NX 3", "OQX 3"}}) {
        VstPinProperties props{};
        ASSERT_EQ(p.call(effGetOutputProperties, pin.index, 0, &props), 1);
        EXPECT_STREQ(props.label, pin.label);
        EXPECT_STREQ(props.shortLabel, pin.shortLabel);
        EXPECT_EQ(props.flags, kVstPinIsActive | kVstPinIsStereo);
    }
    VstPinProperties props{};
    EXPECT_EQ(p.call(effGetOutputProperties, 6, 0, &props), 0);
    EXPECT_EQ(p.call(effGetInputProperties, 0, 0, &props), 0); // only through the plug-in's own operation
    ASSERT_TRUE(p->getInputPinProperties(1, &props));
    EXPECT_STREQ(props.label, "Orvix In 2");
    EXPECT_STREQ(props.shortLabel, "OQX 1");
    EXPECT_FALSE(p->getInputPinProperties(2, &props));
    EXPECT_FALSE(p->getInputPinProperties(-1, &props));

    struct CanDo {
        const char* text;
        VstIntPtr answer;
    };
    for (const CanDo& c : {CanDo{"bypass", -1}, CanDo{"2in4out", 1}, CanDo{"4in2out", -1},
                           CanDo{"receiveVstMidiEvent", 1}, CanDo{"receiveVstTimeInfo", 1}, CanDo{"offline", -1},
                           CanDo{"Bypass", 0}, CanDo{"somethingNew", 0}, CanDo{"", 0}}) {
        char t[64];
        std::snprintf(t, sizeof t, "%s", c.text);
        EXPECT_EQ(p.call(effCanDo, 0, 0, t), c.answer) << c.text;
    }
    EXPECT_EQ(p.call(effCanDo), 0);
}

TEST_F(HostOperations, ResumeBeforeOpenWaitsForOpenAndTheDeviceLatencyIsReported) {
    RecordingDeviceFactory devices(4096);
    PlugIn p;
    p.call(effMainsChanged, 0, 1);
    EXPECT_EQ(devices.last, nullptr);
    EXPECT_EQ(host.count(audioMasterWantMidi), 0u);
    EXPECT_FALSE(p->isSuspended());
    p.call(effOpen);
    ASSERT_NE(devices.last, nullptr);
    const auto calls = devices.last->takeLog();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "realtimeNotesWhenStopped 1"), calls.end());
    EXPECT_EQ(p.effect->initialDelay, 4096);
    EXPECT_EQ(host.count(audioMasterWantMidi), 1u);

    // Rates and block sizes follow the device's latency; a changed one is told to the host.
    host.clear();
    devices.last->setLatency(2048);
    p.call(effSetBlockSize, 0, 256);
    EXPECT_EQ(p.effect->initialDelay, 2048);
    EXPECT_EQ(host.count(audioMasterIOChanged), 1u);
    p.call(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    EXPECT_EQ(host.count(audioMasterIOChanged), 1u);
    p.call(effMainsChanged, 0, 0);
    EXPECT_EQ(devices.last->takeLog(), (std::vector<std::string>{"suspend"}));
    p.call(effMainsChanged, 0, 1);
    EXPECT_EQ(devices.last->takeLog(), (std::vector<std::string>{"resume", "realtimeNotesWhenStopped 1"}));
}

// A host that removes the plug-in right after inserting it, its editor never opened: the close
// does not wait for the editor's description read ahead at the open (held here until the close has
// returned), and what the read-ahead makes is freed once it ends (the leak checker watches).
TEST_F(HostOperations, ACloseRightAfterOpenDoesNotWaitForTheEditorsReadAhead) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    CVSTEditor::setReadAheadStartHook([released, &started] {
        ++started;
        released.wait();
    });
    auto p = std::make_unique<PlugIn>();
    p->call(effOpen);
    CVSTEditor* window = (*p)->getEditorWindow();
    ASSERT_NE(window, nullptr);
    // Only a process's first open reads ahead.
    if (!window->hasPrefetchedDescription()) window->prefetchEditorXml();
    ASSERT_TRUE(window->hasPrefetchedDescription());
    std::atomic<bool> closed{false};
    std::thread hostThread([&] {
        p->close();
        closed = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!closed && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool returned = closed;
    release.set_value();
    hostThread.join();
    CVSTEditor::setReadAheadStartHook(nullptr);
    EXPECT_TRUE(returned) << "the close waited for the read-ahead";
    CVSTEditor::finishWorkers();
    EXPECT_EQ(started.load(), 1);
}

TEST_F(HostOperations, ProcessingWhileSuspendedLeavesTheBuffersAndWithoutUnitGivesSilence) {
    PlugIn p;
    p.call(effOpen);
    Buffers out(6, 64, 0.5f);
    testing::internal::CaptureStderr();
    onAudioThread([&] { p.effect->processReplacing(p.effect, nullptr, out.get(), 64); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Orvix Control: Host called audio rendering although the plugin was suspended by the host\n");
    EXPECT_EQ(out.data[5][63], 0.5f);

    p.call(effMainsChanged, 0, 1);
    onAudioThread([&] { p.effect->processReplacing(p.effect, nullptr, out.get(), 64); });
    for (const auto& channel : out.data)
        EXPECT_EQ(channel, std::vector<float>(64, 0.0f));
    // Accumulating processing adds nothing without a unit.
    Buffers add(6, 64, 0.25f);
    onAudioThread([&] { p.effect->process(p.effect, nullptr, add.get(), 64); });
    EXPECT_EQ(add.data[0][0], 0.25f);
    // A render on the thread that made the plug-in is processed as any other: silence without a unit.
    Buffers offline(6, 64, 0.5f);
    p.effect->processReplacing(p.effect, nullptr, offline.get(), 64);
    EXPECT_EQ(offline.data[3][10], 0.0f);
}

TEST_F(HostOperations, VendorCalls) {
    RecordingDeviceFactory devices;
    PlugIn p;
    p.start();
    host.clear();
    devices.last->takeLog();
    const VstInt32 ardn = fourCharCode("ardn");
    EXPECT_EQ(p.call(effVendorSpecific, ardn, fourCharCode("iosz")), 0);
    int32_t size = 256;
    EXPECT_EQ(p.call(effVendorSpecific, ardn, fourCharCode("iosz"), &size), 1);
    EXPECT_EQ(p.call(effVendorSpecific, ardn, fourCharCode("iosz"), &size), 1);
    EXPECT_EQ(devices.last->takeLog(), (std::vector<std::string>{"setIOBlockSize 256"}));
    EXPECT_EQ(p->getRemoteDevice()->getDeviceObject()->getIOBlockSize(), 256);
    EXPECT_EQ(host.count(audioMasterIOChanged), 1u);

    char path[] = "Filter 1/Cutoff";
    auto* instance = reinterpret_cast<CParameterInstance*>(p.call(effVendorSpecific, ardn, fourCharCode("gpfs"), path, 3.7f));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->getPart(), 3);
    EXPECT_EQ(p.call(effVendorSpecific, ardn, fourCharCode("gpfs"), nullptr, 0.0f), 0);
    EXPECT_EQ(p.call(effVendorSpecific, ardn, fourCharCode("gpfs"), path, NAN), 0);
    char unknown[] = "Filter 1/Nothing";
    EXPECT_EQ(p.call(effVendorSpecific, ardn, fourCharCode("gpfs"), unknown, 0.0f), 0);
    EXPECT_EQ(p.call(effVendorSpecific, fourCharCode("FXPN"), fourCharCode("OffY")), 1);
    EXPECT_EQ(p.call(effVendorSpecific, fourCharCode("stCA"), fourCharCode("Whee"), nullptr, 1.0f), 0); // no window
    EXPECT_EQ(p.call(effVendorSpecific, ardn, fourCharCode("what")), 0);
    EXPECT_EQ(p.call(effVendorSpecific, 0, 0), 0);
}

TEST_F(HostOperations, EventsReachTheUnitInOrderAndPressureOnce) {
    RecordingDeviceFactory devices;
    PlugIn p(&kFixtureCompact);
    p.start();
    devices.last->takeSent();
    devices.last->takeLog();
    VstMidiEvent note{kVstMidiType, sizeof(VstMidiEvent), 5, 0, 0, 0, {char(0x91), 60, 100, 0}, 0, 0, 0, 0};
    VstMidiEvent pressure1{kVstMidiType, sizeof(VstMidiEvent), 8, 0, 0, 0, {char(0xD1), 10, 0, 0}, 0, 0, 0, 0};
    VstMidiEvent pressure2 = pressure1;
    pressure2.deltaFrames = 30;
    VstMidiEvent otherPart = note;
    otherPart.midiData[0] = char(0x95); // the compact model has four parts
    VstMidiEvent program{kVstMidiType, sizeof(VstMidiEvent), 12, 0, 0, 0, {char(0xC0), 7, 0, 0}, 0, 0, 0, 0};
    VstMidiEvent live{kVstMidiType, sizeof(VstMidiEvent), 20, kVstMidiEventIsRealtime, 0, 0, {char(0x80), 60, 0, 0}, 0, 0, 0, 0};
    VstMidiEvent clock{kVstMidiType, sizeof(VstMidiEvent), 21, 0, 0, 0, {char(0xF8), 0, 0, 0}, 0, 0, 0, 0};
    char bytes[] = {char(0xF0), 0x00, 0x20, 0x33, 0x01, 0x10, 0x7F, char(0xF7)};
    VstMidiSysexEvent sysex{kVstSysExType, sizeof(VstMidiSysexEvent), 25, 0, 8, 0, bytes, 0};
    VstMidiSysexEvent empty{kVstSysExType, sizeof(VstMidiSysexEvent), 26, 0, 0, 0, bytes, 0};
    VstMidiSysexEvent nothing{kVstSysExType, sizeof(VstMidiSysexEvent), 27, 0, 8, 0, nullptr, 0};
    std::vector<VstEvent*> list = {reinterpret_cast<VstEvent*>(&note),     reinterpret_cast<VstEvent*>(&pressure1),
                                   nullptr,                                reinterpret_cast<VstEvent*>(&otherPart),
                                   reinterpret_cast<VstEvent*>(&pressure2), reinterpret_cast<VstEvent*>(&program),
                                   reinterpret_cast<VstEvent*>(&live),     reinterpret_cast<VstEvent*>(&clock),
                                   reinterpret_cast<VstEvent*>(&sysex),    reinterpret_cast<VstEvent*>(&empty),
                                   reinterpret_cast<VstEvent*>(&nothing)};
    std::vector<uint8_t> block(sizeof(VstEvents) + list.size() * sizeof(VstEvent*));
    auto* events = reinterpret_cast<VstEvents*>(block.data());
    events->numEvents = VstInt32(list.size());
    std::memcpy(events->events, list.data(), list.size() * sizeof(VstEvent*));
    onAudioThread([&] { EXPECT_EQ(p.call(effProcessEvents, 0, 0, events), 1); });

    std::vector<std::pair<std::vector<uint8_t>, int>> midi;
    for (auto& s : devices.last->takeSent())
        if (s.bytes[0] != 0xF8 && s.bytes[0] != 0xF2 && !(s.bytes[0] == 0xF0 && s.bytes[6] == 0x73))
            midi.emplace_back(s.bytes, s.time);
    using M = std::pair<std::vector<uint8_t>, int>;
    // No unit plays in this rig: the notes wait in the model (their way to a unit is the end-to-end
    // tests'); everything else goes on in order.
    EXPECT_TRUE(p->getRemoteDevice()->isHoldingNotesBack());
    EXPECT_EQ(midi, (std::vector<M>{M{{0xC0, 7}, 12}, M{{0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x7F, 0xF7}, 25},
                                    M{{0xD1, 10}, 30}}));
    EXPECT_EQ(devices.last->takeLog(), (std::vector<std::string>{"realtimeNotesWhenStopped 0"}));

    // The same pressure again is nothing new; an empty list does nothing at all.
    VstEvent* again[] = {reinterpret_cast<VstEvent*>(&pressure1)};
    std::memcpy(events->events, again, sizeof again);
    events->numEvents = 1;
    onAudioThread([&] { p.call(effProcessEvents, 0, 0, events); });
    events->numEvents = 0;
    onAudioThread([&] { EXPECT_EQ(p.call(effProcessEvents, 0, 0, events), 1); });
    for (auto& s : devices.last->takeSent())
        EXPECT_NE(s.bytes[0], 0xD1);
}

TEST_F(HostOperations, ParametersChunksAndNotifications) {
    PlugIn a;
    a.start();
    // Mapping on: host index 6 p + 0 is part p's cutoff; indexes past the bound ones are free.
    EXPECT_FLOAT_EQ(a.effect->getParameter(a.effect, 6), 64.0f / 127.0f);
    EXPECT_EQ(a.effect->getParameter(a.effect, 124), 0.5f);
    EXPECT_EQ(a.call(effCanBeAutomated, 124), 1);
    onAudioThread([&] { a.effect->setParameter(a.effect, 6, 0.0f); });
    EXPECT_EQ(a->getRemoteDevice()->findParameter("Filter 1/Cutoff")->getValue(1), 0);
    VstParameterProperties props{};
    ASSERT_EQ(a.call(effGetParameterProperties, 6, 0, &props), 1);
    EXPECT_TRUE(props.flags & kVstParameterUsesFloatStep);
    EXPECT_EQ(props.category, 2);
    EXPECT_STREQ(props.categoryLabel, "Part 02");
    EXPECT_EQ(std::strlen(props.shortLabel), 7u);
    EXPECT_EQ(std::string(props.label).substr(0, 7), props.shortLabel);
    EXPECT_FLOAT_EQ(props.stepFloat, 1.0f / 127.0f);

    void* data = nullptr;
    const VstIntPtr size = a.call(effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    const std::vector<uint8_t> saved(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    PlugIn b;
    b.start();
    host.clear();
    EXPECT_EQ(b.call(effSetChunk, 0, size, const_cast<uint8_t*>(saved.data())), size);
    // Nothing reaches the host inside its setChunk: the display update comes at the next poll, once.
    EXPECT_EQ(host.count(audioMasterUpdateDisplay), 0u);
    EXPECT_EQ(host.count(audioMasterAutomate), 0u);
    for (int i = 0; i < 2; ++i) {
        PlugInProcess::Guard guard;
        b->poll();
    }
    EXPECT_EQ(host.count(audioMasterUpdateDisplay), 1u);
    EXPECT_EQ(b.call(effSetChunk, 0, -1, const_cast<uint8_t*>(saved.data())), 0);
    void* back = nullptr;
    const VstIntPtr backSize = b.call(effGetChunk, 0, 0, &back);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(back), static_cast<uint8_t*>(back) + backSize), saved);

    // The panel part tells the host which part the panel shows.
    host.clear();
    a->setPanelPart(3);
    EXPECT_EQ(a->getPanelPart(), 3);
    EXPECT_GE(host.count(audioMasterVendorSpecific, fourCharCode("ardn"), fourCharCode("NtPC")), 1u);
}

// A bound value the plug-in changes without the host (the unit, MIDI, a linked parameter) is told
// to the host at the next poll: a few as edits with their gestures, more at once as values and one
// display update. Values the host set itself, and values told already, are not told again.
TEST_F(HostOperations, ValuesChangedWithoutTheHostAreToldAtThePoll) {
    PlugIn a;
    a.start();
    CRemoteDevice* model = a->getRemoteDevice();
    const auto poll = [&] {
        PlugInProcess::Guard guard;
        a->poll();
    };
    const auto automated = [&] {
        std::vector<std::pair<VstInt32, float>> told;
        for (const HostCall& c : host.calls())
            if (c.opcode == audioMasterAutomate) told.emplace_back(c.index, c.opt);
        return told;
    };
    poll();
    host.clear();
    poll();
    EXPECT_TRUE(automated().empty());

    // Mapping on: host index 6 p is part p's cutoff.
    model->setParameterValue("Filter 1/Cutoff", 1, 20, false);
    poll();
    ASSERT_EQ(automated().size(), 1u);
    EXPECT_EQ(automated()[0].first, 6);
    EXPECT_NEAR(automated()[0].second, 20.0f / 127.0f, 1e-6f);
    EXPECT_EQ(host.count(audioMasterBeginEdit, 6), 1u);
    EXPECT_EQ(host.count(audioMasterEndEdit, 6), 1u);
    EXPECT_EQ(host.count(audioMasterUpdateDisplay), 0u);
    host.clear();
    poll();
    onAudioThread([&] { a.effect->setParameter(a.effect, 12, 0.25f); });
    poll();
    EXPECT_TRUE(automated().empty()) << "told again, or the host's own value told back";

    for (int part = 0; part < 12; ++part)
        model->setParameterValue("Filter 1/Cutoff", part, 100 + part, false);
    host.clear();
    poll();
    const auto told = automated();
    ASSERT_EQ(told.size(), 12u);
    for (int part = 0; part < 12; ++part) {
        EXPECT_EQ(told[size_t(part)].first, 6 * part);
        EXPECT_NEAR(told[size_t(part)].second, float(100 + part) / 127.0f, 1e-6f);
    }
    EXPECT_EQ(host.count(audioMasterBeginEdit), 0u);
    EXPECT_EQ(host.count(audioMasterUpdateDisplay), 1u);
}

TEST_F(HostOperations, LatencyParametersReachTheDeviceAndTheHost) {
    RecordingDeviceFactory devices(4096);
    PlugIn p;
    p.start();
    devices.last->takeSent();
    devices.last->takeLog();
    host.clear();
    CRemoteDevice* model = p->getRemoteDevice();
    devices.last->setLatency(2048);
    model->findParameter("OrvixControl/Plugin Latency")->setPosition(0, 2, true);
    EXPECT_EQ(devices.last->takeLog(), (std::vector<std::string>{"LuxuryLatencyOffset 2048"}));
    EXPECT_EQ(p.effect->initialDelay, 2048);
    EXPECT_EQ(host.count(audioMasterIOChanged), 1u);

    devices.last->setLatency(512);
    model->findParameter("OrvixControl/Live Mode")->setPosition(0, 1, true);
    EXPECT_EQ(devices.last->takeLog(), (std::vector<std::string>{"LuxuryLatencyOffset 0"}));
    EXPECT_EQ(p.effect->initialDelay, 512);
    auto sent = devices.last->takeSent();
    ASSERT_EQ(sent.size(), 2u); // one B0 78 00 for each change, sent at once
    EXPECT_EQ(sent[1].bytes, (std::vector<uint8_t>{0xB0, 0x78, 0x00}));
    EXPECT_EQ(sent[1].time, -1);
    // Live mode on: the latency parameter no longer acts.
    model->findParameter("OrvixControl/Plugin Latency")->setPosition(0, 1, true);
    EXPECT_TRUE(devices.last->takeLog().empty());
}

TEST_F(HostOperations, OutputsOnTheThirdUsbPairFallBackToTheFirst) {
    struct Case {
        const ModelDescriptor* row;
        const char* select;
        const char* surround;
        int selectPosition, surroundPosition;
        bool reset, surroundReset;
    };
    const Case cases[] = {
        {&kFixtureFull, "Output Select Control", "Output Control", 15, 15, true, true},
        {&kFixtureFull, "Output Select Control", "Output Control", 14, 14, false, false},
        {&kFixtureCompact, "gl Output Select Control", "gl Output Control", 9, 9, true, true},
        {&kFixtureCompact, "gl Output Select Control", "gl Output Control", 8, 8, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.select) + " " + std::to_string(c.selectPosition));
        PlugIn p(c.row);
        p.call(effOpen);
        CRemoteDevice* model = p->getRemoteDevice();
        CParameter* third = model->findParameter(std::string("Multi Part Parameter/") + c.select + "3");
        CParameter* surround = model->findParameter(std::string("Global Surround/") + c.surround + "3");
        third->setPosition(2, c.selectPosition, true);
        surround->setPosition(0, c.surroundPosition, true);
        p->fixOutputRouting(2);
        const std::string want3 = c.reset ? "USB1 L+R" : third->textForValue(2, c.selectPosition);
        EXPECT_EQ(third->getValueText(2), want3);
        EXPECT_EQ(model->findParameter(std::string("Multi Part Parameter/") + c.select + "2")->getValueText(2),
                  c.reset ? "USB1 L+R" : "Out1 L+R");
        EXPECT_EQ(model->findParameter(std::string("Global Surround/") + c.surround + "2")->getValueText(0),
                  c.surroundReset ? "USB1 L+R" : "Out1 L");
        // The editor shows the warning on its next tick.
        win32::ScriptedDialogs dialogs;
        p->getEditorWindow()->onTimer();
        EXPECT_EQ(dialogs.shown().size(), c.reset || c.surroundReset ? 1u : 0u);
    }
}

TEST_F(HostOperations, HelpOpensTheHostsTutorial) {
    struct Case {
        const char* product;
        const char* document;
    };
    for (const Case& c : {Case{"LIVE 9", "{documentation}/Tutorials/Ableton Live/Ableton Live Tutorial.pdf"},
                          Case{"RTAS Wrapper", "{documentation}/Tutorials/Digidesign Protools/Digidesign Protools.pdf"},
                          Case{"Cubase VST", "{documentation}/Tutorials/Steinberg Cubase/Steinberg Cubase Tutorial.pdf"},
                          Case{"cubase", "{documentation}/Manuals/Orvix NX Setup Guide.pdf"},
                          Case{"Fruity Wrapper", "{documentation}/Tutorials/Imageline FL Studio/Imageline FL Studio Tutorial.pdf"},
                          Case{"Cakewalk VST", "{documentation}/Tutorials/Cakewalk Sonar/Cakewalk Sonar Tutorial.pdf"},
                          Case{"", "{documentation}/Manuals/Orvix NX Setup Guide.pdf"}})
        EXPECT_STREQ(CVSTPlugIn::helpDocumentFor(c.product), c.document) << c.product;

    win32::ScriptedShell shell;
    host.product = "Live";
    PlugIn p;
    p->openHelp();
    const auto requests = shell.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].verb, "open");
    EXPECT_EQ(requests[0].file, expandPathMacros("{documentation}/Tutorials/Ableton Live/Ableton Live Tutorial.pdf"));
    EXPECT_EQ(requests[0].file.find('\\'), std::string::npos);
    EXPECT_EQ(requests[0].show, SW_SHOWNORMAL);
}

TEST_F(HostOperations, WelcomeAndChangesPagesFollowThePreferences) {
    const fs::path common = expandPathMacros("{common_appdata}/Ardent Derad/Orvix NX/Common");
    fs::create_directories(common);
    std::ofstream(common / "Welcome.htm") << "welcome";
    std::ofstream(common / "Changes.htm") << "changes";
    PlugIn p;
    p.call(effOpen);
    CRemoteDevice* model = p->getRemoteDevice();
    CParameter* display = model->findParameter("Internal System Info/Display Welcome Page");
    CParameter* type = model->findParameter("Internal System Info/Display Welcome Page Type");
    CParameter* dontShow = model->findParameter("Internal System Info/Welcome Page Dont Show Again");
    // A first run shows the welcome page; the stored version differs, so the changes page waits.
    EXPECT_EQ(display->getPosition(0), 1);
    EXPECT_EQ(type->getPosition(0), 1);
    EXPECT_EQ(display->getValueList(0)->textAt(0), "file://" + (common / "Changes.htm").string());
    EPreferenceObject& prefs = *p->getPreferences();
    EXPECT_TRUE(prefs.getBool("ShowChanges"));
    EXPECT_EQ(prefs.getString("Version"), "5.1.7.00");
    // "Don't show again" on the welcome page turns to the changes page, then closes it.
    dontShow->setPosition(0, 1, true);
    EXPECT_FALSE(prefs.getBool("ShowWelcome"));
    EXPECT_EQ(type->getPosition(0), 0);
    EXPECT_EQ(display->getPosition(0), 1);
    dontShow->setPosition(0, 0, true);
    dontShow->setPosition(0, 1, true);
    EXPECT_FALSE(prefs.getBool("ShowChanges"));
    EXPECT_EQ(display->getPosition(0), 0);
    p.close();

    // Both pages were dismissed: the next run shows nothing.
    PlugIn again;
    testing::internal::CaptureStderr();
    again.call(effOpen);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(again->getRemoteDevice()->findParameter("Internal System Info/Display Welcome Page")->getPosition(0), 0);
}

// A fresh install has only its firmware package: the pages come out of it on the package's own
// read while the first open goes on, and the welcome page shows once they are there.
TEST_F(HostOperations, AFreshInstallsFirstOpenShowsTheWelcomePage) {
    // The library's own librarian: the one that reads the package and writes the caches.
    struct Installed {
        Installed() { setPlugInLibrarianFactory(&repositoryLibrarianFactory()); }
        ~Installed() { setPlugInLibrarianFactory(nullptr); }
    } installed;
    ASSERT_TRUE(firmware_package::installGenerated());
    const fs::path welcome = expandPathMacros("{common_appdata}/Ardent Derad/Orvix NX/Common/Welcome.htm");
    ASSERT_FALSE(fs::exists(welcome));
    PlugIn p;
    p.call(effOpen);
    // The read the open started, or one of this test's own: the pages are unpacked either way.
    const std::shared_ptr<OrvixFirmwarePack> package = OrvixFirmwarePack::shared();
    ASSERT_TRUE(fs::exists(welcome));
    p->poll();
    CRemoteDevice* model = p->getRemoteDevice();
    CParameter* display = model->findParameter("Internal System Info/Display Welcome Page");
    EXPECT_EQ(display->getPosition(0), 1);
    EXPECT_EQ(model->findParameter("Internal System Info/Display Welcome Page Type")->getPosition(0), 1);
    EXPECT_EQ(display->getValueList(0)->textAt(0).rfind("file://" + welcome.parent_path().string() + "/", 0), 0u)
        << display->getValueList(0)->textAt(0);
}

} // namespace

// A value the host sets at once, right after open or right after it gave a state, is the one the
// parameter keeps once what was on its way lands: the start-up's sound (a dump per part) and the
// state, which no unit takes here, reach the parameters as if a unit had sent them.
TEST_F(HostOperations, AValueSetRightAfterOpenOrAStateIsKeptOnceTheStartUpLands) {
    RecordingDeviceFactory devices;
    auto settle = [&] {
        for (int i = 0; i < 25; ++i) {
            clock.clock().settle();
            clock.clock().advance(std::chrono::milliseconds(20));
        }
        clock.clock().settle();
    };
    // Host index 6 is the second part's cutoff; the state holds it at 0.
    std::vector<uint8_t> state;
    {
        PlugIn source(0);
        source.start();
        settle();
        source.effect->setParameter(source.effect, 6, 0.0f);
        void* data = nullptr;
        const VstIntPtr size = source.call(effGetChunk, 0, 0, &data);
        ASSERT_GT(size, 0);
        state.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    }
    const struct {
        const char* name;
        bool givesState;
        float value;
    } cases[] = {{"right after open", false, 0.25f}, {"right after a state", true, 0.75f}};
    for (const auto& c : cases) {
        PlugIn p(0);
        p.start();
        if (c.givesState)
            ASSERT_EQ(p.call(effSetChunk, 0, VstIntPtr(state.size()), state.data()), VstIntPtr(state.size()));
        p.effect->setParameter(p.effect, 6, c.value);
        settle();
        EXPECT_NEAR(p.effect->getParameter(p.effect, 6), c.value, 0.5f / 127) << c.name;
        // What the host saves next holds it too.
        void* data = nullptr;
        const VstIntPtr size = p.call(effGetChunk, 0, 0, &data);
        PlugIn copy(0);
        copy.start();
        copy.call(effSetChunk, 0, size, data);
        EXPECT_NEAR(copy.effect->getParameter(copy.effect, 6), c.value, 0.5f / 127) << c.name;
    }
}
