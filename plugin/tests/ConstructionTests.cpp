// Making the plug-in object: what it reads of the host, its preferences and their forced values,
// the host profiles, the input/output modes of known hosts, parameter mapping, and what it tells
// the host and the device manager on the way.
#include "editor/EPreferenceObject.h"
#include "model/RemoteDevice.h"
#include "platform/clock/Clock.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Registry.h"
#include "plugin/PlugInPreferences.h"
#include "plugin/tests/PlugInTestHost.h"
#include "repository/RepositoryParameterFactory.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace plugtest;

namespace {

// Makes plug-in objects against a recording host and checks what construction leaves behind: the
// effect's fields, the preferences, the log lines, and the calls to the host and the device
// manager. The host is questioned while the object is made, so a test sets the host's answers and
// stored preferences first. Preferences outlive an instance in the registry key, which lets one
// test follow a value from one plug-in to the next. Later tests turn to the model's repository and
// to the keys kept for each unit.
struct Construction : testing::Test {
    platform::Clock::VirtualScope clock;
    RecordingHost host;

    // Stores values in the preference key as an earlier instance would have left them.
    void store(const std::function<void(EPreferenceObject&)>& set) {
        EPreferenceObject stored(kPlugInPreferenceKey);
        declarePlugInPreferences(stored);
        // Loaded before the caller's changes, so they go on top of what the key already holds.
        stored.loadAll();
        set(stored);
    }
};

// Stands in as the application registry for as long as it lives. It must be made before the
// plug-in, which registers during its construction. Its end leaves no registry installed rather
// than an earlier one, so only one should exist at a time.
struct RecordingRegistry : CApplicationRegistry {
    RecordingRegistry() { setApplicationRegistry(this); }
    ~RecordingRegistry() override { setApplicationRegistry(nullptr); }
    void registerApplication(const char* name, const char* version) override {
        registrations.push_back(std::string(name) + " | " + version);
    }
    std::vector<std::string> registrations;
};

TEST_F(Construction, AnEmptyKeyGivesTheDefaultsAndTheLatencyValuesAreForced) {
    {
        PlugIn p;
        EPreferenceObject& prefs = *p->getPreferences();
        EXPECT_EQ(prefs.getInt("Latency"), 3072);
        EXPECT_EQ(prefs.getInt("LuxuryLatencyOffset"), 3072);
        EXPECT_TRUE(prefs.getBool("SyncToHost"));
        EXPECT_TRUE(prefs.getBool("UseSampleRateConverter"));
        EXPECT_EQ(prefs.getString("BrowserBank1Path"), "Orvix NX/RAM A");
        EXPECT_EQ(prefs.getString("BrowserBank0Path"), "0");
        EXPECT_FALSE(prefs.getBool("MIDIFriction"));
        EXPECT_FALSE(prefs.getBool("ShowChanges"));
        EXPECT_TRUE(prefs.getBool("ShowWelcome"));
        EXPECT_EQ(prefs.getInt("AnalogOutputDelay"), 0);
        // The host reads its delay compensation from this field, so it must agree with the forced
        // latency.
        EXPECT_EQ(p.effect->initialDelay, 3072);
        // The model has its own way to the preferences. The fallback of 0 would show if the forced
        // value had not reached it.
        EXPECT_EQ(p->getRemoteDevice()->getPreferences()->getInt("LuxuryLatencyOffset", 0), 3072);
    }
    // What an instance leaves behind: the latency in force and no Direct2D switch.
    HKEY key = nullptr;
    // Read with the registry calls themselves after the instance is gone, so the check sees what
    // is really in the key and not what a preference object would fill in.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kPlugInPreferenceKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0, value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, "Latency", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 3072u);
    // The query overwrites the size with the number of bytes it found, so it is set again before
    // the next call.
    size = sizeof value;
    EXPECT_NE(RegQueryValueExA(key, "DisableD2D", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The first four values stored are overruled by the constructor: 500 and 9 both come back as 3072,
// and both switches come back on. The last two are ordinary preferences and must stand.
TEST_F(Construction, StoredValuesLoadExceptTheForcedOnes) {
    store([](EPreferenceObject& p) {
        p.setEnum("Latency", 500, nullptr);
        p.setEnum("LuxuryLatencyOffset", 9, nullptr);
        p.setBool("SyncToHost", false);
        p.setBool("UseSampleRateConverter", false);
        p.setBool("ShowWelcome", false);
        p.setBool("CheckBufferSize", false);
    });
    PlugIn p;
    EPreferenceObject& prefs = *p->getPreferences();
    EXPECT_EQ(p.effect->initialDelay, 3072);
    EXPECT_EQ(prefs.getInt("LuxuryLatencyOffset"), 3072);
    EXPECT_TRUE(prefs.getBool("SyncToHost"));
    EXPECT_TRUE(prefs.getBool("UseSampleRateConverter"));
    EXPECT_FALSE(prefs.getBool("ShowWelcome"));
    // Follows from the stored CheckBufferSize; with it off the check is not armed.
    EXPECT_FALSE(p->isBufferCheckArmed());
    // The stored SyncToHost was read before it was forced.
    EXPECT_EQ(p->getLogLines()[6], "SyncToHost disabled, no Midiclock!");
}

TEST_F(Construction, LogsTheHostAndRegistersWithTheDeviceManager) {
    RecordingRegistry registry;
    host.vendor = "Steinberg";
    host.product = "Cubase VST";
    host.vendorVersion = 6000;
    PlugIn p;
    // The whole log is compared, order included, because other tests pick single lines by index: 1
    // is the answer about time info, 6 is SyncToHost and 8 is the initial delay.
    EXPECT_EQ(p->getLogLines(),
              (std::vector<std::string>{
                  "Plugin Version: 5.1.7.00", "host canDo sendVstTimeInfo", "HostVendor: Steinberg",
                  "HostProduct: Cubase VST", "HostVendorVersion: 6000", "HostLanguage: 0",
                  "SyncToHost enabled, will generate Midiclock", "Using Parameter Mapping",
                  "setInitialDelay(3072)", "configuring 2 IN/6 OUT"}));
    // The name joins vendor, product and the host's version in brackets; the part after the bar is
    // the plug-in's own version.
    EXPECT_EQ(registry.registrations,
              (std::vector<std::string>{"Orvix Control in Steinberg Cubase VST (6000) | 5.1.7.00"}));
    EXPECT_EQ(p.effect->uniqueID, CCONST('O', 'C', 'P', ' '));
    // This is the count with parameter mapping on; without it the plug-in offers 10372.
    EXPECT_EQ(p.effect->numParams, 125);
    const VstInt32 flags = effFlagsIsSynth | effFlagsCanReplacing | effFlagsProgramChunks | effFlagsHasEditor;
    // Only these four flags are required, so a further flag does not break the test.
    EXPECT_EQ(p.effect->flags & flags, flags);
    EXPECT_EQ(p.effect->realQualities, 0);
}

TEST_F(Construction, TheHostsLocaleIsLeftAlone) {
    // Copied into a string because a later setlocale call may overwrite the text the pointer leads
    // to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    const std::string hosts = std::setlocale(LC_ALL, nullptr);
    {
        PlugIn p;
        p.start();
        // The number has to come out as plain digits under the host's locale too.
        EXPECT_EQ(p->getLogLines()[8], "setInitialDelay(3072)");
    }
    // Checked after the instance is gone, which covers its making, its start and its destruction.
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), hosts);
    // The locale belongs to the process, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, before.c_str());
}

TEST_F(Construction, AHostThatSaysLittleKeepsTheDefaultTextsAndTheNameIsCut) {
    RecordingRegistry registry;
    host.answersStrings = false;
    // By the VST convention -1 is a clear no, while 0 would mean that the host does not know.
    host.canDo["sendVstTimeInfo"] = -1;
    {
        PlugIn p;
        EXPECT_STREQ(p->getHostVendor(), "no vendor name given");
        EXPECT_STREQ(p->getHostProduct(), "no product name given");
        EXPECT_EQ(p->getLogLines()[1], "host can't do sendVstTimeInfo");
    }
    host.answersStrings = true;
    host.vendor = std::string(63, 'v');
    host.product = std::string(63, 'p');
    PlugIn p;
    ASSERT_EQ(registry.registrations.size(), 2u);
    // The name is cut at 127 characters: 17 for "Orvix Control in ", 63 for the vendor, 1 for the
    // space and 46 of the product's 63. The host's version falls off the end, while the plug-in's
    // version is passed separately and stays whole.
    EXPECT_EQ(registry.registrations[1],
              "Orvix Control in " + std::string(63, 'v') + " " + std::string(46, 'p') + " | 5.1.7.00");
}

TEST_F(Construction, HostProfilesMatchByPrefixAndTheFirstRowDecides) {
    struct Case {
        const char* vendor;
        const char* product;
        VstInt32 version;
        bool timeInfo, events, realtime, checkPeriod;
        int blockFactor;
    };
    // The two Steinberg cases differ only in version, and that alone turns both compensations off.
    // Letter case does not matter, as "MOTU" and "motu" show, and "Digital Performer 9" matches by
    // its beginning.
    const Case cases[] = {
        {"Steinberg", "Cubase VST", 6000, true, true, false, false, 1}, // the "steinberg"/"Cubase" row
        {"Steinberg", "Cubase VST", 4000, false, false, false, false, 1},
        {"MOTU", "Digital Performer 9", 5000, false, false, false, false,
         1}, // only the first motu row counts
        {"motu", "Digital Performer", 6000, true, true, true, false, 1},
        {"Image-Line", "Fruity Wrapper", 6000, false, false, false, false, 1},
        {"FXpansion", "Vst2Rtas2", 0, true, true, false, true, 4},
        {"Emagic", "Logic", 0, false, false, false, false, 1},
        {"Someone", "Else", 0, true, true, false, false, 1}, // no row: the preferences stand
    };
    // One instance takes all the profiles in turn, so each call must set every value afresh. The
    // block factor of 4 from the FXpansion case, for example, has to be back at 1 for Emagic.
    PlugIn p;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + "/" + c.product + " " + std::to_string(c.version));
        p->applyHostProfile(c.vendor, c.product, c.version);
        EXPECT_EQ(p->getTimeInfoCompensation(), c.timeInfo);
        EXPECT_EQ(p->getEventCompensation(), c.events);
        EXPECT_EQ(p->getRealtimeEvents(), c.realtime);
        EXPECT_EQ(p->getCheckDevicePeriod(), c.checkPeriod);
        EXPECT_EQ(p->getBlockFactor(), c.blockFactor);
    }
    // The block factor multiplies the host's block size.
    p->applyHostProfile("FXpansion", "Vst2Rtas2", 0);
    p.call(effSetBlockSize, 0, 128);
    EXPECT_EQ(p->getBlockSize(), 512);

