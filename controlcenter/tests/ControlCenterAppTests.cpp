// The device manager program's application over a virtual unit's boot loader (no driver): boot,
// rows, selection and reboot, the tasks' file handling and messages, the idle tick's help and
// time-out, the hidden install mode, the binfile scan and the command-line import.
#include "controlcenter/BinfileInstall.h"
#include "controlcenter/ControlCenterApp.h"
#include "controlcenter/ControlCenterProgram.h"
#include "controlcenter/RepoParameter.h"
#include "controlcenter/tests/DeviceClassSupport.h"
#include "device/OrvixDeviceManager.h"
#include "device/OrvixFirmwarePack.h"
#include "platform/win32/Folders.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Registry.h"
#include "tests/support/FifoPartner.h"
#include "tests/support/FlockHolder.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestSupport.h"
#include "tools/firmware/GeneratedPackage.h"

#include <algorithm>
#include "device/OrvixFirmwarePack.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

using namespace Ardent;
using namespace std::chrono_literals;
using devclasstest::SimBootLoaderChannel;
using devclasstest::SimDeviceObject;

namespace {

constexpr uint32_t kHalf = 32768;

// A device manager whose list the test writes; it never looks at a driver.
class TestManager : public OrvixDeviceManager {
public:
    bool registerApplication(const char*, const char*) override { return true; }
    bool refresh() override { return false; }
    void add(const DeviceListEntry& e) { appendEntry(new DeviceListEntry(e)); }
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool contains(const std::vector<ScriptedControlCenterUi::Message>& messages, const std::string& text) {
    for (const auto& m : messages)
        if (m.text.find(text) != std::string::npos || m.caption.find(text) != std::string::npos) return true;
    return false;
}

class ControlCenterAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        unit = std::make_unique<SimBootLoaderChannel>(0x0210);
        sim::BootLoaderTimings timings;
        timings.pageWrite = std::chrono::nanoseconds(0);
        unit->hardware.setTimings(timings);
        entry = devclasstest::entryFor(*unit, "DD000000001", 0, 26);
        entry.status = DeviceListEntry::kIdentifiedInBootLoader;
        std::snprintf(entry.modelName, sizeof entry.modelName, "Orvix NX Plinth");
        std::snprintf(entry.displayName, sizeof entry.displayName, "Studio");
        std::snprintf(entry.osVersionText, sizeof entry.osVersionText, "2.10 Orvix NX OS");
        entry.bootLoaderVersion = 0x0210;
    }
    void make(bool withPackage = true, bool withUnit = true) {
        if (withPackage) ASSERT_TRUE(firmware_package::installGenerated());
        if (withUnit) manager.add(entry);
        app = std::make_unique<ControlCenterApp>(&manager, [this] {
            object = new SimDeviceObject(*unit);
            return object;
        });
        app->setUi(&ui);
        app->setEndProcess([this](int code) { exitCode = code; });
    }
    template <class F> auto onClock(F fn) { return flashtest::onVirtualTime(scope.clock(), fn, 5ms); }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            onClock([&] {
                app->idle();
                return true;
            });
            scope.clock().advance(50ms);
        }
    }
    // Boot (into the hidden mode if `hidden`), discover, pick row 0 and let the state machine
    // claim the unit.
    void claimUnit(bool hidden) {
        ASSERT_TRUE(app->boot(false));
        if (hidden) app->hiddenModeTimer(0x10);
        tick(2);
        app->setValue("SelectOrvix/SelectOrvixOK", 1);
        for (int i = 0; i < 20 && (app->rebootState() != 6 || app->isRebootRunning()); ++i)
            tick();
    }
    void selectUnit() {
        claimUnit(false);
        ASSERT_EQ(app->rebootState(), 6);
    }
    std::string path(const char* name) { return testsupport::root() + "/" + name; }

    platform::Clock::VirtualScope scope;
    std::unique_ptr<SimBootLoaderChannel> unit;
    DeviceListEntry entry{};
    TestManager manager;
    ScriptedControlCenterUi ui;
    SimDeviceObject* object = nullptr;
    std::unique_ptr<ControlCenterApp> app;
    int exitCode = -100;
};

TEST_F(ControlCenterAppTest, BootNeedsThePackageAndListsTheUnit) {
    make(false);
    EXPECT_FALSE(app->boot(false));
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].caption, "Could not open firmware payload");

    app.reset();
    make(true, false);
    ASSERT_TRUE(app->boot(false));
    EXPECT_EQ(app->value("SelectOrvix/NumOrvixes"), 1);
    EXPECT_EQ(app->value("Tabs/ActiveTab"), 4);
    EXPECT_EQ(app->text("SelectOrvix/Row0OrvixName"), "Studio");
    EXPECT_EQ(app->text("SelectOrvix/Row0OrvixTypeName"), "Orvix NX Plinth");
    EXPECT_EQ(app->text("SelectOrvix/SelectedOrvixStatus"), "Needs Update")
        << "2.10 against the package's own";
    EXPECT_EQ(app->value("SelectOrvix/Family"), 1);
    const std::string version = app->text("OrvixNX/VersionText");
    EXPECT_EQ(version.rfind("Orvix Control Center 5.1.7.00\n", 0), 0u) << version;
    EXPECT_LE(version.size(), 127u);
}

// An empty package was found and is damaged, not missing; one whose header the updater refuses is
// refused here too. Each message ends with what is wrong, and nothing of the package is used.
TEST_F(ControlCenterAppTest, AnEmptyOrDamagedPackageIsRefusedNamingWhatIsWrong) {
    std::vector<uint8_t> generated = firmware_package::generatedBytes();
    ASSERT_GT(generated.size(), 16u);
    std::vector<uint8_t> wrongHeader = generated;
    wrongHeader[3] = 'X';
    std::vector<uint8_t> cut(generated.begin(), generated.begin() + std::ptrdiff_t(generated.size() / 2));
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* says;
    } cases[] = {
        {"empty", {}, "(firmware.bin: the file is empty)"},
        {"wrong header", wrongHeader, "(firmware.bin: the file is not a firmware package)"},
        {"cut in half", cut, "(firmware.bin: a chunk runs past the end of the file)"},
    };
    std::string installed;
    ASSERT_TRUE(Ardent::expandFolderMacros(installed, firmware_package::kInstalledPath));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.reset();
        make();
        const size_t before = ui.messages().size();
        std::ofstream(installed, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        EXPECT_FALSE(app->boot(false));
        ASSERT_EQ(ui.messages().size(), before + 1);
        EXPECT_EQ(ui.messages().back().caption, "Corrupt firmware payload");
        const std::string text = ui.messages().back().text;
        EXPECT_EQ(text.rfind("Some files could not be read.\n", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), std::strlen(c.says))), c.says) << text;
        std::string error;
        EXPECT_FALSE(OrvixFirmwarePack::checkInstalled(&error));
        EXPECT_EQ(error.rfind("firmware package " + installed + ": ", 0), 0u) << error;
    }
}

