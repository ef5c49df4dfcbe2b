/*
 * Drives a complete model through its parameters and checks what the notifications set off: shell
 * and dialog requests from the help menu, messages sent to the recorded device, librarian searches
 * and changes to other parameters. A test sets a value or position with notification on, advances
 * time with the rig's ticks where work is deferred, then reads the fakes' logs or the parameters.
 * Values set with notification off only prepare the starting state. Tests that look at sent
 * messages clear the record first, so that start-up traffic does not count.
 */
#include "model/HelpMenu.h"
#include "model/ParameterInstance.h"
#include "model/PathMacros.h"
#include "model/SingleDump.h"
#include "model/SoftknobHandler.h"
#include "model/SoftknobManager.h"
#include "model/ValueList.h"
#include "model/tests/ModelRig.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Shell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace std::chrono_literals;

namespace {

// A plain copy of one list entry. The defaulted comparison covers text and value, so whole menus
// can be compared in one expectation.
struct Entry {
    std::string text;
    int value;
    bool operator==(const Entry&) const = default;
};

// Copies the entries out, in list order, so the result can be used after a list built only for
// this call is gone.
std::vector<Entry> entriesOf(const CValueList& list) {
    std::vector<Entry> out;
    for (const CValueListEntry* e : list.getEntries())
        out.push_back({e->getText(), e->getValue()});
    return out;
}

const Bytes kEditBufferRequest3 = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x30, 0x00, 0x03, 0xF7};

// Byte 8 is the only one that depends on the part, so part 5 gives F0 00 20 33 01 10 30 00 05 F7.
Bytes editBufferRequest(int part) {
    Bytes r = kEditBufferRequest3;
    r[8] = uint8_t(part);
    return r;
}

// Compares complete messages and looks only at what the current device was sent since the record
// was last cleared.
bool sentContains(ModelRig& rig, const Bytes& message) {
    for (const Bytes& m : rig.device()->sent)
        if (m == message) return true;
    return false;
}

// A connected model whose pending state has gone to the unit.
struct ConnectedRig : ModelRig {
    // Connecting queues the model's state for the unit. The loop ticks until that queue is empty,
    // two more ticks let the rest go out, and only then is the record cleared, so a test starts
    // with an empty one.
    explicit ConnectedRig(int id = 0) : ModelRig(id) {
        plugAndConnect();
        while (model->getStateQueue().count() > 0)
            tick();
        tick(2);
        clearSent();
    }
};

} // namespace

