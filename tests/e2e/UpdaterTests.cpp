// The firmware updater through the real driver and virtual units on the virtual clock: the manager
// thread runs its state machine as the program does, the units are rebooted into their boot
// loaders, rewritten from the generated package and sent back; faults on the way fail the units
// they hit and no other.
#include "ClientSupport.h"

#include "base/Paths.h"
#include "device/OrvixDeviceManager.h"
#include "model/ModelDescriptor.h"
#include "platform/gui/DialogRenderer.h"
#include "platform/win32/ScriptedDialogService.h"
#include "platform/win32/tests/Win32TestSupport.h"
#include "sim/FactoryData.h"
#include "sim/Hardware.h"
#include "tests/support/TestSupport.h"
#include "tools/firmware/GeneratedPackage.h"
#include "updater/CFirmwareUpdateManager.h"
#include "updater/HeadlessConsole.h"
#include "updater/UpdaterProgram.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace clienttest {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kBank = 0x8000;

struct Seen {
    int32_t status;
    std::string text;
    int64_t ms = 0; // virtual time it was first seen
    bool same(const Seen& o) const { return status == o.status && text == o.text; }
};

// The device log of the unit with that serial.
std::string deviceLog(const std::string& serial) {
    std::string folder;
    if (!Ardent::expandFolderMacros(folder, "{DOCUMENTS}/Ardent Derad/Orvix NX")) return {};
    for (const auto& f : std::filesystem::directory_iterator(folder))
        if (f.path().filename().string().find("(" + serial + ").txt") != std::string::npos) {
            std::ifstream in(f.path(), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }
    return {};
}

std::string readFile(const std::string& macroPath) {
    std::string path;
    if (!Ardent::expandFolderMacros(path, macroPath)) return {};
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes flashBytes(const sim::Synthesizer& unit, uint32_t address, size_t length) {
    Bytes out(length);
    unit.flash().read(address, out);
    return out;
}

void put32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

Bytes chunk(const std::string& id, const uint8_t* data, size_t size) {
    Bytes out(id.begin(), id.end());
    put32(out, static_cast<uint32_t>(size));
    out.insert(out.end(), data, data + size);
    return out;
}

Bytes form(const std::vector<Bytes>& chunks) {
    Bytes out = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    for (const Bytes& c : chunks)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

// The generated package with lighter firmware: bank 128 keeps its operating-system record and
// bank 129 a few pages, the rest of both blank, the other firmware banks left out; the ROM banks and
// pictures are the generated ones. Blank pages are never sent, so a full update stays short.
Bytes lightPackage(const OrvixFirmwarePack& generated) {
    std::vector<std::string> names;
    std::vector<Bytes> entries;
    const char* images[] = {"oqx.bin", "oqx_brio.bin", "oqx2.bin"};
    for (int model = 0; model <= 2; ++model) {
        std::vector<Bytes> banks;
        for (int bank = 128; bank <= 253; ++bank) {
            const uint8_t* block = generated.findBlock(model, bank);
            if (!block || (bank > 129 && bank < 192)) continue;
            Bytes data(block, block + kBank);
            if (bank == 128) std::fill(data.begin() + 128, data.end(), 0xFF);
            if (bank == 129) std::fill(data.begin() + 4 * 32, data.end(), 0xFF);
            char id[5];
            std::snprintf(id, sizeof id, "%c%03d", bank < 192 ? 'F' : 'P', (bank - 128) % 1000);
            banks.push_back(chunk(id, data.data(), data.size()));
        }
        names.push_back(images[model]);
        entries.push_back(form(banks));
    }
    for (const char* key : {"connected", "update"}) {
        const auto* pictures = generated.findLcdImages(key);
        if (!pictures || pictures->empty()) continue;
        names.push_back(std::string("lcd_") + key + "_001.bin");
        entries.emplace_back(pictures->front().data, pictures->front().data + pictures->front().length);
    }
    Bytes toc = {static_cast<uint8_t>(names.size())};
    for (const std::string& n : names) {
        toc.insert(toc.end(), n.begin(), n.end());
        toc.push_back(0);
    }
    std::vector<Bytes> chunks = {chunk("TOC ", toc.data(), toc.size())};
    for (const Bytes& e : entries)
        chunks.push_back(chunk("FILE", e.data(), e.size()));
    return form(chunks);
}

// Starts this test program again as UpdaterHolder.DISABLED_Hold on the calling test's ORVIX_ROOT;
// it reports on `reportFd`.
pid_t startHolder(int* reportFd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid != 0) {
        close(fds[1]);
        *reportFd = fds[0];
        return pid;
    }
    close(fds[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setenv("ORVIX_UPDATER_HOLDER_ROOT", testsupport::root().c_str(), 1);
    setenv("ORVIX_UPDATER_HOLDER_REPORT", std::to_string(fds[1]).c_str(), 1);
    execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=UpdaterHolder.DISABLED_Hold",
          "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    _exit(127);
}

std::string readReport(int fd) {
    std::string out;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        out += c;
    return out;
}

class UpdaterTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        std::string folder;
        ASSERT_TRUE(Ardent::expandFolderMacros(folder, "{DOCUMENTS}/Ardent Derad/Orvix NX"));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        if (manager) call([this] { manager.reset(); });
        ClientTest::TearDown();
    }

    std::shared_ptr<sim::Synthesizer> unit(sim::Model model, unsigned n, sim::Mode mode = sim::Mode::Normal) {
        sim::UnitConfig config;
        config.model = model;
        config.mode = mode;
        config.serial = sim::defaultSerial(model, n);
        return std::make_shared<sim::Synthesizer>(config);
    }
    // The operating system of an earlier release, and a page of an OS bank and of a ROM bank changed.
    // romBank 0: no ROM page changed.
    std::shared_ptr<sim::Synthesizer> olderUnit(sim::Model model, unsigned n, uint32_t romBank,
                                                sim::Mode mode = sim::Mode::Normal) {
        sim::UnitConfig config;
        config.model = model;
        config.mode = mode;
        config.serial = sim::defaultSerial(model, n);
        config.osVersion = 200;
        config.osText = "2.00 Orvix OS";
        auto u = std::make_shared<sim::Synthesizer>(config);
        const Bytes changed(32, 0x11);
        u->flash().write(129 * kBank + 0x100, changed);
        if (romBank) u->flash().write(romBank * kBank + 0x2000, changed);
        return u;
    }
    // Marks ROM bank C as the user's in both information blocks and changes a page of it.
    static void makeUserBankC(sim::Synthesizer& u) {
        const Bytes field = {0x20, 0, 0, 0}; // bit 29: pair 2
        u.flash().write(sim::kInformationBlockAddress + 50, field);
        u.flash().write(sim::kOldInformationBlockAddress + 50, field);
        u.flash().write(196 * kBank + 0x40, Bytes(32, 0x22));
    }

    // Starts the manager's thread and moves time on as the dialog's timer would watch it: it stops
    // the manager for statuses 10 and 14, and the test stops it once the manager rests in its last
    // step. The status texts in the order they were seen.
    std::vector<Seen> runManager(std::chrono::seconds limit = std::chrono::seconds(900)) {
        manager = std::make_unique<CFirmwareUpdateManager>();
        EXPECT_TRUE(manager->start());
        std::vector<Seen> seen;
        for (auto t = 0ms; t < limit && !manager->isFinished(); t += 100ms) {
            clock().advance(100ms);
            settle();
            const Seen now{manager->getStatus(), manager->statusTextCopy(), static_cast<int64_t>(clock().nowMs())};
            if (seen.empty() || !seen.back().same(now)) seen.push_back(now);
            if (now.status == kStatusNeedsService || now.status == kStatusNotFound || manager->getStep() == Done)
                manager->stop();
        }
        EXPECT_TRUE(manager->isFinished());
        return seen;
    }
    // The program as a user runs it, headless: its dialog is read at every tick of its timer.
    // Cancel must be disabled whenever the dialog last saw a status from 2 to 6. Ends when Finish
    // shows; the status texts in the order the dialog showed them.
    std::vector<Seen> runProgram(std::chrono::seconds limit = std::chrono::seconds(900)) {
        ui = win32test::startThread([]() -> DWORD { return static_cast<DWORD>(updaterMain(nullptr)); });
        settle();
        dialog = script.find(kUpdaterCaption);
        EXPECT_NE(dialog, nullptr);
        std::vector<Seen> seen;
        bool scanningShown = false;
        for (auto t = 0ms; dialog && t < limit && script.text(dialog, IDCANCEL) != "Finish"; t += 100ms) {
            clock().advance(100ms);
            settle();
            const int32_t status = updater::lastStatusSeen();
            const Seen now{status, script.text(dialog, kStatusLabel), static_cast<int64_t>(clock().nowMs())};
            if (seen.empty() || !seen.back().same(now)) seen.push_back(now);
            if (console)
                console->look({now.text, script.text(dialog, IDCANCEL) == "Finish", updater::unitReports()},
                              now.ms);
            // The timer reads text and progress apart: compare once both belong to the scan.
            if (!scanningShown && now.text == "Scanning for Orvix NX" && script.barPosition(dialog, kProgressBar) == 1 &&
                script.barHigh(dialog, kProgressBar) == 5) {
                expectDialogImage("scanning");
                scanningShown = true;
            }
            if (status >= kStatusRebooting && status <= kStatusCollecting)
                EXPECT_FALSE(script.isEnabled(dialog, IDCANCEL)) << "status " << status << " at " << now.ms << " ms";
        }
        EXPECT_EQ(script.text(dialog, IDCANCEL), "Finish");
        EXPECT_TRUE(scanningShown);
        return seen;
    }
    // Presses Finish; the program's result.
    int finishProgram() {
        EXPECT_TRUE(script.press(dialog, IDCANCEL));
        for (int i = 0; i < 20 && WaitForSingleObject(ui, 0) != WAIT_OBJECT_0; ++i) {
            clock().advance(100ms);
            settle();
        }
        win32test::join(ui);
        ui = nullptr;
        return updater::currentManager() ? -1 : 0;
    }
    // The dialog's image against one the program's own tests stored.
    void expectDialogImage(const std::string& name) {
        VSTGUI::CBitmap* image = VSTGUI::DialogRenderer::render(dialog);
        ASSERT_NE(image, nullptr);
        std::ifstream in(std::string(ORVIX_SOURCE_DIR) + "/updater/tests/golden/" + name + ".png", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        VSTGUI::CBitmap expected(0, 0);
        ASSERT_TRUE(expected.loadPNG(bytes.data(), bytes.size())) << name;
        long diff = image->getWidth() == expected.getWidth() && image->getHeight() == expected.getHeight() ? 0 : -1;
        for (int y = 0; diff >= 0 && y < image->getHeight(); ++y)
            for (int x = 0; x < image->getWidth(); ++x)
                if (image->getPixel(x, y) != expected.getPixel(x, y)) ++diff;
        EXPECT_EQ(diff, 0) << name;
        if (diff) image->writePNG(testsupport::root() + "/" + name + ".png");
        image->forget();
    }

    static std::vector<std::string> texts(const std::vector<Seen>& seen) {
        std::vector<std::string> out;
        for (const Seen& s : seen)
            if (out.empty() || out.back() != s.text) out.push_back(s.text);
        return out;
    }
    // The pairs the unit erased (first bank of each, in order).
    static std::vector<int> erasedPairs(const sim::Synthesizer& u) {
        std::vector<int> out;
        for (const auto& r : u.hardware()->requestLog())
            if (r.index == 17 && r.bytes.size() == 2 && r.bytes[0] == 'e') out.push_back(128 + r.bytes[1]);
        return out;
    }
    // Lists the units through a device manager of the test's own.
    std::vector<DeviceListEntry> listed() {
        std::vector<DeviceListEntry> out;
        call([&] {
            OrvixDeviceManager m;
            if (!m.registerApplication("test", "1")) return;
            for (int i = 0; i < 20 && m.getEntryCount() < 1; ++i)
                m.refresh();
            for (int i = 0; i < m.getEntryCount(); ++i)
                out.push_back(*m.getEntry(i));
        });
        return out;
    }

    bool installLightPackage() {
        if (!firmware_package::installGenerated()) return false;
        OrvixFirmwarePack generated;
        return generated.load() && firmware_package::install(lightPackage(generated));
    }

    std::unique_ptr<CFirmwareUpdateManager> manager;
    // Fed by runProgram at every tick, as the headless program's user thread feeds it.
    updater::HeadlessConsole* console = nullptr;
    win32::ScriptedDialogService script;
    HANDLE ui = nullptr;
    HWND dialog = nullptr;
};

TEST_F(UpdaterTest, FourUnitsAreRewrittenAtOnceAndComeBackWithThePackagesSystem) {
    ASSERT_TRUE(installLightPackage());
    OrvixFirmwarePack pack;
    ASSERT_TRUE(pack.load());
    auto nxA = olderUnit(sim::Model::Nx, 1, 200);
    auto nxB = olderUnit(sim::Model::Nx, 2, 0);
    makeUserBankC(*nxB);
    auto nx2 = olderUnit(sim::Model::Nx2, 1, 0, sim::Mode::BootLoader);
    auto brio = olderUnit(sim::Model::Brio, 1, 0);
    const std::vector<std::shared_ptr<sim::Synthesizer>> units = {nxA, nxB, nx2, brio};
    const Bytes userPage = flashBytes(*nxB, 196 * kBank + 0x40, 32);
    std::vector<int> counters;
    for (auto& u : units) {
        const Bytes a = flashBytes(*u, sim::kOldInformationBlockAddress + 79, 2);
        const Bytes b = flashBytes(*u, sim::kInformationBlockAddress + 79, 2);
        counters.push_back(std::max(a[0] << 8 | a[1], b[0] << 8 | b[1]));
        plug(u);
    }

    testing::internal::CaptureStdout();
    const std::vector<Seen> seen = runProgram();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("FUM: ---- start ----"), std::string::npos);

    // The dialog's status line. "Configuring Orvix NX...." lasts one step and may fall between
    // two looks; the label shows "Status:" until the timer's first tick.
    std::vector<std::string> shown = texts(seen);
    std::erase(shown, "Configuring Orvix NX....");
    std::erase(shown, "");
    EXPECT_EQ(shown, (std::vector<std::string>{"Scanning for Orvix NX", "Found 4 Orvix NX, switching to Update Mode",
                                               "Updating 3 Orvix NX and 1 Orvix NX Brio", "Updates finished"}));
    EXPECT_EQ(seen.back().status, kStatusFinished);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return s.status == kStatusUpdating; }));
    EXPECT_TRUE(script.isEnabled(dialog, IDCANCEL));
    EXPECT_TRUE(script.hasFocus(dialog, IDCANCEL));
    EXPECT_EQ(script.barPosition(dialog, kProgressBar), script.barHigh(dialog, kProgressBar));
    expectDialogImage("finished");
    EXPECT_EQ(finishProgram(), 0);

    // The four threads wrote at once: every unit's first page write comes before every unit's last.
    int64_t latestFirst = 0, earliestLast = INT64_MAX;
    for (auto& u : units) {
        int64_t first = -1, last = -1;
        for (const auto& r : u->hardware()->requestLog())
            if (r.index == 17 && !r.bytes.empty() && r.bytes[0] == 'w') {
                if (first < 0) first = r.timeNs;
                last = r.timeNs;
            }
        ASSERT_GE(first, 0);
        latestFirst = std::max(latestFirst, first);
        earliestLast = std::min(earliestLast, last);
    }
    EXPECT_LT(latestFirst, earliestLast);

    const std::vector<uint32_t> changedRom = {200, 0, 0, 0};
    for (size_t i = 0; i < units.size(); ++i) {
        auto& u = *units[i];
        SCOPED_TRACE(u.config().serial);
        const int model = sim::modelInfo(u.config().model).packageModel;
        for (int bank = 128; bank <= 253; ++bank) {
            const uint8_t* block = pack.findBlock(model, bank);
            if (!block) continue;
            Bytes expected(block, block + kBank);
            if (bank == 129) // copy A of the information block sits at its end
                std::copy_n(flashBytes(u, sim::kInformationBlockAddress, 96).begin(), 96, expected.begin() + 0x7FA0);
            if (&u == nxB.get() && bank == 196)
                std::copy(userPage.begin(), userPage.end(), expected.begin() + 0x40);
            EXPECT_TRUE(flashBytes(u, bank * kBank, kBank) == expected) << "bank " << bank;
        }
        Bytes record(32, 0xFF);
        record[0] = 0x00;
        EXPECT_EQ(flashBytes(u, 191 * kBank, 32), record);
        const Bytes a = flashBytes(u, sim::kOldInformationBlockAddress, 96);
        const Bytes b = flashBytes(u, sim::kInformationBlockAddress, 96);
        EXPECT_EQ(a, b);
        EXPECT_EQ(b[79] << 8 | b[80], counters[i] + 1);

        // Only the firmware, the changed ROM pair, the record and the information block were erased.
        std::vector<int> expectedErases = {190, 254, 128};
        if (changedRom[i]) expectedErases.push_back(static_cast<int>(changedRom[i] & ~1u));
        expectedErases.push_back(190);
        EXPECT_EQ(erasedPairs(u), expectedErases);
    }

    // Back in their operating systems, listed with the package's.
    run(3000ms);
    const std::vector<DeviceListEntry> entries = listed();
    ASSERT_EQ(entries.size(), 4u);
    for (const DeviceListEntry& e : entries) {
        SCOPED_TRACE(e.serialNumber);
        EXPECT_EQ(e.status, DeviceListEntry::kReady);
        EXPECT_STREQ(e.osVersionText, pack.getVersionText(e.model->modelId));
        EXPECT_EQ(e.osVersion, pack.getOsVersion(e.model->modelId));
        const std::string log = readFile("{DOCUMENTS}/Ardent Derad/Orvix NX/Firmwareupdate " + std::string(e.modelName) +
                                         " (" + e.serialNumber + ").txt");
        EXPECT_NE(log.find("---- beginning new update procedure\r\n"), std::string::npos);
        EXPECT_NE(log.find("skipping bank 192+193 since CRC is intact\r\n"), std::string::npos);
        EXPECT_EQ(log.find("(fatal error state)"), std::string::npos);
        if (e.serialNumber == nxB->config().serial)
            EXPECT_NE(log.find("signature: detected: .......................C..\r\n"), std::string::npos);
    }
    const std::string programLog = readFile(CFirmwareUpdateManager::kProgramLogPath);
    EXPECT_EQ(programLog.rfind("---- start ----\r\n", 0), 0u);
    EXPECT_NE(programLog.find("Updates finished\r\n"), std::string::npos);
}