// A sparse file of 4 TB named as the package: refused by its size before any of it is read.
TEST_F(ControlCenterAppTest, APackageFarLargerThanAnyIsRefusedUnread) {
    const auto makeHuge = [](const std::string& file) {
        return ::truncate(file.c_str(), off_t(1) << 42) == 0;
    };
    std::string installed;
    ASSERT_TRUE(Ardent::expandFolderMacros(installed, firmware_package::kInstalledPath));
    make();
    ASSERT_TRUE(makeHuge(installed));
    EXPECT_FALSE(app->boot(false));
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].caption, "Corrupt firmware payload");

    // The hidden mode's binfile install of such a package.
    app.reset();
    make();
    ASSERT_NO_FATAL_FAILURE(claimUnit(true));
    const std::string chosen = path("firmware-huge.bin");
    std::ofstream(chosen, std::ios::binary) << "FORM";
    ASSERT_TRUE(makeHuge(chosen));
    ui.answerFile(chosen);
    ASSERT_TRUE(app->chooseBinfiles());
    const size_t before = ui.messages().size();
    onClock([&] {
        app->setValue("OrvixNX/Install", 1);
        return true;
    });
    ASSERT_GT(ui.messages().size(), before);
    EXPECT_EQ(ui.messages().back().caption, "Operation Failed");
    EXPECT_EQ(ui.messages().back().text, "The target file is corrupt and cannot be used.");
    std::filesystem::remove(chosen);
}

TEST(ControlCenterRows, StatusFamilyAndLetters) {
    FirmwareTable table;
    table.models[0].versionNumber = 210;
    DeviceListEntry e{};
    e.model = findModelDescriptor(0);
    e.status = DeviceListEntry::kReady;
    e.osVersion = 210;
    struct Case {
        int bootLoader, status, os, expected;
    };
    for (const Case c :
         {Case{0x210, 5, 210, 1}, Case{0x210, 5, 140, 2}, Case{0x210, 0, 210, 3}, Case{0x211, 5, 210, 4},
          Case{0x303, 5, 210, 4}, Case{0x304, 5, 210, 1}, Case{0x3FF, 0, 210, 3}, Case{0x400, 5, 210, 4}}) {
        e.bootLoaderVersion = c.bootLoader;
        e.status = c.status;
        e.osVersion = c.os;
        EXPECT_EQ(rowStatus(e, table, nullptr), c.expected)
            << std::hex << c.bootLoader << " status " << c.status;
    }
    bool unsupported = false;
    e.model = nullptr;
    e.status = 5;
    e.bootLoaderVersion = 0;
    EXPECT_EQ(rowStatus(e, table, &unsupported), 1);
    EXPECT_TRUE(unsupported);

    EXPECT_EQ(selectionFamilyCode('D', 'T'), 5);
    EXPECT_EQ(selectionFamilyCode('E', 'R'), 4);
    EXPECT_EQ(selectionFamilyCode('E', 'K'), 8);
    EXPECT_EQ(selectionFamilyCode('X', 'D'), 0);

    uint8_t block[32] = {};
    EXPECT_EQ(userBankLetters(block), "");
    block[18] = 0xA0; // banks A and C, most significant bit first
    EXPECT_EQ(userBankLetters(block), "CA");
    block[18] = 0xFF, block[19] = 0xFF, block[20] = 0xFF, block[21] = 0xC0;
    EXPECT_EQ(userBankLetters(block), "ZYXWVUTSRQPONMLKJIHGFEDCBA");
}

TEST_F(ControlCenterAppTest, AUnitInItsBootLoaderGoesStraightToTheBackupPage) {
    make();
    selectUnit();
    EXPECT_EQ(app->value("Tabs/ActiveTab"), 2) << "its OS is older than the package's";
    EXPECT_EQ(app->value("OrvixNX/Busy"), 0);
    EXPECT_EQ(app->value("SelectOrvix/OrvixSelected"), 1);
    EXPECT_EQ(app->claimedEntry().owner, app.get());
    EXPECT_EQ(manager.getEntry(0)->owner, app.get());
    EXPECT_EQ(app->text("OrvixNX/SetNameString"), "Studio");
    EXPECT_EQ(app->text("OrvixNX/InstallText"), "Press 'Start Update' to proceed.");
    EXPECT_EQ(app->value("OrvixNX/Family"), 1);
    // The ROM source list: "Select Source Bank", the unit's 4 RAM and 26 ROM banks, then libraries.
    LogicEngine::Parameter* source = app->parameter("OrvixNX/ROMSource");
    EXPECT_STREQ(source->getListText(0), "Select Source Bank");
    EXPECT_GE(source->getMax(), 30);
    const std::vector<std::string> log = app->bootLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].rfind("--- Rebooting Orvix NX Plinth (DD000000001)", 0), 0u) << log[0];
    EXPECT_EQ(log.back(), "Orvix is ready");
    EXPECT_TRUE(ui.isDeviceMenuEnabled());
    // Letting it go asks the unit to leave its boot loader.
    unit->resetCounts();
    onClock([&] {
        app->releaseSelectedDevice();
        return true;
    });
    EXPECT_EQ(app->value("OrvixNX/Busy"), 1);
    EXPECT_EQ(app->value("SelectOrvix/OrvixBooting"), 1);
    EXPECT_GT(unit->commandsSeen, 0);
}

