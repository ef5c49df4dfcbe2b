#include "model/DeviceDescription.h"
#include "model/DeviceRetirement.h"
#include "model/MidiMessage.h"
#include "model/ModelDescriptor.h"
#include "model/MultiDump.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "model/SingleDump.h"
#include "model/ValueList.h"
#include "model/tests/ModelFakes.h"
#include "model/tests/Recorders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Copies the messages out and leaves the queue as it was, so its count and size can still be
// checked afterwards.
std::vector<Bytes> blocksOf(CMidiMemoryQueue& queue) {
    RecordingQueue out;
    queue.copyAllTo(&out, -1);
    return out.messages;
}

// Works on a copy, so a dump with a wrong checksum reaches the test's other checks unchanged.
bool checksumsValid(const Bytes& dump) {
    Bytes fixed = dump;
    fixSingleDumpChecksum(fixed.data(), int(fixed.size()));
    return fixed == dump;
}

// A plain parameter registered under its full name, for tests that need a few of the described ones.
CParameter* addParameter(CRemoteDevice& model, const char* set, const char* name, bool perPart, int max) {
    // The model gets a plain pointer and the test deletes nothing, so the parameter is the model's
    // once it is registered.
    auto* p = new CParameter();
    p->init(name, 0, max, 0, perPart, -1);
    model.registerParameter(set, p);
    return p;
}

// A model with recording services, for the row given, with the status parameters in place.
struct Rig {
    explicit Rig(const ModelDescriptor* row = &kModelTable[0], bool deviceStarts = false) {
        factory.starts = deviceStarts;
        // The librarian is handed over to the model, but its log stays in the rig and can be read
        // after both are gone.
        model = std::make_unique<CRemoteDevice>(std::make_unique<RecordingLibrarian>(librarianLog));
        model->setModelDescriptor(row);
        model->setPreferences(&preferences);
        model->setDeviceObjectFactory(&factory);
        model->setIssueRecorder(&issues);
        model->setNumInputs(unsigned(row->audioInputs));
        model->setNumOutputs(unsigned(row->audioOutputs));
        addStatusParameters(*model);
    }
    CParameter* param(const char* name) {
        CParameter* p = model->findParameter(name);
        EXPECT_NE(p, nullptr) << name;
        return p;
    }

    // Members are destroyed in reverse order. The model is declared last and so goes first, while
    // the logs, factory, preferences and recorder it was given still exist.
    CallLog librarianLog;
    CallLog deviceLog;
    RecordingDeviceFactory factory{deviceLog};
    MapPreferences preferences;
    RecordingIssueRecorder issues;
    std::unique_ptr<CRemoteDevice> model;
};

TEST(ModelTable, RowsAndEndMarker) {
    struct Row {
        int id;
        const char* name;
        int parts, ramBanks, romBanks;
        const char *remote, *editor, *automation;
    } rows[] = {{0, "Orvix NX", 16, 4, 26, "remotedevice.xml", "editor.xml", "automation.xml"},
                {1, "Orvix NX Brio", 4, 4, 4, "remotedeviceGL.xml", "editorGL.xml", "automationGL.xml"},
                {2, "Orvix NX2", 16, 4, 26, "remotedevice.xml", "editor.xml", "automation.xml"}};
    for (const Row& r : rows) {
        const ModelDescriptor* d = findModelDescriptor(r.id);
        ASSERT_NE(d, nullptr) << r.id;
        EXPECT_EQ(d->modelId, r.id);
        EXPECT_STREQ(d->name, r.name);
        EXPECT_EQ(d->partCount, r.parts);
        EXPECT_EQ(d->audioInputs, 2);
        EXPECT_EQ(d->audioOutputs, 6);
        EXPECT_EQ(d->ramBankCount, r.ramBanks);
        EXPECT_EQ(d->romBankCount, r.romBanks);
        EXPECT_STREQ(d->remoteDeviceResource, r.remote);
        EXPECT_STREQ(d->editorDeviceResource, "editordevice.xml");
        EXPECT_STREQ(d->editorResource, r.editor);
        EXPECT_STREQ(d->automationResource, r.automation);
    }
    // One entry past the counted rows. Its id is -1, and so looking up -1 must still give null and
    // not this entry.
    const ModelDescriptor& end = kModelTable[kModelRows];
    EXPECT_EQ(end.modelId, -1);
    EXPECT_EQ(end.name, nullptr);
    EXPECT_EQ(end.remoteDeviceResource, nullptr);
    EXPECT_EQ(end.automationResource2, nullptr);
    EXPECT_EQ(findModelDescriptor(-1), nullptr);
    EXPECT_EQ(findModelDescriptor(3), nullptr) << "the end marker is no model";

    CRemoteDevice model;
    model.setModelDescriptor(&end);
    EXPECT_EQ(model.getModelDescriptor(), &kModelTable[0]) << "the marker row is refused";
}