// A unit plugged ready in its operating system while the run reboots its units and waits for their
// boot loaders was not rebooted by this run: it is not collected, the rebooted unit alone is updated.
// The console of a headless run beside the dialog: the unit rewritten is named with its progress at
// every tenth (its user bank kept counts as done) and its end; the unit found up to date beside it
// is never said to be switched, updated or finished, and its rewritten neighbour's lines do not
// count it.
TEST_F(UpdaterTest, TheConsoleSaysTheRewrittenUnitAtEveryTenthAndNotTheOneUpToDate) {
    ASSERT_TRUE(installLightPackage());
    auto nx = olderUnit(sim::Model::Nx, 1, 200);
    makeUserBankC(*nx);
    auto brio = unit(sim::Model::Brio, 1);
    plug(nx);
    plug(brio);
    std::vector<std::string> said;
    updater::HeadlessConsole headless([&said](const std::string& line) { said.push_back(line); });
    console = &headless;
    runProgram();
    console = nullptr;
    EXPECT_EQ(finishProgram(), 0);
    // The units restart their systems before the machine goes: the end of the test does not wait
    // on virtual time for a start that nobody moves the clock for.
    run(3000ms);
    std::erase(said, "still at work");
    const std::string name = "Orvix NX (serial " + sim::defaultSerial(sim::Model::Nx, 1) + ")";
    std::vector<std::string> expected = {"Scanning for Orvix NX", "Updating " + name};
    for (int tenth = 1; tenth <= 9; ++tenth)
        expected.push_back(name + ": " + std::to_string(tenth * 10) + " %");
    expected.insert(expected.end(), {name + ": updated", "Updates finished"});
    EXPECT_EQ(said, expected);
    EXPECT_EQ(updater::lastUpToDateCount(), 1);
}

