// The process-wide device manager through the real driver and virtual units on the virtual clock:
// listing and identification, the trip into the boot loader and back, bank checksums against the
// generated firmware package, and two programs sharing one machine's registration block and
// device mutex.
#include "ClientSupport.h"

#include "base/SharedMemory.h"
#include "device/BootLoaderProtocol.h"
#include "device/HVDeviceProxy.h"
#include "device/LastConfigResult.h"
#include "device/OrvixDeviceManager.h"
#include "device/OrvixFirmwarePack.h"
#include "device/UnitSerial.h"
#include "model/ModelDescriptor.h"
#include "platform/win32/Registry.h"
#include "sim/FactoryData.h"
#include "sim/Hardware.h"
#include "tests/support/TestSupport.h"
#include "tools/firmware/GeneratedPackage.h"

#include <csignal>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace clienttest {

// Stays outside the unnamed namespace below. Declared inside it, this would name a different
// function with internal linkage.
bool holdNamedMutex(const std::string& name);

namespace {

using Bytes = std::vector<uint8_t>;

class DeviceManagerTest : public ClientTest {
protected:
    void TearDown() override {
        // The manager goes first, through call, while the base fixture is still up. Left to the
        // member's own destructor, it would be destroyed only after ClientTest::TearDown had
        // finished.
        if (manager) call([this] { manager.reset(); });
        ClientTest::TearDown();
    }
    std::shared_ptr<sim::Synthesizer> unitWith(const sim::UnitConfig& config) {
        return std::make_shared<sim::Synthesizer>(config);
    }
    // Creates the manager on first use. In each test that first use sits inside a call, so
    // construction runs there too and not in the test body.
    OrvixDeviceManager& mgr() {
        if (!manager) manager = std::make_unique<OrvixDeviceManager>();
        return *manager;
    }
    // Refreshes until `done` holds for the list.
    bool refreshUntil(const std::function<bool()>& done) {
        // Checks right after each refresh, so a list that is already right costs no clock time.
        // Otherwise 50 rounds of 100 ms give the units about five seconds to leave, arrive and be
        // identified.
        for (int i = 0; i < 50; ++i) {
            call([this] { mgr().refresh(); });
            if (done()) return true;
            run(100ms);
        }
        return false;
    }
    // Returns a copy, which stays readable after later refreshes change the list. An index without
    // an entry gives a default entry, so callers can compare fields without a null check.
    DeviceListEntry entry(int index = 0) {
        const DeviceListEntry* e = mgr().getEntry(index);
        return e ? *e : DeviceListEntry{};
    }

    std::unique_ptr<OrvixDeviceManager> manager;
};

TEST_F(DeviceManagerTest, UnitIsListedThenRebootedIntoItsBootLoaderWrittenAndBroughtBack) {
    auto unit = makeUnit("DD000000001");
    plug(unit);
    ASSERT_TRUE(call([&] { return mgr().registerApplication("Orvix Control", "5.1.7.00"); }));
    EXPECT_FALSE(call([&] { return mgr().registerApplication("again", "1"); }));
    // No refresh has been asked for yet: registering alone must have filled the list.
    ASSERT_EQ(mgr().getEntryCount(), 1);
    DeviceListEntry e = entry();
    EXPECT_EQ(e.status, DeviceListEntry::kReady);
    EXPECT_STREQ(e.displayName, "Orvix NX Plinth");
    EXPECT_STREQ(e.modelName, "Orvix NX Plinth");
    EXPECT_STREQ(e.serialNumber, "DD000000001");
    EXPECT_STREQ(e.osVersionText, "5.1.7.00");
    EXPECT_EQ(e.osVersion, 517);
    EXPECT_FALSE(e.inBootLoader);
    EXPECT_EQ(e.model, findModelDescriptor(0));
    EXPECT_EQ(e.romBankCount, 26);
    EXPECT_EQ(std::memcmp(e.flashSignature, "FLSH", 4), 0);
    EXPECT_TRUE(mgr().driverVersionsMatch());
    const int32_t revision = mgr().getListRevision();

    // Into the boot loader: the unit leaves and arrives in its other identity.
    testing::internal::CaptureStdout();
    // The result is saved before close, so the device is closed whether or not the reboot request
    // succeeded. A failed openDevice skips reboot.
    EXPECT_TRUE(call([&] {
        const bool ok = mgr().openDevice(e.device) && mgr().reboot();
        mgr().close();
        return ok;
    }));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("BOOT request result: okay"), std::string::npos);
    // The count is checked along with the status because the list may be empty while the unit
    // changes identity, and entry() would then return a default entry.
    ASSERT_TRUE(refreshUntil([&] {
        return mgr().getEntryCount() == 1 && entry().status == DeviceListEntry::kIdentifiedInBootLoader;
    }));
    // Copied again because e still describes the unit before its reboot, and openDevice below must
    // get the device from the current entry.
    e = entry();
    EXPECT_TRUE(e.inBootLoader);
    EXPECT_EQ(e.bootLoaderVersion, 0x0102);
    EXPECT_STREQ(e.serialNumber, "DD000000001");
    EXPECT_GT(mgr().getListRevision(), revision);

