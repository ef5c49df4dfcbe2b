// What the plug-in's own timer tells the user: every tick of its poll runs the model's whole
// warnings step, so a library store that failed on a full disk shows its box and a part's activity
// meter follows the host's notes, each without the editor open.
#include "librarian/FileLocation.h"
#include "librarian/FileNode.h"
#include "librarian/SinglePatchNode.h"
#include "librarian/tests/LibrarianFixtures.h"
#include "model/DeviceRetirement.h"
#include "model/Parameter.h"
#include "model/PathMacros.h"
#include "model/RemoteDevice.h"
#include "model/UserNotices.h"
#include "platform/clock/Clock.h"
#include "platform/registry/RegistryStore.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Registry.h"
#include "plugin/PlugInPreferences.h"
#include "plugin/PlugInServices.h"
#include "plugin/UnshownNotices.h"
#include "plugin/tests/PlugInTestHost.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace plugtest;
using namespace std::chrono_literals;

namespace {

struct TimerWarnings : testing::Test {
    platform::Clock::VirtualScope clock;
    RecordingHost host;

    // Ticks of the plug-in's 20 ms poll.
    void tick(int times = 1) {
        for (int i = 0; i < times; ++i) {
            clock.clock().advance(20ms);
            clock.clock().settle();
        }
    }
};

TEST_F(TimerWarnings, AStoreOnAFullDiskShowsItsBoxOnce) {
    win32::ScriptedDialogs dialogs;
    RecordingDeviceFactory devices;
    PlugIn p;
    p.start();
    takeUserNotices();
    tick();
    ASSERT_TRUE(dialogs.shown().empty());

    // A library on a disk with no room for what the user stores into it.
    const std::string folder = testsupport::root() + "/Full";
    testsupport::SmallDisk disk(folder, 32 * 1024);
    ASSERT_TRUE(disk.ready());
    const std::string path = folder + "/Lib.mid";
    fixtures::writeFile(path, fixtures::smf({fixtures::Track().sysex(fixtures::dump(1, 0, "Zero"))}));
    std::unique_ptr<CFileLocation> location =
        CFileLocation::create("Personal Libraries", "file://" + folder, CFileLocation::kKindPatchLibraries);
    location->explore();
    auto* library = dynamic_cast<CFileNode*>(location->childByName("Lib.mid"));
    ASSERT_NE(library, nullptr);
    for (int slot = 1; slot < 128; ++slot) {
        const std::vector<uint8_t> d = fixtures::dump(1, slot, "Big");
        dynamic_cast<CSinglePatchNode*>(library->childAt(slot))->push(d.data(), uint32_t(d.size()), 0, 2);
    }
    ASSERT_FALSE(library->save());
    location->close();

    tick(3);
    const auto shown = dialogs.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Orvix Control Warning");
    EXPECT_EQ(shown[0].text.rfind("The patch library \"" + path + "\" could not be written (", 0), 0u)
        << shown[0].text;
    EXPECT_EQ(shown[0].style & MB_ICONMASK, MB_ICONWARNING);
}

// A write that fails after the last plug-in of a process closed (here the remote template cache,
// with a folder in its place) has nobody to show it: the next start shows it, and only that one.
TEST_F(TimerWarnings, AWriteThatFailsAtTheLastCloseIsShownOnceAtTheNextStart) {
    // The library's own librarian: the one that reads the package and writes the caches.
    struct Installed {
        Installed() { setPlugInLibrarianFactory(&repositoryLibrarianFactory()); }
        ~Installed() { setPlugInLibrarianFactory(nullptr); }
    } installed;
    win32::ScriptedDialogs dialogs;
    RecordingDeviceFactory devices;
    const std::string cache = expandPathMacros("{common_appdata}/Ardent Derad/Orvix NX/Cache/RemoteSets");
    std::filesystem::create_directories(cache);
    {
        PlugIn p;
        p.start();
        takeUserNotices();
        tick();
    }
    DeviceRetirement::finish();
    EXPECT_TRUE(takeUserNotices().empty()) << "kept, not left for nobody";
    ASSERT_TRUE(dialogs.shown().empty());
    std::filesystem::remove_all(cache);
    for (int start = 0; start < 2; ++start) {
        {
            PlugIn p;
            p.start();
            tick(3);
        }
        DeviceRetirement::finish();
        const auto shown = dialogs.shown();
        ASSERT_EQ(shown.size(), 1u) << "start " << start;
        EXPECT_EQ(shown[0].caption, "Orvix Control Warning");
        EXPECT_EQ(shown[0].text.rfind("The remote template cache \"" + cache + "\" could not be written (", 0), 0u)
            << shown[0].text;
    }
}

// What the last close kept is read only when its value is whole: a damaged one (a thousand notices,
// random bytes, more than any close writes, another type, a text with raw escape bytes) is one box
// saying notices were lost, never a row of boxes or raw bytes. The same notice kept by two
// processes is one box.
TEST_F(TimerWarnings, KeptNoticesShowEachOnceAndADamagedValueAsOneBox) {
    const auto keep = [](DWORD type, const std::vector<uint8_t>& bytes) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kPlugInPreferenceKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, PlugInNotices::kValueName, 0, type, bytes.data(), DWORD(bytes.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    };
    const auto boxesAtStart = [this] {
        win32::ScriptedDialogs dialogs;
        {
            PlugIn p;
            p.start();
            tick(3);
        }
        DeviceRetirement::finish();
        std::vector<std::string> texts;
        for (const auto& box : dialogs.shown())
            texts.push_back(box.text);
        return texts;
    };
    const auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    const std::string nul(1, '\0');
    std::string thousand;
    for (int i = 0; i < 1000; ++i)
        thousand += "The bank cache \"ROM " + std::to_string(i) + "\" could not be written." + nul;
    std::vector<uint8_t> random(4096);
    uint32_t seed = 7;
    for (uint8_t& b : random)
        b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    struct Case {
        const char* what;
        DWORD type;
        std::vector<uint8_t> stored;
    };
    const std::vector<Case> cases = {
        {"a thousand notices", REG_BINARY, bytes(thousand)},
        {"random bytes", REG_BINARY, random},
        {"larger than any close writes", REG_BINARY, bytes(std::string(64 * 1024, 'x') + nul)},
        {"another type", REG_DWORD, {1, 0, 0, 0}},
        {"raw escape bytes", REG_BINARY,
         bytes("The library \"\x1B[2J\x1B]0;x\x07\" could not be written." + nul)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keep(c.type, c.stored);
        EXPECT_EQ(
            boxesAtStart(),
            std::vector<std::string>{
                "Notices kept from the last time Orvix Control was used could not be read and are lost."});
        EXPECT_TRUE(boxesAtStart().empty()) << "shown once";
    }

    const std::string failed = "The bank cache \"ROM Z\" could not be written (No space left on device).";
    for (int process = 0; process < 2; ++process) {
        postUserNotice(failed);
        PlugInNotices::keepPending();
    }
    EXPECT_EQ(boxesAtStart(), std::vector<std::string>{failed});
    keep(REG_BINARY, bytes(failed + nul + failed + nul)); // as two processes racing would leave it
    EXPECT_EQ(boxesAtStart(), std::vector<std::string>{failed});
}

// The preferences the last close cannot write (here their key's lock file is a FIFO) reach the user:
// the notice cannot be kept in that key either, so a file keeps it, and the next start shows it.
TEST_F(TimerWarnings, APreferenceWriteThatFailsAtTheLastCloseIsShownAtTheNextStart) {
    win32::ScriptedDialogs dialogs;
    RecordingDeviceFactory devices;
    {
        PlugIn p;
        p.start();
        tick();
    }
    DeviceRetirement::finish();
    platform::registry::Store store;
    platform::registry::Key key;
    ASSERT_EQ(store.openKey(platform::registry::Hive::CurrentUser, kPlugInPreferenceKey, &key),
              platform::registry::Status::Ok);
    // Values the key lacks are written at the close; its lock refuses every write.
    std::filesystem::remove(key.directory() + "/.key");
    std::filesystem::remove(key.directory() + "/.lock");
    ASSERT_EQ(::mkfifo((key.directory() + "/.lock").c_str(), 0644), 0);
    takeUserNotices();
    {
        PlugIn p;
        p.start();
        tick(3);
    }
    DeviceRetirement::finish();
    EXPECT_TRUE(takeUserNotices().empty()) << "kept, not left for nobody";
    ASSERT_TRUE(dialogs.shown().empty());
    std::filesystem::remove(key.directory() + "/.lock");
    {
        PlugIn p;
        p.start();
        tick(3);
    }
    DeviceRetirement::finish();
    const std::string expected =
        std::string("The preferences could not be saved to the registry key \"HKEY_CURRENT_USER\\") +
        kPlugInPreferenceKey + "\" (\"" + key.directory() +
        "/.lock\" could not be written: it is not a regular file). The changes were not stored.";
    bool shown = false;
    for (const auto& box : dialogs.shown()) {
        shown = shown || box.text.find(expected) != std::string::npos;
        // The notices file did not exist before this close: it is not a damaged one.
        EXPECT_EQ(box.text.find("could not be read and are lost"), std::string::npos) << box.text;
    }
    EXPECT_TRUE(shown) << (dialogs.shown().empty() ? std::string("no box") : dialogs.shown()[0].text);
}

// The notices the last close could keep only in the file: with that file a link to a regular file
// elsewhere, they are written and read through it and shown, the link staying; with anything else
// there (a FIFO, socket, folder, link loop, a link to a device) the next start says where they could
// not be kept, once, and leaves it as it is; a read-only file is said the same way once its notices
// are shown.
TEST_F(TimerWarnings, ANoticesFileThatIsALinkOrNoFileTellsTheLostPreference) {
    namespace fs = std::filesystem;
    RecordingDeviceFactory devices;
    const std::string notices =
        librarianSpecialFolder(LibrarianFolder::UserAppData) + "/Ardent Derad/Orvix NX/Unshown Notices";
    const fs::path elsewhere = testsupport::root() + "/synced/notices";
    struct Case {
        const char* what;
        void (*make)(const std::string& file, const fs::path& elsewhere);
        const char* reason; // empty: the notices are kept and shown
    };
    const Case cases[] = {
        {"link to a regular file",
         [](const std::string& f, const fs::path& e) {
             fs::create_directories(e.parent_path());
             std::ofstream(e.string());
             fs::create_symlink(e, f);
         },
         ""},
        {"fifo", [](const std::string& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); },
         "it is not a regular file"},
        {"socket",
         [](const std::string& f, const fs::path&) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", f.c_str());
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         "it is not a regular file"},
        {"folder", [](const std::string& f, const fs::path&) { fs::create_directory(f); }, "it is a folder"},
        {"link loop", [](const std::string& f, const fs::path&) { fs::create_symlink("Unshown Notices", f); },
         "Too many levels of symbolic links"},
        {"link to a device",
         [](const std::string& f, const fs::path&) { fs::create_symlink("/dev/zero", f); },
         "it is not a regular file"},
        {"read-only file",
         [](const std::string& f, const fs::path&) {
             std::ofstream(f) << "Kept before." << '\0';
             fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         "Permission denied"},
    };
    platform::registry::Store store;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        win32::ScriptedDialogs dialogs;
        {
            PlugIn p;
            p.start();
            tick();
        }
        DeviceRetirement::finish();
        platform::registry::Key key;
        ASSERT_EQ(store.openKey(platform::registry::Hive::CurrentUser, kPlugInPreferenceKey, &key),
                  platform::registry::Status::Ok);
        // Values the key lacks are written at the close; its lock refuses every write, the notice too.
        fs::remove(key.directory() + "/.key");
        fs::remove(key.directory() + "/.lock");
        ASSERT_EQ(::mkfifo((key.directory() + "/.lock").c_str(), 0644), 0);
        takeUserNotices();
        fs::file_type type = fs::file_type::none;
        {
            PlugIn p;
            p.start();
            tick(3);
            fs::create_directories(fs::path(notices).parent_path());
            c.make(notices, elsewhere);
            type = fs::symlink_status(notices).type();
        }
        DeviceRetirement::finish();
        fs::remove(key.directory() + "/.lock");
        const auto boxesOfAStart = [&] {
            const size_t before = dialogs.shown().size();
            {
                PlugIn p;
                p.start();
                tick(3);
            }
            DeviceRetirement::finish();
            std::vector<std::string> texts;
            for (size_t i = before; i < dialogs.shown().size(); ++i)
                texts.push_back(dialogs.shown()[i].text);
            return texts;
        };
        const std::vector<std::string> boxes = boxesOfAStart();
        const auto said = [&](const std::string& text) {
            return std::any_of(boxes.begin(), boxes.end(),
                               [&](const std::string& box) { return box.find(text) != std::string::npos; });
        };
        if (*c.reason) {
            EXPECT_TRUE(said("Notices for the next start cannot be kept in \"" + notices + "\": " + c.reason +
                             ". Notices of the last session may have been lost"))
                << (boxes.empty() ? std::string("no box") : boxes[0]);
            EXPECT_EQ(fs::symlink_status(notices).type(), type) << "left as it is";
        } else {
            EXPECT_TRUE(said("The preferences could not be saved to the registry key"))
                << (boxes.empty() ? std::string("no box") : boxes[0]);
            EXPECT_TRUE(fs::is_symlink(notices)) << "the link stays";
        }
        if (std::string(c.what) == "read-only file") EXPECT_TRUE(said("Kept before."));
        EXPECT_FALSE(said("could not be read and are lost"));
        EXPECT_TRUE(boxesOfAStart().empty()) << "told once";
        std::error_code ec;
        fs::remove_all(notices, ec);
        fs::remove(notices, ec);
        fs::remove(elsewhere, ec);
    }
}

// A FIFO in the place of the preference key's file is the user's: the plug-in goes on with its
// defaults and says so while it runs, the close's save is refused and said at the next start, and
// the FIFO stays as it was; with the FIFO gone, the key is made anew.
TEST_F(TimerWarnings, APreferenceKeyFileThatIsNoFileIsToldAndLeftAndTheDefaultsUsed) {
    win32::ScriptedDialogs dialogs;
    RecordingDeviceFactory devices;
    {
        PlugIn p;
        p.start();
        tick();
    }
    DeviceRetirement::finish();
    platform::registry::Store store;
    platform::registry::Key key;
    ASSERT_EQ(store.openKey(platform::registry::Hive::CurrentUser, kPlugInPreferenceKey, &key),
              platform::registry::Status::Ok);
    const std::string file = key.directory() + "/.key";
    std::filesystem::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    takeUserNotices();
    const auto boxesOfAStart = [&] {
        const size_t before = dialogs.shown().size();
        {
            PlugIn p;
            p.start();
            tick(3);
        }
        DeviceRetirement::finish();
        std::vector<std::string> texts;
        for (size_t i = before; i < dialogs.shown().size(); ++i)
            texts.push_back(dialogs.shown()[i].text);
        return texts;
    };
    const std::string where =
        std::string("the registry key \"HKEY_CURRENT_USER\\") + kPlugInPreferenceKey + "\"";
    EXPECT_EQ(boxesOfAStart(),
              std::vector<std::string>{"The preferences could not be read from " + where + " (\"" + file +
                                       "\" is not a regular file). The defaults are used, and the "
                                       "file is left as it is."});
    EXPECT_TRUE(std::filesystem::is_fifo(file));
    const std::vector<std::string> next = boxesOfAStart();
    EXPECT_TRUE(std::any_of(next.begin(), next.end(), [&](const std::string& box) {
        return box.find("The preferences could not be saved to " + where + " (\"" + file +
                        "\" could not be written: it is not a regular file)") != std::string::npos;
    })) << (next.empty() ? std::string("no box") : next[0]);
    EXPECT_TRUE(std::filesystem::is_fifo(file));
}

// With no room for anything at the last close, not even for the notices, the next start says that
// notices were lost: what could not be saved is not silent.
TEST_F(TimerWarnings, WhenNothingCanBeWrittenAtTheLastCloseTheNextStartSaysNoticesWereLost) {
    testsupport::SmallDisk disk(testsupport::root(), 8 << 20);
    ASSERT_TRUE(disk.ready());
    win32::ScriptedDialogs dialogs;
    RecordingDeviceFactory devices;
    {
        PlugIn p;
        p.start();
        tick();
        takeUserNotices();
        disk.fill();
    }
    DeviceRetirement::finish();
    EXPECT_TRUE(takeUserNotices().empty());
    {
        PlugIn p;
        p.start();
        tick(3);
    }
    DeviceRetirement::finish();
    bool shown = false;
    for (const auto& box : dialogs.shown())
        shown = shown || box.text.find("Notices of the last session could not be kept") != std::string::npos;
    EXPECT_TRUE(shown) << (dialogs.shown().empty() ? std::string("no box") : dialogs.shown()[0].text);
}

TEST_F(TimerWarnings, APartsActivityMeterFollowsTheHostsNote) {
    RecordingDeviceFactory devices;
    PlugIn p;
    p.start();
    CParameter* meter = p->getRemoteDevice()->findParameter("OrvixControl/MIDI Indicator");
    ASSERT_NE(meter, nullptr);
    tick();
    VstMidiEvent note{kVstMidiType, sizeof(VstMidiEvent), 0, 0, 0, 0, {char(0x93), 60, 100, 0}, 0, 0, 0, 0};
    VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<VstEvent*>(&note);
    onAudioThread([&] { p.call(effProcessEvents, 0, 0, &events); });

    tick();
    EXPECT_EQ(meter->getValue(3), 100);
    EXPECT_EQ(meter->getValue(2), 0) << "only the note's part";
    tick(2);
    EXPECT_EQ(meter->getValue(3), 98) << "falling by one a tick";
}

} // namespace