TEST_F(UpdaterTest, AUnitArrivingInNormalModeDuringTheRebootWaitIsNotCollected) {
    ASSERT_TRUE(installLightPackage());
    auto nx = olderUnit(sim::Model::Nx, 1, 0);
    plug(nx);
    auto newcomer = unit(sim::Model::Nx, 2);
    testing::internal::CaptureStdout();
    manager = std::make_unique<CFirmwareUpdateManager>();
    ASSERT_TRUE(manager->start());
    bool plugged = false;
    for (auto t = 0ms; t < 900s && !manager->isFinished(); t += 100ms) {
        clock().advance(100ms);
        settle();
        if (!plugged && manager->getStep() == RebootDevices) {
            plug(newcomer);
            plugged = true;
        }
        if (manager->getStatus() == kStatusNotFound || manager->getStep() == Done) manager->stop();
    }
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(plugged);
    ASSERT_TRUE(manager->isFinished());
    EXPECT_EQ(manager->statusTextCopy(), "Updates finished");
    EXPECT_NE(deviceLog(nx->config().serial).find("---- beginning new update procedure"), std::string::npos);
    EXPECT_EQ(deviceLog(newcomer->config().serial), "") << "the newcomer was taken for a rebooted unit";
    const std::string programLog = readFile(CFirmwareUpdateManager::kProgramLogPath);
    EXPECT_EQ(programLog.find(newcomer->config().serial), std::string::npos);
}