TEST_F(ControlCenterAppTest, BackupFileChecksAndResults) {
    make();
    selectUnit();
    // Another extension is refused at once.
    app->setValue("OrvixNX/BackupRestore", 1);
    app->setTextValue("OrvixNX/BackupRestorePath", path("unit.bak").c_str());
    EXPECT_EQ(app->text("OrvixNX/BackupRestorePath"), "No File Selected");
    EXPECT_EQ(app->value("OrvixNX/ChoosePathOK"), 0);
    EXPECT_TRUE(contains(ui.messages(), "This file is not a Orvix NX backup file."));
    // The advice fits the dialog: a name to save under, an existing file to restore from.
    EXPECT_EQ(ui.messages().back().text, "Please save the backup as a file ending in .oqxbackup.");
    app->setValue("OrvixNX/BackupRestore", 2);
    app->setTextValue("OrvixNX/BackupRestorePath", path("my.backup").c_str());
    EXPECT_EQ(ui.messages().back().text, "Please select a valid file created by Orvix Control Center.");

    // A 0-byte restore fails before the unit is touched.
    { std::ofstream(path("empty.oqxbackup")); }
    const auto flashBefore = unit->read(0, 0x400000);
    const auto ramBefore = unit->readSram(2, 14 * kHalf);
    unit->resetCounts();
    ui.answerFile(path("empty.oqxbackup"));
    app->setValue("OrvixNX/TriggerRestore", 1);
    EXPECT_EQ(app->value("OrvixNX/BackupRestore"), 2);
    EXPECT_EQ(app->text("OrvixNX/BackupRestorePath"), path("empty.oqxbackup"));
    onClock([&] {
        app->setValue("OrvixNX/BackupRestoreOK", 1);
        return true;
    });
    // Only the connected picture goes to the screen afterwards: nothing is read, erased or written.
    EXPECT_EQ(unit->count('e'), 0);
    EXPECT_EQ(unit->count('w'), 0);
    EXPECT_EQ(unit->read(0, 0x400000), flashBefore);
    EXPECT_EQ(unit->readSram(2, 14 * kHalf), ramBefore);
    EXPECT_EQ(ui.messages().back().text, "The backup file \"" + path("empty.oqxbackup") + "\" is empty.");
    EXPECT_EQ(app->text("OrvixNX/BackupRestorePath"), "No File Selected") << "pages reset";
    EXPECT_EQ(app->value("OrvixNX/Busy"), 0);

    // A backup that fails keeps the file that was there and leaves no temporary file.
    { std::ofstream(path("keep.oqxbackup")) << "earlier backup"; }
    unit->unplugAtCommand = 3;
    ui.answerFile(path("keep.oqxbackup"));
    app->setValue("OrvixNX/TriggerBackup", 1);
    onClock([&] {
        app->setValue("OrvixNX/BackupRestoreOK", 1);
        return true;
    });
    EXPECT_EQ(readAll(path("keep.oqxbackup")), "earlier backup");
    EXPECT_FALSE(std::filesystem::exists(path("keep.oqxbackup.part")));
    EXPECT_EQ(ui.messages().back().caption, "Operation Failed");
}

// A backup that cannot be written says where and why; on a full disk the earlier backup stays byte
// for byte with no temporary file, and a killed backup's leftover goes with the next backup.
TEST_F(ControlCenterAppTest, BackupsThatCannotBeWrittenSayWhereAndWhy) {
    make();
    selectUnit();
    auto backUpTo = [&](const std::string& target) {
        ui.answerFile(target);
        app->setValue("OrvixNX/TriggerBackup", 1);
        onClock([&] {
            app->setValue("OrvixNX/BackupRestoreOK", 1);
            return true;
        });
        return ui.messages().back();
    };
    const std::string missing = path("no such folder/unit.oqxbackup");
    auto shown = backUpTo(missing);
    EXPECT_EQ(shown.caption, "Operation Failed");
    EXPECT_EQ(shown.text,
              "The backup could not be written to \"" + missing + "\": No such file or directory.");

    const std::string folder = path("small");
    testsupport::SmallDisk disk(folder, 64 * 1024);
    ASSERT_TRUE(disk.ready());
    const std::string target = folder + "/keep.oqxbackup";
    { std::ofstream(target) << "earlier backup"; }
    { std::ofstream(folder + "/killed.oqxbackup.part") << "half a backup"; }
    shown = backUpTo(target);
    EXPECT_EQ(shown.caption, "Operation Failed");
    EXPECT_EQ(shown.text.rfind("The backup could not be written to \"" + target + "\": ", 0), 0u)
        << shown.text;
    EXPECT_EQ(readAll(target), "earlier backup");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"keep.oqxbackup"});
}

// A backup replaces only a regular file, or the one a link leads to; a FIFO, a socket, a link loop
// or a link to a device in the target's place is refused with what it is and left, and nothing waits
// on a FIFO. A leftover ".part" that is a link to another of the user's files, or a FIFO, is the
// user's: neither is opened, written or removed.
TEST_F(ControlCenterAppTest, ABackupReplacesOnlyARegularFileAndLeavesAnythingElse) {
    namespace fs = std::filesystem;
    make();
    selectUnit();
    auto backUpTo = [&](const std::string& target) {
        ui.answerFile(target);
        app->setValue("OrvixNX/TriggerBackup", 1);
        onClock([&] {
            app->setValue("OrvixNX/BackupRestoreOK", 1);
            return true;
        });
        return ui.messages().back();
    };
    const std::string folder = path("odd");
    fs::create_directories(folder);
    const std::string notes = folder + "/notes.txt";
    { std::ofstream(notes) << "the user's own notes"; }
    const std::string target = folder + "/unit.oqxbackup";
    fs::create_symlink("notes.txt", target + ".part");
    const size_t messages = ui.messages().size();
    {
        testsupport::FifoPartner fifo(folder + "/other.oqxbackup.part", path("spare-fifo"));
        ASSERT_TRUE(fifo.made());
        backUpTo(target);
        EXPECT_TRUE(fs::is_fifo(folder + "/other.oqxbackup.part"));
    }
    EXPECT_NE(ui.messages().size(), messages);
    EXPECT_NE(ui.messages().back().caption, "Operation Failed") << ui.messages().back().text;
    EXPECT_EQ(readAll(notes), "the user's own notes");
    EXPECT_EQ(fs::read_symlink(target + ".part"), "notes.txt");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    const auto whole = fs::file_size(target);
    EXPECT_GT(whole, 1000000u);

    // A backup kept through a link in another folder is written through: the link stays.
    const std::string elsewhere = path("synced");
    fs::create_directories(elsewhere);
    { std::ofstream(elsewhere + "/unit.oqxbackup") << "earlier"; }
    const std::string linked = folder + "/linked.oqxbackup";
    fs::create_symlink(elsewhere + "/unit.oqxbackup", linked);
    EXPECT_NE(backUpTo(linked).caption, "Operation Failed");
    EXPECT_EQ(fs::read_symlink(linked), elsewhere + "/unit.oqxbackup");
    EXPECT_EQ(fs::file_size(elsewhere + "/unit.oqxbackup"), whole);

    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* problem;
    };
    const Case cases[] = {
        {"socket",
         [](const std::string& f) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", f.c_str());
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         "it is not a regular file"},
        {"link loop", [](const std::string& f) { fs::create_symlink(fs::path(f).filename(), f); },
         "Too many levels of symbolic links"},
        {"link to a device", [](const std::string& f) { fs::create_symlink("/dev/zero", f); },
         "it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string odd = folder + "/" + c.name + ".oqxbackup";
        c.make(odd);
        const auto kind = fs::symlink_status(odd).type();
        const auto shown = backUpTo(odd);
        EXPECT_EQ(shown.caption, "Operation Failed");
        EXPECT_EQ(shown.text, "The backup could not be written to \"" + odd + "\": " + c.problem + ".");
        EXPECT_EQ(fs::symlink_status(odd).type(), kind);
    }
    {
        const std::string fifoTarget = folder + "/fifo.oqxbackup";
        testsupport::FifoPartner fifo(fifoTarget, path("spare-fifo"));
        ASSERT_TRUE(fifo.made());
        const auto shown = backUpTo(fifoTarget);
        EXPECT_EQ(shown.text,
                  "The backup could not be written to \"" + fifoTarget + "\": it is not a regular file.");
        EXPECT_TRUE(fs::is_fifo(fifoTarget));
    }
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_EQ(e.path().filename().string().find(".orvix-"), std::string::npos) << e.path();

    // A backup that fails makes no file where there was none.
    unit->unplugAtCommand = 3;
    const std::string fresh = folder + "/fresh.oqxbackup";
    EXPECT_EQ(backUpTo(fresh).caption, "Operation Failed");
    EXPECT_FALSE(fs::exists(fs::symlink_status(fresh)));
}