    // Erase a pair, write pages and read them back at the writer side's timings.
    Bytes page(32);
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>(0xC0 + i);
    // Empties the log so that the indices checked below count from the openDevice that follows.
    unit->hardware()->clearRequestLog();
    Bytes back(64);
    // The two pages meet at a bank boundary. 0x7FE0 + 32 = 0x8000 ends bank 200, and the second
    // page starts bank 201. The 64-byte read from 200 * 0x8000 + 0x7FE0 = 0x647FE0 crosses into
    // bank 201 at 0x648000, so it also checks that flash addresses run on from bank to bank.
    ASSERT_TRUE(call([&] {
        return mgr().openDevice(e.device) && mgr().isInBootLoader() && mgr().erasePair(201) &&
               mgr().writePage(200, 0x7FE0, page.data()) && mgr().writePage(201, 0x0000, page.data()) &&
               mgr().readFlash(200 * 0x8000 + 0x7FE0, 64, back.data());
    }));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 32), page);
    EXPECT_EQ(Bytes(back.begin() + 32, back.end()), page);
    // Opening asked for the version first; then the erase, whose answer came before the first page
    // write.
    auto log = unit->hardware()->requestLog();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].bytes, (Bytes{0xFE, 0, 0, 0}));
    // erasePair was given 201, yet 200 is expected here: the mask drops bit 0, so both banks of a
    // pair give the same byte (200 and 201 both become 0x48). It drops bit 7 as well.
    EXPECT_EQ(log[1].bytes, (Bytes{'e', 200 & 0x7E}));
    EXPECT_EQ(log[2].bytes[0], 'w');
    // The erase is awaited for as long as the unit takes (400 ms here), not a fixed 500 ms more.
    EXPECT_GE(log[2].timeNs - log[1].timeNs, 400'000'000);
    EXPECT_LT(log[2].timeNs - log[1].timeNs, 500'000'000);
    EXPECT_GE(log[3].timeNs - log[2].timeNs, 5'000'000) << "the settle time";

    // Leaving brings the operating system back.
    ASSERT_TRUE(call([&] {
        const bool ok = mgr().sendLeaveCommand();
        mgr().close();
        return ok;
    }));
    ASSERT_TRUE(refreshUntil([&] { return mgr().getEntryCount() == 1 && entry().status == DeviceListEntry::kReady; }));
    EXPECT_FALSE(entry().inBootLoader);
    EXPECT_STREQ(entry().displayName, "Orvix NX Plinth");
}

TEST_F(DeviceManagerTest, RomBanksAnswerTheChecksumOfThePackage) {
    // The package has to be installed before load can find it. The unit below starts in its boot
    // loader, so this test needs no reboot.
    ASSERT_TRUE(firmware_package::installGenerated());
    OrvixFirmwarePack pack;
    ASSERT_TRUE(pack.load());
    sim::UnitConfig config;
    config.mode = sim::Mode::BootLoader;
    config.serial = "DR000000007";
    auto unit = unitWith(config);
    plug(unit);
    ASSERT_TRUE(call([&] { return mgr().registerApplication("Orvix Control Center", "1.0"); }));
    ASSERT_EQ(mgr().getEntryCount(), 1);
    ASSERT_EQ(entry().status, DeviceListEntry::kIdentifiedInBootLoader);
    std::vector<int> banks;
    for (int bank = 192; bank < 256; ++bank)
        if (pack.findBlock(0, bank)) banks.push_back(bank);
    // Of the 64 bank numbers tried, 52 have a block. The fixed count also keeps the comparison of
    // sums and expected from passing on two empty lists.
    ASSERT_EQ(banks.size(), 52u);
    std::vector<uint16_t> sums(banks.size()), expected(banks.size());
    for (size_t i = 0; i < banks.size(); ++i)
        expected[i] = bootloader::bankChecksum(pack.findBlock(0, banks[i]));
    // Stops at the first bank that fails. The device stays open on success, because the erase and
    // writes further down use the same opening; close comes only at the end of the test.
    ASSERT_TRUE(call([&] {
        if (!mgr().openDevice(entry().device)) return false;
        for (size_t i = 0; i < banks.size(); ++i)
            if (!mgr().readBankChecksum(static_cast<uint32_t>(banks[i]), &sums[i])) return false;
        return true;
    }));
    EXPECT_EQ(sums, expected);

    // A bank of 0x00..0xFF repeated, written through the protocol.
    ASSERT_TRUE(call([&] {
        if (!mgr().erasePair(250)) return false;
        uint8_t ramp[32];
        // The cast keeps the low byte of the offset, so the page at 0x20 holds 0x20..0x3F and the
        // one at 0x100 starts at 0x00 again: the pattern repeats every eight pages.
        for (uint32_t offset = 0; offset < bootloader::kBankSize; offset += 32) {
            for (uint32_t i = 0; i < 32; ++i)
                ramp[i] = static_cast<uint8_t>(offset + i);
            if (!mgr().writePage(250, offset, ramp)) return false;
        }
        return mgr().readBankChecksum(250, &sums[0]);
    }));
    // A literal, not a result of bootloader::bankChecksum, so this check does not lean on that
    // function as the comparison above does. Reusing sums[0] is fine because that comparison is
    // already done.
    EXPECT_EQ(sums[0], 0x806B);
    call([&] { mgr().close(); });
}