// An end asked while the units switch to Update Mode (Ctrl-C) waits for the one switching, starts no
// update, switches no other unit and sends the one back to its system: nothing is erased, and the
// run ends as soon as that is done.
TEST_F(UpdaterTest, AnEndAskedWhileUnitsSwitchStartsNoUpdateAndSendsThemBack) {
    ASSERT_TRUE(installLightPackage());
    auto first = olderUnit(sim::Model::Nx, 1, 0);
    auto second = olderUnit(sim::Model::Nx, 2, 0);
    plug(first);
    plug(second);
    testing::internal::CaptureStdout();
    manager = std::make_unique<CFirmwareUpdateManager>();
    ASSERT_TRUE(manager->start());
    bool asked = false;
    for (auto t = 0ms; t < 900s && !manager->isFinished(); t += 100ms) {
        clock().advance(100ms);
        settle();
        // After the first unit's reboot, before the second's.
        if (!asked && manager->getStatus() == kStatusRebooting) {
            manager->requestEnd();
            asked = true;
        }
        if (manager->getStatus() == kStatusNotFound || manager->getStep() == Done) manager->stop();
    }
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(manager->isFinished());
    EXPECT_EQ(manager->getStatus(), kStatusNothingToUpdate);
    EXPECT_TRUE(erasedPairs(*first).empty());
    EXPECT_TRUE(erasedPairs(*second).empty());
    const std::string programLog = readFile(CFirmwareUpdateManager::kProgramLogPath);
    EXPECT_NE(programLog.find("Ending: the devices not restarted yet are left as they are"),
              std::string::npos);
    EXPECT_NE(programLog.find("Ending: no update started"), std::string::npos);
    run(3000ms); // the unit that switched restarts its operating system
    const std::vector<DeviceListEntry> units = listed();
    ASSERT_EQ(units.size(), 2u);
    for (const DeviceListEntry& e : units)
        EXPECT_FALSE(e.inBootLoader) << e.serialNumber << " left in its boot loader";
}

