/*
 * Drives a model against a simulated unit, librarian, settings store and dialogs, and checks how
 * it finds, claims, keeps and loses a unit. Nearly everything happens on ticks: a test changes the
 * simulated surroundings, ticks the rig, then reads parameters, logs and claims. A connection
 * opens the unit's settings key and registers its location with the librarian, while a loaded
 * state waits in a queue that later ticks empty. The later tests cover that queue and the warnings
 * and meters which ticks bring up to date.
 */
#include "model/DeviceAddress.h"
#include "model/tests/ModelRig.h"
#include "platform/win32/MessageBox.h"

#include "model/UserNotices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace std::chrono_literals;

namespace {

// Settings key of the unit with serial DP0000001, used to check which keys were opened and to look
// up what was saved under them.
const char* const kKey = "SOFTWARE\\Ardent Derad\\Orvix NX\\Orvix Control\\DP0000001";

// Banks A and Z: bits 25 and 0 after the shift by 6.
void setBankLetters(DeviceListEntry& unit) {
    // Read with the first byte as the most significant, the four bytes are 0x80000040, and
    // shifting right by 6 leaves 0x02000001.
    const uint8_t bits[4] = {0x80, 0x00, 0x00, 0x40};
    std::memcpy(unit.flashSignature + DeviceListEntry::kSignatureTextBytes, bits, 4);
}

} // namespace

// Covers the strings derived from a unit's list entry. The address is made of the cleaned serial,
// the RAM bank count, the ROM bank count and the bank letters, joined by slashes; the location
// name is the model's name with the display name in parentheses.
TEST(DeviceAddress, LettersSerialAndNames) {
    DeviceListEntry unit;
    std::memset(&unit, 0, sizeof unit);
    unit.model = findModelDescriptor(0);
    std::strcpy(unit.displayName, "Studio");
    std::memcpy(unit.serialNumber, "D/..\\x:y 12", 11); // 11 characters, no terminator after them
    // The twelfth character must survive as well. Each character outside the permitted set becomes
    // one underscore, so the slash, two dots and backslash after D give four and the length stays
    // 12.
    unit.serialNumber[11] = 'Q';
    unit.ramBankCount = 4;
    unit.romBankCount = 26;
    // These 18 characters fill the text portion of the signature, and the bank bits follow
    // directly, so the text has to be cut by length and not by a terminator.
    std::memcpy(unit.flashSignature, "FLSH 2009-01-01 ab", 18);
    setBankLetters(unit);
    EXPECT_EQ(safeSerial(unit), "D____x_y_12Q") << "only letters, digits, - and _ enter a key or an address";
    EXPECT_EQ(bankLetters(unit), "ZA");
    EXPECT_EQ(deviceAddress(unit), "orvix://D____x_y_12Q/4/26/ZA");
    EXPECT_EQ(deviceLocationName(unit), "Orvix NX (Studio)");
    EXPECT_EQ(deviceKeyPath(unit), "SOFTWARE\\Ardent Derad\\Orvix NX\\Orvix Control\\D____x_y_12Q");
    EXPECT_EQ(signatureText(unit), "FLSH 2009-01-01 ab");
    // 0xFFFFFFC0 shifted right by 6 leaves 26 set bits, one for each letter; the letters are
    // listed from Z down to A.
    const uint8_t all[4] = {0xFF, 0xFF, 0xFF, 0xC0};
    std::memcpy(unit.flashSignature + 18, all, 4);
    EXPECT_EQ(bankLetters(unit), "ZYXWVUTSRQPONMLKJIHGFEDCBA");
    std::memset(unit.flashSignature, 0, sizeof unit.flashSignature);
    EXPECT_EQ(bankLetters(unit), "");
    EXPECT_EQ(signatureText(unit), "");
}