// Recognition and identification of every kind of unit, in one refresh.
TEST_F(DeviceManagerTest, EachKindOfUnitIsListedAsItsRulesSay) {
    EXPECT_EQ(unitserial::kKey, sim::kSerialKey) << "the factory and the programs share the key";
    // Each setup changes only what sets its unit apart from a default UnitConfig. The display and
    // model names are separate because a user name replaces only the first, as with "Studio B".
    struct Case {
        std::function<void(sim::UnitConfig&)> setup;
        int32_t status;
        const char* display;
        const char* model;
        const char* osText;
    };
    // Order matters: the extra checks below pick cases by index (1, 3, 6, 8 and 9), so a row
    // inserted in between shifts them.
    const std::vector<Case> cases = {
        {[](auto& c) { c.serial = "DK000000001"; }, 5, "Orvix NX Clavier", "Orvix NX Clavier", "5.1.7.00"},
        {[](auto& c) { c.serial = "DP000000002"; c.userName = "Studio B"; }, 5, "Studio B", "Orvix NX Tundra",
         "5.1.7.00"},
        {[](auto& c) { c.model = sim::Model::Nx2; c.serial = "ER000000003"; }, 5, "Orvix NX2", "Orvix NX2",
         "5.1.7.00"},
        {[](auto& c) { c.model = sim::Model::Brio; c.serial = "DT000000004"; c.infoBlock = sim::InfoBlock::OlderOnly; },
         5, "Orvix NX Brio", "Orvix NX Brio", "5.1.7.00"},
        {[](auto& c) { c.serial = "ES000000005"; }, 0, "Unknown Orvix NX", "Unknown Orvix NX", "5.1.7.00"},
        // Another generation's block does not count as one (its byte 64 is not 6 or 7).
        {[](auto& c) { c.serial = "XD000000006"; }, 3, "Old Firmware", "Orvix", "unknown"},
        {[](auto& c) { c.serial = "DR000000011"; c.infoBlock = sim::InfoBlock::None; }, 3, "Old Firmware", "Orvix", "unknown"},
        {[](auto& c) { c.serial = "DR000000012"; c.infoBlock = sim::InfoBlock::None; c.mode = sim::Mode::BootLoader; }, 0, "Unsupported Device",
         "Unknown", "unknown"},
        {[](auto& c) { c.serial = "DR000000009"; c.osInstalled = false; }, 5, "Orvix NX", "Orvix NX", "no NXOS"},
        {[](auto& c) { c.serial = "DR000000013"; c.product = "Orvix NX "; }, 0, "USB Orvix NX /Orvix", "Unknown Device", ""},
        {[](auto& c) { c.serial = "DS000000014"; c.model = sim::Model::Brio; c.bcdDevice = 0x0300; }, 0, "USB Orvix NX Brio/Orvix",
         "Unknown Device", ""},
    };
    // The root hub has eight ports: the units come in two rounds, the first leaving before the second.
    for (size_t begin = 0; begin < cases.size(); begin += 6) {
        // The eleven cases split into indices 0 to 5 and 6 to 10, so the second round expects five
        // entries.
        const size_t end = std::min(begin + 6, cases.size());
        std::vector<platform::usb::DeviceId> plugged;
        for (size_t i = begin; i < end; ++i) {
            sim::UnitConfig config;
            cases[i].setup(config);
            plugged.push_back(plug(unitWith(config)));
        }
        // Done once, in the first round and after its units are plugged. A second registration by
        // the same manager returns false, which would fail the assertion.
        if (begin == 0) ASSERT_TRUE(call([&] { return mgr().registerApplication("Orvix Control", "5.1.7.00"); }));
        ASSERT_TRUE(refreshUntil([&] {
            // The full count comes first; an entry still marked kRebuild has not got its final
            // status, so its fields must not be compared yet.
            if (mgr().getEntryCount() != static_cast<int>(end - begin)) return false;
            for (int k = 0; k < mgr().getEntryCount(); ++k)
                if (entry(k).status == DeviceListEntry::kRebuild) return false;
            return true;
        }));
        for (size_t i = begin; i < end; ++i) {
            // Relies on the list keeping the order of plugging: case 6, the first of the second
            // round, is entry 0.
            const DeviceListEntry e = entry(static_cast<int>(i - begin));
            EXPECT_EQ(e.status, cases[i].status) << i;
            EXPECT_STREQ(e.displayName, cases[i].display) << i;
            EXPECT_STREQ(e.modelName, cases[i].model) << i;
            EXPECT_STREQ(e.osVersionText, cases[i].osText) << i;
            if (i == 1) EXPECT_TRUE(e.hasUserName);
            if (i == 3) EXPECT_EQ(e.romBankCount, 4);
            if (i == 6) EXPECT_STREQ(e.message, "Firmware needs to be updated");
            if (i == 8) EXPECT_EQ(e.osVersion, 0);
            if (i == 9) EXPECT_STREQ(e.message, "The device was not recognized.");
        }
        for (auto id : plugged)
            platform::Machine::get().bus().unplug(id);
        // Gives the departures time to take effect, so that the next round's count does not
        // include these units.
        run(500ms);
    }

    // The driver's last configuration found too little bandwidth.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDriverServiceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    const uint32_t failed = 0xC0000001, usb = kUsbStatusNoBandwidth;
    RegSetValueExA(key, "LAST_CONFIG_RESULT", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&failed), 4);
    RegSetValueExA(key, "LAST_CONFIG_RESULT_USBD", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&usb), 4);
    RegCloseKey(key);
    EXPECT_TRUE(call([&] { return mgr().refresh(); }));
    EXPECT_TRUE(mgr().isConfigurationFailure());
}

