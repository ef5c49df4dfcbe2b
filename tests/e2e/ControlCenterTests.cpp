// The device manager program end to end: its application and headless window over the real driver,
// a virtual Plinth and the generated package, on the virtual clock. The test clicks the window's
// controls where the window description puts them and answers the dialogs from a script.
#include "ClientSupport.h"

#include "controlcenter/Binfile.h"
#include "controlcenter/ControlCenterApp.h"
#include "controlcenter/ControlCenterWindow.h"
#include "controlcenter/ControlEx.h"
#include "controlcenter/Parameter.h"
#include "controlcenter/ProgressDialog.h"
#include "controlcenter/Window.h"
#include "device/OrvixDeviceManager.h"
#include "platform/gui/CBitmap.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/gui/CViewContainer.h"
#include "platform/gui/HeadlessInput.h"
#include "platform/gui/OptionMenuPopup.h"
#include "platform/win32/FileDialog.h"
#include "platform/win32/Folders.h"
#include "platform/win32/Menu.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Registry.h"
#include "platform/win32/ScriptedDialogService.h"
#include "device/BootLoaderProtocol.h"
#include "sim/Hardware.h"
#include "tests/support/TestSupport.h"
#include "tools/firmware/GeneratedPackage.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace clienttest {
namespace {

using Ardent::ControlCenterApp;
using Ardent::ScriptedControlCenterUi;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kHalf = 32768;

// The visible controls bound to a parameter, in the order of the window's tree.
void collect(VSTGUI::CView* view, const Ardent::LogicEngine::Parameter* parameter, std::vector<VSTGUI::CView*>& out) {
    if (!view->isVisible()) return;
    if (auto* bound = dynamic_cast<Ardent::GUI::ControlEx*>(view); bound && bound->getParameter() == parameter)
        out.push_back(view);
    if (auto* container = dynamic_cast<VSTGUI::CViewContainer*>(view))
        for (long i = 0; i < container->getNbViews(); ++i)
            collect(container->getView(i), parameter, out);
}

VSTGUI::CBitmap* readPNG(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto* b = new VSTGUI::CBitmap(0, 0);
    if (bytes.empty() || !b->loadPNG(bytes.data(), bytes.size())) {
        b->forget();
        return nullptr;
    }
    return b;
}


// The generated package with the operating-system images cut down to the banks named (so that an
// installation writes a few banks, not the whole flash); pictures and pages as they are.
Bytes trimmedPackage(const Bytes& package, const std::set<std::string>& keep) {
    const auto big = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
    const auto put = [](Bytes& out, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<uint8_t>(v >> s));
    };
    const auto chunks = [&](const uint8_t* data, size_t size) {
        std::vector<std::pair<std::string, Bytes>> out;
        for (size_t at = 8; at + 8 <= size;) {
            const uint32_t n = big(data + at + 4);
            if (at + 8 + n > size) break;
            out.emplace_back(std::string(reinterpret_cast<const char*>(data + at), 4),
                             Bytes(data + at + 8, data + at + 8 + n));
            at += 8 + n;
        }
        return out;
    };
    const auto form = [&](const std::vector<std::pair<std::string, Bytes>>& parts) {
        Bytes body;
        for (const auto& [id, data] : parts) {
            body.insert(body.end(), id.begin(), id.end());
            put(body, static_cast<uint32_t>(data.size()));
            body.insert(body.end(), data.begin(), data.end());
        }
        Bytes out{'F', 'O', 'R', 'M'};
        put(out, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    auto entries = chunks(package.data(), package.size());
    if (entries.empty()) return {};
    // The table of contents: a count, then the names.
    std::vector<std::string> names;
    const Bytes& toc = entries[0].second;
    for (size_t at = 1; at < toc.size() && names.size() < toc[0];) {
        const std::string name(reinterpret_cast<const char*>(toc.data() + at));
        names.push_back(name);
        at += name.size() + 1;
    }
    for (size_t i = 0; i < names.size() && i + 1 < entries.size(); ++i) {
        if (names[i] != "oqx.bin" && names[i] != "oqx_brio.bin" && names[i] != "oqx_2.bin") continue;
        Bytes& image = entries[i + 1].second;
        auto banks = chunks(image.data(), image.size());
        std::vector<std::pair<std::string, Bytes>> kept;
        for (auto& b : banks)
            if (keep.count(b.first)) kept.push_back(std::move(b));
        image = form(kept);
    }
    return form(entries);
}

class ControlCenterE2e : public ClientTest {
protected:
    void TearDown() override {
        // The librarian writes its bank caches as the application goes: real time, not virtual.
        // One call: closing the window posts the quit message that ends the client thread's loop.
        if (app || manager)
            longCall([this] {
                if (app && app->getWindow()) app->getWindow()->close();
                app.reset();
                manager.reset();
            });
        ClientTest::TearDown();
    }
    // Runs `fn` on the application's thread while virtual time moves on, for as long as it takes;
    // `eachStep` looks on between the steps.
    template <class F> void longCall(F fn, const std::function<void()>& eachStep = {}) {
        auto done = thread().post(fn);
        const auto longSettle = [&] { ASSERT_TRUE(clock().settle(std::chrono::minutes(5))); };
        longSettle();
        for (auto t = 0ms; t < std::chrono::hours(2) && !done->load(); t += 5ms) {
            clock().advance(5ms);
            longSettle();
            if (eachStep) eachStep();
        }
        EXPECT_TRUE(done->load());
    }
    void plugPlinth(sim::Mode mode = sim::Mode::Normal) { plugUnit(mode, sim::Model::Nx, "DD000000001"); }
    void plugUnit(sim::Mode mode, sim::Model model, const char* serial) {
        ASSERT_TRUE(firmware_package::installGenerated());
        sim::UnitConfig config;
        config.mode = mode;
        config.model = model;
        config.serial = serial;
        config.bootLoaderVersion = 0x0210;
        unit = std::make_shared<sim::Synthesizer>(config);
        sim::BootLoaderTimings timings;
        timings.pageWrite = std::chrono::nanoseconds(0);
        unit->hardware()->setTimings(timings);
        plug(unit);
    }
    // With `scriptedUi` false the program's own window serves its dialogs.
    void start(bool scriptedUi = true) {
        call([&] {
            manager = std::make_unique<OrvixDeviceManager>();
            app = std::make_unique<ControlCenterApp>(manager.get());
            if (scriptedUi) app->setUi(&ui);
            app->setEndProcess([this](int code) { exitCode = code; });
            booted = app->boot(true) && app->getWindow()->open();
        });
        ASSERT_TRUE(booted);
    }
    // One 50 ms tick of the window's timer: the idle work and the redraw.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            longCall([&] { app->getWindow()->timerTick(); });
            run(50ms);
        }
    }
    bool tickUntil(const std::function<bool()>& done, int limit = 2000) {
        for (int i = 0; i < limit && !done(); ++i)
            tick();
        return done();
    }
    // A click at the centre of the n-th visible control of the parameter.
    void click(const char* path, size_t nth = 0, const std::function<void()>& whileBusy = {}) {
        longCall([&] {
            std::vector<VSTGUI::CView*> views;
            collect(app->getWindow()->getFrame(), app->parameter(path), views);
            ASSERT_LT(nth, views.size()) << path << " has no visible control " << nth;
            const VSTGUI::CRect r = views[nth]->getViewSize();
            VSTGUI::CPoint p((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            views[nth]->localToFrame(p);
            VSTGUI::HeadlessInput(*app->getWindow()->getFrame()).click(p);
        }, whileBusy);
    }
    bool rebootRequested() const {
        for (const sim::LoggedRequest& r : unit->hardware()->requestLog())
            if (r.index == 39 && r.bytes == Bytes{0x55}) return true;
        return false;
    }
    // Selection page: row 0, then OK; the unit is rebooted and claimed.
    void selectRowZero() {
        tick(3);
        ASSERT_EQ(app->value("SelectOrvix/NumOrvixes"), 1);
        click("SelectOrvix/SelectedRow", 0);
        click("SelectOrvix/SelectOrvixOK");
        ASSERT_TRUE(tickUntil([&] { return app->rebootState() == 6 && !app->isRebootRunning(); }));
    }
    Bytes sramBank(uint32_t bank) {
        Bytes out(kHalf);
        unit->hardware()->flash().read(bank * kHalf, out);
        return out;
    }
    std::string path(const char* name) { return testsupport::root() + "/" + name; }
    // Since the request log's entry `from`: no bank read, erase or flash write reached the unit.
    void expectNoBankCommandsSince(size_t from) {
        const auto log = unit->hardware()->requestLog();
        for (size_t i = from; i < log.size(); ++i) {
            if (log[i].index != 17 || log[i].bytes.empty()) continue;
            const uint8_t c = log[i].bytes[0];
            EXPECT_NE(c, bootloader::kCommandReadPage);
            EXPECT_NE(c, bootloader::kCommandErasePair);
            EXPECT_NE(c, bootloader::kCommandWriteFlashPage);
            // Only the screen (working memory bank 0) may change.
            if (c == bootloader::kCommandWriteMemoryPage) EXPECT_EQ(log[i].bytes[1], 0);
        }
    }
    // The window shows the Plinth's backup page: where the Plinth's and the Tundra's pages differ,
    // its pixels are the Plinth's.
    void expectPlinthBackupPage() {
        VSTGUI::CBitmap* plinth = readPNG(std::string(ORVIX_SOURCE_DIR) + "/controlcenter/tests/golden/backup-plinth.png");
        VSTGUI::CBitmap* tundra = readPNG(std::string(ORVIX_SOURCE_DIR) + "/controlcenter/tests/golden/backup-tundra.png");
        ASSERT_TRUE(plinth && tundra);
        long probes = 0, same = 0;
        call([&] {
            VSTGUI::CBitmap* shown = app->getWindow()->getFrame()->getBackBuffer()->getBitmap();
            for (int y = 0; y < plinth->getHeight(); ++y)
                for (int x = 0; x < plinth->getWidth(); ++x)
                    if (plinth->getPixel(x, y) != tundra->getPixel(x, y)) {
                        ++probes;
                        if (shown->getPixel(x, y) == plinth->getPixel(x, y)) ++same;
                    }
        });
        plinth->forget();
        tundra->forget();
        ASSERT_GT(probes, 100);
        EXPECT_GT(same, probes * 95 / 100) << same << " of " << probes;
    }

    // After library bank 30 was burned into ROM B: the bank in the unit, the FLSH record in the
    // registry and in the unit, ROM B marked as a user bank.
    void expectLibraryBankBurnedIntoROMB() {
        Bytes library(128 * 512);
        call([&] { return app->bridge().readBankImages(30, library.data()); });
        Bytes romB(65536);
        unit->hardware()->flash().read((128 + 66) * kHalf, romB);
        EXPECT_TRUE(romB == library) << "ROM B holds the library bank";
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Ardent Derad\\Orvix NX\\Orvix Control\\DD000000001", 0,
                                KEY_READ, &key),
                  0);
        uint8_t value[32] = {};
        DWORD size = sizeof value, type = 0;
        ASSERT_EQ(RegQueryValueExA(key, "FLSH", nullptr, &type, value, &size), 0);
        RegCloseKey(key);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(size, 18u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), 4), "FLSH");
        Bytes record(32);
        unit->hardware()->flash().read(128 * kHalf + 0xFFC0, record);
        EXPECT_TRUE(std::equal(record.begin(), record.begin() + 18, value)) << "the unit's FLSH record";
        EXPECT_EQ(record[18] & 0x40, 0x40) << "ROM B marked as a user bank";
    }
    // After a factory restore: the package's OS and ROM banks in the unit, its FLSH block without
    // user bank bits.
    void expectFactoryBanks() {
        binfile::FlashImageSet expected;
        ASSERT_TRUE(readBinfile(app->firmwareTable().models[0].image.get(), expected));
        for (int slot : {0, 64, 65}) {
            ASSERT_TRUE(expected.present[slot]) << slot;
            Bytes bank(kHalf);
            unit->hardware()->flash().read((128 + slot) * kHalf, bank);
            EXPECT_TRUE(std::equal(bank.begin(), bank.end(), expected.slot(slot))) << "flash bank " << slot;
        }
        Bytes flsh(32);
        unit->hardware()->flash().read(128 * kHalf + 0xFFC0, flsh);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(flsh.data()), 4), "FLSH");
        EXPECT_EQ(flsh[18] | flsh[19] | flsh[20] | (flsh[21] & 0xC0), 0) << "no user ROM banks";
    }
    // The OS page's OK: the unit goes back to normal mode and is listed again under `name`.
    void pressInstallOkAndExpectTheUnitListedAs(const std::string& name) {
        tick();
        click("OrvixNX/InstallReboot");
        ASSERT_TRUE(tickUntil([&] {
            return app->value("Tabs/ActiveTab") == 4 && app->value("SelectOrvix/NumOrvixes") == 1 &&
                   app->text("SelectOrvix/Row0OrvixName") == name;
        }));
        EXPECT_TRUE(call([&] {
            manager->lockList();
            const DeviceListEntry* e = manager->getEntry(0);
            const bool normal = e && !e->inBootLoader && e->status == DeviceListEntry::kReady;
            manager->unlockList();
            return normal;
        })) << "listed in normal mode";
    }

    std::shared_ptr<sim::Synthesizer> unit;
    std::unique_ptr<OrvixDeviceManager> manager;
    std::unique_ptr<ControlCenterApp> app;
    ScriptedControlCenterUi ui;
    bool booted = false;
    int exitCode = -100;
};