// Only a file of the older layout (no Multi Patches) is announced as such when chosen; every file
// that cannot be restored says what is wrong with it and leaves the unit untouched.
TEST_F(ControlCenterAppTest, ARestoreSaysWhatIsWrongWithItsFile) {
    make();
    selectUnit();
    app->setValue("OrvixNX/Family", 5); // a Brio: 720,992 bytes whole, 524,384 without Multi Patches
    { std::ofstream(path("older.oqxbackup"), std::ios::binary) << std::string(524384, '\0'); }
    app->setValue("OrvixNX/BackupRestore", 2);
    app->setTextValue("OrvixNX/BackupRestorePath", path("older.oqxbackup").c_str());
    ASSERT_FALSE(ui.messages().empty());
    EXPECT_EQ(ui.messages().back().caption, "Multi Patches will not be restored");
    EXPECT_TRUE(ui.messages().back().information);

    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string text; // after the quoted path
    };
    const auto sized = [](size_t size, char fill) {
        return [size, fill](const std::string& p) { std::ofstream(p, std::ios::binary) << std::string(size, fill); };
    };
    const std::vector<Case> cases = {
        {"truncated.oqxbackup", sized(700000, 'D'), " is truncated."},
        {"padded.oqxbackup", [](const std::string& p) {
             std::ofstream(p, std::ios::binary) << "DS000000001";
             std::filesystem::resize_file(p, 64u << 20); // sparse
         }, " is too large to be a backup of this unit."},
        {"folder.oqxbackup", [](const std::string& p) { std::filesystem::create_directory(p); }, " is a folder."},
        {"fifo.oqxbackup", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         " is not a regular file."},
        {"loop.oqxbackup", [](const std::string& p) { std::filesystem::create_symlink(p, p); },
         " cannot be read: Too many levels of symbolic links."},
        {"full-size.oqxbackup", sized(2162784, '\0'), " is too large to be a backup of this unit."},
        // The right size, but no unit's serial number in its header.
        {"zeros.oqxbackup", sized(720992, '\0'), ""},
        // Neither size nor header of a backup: not one, rather than a cut one.
        {"random.oqxbackup", [](const std::string& p) {
             std::mt19937 noise(85);
             std::string bytes(64 * 1024, '\0');
             for (char& b : bytes) b = char(noise() & 0xFF);
             std::ofstream(p, std::ios::binary) << bytes;
         }, ""},
        {"empty.oqxbackup", sized(0, '\0'), " is empty."},
    };
    const auto flashBefore = unit->read(0, 0x400000);
    const auto ramBefore = unit->readSram(2, 14 * kHalf);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        c.make(file);
        const size_t before = ui.messages().size();
        ui.answerFile(file);
        app->setValue("OrvixNX/TriggerRestore", 1);
        EXPECT_EQ(ui.messages().size(), before) << "nothing announced when the file is chosen";
        onClock([&] {
            app->setValue("OrvixNX/BackupRestoreOK", 1);
            return true;
        });
        ASSERT_GT(ui.messages().size(), before);
        EXPECT_EQ(ui.messages().back().caption, "Operation Failed");
        EXPECT_EQ(ui.messages().back().text, c.text.empty() ? std::string("This file is not a Orvix NX backup file.")
                                                            : "The backup file \"" + file + "\"" + c.text);
        EXPECT_EQ(app->value("OrvixNX/Busy"), 0);
        std::filesystem::remove(file);
    }
    EXPECT_EQ(unit->read(0, 0x400000), flashBefore);
    EXPECT_EQ(unit->readSram(2, 14 * kHalf), ramBefore);
}

// A backup of another model is refused with the message that names the model it was made from,
// whatever its size: a Plinth's whole backup is larger than a Brio's and was called "too large to
// be a backup of this unit". A file larger than any model's backup stays refused unread.
TEST_F(ControlCenterAppTest, ABackupOfAnotherModelIsRefusedNamingThatModel) {
    entry = devclasstest::entryFor(*unit, "DS000000001", 1, 4);
    entry.status = DeviceListEntry::kIdentifiedInBootLoader;
    std::snprintf(entry.modelName, sizeof entry.modelName, "Orvix NX Brio");
    std::snprintf(entry.displayName, sizeof entry.displayName, "Studio");
    std::snprintf(entry.osVersionText, sizeof entry.osVersionText, "2.10 Orvix NX OS");
    entry.bootLoaderVersion = 0x0210;
    make();
    selectUnit();
    app->setValue("OrvixNX/Family", 5);
    const std::string plinth = "This file was created from a Orvix NX Plinth and cannot be used to restore your Orvix NX Brio.";
    const size_t whole = backupfile::sizeFor(backupfile::kFullRomBanks);
    const struct {
        const char* name;
        std::string header;
        size_t size;
        std::string text;
    } cases[] = {
        {"plinth.oqxbackup", "DD000000002", whole, plinth},
        {"plinth-older.oqxbackup", "DD000000002", whole - backupfile::kMultiBanks * backupfile::kBankSize, plinth},
        {"nx2.oqxbackup", "ER000000003", whole, "This file was created from a Orvix NX2 and cannot be used to restore your Orvix NX Brio."},
        {"padded-plinth.oqxbackup", "DD000000002", whole + 1, ""},
    };
    const auto flashBefore = unit->read(0, 0x400000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        {
            std::ofstream out(file, std::ios::binary);
            out << c.header;
        }
        std::filesystem::resize_file(file, c.size);
        const size_t before = ui.messages().size();
        ui.answerFile(file);
        app->setValue("OrvixNX/TriggerRestore", 1);
        onClock([&] {
            app->setValue("OrvixNX/BackupRestoreOK", 1);
            return true;
        });
        ASSERT_GT(ui.messages().size(), before);
        EXPECT_EQ(ui.messages().back().caption, "Operation Failed");
        EXPECT_EQ(ui.messages().back().text,
                  c.text.empty() ? "The backup file \"" + file + "\" is too large to be a backup of this unit." : c.text);
        EXPECT_EQ(app->value("OrvixNX/Busy"), 0);
        std::filesystem::remove(file);
    }
    EXPECT_EQ(unit->read(0, 0x400000), flashBefore);
}

