/*
 * Tests the remote template store and its knobs' MIDI strings: typed text, records sent, records
 * received and the cache file. StoreRig puts the store into a bare model, where parameters are
 * edited by name and the results read back from records, parameter texts and the messages the
 * device object kept. Helpers build the incoming records that are handed to push. The cache test
 * saves from one rig and loads into a second.
 */
#include "RepositoryFixtures.h"
#include "model/ParameterBank.h"
#include "model/PathMacros.h"
#include "model/RemoteDevice.h"
#include "model/ValueList.h"
#include "repository/MIDIStringParameter.h"
#include "repository/RemoteSets.h"
#include "model/tests/ModelFakes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace fixtures;
using namespace RemoteTemplateRecords;
namespace fs = std::filesystem;

namespace {

// The store in a bare model whose device object keeps what it is sent.
struct StoreRig {
    // The bank and the store are registered before buildParameters, whose parameters param() later
    // finds by path. The range 0 to 31 covers the 32 templates. Clearing sent last lets a test
    // count its own messages from zero.
    StoreRig() {
        devices.starts = true;
        model.setDeviceObjectFactory(&devices);
        model.connectHardware();
        auto* set = new CParameterBank("Remote Templates");
        model.registerParameterBank(set);
        store = new CRemoteSets(&model);
        store->init("Selected Template", 0, 31, 0, false, -1);
        model.registerParameter("Remote Templates", store);
        set->addParameter(store);
        store->buildParameters();
        sent().clear();
    }
    std::vector<Bytes>& sent() { return devices.last->sent; }
    CParameter* param(const char* name) {
        return model.findParameter(std::string("Remote Templates/") + name);
    }
    std::string text(const char* name) { return param(name)->getValueText(0); }

    // Destruction runs in reverse, so the model goes while the device factory and log still exist.
    CallLog log;
    RecordingDeviceFactory devices{log};
    CRemoteDevice model;
    CRemoteSets* store = nullptr; // the model's
};

Bytes header(int t, int mark) {
    // Byte 7 is the template number. Byte 8 is 0x20 in a template record and the knob number, 0 to
    // 31, in a knob record.
    return {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x13, uint8_t(t), uint8_t(mark)};
}

// The name is padded or cut to 16, so the tail starts at byte 25; three tail bytes make the full
// 28, two the short 27.
Bytes templateRecord(int t, const std::string& name, std::initializer_list<uint8_t> tail) {
    Bytes r = header(t, 0x20);
    std::string padded = name;
    padded.resize(16, ' ');
    r.insert(r.end(), padded.begin(), padded.end());
    r.insert(r.end(), tail);
    return r;
}

// Values are split into nibbles, low one first: 03 02 is behaviour 0x23, 00 0B is B0, and 0E 0F
// ends the string. The string fills bytes 23 to 62, 40 nibbles for 20 bytes.
Bytes knobRecord(int t, int n, const std::string& name) {
    Bytes r = header(t, n);
    std::string padded = name;
    padded.resize(10, ' ');
    r.insert(r.end(), padded.begin(), padded.end());
    r.insert(r.end(), {0x03, 0x02, 0x11, 0x22, 0x00, 0x0B, 0x0F, 0x0F, 0x0E, 0x0F}); // B0, placeholder
    r.resize(63, 0);
    r.insert(r.end(), {0x33, 0xF7});
    return r;
}

Bytes nameBytes(const TemplateRecord& r) {
    return Bytes(r.begin() + kTemplateNameAt, r.begin() + kTemplateNameAt + kTemplateNameLength);
}

} // namespace

