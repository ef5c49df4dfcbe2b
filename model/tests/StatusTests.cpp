/*
 * Drives a model's status code through fake units and a fake device, and checks the parameters and
 * conditions that present it. A tick or a direct getSystemStatus call works the code out: from the
 * drivers, the unit list and the units' owners while no unit is claimed, and from the
 * communication states and the operating system version once one is. Several inputs leave the last
 * code standing, so the steps within a test build on one another and cannot be reordered freely.
 * Communication states and driver versions are also written to parameters of their own.
 */
#include "model/Condition.h"
#include "model/ParameterBank.h"
#include "model/ValueList.h"
#include "model/tests/ModelRig.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Reads the result the condition last worked out, so it shows whether the change of a parameter
// has already reached it. A missing condition is reported and then counts as not holding.
bool conditionHolds(CRemoteDevice& model, const char* name) {
    CCondition* c = model.findCondition(name);
    EXPECT_NE(c, nullptr) << name;
    return c && c->getInstance(0)->getLastResult();
}

int statusOf(ModelRig& rig) {
    return rig.param("SystemStatus/Error")->getValue(0);
}

} // namespace

TEST(SystemStatus, StatusBanksParametersAndConditions) {
    CRemoteDevice model;
    model.createStatusBanks();
    CParameter* error = model.findParameter("SystemStatus/Error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getMax(0), 9);
    EXPECT_FALSE(error->isPerPart());
    ASSERT_NE(model.findParameterBank("SystemStatus"), nullptr);
    EXPECT_EQ(model.findParameterBank("SystemStatus")->getParameters().count("Error"), 0u)
        << "found by name only";
    ASSERT_NE(model.findParameter("SystemStatus/MasterApp"), nullptr);
    EXPECT_EQ(model.findParameter("SystemStatus/MasterApp")->getValueText(0), "unknown");
    CParameter* connected = model.findParameter("Hardware/Connected");
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(connected->getAltPathName(), "Orvix Connected");
    EXPECT_EQ(model.findParameterBank("Hardware")->getParameters().size(), 2u);
    CParameter* bios = model.findParameter("Hardware/BIOS enabled");
    ASSERT_NE(bios, nullptr);

    // The two parameters always get opposite values, so a condition tied to the wrong one fails.
    // Value 0 is the one at which "Connected" and "BIOS enabled" hold.
    for (int v : {0, 1}) {
        connected->setValue(0, v, false);
        bios->setValue(0, 1 - v, false);
        EXPECT_EQ(conditionHolds(model, "Hardware/Connected"), v == 0);
        EXPECT_EQ(conditionHolds(model, "Hardware/Not Connected"), v != 0);
        EXPECT_EQ(conditionHolds(model, "Hardware/BIOS enabled"), v != 0);
        EXPECT_EQ(conditionHolds(model, "Hardware/BIOS not enabled"), v == 0);
    }
}

TEST(SystemStatus, CodesWithoutAClaimedUnit) {
    ModelRig rig(0);
    FakeDeviceManager& devices = rig.devices;
    rig.tick();
    EXPECT_EQ(statusOf(rig), 3) << "no unit";

    // Two units of the model, both held by other plug-ins.
    int other = 0;
    // The address of a local variable serves as an owner that cannot be this model, which makes
    // the unit count as taken.
    devices.addUnit(5, 0, "DP0000005", "A").owner = &other;
    devices.addUnit(6, 0, "DP0000006", "B").owner = &other;
    rig.tick();
    EXPECT_EQ(statusOf(rig), 5);
    EXPECT_FALSE(rig.model->isConnected());

    struct Case {
        const char* what;
        bool versionsMatch, failure, master;
        // Several causes are set at once to show which wins: differing versions (1) come before
        // missing bandwidth (9), and that before another program (2). The last row has no cause
        // and expects the 2 of the row before it, so the order of the rows matters.
        int code;
    } cases[] = {
        {"driver and library differ", false, true, true, 1},
        {"no bandwidth", true, true, true, 9},
        {"another program holds the units", true, false, true, 2},
        {"the list did not change: the code stands", true, false, false, 2},
    };
    for (const Case& c : cases) {
        devices.versionsMatch = c.versionsMatch;
        devices.configurationFailure = c.failure;
        devices.anotherMaster = c.master;
        rig.model->getSystemStatus();
        EXPECT_EQ(statusOf(rig), c.code) << c.what;
    }
    // A changed list is looked at again: with one unit free the code is left as it was; with none
    // of the model identified it is 4.
    devices.unit(6)->owner = nullptr;
    // Without a new revision the list is not looked at again and the freed unit would go
    // unnoticed.
    devices.revision++;
    rig.model->getSystemStatus();
    EXPECT_EQ(statusOf(rig), 2);
    // Both units now belong to another row of the model table, so neither counts as one of this
    // model.
    devices.unit(5)->model = findModelDescriptor(1);
    devices.unit(6)->model = findModelDescriptor(1);
    devices.revision++;
    rig.model->getSystemStatus();
    EXPECT_EQ(statusOf(rig), 4);
}

TEST(SystemStatus, CodesOfAClaimedUnit) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    rig.plugAndConnect();
    ASSERT_TRUE(model.isConnected());
    ASSERT_TRUE(model.isCommunicating());
    EXPECT_EQ(statusOf(rig), 0);

    struct Case {
        bool usb, audio, midi;
        // The first rows set two failures each to show the order: USB (9) goes before audio (7).
        // MIDI (8) shows only when it fails alone, and with no failure the code returns to 0.
        int code;
    } cases[] = {
        {true, true, false, 9}, {false, true, true, 7}, {false, false, true, 8}, {false, false, false, 0}};
    for (const Case& c : cases) {
        // The fake keeps its failures by index: 3 is USB, 1 is audio and 2 is MIDI.
        rig.device()->failing[3] = c.usb;
        rig.device()->failing[1] = c.audio;
        rig.device()->failing[2] = c.midi;
        rig.tick(2); // the states a tick reads are those the tick before it saw
        EXPECT_EQ(statusOf(rig), c.code) << c.usb << c.audio << c.midi;
        EXPECT_EQ(rig.param("Internal System Info/USB Communication")->getValue(0), c.usb ? 1 : 0);
        EXPECT_EQ(rig.param("Internal System Info/Audio Communication")->getValue(0), c.audio ? 1 : 0);
    }

    // An older operating system on the unit.
    std::strcpy(const_cast<DeviceListEntry*>(model.getDeviceRecord())->osVersionText, "5.0.2.00");
    rig.tick();
    EXPECT_EQ(statusOf(rig), 6);
    // With the check off the older version no longer counts, although the record still holds it.
    model.setCheckComponentIntegrity(false);
    rig.tick();
    EXPECT_EQ(statusOf(rig), 0);

    // Not answering: the code stands.
    model.setCheckComponentIntegrity(true);
    std::strcpy(const_cast<DeviceListEntry*>(model.getDeviceRecord())->osVersionText, "5.1.7.00");
    rig.device()->failing[3] = true;
    rig.tick(2);
    EXPECT_EQ(statusOf(rig), 9);
    // The code is set to 0 by hand while the USB failure remains. If the model worked it out while
    // not communicating, the 9 would come back; it does so only after communication is switched on
    // again.
    rig.param("SystemStatus/Error")->setValue(0, 0, false);
    model.setCommunicating(false);
    model.getSystemStatus();
    EXPECT_EQ(statusOf(rig), 0);
    model.setCommunicating(true);
    model.getSystemStatus();
    EXPECT_EQ(statusOf(rig), 9);
}