TEST_F(ControlCenterAppTest, SetNameAndROMFlagsReachTheUnitAndTheRegistry) {
    make();
    selectUnit();
    onClock([&] {
        app->triggerSetName("Stage Left");
        return true;
    });
    EXPECT_TRUE(ui.isMarquee());
    EXPECT_EQ(app->value("OrvixNX/Busy"), 0);
    for (uint32_t copy : {0xFFA0u, 0x3FFFA0u}) {
        const auto block = unit->read(copy, 32);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data())), "Stage Left");
    }
    // Burning RAM bank A into ROM B sets its bit, its flag, and the unit's FLSH value in the registry.
    app->setValue("Tabs/ActiveTab", 1);
    app->setValue("OrvixNX/ROMSource", 1);
    app->setValue("OrvixNX/ROMTarget", 2);
    EXPECT_EQ(app->repoParameter()->selectedBank(), 2);
    onClock([&] {
        app->setValue("OrvixNX/BurnROMOK", 1);
        return true;
    });
    EXPECT_EQ(app->value("OrvixNX/ROMUserBank1"), 1);
    EXPECT_EQ(app->value("OrvixNX/ROMUserBank0"), 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Ardent Derad\\Orvix NX\\Orvix Control\\DD000000001",
                            0, KEY_READ, &key),
              0);
    uint8_t value[64] = {};
    DWORD size = sizeof value, type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "FLSH", nullptr, &type, value, &size), 0);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 18u);
    EXPECT_EQ(std::memcmp(value, "FLSH", 4), 0);
}

TEST_F(ControlCenterAppTest, NoUnitBringsTheHelpAfter15SecondsAndAgainOnlyWhenDismissed) {
    make(true, false);
    ASSERT_TRUE(app->boot(false));
    tick();
    EXPECT_TRUE(ui.isProgressShown());
    EXPECT_EQ(ui.progressDetails().back(), "Scanning for devices ...");
    tick(15 * 20);
    EXPECT_EQ(ui.helpShows(), 0);
    scope.clock().advance(2s);
    tick();
    EXPECT_EQ(ui.helpShows(), 1);
    EXPECT_FALSE(ui.isProgressShown());
    tick(17 * 20);
    EXPECT_EQ(ui.helpShows(), 1) << "not dismissed: shown once";
    ui.pressHelpOk();
    tick(17 * 20);
    EXPECT_EQ(ui.helpShows(), 2);
    EXPECT_EQ(ui.messages().back().caption, "No Orvix NX can be found.");
}

TEST_F(ControlCenterAppTest, AUnitThatNeverAnswersEndsTheProgramAfter30SecondsWithALog) {
    entry.status = DeviceListEntry::kNotRecognised; // the claim needs status 3 at least
    make();
    ASSERT_TRUE(app->boot(false));
    tick(2);
    ui.answerChoice(false); // "Ignore" the communication problem
    ui.answerChoice(false); // "Dump Log"
    app->setValue("SelectOrvix/SelectOrvixOK", 1);
    for (int i = 0; i < 31 * 20 && exitCode == -100; ++i)
        tick();
    EXPECT_EQ(exitCode, 0);
    const auto choices = ui.choices();
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].first, "Rescan");
    EXPECT_EQ(choices[1].title, "A communication error occurred");
    EXPECT_EQ(choices[1].second, "Dump Log");
    std::string desktop(MAX_PATH, '\0');
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop.data()), 0);
    desktop.resize(std::strlen(desktop.c_str()));
    std::string log;
    for (const auto& f : std::filesystem::directory_iterator(desktop))
        if (f.path().filename().string().rfind("OCC error log ", 0) == 0) log = readAll(f.path().string());
    EXPECT_NE(log.find("1 devices known to ODM\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ODII 0 SN: 'DD000000001'\n"), std::string::npos);
    EXPECT_NE(log.find("--- Bootup Log ---\n--- Rebooting Orvix NX Plinth"), std::string::npos) << log;
    EXPECT_NE(log.find("\nWaiting for response from Orvix NX\n"), std::string::npos);
}

TEST_F(ControlCenterAppTest, HiddenModeOnlyWithAModifierHeldAtTheTimer) {
    make();
    ASSERT_TRUE(app->boot(false));
    app->hiddenModeTimer(0);
    EXPECT_FALSE(app->isHiddenInstallMode());
    EXPECT_FALSE(ui.hasBinfilesCommand());
    app->hiddenModeTimer(0x11); // Ctrl alone
    EXPECT_TRUE(app->isHiddenInstallMode());
    EXPECT_TRUE(ui.hasBinfilesCommand());
    EXPECT_EQ(ui.messages().back().caption, "Welcome to ye olde super secret mode");
    // Choosing files announces them on the OS updater page.
    const std::string folder = testsupport::root();
    { std::ofstream(folder + "/flash064.bin", std::ios::binary) << std::string(35840, 'x'); }
    { std::ofstream(folder + "/sram005.bin", std::ios::binary) << std::string(35842, 'y'); }
    ui.answerFile(folder + std::string("\0flash064.bin\0sram005.bin\0\0", 27));
    EXPECT_TRUE(app->chooseBinfiles());
    EXPECT_EQ(app->binfiles(), (std::vector<std::string>{folder + "/flash064.bin", folder + "/sram005.bin"}));
    EXPECT_EQ(app->value("OrvixNX/BinfileInstallTrigger"), 1);
    EXPECT_EQ(app->value("Tabs/ActiveTab"), 2);
    EXPECT_EQ(app->text("OrvixNX/InstallText"), "Binfile Install Triggered: 2 files, 71682 bytes");
}