TEST_F(ControlCenterE2e, SelectsTheUnitRebootsItOntoTheBackupPageBacksUpAndRestores) {
    plugPlinth();
    start();
    tick(3);
    EXPECT_EQ(app->text("SelectOrvix/Row0NeedsUpdate"), "OK");
    EXPECT_EQ(app->text("SelectOrvix/SelectedOrvixStatus"), "OK");
    selectRowZero();
    EXPECT_TRUE(rebootRequested());
    EXPECT_EQ(app->value("Tabs/ActiveTab"), 0);
    EXPECT_EQ(app->value("OrvixNX/Family"), 1);
    EXPECT_EQ(app->claimedEntry().status, DeviceListEntry::kIdentifiedInBootLoader);

    tick();
    expectPlinthBackupPage();

    // Backup: the file dialog's answer, then OK.
    ui.answerFile(path("unit.oqxbackup"));
    click("OrvixNX/TriggerBackup");
    EXPECT_EQ(app->text("OrvixNX/BackupRestorePath"), path("unit.oqxbackup"));
    tick();
    click("OrvixNX/BackupRestoreOK");
    EXPECT_EQ(std::filesystem::file_size(path("unit.oqxbackup")), 2162784u);
    EXPECT_FALSE(std::filesystem::exists(path("unit.oqxbackup.part")));
    ASSERT_FALSE(ui.messages().empty());
    EXPECT_EQ(ui.messages().back().text, "All RAM and ROM sounds along with the Multi Patches and remote templates "
                                         "have been backed up successfully.");

    // Restore brings the RAM banks back.
    const Bytes bankA = sramBank(2);
    unit->hardware()->flash().write(2 * kHalf, Bytes(kHalf, 0x11));
    ui.answerFile(path("unit.oqxbackup"));
    tick();
    click("OrvixNX/TriggerRestore");
    tick();
    click("OrvixNX/BackupRestoreOK");
    EXPECT_EQ(ui.messages().back().text, "All RAM and ROM sounds along with the Multi Patches and remote templates "
                                         "have been restored successfully.");
    EXPECT_EQ(sramBank(2), bankA);
}

