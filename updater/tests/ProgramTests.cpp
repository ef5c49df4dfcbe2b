// The program's dialog over a manager: the status line, the bar and the Cancel button follow the
// manager's state at each 100 ms tick of the user-interface timer; Finish replaces Cancel once
// the manager's thread has ended. Headless images of the dialog equal the stored ones
// (ORVIX_UPDATE_GOLDEN=1 writes them anew).
#include "base/Paths.h"
#include "platform/clock/Clock.h"
#include "platform/gui/DialogRenderer.h"
#include "platform/win32/ScriptedDialogService.h"
#include "platform/win32/tests/Win32TestSupport.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestSupport.h"
#include "updater/CFirmwareUpdateManager.h"
#include "updater/LogFile.h"
#include "updater/UpdaterProgram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using VSTGUI::CBitmap;

// A manager whose state the test sets; its thread ends when asked to stop or told to finish.
class ScriptedManager : public CFirmwareUpdateManager {
public:
    void show(int32_t status, const std::string& text, int32_t current, int32_t total) {
        std::lock_guard<std::mutex> lk(m_);
        next_ = State{status, text, current, total};
        pending_ = true;
    }
    void finish() { finish_ = true; }

    int run() override {
        while (!isStopRequested() && !finish_) {
            {
                std::lock_guard<std::mutex> lk(m_);
                if (pending_) {
                    setStatus(next_.status);
                    setStatusText(next_.text);
                    setTicks(next_.current, next_.total);
                    pending_ = false;
                }
            }
            platform::Clock::get().sleepFor(10ms);
        }
        return 0;
    }

private:
    struct State {
        int32_t status = 0;
        std::string text;
        int32_t current = 0, total = 100;
    };
    std::mutex m_;
    State next_;
    bool pending_ = false;
    std::atomic<bool> finish_{false};
};

CBitmap* readPNG(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto* b = new CBitmap(0, 0);
    if (!b->loadPNG(bytes.data(), bytes.size())) {
        b->forget();
        return nullptr;
    }
    return b;
}

class UpdaterProgram : public testing::Test {
protected:
    void SetUp() override {
        std::string folder;
        ASSERT_TRUE(Ardent::expandFolderMacros(folder, "{DOCUMENTS}/Ardent Derad/Orvix NX"));
        std::filesystem::create_directories(folder);
    }

    // Runs the program on a user-interface thread of its own, with `manager` or the real one.
    void start(CFirmwareUpdateManager* manager = nullptr) {
        ui_ = win32test::startThread([this, manager]() -> DWORD {
            result_ = manager ? updaterMainWith(nullptr, manager) : updaterMain(nullptr);
            return 0;
        });
        clock_.clock().settle();
        dialog_ = script_.find(kUpdaterCaption);
        ASSERT_NE(dialog_, nullptr);
    }
    void tick() {
        clock_.clock().advance(std::chrono::milliseconds(kProgressTimerMs));
        clock_.clock().settle();
    }
    // Presses the button and lets the program end (the manager's loop notices a stop at its next
    // tick); the program's result.
    int end(int button = IDCANCEL) {
        EXPECT_TRUE(script_.press(dialog_, button));
        for (int i = 0; i < 20 && WaitForSingleObject(ui_, 0) != WAIT_OBJECT_0; ++i)
            tick();
        win32test::join(ui_);
        return result_;
    }
    void expectImage(const std::string& name) {
        CBitmap* image = VSTGUI::DialogRenderer::render(dialog_);
        ASSERT_NE(image, nullptr);
        const std::string golden = std::string(ORVIX_SOURCE_DIR) + "/updater/tests/golden/" + name + ".png";
        if (const char* update = std::getenv("ORVIX_UPDATE_GOLDEN"); update && *update == '1')
            image->writePNG(golden);
        CBitmap* expected = readPNG(golden);
        ASSERT_NE(expected, nullptr) << golden;
        long diff = image->getWidth() == expected->getWidth() && image->getHeight() == expected->getHeight() ? 0 : -1;
        for (int y = 0; diff >= 0 && y < image->getHeight(); ++y)
            for (int x = 0; x < image->getWidth(); ++x)
                if (image->getPixel(x, y) != expected->getPixel(x, y)) ++diff;
        EXPECT_EQ(diff, 0) << name;
        if (diff) image->writePNG(testsupport::root() + "/" + name + ".png");
        image->forget();
        expected->forget();
    }

