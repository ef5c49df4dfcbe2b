#include "ModelRig.h"

#include "librarian/FileNode.h"
#include "librarian/RemoteSetFile.h"
#include "model/DeviceRetirement.h"
#include "model/ParameterInstance.h"
#include "model/PathMacros.h"
#include "model/UserNotices.h"
#include "model/ValueList.h"
#include "repository/MIDIStringParameter.h"
#include "repository/ParamCurrentBank.h"
#include "repository/ParamCurrentPatch.h"
#include "repository/ParamCurrentSelectedBank.h"
#include "repository/ParameterContextMenu.h"
#include "repository/RemoteSets.h"
#include "tests/support/FlockHolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

bool isSingleRequest(const Bytes& m, int bank) {
    return m.size() == 10 && m[0] == 0xF0 && m[5] == 0x10 && m[6] == 0x30 && m[7] == bank;
}

bool isTemplateRecord(const Bytes& m) {
    return (m.size() == 28 || m.size() == 65) && RemoteTemplateRecords::hasHeader(m.data(), m.size());
}

std::string nameOf(const Bytes& dump) {
    return dump.size() >= 259 ? std::string(dump.begin() + 249, dump.begin() + 259) : std::string();
}

int entryPosition(CParameterContextMenu& menu, const std::string& text) {
    for (int i = 0; i < menu.getEntryCount(); ++i)
        if (menu.getEntryText(i) == text) return i;
    return -1;
}

std::vector<Bytes> recordsOf(CRemoteSets& store, int t) {
    Messages out;
    store.writeTemplate(&out, t);
    return out.all;
}

} // namespace