TEST_F(ControlCenterE2e, AUnitAlreadyInItsBootLoaderIsNotRebooted) {
    plugPlinth(sim::Mode::BootLoader);
    start();
    selectRowZero();
    EXPECT_FALSE(rebootRequested());
    EXPECT_EQ(app->value("Tabs/ActiveTab"), 0);
    EXPECT_EQ(app->value("OrvixNX/Busy"), 0);
}

TEST_F(ControlCenterE2e, SetsTheNameAndBurnsALibraryBankIntoROM) {
    plugPlinth(sim::Mode::BootLoader);
    start();
    selectRowZero();
    // The "Set Device Name" dialog's OK.
    longCall([&] { app->triggerSetName("Stage Left"); });
    EXPECT_TRUE(ui.isMarquee());
    for (uint32_t copy : {0xFFA0u, 0x3FFFA0u}) {
        Bytes block(32);
        unit->hardware()->flash().read(128 * kHalf + copy, block);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data())), "Stage Left");
    }

    // The ROM page: the first library bank (after RAM A..D and ROM A..Z) into ROM bank B.
    app->setValue("Tabs/ActiveTab", 1);
    app->setValue("OrvixNX/ROMSource", 31);
    tick();
    click("OrvixNX/ROMTarget", 1);
    EXPECT_EQ(app->value("OrvixNX/ROMTarget"), 2);
    tick();
    click("OrvixNX/BurnROMOK");
    EXPECT_EQ(app->value("OrvixNX/ROMUserBank1"), 1);
    expectLibraryBankBurnedIntoROMB();
}

TEST_F(ControlCenterE2e, RefusesAnotherExtensionAndAnEmptyRestoreTouchesNothing) {
    plugPlinth(sim::Mode::BootLoader);
    start();
    selectRowZero();
    ui.answerFile(path("unit.bak"));
    click("OrvixNX/TriggerBackup");
    EXPECT_EQ(app->text("OrvixNX/BackupRestorePath"), "No File Selected");
    EXPECT_EQ(ui.messages().back().caption, "This file is not a Orvix NX backup file.");

    { std::ofstream(path("empty.oqxbackup")); }
    ui.answerFile(path("empty.oqxbackup"));
    tick();
    click("OrvixNX/TriggerRestore");
    tick();
    const size_t before = unit->hardware()->requestLog().size();
    click("OrvixNX/BackupRestoreOK");
    EXPECT_EQ(ui.messages().back().text, "The backup file \"" + path("empty.oqxbackup") + "\" is empty.");
    expectNoBankCommandsSince(before);
}