// The parameter is a model id, not an index into the table.
class EachModel : public ::testing::TestWithParam<int> {};

TEST_P(EachModel, StartUpQueuesEveryPartsDumpThenThePerformanceControls) {
    const ModelDescriptor* row = findModelDescriptor(GetParam());
    Rig rig(row);
    CRemoteDevice& model = *rig.model;
    model.initialize();
    ASSERT_TRUE(model.isInitialised());
    EXPECT_TRUE(model.isAlive());
    // The rig's factory makes a device object that does not start by default. Start-up has to
    // complete without one, and the queue keeps its messages because there is nothing to send them
    // to.
    EXPECT_EQ(model.getDeviceObject(), nullptr) << "the factory's device object failed to start";

    const int parts = row->partCount;
    std::vector<Bytes> blocks = blocksOf(model.getStateQueue());
    const auto& controls = model.getPerformanceControls();
    // This makes 226 controls for either model, so the full one queues 16 + 226 = 242 blocks and
    // the compact one 4 + 226 = 230.
    EXPECT_EQ(controls.size(), 14u * 16 + 2) << "every control, whatever the part count";
    ASSERT_EQ(blocks.size(), size_t(parts) + controls.size());
    for (int part = 0; part < parts; ++part) {
        const Bytes& dump = blocks[size_t(part)];
        ASSERT_EQ(dump.size(), 524u) << part;
        // The first seven bytes are alike in each part's dump; byte 7 then gives the target and
        // byte 8 the part.
        EXPECT_EQ(Bytes(dump.begin(), dump.begin() + 7), (Bytes{0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x10}));
        EXPECT_EQ(dump[7], 0) << "edit buffer";
        EXPECT_EQ(dump[8], part);
        EXPECT_EQ(singleDumpName(dump.data(), 524), " -Init-   ");
        EXPECT_GE(dump[9], 9) << "brought to the current format";
        EXPECT_TRUE(checksumsValid(dump)) << part;
    }
    size_t payload = 524u * size_t(parts);
    for (size_t i = 0; i < controls.size(); ++i) {
        RecordingQueue own;
        // Each control sends its message again into a queue of its own, and the block at the same
        // place must equal it. This checks both the contents and the order of the controls.
        controls[i]->sendMidi(&own);
        ASSERT_EQ(own.messages.size(), 1u);
        EXPECT_EQ(blocks[size_t(parts) + i], own.messages[0]) << i;
        payload += own.messages[0].size();
    }
    const uint32_t size = model.getStateQueueSize();
    EXPECT_EQ(size, model.getStateQueue().totalBytes());
    // The size is counted here from the messages alone, so it must not include overhead for the
    // blocks. The dumps of the full model give 524 * 16 = 8384 bytes of it.
    EXPECT_EQ(size, payload);

    model.initialize();
    EXPECT_EQ(model.getStateQueue().count(), blocks.size()) << "a second start-up changes nothing";
    EXPECT_EQ(model.getStateQueueSize(), size);

    const std::string id = std::to_string(row->modelId);
    // The whole list is compared, so a call too many or a changed order fails. The second start-up
    // above must therefore not have attached anything again.
    EXPECT_EQ(
        rig.librarianLog.calls,
        (std::vector<std::string>{"addDefaultLocations " + id, "setHardwareInterface none", "setMidiQueue",
                                  "addListListener 0", "addListListener 6", "addListListener 7"}));
    // Destroys the model early, while the rig and its log go on. The size is asserted first
    // because the last check looks two entries back from the end.
    rig.model.reset();
    ASSERT_GE(rig.librarianLog.calls.size(), 2u);
    EXPECT_EQ(rig.librarianLog.calls.back(), "deleted");
    EXPECT_EQ(rig.librarianLog.calls[rig.librarianLog.calls.size() - 2], "saveModified");
}