    // Without a row the preferences decide, and a host that says it sends realtime flags is heard.
    p->getPreferences()->setBool("HostDoesEventLatencyCompensation", false);
    host.canDo["sendVstMidiEventFlagIsRealtime"] = 1;
    p->applyHostProfile("Someone", "Else", 0);
    // Still on, since only the preference for events was changed; the two compensations are
    // decided separately.
    EXPECT_TRUE(p->getTimeInfoCompensation());
    EXPECT_FALSE(p->getEventCompensation());
    EXPECT_TRUE(p->getRealtimeEvents());
}

TEST_F(Construction, KnownHostsChooseTheirInputsAndOutputs) {
    struct Case {
        const char* vendor;
        const char* product;
        VstInt32 version;
        VstInt32 inputs, outputs;
    };
    // With the question switched off, the versions it concerns go to stereo unasked, and the loop
    // runs without a dialog.
    store([](EPreferenceObject& p) { p.setBool("ShowFL10StereoWarning", false); });
    win32::ScriptedDialogs dialogs;
    // The pairs sit on either side of a limit: Logic changes between 5000 and 5001, Fruity Wrapper
    // between 9999 and 10000. An empty vendor with version 0 still counts as the wrapper, while
    // the product "Fruity" alone does not.
    for (const Case& c :
         {Case{"Emagic", "Logic", 5000, 0, 2}, Case{"Emagic", "Logic", 5001, 2, 6},
          Case{"Image-Line", "Fruity Wrapper", 9999, 2, 6}, Case{"Image-Line", "Fruity Wrapper", 10000, 2, 2},
          Case{"", "Fruity Wrapper", 0, 2, 2}, Case{"Image-Line", "Fruity", 10000, 2, 6}}) {
        SCOPED_TRACE(std::string(c.vendor) + "/" + c.product + " " + std::to_string(c.version));
        host.vendor = c.vendor;
        host.product = c.product;
        host.vendorVersion = c.version;
        PlugIn p;
        EXPECT_EQ(p.effect->numInputs, c.inputs);
        EXPECT_EQ(p.effect->numOutputs, c.outputs);
        // The model must be told the same number of outputs as the host, or the two would disagree
        // about the channels.
        EXPECT_EQ(int(p->getRemoteDevice()->getNumOutputs()), c.outputs);
    }
    EXPECT_TRUE(dialogs.shown().empty());
}