TEST(Connection, AFreshModelTakesTheOnlyUnitWithoutAQuestion) {
    // Stands in for real message boxes and records them. Declared before the rig, it is destroyed
    // after it.
    win32::ScriptedDialogs dialogs;
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    rig.tick();
    EXPECT_FALSE(model.isConnected());
    EXPECT_EQ(rig.param("Hardware/Connected")->getValue(0), 0);

    DeviceListEntry& unit = rig.devices.addUnit(7, 0, "DP0000001", "Studio");
    // The bits have to be set before the tick, because the address handed to the librarian on
    // connecting contains the letters.
    setBankLetters(unit);
    rig.tick();
    ASSERT_TRUE(model.isConnected());
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(model.getRememberedDeviceId(), 7);
    EXPECT_EQ(rig.devices.unit(7)->owner, static_cast<void*>(&model)) << "claimed";
    EXPECT_EQ(rig.param("Hardware/Connected")->getValue(0), 1);
    EXPECT_EQ(rig.keys.opened, std::vector<std::string>{kKey});
    EXPECT_TRUE(rig.librarianLog.has("addLocation Orvix NX (Studio) orvix://DP0000001/4/26/ZA/sync 3"))
        << "first seen: its banks are read";
    EXPECT_TRUE(rig.librarianLog.has("startFullSync"));
    EXPECT_TRUE(model.isDrivenByHost());
    EXPECT_EQ(model.getDeviceLocation(), "Orvix NX (Studio)");
    EXPECT_EQ(rig.param("Internal System Info/NXOS Version String")->getValueText(0), "5.1.7.00");

    // Connected, the librarian gets its periodic step while the unit can take more.
    const int idles = rig.librarian->idles;
    // Connecting queued the model's own state. It is drained first, so that the idle count is
    // compared on a settled connection.
    rig.device()->backlog = false;
    while (model.getStateQueue().count() > 0)
        rig.tick();
    rig.tick();
    EXPECT_GT(rig.librarian->idles, idles);
    const int before = rig.librarian->idles;
    // A fill of 544 counts as a unit that cannot take more, so this tick must leave the librarian
    // alone.
    rig.device()->bufferFill = 544;
    rig.tick();
    EXPECT_EQ(rig.librarian->idles, before);

    // The unit goes: its settings stay under its key and its location goes.
    model.getInternalParameters().selectedBanks[1]->setPosition(0, 1, false);
    rig.devices.removeUnit(7);
    rig.device()->reachable = false;
    rig.tick();
    EXPECT_FALSE(model.isConnected());
    EXPECT_EQ(rig.param("Hardware/Connected")->getValue(0), 0);
    EXPECT_TRUE(rig.librarianLog.has("removeLocation Orvix NX (Studio)"));
    // With this signature stored, the reconnection below registers the location without the /sync
    // suffix that the first connection used.
    EXPECT_EQ(rig.keys.keys[kKey]["FLSH"], "FLSH-0001-ABCDEFGH");
    EXPECT_EQ(rig.keys.keys[kKey].count("Path1"), 1u);

    // Back again: taken without a question, and its flash is known now.
    rig.device()->reachable = true;
    // This is a newly added list entry, so it needs its bank bits again for the address to end in
    // ZA.
    setBankLetters(rig.devices.addUnit(7, 0, "DP0000001", "Studio"));
    // Emptied so that the check below can only be met by a call made during the reconnection.
    rig.librarianLog.calls.clear();
    rig.tick();
    EXPECT_TRUE(model.isConnected());
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_TRUE(rig.librarianLog.has("addLocation Orvix NX (Studio) orvix://DP0000001/4/26/ZA 3"));
}