// Only ids 0 and 1 are run. Row 2 has the same part count, bank counts and resource names as row
// 0.
INSTANTIATE_TEST_SUITE_P(StartUp, EachModel, ::testing::Values(0, 1), [](const auto& info) {
    return info.param == 0 ? std::string("Full") : std::string("Compact");
});

TEST(SynthModel, DestroyedBeforeStartUp) {
    CallLog log;
    RecordingIssueRecorder issues;
    void* modelAddress = nullptr;
    {
        CRemoteDevice model(std::make_unique<RecordingLibrarian>(log));
        // The address is kept only as a value to compare with after the model is gone, and is not
        // followed.
        modelAddress = &model;
        model.setIssueRecorder(&issues);
        EXPECT_FALSE(model.isAlive());
        // Starts as a pointer that is not null, so the null found afterwards must have been
        // written by saveState.
        uint8_t* chunk = reinterpret_cast<uint8_t*>(1);
        EXPECT_EQ(model.saveState(&chunk), 0u);
        EXPECT_EQ(chunk, nullptr);
    }
    // Nothing was attached, so nothing was detached; the softknob handlers, never registered, are
    // freed by their manager (the leak checker would report them).
    EXPECT_EQ(log.calls, (std::vector<std::string>{"saveModified", "deleted"}));
    // Only its own unit tree block: another model's under the same id stays.
    EXPECT_TRUE(issues.unregistered.empty());
    EXPECT_EQ(issues.unregisteredOwn, (std::vector<std::pair<int32_t, void*>>{{fourCharCode("Unfo"), modelAddress}}));
}

TEST(SynthModel, FailedHardwareStartLeavesNoDeviceObject) {
    Rig rig(&kModelTable[0], /*deviceStarts=*/false);
    // Moved to 1 beforehand, so the 0 expected after the failed connect shows that the model wrote
    // it.
    rig.param("Hardware/Connected")->setPosition(0, 1, false);
    EXPECT_FALSE(rig.model->connectHardware());
    EXPECT_EQ(rig.model->getDeviceObject(), nullptr);
    EXPECT_EQ(rig.param("Hardware/Connected")->getPosition(0), 0);
    EXPECT_EQ(rig.factory.made, 1);
    EXPECT_EQ(rig.deviceLog.count("deleted"), 1u) << "the object that failed is deleted at once";
    EXPECT_FALSE(rig.deviceLog.has("terminate"));

    rig.factory.starts = true;
    EXPECT_TRUE(rig.model->connectHardware()) << "the next connect tries again";
    EXPECT_TRUE(rig.model->connectHardware()) << "attached: only answers";
    // One object for the failed attempt and one for the successful one. The third call found a
    // device attached and made none.
    EXPECT_EQ(rig.factory.made, 2);
}

