// Starts the control center over a firmware package file made from arbitrary bytes, and runs the
// hidden binfile install over files made from them: whatever the files' sizes and bytes, the
// program neither crashes nor reads a file by a size it never checked. No unit is attached.
//
// Input: a mode byte. Even: the rest is the installed package. Odd: records of [kind] [name length
// (low 5 bits)] [name] [content length, 2 bytes little-endian] [content], at most 6, chosen for the
// binfile install (kind bit 0: a sparse file of 4 TB instead of the bytes).
#include "FuzzFiles.h"
#include "FuzzRoot.h"
#include "base/Paths.h"
#include "controlcenter/ControlCenterApp.h"
#include "controlcenter/ControlCenterUi.h"
#include "device/OrvixDeviceManager.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class NoUnits : public OrvixDeviceManager {
public:
    bool registerApplication(const char*, const char*) override { return true; }
    bool refresh() override { return false; }
};

const std::string& root() {
    static const std::string path = [] {
        fuzzing::usePrivateRoot("cc_firmware_package_file");
        return std::string(std::getenv("ORVIX_ROOT"));
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    root();
    static const std::string package = [] {
        std::string p;
        if (!Ardent::expandFolderMacros(p, "{PROGRAMS}/Ardent Derad/Orvix NX/Common/firmware.bin"))
            std::abort();
        std::error_code ignored;
        fs::create_directories(fs::path(p).parent_path(), ignored);
        return p;
    }();
    const std::string chosen = root() + "/chosen";
    std::error_code ignored;
    fs::remove_all(chosen, ignored);
    fs::create_directories(chosen, ignored);

    std::string selection;
    if (data[0] & 1) {
        fuzzing::writeFile(package, nullptr, 0);
        selection = chosen + '\0';
        size_t at = 1;
        fuzzing::FileRecord record;
        for (int made = 0; made < 6 && fuzzing::nextFileRecord(data, size, at, record); ++made) {
            const std::string& name = record.name;
            struct stat st {};
            const std::string path = chosen + "/" + name;
            if (::lstat(path.c_str(), &st) != 0) { // a name given twice keeps its first file
                if (record.kind & 1)
                    fuzzing::sparseFile(path, record.content, record.length, off_t(1) << 42);
                else
                    fuzzing::writeFile(path, record.content, record.length);
            }
            selection += name + '\0';
        }
        selection += '\0';
    } else {
        fuzzing::writeFile(package, data + 1, size - 1);
    }

    NoUnits manager;
    Ardent::ScriptedControlCenterUi ui;
    Ardent::ControlCenterApp app(&manager);
    app.setUi(&ui);
    app.setEndProcess([](int) {});
    app.boot(false); // no driver: false after the package was read
    if (!selection.empty()) {
        ui.answerFile(selection);
        if (app.chooseBinfiles()) app.runBinfileInstallTask();
    }
    app.shutdown();
    return 0;
}