TEST(UnitBanks, TableLoadsIntoThePanelPartUndoesTwiceAndDownloadsTheBank) {
    ModelRig rig;
    rig.syncUnit();
    auto* bank = dynamic_cast<CParamCurrentBank*>(rig.param("Browser 0/Selected Bank"));
    auto* table = dynamic_cast<CParamCurrentSelectedBank*>(rig.param("Browser 0/Current Bank Table"));
    ASSERT_TRUE(bank && table);
    ASSERT_EQ(bank->getPartner(), table);
    bank->setPosition(0, rig.positionOf("Browser 0/Selected Bank", "Orvix NX/RAM A"), true);
    ASSERT_TRUE(table->isDeviceBank());
    const Bytes stored = rig.brain->patch(1, 5);
    EXPECT_EQ(table->textForValue(0, 5), nameOf(stored));

    // Slot 5 into the panel's part 3: the unit takes it by program change, the part remembers it.
    rig.param("Multi Parameters/Panel Part")->setPosition(0, 3, true);
    table->setPosition(0, 5, true);
    EXPECT_EQ(nameOf(rig.brain->patch(0, 3)), nameOf(stored));
    ASSERT_EQ(rig.model->getRecentPatchCount(3), 1);
    int length = 0;
    const uint8_t* recent = rig.model->getRecentPatch(3, 0, &length);
    EXPECT_EQ(nameOf(Bytes(recent, recent + length)), nameOf(stored));
    CParameter* currentPatch = rig.param("Repository Actions/Current Patch");
    EXPECT_EQ(currentPatch->textForValue(3, 0), "Recently Used/0 " + nameOf(stored));
    EXPECT_EQ(currentPatch->textForValue(3, 1), "-");

    // A drop is one operation: undo brings the slot back, a second undo the drop again (both
    // browsers show this bank, as they do when the unit's banks come first).
    const std::string before = rig.repository->findDevicePatch(1, 7)->name();
    table->copyPatchToSlot(7, rig.repository->findDevicePatch(1, 5)->fullPath());
    EXPECT_EQ(rig.repository->findDevicePatch(1, 7)->name(), nameOf(stored));
    CParameter* undo = rig.param("Repository Actions/Undo");
    undo->setPosition(0, 1, true);
    EXPECT_EQ(rig.repository->findDevicePatch(1, 7)->name(), before);
    undo->setPosition(0, 1, true);
    EXPECT_EQ(rig.repository->findDevicePatch(1, 7)->name(), nameOf(stored));
    rig.runSync();

    // "Download entire bank": every patch of the bank is asked of the unit again.
    auto* menu = dynamic_cast<CParameterContextMenu*>(rig.param("OrvixControl/Context Menu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->setTarget(bank, 0));
    const int download = entryPosition(*menu, "Download entire bank from Orvix NX");
    ASSERT_GE(download, 0);
    const size_t heard = rig.unitReceived().size();
    menu->setPosition(0, download, true);
    rig.runSync();
    std::set<int> asked;
    const std::vector<Bytes> received = rig.unitReceived();
    for (size_t i = heard; i < received.size(); ++i)
        if (isSingleRequest(received[i], 1)) asked.insert(received[i][8]);
    EXPECT_EQ(asked.size(), 128u);
    EXPECT_EQ(rig.repository->findDevicePatch(1, 7)->name(), nameOf(stored));
}

// While the unit's banks are read, a table showing one of them hears once of each name that
// arrives, not of its whole bank again for every patch.
TEST(UnitBanks, ATableHearsOfEachArrivingNameOnce) {
    ModelRig rig;
    rig.link.setDeviceMidiQueue(&rig.toLibrarian);
    ASSERT_TRUE(rig.repository->addLocation(ModelRig::kUnitLocation, "orvix://DR000000001/1/26",
                                            COrvixBanksLocation::kLocationKind));
    CParameter* bank = rig.param("Browser 0/Selected Bank");
    auto* table = dynamic_cast<CParamCurrentSelectedBank*>(rig.param("Browser 0/Current Bank Table"));
    ASSERT_TRUE(bank && table);
    bank->setPosition(0, rig.positionOf("Browser 0/Selected Bank", "Orvix NX/RAM A"), true);
    struct Counter : CNotificationListener {
        int heard = 0;
        void parameterContentChanged(CNotificationCaster*, int) override { ++heard; }
    } counter;
    table->addListener(&counter);

    rig.repository->startFullSync();
    rig.runSync();
    for (int slot = 0; slot < CParamCurrentSelectedBank::kSlots; ++slot)
        ASSERT_EQ(table->textForValue(0, slot), nameOf(rig.brain->patch(1, slot))) << slot;
    EXPECT_GE(counter.heard, 1);
    EXPECT_LE(counter.heard, CParamCurrentSelectedBank::kSlots);

    // The same names shown again (the bank chosen anew) are no news to the table's cells.
    counter.heard = 0;
    table->patchChanged(5, nameOf(rig.brain->patch(1, 5)).c_str());
    EXPECT_EQ(counter.heard, 0);
    table->patchChanged(5, "Renamed");
    EXPECT_EQ(counter.heard, 1);
    table->removeListener(&counter);
}

TEST(CurrentPatch, ExtraEntriesFollowThePartsRevertAndRecentPatches) {
    writeFile(expandPathMacros("{mydocuments}/Ardent Derad/Orvix NX/Patches/Pads.mid"),
              library({dump(1, 0, "Pad One")}));
    ModelRig rig;
    auto* current = dynamic_cast<CParamCurrentPatch*>(rig.param("Repository Actions/Current Patch"));
    ASSERT_NE(current, nullptr);
    const std::string firstEntry = "Personal Libraries/Pads.mid/000 Pad One   ";
    // Nothing held for part 5: position i is list entry i.
    EXPECT_EQ(current->textForValue(5, 0), firstEntry);
    const int listMax = current->getMax(5);

    // Part 2 replaced its patch once: it can be reverted, then two patches were loaded.
    for (const char* name : {"First", "Second"}) {
        Bytes d = dump(0, 2, name);
        rig.model->getFromDeviceQueue()->push(d.data(), uint32_t(d.size()), 0, 0);
        rig.model->applyIncomingMidi();
    }
    ASSERT_EQ(rig.model->getDumpState(2), 2);
    EXPECT_EQ(current->textForValue(2, 0), "Revert to \"First     \"");
    EXPECT_EQ(current->textForValue(2, 1), "-");
    EXPECT_EQ(current->textForValue(2, 2), firstEntry);
    for (const char* name : {"Older", "Newer"}) {
        Bytes d = dump(0, 2, name);
        rig.model->addRecentPatch(2, d.data(), int(d.size()));
    }
    const std::vector<std::string> texts = {"Revert to \"First     \"", "Recently Used/1 Newer     ",
                                            "Recently Used/2 Older     ", "-", firstEntry};
    for (int i = 0; i < int(texts.size()); ++i)
        EXPECT_EQ(current->textForValue(2, i), texts[size_t(i)]) << i;
    EXPECT_EQ(current->getMax(2), listMax + 4);

    // The separator loads nothing; a recent entry and the revert entry reach the unit.
    auto& sent = rig.device()->sent;
    sent.clear();
    current->setValueUser(2, 3);
    EXPECT_TRUE(sent.empty());
    current->setValueUser(2, 2);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(nameOf(sent.back()), "Older     ");
    current->setValueFromTextUser(2, "Revert to \"First     \"");
    EXPECT_EQ(nameOf(sent.back()), "First     ");

    // A library patch, chosen twice, is loaded twice and remembered once.
    sent.clear();
    current->setValueFromTextUser(5, firstEntry);
    current->setValueFromTextUser(5, firstEntry);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][8], 5);
    EXPECT_EQ(nameOf(sent[0]), "Pad One   ");
    EXPECT_EQ(rig.model->getRecentPatchCount(5), 1);

    auto* menu = dynamic_cast<CParameterContextMenu*>(rig.param("OrvixControl/Context Menu"));
    // The patch name's menu offers the revert too; the revert above swapped the two patches.
    ASSERT_TRUE(menu->setTarget(rig.param("Single Patch Name/Name"), 2));
    EXPECT_EQ(menu->getEntryText(0), "Revert to Second    ");
    EXPECT_FALSE(menu->setTarget(rig.param("Single Patch Name/Name"), 9));
}

