// Reflash: the firmware updater program. On a display its dialog is a real window; without one it
// runs headless, says each new status on standard error and, since nobody can press its button,
// presses Finish once it appears (or Cancel where the run rests with nothing left to do).
#include "base/System.h"
#include "platform/clock/Clock.h"
#include "platform/gui/DialogRenderer.h"
#include "platform/gui/X11WindowSystem.h"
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

void headlessUser(const std::atomic<bool>& done) {
    win32::ScriptedDialogService dialogs;
    std::string said;
    while (!done) {
        platform::Clock::get().sleepFor(std::chrono::milliseconds(100));
        HWND dialog = dialogs.find(kUpdaterCaption);
        if (!dialog) continue;
        const std::string text = dialogs.text(dialog, kStatusLabel);
        if (text != said && !text.empty()) {
            std::fprintf(stderr, "reflash: %s\n", text.c_str());
            said = text;
        }
        const int32_t status = updater::lastStatusSeen();
        const bool resting = status == kStatusInUse || status == kStatusNothingToUpdate;
        if (dialogs.text(dialog, IDCANCEL) == "Finish" || (resting && dialogs.isEnabled(dialog, IDCANCEL)))
            dialogs.press(dialog, IDCANCEL);
    }
}

} // namespace

int main(int, char**) {
    Ardent::setModuleHandle(GetModuleHandleA(nullptr));
    std::unique_ptr<VSTGUI::X11WindowSystem> display;
    if (const char* name = std::getenv("DISPLAY"); name && *name) display = VSTGUI::X11WindowSystem::create();
    if (display) win32::setWindowSystem(display.get());
    int code = 0;
    {
        VSTGUI::DialogRenderer renderer;
        std::atomic<bool> done{false};
        std::thread user;
        if (!display) user = std::thread([&done] { headlessUser(done); });
        code = updaterMain(GetModuleHandleA(nullptr));
        done = true;
        if (user.joinable()) user.join();
    }
    win32::setWindowSystem(nullptr);
    return code;
}