TEST(SynthModel, ConnectedDeviceGetsListenerQueueSizesAndPreferences) {
    Rig rig(&kModelTable[0], /*deviceStarts=*/true);
    // The values differ from what the second connect gets further down, where three of them are
    // changed, so each connect can be seen to read the preferences anew.
    rig.preferences.values = {{"UseTimeStamps", "0"},
                              {"UseLuxuryLatency", "0"},
                              {"LuxuryLatencyOffset", "512"},
                              {"UseSampleRateConverter", "0"},
                              {"Rezovizava", "0"}};
    CRemoteDevice& model = *rig.model;
    model.initialize();
    RecordingDeviceObject* first = rig.factory.last;
    ASSERT_EQ(model.getDeviceObject(), first);
    EXPECT_EQ(first->getListeners().size(), 1u);
    EXPECT_EQ(first->getListeners().front(), static_cast<CHardwareInterfaceListener*>(&model));
    EXPECT_EQ(first->getDeviceMidiQueue(), model.getFromDeviceQueue());
    EXPECT_EQ(first->getRequestedInputs(), 2);
    EXPECT_EQ(first->getRequestedOutputs(), 6);
    // The "Rezovizava" preference reaches the device as its ReportHub call, and the model keeps
    // the same value as its hardware flag.
    for (const char* call : {"UseTimeStamps 0", "UseLuxuryLatency 0", "LuxuryLatencyOffset 512",
                             "UseSampleRateConverter 0", "ReportHub 0"})
        EXPECT_EQ(rig.deviceLog.count(call), 1u) << call;
    EXPECT_FALSE(model.getHardwareFlag());
    // Suspended and given the sizes again before it starts; while the host has not resumed the
    // model, the device is not resumed either (its stream starts at the host's resume).
    auto at = [&](const std::string& call) {
        // Gives the index of the first matching call. A missing call gives the largest size_t,
        // which would satisfy a "less than" when it stands on the right, so "initialize" is
        // asserted to be present first.
        for (size_t i = 0; i < rig.deviceLog.calls.size(); ++i)
            if (rig.deviceLog.calls[i] == call) return i;
        return size_t(-1);
    };
    ASSERT_NE(at("initialize"), size_t(-1));
    EXPECT_LT(at("suspend"), at("initialize"));
    EXPECT_EQ(at("resume"), size_t(-1));
    EXPECT_EQ(model.getRequiredAudioDriverVersion(), "2.9.66.0");
    // Entry 1 of the list holds the version the model asks for; the status tests see the parameter
    // turn to 1 when the driver does not match.
    EXPECT_EQ(rig.param("Internal System Info/Audio Driver Version Required")->getValueList(0)->textAt(1),
              "2.9.66.0");
    EXPECT_EQ(rig.param("Internal System Info/MIDI Driver Version Required")->getValueList(0)->textAt(1),
              "1.0.64.0");
    EXPECT_EQ(rig.param("Internal System Info/NXOS Version Required")->getValueList(0)->textAt(1),
              "5.1.7.00");

    rig.preferences.values["UseTimeStamps"] = "1";
    rig.preferences.values["LuxuryLatencyOffset"] = "1024";
    rig.preferences.values["Rezovizava"] = "1";
    rig.deviceLog.calls.clear();
    model.disconnectHardware();
    EXPECT_EQ(model.getDeviceObject(), nullptr);
    for (const char* call : {"closeDevice", "terminate", "listeners 0", "deleted"})
        EXPECT_TRUE(rig.deviceLog.has(call)) << call;
    const size_t calls = rig.deviceLog.calls.size();
    model.disconnectHardware();
    EXPECT_EQ(rig.deviceLog.calls.size(), calls) << "nothing attached: nothing happens";

    // A model the host has resumed resumes its device before it starts.
    model.setSuspended(false);
    rig.deviceLog.calls.clear();
    ASSERT_TRUE(model.connectHardware());
    EXPECT_EQ(rig.factory.made, 2);
    EXPECT_EQ(model.getDeviceObject(), rig.factory.last);
    for (const char* call : {"UseTimeStamps 1", "LuxuryLatencyOffset 1024", "ReportHub 1", "setNumInputs 2"})
        EXPECT_TRUE(rig.deviceLog.has(call)) << call;
    EXPECT_TRUE(model.getHardwareFlag());
    ASSERT_NE(at("initialize"), size_t(-1));
    // The three calls must come in the order suspend, resume, initialize. On the first connect the
    // resume was absent, as the host had not resumed the model.
    EXPECT_LT(at("suspend"), at("resume"));
    EXPECT_LT(at("resume"), at("initialize"));
}

