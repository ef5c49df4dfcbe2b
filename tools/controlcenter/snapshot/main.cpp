// Writes the device manager's window, as it starts without a unit and on each page, as PNG images
// into the folder given (default: the current one). Headless, on the virtual clock.
#include "controlcenter/Window.h"
#include "platform/clock/Clock.h"
#include "platform/gui/COffscreenContext.h"
#include "tools/controlcenter/Pages.h"

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    platform::Clock::VirtualScope clock;
    Ardent::StartupApplication app;
    if (!app.boot(true) || !app.getWindow()->open()) {
        std::fprintf(stderr, "the window could not be opened\n");
        return 1;
    }
    auto tick = [&] {
        clock.clock().advance(std::chrono::milliseconds(Ardent::Window::kTimerMs));
        app.getWindow()->getFrame()->idle();
    };
    int written = 0;
    for (const ccpages::Page& page : ccpages::pages()) {
        ccpages::show(app, page);
        tick();
        const std::string path = folder + "/control-center-" + page.name + ".png";
        if (!app.getWindow()->getFrame()->getBackBuffer()->writePNG(path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
        ++written;
    }
    app.getWindow()->close();
    app.shutdown();
    std::printf("device manager window: %d pictures\n", written);
    return 0;
}
