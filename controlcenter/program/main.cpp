// Orvix Control Center: the device manager program. The process-wide objects come first, in this
// order: the device manager, the activation message, the single-instance check (a second start ends
// here: with a patch bank file it hands the import to the running one and says so; a plain one says
// that one runs), the shared librarian. On a display the window is a real window; without one it runs
// headless. A patch bank file named on the command line is imported instead of running the window.
// On a display the dialogs, message boxes and file dialogs are windows of their own; headless, message
// boxes and questions go to the platform's dialog service (printed, answered with their default
// button). The process is the machine: the units ORVIX_UNITS names are plugged into its bus first.
// A root or registry that cannot be used ends it at once with 1 and one line on standard error; an
// argument or an ORVIX_UNITS setting it cannot read with 2. Ctrl-C closes the window as its close
// button does (what a close keeps is kept), whatever dialog is open, and ends it with 130; a task or
// reboot under way is finished first, and the window and the console say so.
#include "base/CommandLine.h"
#include "base/Interrupt.h"
#include "base/System.h"
#include "controlcenter/ControlCenterApp.h"
#include "controlcenter/ControlCenterProgram.h"
#include "controlcenter/ControlCenterWindow.h"
#include "controlcenter/ImportMailbox.h"
#include "controlcenter/Window.h"
#include "device/OrvixDeviceManager.h"
#include "device/OrvixFirmwarePack.h"
#include "librarian/SharedRepository.h"
#include "platform/gui/DialogRenderer.h"
#include "platform/gui/X11FileDialog.h"
#include "platform/gui/X11WindowSystem.h"
#include "platform/registry/Root.h"
#include "platform/usb/Machine.h"
#include "platform/win32/Console.h"
#include "platform/win32/MessageBoxDialog.h"
#include "platform/win32/Module.h"
#include "platform/win32/ShowCommands.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: orvix-control-center [-h | --help] [<patch bank file>]\n"
    "The Orvix NX device manager: its window on a display, headless otherwise (standard error says\n"
    "what the window would show). With a patch bank file it imports the bank into the patch folder\n"
    "under ORVIX_ROOT instead. Ends with 2 for an argument or an ORVIX_UNITS setting it cannot read.\n";