TEST(MidiString, TypedTextIsReadIntoBytesAndShownInItsNormalForm) {
    // A lone hex digit gets a leading zero, and characters such as g or a colon separate. The run
    // vxv* gives one placeholder, which is stored as FF, so a typed FF shows as * too. A percent
    // sign starts a decimal number: 200 is C8, while 300 does not fit a byte and becomes the
    // placeholder.
    struct Case {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"", ""},           {"b0 7 x", "B0 07 * "}, {"F0 7F 7F 04 01 ** F7", "F0 7F 7F 04 01 * F7 "},
        {"%200", "C8 "},    {"%300", "* "},         {"%, 5", "05 "},
        {"vxv*1", "* 01 "}, {"g7h-c", "07 0C "},    {"b0:07,ff", "B0 07 * "},
    };
    for (const Case& c : cases) {
        CMIDIStringParameterInstance instance;
        EXPECT_EQ(instance.transformText(c.typed), c.shown) << c.typed;
    }
    CMIDIStringParameterInstance empty;
    empty.transformText("");
    EXPECT_EQ(empty.getNibbles()[0], kEndLow);
    EXPECT_EQ(empty.getNibbles()[1], kEndHigh);

    // 25 pairs: the first 20 bytes, no room for the end mark.
    CMIDIStringParameterInstance full;
    // The twentieth pair is 19, so its low nibble 9 is at 38 and its high nibble 1 at 39. With no
    // end mark textOf must stop there: 20 bytes at three characters each make 60.
    std::string typed;
    for (int i = 0; i < 25; ++i)
        typed += "1" + std::to_string(i % 10) + " ";
    full.transformText(typed);
    EXPECT_EQ(full.getNibbles()[38], 0x9);
    EXPECT_EQ(full.getNibbles()[39], 0x1);
    EXPECT_EQ(CMIDIStringParameterInstance::textOf(full.getNibbles().data()).size(), 60u);
}

TEST(RemoteTemplateStore, EditsGoToTheUnitAsRecordsWithSafeNames) {
    StoreRig rig;
    // Template name: the text and ten blanks, within 16 bytes, then zero bytes.
    rig.param("Template Name")->setValueFromText(0, "Pads", true);
    ASSERT_EQ(rig.sent().size(), 1u);
    EXPECT_EQ(rig.sent()[0].size(), kTemplateLength);
    const Bytes expected = {'P', 'a', 'd', 's', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0};
    EXPECT_EQ(nameBytes(rig.store->templateRecord(0)), expected);
    EXPECT_EQ(rig.store->textForValue(0, 0), "Pads          ");

    // Knob name: ten characters at most; none above 127 reaches a record.
    rig.param("Selected Knob")->setPosition(0, 4, true);
    rig.param("Knob Name")->setValueFromText(0, "Cutoff Sweep X", true);
    KnobRecord knob = rig.store->knobRecord(0, 4);
    EXPECT_EQ(std::string(knob.begin() + 9, knob.begin() + 19), "Cutoff Swe");
    // The last letter is two bytes in UTF-8, and each becomes 127. Inside a system-exclusive
    // message a byte of 0x80 or more would count as a status byte.
    rig.param("Knob Name")->setValueFromText(0, "Caf\xC3\xA9", true);
    knob = rig.store->knobRecord(0, 4);
    EXPECT_EQ(knob[12], 127);
    EXPECT_EQ(knob[13], 127);
    // The framing F0 and F7 are skipped, being above 0x7F themselves.
    for (const Bytes& m : rig.sent())
        for (size_t i = 1; i + 1 < m.size(); ++i)
            EXPECT_LT(m[i], 0x80) << "byte " << i << " of a record";
    // Template 3 is not the selected one, so byte 7 shows that the record follows the argument and
    // not the selection.
    rig.store->renameTemplate(3, "\xFFWide");
    EXPECT_EQ(rig.store->templateRecord(3)[9], 127);
    EXPECT_EQ(rig.sent().back()[7], 3);

    // Behaviour, channel flag and the prepared strings.
    rig.param("Knob Behaviour")->setPosition(0, 0x5A, true);
    knob = rig.store->knobRecord(0, 4);
    EXPECT_EQ(knob[kBehaviourLowAt], 0x0A);
    EXPECT_EQ(knob[kBehaviourHighAt], 0x05);
    // The flag belongs to the template, not the knob, hence a record of template length.
    rig.param("MIDI Channel Behaviour")->setPosition(0, 1, true);
    EXPECT_EQ(rig.store->templateRecord(0)[kFlagsAt], 0x01);
    EXPECT_EQ(rig.sent().back().size(), kTemplateLength);
    struct Row {
        int position;
        const char* text;
        const char* shown;
    } rows[] = {{21, "Other/Program Change on Ch 2", "C1 * "},
                {23, "Other/Bank Select 0, 0 and Program Change on Ch 2", "B1 00 00 B1 20 00 C1 * "},
                {26, "Roland GS NRPN/Vibrato Delay on Ch 1", "B0 63 01 B0 62 0A B0 06 * "},
                {24, "Roland GS NRPN/Vibrato Rate on Ch 1", "B0 63 01 B0 62 08 B0 06 * "}};
    for (const Row& r : rows) {
        rig.param("Knob Template")->setValueFromText(0, r.text, true);
        EXPECT_EQ(rig.param("Knob Template")->getPosition(0), r.position) << r.text;
        EXPECT_EQ(rig.text("MIDI String"), r.shown) << r.text;
        EXPECT_EQ(rig.sent().back().size(), kKnobLength);
        EXPECT_EQ(rig.sent().back()[8], 4);
    }
}

