/*
 * Follows preference attributes between an object's typed maps and the values of one registry key.
 * The usual path is makePrefs for names and defaults, loadAll to lay the stored values over them,
 * and destruction or saveAll to write them back. The helpers query and store use the registry
 * calls directly, so the object under test is not checked by its own code. The key, the switch for
 * flushing off the thread, the retirement thread and the user notices are shared by the whole
 * process. Where a flush may run on the other thread, finish() has to come before a look at the
 * files or notices.
 */
#include "editor/EPreferenceObject.h"
#include "model/DeviceRetirement.h"
#include "model/TextValueTable.h"
#include "model/UserNotices.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The path below HKEY_CURRENT_USER, without the hive's name. The cleanup of the value cases spells
// out the same path split before its last part, so both must change together.
const char* const kKey = "SOFTWARE\\Ardent Derad\\Orvix NX\\Orvix Control";

const TextValuePair kZoomPairs[] = {{"Small", 0}, {"Normal", 1}, {"Large", 2}, {"", 0}};
const CTextValueTable& zoomTable() {
    static CTextValueTable table("Zoom", kZoomPairs);
    return table;
}

// Declares a bool, a plain integer, an integer with a table and a string. Further checks count
// these entries, so an added attribute changes the expected sizes. The object comes in a
// unique_ptr because its destruction is the act of saving, which tests trigger with reset().
std::unique_ptr<EPreferenceObject> makePrefs() {
    auto p = std::make_unique<EPreferenceObject>(kKey);
    p->setBool("ShowTooltips", true);
    p->setEnum("Latency", 7, nullptr);
    p->setEnum("Zoom", 1, &zoomTable());
    p->setString("BrowserBank0Path", "RAM A");
    return p;
}

// A value as the registry holds it. present stays false when the key or the value is missing or
// the data could not be fetched, which keeps "absent" apart from "there, but empty".
struct Value {
    DWORD type = 0;
    std::vector<BYTE> data;
    bool present = false;
};