TEST_F(ControlCenterE2e, WithoutAUnitTheHelpComesAfter15Seconds) {
    ASSERT_TRUE(firmware_package::installGenerated());
    start();
    tick();
    EXPECT_TRUE(ui.isProgressShown());
    tick(14 * 20);
    EXPECT_EQ(ui.helpShows(), 0);
    tick(2 * 20);
    EXPECT_EQ(ui.helpShows(), 1);
    EXPECT_EQ(app->value("SelectOrvix/NumOrvixes"), 0);
}

TEST_F(ControlCenterE2e, AUnitIgnoringTheRebootEndsTheProgramAfter30SecondsWithALog) {
    plugPlinth();
    sim::UnitFaults faults;
    faults.rebootIgnored = true;
    unit->hardware()->setFaults(faults);
    start();
    tick(3);
    ui.answerChoice(false); // "Dump Log"
    click("SelectOrvix/SelectedRow", 0);
    click("SelectOrvix/SelectOrvixOK");
    ASSERT_TRUE(tickUntil([&] { return exitCode != -100; }, 40 * 20));
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(rebootRequested());
    ASSERT_FALSE(ui.choices().empty());
    EXPECT_EQ(ui.choices().back().title, "A communication error occurred");
    bool logWritten = false;
    char desktop[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop), 0);
    for (const auto& f : std::filesystem::directory_iterator(desktop))
        logWritten |= f.path().filename().string().rfind("OCC error log ", 0) == 0;
    EXPECT_TRUE(logWritten);
}

TEST_F(ControlCenterE2e, FactoryRestoreThenTheInstallPagesOKBringsTheUnitBackUnderItsName) {
    plugPlinth(sim::Mode::BootLoader);
    // An operating system of two banks and ROM bank A: the installation stays short.
    ASSERT_TRUE(firmware_package::install(
        trimmedPackage(firmware_package::generatedBytes(), {"F000", "F001", "P064", "P065"})));
    Bytes flsh(32);
    unit->hardware()->flash().read(128 * kHalf + 0xFFC0, flsh);
    flsh[18] = 0xA0; // user banks A and C
    unit->hardware()->flash().write(128 * kHalf + 0xFFC0, flsh);
    start();
    selectRowZero();
    longCall([&] { app->triggerSetName("Stage Left"); });

    // Menu "Factory restore", answered "Restore".
    longCall([&] { app->triggerFactoryRestore(); });
    EXPECT_EQ(app->value("OrvixNX/InstallFinished"), 1);
    EXPECT_EQ(app->text("OrvixNX/InstallText"),
              "Orvix NX successfully restored to factory defaults.  Hit OK to reboot device.");
    expectFactoryBanks();
    pressInstallOkAndExpectTheUnitListedAs("Stage Left");
}

// The program's own window and dialogs: the test answers only the process's dialog services (file
// dialogs, message boxes) and reads and presses the dialogs as a user would.
class ControlCenterWindowE2e : public ControlCenterE2e {
protected:
    // The progress dialog (dialog 132 has no caption), or null.
    HWND progressDialog() const {
        HWND d = dialogs.find("");
        return d && dialogs.barHigh(d, Ardent::ProgressDialog::kBar) == 100 ? d : nullptr;
    }

    // The two-button question (dialog 135, no caption) while it stands open, or null.
    HWND openQuestion() const {
        for (HWND d : win32::openDialogs())
            if (IsWindowVisible(d) && dialogs.snapshot(d).caption.empty() &&
                dialogs.snapshot(d).control(Ardent::ControlCenterWindow::kBodyText))
                return d;
        return nullptr;
    }
    // Picks the menu item and answers the question it opens with `button`; the question's title.
    std::string answerFromMenu(HWND main, std::vector<std::string> item, int button) {
        EXPECT_TRUE(call([&] { return win32::chooseMenuItem(main, item); }));
        HWND question = nullptr;
        EXPECT_TRUE(runUntil([&] { return (question = openQuestion()) != nullptr; }));
        if (!question) return {};
        const std::string title = dialogs.text(question, Ardent::ControlCenterWindow::kTitleText);
        EXPECT_TRUE(dialogs.press(question, button));
        longCall([] {}); // the answer and whatever it starts
        return title;
    }
    // "Set device name" from the Device menu, the name typed over the selected one, OK.
    void setNameFromMenu(HWND main, const std::string& name) {
        ASSERT_TRUE(call([&] { return win32::chooseMenuItem(main, {"Device", "Set device name"}); }));
        call([] {});
        HWND dialog = dialogs.find("Set Device Name");
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialogs.type(dialog, Ardent::ControlCenterWindow::kNameEdit, name));
        call([] {});
        ASSERT_TRUE(dialogs.press(dialog, IDOK));
        longCall([] {});
    }

    win32::ScriptedDialogs boxes;
    win32::ScriptedFileDialogs files;
    win32::ScriptedDialogService dialogs;
};