// ---- Two programs on one machine ----

// Starts this test program again as a child running DeviceManagerChild.DISABLED_Run in `mode`, on
// the calling test's ORVIX_ROOT; it reports on `reportFd` and then stays until it is killed.
pid_t startChild(const std::string& mode, const std::string& argument, int* reportFd) {
    // The pipe carries the child's one-line report. The parent closes its copy of the write end;
    // otherwise a child that died early would leave readReport waiting forever instead of seeing
    // the end of the pipe.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid != 0) {
        close(fds[1]);
        *reportFd = fds[0];
        return pid;
    }
    close(fds[0]);
    // Survives the exec, so the child is killed even when a failed assertion ends the test before
    // kill9 is reached.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setenv("ORVIX_DEVMGR_CHILD", mode.c_str(), 1);
    setenv("ORVIX_DEVMGR_ARGUMENT", argument.c_str(), 1);
    setenv("ORVIX_DEVMGR_ROOT", testsupport::root().c_str(), 1);
    // The descriptor stays open across the exec, but the new program image has no other way to
    // learn its number.
    setenv("ORVIX_DEVMGR_REPORT", std::to_string(fds[1]).c_str(), 1);
    execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=DeviceManagerChild.DISABLED_Run",
          "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, and the closed pipe makes the parent read an empty report.
    _exit(127);
}

// Stops at the newline and not at the end of the pipe, because a living child keeps its end open.
// A child that dies first yields whatever arrived, possibly nothing.
std::string readReport(int fd) {
    std::string out;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        out += c;
    return out;
}