// A model that connects on the poll only (the plug-in's, so that the host's thread opening it does
// not wait for the unit) neither claims nor connects the unit while it starts; the poll has the
// librarian build the unit's banks off its thread and connects once they are built, with the same
// address, and the unit's key is opened once.
TEST(Connection, AModelConnectingOnThePollConnectsOnceTheUnitsBanksAreBuilt) {
    // The second argument leaves the model uninitialized, since connecting on the poll has to be
    // chosen before initialize() runs.
    ModelRig rig(0, false);
    CRemoteDevice& model = *rig.model;
    setBankLetters(rig.devices.addUnit(7, 0, "DP0000001", "Studio"));
    rig.librarian->banksReady = false;
    model.setConnectsOnPoll(true);
    model.initialize();
    model.pollConnection(false);
    EXPECT_FALSE(model.isConnected());
    EXPECT_EQ(rig.devices.unit(7)->owner, nullptr) << "claimed while starting";
    // Several polls pass while the banks are not ready: the librarian is asked to prepare the
    // location, but it must not be added yet.
    rig.tick(3);
    EXPECT_FALSE(model.isConnected()) << "connected before its banks were built";
    EXPECT_TRUE(rig.librarianLog.has("prepareLocation Orvix NX (Studio) orvix://DP0000001/4/26/ZA/sync 3"));
    EXPECT_FALSE(rig.librarianLog.has("addLocation Orvix NX (Studio) orvix://DP0000001/4/26/ZA/sync 3"));
    rig.librarian->banksReady = true;
    rig.tick();
    EXPECT_TRUE(model.isConnected());
    EXPECT_TRUE(rig.librarianLog.has("addLocation Orvix NX (Studio) orvix://DP0000001/4/26/ZA/sync 3"));
    // The key must not be opened again on each waiting poll; one entry in the list covers the
    // whole sequence.
    EXPECT_EQ(rig.keys.opened, std::vector<std::string>{kKey});
}

// Runs once for each answer. The model has used unit 7 and then finds unit 9, which raises a
// question. Yes makes 9 the remembered unit; No releases it and restricts later claims to unit 7.
TEST(Connection, AnotherUnitIsAskedAboutOnce) {
    for (int answer : {IDNO, IDYES}) {
        win32::ScriptedDialogs dialogs;
        ModelRig rig(0);
        CRemoteDevice& model = *rig.model;
        rig.plugAndConnect(7);
        ASSERT_TRUE(model.isConnected());
        rig.devices.removeUnit(7);
        rig.device()->reachable = false;
        rig.tick();
        ASSERT_FALSE(model.isConnected());
        rig.device()->reachable = true;

        // The question's message loop keeps the timer running: those ticks claim nothing.
        size_t claimsWhileOpen = 0;
        // Scripted ahead of the tick that raises the question. The callback runs while the box is
        // open and polls twice, as a timer would, and counts the claims made meanwhile. A nested
        // poll that claimed could connect the unit or ask again before there is an answer.
        dialogs.push({answer, false, false, [&] {
                          const size_t claims = rig.devices.claims.size();
                          model.pollConnection();
                          model.pollConnection();
                          claimsWhileOpen = rig.devices.claims.size() - claims;
                          EXPECT_FALSE(model.isConnected());
                      }});
        rig.devices.addUnit(9, 0, "DP0000002", "");
        rig.tick();
        ASSERT_EQ(dialogs.shown().size(), 1u) << answer;
        const win32::MessageBoxRequest question = dialogs.shown()[0];
        EXPECT_EQ(question.text,
                  "Orvix Control is scanning for suitable devices and has found a hardware called "
                  "\"Orvix NX\". This is not the Orvix NX you were using before. Do you want to use "
                  "this device instead?")
            << "the model's name stands for an empty display name";
        EXPECT_EQ(question.style, MB_TOPMOST | MB_ICONINFORMATION | MB_YESNO);
        EXPECT_EQ(question.caption, " ");
        EXPECT_EQ(claimsWhileOpen, 0u);

        if (answer == IDYES) {
            EXPECT_TRUE(model.isConnected());
            EXPECT_EQ(model.getRememberedDeviceId(), 9);
            continue;
        }
        EXPECT_FALSE(model.isConnected());
        EXPECT_FALSE(model.isDeviceAccepted());
        EXPECT_EQ(rig.devices.unit(9)->owner, nullptr) << "released";
        EXPECT_EQ(model.getDeviceRecord(), nullptr);
        rig.tick(3);
        EXPECT_EQ(dialogs.shown().size(), 1u) << "asked once";
        // A claim for one particular unit is recorded as -100 minus its id, here -107 for unit 7.
        // Claims by model are recorded as the model number, as the next test shows.
        EXPECT_EQ(rig.devices.claims.back(), -100 - 7) << "only the unit used before is taken now";
        EXPECT_EQ(rig.devices.unit(9)->owner, nullptr);
        EXPECT_EQ(rig.param("SystemStatus/Error")->getValue(0), 3) << "no device while the No stands";

        // The return of the remembered unit lifts the refusal without another question, so the
        // dialog count stays at 1.
        rig.devices.addUnit(7, 0, "DP0000001", "Studio");
        rig.tick();
        EXPECT_TRUE(model.isConnected());
        EXPECT_TRUE(model.isDeviceAccepted());
        EXPECT_EQ(model.getDeviceRecord()->deviceId, 7);
        EXPECT_EQ(dialogs.shown().size(), 1u);
    }
}