TEST_F(ControlCenterWindowE2e, TheProgramsWindowSelectsRebootsBacksUpThroughItsDialogsAndSetsTheNameFromItsMenu) {
    plugPlinth();
    // Pages that take a bus frame to read: the backup spans virtual time, so that the close below
    // arrives while it runs.
    sim::BootLoaderTimings timings = unit->hardware()->timings();
    timings.pageRead = 1ms;
    unit->hardware()->setTimings(timings);
    start(false);
    auto* window = dynamic_cast<Ardent::ControlCenterWindow*>(app->getWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(call([&] { return &app->ui() == static_cast<Ardent::ControlCenterUi*>(window); }))
        << "the window serves the program's dialogs";
    HWND main = window->getWindow();
    tick(3);
    EXPECT_EQ(app->text("SelectOrvix/Row0NeedsUpdate"), "OK");
    EXPECT_FALSE(call([&] { return win32::chooseMenuItem(main, {"Device", "Set device name"}); }))
        << "greyed before a unit is chosen";
    selectRowZero();
    EXPECT_TRUE(rebootRequested());
    tick();
    expectPlinthBackupPage();

    // Backup: the save dialog takes a name without its extension; the progress dialog stands open
    // while the task runs, and an information box tells the result.
    files.choose(path("unit"));
    click("OrvixNX/TriggerBackup");
    ASSERT_EQ(files.shown().size(), 1u);
    EXPECT_TRUE(files.shown()[0].save);
    EXPECT_EQ(files.shown()[0].owner, main);
    EXPECT_EQ(app->text("OrvixNX/BackupRestorePath"), path("unit.oqxbackup"));
    tick();
    // The bar itself is the window tests' matter: here the whole backup spans about two of the
    // dialog's 50 ms updates of virtual time.
    // The window is closed (its close button's message) as soon as the progress dialog shows: the
    // close is refused while the task runs.
    std::set<std::string> titles;
    bool marqueeDuringBackup = false, closePosted = false;
    click("OrvixNX/BackupRestoreOK", 0, [&] {
        if (HWND d = progressDialog()) {
            titles.insert(dialogs.text(d, Ardent::ProgressDialog::kTitleText));
            marqueeDuringBackup |= dialogs.isMarquee(d, Ardent::ProgressDialog::kBar);
            if (!closePosted) closePosted = PostMessageA(main, WM_CLOSE, 0, 0);
        }
    });
    EXPECT_TRUE(closePosted);
    EXPECT_TRUE(IsWindow(main)) << "closing during the backup does nothing";
    EXPECT_EQ(titles.count("Backing Up Orvix"), 1u) << "the progress dialog stood open while the task ran";
    EXPECT_FALSE(marqueeDuringBackup) << "a backup shows its percent";
    EXPECT_EQ(std::filesystem::file_size(path("unit.oqxbackup")), 2162784u);
    EXPECT_FALSE(std::filesystem::exists(path("unit.oqxbackup.part")));
    ASSERT_FALSE(boxes.shown().empty());
    EXPECT_EQ(boxes.shown().back().caption, "Orvix Control Center");
    EXPECT_EQ(boxes.shown().back().text, "All RAM and ROM sounds along with the Multi Patches and remote templates "
                                         "have been backed up successfully.");
    EXPECT_EQ(boxes.shown().back().style & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
    tick();
    EXPECT_EQ(progressDialog(), nullptr) << "closed with the task";

    // "Set device name" from the Device menu: the dialog offers the current name selected, typing
    // replaces it, OK runs the task under a marquee.
    ASSERT_TRUE(call([&] { return win32::chooseMenuItem(main, {"Device", "Set device name"}); }));
    call([] {}); // the command is dispatched
    HWND dialog = dialogs.find("Set Device Name");
    ASSERT_NE(dialog, nullptr);
    const auto selected = dialogs.selection(dialog, Ardent::ControlCenterWindow::kNameEdit);
    EXPECT_EQ(selected.first, 0);
    EXPECT_EQ(selected.second, static_cast<int>(dialogs.text(dialog, Ardent::ControlCenterWindow::kNameEdit).size()));
    ASSERT_TRUE(dialogs.type(dialog, Ardent::ControlCenterWindow::kNameEdit, "Stage Left"));
    call([] {});
    EXPECT_EQ(dialogs.text(dialog, Ardent::ControlCenterWindow::kNameEdit), "Stage Left");
    ASSERT_TRUE(dialogs.press(dialog, IDOK));
    bool marquee = false;
    longCall([] {}, [&] {
        if (HWND d = progressDialog()) marquee |= dialogs.isMarquee(d, Ardent::ProgressDialog::kBar);
    });
    EXPECT_TRUE(marquee) << "the name is set under a marquee";
    EXPECT_FALSE(IsWindow(dialog));
    for (uint32_t copy : {0xFFA0u, 0x3FFFA0u}) {
        Bytes block(32);
        unit->hardware()->flash().read(128 * kHalf + copy, block);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data())), "Stage Left") << copy;
    }

    // Now the close ends the program's message loop with 0, and the program shuts down.
    int code = -1;
    bool shutDown = false;
    longCall([&] {
        PostMessageA(main, WM_CLOSE, 0, 0);
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        code = static_cast<int>(msg.wParam);
        shutDown = app->shutdown();
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(IsWindow(main));
    EXPECT_TRUE(shutDown);
}

// Ctrl-C while the backup runs (the program posts its interrupt again and again): the window stays
// until the backup is written, its progress title and the console say that it closes once the
// backup is finished, the console says the backup's end; the next interrupt closes it.
TEST_F(ControlCenterWindowE2e, CtrlCDuringABackupFinishesItFirstAndSaysSo) {
    plugPlinth();
    sim::BootLoaderTimings timings = unit->hardware()->timings();
    timings.pageRead = 1ms; // the backup spans virtual time
    unit->hardware()->setTimings(timings);
    start(false);
    HWND main = app->getWindow()->getWindow();
    selectRowZero();
    files.choose(path("unit"));
    click("OrvixNX/TriggerBackup");
    tick();
    std::set<std::string> titles;
    bool posted = false;
    testing::internal::CaptureStderr();
    click("OrvixNX/BackupRestoreOK", 0, [&] {
        if (HWND d = progressDialog()) {
            titles.insert(dialogs.text(d, Ardent::ProgressDialog::kTitleText));
            if (dialogs.text(d, Ardent::ProgressDialog::kTitleText) == "Backing Up Orvix")
                posted |= PostMessageA(main, Ardent::ControlCenterWindow::kInterruptMessage, 0, 0) != 0;
        }
    });
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(posted);
    EXPECT_TRUE(IsWindow(main)) << "closed while the backup ran";
    EXPECT_EQ(titles.count("Backing Up Orvix (then closing)"), 1u)
        << "the window did not say it closes after";
    EXPECT_EQ(std::filesystem::file_size(path("unit.oqxbackup")), 2162784u);
    EXPECT_NE(said.find(Ardent::endingAfterTaskText("Backing Up Orvix") + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find("Backing Up Orvix: done\n"), std::string::npos) << said;
    // The next interrupt, the task over, closes the window as its close button does.
    longCall([&] {
        PostMessageA(main, Ardent::ControlCenterWindow::kInterruptMessage, 0, 0);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    });
    EXPECT_FALSE(IsWindow(main));
}

TEST_F(ControlCenterWindowE2e, RestoresAFileChosenInTheOpenDialogAndRefusesWhatIsNoBackup) {
    // A Brio: its backups hold four ROM banks, so a whole restore stays short.
    plugUnit(sim::Mode::BootLoader, sim::Model::Brio, "DS000000001");
    start(false);
    HWND main = app->getWindow()->getWindow();
    selectRowZero();
    ASSERT_EQ(app->value("OrvixNX/Family"), 5);

    // Another extension is refused as soon as it is chosen.
    files.choose(path("unit.bak"));
    click("OrvixNX/TriggerBackup");
    EXPECT_EQ(app->text("OrvixNX/BackupRestorePath"), "No File Selected");
    ASSERT_FALSE(boxes.shown().empty());
    EXPECT_EQ(boxes.shown().back().caption, "This file is not a Orvix NX backup file.");
    EXPECT_EQ(boxes.shown().back().style & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));

    // An empty file fails before anything reaches the unit.
    { std::ofstream(path("empty.oqxbackup")); }
    files.choose(path("empty.oqxbackup"));
    tick();
    click("OrvixNX/TriggerRestore");
    ASSERT_EQ(files.shown().size(), 2u);
    EXPECT_FALSE(files.shown()[1].save);
    EXPECT_EQ(files.shown()[1].owner, main);
    tick();
    size_t before = unit->hardware()->requestLog().size();
    click("OrvixNX/BackupRestoreOK");
    EXPECT_EQ(boxes.shown().back().caption, "Operation Failed");
    EXPECT_EQ(boxes.shown().back().text, "The backup file \"" + path("empty.oqxbackup") + "\" is empty.");
    expectNoBankCommandsSince(before);

    // A whole Brio backup written here: four RAM banks, four ROM banks, the two records, three
    // multi banks; every bank its own bytes.
    constexpr size_t kBank = 65536;
    Bytes file(32, 0);
    std::memcpy(file.data(), "DS000000001", 11);
    const auto bankBytes = [](int b) {
        Bytes out(kBank);
        for (size_t i = 0; i < kBank; ++i)
            out[i] = static_cast<uint8_t>(b * 41 + i * 7 + i / 509);
        return out;
    };
    for (int b = 0; b < 8; ++b) {
        const Bytes bank = bankBytes(b);
        file.insert(file.end(), bank.begin(), bank.end());
    }
    Bytes flsh(32, 0);
    std::memcpy(flsh.data(), "FLSH20261214231500", 18);
    flsh[18] = 0xA0; // user banks A and C
    file.insert(file.end(), flsh.begin(), flsh.end());
    Bytes name(32, 0);
    std::memcpy(name.data(), "Restored", 8);
    file.insert(file.end(), name.begin(), name.end());
    for (int b = 8; b < 11; ++b) {
        const Bytes bank = bankBytes(b);
        file.insert(file.end(), bank.begin(), bank.end());
    }
    ASSERT_EQ(file.size(), 720992u);
    std::ofstream(path("brio.oqxbackup"), std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                                   static_cast<std::streamsize>(file.size()));

    files.choose(path("brio.oqxbackup"));
    tick();
    click("OrvixNX/TriggerRestore");
    EXPECT_EQ(app->text("OrvixNX/BackupRestorePath"), path("brio.oqxbackup"));
    tick();
    std::set<std::string> titles;
    std::vector<int> bar;
    before = boxes.shown().size();
    click("OrvixNX/BackupRestoreOK", 0, [&] {
        if (HWND d = progressDialog()) {
            titles.insert(dialogs.text(d, Ardent::ProgressDialog::kTitleText));
            const int at = dialogs.barPosition(d, Ardent::ProgressDialog::kBar);
            if (bar.empty() || bar.back() != at) bar.push_back(at);
        }
    });
    EXPECT_EQ(titles.count("Restoring Orvix"), 1u) << "the progress dialog stood open while the task ran";
    ASSERT_GE(bar.size(), 3u) << "the bar moved while the banks were written";
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end())) << testing::PrintToString(bar);
    EXPECT_GT(bar.back(), 50);
    ASSERT_EQ(boxes.shown().size(), before + 1);
    EXPECT_EQ(boxes.shown().back().caption, "Orvix Control Center");
    EXPECT_EQ(boxes.shown().back().text,
              "All RAM and ROM sounds along with the Multi Patches have been restored successfully.");
    tick();
    EXPECT_EQ(progressDialog(), nullptr);

    // RAM A..D and the multi banks in working memory, ROM A..D in flash.
    const auto unitBank = [&](uint32_t half) {
        Bytes out(kBank);
        unit->hardware()->flash().read(half * kHalf, out);
        return out;
    };
    for (int b = 0; b < 4; ++b)
        EXPECT_TRUE(unitBank(2 * b + 2) == bankBytes(b)) << "RAM bank " << b;
    for (int b = 0; b < 4; ++b)
        EXPECT_TRUE(unitBank(128 + 64 + 2 * b) == bankBytes(4 + b)) << "ROM bank " << b;
    for (int m = 0; m < 3; ++m)
        EXPECT_TRUE(unitBank(2 * (4 + m) + 2) == bankBytes(8 + m)) << "multi bank " << m;
    Bytes block(32);
    unit->hardware()->flash().read(128 * kHalf + 0xFFA0, block);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data())), "Restored");
    EXPECT_EQ(app->value("OrvixNX/ROMUserBank0"), 1);
    EXPECT_EQ(app->value("OrvixNX/ROMUserBank1"), 0);
    EXPECT_EQ(app->value("OrvixNX/ROMUserBank2"), 1);
}