TEST_F(Construction, FlStudioAsksOnceForStereo) {
    host.vendor = "Image-Line";
    host.product = "Fruity Wrapper";
    host.vendorVersion = 10000;
    win32::ScriptedDialogs dialogs;
    // Each scripted answer is a button and the state of the check box. This No leaves the box
    // clear, so the next instance asks again.
    dialogs.answer(IDNO, false);
    {
        PlugIn p;
        EXPECT_EQ(p.effect->numOutputs, 6);
        // The refusal is stored as well, though the box was not ticked.
        EXPECT_FALSE(p->getPreferences()->getBool("Fl10StereoVersion"));
    }
    // Yes with the box ticked settles the matter: the choice and the wish not to be asked both go
    // into the preferences.
    dialogs.answer(IDYES, true);
    {
        PlugIn p;
        EXPECT_EQ(p.effect->numOutputs, 2);
    }
    {
        PlugIn p; // the box was ticked: no question, the stored answer stands
        EXPECT_EQ(p.effect->numOutputs, 2);
    }
    const auto shown = dialogs.shown();
    // Three instances, two questions: the third was made without one.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Orvix NX Output configuration");
    EXPECT_EQ(shown[0].text, "This version of FL Studio does not support delay compensated individual outs "
                             "anymore.\n\nSwitch Orvix Control to STEREO for compatibility?");
    // The style packs buttons and icon into one number; each mask picks out its own bits.
    EXPECT_EQ(shown[0].style & MB_TYPEMASK, MB_YESNO);
    EXPECT_EQ(shown[0].style & MB_ICONMASK, MB_ICONWARNING);
    // Only the captions are replaced. The buttons keep their usual identifiers, by which the
    // answers above choose them.
    EXPECT_EQ(shown[0].buttonCaptions.at(IDYES), "Use Stereo");
    EXPECT_EQ(shown[0].buttonCaptions.at(IDNO), "Cancel");
    EXPECT_EQ(shown[0].checkBoxText, "Don't show again");
}