TEST(HelpMenu, EntriesFollowTheModelTheVideosAndTheInstance) {
    // The braces set every flag to false: no video is present. Entries whose video is absent, or
    // whose action is not on offer, carry a \"-G\" prefix.
    std::array<bool, kHelpVideos> none{};
    const std::vector<Entry> full = entriesOf(*buildHelpMenuList(0, none, false));
    const std::vector<Entry> expected = {
        {"Orvix NX Setup Guide", 29},
        {"-", 31},
        {"Documentation/User Manuals/Orvix NX Quickstart", 27},
        {"Documentation/User Manuals/Orvix NX Reference", 28},
        {"Documentation/User Manuals/-", 12},
        {"Documentation/User Manuals/Shardline", 25},
        {"Documentation/Tutorials/Ableton Live Tutorial", 4},
        {"Documentation/Tutorials/Cakewalk Sonar Tutorial", 30},
        {"Documentation/Tutorials/Digidesign Protools Tutorial", 17},
        {"Documentation/Tutorials/FL Studio Tutorial", 5},
        {"Documentation/Tutorials/Steinberg Cubase Tutorial", 3},
        {"Documentation/Tutorials/Orvix Control Tutorial", 6},
        {"Documentation/Tutorials/-", 12},
        {"Documentation/Tutorials/Show Tutorial Songs", 26},
        {"Documentation/-", 12},
        {"Documentation/What's new in OS 5.1.7", 1},
        {"Video Tutorials/Download Video Tutorials", 16},
        {"Video Tutorials/-GAbleton Live", 8},
        {"Video Tutorials/-GDigidesign Protools", 19},
        {"Video Tutorials/-GSteinberg Cubase", 18},
        {"Video Tutorials/-GOrvix Control Part 1", 9},
        {"Video Tutorials/-GOrvix Control Part 2", 10},
        {"Video Tutorials/-GOrvix Control Part 3", 11},
        {"-", 12},
        {"Ardent Derad homepage", 13},
        {"-GCreate timing profile", 31},
        {"Contact support", 15},
    };
    EXPECT_EQ(full, expected);

    // Another model number changes the manuals' names and values and gives this separator 0
    // instead of 12, while the length and order of the menu stay the same. The last argument tells
    // whether this is the first instance; with true, the timing profile entry loses its \"-G\".
    std::vector<Entry> compact = entriesOf(*buildHelpMenuList(1, none, true));
    ASSERT_EQ(compact.size(), expected.size());
    EXPECT_EQ(compact[2], (Entry{"Documentation/User Manuals/Orvix NX Brio Quickstart", 20}));
    EXPECT_EQ(compact[3], (Entry{"Documentation/User Manuals/Orvix NX Brio Reference", 21}));
    EXPECT_EQ(compact[4], (Entry{"Documentation/User Manuals/-", 0}));
    EXPECT_EQ(compact[25], (Entry{"Create timing profile", 31})) << "the first instance makes profiles";

    // The Cubase 4 video alone still offers the download; any other one takes its place.
    std::array<bool, kHelpVideos> cubase{};
    cubase[kVideoCubase4] = true;
    std::vector<Entry> withCubase = entriesOf(*buildHelpMenuList(2, cubase, false));
    // The download entry is still at index 16, so the Cubase entry keeps index 19 and only drops
    // its prefix.
    EXPECT_EQ(withCubase[16].value, 16);
    EXPECT_EQ(withCubase[19], (Entry{"Video Tutorials/Steinberg Cubase", 18}));
    std::array<bool, kHelpVideos> live{};
    live[kVideoLive6] = true;
    std::vector<Entry> withLive = entriesOf(*buildHelpMenuList(0, live, false));
    // With the download entry gone the menu has 26 entries instead of 27, and Ableton Live moves
    // up from index 17 to 16.
    ASSERT_EQ(withLive.size(), expected.size() - 1);
    EXPECT_EQ(withLive[16], (Entry{"Video Tutorials/Ableton Live", 8}));
}

TEST(HelpMenu, StartUpLooksForTheVideosUnderTheDocumentation) {
    const std::filesystem::path videos = expandPathMacros("{documentation}/Videos");
    std::filesystem::create_directories(videos);
    std::ofstream(videos / "Orvix_NX_Tutorial_VC2.wmv") << "video";
    // No video: a FIFO of a video's name, which an open would wait on for good.
    ASSERT_EQ(mkfifo((videos / "Orvix_NX_Tutorial_VC1.wmv").c_str(), 0644), 0);
    // The model looks for videos while it starts, so the files have to be in place before the rig
    // is built.
    ModelRig rig(0);
    CParameter* help = rig.param("OrvixControl/Help Menu");
    ASSERT_NE(help->getBoundValueList(), nullptr);
    const std::vector<Entry> entries = entriesOf(*help->getBoundValueList());
    ASSERT_EQ(entries.size(), 26u) << "no download entry";
    // Part 2 stood at index 21 in the full menu and moves up by one. Part 1 keeps its prefix,
    // because a FIFO does not count as a video.
    EXPECT_EQ(entries[20], (Entry{"Video Tutorials/Orvix Control Part 2", 10}));
    EXPECT_EQ(entries[19], (Entry{"Video Tutorials/-GOrvix Control Part 1", 9}));
}