Value query(const std::string& name) {
    Value v;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return v;
    DWORD size = 0;
    // Asked without a buffer, the call reports the size; the second call then fills a buffer of
    // exactly that length.
    if (RegQueryValueExA(key, name.c_str(), nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
        v.data.resize(size);
        v.present =
            RegQueryValueExA(key, name.c_str(), nullptr, &v.type, v.data.data(), &size) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return v;
}

// Returns void because the ASSERT macros leave the function with a plain return. A failure
// therefore ends this helper and not the calling test.
void store(const std::string& name, DWORD type, const std::vector<BYTE>& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Adds no closing zero. Callers that want one count it in, as in std::string("Normal", 7) for six
// letters and the zero.
std::vector<BYTE> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(EPreferenceObject, FirstRunCreatesTheKeyKeepsDefaultsAndSavesAllOnDestruction) {
    auto p = makePrefs();
    p->loadAll();
    // loadAll opened the key itself and so closes it again; a key opened by the caller stays open,
    // as ClosedKeyRefusesReadsAndWrites shows.
    EXPECT_FALSE(p->isKeyOpen());
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(p->getBool("ShowTooltips"));
    EXPECT_EQ(p->getEnum("Latency"), 7);
    EXPECT_EQ(p->getString("BrowserBank0Path"), "RAM A");
    // Loading creates the key but puts no values in it; the defaults are written with the first
    // save.
    EXPECT_FALSE(query("ShowTooltips").present);

    p->setEnum("Latency", -2, nullptr);
    p.reset();
    Value b = query("ShowTooltips"), i = query("Latency"), z = query("Zoom"), s = query("BrowserBank0Path");
    EXPECT_EQ(b.type, REG_DWORD);
    EXPECT_EQ(b.data, (std::vector<BYTE>{1, 0, 0, 0}));
    EXPECT_EQ(i.type, REG_QWORD); // the 64-bit type with 32 bits of data
    // -2 as 32 bits is 0xFFFFFFFE, stored with the lowest byte first.
    EXPECT_EQ(i.data, (std::vector<BYTE>{0xFE, 0xFF, 0xFF, 0xFF}));
    // An integer with a table is saved as its text, so 1 becomes "Normal" with its closing zero, 7
    // bytes.
    EXPECT_EQ(z.type, REG_SZ);
    EXPECT_EQ(z.data, bytes(std::string("Normal", 7)));
    EXPECT_EQ(s.data, bytes(std::string("RAM A", 6)));
    // The type lies in the same string map as the preferences but is no preference, so saving has
    // to skip it.
    EXPECT_FALSE(query("Type").present);
    EXPECT_FALSE(query(kKey).present);
}

TEST(EPreferenceObject, ValuesOfAnotherKindOrSizeLeaveTheAttribute) {
    // One stored value and the three attributes expected after loading it over false, 7 and "RAM
    // A". A bool becomes true just for a DWORD of four bytes holding 1. An integer needs a QWORD
    // with at least four bytes and takes the first four, so 5,0,0,0,9,0,0,0 gives 5. Text ends at
    // its first zero or at the end of the data, whichever comes first; 2000 characters are too
    // many and leave the attribute alone.
    struct Case {
        const char* what;
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
        bool tooltips;
        int latency;
        const char* path;
    } cases[] = {
        {"bool 1", "ShowTooltips", REG_DWORD, {1, 0, 0, 0}, true, 7, "RAM A"},
        {"bool 2 is false", "ShowTooltips", REG_DWORD, {2, 0, 0, 0}, false, 7, "RAM A"},
        {"bool cut short", "ShowTooltips", REG_DWORD, {1, 0}, false, 7, "RAM A"},
        {"bool as binary", "ShowTooltips", REG_BINARY, {1, 0, 0, 0}, false, 7, "RAM A"},
        {"int, 4 bytes", "Latency", REG_QWORD, {0x34, 0x12, 0, 0}, false, 0x1234, "RAM A"},
        {"int, 8 bytes", "Latency", REG_QWORD, {5, 0, 0, 0, 9, 0, 0, 0}, false, 5, "RAM A"},
        {"int cut short", "Latency", REG_QWORD, {5, 0}, false, 7, "RAM A"},
        {"int as dword", "Latency", REG_DWORD, {1, 0, 0, 0}, false, 7, "RAM A"},
        {"text", "BrowserBank0Path", REG_SZ, bytes(std::string("ROM B", 6)), false, 7, "ROM B"},
        {"text without zero", "BrowserBank0Path", REG_SZ, bytes("RAM C"), false, 7, "RAM C"},
        {"text with inner zero", "BrowserBank0Path", REG_SZ, bytes(std::string("AB\0CD", 5)), false, 7, "AB"},
        {"empty text", "BrowserBank0Path", REG_SZ, {}, false, 7, ""},
        {"text too long", "BrowserBank0Path", REG_SZ, bytes(std::string(2000, 'x')), false, 7, "RAM A"},
        {"text as int", "BrowserBank0Path", REG_QWORD, {1, 0, 0, 0}, false, 7, "RAM A"},
    };
    for (const Case& c : cases) {
        auto p = makePrefs();
        p->setBool("ShowTooltips", false);
        // Leftovers of a longer value must not show through a shorter one.
        store(c.name, REG_SZ, bytes(std::string(900, 'z')));
        store(c.name, c.type, c.data);
        p->loadAll();
        EXPECT_EQ(p->getBool("ShowTooltips"), c.tooltips) << c.what;
        EXPECT_EQ(p->getEnum("Latency"), c.latency) << c.what;
        EXPECT_EQ(p->getString("BrowserBank0Path"), c.path) << c.what;
        // Nothing of another kind appears under that name.
        EXPECT_EQ(p->bools().size(), 1u) << c.what;
        // The two strings are the type and the bank path; the two enums are Latency and Zoom.
        EXPECT_EQ(p->strings().size(), 2u) << c.what;
        EXPECT_EQ(p->enums().size(), 2u) << c.what;
        p->removeBool("ShowTooltips"); // a removed bool is neither loaded nor saved
        p->setEnum("Latency", 7, nullptr);
        p->setString("BrowserBank0Path", "RAM A");
        // Destruction saves, so it has to come before the key is deleted; the other way round, the
        // save could bring the key back for the next case.
        p.reset();
        HKEY key = nullptr;
        // RegDeleteKeyA takes the name of a subkey, hence the handle to the level above.
        RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Ardent Derad\\Orvix NX", 0, KEY_ALL_ACCESS, &key);
        RegDeleteKeyA(key, "Orvix Control");
        RegCloseKey(key);
    }
}

TEST(EPreferenceObject, UndeclaredValuesAreNotReadAndTableIntegersRoundTrip) {
    store("Stranger", REG_SZ, bytes(std::string("x", 2)));
    store("Zoom", REG_SZ, bytes(std::string("Large", 6)));
    auto p = makePrefs();
    p->loadAll();
    EXPECT_FALSE(p->hasAttribute("Stranger"));
    // The stored text is looked up in the table given by makePrefs, where "Large" stands for 2.
    EXPECT_EQ(p->getEnum("Zoom"), 2);
    EXPECT_EQ(p->getEnumText("Zoom"), "Large");

    store("Zoom", REG_SZ, bytes(std::string("Huge", 5)));
    p->loadAll();
    EXPECT_EQ(p->getEnum("Zoom"), 2); // no such entry: unchanged
}

TEST(EPreferenceObject, ClosedKeyRefusesReadsAndWrites) {
    EPreferenceObject p(kKey);
    p.setBool("B", true);
    EXPECT_FALSE(p.readValue("B"));
    EXPECT_FALSE(p.writeBool("B", true));
    EXPECT_FALSE(p.writeInt("I", 1));
    EXPECT_FALSE(p.writeString("S", "s"));
    // Reading and writing single values needs a key opened by the caller, who also closes it.
    p.openKey();
    EXPECT_TRUE(p.writeString("S", "s"));
    EXPECT_TRUE(p.readValue("S"));
    EXPECT_FALSE(p.readValue("Missing"));
    p.loadAll(); // keeps a key the caller opened
    EXPECT_TRUE(p.isKeyOpen());
    p.closeKey();
}

} // namespace

// Two processes keep the key: B is opened before A and closed after it. A's change and B's own both
// stay, and B sees A's value once it has saved.
TEST(EPreferenceObject, TwoHoldersEachKeepTheValuesTheyChanged) {
    // b loads while the key has no values yet, so it remembers the defaults as its starting point.
    auto b = makePrefs();
    b->loadAll();
    auto a = makePrefs();
    a->loadAll();
    a->setBool("ShowTooltips", false); // "Don't show again"
    a->setString("BrowserBank0Path", "RAM B");
    a.reset();
    EXPECT_EQ(query("ShowTooltips").data, (std::vector<BYTE>{0, 0, 0, 0}));

    // b still holds true for ShowTooltips at this moment. The save must tell that from a change
    // made by b itself: Latency went from 7 to 12 and is written, while the stored false is left
    // alone and taken over into b.
    b->setEnum("Latency", 12, nullptr);
    b->saveAll();
    EXPECT_EQ(query("ShowTooltips").data, (std::vector<BYTE>{0, 0, 0, 0}));
    EXPECT_EQ(query("BrowserBank0Path").data, bytes(std::string("RAM B") + '\0'));
    EXPECT_EQ(query("Latency").data, (std::vector<BYTE>{12, 0, 0, 0}));
    EXPECT_FALSE(b->getBool("ShowTooltips"));

    // A value deleted behind B's back is written again, unchanged or not.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(key, "Zoom"), ERROR_SUCCESS);
    RegCloseKey(key);
    b.reset();
    EXPECT_EQ(query("Zoom").data, bytes(std::string("Normal") + '\0'));
}

// The registry folder's key files as they are on disk, by path.
std::vector<std::pair<std::string, std::string>> keyFiles() {
    // Reads whole files in binary, so that two snapshots can be compared byte for byte. A leftover
    // temporary file would show up as an extra entry.
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(testsupport::root() + "/registry"))
        if (e.is_regular_file() && e.path().filename() != "filler") {
            std::ifstream in(e.path(), std::ios::binary);
            files.emplace_back(e.path().string(), std::string(std::istreambuf_iterator<char>(in), {}));
        }
    // Directory iteration has no fixed order; without sorting, two equal snapshots could compare
    // as different.
    std::sort(files.begin(), files.end());
    return files;
}

// Searches the files themselves, whereas query also sees values that are known to the process but
// not yet written.
bool onDisk(const std::string& text) {
    for (const auto& [path, content] : keyFiles())
        if (content.find(text) != std::string::npos) return true;
    return false;
}

// Closing off the host's thread: the values are this process's at once, the file waits behind a unit
// still settling on the retirement thread, and a process that exits then still writes it.
TEST(EPreferenceObjectDeathTest, ValuesClosedOffTheThreadAreOnDiskWhenTheProcessExits) {
    // The block runs in a process of its own. The first save finds nothing queued and puts the key
    // on disk; the second waits behind a unit that may take ten minutes to settle. Exit code 3
    // means the new value was not visible at once, 4 that it was already in a file. std::exit
    // still runs exit handlers and static destructors, so pending work can be done on the way out.
    EXPECT_EXIT(
        {
            EPreferenceObject::setFlushOnCloseOffThread(true);
            auto p = makePrefs();
            p->loadAll();
            p.reset(); // the key with every default, written behind no unit
            DeviceRetirement::finish();
            DeviceRetirement::hand([] { DeviceRetirement::settle(std::chrono::minutes(10)); });
            p = makePrefs();
            p->loadAll();
            p->setString("BrowserBank0Path", "RAM Q");
            p.reset();
            if (query("BrowserBank0Path").data != bytes(std::string("RAM Q") + '\0')) std::exit(3);
            if (onDisk("RAM Q")) std::exit(4); // written on the closing thread
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // Checked in the parent process, which shares no memory with the child and can see the value
    // just through the file.
    EXPECT_EQ(query("BrowserBank0Path").data, bytes(std::string("RAM Q") + '\0'));
}

// A save on a full disk changes nothing: the key's file stays byte for byte, with no temporary file.
TEST(EPreferenceObject, SaveOnAFullDiskLeavesTheKeyAsItWas) {
    // Closed on the host's thread and, as the plug-in closes, off it: the notice comes from there.
    for (const bool offThread : {false, true}) {
        SCOPED_TRACE(offThread ? "off the thread" : "on the thread");
        testsupport::SmallDisk disk(testsupport::root() + "/registry", 256 * 1024);
        ASSERT_TRUE(disk.ready());
        auto prefs = makePrefs();
        prefs->loadAll();
        prefs.reset(); // the key with every default
        // Taken while the key is complete and the disk still has room, as the state that the
        // failed save must leave behind.
        const auto before = keyFiles();
        disk.fill();
        // Switched after the first save, so that one runs on this thread in both rounds and the
        // mode applies to the failing save alone.
        EPreferenceObject::setFlushOnCloseOffThread(offThread);
        auto again = makePrefs();
        again->loadAll();
        again->setString("BrowserBank0Path", std::string(900, 'x'));
        again->setBool("ShowTooltips", false);
        // Throws away earlier notices, so that the count below belongs to the failing save.
        takeUserNotices();
        again.reset();
        // With the flush on the other thread, the failure and its notice come from there; the
        // notices are complete after this call.
        DeviceRetirement::finish();
        EPreferenceObject::setFlushOnCloseOffThread(false);
        const std::vector<std::string> notices = takeUserNotices();
        ASSERT_EQ(notices.size(), 1u) << "the user is told once";
        EXPECT_NE(notices[0].find(std::string("HKEY_CURRENT_USER\\") + kKey), std::string::npos) << notices[0];
        EXPECT_EQ(keyFiles(), before);
    }
}