TEST_F(Construction, SomeHostsSwitchParameterMappingOff) {
    struct Case {
        const char* vendor;
        const char* product;
        VstInt32 version;
        VstIntPtr vst3Answer;
        VstInt32 parameters;
        bool rtas;
    };
    // Of the host's three possible answers here only 1 switches mapping off; 0 and 2 leave it on.
    // Live keeps it at 8000 and loses it at 8001. Of the two wrappers only the first is taken for
    // an RTAS host and loses it.
    for (const Case& c :
         {Case{"Test", "Host", 0, 0, 125, false}, Case{"Test", "Host", 0, 1, 10372, false},
          Case{"Test", "Host", 0, 2, 125, false}, Case{"ABLETON", "live", 8000, 0, 125, false},
          Case{"ABLETON", "live", 8001, 0, 10372, false},
          Case{"FXPansion/Tessel Digital GmbH (x64)", "RTAS Wrapper 2", 0, 0, 10372, true},
          Case{"FXpansion/Tessel Digital GmbH", "RTAS Wrapper", 0, 0, 125, false}}) {
        SCOPED_TRACE(std::string(c.vendor) + "/" + c.product + " " + std::to_string(c.version));
        host.vendor = c.vendor;
        host.product = c.product;
        host.vendorVersion = c.version;
        host.vst3Answer = c.vst3Answer;
        PlugIn p;
        EXPECT_EQ(p.effect->numParams, c.parameters);
        // The parameter count doubles as the sign of mapping: 125 with it, 10372 without.
        EXPECT_EQ(p->getRemoteDevice()->getUseParameterMapping(), c.parameters == 125);
        EXPECT_EQ(p->getRemoteDevice()->isRtasHost(), c.rtas);
        // An RTAS host also runs without mapping but is told apart by its own flag, so this one
        // must stay false for it.
        EXPECT_EQ(p->getRemoteDevice()->isMappingOffHost(), c.parameters != 125 && !c.rtas);
    }
    store([](EPreferenceObject& p) { p.setBool("UseParameterMapping", false); });
    // The host still answers as in the loop's last case, which kept mapping on, so the stored
    // preference alone turns it off here.
    PlugIn p;
    EXPECT_EQ(p.effect->numParams, 10372);
}