// A model claims its own kind first. Models 0 and 2 then try each other's units, so model 2 with a
// unit of model 0 records 2, then 0. Model 1 has no such second choice and stays unconnected after
// the single claim.
TEST(Connection, WhichModelsAUnitServes) {
    struct Case {
        int model, unit;
        bool taken;
        std::vector<int32_t> claims;
    } cases[] = {{2, 0, true, {2, 0}}, {0, 2, true, {0, 2}}, {1, 0, false, {1}}};
    for (const Case& c : cases) {
        ModelRig rig(c.model);
        rig.devices.addUnit(7, c.unit, "DP0000001", "Studio");
        rig.tick();
        EXPECT_EQ(rig.model->isConnected(), c.taken) << c.model << " " << c.unit;
        EXPECT_EQ(rig.devices.claims, c.claims) << c.model << " " << c.unit;
    }
}

TEST(Connection, AStateLoadedWhileConnectedLeavesInPortionsAndShowsItsRecall) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    rig.plugAndConnect();
    ASSERT_TRUE(model.isConnected());
    while (model.getStateQueue().count() > 0)
        rig.tick();
    rig.tick(2);
    CParameter* recall = rig.param("OrvixControl/RecallProgress");
    EXPECT_EQ(recall->getValue(0), 127) << "the model's own state is through";

    uint8_t* chunk = nullptr;
    const uint32_t length = model.saveState(&chunk);
    ASSERT_GT(length, 0u);
    // Copied so that loadState reads from a buffer the test owns, whatever the model does with the
    // chunk afterwards.
    const Bytes copy(chunk, chunk + length);
    model.loadState(copy.data(), uint32_t(copy.size()));
    const size_t total = model.getStateQueue().totalBytes();
    // The state must be large enough to need several ticks, or the limits checked below would
    // prove nothing.
    ASSERT_GT(total, 8000u);

    // A full unit or a backlog holds the state back.
    rig.device()->bufferFill = CRemoteDevice::kStateBytesPerTick;
    rig.tick();
    EXPECT_EQ(model.getStateQueue().totalBytes(), total);
    EXPECT_TRUE(model.getNotesMuted()) << "muted while a state is pending";
    rig.device()->bufferFill = 0;
    rig.device()->backlog = true;
    rig.tick();
    EXPECT_EQ(model.getStateQueue().totalBytes(), total);
    rig.device()->backlog = false;

    int last = recall->getValue(0);
    EXPECT_EQ(last, 0);
    int ticks = 0;
    while (model.getStateQueue().count() > 0) {
        const size_t before = model.getStateQueue().totalBytes();
        rig.tick();
        const size_t sent = before - model.getStateQueue().totalBytes();
        EXPECT_GT(sent, 0u);
        // Whole blocks are sent, so a tick can pass its limit by part of one: at most 523 + 524 =
        // 1047 bytes, just under the bound.
        EXPECT_LT(sent, 524u + 524u) << "at most one block beyond 523 bytes a tick";
        EXPECT_GE(recall->getValue(0), last) << "the recall only climbs";
        last = recall->getValue(0);
        // Ends the test if the queue stops shrinking, where the loop would otherwise run on.
        ASSERT_LT(++ticks, 100);
    }
    // Follows from the bound per tick: with fewer than 1048 bytes each, 8384 bytes would need more
    // than 8 ticks.
    EXPECT_GE(ticks, int(total / 1048));
    // An empty queue is not yet the end of the recall. It stands at 63 until one further tick
    // takes it to 127 and lifts the mute.
    EXPECT_EQ(recall->getValue(0), 63);
    rig.tick();
    EXPECT_EQ(recall->getValue(0), 127) << "the recall ends";
    EXPECT_FALSE(model.getNotesMuted());
}

