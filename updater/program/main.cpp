// Reflash: the firmware updater program. On a display its dialog is a real window; without one it
// runs headless, says what it does on standard error (updater::HeadlessConsole) and, since nobody
// can press its button, presses Finish once it appears (or Cancel where the run rests with nothing
// left to do). The process is the machine: the units ORVIX_UNITS names are plugged into its bus
// before the run.
// Headless, the exit code says how the run ended: 0 when the updates finished or nothing needed
// one, 1 otherwise, or when a registry or log write failed (said on standard error); 130 when
// Ctrl-C ended it (as its button does, once no unit is rebooting or being rewritten); a root, registry or
// package that cannot be used ends it at once with 1 and one line on standard error; an argument
// or an ORVIX_UNITS setting it cannot read with 2.
#include "base/CommandLine.h"
#include "base/Interrupt.h"
#include "base/System.h"
#include "device/OrvixFirmwarePack.h"
#include "platform/clock/Clock.h"
#include "platform/gui/DialogRenderer.h"
#include "platform/gui/X11WindowSystem.h"
#include "platform/registry/RegistryStore.h"
#include "platform/registry/Root.h"
#include "platform/usb/Machine.h"
#include "platform/win32/Module.h"
#include "platform/win32/ScriptedDialogService.h"
#include "updater/CFirmwareUpdateManager.h"
#include "updater/HeadlessConsole.h"
#include "updater/LogFile.h"
#include "updater/UpdaterProgram.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kUsage =
    "usage: reflash [-h | --help]\n"
    "Updates the operating system of every Orvix NX unit plugged in (the virtual units ORVIX_UNITS\n"
    "names) from the firmware package installed under ORVIX_ROOT. On a display its dialog is a\n"
    "window; headless it says each status and the progress of an update on standard error and ends\n"
    "with 0 when the updates finished or nothing needed one, 1 otherwise, and 2 for an argument or an\n"
    "ORVIX_UNITS setting it cannot read. Its log lines (\"FUM: ...\") are traces: they go to standard\n"
    "output only with ORVIX_DEBUG_OUTPUT set.\n";

// The user of a headless run: reads the dialog every 100 ms, says what the console says of it
// (updater::HeadlessConsole) and presses the button where a user would have to.
void headlessUser(const std::atomic<bool>& done, updater::HeadlessConsole& console) {
    win32::ScriptedDialogService dialogs;
    while (!done) {
        platform::Clock::get().sleepFor(std::chrono::milliseconds(100));
        HWND dialog = dialogs.find(kUpdaterCaption);
        if (!dialog) continue;
        // The button turns to Finish after the last status text is shown, and the timer keeps the
        // units' state before it sets the text and the text before the status: read in the other
        // order, nothing read is older than what was read before it.
        updater::ConsoleLook look;
        look.finished = dialogs.text(dialog, IDCANCEL) == "Finish";
        const int32_t status = updater::lastStatusSeen();
        look.text = dialogs.text(dialog, kStatusLabel);
        look.units = updater::unitReports();
        console.look(look, static_cast<int64_t>(platform::Clock::get().nowMs()));
        if (updater::headlessPresses(status, look.finished, dialogs.isEnabled(dialog, IDCANCEL), look.text))
            dialogs.press(dialog, IDCANCEL);
    }
}

// Ctrl-C: the run ends as its button ends it, once it may be pressed; meanwhile the console and
// the dialog say what it waits for.
void endOnInterrupt() {
    const std::string waits = updater::endingWaitsFor(updater::lastStatusSeen(), updater::unitReports());
    if (waits.empty())
        std::fprintf(stderr, "reflash: interrupted\n");
    else
        std::fprintf(stderr,
                     "reflash: interrupted: the run ends once %s (Ctrl-C again ends it at once; the next run "
                     "rewrites a unit left half done)\n",
                     waits.c_str());
    updater::requestEnd();
}

} // namespace

int main(int argc, char** argv) {
    if (const Ardent::CommandLine line(argc, argv, "reflash", kUsage, 0); !line.run()) return line.exitCode();
    // A windowed program has no console: the manager's log lines are traces, shown only on request.
    if (!std::getenv("ORVIX_DEBUG_OUTPUT"))
        if (const int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    if (const char* units = std::getenv("ORVIX_UNITS"); units && *units)
        if (std::string why; !platform::Machine::checkUnits(units, &why)) {
            std::fprintf(stderr, "reflash: ORVIX_UNITS: %s\n", why.c_str());
            return 2;
        }
    Ardent::setModuleHandle(GetModuleHandleA(nullptr));
    std::string error;
    if (!platform::checkRootUsable(&error)) {
        std::fprintf(stderr, "reflash: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<VSTGUI::X11WindowSystem> display;
    if (const char* name = std::getenv("DISPLAY"); name && *name) display = VSTGUI::X11WindowSystem::create();
    // A package that cannot be read, is empty or damaged: said in one line naming what is wrong. On a
    // display the dialog says it too; headless nobody would read more than this line.
    if (!OrvixFirmwarePack::checkInstalled(&error)) {
        std::fprintf(stderr, "reflash: %s\n", error.c_str());
        if (!display) return 1;
    }
    if (const char* units = std::getenv("ORVIX_UNITS"); units && *units) platform::Machine::get();
    if (display) win32::setWindowSystem(display.get());
    // The driver keeps its flags and results under its Parameters key: a run that could not store
    // them did not end as it should.
    const platform::registry::WriteFailures registryBefore = platform::registry::writeFailures();
    int code = 0;
    {
        VSTGUI::DialogRenderer renderer;
        std::atomic<bool> done{false};
        std::thread user;
        updater::HeadlessConsole console(
            [](const std::string& line) { std::fprintf(stderr, "reflash: %s\n", line.c_str()); });
        if (!display) user = std::thread([&done, &console] { headlessUser(done, console); });
        Ardent::InterruptWatch interrupt(endOnInterrupt);
        code = updaterMain(GetModuleHandleA(nullptr));
        done = true;
        if (user.joinable()) {
            user.join();
            const std::string& said = console.shown();
            const bool fine = said == "Updates finished" || updater::lastStatusSeen() == kStatusNothingToUpdate;
            if (code == 0 && !fine) code = 1;
            // The dialog's "Updates finished" covers units that needed nothing; the console names them here.
            if (const int32_t current = updater::lastUpToDateCount(); current > 0 && said == "Updates finished")
                std::fprintf(stderr, "reflash: %s\n",
                             updater::HeadlessConsole::upToDateLine(current).c_str());
            if (said == "No Orvix NX can be found.") {
                code = 1;
                const char* units = std::getenv("ORVIX_UNITS");
                std::fprintf(stderr, "reflash: found no unit to update%s\n",
                             units && *units ? "" : " (ORVIX_UNITS names none: e.g. ORVIX_UNITS=nx plugs one in)");
            }
        }
        if (interrupt.interrupted()) code = 130;
    }
    win32::setWindowSystem(nullptr);
    platform::Machine::shutdown();
    if (const auto after = platform::registry::writeFailures(); after.count != registryBefore.count) {
        std::fprintf(stderr, "reflash: the registry could not be written: %s\n", std::strerror(after.lastError));
        if (code == 0) code = 1;
    }
    // A log that lost lines (a full disk, a FIFO in its place) is no run that ended as it should.
    if (const updater_log::Failures logs = updater_log::failures(); logs.count > 0) {
        std::fprintf(stderr, "reflash: the log \"%s\" could not be written: %s\n", logs.lastFile.c_str(),
                     logs.lastReason.c_str());
        if (code == 0) code = 1;
    }
    return code;
}