TEST_F(ControlCenterAppTest, HiddenModeExportsTheLibraryAndInstallsItsBinfilesKeepingUserBanks) {
    // A user bank at ROM C, kept by the binfile install.
    for (uint32_t copy : {0xFFC0u, 0x3FFFC0u}) {
        auto flsh = unit->read(copy, 32);
        flsh[18] = 0x20;
        unit->writeFlash(copy, flsh);
    }
    entry = devclasstest::entryFor(*unit, "DD000000001", 0, 26);
    entry.status = DeviceListEntry::kIdentifiedInBootLoader;
    std::snprintf(entry.displayName, sizeof entry.displayName, "Studio");
    make();
    ASSERT_NO_FATAL_FAILURE(claimUnit(true));
    ASSERT_EQ(app->value("Tabs/ActiveTab"), 2) << "hidden mode opens the OS updater page";
    EXPECT_EQ(app->text("OrvixNX/InstallText"),
              "SUPER SECRET INSTALL MODE! No sound banks will be installed.");
    const auto romC = unit->read((64 + 4) * kHalf, 2 * kHalf);

    // Without a "flash" folder on the desktop nothing can be written: the export fails.
    const auto burn = [&] {
        app->setValue("Tabs/ActiveTab", 1);
        app->setValue("OrvixNX/ROMSource", 31);
        app->setValue("OrvixNX/ROMTarget", 1);
        onClock([&] {
            app->setValue("OrvixNX/BurnROMOK", 1);
            return true;
        });
    };
    burn();
    EXPECT_EQ(ui.messages().back().caption, "Operation Failed");
    char desktop[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop), 0);
    const std::string folder = std::string(desktop) + "/flash";
    std::filesystem::create_directories(folder);
    const size_t before = ui.messages().size();
    burn();
    EXPECT_EQ(ui.messages().size(), before) << "a ROM burn reports no success text";
    EXPECT_EQ(app->value("OrvixNX/ROMUserBank0"), 0) << "nothing burnt into ROM A";
    std::string selection = folder + '\0';
    std::vector<std::vector<uint8_t>> files;
    for (int n = 64; n <= 115; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "flash%03d.bin", n);
        selection += name + std::string(1, '\0');
        std::ifstream in(folder + "/" + name, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_EQ(files.back().size(), 35840u) << name;
        EXPECT_EQ(files.back()[0], n - 64);
    }
    selection += '\0';

    // Install the 52 files over a ROM bank A of zeros.
    unit->writeFlash(64 * kHalf, std::vector<uint8_t>(2 * kHalf, 0));
    ui.answerFile(selection);
    ASSERT_TRUE(app->chooseBinfiles());
    EXPECT_EQ(app->text("OrvixNX/InstallText"), "Binfile Install Triggered: 52 files, 1863680 bytes");
    onClock([&] {
        app->setValue("OrvixNX/Install", 1);
        return true;
    });
    EXPECT_EQ(app->value("OrvixNX/BinfileInstallTrigger"), 0);
    EXPECT_EQ(app->value("OrvixNX/InstallFinished"), 1);
    for (int n = 64; n <= 115; ++n) {
        const auto bank = unit->read(n * kHalf, kHalf);
        if (n == 68 || n == 69) continue;
        std::vector<uint8_t> expected(kHalf);
        for (size_t r = 0; r < 1024; ++r)
            std::memcpy(expected.data() + r * 32, files[n - 64].data() + r * 35 + 3, 32);
        EXPECT_TRUE(bank == expected) << "flash bank " << n;
    }
    EXPECT_EQ(unit->read((64 + 4) * kHalf, 2 * kHalf), romC) << "the user's bank C is kept";
}

TEST(BinfileInstallScan, NamesSizesAndTheContainer) {
    std::map<std::string, int64_t> sizes = {
        {"/d/flash100.bin", 35842}, {"/d/sram005.bin", 35840}, {"/d/flash1x0.bin", 35840},
        {"/d/patch064.bin", 35840}, {"/d/flash064.bin", 1000}, {"/d/flash065.BIN", 35840},
        {"/d/.bin", 35840},         {"/d/lash077.bin", 35840}, {"/d/x.bin.txt", 35840}};
    std::vector<std::string> paths;
    for (const auto& [p, s] : sizes)
        paths.push_back(p);
    int reads = 0;
    const auto found = binfileinstall::scan(
        paths, [&](const std::string& p) { return sizes[p]; },
        [&](const std::string& p, int64_t size, std::vector<uint8_t>& out) {
            ++reads;
            out.assign(static_cast<size_t>(size), static_cast<uint8_t>(p.size()));
            return true;
        });
    ASSERT_EQ(found.banks.size(), 3u);
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(found.total, 35842 + 35840 + 35840);
    EXPECT_TRUE(found.firmware.empty());
    const std::vector<uint8_t> c = binfileinstall::container(found);
    ASSERT_EQ(c.size(), 8 + 3 * 8 + static_cast<size_t>(found.total));
    EXPECT_EQ(std::string(c.begin(), c.begin() + 4), "FORM");
    // Chunks in list order (sorted names): flash100 (35,842 bytes) first.
    EXPECT_EQ(std::string(c.begin() + 8, c.begin() + 12), "F100");
    EXPECT_EQ((c[12] << 24 | c[13] << 16 | c[14] << 8 | c[15]), 35842);

    // A firmware package among them ends the scan and is usable on its own.
    const auto firmware = binfileinstall::scan(
        {"/d/firmware.bin", "/d/flash064.bin"}, [](const std::string&) { return int64_t(5); },
        [](const std::string&, int64_t, std::vector<uint8_t>&) { return false; });
    EXPECT_EQ(firmware.firmware, "/d/firmware.bin");
    EXPECT_TRUE(firmware.usable());
    EXPECT_FALSE(binfileinstall::scan(
                     {"/d/a.txt"}, [](const std::string&) { return int64_t(35840); },
                     [](const std::string&, int64_t, std::vector<uint8_t>&) { return true; })
                     .usable());

    // The multi-select answer: split at its NULs, whatever the names hold.
    EXPECT_EQ(binfileinstall::splitSelection(std::string("/only/one.bin\0\0", 15)),
              std::vector<std::string>{"/only/one.bin"});
    EXPECT_EQ(binfileinstall::splitSelection(std::string("/f\0a.bin.x\0b\0\0", 14)),
              (std::vector<std::string>{"/f/a.bin.x", "/f/b"}));
}

// A whole library of one bank whose only event besides the end is a text of `text`'s bytes.
std::string library(const std::string& text) {
    std::string track;
    track += std::string("\x00\xFF\x01", 3);
    std::string length; // variable-length quantity
    for (size_t n = text.size(); ; n >>= 7) {
        length.insert(length.begin(), char((n & 0x7F) | (length.empty() ? 0 : 0x80)));
        if (n < 0x80) break;
    }
    track += length + text + std::string("\x00\xFF\x2F\x00", 4);
    const uint32_t n = uint32_t(track.size());
    const char size[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return std::string("MThd\0\0\0\x06\0\0\0\x01\x01\xE0MTrk", 18) + std::string(size, 4) + track;
}

class Import : public ::testing::Test {
protected:
    void SetUp() override {
        char documents[MAX_PATH];
        ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, documents), 0);
        patches = std::string(documents) + "/Ardent Derad/Orvix NX/Patches";
        std::filesystem::create_directories(patches);
        source = testsupport::root() + "/in";
        std::filesystem::create_directories(source);
    }
    std::string write(const std::string& name, const std::string& content) {
        std::ofstream(source + "/" + name, std::ios::binary) << content;
        return source + "/" + name;
    }
    std::string patches, source;
    win32::ScriptedDialogs dialogs;
};