TEST(HelpMenu, ChoicesOpenTheirTargets) {
    win32::ScriptedShell shell;
    win32::ScriptedDialogs dialogs;
    ModelRig rig(0);
    CParameter* help = rig.param("OrvixControl/Help Menu");
    std::string manual = expandPathMacros("{documentation}/Manuals/Orvix NX Quickstart.pdf");
    // The expanded path has forward slashes, but the shell is handed backslashes.
    std::replace(manual.begin(), manual.end(), '/', '\\');

    // The same entry twice opens twice.
    help->setValue(0, 27, true);
    EXPECT_TRUE(help->getInstance(0)->getForceResend()) << "marked so that the next choice notifies again";
    help->setValue(0, 27, true);
    std::vector<win32::ShellRequest> requests = shell.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].file, manual);
    EXPECT_EQ(requests[0].verb, "open");
    EXPECT_EQ(requests[0].show, SW_SHOWNORMAL);
    EXPECT_EQ(requests[1].file, manual);
    EXPECT_TRUE(dialogs.shown().empty());

    // Web pages open as they are; separators and unknown values open nothing.
    help->setValue(0, 13, true);
    // No further request may follow here: 12 belongs to separators and 2 to no entry of the menu,
    // so the count only rises from two to three for the web page.
    help->setValue(0, 12, true);
    help->setValue(0, 2, true);
    requests = shell.requests();
    ASSERT_EQ(requests.size(), 3u);
    // rfind limited to position 0 tests for a prefix; a result of 0 means that the text begins
    // there.
    EXPECT_EQ(requests[2].file.rfind("https://", 0), 0u);

    // No application for the file type: the box names the reader.
    for (int answer : {SE_ERR_NOASSOC, SE_ERR_ASSOCINCOMPLETE, SE_ERR_FNF}) {
        shell.answer(answer);
        help->setValue(0, 29, true);
    }
    // Three answers but two boxes: a missing association, or an incomplete one, blames the reader,
    // while SE_ERR_FNF, a file that is not there, shows none.
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[0].caption, "Missing PDF Reader");
    EXPECT_EQ(dialogs.shown()[0].text,
              "Adobe PDF reader needs to be installed to open Orvix Control support documents.");
    EXPECT_EQ(dialogs.shown()[0].style & MB_ICONMASK, MB_ICONERROR);

    // The timing profile: the USB tree block joins the issue file; nothing is opened.
    help->setValue(0, 31, true);
    // Three requests from before and three failed attempts make six; the profile itself adds none.
    EXPECT_EQ(shell.requests().size(), 6u);
    EXPECT_EQ(rig.issues.issueFiles, 1);
    ASSERT_EQ(rig.issues.blocks.count(CRemoteDevice::kUsbTreeBlockId), 1u);
    const uint8_t* text = nullptr;
    uint32_t length = 0;
    // Calls the registered handler the way the recorder would, with the user pointer kept from the
    // registration. The text it hands back has to end in a zero for the comparison below.
    ASSERT_TRUE(rig.issues.blocks[CRemoteDevice::kUsbTreeBlockId].first(
        CRemoteDevice::kUsbTreeBlockId, "USB Tree Info",
        rig.issues.blocks[CRemoteDevice::kUsbTreeBlockId].second, &text, &length));
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "Not yet available under Windows!\r\n");
    ASSERT_EQ(dialogs.shown().size(), 3u);
    EXPECT_EQ(dialogs.shown()[2].caption, "Timing Profile Created");

    // A profile that could not be written is never said to be stored: the box names it and why.
    rig.issues.failure = "No space left on device";
    help->setValue(0, 31, true);
    // The recorder counts attempts, so a failed write raises this to 2 as well.
    EXPECT_EQ(rig.issues.issueFiles, 2);
    ASSERT_EQ(dialogs.shown().size(), 4u);
    EXPECT_EQ(dialogs.shown()[3].caption, "Timing Profile Not Created");
    EXPECT_EQ(dialogs.shown()[3].text, "The Orvix NX system profile could not be stored on your desktop as "
                                       "\"/desktop/profile.issue\": No space left on device.");
}