// Once the unit took the command `trigger`, it either leaves the bus at the next command but one
// or answers wrong checksums from then on.
void afterCommand(sim::Hardware& hardware, Bytes trigger, bool unplug) {
    hardware.setCommandHook(1, false, [trigger, unplug](sim::Hardware& h) {
        if (h.lastRequestBytes() != trigger) {
            afterCommand(h, trigger, unplug);
        } else if (unplug) {
            h.setCommandHook(1, true);
        } else {
            sim::UnitFaults f;
            f.wrongChecksum = true;
            h.setFaults(f);
        }
    });
}

// Pulled out in the middle of its update, a unit fails alone; plugged back in its boot loader, a
// second run finds its last update failed and rewrites it.
TEST_F(UpdaterTest, AUnitPulledOutFailsAloneAndTheNextRunRewritesIt) {
    ASSERT_TRUE(installLightPackage());
    OrvixFirmwarePack pack;
    ASSERT_TRUE(pack.load());
    auto nx = olderUnit(sim::Model::Nx, 1, 0);
    auto brio = olderUnit(sim::Model::Brio, 1, 0);
    plug(nx);
    plug(brio);
    afterCommand(*brio->hardware(), Bytes{'e', 0}, true); // pulled out while its firmware is written
    testing::internal::CaptureStdout();
    std::vector<Seen> seen = runManager();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen.back().status, kStatusFinished);
    EXPECT_EQ(seen.back().text, "Update failed on 1 of 2 Orvix NX");
    Bytes record(32, 0xFF);
    record[0] = 0x00;
    EXPECT_EQ(flashBytes(*nx, 191 * kBank, 32), record);
    EXPECT_EQ(flashBytes(*brio, 191 * kBank, 32), Bytes(32, 0xFF)) << "erased when the update began";

    run(3000ms); // the other unit restarts its operating system
    sim::UnitConfig config = brio->config();
    config.mode = sim::Mode::BootLoader;
    auto back = std::make_shared<sim::Synthesizer>(config, nullptr, brio->hardware());
    plug(back);
    call([this] { manager.reset(); });
    testing::internal::CaptureStdout();
    seen = runManager();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen.back().text, "Updates finished");
    EXPECT_EQ(flashBytes(*back, 191 * kBank, 32), record);
    const uint8_t* firmware = pack.findBlock(1, 128);
    EXPECT_TRUE(flashBytes(*back, 128 * kBank, kBank) == Bytes(firmware, firmware + kBank));
    const std::string log = deviceLog(config.serial);
    EXPECT_NE(log.find("INFO: Orvix last update failed"), std::string::npos);
    EXPECT_NE(deviceLog(nx->config().serial).find("INFO: Device is up to date \r\n"), std::string::npos);
}