TEST(SystemStatus, CommunicationStatesFollowOnlyAnOpenDevice) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    CParameter* usb = rig.param("Internal System Info/USB Communication");
    CParameter* audio = rig.param("Internal System Info/Audio Communication");
    RecordingListener usbWrites, audioWrites;
    usb->addListener(&usbWrites);
    audio->addListener(&audioWrites);
    // A global parameter notifies once per part.
    auto writes = [&] {
        // Puts both counts into one number, with USB as ones and audio as hundreds. One audio
        // write makes 16 events, and 16 * 100 / 16 gives 100; one USB write gives 1.
        const size_t n = (usbWrites.events.size() + 100 * audioWrites.events.size()) / 16;
        usbWrites.events.clear();
        audioWrites.events.clear();
        return n;
    };

    rig.device()->failing[3] = true;
    model.updateCommunicationStatus();
    // The USB failure set above is not shown either, since the states are read from the device
    // only while it is open.
    EXPECT_EQ(writes(), 0u) << "nothing is written while the device is not open";
    EXPECT_EQ(usb->getValue(0), 0) << "the parameters keep their values";

    // Only states that differ from the cached ones (1 after the closed device) are written.
    rig.device()->open = true;
    model.updateCommunicationStatus();
    EXPECT_EQ(writes(), 100u) << "audio works: written; USB fails as cached: not written";
    EXPECT_EQ(audio->getValue(0), 0);
    model.updateCommunicationStatus();
    EXPECT_EQ(writes(), 0u);
    // The cached USB state goes from 1 to 0 and back to 1, so each of the two updates writes once,
    // while audio is unchanged and adds nothing.
    rig.device()->failing[3] = false;
    model.updateCommunicationStatus();
    EXPECT_EQ(writes(), 1u);
    rig.device()->failing[3] = true;
    model.updateCommunicationStatus();
    EXPECT_EQ(writes(), 1u);
    EXPECT_EQ(usb->getValue(0), 1);
    // Both listeners are destroyed before the rig, so they must leave the parameters first.
    usb->removeListener(&usbWrites);
    audio->removeListener(&audioWrites);
}