TEST(ModelNotifications, DirectMonitoringMovesBetweenParts) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    CParameter* monitoring = rig.param("OrvixControl/Direct Monitoring");
    CParameter* select2 = rig.param("Multi Part Parameter/Output Select Control2");
    CParameter* select3 = rig.param("Multi Part Parameter/Output Select Control3");
    int direct = 0;
    // The position of \"Out1 L+R\" is looked up by its text, so the test does not depend on the
    // order of the output list.
    ASSERT_TRUE(select2->getValueList(0)->positionForText("Out1 L+R", direct));
    // Four different positions, set without notification, so that a restored value can be traced
    // to its part and to the right one of the two selectors.
    select2->setPosition(1, 5, false);
    select3->setPosition(1, 12, false);
    select2->setPosition(2, 7, false);
    select3->setPosition(2, 13, false);

    // Switching on saves the part's two output selections and points both at the direct output.
    monitoring->setPosition(1, 1, true);
    EXPECT_EQ(model.getDirectMonitoredPart(), 1);
    EXPECT_EQ(select2->getPosition(1), direct);
    EXPECT_EQ(select3->getValueText(1), "Out1 L+R");

    // Moving on to part 2 first has to give part 1 its saved 5 and 12 back. If the saved pair were
    // overwritten before that, part 1 would be stuck on the direct output.
    monitoring->setPosition(2, 1, true);
    EXPECT_EQ(model.getDirectMonitoredPart(), 2);
    EXPECT_EQ(select2->getPosition(2), direct);
    EXPECT_EQ(select2->getPosition(1), 5) << "part 1's outputs come back";
    EXPECT_EQ(select3->getPosition(1), 12);
    EXPECT_EQ(monitoring->getPosition(1), 0) << "one part at a time";

    // Switched off: its outputs come back.
    monitoring->setPosition(2, 0, true);
    // -1 stands for no monitored part.
    EXPECT_EQ(model.getDirectMonitoredPart(), -1);
    EXPECT_EQ(select2->getPosition(2), 7);
    EXPECT_EQ(select3->getPosition(2), 13);

    // Changing the monitored part's output by hand ends the monitoring.
    monitoring->setPosition(3, 1, true);
    ASSERT_EQ(model.getDirectMonitoredPart(), 3);
    // Notification is on here, so the model sees a change of the output that it did not make
    // itself and clears the switch of part 3 as well.
    select3->setPosition(3, 9, true);
    EXPECT_EQ(model.getDirectMonitoredPart(), -1);
    EXPECT_EQ(monitoring->getPosition(3), 0);
}

TEST(ModelNotifications, ProgramChangesChooseBankAndPatch) {
    ModelRig rig(0);
    CParameter* msb = rig.param("OrvixControlProgramChanges/BankMSB");
    CParameter* lsb = rig.param("OrvixControlProgramChanges/BankLSB");
    CParameter* program = rig.param("OrvixControlProgramChanges/Program");
    CParameter* bank = rig.param("Multi Part Parameter/Bank");
    CParameter* patch = rig.param("Multi Part Parameter/Patch");
    struct Step {
        CParameter* p;
        int value;
    };
    // The cases run in this order on one model, so each program change has to use up the pending
    // bank. The third case depends on it: a leftover 3 from the second would keep its MSB 0 from
    // choosing bank 0.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int bank, patch;
    } cases[] = {
        {"a program change alone only sets the patch", {{program, 9}}, 2, 9},
        {"MSB 3 then LSB 0 keeps bank 3", {{msb, 3}, {lsb, 0}, {program, 4}}, 3, 4},
        {"MSB 0 with nothing pending chooses bank 0", {{msb, 0}, {program, 5}}, 0, 5},
        {"LSB 7 after MSB 2: the later non-zero wins", {{msb, 2}, {lsb, 7}, {program, 1}}, 7, 1},
    };
    for (const Case& c : cases) {
        // Each case starts from bank 2, set without notification, so a result of 2 means that no
        // bank was chosen.
        bank->setValue(6, 2, false);
        for (const Step& s : c.steps)
            s.p->setValue(6, s.value, true);
        EXPECT_EQ(bank->getValue(6), c.bank) << c.what;
        EXPECT_EQ(patch->getValue(6), c.patch) << c.what;
    }
}

