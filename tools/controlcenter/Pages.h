// The window's pages as the device manager shows them: the engine settings that bring each page
// up, for the golden images of the tests and the demonstration's pictures.
#pragma once

#include "controlcenter/Parameter.h"
#include "controlcenter/StartupApplication.h"
#include "controlcenter/Window.h"
#include "platform/clock/Clock.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/win32/Window.h"

#include <chrono>

#include <string>
#include <utility>
#include <vector>

namespace ccpages {

struct Page {
    std::string name;
    std::vector<std::pair<const char*, int>> settings; // "Set/Parameter" := value, in order
};

// The first page is the window as it starts without a unit.
inline std::vector<Page> pages() {
    const std::pair<const char*, int> selected = {"SelectOrvix/OrvixSelected", 1};
    return {
        {"no-unit", {}},
        {"backup-plinth", {selected, {"OrvixNX/Family", 1}, {"Tabs/ActiveTab", 0}}},
        {"backup-tundra", {selected, {"OrvixNX/Family", 2}, {"Tabs/ActiveTab", 0}}},
        {"backup-clavier", {selected, {"OrvixNX/Family", 3}, {"Tabs/ActiveTab", 0}}},
        {"backup-brio", {selected, {"OrvixNX/Family", 5}, {"Tabs/ActiveTab", 0}}},
        {"burn-flash",
         {selected,
          {"OrvixNX/Family", 1},
          {"Tabs/ActiveTab", 1},
          {"OrvixNX/ROMSource", 1},
          {"OrvixNX/ROMTarget", 3},
          {"OrvixNX/ROMUserBank2", 1}}},
        {"burn-flash-brio",
         {selected,
          {"OrvixNX/Family", 5},
          {"OrvixNX/IsBrio", 1},
          {"Tabs/ActiveTab", 1},
          {"OrvixNX/ROMTarget", 2}}},
        {"os-updater", {selected, {"OrvixNX/DeviceOK", 1}, {"Tabs/ActiveTab", 2}}},
        {"start", {selected, {"Tabs/ActiveTab", 3}}},
    };
}

// Applies a page's settings on a booted application.
inline void show(Ardent::StartupApplication& app, const Page& page) {
    for (const auto& [path, value] : page.settings)
        if (Ardent::LogicEngine::Parameter* p = app.parameter(path)) p->set(0, value, 0);
}

// Dispatches the messages waiting for this thread.
inline void pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
}

// The window of a fresh application with the page shown, after one timer tick: boot, open (headless
// unless a window system is installed), settings, 50 ms on the clock (which must be virtual), close.
// Null when it cannot be opened; otherwise the caller forgets the image.
inline VSTGUI::CBitmap* renderPage(const Page& page) {
    Ardent::StartupApplication app;
    if (!app.boot(true) || !app.getWindow()->open()) return nullptr;
    pump();
    show(app, page);
    platform::Clock::get().advance(std::chrono::milliseconds(Ardent::Window::kTimerMs));
    pump();
    VSTGUI::CBitmap* image = app.getWindow()->getFrame()->getBackBuffer()->getBitmap();
    image->remember();
    app.getWindow()->close();
    app.shutdown();
    return image;
}

} // namespace ccpages