// The unit's banks arriving or leaving are one change of the list each, however many patches they
// hold: each part's patch menus hear of it once, not once per patch.
TEST(CurrentPatch, BanksArrivingOrLeavingNotifyEachPartOnce) {
    ModelRig rig;
    CParameter* current = rig.param("Repository Actions/Current Patch");
    CParameter* save = rig.param("Repository Actions/Current Patch Save Action");
    ASSERT_TRUE(current && save);
    struct Counter : CNotificationListener {
        std::map<std::pair<const void*, int>, int> heard;
        void parameterContentChanged(CNotificationCaster* caster, int part) override {
            ++heard[{caster, part}];
        }
    } counter;
    current->addListener(&counter);
    save->addListener(&counter);
    const int before = current->getMax(5);

    ASSERT_TRUE(rig.repository->addLocation(ModelRig::kUnitLocation, "orvix://DR000000001/1/26", 3));
    EXPECT_GE(current->getMax(5), before + 128);
    EXPECT_EQ(current->getMax(5), rig.repository->listCount(REPLIST_SINGLES_LOAD) - 1);
    for (int part = 0; part < CParameter::kParts; ++part)
        EXPECT_EQ((counter.heard[{current, part}]), 1) << part;

    counter.heard.clear();
    ASSERT_TRUE(rig.repository->removeLocation(ModelRig::kUnitLocation));
    EXPECT_EQ(current->getMax(5), rig.repository->listCount(REPLIST_SINGLES_LOAD) - 1);
    for (int part = 0; part < CParameter::kParts; ++part)
        EXPECT_EQ((counter.heard[{current, part}]), 1) << part;
    for (const auto& [key, times] : counter.heard)
        EXPECT_EQ(times, 1) << (key.first == save ? "save action" : "current patch") << " part "
                            << key.second;
    current->removeListener(&counter);
    save->removeListener(&counter);
}