TEST(SynthModel, DisconnectSavesBrowserPathsAndLetsTheDeviceGo) {
    Rig rig(&kModelTable[0], /*deviceStarts=*/true);
    CRemoteDevice& model = *rig.model;
    ASSERT_TRUE(model.connectHardware());
    // Stand-ins for the two librarian browsers.
    auto* first = new CParameter();
    // Starts at position 2 of 0 to 5. A disconnect first saves the text of that position, "  2",
    // and then moves the parameter to its last position, 5; the second browser goes from 3 to 9 in
    // the same way.
    first->init("First", 0, 5, 2, false, -1);
    model.registerParameter("Browser 0", first);
    auto* second = new CParameter();
    second->init("Second", 0, 9, 3, false, -1);
    model.registerParameter("Browser 1", second);
    model.setBrowserParameters(first, second);
    std::map<std::string, std::string> written;
    model.setDevicePreferences(std::make_unique<ReleasedPreferences>(written));
    model.setDeviceLocation("Orvix NX (DP0000001)");
    rig.param("Hardware/Connected")->setPosition(0, 1, false);
    // Connecting has already made calls to the librarian. Without this the exact list compared
    // below would hold those as well.
    rig.librarianLog.calls.clear();

    model.disconnectHardware();
    EXPECT_EQ(written, (std::map<std::string, std::string>{{"Path0", "  2"}, {"Path1", "  3"}}))
        << "written with the texts before the browsers move, then released";
    EXPECT_EQ(first->getPosition(0), 5);
    EXPECT_EQ(second->getPosition(0), 9);
    EXPECT_EQ(model.getDevicePreferences(), nullptr);
    EXPECT_EQ(rig.param("Hardware/Connected")->getPosition(0), 0);
    EXPECT_EQ(rig.librarianLog.calls, (std::vector<std::string>{"setHardwareInterface none", "setMidiQueue",
                                                                "removeLocation Orvix NX (DP0000001)"}));
    EXPECT_FALSE(model.isCommunicating());
}

// The host's thread leaves at once; the unit gets its mode again 350 ms later, and only then is
// its device closed and deleted.
TEST(SynthModel, ReleaseGivesTheUnitItsModeBackTwiceWithoutHoldingTheHost) {
    // Time stands still until the test advances it, so the times in the log are exact and the test
    // does not really wait.
    platform::Clock::VirtualScope clock;
    Rig rig(&kModelTable[0], /*deviceStarts=*/true);
    // Has the device retired away from the calling thread, so that disconnectHardware can return
    // before the unit is closed.
    rig.factory.offThread = true;
    CRemoteDevice& model = *rig.model;
    LoadDeviceDescriptions(&model);
    ASSERT_TRUE(model.connectHardware());
    CParameter* cable = rig.param("Global USB/Output MIDI Data Cable Number");
    ASSERT_NE(cable, nullptr);
    // Any position but 1 would do: the disconnect has to bring the cable number back to 1, and a
    // parameter that was already there would not show it.
    cable->setPosition(0, 3, false);

    // Not driven by the host: only the output is reset.
    model.releaseDeviceMidi();
    EXPECT_TRUE(rig.deviceLog.has("resetMidiOutput"));
    EXPECT_TRUE(rig.factory.last->sent.empty());

    // Moves the clock off 0, so that the logged times 1000 and 1350 can be told from an unset
    // time.
    clock.clock().advance(1000ms);
    model.setDrivenByHost(true);
    rig.deviceLog.calls.clear();
    model.disconnectHardware();
    EXPECT_EQ(clock.clock().nowMs(), 1000u) << "the host's thread waited";
    EXPECT_EQ(model.getDeviceObject(), nullptr);
    EXPECT_FALSE(model.isDrivenByHost());
    EXPECT_EQ(cable->getPosition(0), 1);
    // At this point the mode has gone out once and nothing is closed yet, although the model has
    // already let go of the device object.
    EXPECT_EQ(rig.deviceLog.calls, (std::vector<std::string>{"resetMidiOutput", "flushMidiQueue at 1000"}));
    // Copied now because the device object is deleted during the retirement below. After that only
    // the log knows what was sent.
    const std::vector<std::vector<uint8_t>> released = rig.factory.last->sent;
    ASSERT_FALSE(released.empty());
    const std::vector<uint8_t> mode = released.back();

    // Stops one millisecond short of the 350, at 1349, where the device must still be open. The
    // next step reaches 1350 and lets the rest run.
    clock.clock().advance(349ms);
    ASSERT_TRUE(clock.clock().settle());
    EXPECT_FALSE(rig.deviceLog.has("closeDevice"));
    clock.clock().advance(1ms);
    // Waits for the retirement to complete, so the log can be compared as a whole and nothing is
    // still being added to it.
    DeviceRetirement::finish();
    EXPECT_EQ(rig.deviceLog.calls,
              (std::vector<std::string>{"resetMidiOutput", "flushMidiQueue at 1000", "flushMidiQueue at 1350",
                                        "closeDevice", "terminate", "listeners 0", "deleted"}));
    // Exactly one message more than at the disconnect, so only the mode is repeated and not the
    // whole release.
    ASSERT_EQ(rig.deviceLog.sentByDeleted.size(), released.size() + 1);
    EXPECT_EQ(rig.deviceLog.sentByDeleted.back(), mode) << "the mode again";
}