TEST(SystemStatus, VersionDisplays) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    EXPECT_EQ(rig.param("Internal System Info/Orvix NX Control Version Major")->getValue(0), 1);
    EXPECT_EQ(rig.param("Internal System Info/Orvix NX Control Version Minor")->getValue(0), 7);
    EXPECT_EQ(rig.param("Internal System Info/Orvix NX Control Version Rev")->getValue(0), 0);
    EXPECT_EQ(rig.param("Internal System Info/Orvix NX Control Version Suffix")->getValue(0), 3);
    EXPECT_EQ(rig.param("Internal System Info/Orvix NX Control Version String")->getValueText(0), "5.1.7.00");
    EXPECT_EQ(rig.param("Internal System Info/NXOS Version Required")->getValueList(0)->textAt(1),
              "5.1.7.00");

    struct Case {
        DriverVersionTexts texts;
        int audio, midi;
    } cases[] = {{{"2.9.66.0", "2.9.66.0", "n/a", "1.0.64.0"}, 0, 0},
                 {{"2.9.65.0", "2.9.66.0", "n/a", "1.0.64.0"}, 1, 0},
                 {{"2.9.66.0", "2.9.66.0", "n/a", ""}, 0, 1}};
    for (const Case& c : cases) {
        rig.device()->versions = c.texts;
        model.checkDriverVersions();
        EXPECT_EQ(rig.param("Internal System Info/Audio Driver Version Mismatch")->getValue(0), c.audio);
        // The parameter with the required version follows the mismatch: it turns to 1 together
        // with it and goes back to 0 when the versions agree.
        EXPECT_EQ(rig.param("Internal System Info/Audio Driver Version Required")->getValue(0), c.audio);
        EXPECT_EQ(rig.param("Internal System Info/MIDI Driver Version Mismatch")->getValue(0), c.midi);
        EXPECT_EQ(rig.param("Internal System Info/MIDI Driver Version Required")->getValue(0), c.midi);
        // The version found is written into entry 0 of the display's value list, so the text
        // changes while the parameter can keep its value.
        EXPECT_EQ(rig.param("Internal System Info/Audio Driver Version String")->getValueList(0)->textAt(0),
                  c.texts.kernelDriver);
        EXPECT_EQ(rig.param("Internal System Info/MIDI Driver Version String")->getValueList(0)->textAt(0),
                  c.texts.midiDriver);
    }
}