TEST(RemoteTemplates, TravelToTheUnitIntoTemplateFilesAndThroughTheCache) {
    const std::string cache = expandPathMacros(CRemoteSets::kCachePath);
    ModelRig rig;
    auto* store = dynamic_cast<CRemoteSets*>(rig.param("Remote Templates/Selected Template"));
    ASSERT_NE(store, nullptr);

    // Selecting template 5 sends its 33 records, template record first, and the remote patch.
    auto& sent = rig.device()->sent;
    sent.clear();
    store->setPosition(0, 5, true);
    std::vector<Bytes> records;
    for (const Bytes& m : sent)
        if (isTemplateRecord(m)) records.push_back(m);
    ASSERT_EQ(records.size(), 33u);
    EXPECT_EQ(records[0].size(), 28u);
    EXPECT_EQ(records[0][7], 5);
    for (int n = 0; n < 32; ++n)
        EXPECT_EQ(records[size_t(n) + 1][8], n);
    EXPECT_EQ(rig.param("Global Patch Select/Remote Patch")->getPosition(0), 5);

    // Edits: the knob's string in its normal form, the template's name.
    CParameter* midiString = rig.param("Remote Templates/MIDI String");
    midiString->setValueFromText(0, "b0 7 x", true);
    EXPECT_EQ(midiString->getValueText(0), "B0 07 * ");
    const auto knob = store->knobRecord(5, 0);
    EXPECT_EQ(Bytes(knob.begin() + 23, knob.begin() + 31), (Bytes{0x0, 0xB, 0x7, 0x0, 0xF, 0xF, 0xE, 0xF}));
    EXPECT_EQ(rig.param("Remote Templates/MIDI String Info")->getValueText(0),
              "Control Change Ch 1, 7, Value ");
    rig.param("Remote Templates/Template Name")->setValueFromText(0, "Strings", true);
    EXPECT_EQ(sent.back().size(), 28u);
    EXPECT_EQ(std::string(sent.back().begin() + 9, sent.back().begin() + 25), "Strings         ");

    // "Save as new Template.." writes the template into a new file, listed for loading and saving.
    const int saveAsNew = rig.positionOf("Repository Actions/Save Template File",
                                         "Personal Remote Templates/ Save as new Template..");
    ASSERT_GE(saveAsNew, 0);
    rig.param("Repository Actions/Save Template File")->setPosition(0, saveAsNew, true);
    const std::string file =
        expandPathMacros("{mydocuments}/Ardent Derad/Orvix NX/Remote Templates/Strings.vrt");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 2268u);
    const std::string entry = "Personal Remote Templates/Strings.vrt";
    const int loadable = rig.positionOf("Repository Actions/Load Template File", entry);
    EXPECT_GE(loadable, 0);
    EXPECT_GE(rig.positionOf("Repository Actions/Save Template File", entry), 0);
    CRemoteSetFile written("Strings.vrt", file);
    ASSERT_EQ(written.explore(), 1);
    Messages fromFile;
    written.copyDataTo(&fromFile);
    EXPECT_EQ(fromFile.all, recordsOf(*store, 5));

    // Loading it while template 9 is selected puts it into template 9.
    store->setPosition(0, 9, true);
    rig.param("Repository Actions/Load Template File")->setPosition(0, loadable, true);
    std::vector<Bytes> loaded = recordsOf(*store, 9);
    std::vector<Bytes> expected = recordsOf(*store, 5);
    for (Bytes& r : expected)
        r[7] = 9;
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(rig.param("Remote Templates/Template Name")->getValueText(0), "Strings         ");

    // Saving into the file replaces its template with the selected one at the next save.
    store->setPosition(0, 2, true);
    rig.param("Repository Actions/Save Template File")
        ->setPosition(0, rig.positionOf("Repository Actions/Save Template File", entry), true);
    rig.repository->saveModified();
    CRemoteSetFile resaved("Strings.vrt", file);
    ASSERT_EQ(resaved.explore(), 1);
    Messages again;
    resaved.copyDataTo(&again);
    EXPECT_EQ(again.all, recordsOf(*store, 2));

    // The cache keeps every template for the next start.
    const Bytes image = store->cacheImage();
    rig.stop();
    ASSERT_EQ(fs::file_size(cache), CRemoteSets::kCacheSize);
    EXPECT_EQ(readFile(cache), image);
    rig.start();
    auto* restarted = dynamic_cast<CRemoteSets*>(rig.param("Remote Templates/Selected Template"));
    ASSERT_NE(restarted, nullptr);
    EXPECT_EQ(restarted->cacheImage(), image);
}