// A request is held back for 150 ms so that a bank change and a patch change shortly after it load
// only once. A tick is 20 ms, as the times noted below show.
TEST(ModelNotifications, PatchRequestsOfTwoPartsWithin150ms) {
    ConnectedRig rig;
    CParameter* bank = rig.param("Multi Part Parameter/Bank");
    CParameter* patch = rig.param("Multi Part Parameter/Patch");
    // Two changes for the same part within the waiting time; they may lead to one request only.
    bank->setValue(3, 1, true);
    patch->setValue(3, 4, true);
    rig.tick(2); // 40 ms
    EXPECT_FALSE(sentContains(rig, editBufferRequest(3)));
    // A request for part 5 cannot join the one waiting for part 3, so the waiting one goes out at
    // once and part 5 starts a wait of its own.
    patch->setValue(5, 8, true);
    EXPECT_TRUE(sentContains(rig, editBufferRequest(3))) << "another part's request flushes the first";
    EXPECT_FALSE(sentContains(rig, editBufferRequest(5)));
    rig.tick(7); // 140 ms
    EXPECT_FALSE(sentContains(rig, editBufferRequest(5)));
    // Now 180 ms have passed since the change for part 5, beyond the 150 ms that the seven ticks
    // before stayed under.
    rig.tick(2);
    EXPECT_TRUE(sentContains(rig, editBufferRequest(5)));
    // Counts edit buffer requests for any part by their length of ten and the 0x30 at byte 6, so a
    // repeated one would show.
    size_t requests = 0;
    for (const Bytes& m : rig.device()->sent)
        requests += m.size() == 10 && m[6] == 0x30;
    EXPECT_EQ(requests, 2u) << "bank and patch of one part load once";
}

TEST(ModelNotifications, ASelectedPatchIsLoadedIntoItsPart) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    CParameter* bank = rig.param("Multi Part Parameter/Bank");
    CParameter* patch = rig.param("Multi Part Parameter/Patch");
    CParameter* modulation = rig.param("Internal MIDI Standard Parameters/01 Modulation Wheel");
    CParameter* volume = rig.param("Internal MIDI Standard Parameters/07 Volume");

    Bytes stored = renderedSingleDump(model, 0);
    // Device id, bank and slot are given values that differ from the expected ones, so the checks
    // below show that each was rewritten.
    stored[SingleDump::kDeviceId] = 0x00;
    stored[SingleDump::kBank] = 2;
    stored[SingleDump::kSlot] = 17;
    DevicePatch inBank{stored, true, true, true, 2, 17};
    // Differs from the entry above in the fourth field, which separates a patch in a device bank
    // from one in a file, and in its bank and slot, which are 0 for a file.
    DevicePatch inFile{stored, true, true, false, 0, 0};
    DevicePatch empty{{}, false, false, true, 2, 3};
    DevicePatch notADump{Bytes(300, 0x11), true, true, true, 2, 4};
    // bank10 also selects the kind of check: 0 or more is the expected byte 10 of a rewritten
    // dump, -1 means that no dump may go out, and -2 that the bytes go out unchanged.
    struct Case {
        const char* what;
        DevicePatch* found;
        int bank10, bank11, bank12; // -1: not a dump that was sent
        bool requested;
    } cases[] = {
        {"device bank", &inBank, 0, 2, 17, false},         {"patch file", &inFile, 0x20, 2, 17, false},
        {"empty slot", &empty, -1, 0, 0, false},           {"not in the librarian", nullptr, -1, 0, 0, true},
        {"not a single dump", &notADump, -2, 0, 0, false},
    };
    for (const Case& c : cases) {
        rig.librarian->devicePatches.clear();
        // The part's Bank value is 1 but the librarian is asked for bank 2: the lookup is one
        // higher than the parameter.
        if (c.found) rig.librarian->devicePatches[{2, 5}] = *c.found;
        bank->setValue(4, 1, false);
        patch->setValue(4, 5, false);
        // Both are moved away from their start values so that the end of the loop can tell them
        // apart: loading resets modulation to its default but leaves the volume at 66, in every
        // case, even when no dump is sent.
        modulation->setValue(4, 77, false);
        volume->setValue(4, 66, false);
        rig.clearSent();
        model.loadSelectedPatch(4);
        // A length of 265 or more picks out the dumps; the ten-byte requests fall below it, and
        // the 300 bytes of the entry that is no dump are above.
        std::vector<Bytes> dumps;
        for (const Bytes& m : rig.device()->sent)
            if (m.size() >= 265) dumps.push_back(m);
        if (c.bank10 >= 0) {
            ASSERT_EQ(dumps.size(), 1u) << c.what;
            const Bytes& d = dumps[0];
            EXPECT_EQ(d[SingleDump::kDeviceId], 0x10) << c.what;
            EXPECT_EQ(d[SingleDump::kBank], 0);
            EXPECT_EQ(d[SingleDump::kSlot], 4) << "the part's edit buffer";
            EXPECT_EQ(d[10], c.bank10) << c.what;
            // Bytes 11 and 12 are checked for a patch from a device bank only, where they keep its
            // origin: bank 2, slot 17.
            if (c.bank10 == 0) {
                EXPECT_EQ(d[11], c.bank11);
                EXPECT_EQ(d[12], c.bank12);
            }
            // The header was rewritten, so the checksums have to be computed anew for the dump to
            // be accepted.
            EXPECT_TRUE(checksumsValid(d)) << c.what;
        } else if (c.bank10 == -2) {
            ASSERT_EQ(dumps.size(), 1u);
            EXPECT_EQ(dumps[0], c.found->dump) << "bytes of something else are left as they are";
        } else {
            EXPECT_TRUE(dumps.empty()) << c.what;
        }
        // Only a patch that the librarian does not know is requested from the unit. A slot known
        // to be empty sends neither a dump nor a request.
        EXPECT_EQ(sentContains(rig, editBufferRequest(4)), c.requested) << c.what;
        EXPECT_EQ(modulation->getValue(4), modulation->getDefault(4)) << c.what;
        EXPECT_EQ(volume->getValue(4), 66) << "volume keeps its value";
    }
}