    platform::Clock::VirtualScope clock_;
    VSTGUI::DialogRenderer renderer_;
    win32::ScriptedDialogService script_;
    HANDLE ui_ = nullptr;
    std::atomic<int> result_{-1};
    HWND dialog_ = nullptr;
};

TEST_F(UpdaterProgram, TheDialogFollowsTheManagerAndFinishEndsTheProgram) {
    auto* manager = new ScriptedManager;
    start(manager);
    win32::DialogSnapshot s = script_.snapshot(dialog_);
    EXPECT_EQ(s.width, 500);
    EXPECT_EQ(s.height, 192);
    EXPECT_EQ(script_.text(dialog_, kStatusLabel), "Status:");
    EXPECT_EQ(s.controls.back().image, "BITMAP/129");

    // Cancel is disabled exactly while units reboot and update.
    struct {
        int32_t status;
        bool cancel;
    } states[] = {{1, true}, {2, false}, {3, false}, {4, false}, {5, false}, {6, false}, {7, true}, {11, true}, {0, true}};
    for (auto& state : states) {
        manager->show(state.status, "status " + std::to_string(state.status), state.status, 20);
        tick();
        tick(); // the manager sets it at one tick, the timer copies it at the next at the latest
        EXPECT_EQ(script_.isEnabled(dialog_, IDCANCEL), state.cancel) << "status " << state.status;
        EXPECT_EQ(script_.text(dialog_, kStatusLabel), "status " + std::to_string(state.status));
        EXPECT_EQ(script_.barPosition(dialog_, kProgressBar), state.status);
        EXPECT_EQ(script_.barHigh(dialog_, kProgressBar), 20);
        EXPECT_EQ(updater::lastStatusSeen(), state.status);
    }
    EXPECT_FALSE(script_.press(dialog_, 999));

    manager->show(kStatusScanning, "Scanning for Orvix NX", 1, 5);
    tick();
    tick();
    expectImage("scanning");
    manager->show(kStatusUpdating, "Updating 3 Orvix NX and 1 Orvix NX Brio", 40, 120);
    tick();
    tick();
    EXPECT_FALSE(script_.press(dialog_, IDCANCEL)) << "disabled while updating";
    expectImage("updating");

    manager->show(kStatusFinished, "Updates finished", 100, 120);
    tick();
    manager->finish();
    tick();
    tick();
    EXPECT_EQ(updater::currentManager(), nullptr) << "destroyed once its thread ended";
    EXPECT_EQ(script_.text(dialog_, IDCANCEL), "Finish");
    EXPECT_TRUE(script_.isEnabled(dialog_, IDCANCEL));
    EXPECT_TRUE(script_.hasFocus(dialog_, IDCANCEL));
    EXPECT_EQ(script_.barPosition(dialog_, kProgressBar), 120);
    EXPECT_EQ(script_.snapshot(dialog_).control(IDCANCEL)->hotKey, VK_RETURN);
    expectImage("finished");
    tick();
    EXPECT_TRUE(IsWindow(dialog_)) << "the dialog waits for the user";
    EXPECT_TRUE(script_.pressKey(dialog_, VK_RETURN));
    for (int i = 0; i < 5 && WaitForSingleObject(ui_, 0) != WAIT_OBJECT_0; ++i)
        tick();
    win32test::join(ui_);
    EXPECT_EQ(result_.load(), 0);
    EXPECT_TRUE(win32::openDialogs().empty());
}