TEST(LibrarianSave, AFreshModelsPartReachesTheUnitWithItsFilterAndOscillator) {
    ModelRig rig;
    rig.syncUnit();
    // Part 3 edited before anything moved its modes: the filter and the classic oscillator are
    // the enabled alternatives of their shared bytes.
    const std::pair<const char*, int> edits[] = {{"Filter 1/Cutoff", 100},
                                                 {"Filter 1/Resonance", 33},
                                                 {"Oscillator 1/Shape", 90},
                                                 {"Oscillator 1/Pulsewidth", 12}};
    for (const auto& [name, value] : edits)
        rig.param(name)->setValue(3, value, false);
    CParameter* save = rig.param("Repository Actions/Current Patch Save Action");
    const int slot =
        rig.positionOf("Repository Actions/Current Patch Save Action", "Orvix NX/RAM A/005 UA005 Pad ");
    ASSERT_EQ(slot, 5);
    save->setPosition(3, slot, true);
    rig.runSync();
    const Bytes stored = rig.brain->patch(1, 5);
    ASSERT_EQ(stored.size(), 524u);
    EXPECT_EQ(stored[49], 100);
    EXPECT_EQ(stored[51], 33);
    EXPECT_EQ(stored[26], 90);
    EXPECT_EQ(stored[27], 12);
}

// A store from the host into a library another process holds never waits on the host's call: the
// plug-in's own thread waits for the library, at most a bounded time, and then says it is in use.
TEST(CurrentPatch, AStoreIntoALibraryAnotherProcessHoldsNeverWaitsOnTheCallersThread) {
    struct OffThread {
        OffThread() { CFileNode::setWaitOffThread(true); }
        ~OffThread() { CFileNode::setWaitOffThread(false); }
    } offThread;
    const std::string path = expandPathMacros("{mydocuments}/Ardent Derad/Orvix NX/Patches/Pads.mid");
    writeFile(path, library({dump(1, 0, "Pad One")}));
    const auto before = readFile(path);
    ModelRig rig;
    const int slot = rig.positionOf("Repository Actions/Current Patch Save Action",
                                    "Personal Libraries/Pads.mid/000 Pad One   ");
    ASSERT_GE(slot, 0);
    testsupport::FlockHolder holder(path);
    ASSERT_TRUE(holder.held());
    takeUserNotices();
    const int64_t at = rig.clock.clock().nowNs();
    rig.param("Repository Actions/Current Patch Save Action")->setPosition(3, slot, true);
    EXPECT_EQ(rig.clock.clock().nowNs(), at) << "the caller's thread never waited";
    for (int step = 0; step < 70; ++step) {
        rig.clock.clock().settle();
        rig.clock.clock().advance(std::chrono::milliseconds(100));
    }
    rig.clock.clock().settle();
    EXPECT_TRUE(DeviceRetirement::idle());
    EXPECT_EQ(readFile(path), before);
    const std::vector<std::string> notices = takeUserNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              "The patch library \"" + path +
                  "\" is in use by another program, so the change could not be stored. Store it again "
                  "once the library is free, or store it into another library.");
}

// The remote template cache's temporaries that writers killed mid-write left go at the next start;
// one whose writer is still at work stays.
TEST(RemoteTemplates, WhatKilledCacheWritersLeftGoesAtTheNextStart) {
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(ended, &status, 0), ended);
    const std::string cache = expandPathMacros(CRemoteSets::kCachePath);
    const std::string folder = cache.substr(0, cache.rfind('/'));
    fs::create_directories(folder);
    const std::string killed = "RemoteSets.orvix-" + std::to_string(ended) + "-aB3dE9";
    const std::string atWork = "RemoteSets.orvix-" + std::to_string(getpid()) + "-aB3dE9";
    for (const std::string& name : {killed, atWork})
        writeFile(folder + "/" + name, {1, 2, 3});
    ModelRig rig;
    EXPECT_FALSE(fs::exists(folder + "/" + killed));
    EXPECT_TRUE(fs::exists(folder + "/" + atWork));
}