TEST_F(Import, NamesTheTargetAfterTheSourcesLastComponent) {
    struct Case {
        const char* file;
        const char* target;
    };
    for (const Case c :
         {Case{"My Bank.midi", "My Bank.mid"}, Case{"plain", "plain.mid"}, Case{"a.b.syx", "a.b.mid"}}) {
        const std::string p = write(c.file, library(c.file));
        EXPECT_EQ(controlcenter::importCommandLinePatchBank(("\"" + p + "\"").c_str()), 0) << c.file;
        EXPECT_EQ(readAll(patches + "/" + c.target), library(c.file));
    }
    const auto shown = dialogs.shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "Patch bank successfully installed.");
    EXPECT_EQ(shown[0].caption, "Orvix NX");
}

TEST_F(Import, FailuresAndTheOverwriteQuestion) {
    // Missing source, names that are no file name, and a missing patch folder all fail with 1.
    for (const std::string& line :
         {"\"" + source + "/nothing.mid\"", "\"" + source + "/..\"", source + "/", std::string("\".\"")})
        EXPECT_EQ(controlcenter::importCommandLinePatchBank(line.c_str()), 1) << line;
    const auto failures = dialogs.shown();
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_EQ(failures[0].text, "Patch bank could not be installed.\n\"" + source +
                                    "/nothing.mid\" cannot be read: No such file or directory.");
    for (const auto& b : failures)
        EXPECT_EQ(b.text.substr(0, b.text.find('\n')), "Patch bank could not be installed.");
    EXPECT_FALSE(std::filesystem::exists(patches + "/.mid"));

    const std::string p = write("bank.syx", library("new"));
    std::ofstream(patches + "/bank.mid") << "old";
    dialogs.answer(IDCANCEL);
    EXPECT_EQ(controlcenter::importCommandLinePatchBank(p.c_str()), 0);
    EXPECT_EQ(readAll(patches + "/bank.mid"), "old");
    EXPECT_EQ(
        dialogs.shown().back().text,
        "\"bank.mid\" already exists. Do you want to replace it? Replacing it will overwrite its current "
        "contents.");
    dialogs.answer(IDOK);
    EXPECT_EQ(controlcenter::importCommandLinePatchBank(p.c_str()), 0);
    EXPECT_EQ(readAll(patches + "/bank.mid"), library("new"));

}

// A library another program holds (a sync tool, a stuck process), with flock or with POSIX record
// locks, is waited for at most a bounded time on the clock after the question; then the import ends
// with 1 saying it is in use, and the library is as it was.
TEST_F(Import, ALibraryAnotherProcessHoldsEndsTheImportInBoundedTimeSayingItIsInUse) {
    using Lock = testsupport::FlockHolder::Lock;
    for (Lock lock : {Lock::Flock, Lock::Record}) {
        SCOPED_TRACE(lock == Lock::Flock ? "flock" : "fcntl");
        platform::Clock::VirtualScope scope;
        const std::string p = write("Bank.syx", library("new"));
        const std::string target = patches + "/Bank.mid";
        std::filesystem::remove(target);
        std::ofstream(target) << "old";
        testsupport::FlockHolder holder(target, lock);
        ASSERT_TRUE(holder.held());
        dialogs.answer(IDOK);
        const int code = flashtest::onVirtualTime(
            scope.clock(), [&] { return controlcenter::importCommandLinePatchBank(p.c_str()); },
            std::chrono::milliseconds(100));
        EXPECT_EQ(code, 1);
        EXPECT_GE(scope.clock().nowMs(), 5000u);
        EXPECT_LE(scope.clock().nowMs(), 6000u);
        EXPECT_EQ(dialogs.shown().back().text,
                  "Patch bank could not be installed.\n\"" + target + "\" is in use by another program.");
        EXPECT_EQ(readAll(target), "old");
        holder.release();
        dialogs.answer(IDOK);
        EXPECT_EQ(controlcenter::importCommandLinePatchBank(p.c_str()), 0) << "free again";
        EXPECT_EQ(readAll(target), library("new"));
    }
}

// A FIFO or a link to a device where the library would go is refused with its name and left as it
// was, without the replace question; nothing waits on the FIFO (its partner writer only lets a
// blocking open through, which would then replace it).
TEST_F(Import, ATargetThatIsNoRegularFileIsRefusedAndLeftAlone) {
    const std::string p = write("Bank.syx", library("new"));
    const std::string target = patches + "/Bank.mid";
    {
        testsupport::FifoPartner fifo(target, testsupport::root() + "/spare-fifo");
        ASSERT_TRUE(fifo.made());
        dialogs.answer(IDOK);
        EXPECT_EQ(controlcenter::importCommandLinePatchBank(p.c_str()), 1);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(dialogs.shown().size(), 1u) << "one message, no question";
    EXPECT_EQ(dialogs.shown().back().text,
              "Patch bank could not be installed.\n\"" + target + "\" cannot be written: is not a regular file.");
    std::filesystem::remove(target);

    std::filesystem::create_symlink("/dev/zero", target);
    dialogs.answer(IDOK);
    EXPECT_EQ(controlcenter::importCommandLinePatchBank(p.c_str()), 1);
    EXPECT_EQ(std::filesystem::read_symlink(target), "/dev/zero");
    EXPECT_EQ(dialogs.shown().back().text,
              "Patch bank could not be installed.\n\"" + target + "\" cannot be written: is not a regular file.");
    // A link that leads round in a loop is no library either: it became a plain file, "installed".
    std::filesystem::remove(target);
    std::filesystem::create_symlink("Bank.mid", target);
    EXPECT_EQ(controlcenter::importCommandLinePatchBank(p.c_str()), 1);
    EXPECT_EQ(std::filesystem::read_symlink(target), "Bank.mid");
    EXPECT_EQ(dialogs.shown().back().text, "Patch bank could not be installed.\n\"" + target +
                                               "\" cannot be written: Too many levels of symbolic links.");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(patches))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Bank.mid"});
}