TEST(RemoteTemplateStore, InfoTextNamesEveryByteOfTheString) {
    StoreRig rig;
    // A status byte's high digit names the message and its low digit plus one the channel: E3 is
    // Pitch Bend on 4, 8F Note Off on 16. Data bytes appear in decimal, so 40 reads 64.
    struct Case {
        const char* typed;
        const char* info;
    } cases[] = {{"B0 07 FF", "Control Change Ch 1, 7, Value "},
                 {"F0 7F FF F7", "SysEx , 127, Value , End "},
                 {"E3 40 9A 8F C0 DE A1 F8",
                  "Pitch Bend Ch 4, 64, Note On Ch 11, Note Off Ch 16, Program Change Ch 1, "
                  "Channel Pressure Ch 15, Poly Pressure Ch 2, System Realtime "},
                 {"", ""}};
    // The cases share one rig, so the empty string must also clear the info left by the case
    // before.
    for (const Case& c : cases) {
        rig.param("MIDI String")->setValueFromText(0, c.typed, true);
        EXPECT_EQ(rig.text("MIDI String Info"), c.info) << c.typed;
    }
}

TEST(RemoteTemplateStore, IntakeTakesOnlyTemplateRecordsAndWidensTheShortOne) {
    StoreRig rig;
    // A 27-byte template record: its last data byte moves behind a zero flags byte.
    Bytes shortRecord = templateRecord(0, "Short", {0x05, 0xF7});
    ASSERT_EQ(shortRecord.size(), kShortTemplateLength);
    EXPECT_TRUE(rig.store->push(shortRecord.data(), uint32_t(shortRecord.size()), 0, 0));
    TemplateRecord taken = rig.store->templateRecord(0);
    EXPECT_EQ(Bytes(taken.begin() + 25, taken.end()), (Bytes{0x00, 0x05, 0xF7}));
    // A received name keeps all 16 characters, whereas the typed one above ended after ten blanks.
    EXPECT_EQ(rig.text("Template Name"), "Short           ");
    EXPECT_EQ(rig.store->textForValue(0, 0), "Short           ");

    // A knob record of the selected knob shows at once; the store sends nothing back.
    Bytes knob = knobRecord(0, 0, "Incoming");
    EXPECT_TRUE(rig.store->push(knob.data(), uint32_t(knob.size()), 0, 0));
    EXPECT_EQ(rig.text("Knob Name"), "Incoming  ");
    EXPECT_EQ(rig.text("MIDI String"), "B0 * ");
    EXPECT_EQ(rig.param("Knob Behaviour")->getPosition(0), 0x23);
    const KnobRecord kept = rig.store->knobRecord(0, 0);
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), knob);
    // Covers both pushes; an echo would send the unit its own data back.
    EXPECT_TRUE(rig.sent().empty());

    // Knob 32 carries 0x20 in byte 8, like a template record, but has a knob record's length; the
    // 0x1F case is the reverse. The three-byte record has no byte 7 or 8, so length must be judged
    // before they are read.
    struct Ignored {
        const char* what;
        Bytes record;
    } ignored[] = {
        {"template 32", templateRecord(32, "Far", {0x00, 0x00, 0xF7})},
        {"knob 32", knobRecord(1, 32, "Far")},
        {"template record without its mark",
         [] {
             Bytes r = templateRecord(1, "Mark", {0x00, 0x00, 0xF7});
             r[8] = 0x1F;
             return r;
         }()},
        {"another product",
         [] {
             Bytes r = templateRecord(1, "Other", {0x00, 0x00, 0xF7});
             r[4] = 0x02;
             return r;
         }()},
        {"another length", Bytes(40, 0xF0)},
        {"short header", Bytes{0xF0, 0x00, 0x20}},
    };
    const std::vector<uint8_t> before = rig.store->cacheImage();
    for (const Ignored& i : ignored)
        EXPECT_FALSE(rig.store->push(i.record.data(), uint32_t(i.record.size()), 0, 0)) << i.what;
    EXPECT_EQ(rig.store->cacheImage(), before);
}