TEST(ModelNotifications, SearchTakesBrowserZeroAlongAndBack) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    CValueList* banks = model.findValueList("REPLIST_LIBRARIES_AND_BANKS");
    // The two entries take positions 0 and 1, which are the numbers the browser checks below refer
    // to.
    banks->addEntry(0, "My Patches/Bank A", -1);
    banks->addEntry(1, "Search Results/Pads", -1);
    CParameter* browser = rig.param("Browser 0/Selected Bank");
    CParameter* search = rig.param("Repository Actions/Search");
    CParameter* category = rig.param("Repository Actions/Category Filter");
    // The fake returns this text as the first hit whatever is searched for, and the browser moves
    // to the entry with the same text.
    rig.librarian->searchHit = "Search Results/Pads";

    // The first search after start-up remembers nothing: its end goes to position 0.
    browser->setPosition(0, 0, false);
    search->setValueFromText(0, "pad", true);
    EXPECT_TRUE(rig.librarianLog.has("search pad 0"));
    EXPECT_EQ(browser->getPosition(0), 1);
    search->setValueFromText(0, "", true);
    EXPECT_EQ(browser->getPosition(0), 0);

    // Later searches return to the bank shown before them, also across a second search.
    rig.librarian->searchHit = "My Patches/Bank A";
    browser->setPosition(0, 1, false);
    search->setValueFromText(0, "bass", true);
    EXPECT_EQ(browser->getPosition(0), 0);
    // Changing the filter repeats the search with the same text. This second search must not store
    // the bank now shown, position 0, over the remembered position 1.
    category->setPosition(0, 3, true);
    EXPECT_TRUE(rig.librarianLog.has("search bass 3"));
    search->setValueFromText(0, "", true);
    EXPECT_EQ(browser->getPosition(0), 0) << "the category filter still filters";
    // Only with both the text and the filter cleared does the search end and the browser go back
    // to position 1.
    category->setPosition(0, 0, true);
    EXPECT_EQ(browser->getPosition(0), 1);
}