// What the end of a Windows process does first: the windows this thread still owns go, so that the
// machine's shutdown broadcasts find none that will never answer.
void destroyOwnWindows() {
    std::vector<HWND> windows;
    EnumWindows(
        [](HWND window, LPARAM list) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    for (HWND window : windows)
        if (IsWindow(window) && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
            DestroyWindow(window);
}

// The imports a second start handed over, carried out as its own import would be, with the same
// messages. A message box of one runs a loop of its own whose ticks come back here: not again.
void collectHandedImports() {
    static bool importing = false;
    if (importing) return;
    importing = true;
    controlcenter::ImportMailbox().collect([](const std::string& path) {
        std::fprintf(stderr, "orvix-control-center: importing \"%s\", handed over by a second start\n", path.c_str());
        controlcenter::importCommandLinePatchBank(("\"" + path + "\"").c_str());
    });
    importing = false;
}

// The main window, for Ctrl-C to close from the watch's thread; set on the window's own thread.
std::atomic<HWND> gMainWindow{nullptr};
DWORD gWindowThread = 0;
// The file dialogs on a display: one open waits for the display alone, so Ctrl-C ends it itself.
std::atomic<VSTGUI::X11FileDialogs*> gFileDialogs{nullptr};

// Asked again every quarter second until the window has gone: a window refuses its close while a
// task or reboot runs, says that it closes once that is over, and closes then, as it would at a
// second click on its close button. A file dialog open is cancelled as its Escape cancels it (no
// message reaches the window while it is open). Before the main window runs (a message box of the
// start is open), that box is closed as its own close button closes it, which ends the start.
void closeOnInterrupt() {
    static bool said = false;
    if (!said) {
        std::fprintf(stderr,
                     "orvix-control-center: interrupted: its window closes as its close button closes it "
                     "(Ctrl-C again ends it at once)\n");
        said = true;
    }
    if (VSTGUI::X11FileDialogs* files = gFileDialogs.load()) files->endPicks();
    if (HWND window = gMainWindow.load()) {
        PostMessageA(window, Ardent::ControlCenterWindow::kInterruptMessage, 0, 0);
        return;
    }
    EnumWindows(
        [](HWND window, LPARAM) {
            if (GetWindowThreadProcessId(window, nullptr) == gWindowThread && IsWindowVisible(window))
                PostMessageA(window, WM_CLOSE, 0, 0);
            return TRUE;
        },
        0);
}

} // namespace

int main(int argc, char** argv) {
    const Ardent::CommandLine line(argc, argv, "orvix-control-center", kUsage, 1);
    if (!line.run()) return line.exitCode();
    if (const char* units = std::getenv("ORVIX_UNITS"); units && *units)
        if (std::string why; !platform::Machine::checkUnits(units, &why)) {
            std::fprintf(stderr, "orvix-control-center: ORVIX_UNITS: %s\n", why.c_str());
            return 2;
        }
    if (std::string error; !platform::checkRootUsable(&error)) {
        std::fprintf(stderr, "orvix-control-center: %s\n", error.c_str());
        return 1;
    }
    if (const char* units = std::getenv("ORVIX_UNITS"); units && *units) platform::Machine::get();
    OrvixDeviceManager::instance();
    controlcenter::registerActivateMessage();
    // Another copy runs: an import is handed to it through the mailbox, and either way this start
    // says what became of it instead of ending silently.
    controlcenter::enforceSingleInstance([&line](int) {
        int code = 0;
        if (!line.operands().empty()) {
            const std::string& path = line.operands()[0];
            if (controlcenter::ImportMailbox().post(path, controlcenter::kImportHandoffLimit)) {
                std::fprintf(stderr, "orvix-control-center: the Orvix Control Center that runs imports \"%s\"\n",
                             path.c_str());
            } else {
                std::fprintf(stderr,
                             "orvix-control-center: another Orvix Control Center runs and did not take \"%s\": "
                             "nothing was imported\n",
                             path.c_str());
                code = 1;
            }
        } else {
            std::fprintf(stderr, "orvix-control-center: an Orvix Control Center runs already; this start ends\n");
        }
        std::exit(code);
    });
    CSharedRepository::processWide();

    std::string commandLine;
    if (!line.operands().empty()) commandLine = "\"" + line.operands()[0] + "\"";
    std::unique_ptr<VSTGUI::X11WindowSystem> display;
    if (commandLine.empty())
        if (const char* name = std::getenv("DISPLAY"); name && *name) display = VSTGUI::X11WindowSystem::create();
    // A package that cannot be read, is empty or damaged: said in one line naming what is wrong. On a
    // display its message box says it too; headless nobody would read more than this line.
    if (std::string error; commandLine.empty() && !OrvixFirmwarePack::checkInstalled(&error)) {
        std::fprintf(stderr, "orvix-control-center: %s\n", error.c_str());
        if (!display) {
            platform::Machine::shutdown();
            return 1;
        }
    }
    std::unique_ptr<VSTGUI::DialogRenderer> dialogs;
    std::unique_ptr<VSTGUI::X11FileDialogs> fileDialogs;
    std::unique_ptr<win32::DialogMessageBoxes> boxes;
    if (display) {
        win32::setWindowSystem(display.get());
        dialogs = std::make_unique<VSTGUI::DialogRenderer>();
        fileDialogs = std::make_unique<VSTGUI::X11FileDialogs>(display->displayName());
        boxes = std::make_unique<win32::DialogMessageBoxes>();
    }
    // Headless, standard error is the window: what it would show, line by line.
    // Its cable steps are no help on a machine whose units are virtual: the setting that plugs them
    // is named after them.
    const char* units = std::getenv("ORVIX_UNITS");
    const bool noUnits = !units || !*units;
    Ardent::MessageBoxControlCenterUi ui([noUnits](const std::string& text) {
        win32::sayOnConsole(text); // each of its lines under the program's name
        if (noUnits && text == "Please attach your Orvix NX to the computer")
            std::fprintf(stderr, "orvix-control-center: no virtual unit is plugged: ORVIX_UNITS names them (e.g. "
                                 "ORVIX_UNITS=nx orvix-control-center)\n");
    });
    gWindowThread = GetCurrentThreadId();
    gFileDialogs = fileDialogs.get();
    std::unique_ptr<Ardent::InterruptWatch> interrupt;
    if (commandLine.empty())
        interrupt =
            std::make_unique<Ardent::InterruptWatch>(closeOnInterrupt, std::chrono::milliseconds(250));
    int code = controlcenter::WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.c_str(), SW_SHOWDEFAULT,
                                      [&](Ardent::ControlCenterApp& app) {
                                          if (!display) app.setUi(&ui);
                                          app.setIdleHook([&app] {
                                              const Ardent::Window* window = app.getWindow();
                                              gMainWindow = window ? window->getWindow() : nullptr;
                                              collectHandedImports();
                                          });
                                      });
    if (interrupt && interrupt->interrupted()) code = 130;
    interrupt.reset();
    gFileDialogs = nullptr;
    boxes.reset();
    fileDialogs.reset();
    dialogs.reset();
    destroyOwnWindows();
    win32::setWindowSystem(nullptr);
    platform::Machine::shutdown();
    return code;
}