TEST_F(UpdaterProgram, StatusesThatEndTheRunStopTheManagerAndOthersWaitForCancel) {
    // 14 stops the manager: Finish appears. The package cannot be loaded here, which ends the real
    // manager's run with 14 in its first step.
    start();
    for (int i = 0; i < 5 && script_.text(dialog_, IDCANCEL) != "Finish"; ++i)
        tick();
    EXPECT_EQ(script_.text(dialog_, kStatusLabel), "Firmware package could not be loaded");
    EXPECT_EQ(script_.text(dialog_, IDCANCEL), "Finish");
    expectImage("no-package");
    EXPECT_EQ(end(), 0);

    // 11 rests: the manager keeps running, Cancel stays Cancel until pressed.
    auto* manager = new ScriptedManager;
    start(manager);
    manager->show(kStatusInUse, "Device in use", 0, 5);
    for (int i = 0; i < 10; ++i)
        tick();
    EXPECT_EQ(script_.text(dialog_, IDCANCEL), "Cancel");
    EXPECT_TRUE(script_.isEnabled(dialog_, IDCANCEL));
    EXPECT_EQ(updater::currentManager(), manager);
    EXPECT_FALSE(manager->isFinished());
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(updater::currentManager(), nullptr);
}

// Ctrl-C while units are switched or rewritten: the button is not pressed, the manager is told to
// start nothing new, and a line below the bar says what the run waits for; once the run is over
// the button is pressed and the program ends.
TEST_F(UpdaterProgram, AnEndAskedWhileUnitsAreAtWorkSaysWhatItWaitsForAndComesOnceTheyAreDone) {
    auto* manager = new ScriptedManager;
    start(manager);
    manager->show(kStatusWaiting, "Found 1 Orvix NX, switching to Update Mode", 3, 7);
    tick();
    tick();
    EXPECT_EQ(GetDlgItem(dialog_, kEndingNote), nullptr) << "no note before an end is asked";
    updater::requestEnd();
    tick();
    EXPECT_TRUE(manager->isEndRequested());
    EXPECT_EQ(script_.text(dialog_, kEndingNote), "Reflash ends once the units are back from Update Mode");
    manager->show(kStatusUpdating, "Updating 2 Orvix NX", 10, 200);
    tick();
    tick();
    EXPECT_EQ(script_.text(dialog_, kEndingNote), "Reflash ends once the updates under way are finished");
    expectImage("ending");
    EXPECT_EQ(WaitForSingleObject(ui_, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "ended while units were at work";
    manager->show(kStatusFinished, "Updates finished", 200, 200);
    manager->finish();
    for (int i = 0; i < 20 && WaitForSingleObject(ui_, 0) != WAIT_OBJECT_0; ++i)
        tick();
    win32test::join(ui_);
    EXPECT_EQ(result_.load(), 0);
}

// What the console and the dialog say a run asked to end waits for, for one unit and for three.
TEST(UpdaterEnding, NamesWhatTheRunWaitsForForOneUnitAndForSeveral) {
    const auto unit = [](const char* serial, bool rewriting, bool finished) {
        UpdateUnitReport r;
        r.model = "Orvix NX";
        r.serial = serial;
        r.rewriting = rewriting;
        r.finished = finished;
        return r;
    };
    const std::vector<UpdateUnitReport> one = {unit("DR1", true, false), unit("DR2", false, true)};
    const std::vector<UpdateUnitReport> three = {unit("DR1", true, false), unit("DR2", true, false),
                                                 unit("DR3", true, false), unit("DR4", true, true)};
    EXPECT_EQ(updater::endingWaitsFor(kStatusUpdating, one), "Orvix NX (serial DR1) is rewritten");
    EXPECT_EQ(updater::endingWaitsFor(kStatusUpdating, three),
              "Orvix NX (serial DR1), Orvix NX (serial DR2) and Orvix NX (serial DR3) are rewritten");
    EXPECT_EQ(updater::endingWaitsFor(kStatusCollecting, {}), "the units are back in their system");
    EXPECT_EQ(updater::endingWaitsFor(kStatusRebooting, {}),
              "the units switching to Update Mode are back in their system; no update starts");
    for (int32_t status : {kStatusScanning, kStatusFinished, kStatusInUse, kStatusNothingToUpdate})
        EXPECT_EQ(updater::endingWaitsFor(status, three), "") << status;
}

TEST_F(UpdaterProgram, CancelBeforeTheFirstStepStillWritesTheProgramLog) {
    start();
    EXPECT_EQ(end(), 0);
    std::string path;
    ASSERT_TRUE(Ardent::expandFolderMacros(path, CFirmwareUpdateManager::kProgramLogPath));
    std::ifstream in(path, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log.rfind("---- start ----\r\n", 0), 0u);
    EXPECT_NE(log.find("*** RunMessageLoop exit\r\ndone\r\n"), std::string::npos);
}

namespace {

// A reader waiting on the FIFO at `path` for the life of the object, so that code that opens the
// FIFO the blocking way to write into it goes on instead of waiting for good.
class FifoReader {
public:
    explicit FifoReader(const std::string& path) : path_(path) {
        made_ = ::mkfifo(path.c_str(), 0644) == 0;
        if (!made_) return;
        reader_ = std::thread([this] {
            const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC); // waits for a writer
            char buffer[256];
            while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0)
                got_ = true;
            if (fd >= 0) ::close(fd);
        });
    }
    ~FifoReader() {
        if (!reader_.joinable()) return;
        // A writer that never waits lets the reader go.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        reader_.join();
    }
    bool made() const { return made_; }
    bool got() const { return got_; }

private:
    std::string path_;
    bool made_ = false;
    std::atomic<bool> got_{false};
    std::thread reader_;
};

} // namespace