TEST_F(UpdaterTest, AChecksumFaultOnAnOsBankFailsThatUnitsFirmware) {
    ASSERT_TRUE(installLightPackage());
    auto nx = olderUnit(sim::Model::Nx, 1, 0);
    auto brio = olderUnit(sim::Model::Brio, 1, 0);
    plug(nx);
    plug(brio);
    afterCommand(*nx->hardware(), Bytes{'e', 0}, false);
    testing::internal::CaptureStdout();
    const std::vector<Seen> seen = runManager();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen.back().text, "Update failed on 1 of 2 Orvix NX");
    const std::string log = deviceLog(nx->config().serial);
    EXPECT_NE(log.find("OK: DIB valid"), std::string::npos);
    EXPECT_NE(log.find("ERR: CRC error for p1\r\nERR: Firmware could not be written (fatal error state)"),
              std::string::npos);
    EXPECT_EQ(erasedPairs(*nx), (std::vector<int>{190, 254, 128})) << "nothing after the failed pair";
}

// Units the procedure could not check, or that another program holds, are never touched.
TEST_F(UpdaterTest, UnitsThatCannotBeUpdatedSafelyAreLeftAlone) {
    ASSERT_TRUE(installLightPackage());
    sim::UnitConfig old;
    old.mode = sim::Mode::BootLoader;
    old.bootLoaderVersion = 256;
    old.serial = sim::defaultSerial(sim::Model::Nx, 1);
    old.osVersion = 200;
    auto unit = std::make_shared<sim::Synthesizer>(old);
    plug(unit);
    testing::internal::CaptureStdout();
    std::vector<Seen> seen = runManager();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen.back().text, "Update failed on 1 of 1 Orvix NX");
    EXPECT_TRUE(erasedPairs(*unit).empty());

    // Another program, a process of its own, holds the units.
    call([this] { manager.reset(); });
    unit->hardware()->clearRequestLog();
    int reportFd = -1;
    pid_t holder = startHolder(&reportFd);
    ASSERT_GT(holder, 0);
    ASSERT_EQ(readReport(reportFd), "registered");
    testing::internal::CaptureStdout();
    seen = runManager();
    testing::internal::GetCapturedStdout();
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(reportFd);
    EXPECT_EQ(seen.back().status, kStatusInUse);
    EXPECT_EQ(seen.back().text, "Device in use");
    EXPECT_TRUE(unit->hardware()->requestLog().empty());
}