TEST_F(ControlCenterWindowE2e, FactoryRestoreFromTheMenuThenTheInstallPagesOKListsTheUnitUnderItsName) {
    plugPlinth(sim::Mode::BootLoader);
    // An operating system of two banks and ROM bank A: the installation stays short.
    ASSERT_TRUE(firmware_package::install(
        trimmedPackage(firmware_package::generatedBytes(), {"F000", "F001", "P064", "P065"})));
    Bytes flsh(32);
    unit->hardware()->flash().read(128 * kHalf + 0xFFC0, flsh);
    flsh[18] = 0xA0; // user banks A and C
    unit->hardware()->flash().write(128 * kHalf + 0xFFC0, flsh);
    start(false);
    HWND main = app->getWindow()->getWindow();
    selectRowZero();
    setNameFromMenu(main, "Stage Left");

    // "Cancel" leaves everything as it was.
    const size_t before = unit->hardware()->requestLog().size();
    EXPECT_EQ(answerFromMenu(main, {"Device", "Factory restore"}, IDCANCEL), "Restore to Factory Settings?");
    EXPECT_EQ(app->value("OrvixNX/InstallFinished"), 0);
    EXPECT_EQ(app->value("Tabs/ActiveTab"), 0);
    expectNoBankCommandsSince(before);

    // "Restore": the package's operating system and ROM banks, no user banks left.
    HWND question = nullptr;
    std::string labels;
    ASSERT_TRUE(call([&] { return win32::chooseMenuItem(main, {"Device", "Factory restore"}); }));
    ASSERT_TRUE(runUntil([&] { return (question = openQuestion()) != nullptr; }));
    labels = dialogs.text(question, IDOK) + "/" + dialogs.text(question, IDCANCEL);
    EXPECT_EQ(labels, "Restore/Cancel");
    EXPECT_EQ(dialogs.text(question, Ardent::ControlCenterWindow::kBodyText),
              "Are you sure you want to restore your Orvix NX to the factory settings?\nAll user ROM banks will be lost!");
    ASSERT_TRUE(dialogs.press(question, IDOK));
    std::vector<int> bar;
    longCall([] {}, [&] {
        if (HWND d = progressDialog()) {
            const int at = dialogs.barPosition(d, Ardent::ProgressDialog::kBar);
            if (bar.empty() || bar.back() != at) bar.push_back(at);
        }
    });
    ASSERT_FALSE(bar.empty()) << "the progress dialog stood open";
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end())) << testing::PrintToString(bar);
    EXPECT_FALSE(IsWindowVisible(question));
    EXPECT_EQ(app->value("Tabs/ActiveTab"), 2);
    EXPECT_EQ(app->value("OrvixNX/InstallFinished"), 1);
    EXPECT_EQ(app->text("OrvixNX/InstallText"),
              "Orvix NX successfully restored to factory defaults.  Hit OK to reboot device.");
    expectFactoryBanks();
    pressInstallOkAndExpectTheUnitListedAs("Stage Left");
    EXPECT_FALSE(call([&] { return win32::chooseMenuItem(main, {"Device", "Factory restore"}); }))
        << "greyed again on the selection page";
}

