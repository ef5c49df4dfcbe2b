// Orvix Control Center: the device manager program. On a display its window is a real window;
// without one it runs headless.
#include "base/System.h"
#include "controlcenter/StartupApplication.h"
#include "platform/gui/X11WindowSystem.h"
#include "platform/win32/Module.h"

#include <cstdlib>
#include <memory>

int main(int, char**) {
    Ardent::setModuleHandle(GetModuleHandleA(nullptr));
    std::unique_ptr<VSTGUI::X11WindowSystem> display;
    if (const char* name = std::getenv("DISPLAY"); name && *name) display = VSTGUI::X11WindowSystem::create();
    if (display) win32::setWindowSystem(display.get());
    int code;
    {
        Ardent::StartupApplication app;
        code = app.run(nullptr);
        app.terminate();
    }
    win32::setWindowSystem(nullptr);
    return code;
}