TEST(ModelNotifications, IoConfigurationVersionSoftknobsAndSyncEvents) {
    ConnectedRig rig;
    CRemoteDevice& model = *rig.model;
    RecordingDeviceObject* device = rig.device();

    // The USB audio configuration: what changes goes to the open unit and into its key.
    CParameter* io = rig.param("Global USB/Orvix Control USB IO Configuration");
    // Emptied because the expectation below compares the complete log.
    rig.deviceLog.calls.clear();
    io->setValue(0, 2, true);
    // Going from 2 to 1 changes only the second property, so the first is not sent again.
    io->setValue(0, 1, true);
    EXPECT_EQ(rig.deviceLog.calls,
              (std::vector<std::string>{"property 1 1", "property 2 1", "property 2 0"}));
    EXPECT_TRUE(device->getUseAllDeviceInputs());
    EXPECT_FALSE(device->getSendHostInputs());
    // The fallback of -1 cannot be mistaken for the stored 1, so this shows that the setting was
    // written to the unit's own key.
    EXPECT_EQ(model.getDevicePreferences()->getInt("IO Configuration", -1), 1);

    // The unit's operating system against the required one.
    CParameter* os = rig.param("Internal System Info/NXOS Version String");
    CParameter* mismatch = rig.param("Internal System Info/NXOS Version Mismatch");
    CParameter* required = rig.param("Internal System Info/NXOS Version Required");
    os->getValueList(0)->setEntry(1, "5.0.9.00", -1);
    os->setPosition(0, 1, true);
    EXPECT_EQ(mismatch->getValue(0), 1);
    EXPECT_EQ(required->getValue(0), 1);
    // Position 0 clears the mismatch but leaves the required flag standing; that one falls only
    // when a matching version is selected.
    os->setPosition(0, 0, true);
    EXPECT_EQ(mismatch->getValue(0), 0);
    EXPECT_EQ(required->getValue(0), 1) << "left as it was";
    os->getValueList(0)->setEntry(1, "5.1.7.00", -1);
    os->setPosition(0, 1, true);
    EXPECT_EQ(required->getValue(0), 0);

    // A knob value the unit reports reaches the panel part's softknob.
    rig.param("Multi Parameters/Panel Part")->setValue(0, 2, false);
    // The handler at index 1 belongs to Softknob1. It keeps one value for each part, so only part
    // 2, the one on the panel, may take the 93.
    CSoftknobHandler* knob = model.getSoftknobManager()->getHandlers()[1];
    rig.param("Global Soft Knob Configuration/Value Softknob1")->setValue(0, 93, true);
    EXPECT_EQ(knob->getValue(2), 93);
    EXPECT_NE(knob->getValue(0), 93);

    // Sync events: counted, shown on the next tick, decaying; a strong one shows the info page.
    CParameter* event = rig.param("Global USB/Sync Information Event");
    CParameter* received = rig.param("Debug/Sync Events");
    CParameter* level = rig.param("Debug/Sync Events Trigger Level");
    CParameter* page = rig.param("Info Panel/Page");
    // Starting the transport resets the level, so the events below count up from a known 0.
    model.setTransportRunning(true);
    rig.tick();
    EXPECT_EQ(level->getValue(0), 0) << "a transport start clears the level";
    // Earlier events stay in the counter, so the test checks the increase and not the total.
    const int before = received->getValue(0);
    for (int i = 0; i < 4; ++i)
        event->setValue(0, 1, true);
    rig.tick();
    EXPECT_EQ(received->getValue(0), before + 4);
    // The shown level is capped at the parameter's maximum, hence the smaller of the two. It falls
    // by one with each further tick, from 79 to 78.
    EXPECT_EQ(level->getValue(0), std::min(79, level->getMax(0)));
    // The info page opens when the level is above 60, which can only happen if the parameter's
    // range reaches that far.
    EXPECT_EQ(page->getValue(0), level->getMax(0) > 60 ? 1 : 0);
    rig.tick();
    EXPECT_EQ(level->getValue(0), std::min(78, level->getMax(0)));
    ASSERT_FALSE(rig.issues.events.empty());
}