// A device object whose unit the host never drove is still closed off the host's thread: the
// driver's stop and close can take a while under load.
TEST(SynthModel, ADeviceTheHostNeverDroveIsClosedOffTheHostsThread) {
    Rig rig(&kModelTable[0], /*deviceStarts=*/true);
    rig.factory.offThread = true;
    CRemoteDevice& model = *rig.model;
    ASSERT_TRUE(model.connectHardware());
    std::promise<void> open;
    // Puts a task that waits for the promise ahead of the device. If closing goes through the same
    // queue, it cannot have begun by the time the log is checked. The shared future also keeps the
    // lambda copyable.
    DeviceRetirement::hand([gate = open.get_future().share()] { gate.wait(); });
    rig.deviceLog.calls.clear();

    model.disconnectHardware();
    EXPECT_EQ(model.getDeviceObject(), nullptr);
    EXPECT_EQ(rig.deviceLog.calls, (std::vector<std::string>{"resetMidiOutput"})) << "closed on the host's thread";
    // Has to come before finish, which would otherwise wait for a task that waits for this
    // promise.
    open.set_value();
    DeviceRetirement::finish();
    EXPECT_EQ(rig.deviceLog.calls,
              (std::vector<std::string>{"resetMidiOutput", "closeDevice", "terminate", "listeners 0", "deleted"}));
}

// A process that ends does not wait for a unit to settle.
TEST(SynthModel, HurriedReleaseSendsTheModeAgainAtOnce) {
    platform::Clock::VirtualScope clock;
    Rig rig(&kModelTable[0], /*deviceStarts=*/true);
    rig.factory.offThread = true;
    CRemoteDevice& model = *rig.model;
    LoadDeviceDescriptions(&model);
    ASSERT_TRUE(model.connectHardware());
    model.setDrivenByHost(true);
    model.disconnectHardware();
    // The wait of 350 ms is skipped: the clock stays at 0, both flushes carry that time, and the
    // device is still deleted in the end.
    DeviceRetirement::hurry();
    EXPECT_EQ(clock.clock().nowMs(), 0u);
    EXPECT_EQ(rig.deviceLog.count("flushMidiQueue at 0"), 2u);
    EXPECT_TRUE(rig.deviceLog.has("deleted"));
}