TEST_F(Construction, AbletonLiveHearsTheLatencyRecords) {
    // Made before the plug-in so that it is in place when the plug-in looks for its device. Its
    // 4096 comes back in the second record below.
    RecordingDeviceFactory devices(4096);
    host.vendor = "Ableton";
    host.product = "Live";
    host.vendorVersion = 9000;
    PlugIn p;
    p.start(44100.0f, 512);
    std::vector<std::vector<int32_t>> records;
    // Keeps the calls in the order the host received them, so the comparison also fixes which
    // record comes first.
    for (const HostCall& c : host.calls())
        if (c.opcode == audioMasterVendorSpecific && c.index == 0) records.push_back(c.record);
    EXPECT_EQ(records, (std::vector<std::vector<int32_t>>{{fourCharCode("AbLi"), 5, 24, 0, 3},
                                                          {fourCharCode("AbLi"), 6, 24, 4096, 1024}}));
}

} // namespace

// The library installs the repository maker; without it a model keeps the plain librarian.
TEST_F(Construction, EachModelGetsARepositoryOnlyWhenTheLibraryInstalledItsMaker) {
    {
        PlugIn plain;
        EXPECT_EQ(CRepositoryParameterFactory::repositoryOf(plain->getRemoteDevice()), nullptr);
    }
    // Installs the maker for the rest of the test and removes it in the destructor, which also
    // runs when an assertion leaves the test early. The maker is shared by the process, so later
    // tests would otherwise get repositories too.
    struct Installed {
        Installed() { setPlugInLibrarianFactory(&repositoryLibrarianFactory()); }
        ~Installed() { setPlugInLibrarianFactory(nullptr); }
    } installed;
    {
        // Both live at the same time, so different pointers mean two repositories and not one
        // address used twice.
        PlugIn first, second;
        CRepository* one = CRepositoryParameterFactory::repositoryOf(first->getRemoteDevice());
        CRepository* two = CRepositoryParameterFactory::repositoryOf(second->getRemoteDevice());
        ASSERT_NE(one, nullptr);
        ASSERT_NE(two, nullptr);
        EXPECT_NE(one, two);
        EXPECT_NE(dynamic_cast<CRepositoryParameterFactory*>(
                      first->getRemoteDevice()->getInternalParameterFactory()),
                  nullptr);
    }
}

// The model's per-unit key lives in the registry: what one connection stored is read back by the
// next, under the unit's serial.
TEST(UnitPreferenceKeys, ValuesOfAUnitAreStoredAndReadBackAtItsNextConnection) {
    // Each unit has a key of its own below the plug-in's, named by its serial.
    const std::string path = std::string(kPlugInPreferenceKey) + "\\DP0000001";
    CRegistryPreferenceKeys keys;
    {
        auto unit = keys.openKey(path);
        // Opening the key already gives its values their defaults: 0 is read and not the fallback
        // of -1, just as the text below is empty and not "none".
        EXPECT_EQ(unit->getInt("IO Configuration", -1), 0);
        EXPECT_EQ(unit->getString("FLSH", "none"), "");
        unit->setInt("IO Configuration", 3);
        unit->setString("Path0", "RAM B");
        unit->setString("FLSH", "NX 3.1");
    }
    // The first object is gone by now, so these values can only come from the registry.
    auto again = keys.openKey(path);
    EXPECT_EQ(again->getInt("IO Configuration", 0), 3);
    EXPECT_EQ(again->getString("Path0", ""), "RAM B");
    // Never set, so it still has its empty default beside the stored Path0.
    EXPECT_EQ(again->getString("Path1", "none"), "");
    EXPECT_EQ(again->getString("FLSH", ""), "NX 3.1");
    // A different serial must not see the 3 stored above; it starts from its own default of 0, and
    // the fallback of 9 is not used.
    EXPECT_EQ(keys.openKey(std::string(kPlugInPreferenceKey) + "\\DP0000002")->getInt("IO Configuration", 9),
              0);
}