// A host reads every parameter right after it loads a state: the parameters hold the state when
// loadState returns, though the state reaches the unit tick by tick. Its dumps reach the parts'
// dump memories once: the sound before the load stays the one a revert brings back.
TEST(Connection, ALoadedStateIsInTheParametersAtOnceAndItsDumpsCountOnce) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    rig.connectAndSettle();
    ASSERT_TRUE(model.isConnected());
    CParameter* cutoff = rig.param("Filter 1/Cutoff");
    CParameter* volume = rig.param("Multi Part Parameter/Volume");
    cutoff->setValue(1, 20, false);
    volume->setValue(2, 33, false);
    uint8_t* chunk = nullptr;
    const uint32_t length = model.saveState(&chunk);
    const Bytes state(chunk, chunk + length);
    rig.tick();
    cutoff->setValue(1, 100, false);
    volume->setValue(2, 90, false);
    // Taken after the edits and before the load, so this dump holds cutoff 100 while the saved
    // state holds 20.
    const Bytes beforeLoad = renderedSingleDump(model, 1);

    model.loadState(state.data(), uint32_t(state.size()));
    // Shows that the values checked next come from loadState itself and not from the queue having
    // been sent.
    EXPECT_GT(model.getStateQueue().count(), 0u) << "the unit has not got it yet";
    EXPECT_EQ(cutoff->getValue(1), 20);
    EXPECT_EQ(volume->getValue(2), 33);
    EXPECT_EQ(model.getDumpState(1), 2);

    // Bounded, so a queue that never empties fails at the assertion below instead of hanging the
    // test.
    for (int i = 0; i < 200 && model.getStateQueue().count() > 0; ++i)
        rig.tick();
    ASSERT_EQ(model.getStateQueue().count(), 0u);
    rig.tick();
    EXPECT_EQ(cutoff->getValue(1), 20);
    EXPECT_EQ(volume->getValue(2), 33);
    // If the dumps were stored a second time as they left the queue, the previous sound would be
    // the loaded one with cutoff 20, and a revert could no longer reach the sound with 100.
    EXPECT_EQ(Bytes(model.getPreviousSingleDump(1), model.getPreviousSingleDump(1) + 524), beforeLoad)
        << "the sound the state replaced";
}

TEST(Connection, WithoutAReachableUnitAPendingStateLandsInTheParameters) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    rig.tick();
    CParameter* volume = rig.param("Multi Part Parameter/Volume");
    volume->setValue(2, 33, false);
    uint8_t* chunk = nullptr;
    const uint32_t length = model.saveState(&chunk);
    const Bytes copy(chunk, chunk + length);
    // Moves the volume away from the saved 33, so that reading 33 later can only come from the
    // state.
    volume->setValue(2, 90, false);
    model.loadState(copy.data(), uint32_t(copy.size()));
    ASSERT_GT(model.getStateQueue().count(), 0u);
    // Empties the record of sent data, so the last check sees just what the next tick sends.
    // Without a unit that tick clears the whole queue at once, not in portions.
    rig.clearSent();
    rig.tick();
    EXPECT_EQ(model.getStateQueue().count(), 0u);
    EXPECT_EQ(volume->getValue(2), 33);
    EXPECT_TRUE(rig.device()->sent.empty()) << "no unit takes it";
}