TEST(SynthModel, StatePushSendsTheArrangementWithAValidChecksum) {
    Rig rig(&kModelTable[0], /*deviceStarts=*/true);
    CRemoteDevice& model = *rig.model;
    // These sizes are set before the device exists, so the push below has to pass them on from
    // what the model remembers.
    model.setBlockSize(512);
    model.setSampleRate(48000.0f);
    model.setIOBlockSize(256);
    model.initialize();
    RecordingDeviceObject* device = rig.factory.last;
    ASSERT_NE(device, nullptr);
    CParameter* io = rig.param("Global USB/Orvix Control USB IO Configuration");
    CParameter* detune = rig.param("Multi Part Parameter/Detune");
    // Part 3 gets a different value in each of two output parameters, 5 and 12, so byte 188 of the
    // dump tells which of them the push has used.
    rig.param("Multi Part Parameter/Output Select Control2")->setValue(3, 5, false);
    rig.param("Multi Part Parameter/Output Select Control3")->setValue(3, 12, false);
    detune->setPosition(3, 70, false);
    detune->setPosition(15, 20, false);

    for (int ioPosition : {0, 1}) {
        io->setPosition(0, ioPosition, false);
        device->sent.clear();
        rig.deviceLog.calls.clear();
        model.pushStateToDevice();
        const Bytes* multi = nullptr;
        // Picks the multi dump by length and type byte among everything sent, the last one if
        // there are several. The pointer is used before the next round clears the messages.
        for (const Bytes& m : device->sent)
            if (m.size() == 267 && m[6] == 0x11) multi = &m;
        ASSERT_NE(multi, nullptr);
        EXPECT_EQ((*multi)[185 + 3], ioPosition == 0 ? 5 : 12) << "the pair the I/O configuration chooses";
        // Values per part lie one byte apart: part 3's detune is at 137 + 3 = 140 and part 15's at
        // 152.
        EXPECT_EQ((*multi)[137 + 3], 70);
        EXPECT_EQ((*multi)[137 + 15], 20);
        EXPECT_TRUE(checksumsValid(*multi)) << "recomputed after the parts were filled in";
        // The parts differ from the built-in dump, so a checksum simply carried over from it would
        // be wrong.
        EXPECT_NE((*multi)[265], initialMultiDump[265]);
        EXPECT_EQ(io->getAuxPosition(0), ioPosition);
        for (const char* call :
             {"resetMidiOutput", "setBlockSize 512", "setSampleRate 48000", "ReportHub 1", "markMidiOutput"})
            EXPECT_TRUE(rig.deviceLog.has(call)) << call;
        // The first round brings the device to 256, and in the second the sizes already agree, so
        // the call must be missing.
        EXPECT_EQ(rig.deviceLog.count("setIOBlockSize 256"), ioPosition == 0 ? 1u : 0u)
            << "only a size that differs from the device's";
        EXPECT_EQ(rig.param("Actions/Rise Message")->getPosition(0), 7);
    }
}

TEST(SynthModel, StatePushNeedsADeviceObject) {
    Rig rig;
    // Registered by the test so that there is something to watch. A push with a device attached
    // leaves this parameter at 7, and here it must stay at 0.
    CParameter* rise = addParameter(*rig.model, "Actions", "Rise Message", false, 7);
    rig.model->pushStateToDevice();
    EXPECT_EQ(rise->getPosition(0), 0);
}

// The arrangement a fresh instance starts with, sends at connect and saves is one: the descriptions'
// defaults with their per-part initialisations, one part per MIDI channel.
TEST(SynthModel, BuiltInMultiDumpIsTheDescriptionsStartingArrangement) {
    CRemoteDevice model;
    addStatusParameters(model);
    LoadDeviceDescriptions(&model);
    // Comes after the descriptions are loaded, since it starts the parts from the initial values
    // that these provide.
    StartPartsAsInitialised(&model);
    CMidiMessage* multi = model.findMidiMessage("OrvixNX_MultiDump");
    ASSERT_NE(multi, nullptr);
    ASSERT_EQ(multi->getLength(), MultiDump::kLength);
    Bytes rendered(MultiDump::kLength);
    multi->writeAll(rendered.data(), 0);
    // Done last, because the checksum covers bytes that writeAll has just put in.
    fixSingleDumpChecksum(rendered.data(), MultiDump::kLength);
    const Bytes builtIn(initialMultiDump, initialMultiDump + MultiDump::kLength);
    // The stored channel counts from 1: byte 73 holds 1 for the first part and byte 88 holds 16
    // for the last.
    for (int part = 0; part < 16; ++part)
        EXPECT_EQ(builtIn[size_t(73 + part)], part + 1) << "part " << part + 1 << "'s MIDI channel";
    EXPECT_TRUE(checksumsValid(builtIn));
    // On a difference the rendered dump is printed as hex bytes, sixteen to a row and each
    // followed by a comma, so it can be set against the table in the source.
    if (rendered != builtIn) {
        std::string text;
        char b[8];
        for (size_t i = 0; i < rendered.size(); ++i) {
            std::snprintf(b, sizeof b, "0x%02X,%s", rendered[i], i % 16 == 15 ? "\n" : " ");
            text += b;
        }
        ADD_FAILURE() << "the built-in multi dump differs from the descriptions; rendered:\n" << text;
    }
}