// The other program: registers as the manager of the units on the calling test's ORVIX_ROOT (a
// machine of its own, no units, real clock), reports, and stays until it is killed.
TEST(UpdaterHolder, DISABLED_Hold) {
    const char* root = std::getenv("ORVIX_UPDATER_HOLDER_ROOT");
    ASSERT_NE(root, nullptr);
    setenv("ORVIX_ROOT", root, 1);
    const int fd = std::atoi(std::getenv("ORVIX_UPDATER_HOLDER_REPORT"));
    OrvixDeviceManager manager;
    ClientThread thread;
    std::atomic<bool> ok{false};
    auto done = thread.post([&] { ok = manager.registerApplication("Orvix Control Center", "1.0"); });
    while (!done->load())
        usleep(1000);
    const std::string report = ok ? "registered\n" : "refused\n";
    (void)!write(fd, report.data(), report.size());
    for (;;)
        pause();
}

TEST_F(UpdaterTest, AnUnreadablePackageStopsBeforeAnyReboot) {
    auto nx = unit(sim::Model::Nx, 1);
    plug(nx);
    testing::internal::CaptureStdout();
    const std::vector<Seen> seen = runManager();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("WARNING: UNABLE TO LOAD FIRMWARE PACKAGE*****"), std::string::npos);
    EXPECT_EQ(seen.back().status, kStatusNotFound);
    EXPECT_EQ(seen.back().text, "Firmware package could not be loaded");
    EXPECT_TRUE(nx->hardware()->requestLog().empty());
}