TEST(RemoteTemplateStore, CacheKeepsEveryTemplateAndAFailedWriteKeepsTheOldFile) {
    const std::string path = expandPathMacros(CRemoteSets::kCachePath);
    Bytes fresh;
    {
        StoreRig rig;
        fresh = rig.store->cacheImage();
        EXPECT_EQ(fresh.size(), CRemoteSets::kCacheSize);
        CMidiMemoryQueue blocks;
        ASSERT_TRUE(blocks.readBlob(fresh.data(), fresh.size()));
        // 32 template records plus 32 knobs for each of 32 templates: 32 + 1024.
        EXPECT_EQ(blocks.count(), 1056u);
        rig.store->readCache(); // no file: the defaults stay
        EXPECT_EQ(rig.store->cacheImage(), fresh);
        writeFile(path, {'M', 'I', 'D', 'I', 0, 0, 1, 0});
        rig.store->readCache(); // not a blob: the defaults stay
        EXPECT_EQ(rig.store->cacheImage(), fresh);

        rig.param("Template Name")->setValueFromText(0, "Kept", true);
        ASSERT_TRUE(rig.store->saveCache());
    }
    const Bytes saved = readFile(path);
    EXPECT_EQ(saved.size(), CRemoteSets::kCacheSize);
    StoreRig again;
    again.store->readCache();
    EXPECT_EQ(again.store->cacheImage(), saved);
    EXPECT_EQ(again.store->textForValue(0, 0), "Kept          ");

    ::chmod(path.c_str(), 0444);
    // The edit makes the image differ from the read-only file, so a write that got through would
    // show in the last comparison.
    again.param("Template Name")->setValueFromText(0, "Lost", true);
    EXPECT_FALSE(again.store->saveCache());
    EXPECT_EQ(readFile(path), saved);
}

// A root that cannot hold folders (a file): the cache has no place, and nothing lands in the folder
// the host runs in.
TEST(RemoteTemplateStore, AnUnusableRootWritesNothingOutsideIt) {
    const std::string base = testsupport::root();
    const std::string here = base + "/host-folder";
    fs::create_directories(here);
    std::ofstream(base + "/hostname") << "not a folder";
    const fs::path before = fs::current_path();
    // The working directory and ORVIX_ROOT belong to the whole process and are restored below. The
    // checks in between use EXPECT, since a failing ASSERT would return before that.
    fs::current_path(here);
    setenv("ORVIX_ROOT", (base + "/hostname").c_str(), 1);
    {
        // The rig is destroyed before the root is restored, so a write on closing would be caught
        // too.
        StoreRig rig;
        rig.param("Template Name")->setValueFromText(0, "Nowhere", true);
        EXPECT_FALSE(rig.store->saveCache());
        rig.store->readCache();
    }
    fs::current_path(before);
    setenv("ORVIX_ROOT", base.c_str(), 1);
    EXPECT_TRUE(fs::is_empty(here));
}