// Temporaries of imports killed mid-write go at the next import; one still held by its writer stays.
// The new library is created with the user's ordinary mode, never writable by others.
TEST_F(Import, SweepsWhatKilledImportsLeftBeside) {
    for (const char* name : {"Bank.mid.orvix-a1B2c3", "Other.mid.orvix-Zz9Yy8", "Bank.mid.orvix-XXXXXX"})
        std::ofstream(patches + "/" + name) << "half a library";
    // One whose writer is at work: its name says which process that is.
    const std::string heldName = "Bank.mid.orvix-" + std::to_string(::getpid()) + "-held00";
    std::ofstream(patches + "/" + heldName) << "being written";
    const mode_t before = ::umask(0);
    const std::string p = write("Bank.syx", library("new"));
    EXPECT_EQ(controlcenter::importCommandLinePatchBank(p.c_str()), 0);
    ::umask(before);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(patches))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Bank.mid", heldName}));
    struct stat st {};
    ASSERT_EQ(::stat((patches + "/Bank.mid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u) << "0666 less the umask, less others' write";
}

// On a fresh root the patch folder does not exist yet: the first import makes it.
TEST_F(Import, IntoAFreshRootMakesThePatchFolder) {
    std::filesystem::remove_all(std::filesystem::path(patches).parent_path().parent_path());
    const std::string p = write("First Bank.mid", library("first"));
    EXPECT_EQ(controlcenter::importCommandLinePatchBank(p.c_str()), 0);
    EXPECT_EQ(readAll(patches + "/First Bank.mid"), library("first"));
    EXPECT_EQ(dialogs.shown().back().text, "Patch bank successfully installed.");
}

// An import over a library on a disk too small for the new bank, and one of a file larger than any
// library: both fail and leave the old library byte for byte, with no temporary file beside it.
TEST_F(Import, AFailedImportLeavesTheOldLibraryWhole) {
    const std::string big = write("big.syx", library(std::string(200 * 1024, 'x')));
    const std::string huge = write("huge.syx", "");
    ASSERT_EQ(::truncate(huge.c_str(), off_t(2) << 30), 0);
    testsupport::SmallDisk disk(patches, 64 * 1024);
    ASSERT_TRUE(disk.ready());
    std::ofstream(patches + "/big.mid") << "the old library";
    std::ofstream(patches + "/huge.mid") << "the old library";
    dialogs.answer(IDOK);
    EXPECT_EQ(controlcenter::importCommandLinePatchBank(big.c_str()), 1);
    dialogs.answer(IDOK);
    EXPECT_EQ(controlcenter::importCommandLinePatchBank(huge.c_str()), 1);
    EXPECT_EQ(dialogs.shown().back().text, "Patch bank could not be installed.\n\"" + huge + "\" is too large.");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(patches))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.mid", "huge.mid"}));
    EXPECT_EQ(readAll(patches + "/big.mid"), "the old library");
    EXPECT_EQ(readAll(patches + "/huge.mid"), "the old library");
}

// A source that is no whole library is refused before anything is asked, with its name and what is
// wrong with it; the library it would replace stays as it was, and nothing waits on an odd file.
TEST_F(Import, ASourceThatIsNoWholeLibraryIsRefusedBeforeTheQuestion) {
    const std::string good = library("a bank of mine");
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* problem;
    };
    const auto bytes = [](std::string content) {
        return [content](const std::string& p) { std::ofstream(p, std::ios::binary) << content; };
    };
    const std::vector<Case> cases = {
        {"cut in half", bytes(good.substr(0, good.size() / 2)), "is truncated or damaged"},
        {"cut in its header", bytes(good.substr(0, 10)), "is truncated or damaged"},
        {"random bytes", bytes(std::string("\x93\x11\xfe\x00\x42 not a library at all", 26)), "is not a patch library"},
        {"wrong header", bytes("RIFF" + good.substr(4)), "is not a patch library"},
        {"several banks", bytes(std::string("MThd\0\0\0\x06\0\x01\0\x01\x01\xE0", 14) + good.substr(14)),
         "is not a patch library"},
        {"empty", bytes(""), "is empty"},
        {"oversized", [](const std::string& p) {
             std::ofstream(p, std::ios::binary) << library("x");
             std::filesystem::resize_file(p, 1u << 30); // sparse
         }, "is too large"},
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "is a folder"},
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "is not a regular file"},
        {"symlink loop", [](const std::string& p) { std::filesystem::create_symlink(p, p); },
         "cannot be read: Too many levels of symbolic links"},
    };
    std::ofstream(patches + "/bank.mid", std::ios::binary) << good;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = source + "/bank.syx";
        std::filesystem::remove_all(p);
        c.make(p);
        const size_t asked = dialogs.shown().size();
        dialogs.answer(IDOK);
        EXPECT_EQ(controlcenter::importCommandLinePatchBank(p.c_str()), 1);
        const auto shown = dialogs.shown();
        ASSERT_EQ(shown.size(), asked + 1) << "one message, no question";
        EXPECT_EQ(shown.back().text, "Patch bank could not be installed.\n\"" + p + "\" " + c.problem + ".");
        EXPECT_EQ(readAll(patches + "/bank.mid"), good);
        std::filesystem::remove_all(p);
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(patches))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"bank.mid"});

    // A whole library over a folder of the target's name: refused with the target named, the folder
    // and what it holds kept.
    const std::string p = write("kept.syx", good);
    std::filesystem::create_directories(patches + "/kept.mid");
    std::ofstream(patches + "/kept.mid/inside", std::ios::binary) << "mine";
    EXPECT_EQ(controlcenter::importCommandLinePatchBank(p.c_str()), 1);
    EXPECT_EQ(dialogs.shown().back().text,
              "Patch bank could not be installed.\n\"" + patches + "/kept.mid\" cannot be written: is a folder.");
    EXPECT_EQ(readAll(patches + "/kept.mid/inside"), "mine");
}

// Headless, the list is said row by row as the window would show it: a unit as it appears, again
// when its row changes, once more when it is no longer listed; a task's end under its progress
// title, and before it, after Ctrl-C, that the program ends once the task is finished; the
// no-device help's title above its text.
TEST(HeadlessUi, SaysEachRowOfTheListAsItChangesAndATasksEnd) {
    std::vector<std::string> said;
    Ardent::MessageBoxControlCenterUi ui([&said](const std::string& line) { said.push_back(line); });
    const Ardent::UnitRow nx{"Orvix NX", "Orvix NX", "5.1.7.00", "OK", "DR1"};
    const Ardent::UnitRow named{"Orvix NX Brio", "Stage", "5.1.6.00", "Needs Update", "DB1"};
    ui.showUnits({nx});
    ui.showUnits({nx});
    ui.showUnits({nx, named});
    ui.showUnits({{"Orvix NX", "Orvix NX", "5.1.7.00", "Needs Service", "DR1"}, named});
    ui.showUnits({named}); // the first row goes: the second moves up unchanged
    ui.showUnits({});
    ui.setProgressTitle("Performing ROM Burn");
    ui.showEndingAfterTask();
    ui.taskEnded(true);
    ui.taskEnded(false);
    // The help's title stands above its text, as in the dialog, not joined to it ("found.: Please").
    bool lookAgain = false, dismissed = false;
    ui.showNoDeviceHelp("No Orvix NX can be found.", "Please proceed as following:\n\n- Wait", &lookAgain,
                        &dismissed);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "Orvix NX, OS 5.1.7.00, Status OK",
                        "Orvix NX Brio \"Stage\", OS 5.1.6.00, Status Needs Update",
                        "Orvix NX, OS 5.1.7.00, Status Needs Service", "Orvix NX is no longer listed",
                        "Orvix NX Brio is no longer listed", "Performing ROM Burn",
                        "\"Performing ROM Burn\" is under way: Orvix Control Center ends once it is finished",
                        "Performing ROM Burn: done", "Performing ROM Burn: failed",
                        "No Orvix NX can be found.\nPlease proceed as following:\n\n- Wait"}));
}

} // namespace
