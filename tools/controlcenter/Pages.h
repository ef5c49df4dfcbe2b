// The window's pages as the device manager shows them: the engine settings that bring each page
// up, for the golden images of the tests and the demonstration's pictures.
#pragma once

#include "controlcenter/Parameter.h"
#include "controlcenter/StartupApplication.h"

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
        {"burn-flash", {selected, {"OrvixNX/Family", 1}, {"Tabs/ActiveTab", 1}, {"OrvixNX/ROMSource", 1},
                        {"OrvixNX/ROMTarget", 3}, {"OrvixNX/ROMUserBank2", 1}}},
        {"burn-flash-brio", {selected, {"OrvixNX/Family", 5}, {"OrvixNX/IsBrio", 1}, {"Tabs/ActiveTab", 1},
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

} // namespace ccpages