TEST_F(ControlCenterWindowE2e, BurnsALibraryBankPickedInTheSourceMenuIntoROM) {
    plugPlinth(sim::Mode::BootLoader);
    start(false);
    selectRowZero();
    click("Tabs/ActiveTab", 1);
    EXPECT_EQ(app->value("Tabs/ActiveTab"), 1);
    tick();

    // The source from the menu's pop-up: the first library bank, after the unit's own banks.
    VSTGUI::ScriptedOptionMenus menus;
    menus.choose({"Personal Libraries", "My Patches.mid"});
    click("OrvixNX/ROMSource");
    ASSERT_EQ(menus.shown().size(), 1u);
    const std::vector<std::string>& root = menus.shown()[0].titles;
    ASSERT_GE(root.size(), 3u);
    EXPECT_EQ(root[0], "Select Source Bank");
    EXPECT_EQ(root[1], "Orvix NX (Orvix NX Plinth)");
    EXPECT_EQ(root[2], "Personal Libraries");
    ASSERT_EQ(app->value("OrvixNX/ROMSource"), 31);
    EXPECT_EQ(app->text("OrvixNX/ROMSource"), "Personal Libraries/My Patches.mid");
    tick(); // the page follows the source on the window's next tick
    click("OrvixNX/ROMTarget", 1);
    ASSERT_EQ(app->value("OrvixNX/ROMTarget"), 2);
    tick();
    bool progressShown = false;
    click("OrvixNX/BurnROMOK", 0, [&] { progressShown |= progressDialog() != nullptr; });
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(app->value("OrvixNX/ROMUserBank1"), 1);
    EXPECT_EQ(app->value("OrvixNX/ROMSource"), 0) << "the page is reset";

    expectLibraryBankBurnedIntoROMB();
}