// A program log that cannot be written (a FIFO in its place, a full disk) neither holds the run
// nor goes unsaid: the program ends, the FIFO is left as it was, and the failure is counted with the
// log's name and why, for the program to tell its user.
TEST_F(UpdaterProgram, AProgramLogThatCannotBeWrittenEndsTheRunAndIsCounted) {
    std::string path;
    ASSERT_TRUE(Ardent::expandFolderMacros(path, CFirmwareUpdateManager::kProgramLogPath));
    const updater_log::Failures before = updater_log::failures();
    {
        FifoReader fifo(path);
        ASSERT_TRUE(fifo.made());
        start();
        EXPECT_EQ(end(), 0);
        EXPECT_FALSE(fifo.got()) << "nothing written into the FIFO";
    }
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    updater_log::Failures after = updater_log::failures();
    EXPECT_EQ(after.count, before.count + 1);
    EXPECT_EQ(after.lastFile, path);
    EXPECT_EQ(after.lastReason, "it is not a regular file");
    ::unlink(path.c_str());

    const std::string folder = path.substr(0, path.rfind('/'));
    testsupport::SmallDisk disk(folder, 64 * 1024);
    ASSERT_TRUE(disk.ready());
    disk.fill();
    start();
    EXPECT_EQ(end(), 0);
    after = updater_log::failures();
    EXPECT_EQ(after.count, before.count + 2);
    EXPECT_EQ(after.lastFile, path);
}

// What a program without a user presses: Finish once shown; Cancel only where the run rests with
// nothing left to do. While the scan waits for a unit the status is "nothing to update" under the
// scan's text: pressing then ended a run without units with 0 before it said that it found none.
TEST(UpdaterHeadless, PressesOnlyWhereTheRunRests) {
    const struct {
        int32_t status;
        bool finishShown, cancelEnabled;
        const char* text;
        bool presses;
    } cases[] = {
        {kStatusNothingToUpdate, false, true, "Scanning for Orvix NX", false},
        {kStatusNothingToUpdate, false, true, "No Orvix NX can be found.", true},
        {kStatusNothingToUpdate, false, true, "Configuring Orvix NX....", true},
        {kStatusNothingToUpdate, false, false, "No Orvix NX can be found.", false},
        {kStatusInUse, false, true, "Device in use", true},
        {kStatusScanning, false, true, "Scanning for Orvix NX", false},
        {kStatusUpdating, false, false, "Updating 1 Orvix NX", false},
        {kStatusNotFound, true, true, "No Orvix NX can be found.", true},
        {kStatusFinished, true, true, "Updates finished", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.text);
        EXPECT_EQ(updater::headlessPresses(c.status, c.finishShown, c.cancelEnabled, c.text), c.presses);
    }
}

} // namespace
