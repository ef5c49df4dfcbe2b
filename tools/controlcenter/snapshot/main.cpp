// Writes the device manager's window, as it starts without a unit and on each page, as PNG images
// into the folder given (default: ORVIX_DEMO_OUT, else ./demo-output, as the demonstration's pictures:
// never loose files in the current folder). Headless, on the virtual clock.
#include "base/CommandLine.h"
#include "platform/usb/Machine.h"
#include "tools/controlcenter/Pages.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: orvix-cc-snapshot [-h | --help] [<folder>]\n"
    "Draws the Orvix Control Center's window, as it starts without a unit and on each of its pages,\n"
    "into <folder>/control-center-<page>.png (default: ORVIX_DEMO_OUT, else ./demo-output; made when\n"
    "missing). Ends with 1 when a picture cannot be drawn or written, 2 for an argument or an\n"
    "ORVIX_UNITS setting it cannot read.\n";

} // namespace

int main(int argc, char** argv) {
    const Ardent::CommandLine line(argc, argv, "orvix-cc-snapshot", kUsage, 1);
    if (!line.run()) return line.exitCode();
    // It plugs no unit, but a mistyped setting meant for the programs beside it is named, as they name it.
    if (const char* units = std::getenv("ORVIX_UNITS"); units && *units)
        if (std::string why; !platform::Machine::checkUnits(units, &why)) {
            std::fprintf(stderr, "orvix-cc-snapshot: ORVIX_UNITS: %s\n", why.c_str());
            return 2;
        }
    std::string folder;
    if (!line.operands().empty())
        folder = line.operands()[0];
    else if (const char* out = std::getenv("ORVIX_DEMO_OUT"); out && *out)
        folder = out;
    else
        folder = "demo-output";
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        std::fprintf(stderr, "orvix-cc-snapshot: the folder %s cannot be made: %s\n", folder.c_str(),
                     made.message().c_str());
        return 1;
    }
    platform::Clock::VirtualScope clock;
    int written = 0;
    for (const ccpages::Page& page : ccpages::pages()) {
        VSTGUI::CBitmap* image = ccpages::renderPage(page);
        if (!image) {
            std::fprintf(stderr, "orvix-cc-snapshot: the window could not be opened\n");
            return 1;
        }
        const std::string path = folder + "/control-center-" + page.name + ".png";
        const bool ok = image->writePNG(path);
        image->forget();
        if (!ok) {
            std::fprintf(stderr, "orvix-cc-snapshot: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("  %s\n", path.c_str());
        ++written;
    }
    std::printf("device manager window: %d pages drawn\n", written);
    return 0;
}