TEST(SynthModel, QueuesLeadHostMidiToTheDeviceAndDeviceMidiBack) {
    Rig rig(&kModelTable[0], /*deviceStarts=*/true);
    CRemoteDevice& model = *rig.model;
    // A controller: notes wait for a unit that plays.
    const Bytes message{0xB0, 0x07, 0x64};
    EXPECT_FALSE(model.push(message.data(), 3, 0, 2)) << "no device object: nothing is sent";
    ASSERT_TRUE(model.connectHardware());
    RecordingDeviceObject* device = rig.factory.last;
    model.getFromHostQueue()->push(message.data(), 3, 5, 9);
    model.getFromDeviceQueue()->push(message.data(), 3, 5, 9);
    // The same bytes were pushed into both queues, yet one message arrives. The last two arguments
    // do not show in the recorded port, which is 2.
    EXPECT_EQ(device->sent, (std::vector<Bytes>{message})) << "only the host's way leads to the device";
    EXPECT_EQ(device->ports, (std::vector<int>{2}));
    EXPECT_TRUE(model.push(message.data(), 3, 0, 1)) << "the model's own queue";
    EXPECT_EQ(device->sent.size(), 2u);

    model.setNumInputs(0);
    model.setNumOutputs(2);
    EXPECT_EQ(device->getRequestedInputs(), 0) << "bus sizes reach the attached device";
    EXPECT_EQ(device->getRequestedOutputs(), 2);
    model.setHardwareFlag(false);
    EXPECT_TRUE(rig.deviceLog.has("ReportHub 0"));

    // Queues without a model behind them must refuse a message with false and not follow the null
    // pointer.
    CRemoteDeviceFromHostQueue orphanHost(nullptr);
    CRemoteDeviceFromDeviceQueue orphanDevice(nullptr);
    EXPECT_FALSE(orphanHost.push(message.data(), 3, 0, 2));
    EXPECT_FALSE(orphanDevice.push(message.data(), 3, 0, 2));
}

TEST(SynthModel, SettingByName) {
    CRemoteDevice model;
    CParameter* p = addParameter(model, "S", "P", true, 127);
    CParameter* q = addParameter(model, "S", "Q", false, 127);
    // Set before the listener is added, so the listener hears only what the calls by name cause.
    p->setValue(0, 5, false);
    RecordingListener listener;
    p->addListener(&listener);

    model.setParameterValue("S/P", 0, 5, false);
    EXPECT_TRUE(listener.valueParts.empty()) << "the same position, not forced: nothing happens";
    model.setParameterValue("S/P", 0, 5, true);
    EXPECT_EQ(listener.valueParts, (std::vector<int>{0}));
    model.setParameterValue("S/P", 0, 6, false);
    EXPECT_EQ(p->getValue(0), 6);
    model.setParameterText("S/P", 1, "9");
    EXPECT_EQ(p->getValue(1), 9);
    // Names that match nothing are passed over without an error, whether or not they have a bank
    // in front.
    model.setParameterValue("S/Nope", 0, 1, true);
    model.setParameterText("Nope", 0, "1");

    // Both flags are cleared first, so that true afterwards can only come from the call. Index -1
    // asks for the instance of a parameter that is not per part.
    p->getInstance(3)->setForceResend(false);
    q->getInstance(-1)->setForceResend(false);
    model.markAllParametersForResend();
    EXPECT_TRUE(p->getInstance(3)->getForceResend());
    EXPECT_TRUE(q->getInstance(-1)->getForceResend());
    p->removeListener(&listener);
}

TEST(SynthModel, UsbTreeTextForTheIssueReport) {
    CRemoteDevice model;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(CRemoteDevice::usbTreeBlockHandler(CRemoteDevice::kUsbTreeBlockId, "USB Tree Info", &model,
                                                   &data, &length));
    // With no lines set there is still a single zero byte, so whoever reads the block gets a
    // terminated empty text and no null pointer.
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(data[0], 0);
    model.setUsbTreeLines({"Root Hub", "  Orvix NX"});
    ASSERT_TRUE(model.getUsbTreeText(&data, &length));
    // Each line ends in a carriage return and a line feed: 10 characters for the first and 12 for
    // the second make 22. The reported length is 23, as it counts the closing zero.
    const std::string expected("Root Hub\r\n  Orvix NX\r\n", 22);
    ASSERT_EQ(length, expected.size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length - 1), expected);
    EXPECT_EQ(data[length - 1], 0);
}

} // namespace