TEST(Connection, WarningsShowOncePerOccurrence) {
    win32::ScriptedDialogs dialogs;
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    rig.tick();

    // A note while rendering offline with the transport running.
    model.setTransportRunning(true);
    model.processAudio(nullptr, nullptr, 0, false, true);
    const uint8_t note[3] = {0x90, 0x40, 0x64};
    model.routeMidi(note, 3, true, 0, 2);
    model.routeMidi(note, 3, true, 0, 2);
    rig.tick(2);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].caption, "Orvix Control Warning");
    EXPECT_EQ(dialogs.shown()[0].text,
              "Offline rendering or freezing to disk of Orvix NX tracks is not supported."
              "\n\nHint: Please use the realtime rendering functionality provided by your "
              "host to avoid noise and crackle.");
    EXPECT_EQ(dialogs.shown()[0].style, MB_TOPMOST | MB_ICONWARNING | MB_OK);
    // The test never clears this flag; the model has done so by the time the warning is shown.
    EXPECT_FALSE(model.getTransportRunning());
    EXPECT_TRUE(model.getNotesMuted()) << "muted while rendering offline";
    // Rendering in real time again is not enough by itself: the mute is checked after the next
    // tick.
    model.processAudio(nullptr, nullptr, 0, false, false);
    rig.tick();
    EXPECT_FALSE(model.getNotesMuted());

    // The bank synchronisation gave up.
    model.repositoryEvent(33, 0, 0, nullptr);
    rig.tick(2);
    ASSERT_EQ(dialogs.shown().size(), 2u);
    // rfind with position 0 can match only at the start, so this compares the beginning of the
    // text and leaves the rest open.
    EXPECT_EQ(dialogs.shown()[1].text.rfind("A communication error has occurred.", 0), 0u);

    // A library store that could not be written is told once, by whichever model takes it.
    postUserNotice("The patch library \"/x/My Patches.mid\" could not be written (No space left on device).");
    rig.tick(2);
    ASSERT_EQ(dialogs.shown().size(), 3u);
    EXPECT_EQ(dialogs.shown()[2].text,
              "The patch library \"/x/My Patches.mid\" could not be written (No space left on device).");

    // Activity meters: a host note's velocity, falling by one a tick.
    CParameter* meter = rig.param("OrvixControl/MIDI Indicator");
    // Status 0x92 is a note-on on the third channel, which moves the meter of part 2; the velocity
    // of 100 becomes its first reading and part 1 stays at 0.
    const uint8_t loud[3] = {0x92, 0x41, 100};
    model.routeMidi(loud, 3, true, 0, 2);
    rig.tick();
    EXPECT_EQ(meter->getValue(2), 100);
    rig.tick();
    EXPECT_EQ(meter->getValue(2), 99);
    EXPECT_EQ(meter->getValue(1), 0);

    // Lost transfers: shown when there are any; very many show as 1.
    CParameter* lost = rig.param("OrvixControl/LostUSBTransfers");
    rig.device()->lostTransfers = 12;
    rig.tick();
    // A small count is limited to the parameter's maximum, whereas 70000 below must read as 1 and
    // not as that maximum.
    EXPECT_EQ(lost->getValue(0), std::min(12, lost->getMax(0)));
    rig.device()->lostTransfers = 70000;
    rig.tick();
    EXPECT_EQ(lost->getValue(0), 1);
    EXPECT_FALSE(rig.issues.events.empty());
}