void kill9(pid_t& pid) {
    // Also covers a failed fork: kill with -1 would signal every process this one may signal.
    if (pid <= 0) return;
    // SIGKILL cannot be handled, so no destructor runs in the child and its registration or mutex
    // is left as a crash would leave it. waitpid then makes sure the process is gone before the
    // test goes on.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// The other program: registers as the manager of the units ("register") or holds a unit's device
// mutex ("mutex"), reports, and waits to be killed. Real clock, no units of its own.
TEST(DeviceManagerChild, DISABLED_Run) {
    const char* mode = std::getenv("ORVIX_DEVMGR_CHILD");
    ASSERT_NE(mode, nullptr);
    // Must precede the manager and the mutex, so that they are looked up under the calling test's
    // root.
    setenv("ORVIX_ROOT", std::getenv("ORVIX_DEVMGR_ROOT"), 1);
    const int fd = std::atoi(std::getenv("ORVIX_DEVMGR_REPORT"));
    std::string report;
    std::unique_ptr<OrvixDeviceManager> manager;
    std::unique_ptr<ClientThread> thread;
    if (std::string(mode) == "register") {
        manager = std::make_unique<OrvixDeviceManager>();
        thread = std::make_unique<ClientThread>();
        std::atomic<bool> ok{false};
        // ok is read only after done is set. The wait sleeps in real time, since no virtual clock
        // runs here.
        auto done = thread->post([&] { ok = manager->registerApplication("first program", "1.0"); });
        while (!done->load())
            usleep(1000);
        report = ok ? "registered" : "refused";
    } else {
        const std::string name = "HVDeviceMutex_" + std::string(std::getenv("ORVIX_DEVMGR_ARGUMENT"));
        report = holdNamedMutex(name) ? "holding" : "failed";
    }
    report += "\n";
    (void)!write(fd, report.data(), report.size());
    // Never returning keeps the manager, its thread or the mutex alive until the kill. The loop is
    // there because pause returns after a handled signal.
    for (;;)
        pause();
}

TEST_F(DeviceManagerTest, SecondProgramWaitsForTheFirstAndTakesOverWhenItDies) {
    auto unit = makeUnit("DD000000001");
    plug(unit);
    ASSERT_TRUE(call([&] { return oc_init(&client); }));
    // The id comes from the client library because this program's own manager will list nothing
    // while another one is registered.
    const int32_t id = call([&] { return oc_getDevice(&client, 0)->getDeviceId(); });

    int registerFd = -1, mutexFd = -1;
    pid_t first = startChild("register", "", &registerFd);
    ASSERT_GT(first, 0);
    // Waiting for the report fixes the order: the child is registered before this program tries.
    ASSERT_EQ(readReport(registerFd), "registered");

    EXPECT_FALSE(call([&] { return mgr().registerApplication("second program", "2.0"); }));
    EXPECT_TRUE(mgr().isAnotherProgramMaster());
    // A third program holds the unit's device mutex from now on.
    pid_t holder = startChild("mutex", std::to_string(id), &mutexFd);
    ASSERT_GT(holder, 0);
    ASSERT_EQ(readReport(mutexFd), "holding");
    call([&] { mgr().refresh(); });
    EXPECT_EQ(mgr().getEntryCount(), 0);
    DeviceListEntry got{};
    EXPECT_FALSE(mgr().claimDevice(this, 0, &got));
    EXPECT_FALSE(mgr().isRegistered());

    // The first program dies; the next refresh registers, and identification waits for the unit's
    // mutex until its holder is gone too.
    kill9(first);
    // Posted instead of called: refresh blocks on the mutex, and the test body has to stay free to
    // kill its holder.
    auto refreshed = thread().post([&] { mgr().refresh(); });
    run(3000ms);
    EXPECT_FALSE(refreshed->load()) << "identification waits for the device mutex";
    // Already true while refresh is still blocked, so registration comes before identification.
    EXPECT_TRUE(mgr().isRegistered());
    kill9(holder);
    ASSERT_TRUE(runUntil([&] { return refreshed->load(); }, 20000ms));
    ASSERT_EQ(mgr().getEntryCount(), 1);
    EXPECT_EQ(entry().status, DeviceListEntry::kReady);
    EXPECT_TRUE(mgr().claimDevice(this, 0, &got));
    EXPECT_FALSE(mgr().isAnotherProgramMaster());

    Ardent::Threading::IPC::SharedMemory block(kRegistrationBlockName, kRegistrationBlockSize);
    // Shows that the name opened the block already in use, not a fresh one.
    ASSERT_TRUE(block.alreadyExisted());
    DeviceManagerRegistration record;
    std::memcpy(&record, block.view(), sizeof record);
    EXPECT_EQ(record.recordSize, 264u);
    EXPECT_EQ(record.version, 1u);
    // These strings were passed to the registerApplication that was refused. The manager kept them
    // and used them when a later refresh registered it.
    EXPECT_STREQ(record.applicationName, "second program");
    EXPECT_STREQ(record.applicationDetail, "2.0");
    close(registerFd);
    close(mutexFd);
}

} // namespace
} // namespace clienttest