TEST_F(UpdaterTest, NoUnitOrOneThatIgnoresTheRebootEndsWithStatus14) {
    ASSERT_TRUE(installLightPackage());
    testing::internal::CaptureStdout();
    std::vector<Seen> seen = runManager();
    testing::internal::GetCapturedStdout();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2].status, kStatusNothingToUpdate);
    EXPECT_EQ(seen.back().status, kStatusNotFound);
    EXPECT_EQ(seen.back().text, "No Orvix NX can be found.");
    EXPECT_GE(seen.back().ms - seen[seen.size() - 2].ms, 5000);

    call([this] { manager.reset(); });
    auto deaf = unit(sim::Model::Nx, 1);
    sim::UnitFaults faults;
    faults.rebootIgnored = true;
    deaf->hardware()->setFaults(faults);
    plug(deaf);
    testing::internal::CaptureStdout();
    seen = runManager();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen.back().status, kStatusNotFound);
    EXPECT_EQ(seen.back().text, "Devices could not be rebooted");
    const auto restart = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.status == kStatusRestart && s.ms > 0; });
    ASSERT_NE(restart, seen.end());
    EXPECT_GE(seen.back().ms - restart->ms, 30000);
    EXPECT_NE(console.find("Not all devices rebooted, retrying"), std::string::npos);
    EXPECT_NE(console.find("Not all devices rebooted, giving up"), std::string::npos);
}

} // namespace
} // namespace clienttest