TEST_F(ControlCenterWindowE2e, CtrlHeldAtFiveSecondsOffersTheBinfileInstallWhichInstallsTheExportedBanks) {
    plugPlinth(sim::Mode::BootLoader);
    // A user bank at ROM C, which the binfile install keeps.
    for (uint32_t copy : {0xFFC0u, 0x3FFFC0u}) {
        Bytes flsh(32);
        unit->hardware()->flash().read(128 * kHalf + copy, flsh);
        flsh[18] = 0x20;
        unit->hardware()->flash().write(128 * kHalf + copy, flsh);
    }
    char desktop[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop), 0);
    const std::string folder = std::string(desktop) + "/flash";
    std::filesystem::create_directories(folder);
    start(false);
    HWND main = app->getWindow()->getWindow();
    const auto deviceMenu = [&] {
        return call([&] {
            std::vector<std::pair<std::string, UINT>> items;
            HMENU device = GetSubMenu(GetMenu(main), 1);
            for (int i = 0; i < GetMenuItemCount(device); ++i) {
                char text[64] = {};
                GetMenuStringA(device, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
                items.emplace_back(text, GetMenuItemID(device, i));
            }
            return items;
        });
    };
    const size_t plainItems = deviceMenu().size();

    // Ctrl goes down in the window and stays down while its 5 s timer runs out.
    call([&] { PostMessageA(main, WM_KEYDOWN, 0x11, 0); });
    run(5100ms);
    ASSERT_FALSE(boxes.shown().empty());
    EXPECT_EQ(boxes.shown().back().caption, "Welcome to ye olde super secret mode");
    const auto items = deviceMenu();
    ASSERT_EQ(items.size(), plainItems + 1);
    EXPECT_EQ(items[0], (std::pair<std::string, UINT>("Install binfiles", Ardent::ControlCenterWindow::kInstallBinfiles)));
    EXPECT_EQ(items[1].second, static_cast<UINT>(Ardent::ControlCenterWindow::kSwitchDevice));

    selectRowZero();
    EXPECT_EQ(app->value("Tabs/ActiveTab"), 2) << "hidden mode opens the OS updater page";
    const Bytes romC = [&] {
        Bytes b(2 * kHalf);
        unit->hardware()->flash().read((128 + 68) * kHalf, b);
        return b;
    }();

    // The export: the burn page, the first library bank as source, ROM A as target.
    click("Tabs/ActiveTab", 1);
    tick();
    VSTGUI::ScriptedOptionMenus menus;
    menus.choose({"Personal Libraries", "My Patches.mid"});
    click("OrvixNX/ROMSource");
    tick();
    click("OrvixNX/ROMTarget", 0);
    ASSERT_EQ(app->value("OrvixNX/ROMTarget"), 1);
    tick();
    click("OrvixNX/BurnROMOK");
    EXPECT_EQ(app->value("OrvixNX/ROMUserBank0"), 0) << "nothing burnt into ROM A";
    std::vector<std::string> names;
    std::vector<Bytes> exported;
    for (int n = 64; n <= 115; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "flash%03d.bin", n);
        names.push_back(name);
        std::ifstream in(folder + "/" + name, std::ios::binary);
        exported.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_EQ(exported.back().size(), 35840u) << name;
    }

    // "Install binfiles" with the 52 files chosen at once, over a ROM bank A of zeros.
    unit->hardware()->flash().write((128 + 64) * kHalf, Bytes(2 * kHalf, 0));
    files.chooseSeveral(folder, names);
    ASSERT_TRUE(call([&] { return win32::chooseMenuItem(main, {"Device", "Install binfiles"}); }));
    call([] {});
    ASSERT_FALSE(files.shown().empty());
    EXPECT_EQ(files.shown().back().title, "Open Files...");
    EXPECT_TRUE(files.shown().back().flags & OFN_ALLOWMULTISELECT);
    EXPECT_EQ(app->value("Tabs/ActiveTab"), 2);
    EXPECT_EQ(app->text("OrvixNX/InstallText"), "Binfile Install Triggered: 52 files, 1863680 bytes");
    tick();
    click("OrvixNX/Install");
    EXPECT_EQ(app->value("OrvixNX/InstallFinished"), 1);
    EXPECT_EQ(app->value("OrvixNX/BinfileInstallTrigger"), 0);
    for (int n = 64; n <= 115; ++n) {
        if (n == 68 || n == 69) continue;
        Bytes bank(kHalf), expected(kHalf);
        unit->hardware()->flash().read((128 + n) * kHalf, bank);
        for (size_t r = 0; r < 1024; ++r)
            std::memcpy(expected.data() + r * 32, exported[n - 64].data() + r * 35 + 3, 32);
        EXPECT_TRUE(bank == expected) << "flash bank " << n;
    }
    Bytes keptC(2 * kHalf);
    unit->hardware()->flash().read((128 + 68) * kHalf, keptC);
    EXPECT_TRUE(keptC == romC) << "the user's bank C is kept";
}

TEST_F(ControlCenterWindowE2e, WithoutAUnitTheHelpDialogComesAfter15SecondsAndItsOKLooksAgain) {
    ASSERT_TRUE(firmware_package::installGenerated());
    start(false);
    // Only the window's own 50 ms timer runs the program here.
    const auto help = [&] {
        HWND d = dialogs.find(" ");
        return d && IsWindowVisible(d) ? d : nullptr;
    };
    run(14000ms);
    EXPECT_EQ(help(), nullptr);
    ASSERT_TRUE(runUntil([&] { return help() != nullptr; }, 2000ms));
    HWND shown = help();
    EXPECT_EQ(dialogs.text(shown, Ardent::ControlCenterWindow::kTitleText), "No Orvix NX can be found.");
    EXPECT_EQ(progressDialog(), nullptr) << "the search's progress dialog made way for the help";
    ASSERT_TRUE(dialogs.press(shown, IDOK));
    ASSERT_TRUE(runUntil([&] {
        HWND d = dialogs.find("");
        return d && dialogs.text(d, Ardent::ProgressDialog::kTitleText) == "Looking for devices";
    }, 1000ms)) << "OK looks again";
    EXPECT_EQ(help(), nullptr);
    // Dismissed, it comes again after the next 15 s.
    ASSERT_TRUE(runUntil([&] { return help() != nullptr; }, 16000ms));
    EXPECT_EQ(app->value("SelectOrvix/NumOrvixes"), 0);
}

TEST_F(ControlCenterWindowE2e, AUnitIgnoringTheRebootAsksInTheQuestionDialogAndDumpLogEndsWithALog) {
    plugPlinth();
    sim::UnitFaults faults;
    faults.rebootIgnored = true;
    unit->hardware()->setFaults(faults);
    start(false);
    tick(3);
    click("SelectOrvix/SelectedRow", 0);
    click("SelectOrvix/SelectOrvixOK");
    // The window's own timer runs the reboot until its 30 s are up; the question waits for a press.
    HWND question = nullptr;
    ASSERT_TRUE(runUntil([&] { return (question = openQuestion()) != nullptr; }, 40000ms));
    EXPECT_TRUE(rebootRequested());
    EXPECT_EQ(dialogs.text(question, Ardent::ControlCenterWindow::kTitleText), "A communication error occurred");
    EXPECT_EQ(dialogs.text(question, IDOK), "Quit");
    EXPECT_EQ(dialogs.text(question, IDCANCEL), "Dump Log");
    ASSERT_TRUE(dialogs.press(question, IDCANCEL));
    ASSERT_TRUE(runUntil([&] { return call([&] { return exitCode; }) != -100; }, 2000ms));
    EXPECT_EQ(call([&] { return exitCode; }), 0);
    char desktop[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop), 0);
    bool logWritten = false;
    for (const auto& f : std::filesystem::directory_iterator(desktop))
        logWritten |= f.path().filename().string().rfind("OCC error log ", 0) == 0;
    EXPECT_TRUE(logWritten);
}

} // namespace
} // namespace clienttest
