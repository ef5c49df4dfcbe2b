// Reflash: the firmware updater program. On a display its dialog is a real window; without one it
// runs headless, says each new status on standard error and, since nobody can press its button,
// presses Finish once it appears (or Cancel where the run rests with nothing left to do). The
// process is the machine: the units ORVIX_UNITS names are plugged into its bus before the run.
// Headless, the exit code says how the run ended: 0 when the updates finished or nothing needed
// one, 1 otherwise; a root, registry or package that cannot be used ends it at once with 1 and one
// line on standard error.
#include "base/System.h"
#include "device/OrvixFirmwarePack.h"
#include "platform/clock/Clock.h"
#include "platform/gui/DialogRenderer.h"
#include "platform/gui/X11WindowSystem.h"
#include "platform/registry/Root.h"
#include "platform/usb/Machine.h"
#include "platform/win32/Module.h"
#include "platform/win32/ScriptedDialogService.h"
#include "updater/CFirmwareUpdateManager.h"
#include "updater/UpdaterProgram.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

// What the user reads last is kept in `said`.
void headlessUser(const std::atomic<bool>& done, std::string& said) {
    win32::ScriptedDialogService dialogs;
    while (!done) {
        platform::Clock::get().sleepFor(std::chrono::milliseconds(100));
        HWND dialog = dialogs.find(kUpdaterCaption);
        if (!dialog) continue;
        // The button turns to Finish after the last status text is shown: read it first, so the
        // text read next is never older than the button that ends the run.
        const bool finishShown = dialogs.text(dialog, IDCANCEL) == "Finish";
        const std::string text = dialogs.text(dialog, kStatusLabel);
        if (text != said && !text.empty()) {
            std::fprintf(stderr, "reflash: %s\n", text.c_str());
            said = text;
        }
        const int32_t status = updater::lastStatusSeen();
        const bool resting = status == kStatusInUse || status == kStatusNothingToUpdate;
        if (finishShown || (resting && dialogs.isEnabled(dialog, IDCANCEL)))
            dialogs.press(dialog, IDCANCEL);
    }
}

} // namespace

int main(int, char**) {
    Ardent::setModuleHandle(GetModuleHandleA(nullptr));
    std::string error;
    if (!platform::checkRootUsable(&error)) {
        std::fprintf(stderr, "reflash: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<VSTGUI::X11WindowSystem> display;
    if (const char* name = std::getenv("DISPLAY"); name && *name) display = VSTGUI::X11WindowSystem::create();
    // On a display the dialog says it; headless nobody would read more than this line.
    if (!display && !OrvixFirmwarePack::installedReadable(&error)) {
        std::fprintf(stderr, "reflash: %s\n", error.c_str());
        return 1;
    }
    if (const char* units = std::getenv("ORVIX_UNITS"); units && *units) platform::Machine::get();
    if (display) win32::setWindowSystem(display.get());
    int code = 0;
    {
        VSTGUI::DialogRenderer renderer;
        std::atomic<bool> done{false};
        std::thread user;
        std::string said;
        if (!display) user = std::thread([&done, &said] { headlessUser(done, said); });
        code = updaterMain(GetModuleHandleA(nullptr));
        done = true;
        if (user.joinable()) {
            user.join();
            const bool fine = said == "Updates finished" || updater::lastStatusSeen() == kStatusNothingToUpdate;
            if (code == 0 && !fine) code = 1;
        }
    }
    win32::setWindowSystem(nullptr);
    platform::Machine::shutdown();
    return code;
}
