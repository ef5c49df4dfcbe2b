// Writes the device manager's window, as it starts without a unit and on each page, as PNG images
// into the folder given (default: the current one). Headless, on the virtual clock.
#include "tools/controlcenter/Pages.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    platform::Clock::VirtualScope clock;
    int written = 0;
    for (const ccpages::Page& page : ccpages::pages()) {
        VSTGUI::CBitmap* image = ccpages::renderPage(page);
        if (!image) {
            std::fprintf(stderr, "the window could not be opened\n");
            return 1;
        }
        const std::string path = folder + "/control-center-" + page.name + ".png";
        const bool ok = image->writePNG(path);
        image->forget();
        if (!ok) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("  %s\n", path.c_str());
        ++written;
    }
    std::printf("device manager window: %d pages drawn\n", written);
    return 0;
}
