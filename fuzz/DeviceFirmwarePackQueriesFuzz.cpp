// Arbitrary bytes installed as the firmware package and asked what the updater asks of it: block
// counts, the version text (a terminated text of at most 42 characters, or the fallback), the
// version number, and screen pictures, each of which must be readable for a whole screen.
#include "base/Paths.h"
#include "device/OrvixFirmwarePack.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Root {
    std::string root, package;
    Root() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string tmpl = (base / "orvix-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        setenv("ORVIX_ROOT", root.c_str(), 1);
        if (!Ardent::expandFolderMacros(package, OrvixFirmwarePack::kPackagePath)) std::abort();
        fs::create_directories(fs::path(package).parent_path());
    }
    ~Root() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Root r;
    unlink(r.package.c_str());
    const int fd = open(r.package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || (size && write(fd, data, size) != static_cast<ssize_t>(size))) std::abort();
    close(fd);
    OrvixFirmwarePack pack;
    pack.load();
    unsigned sum = 0;
    for (int model = -1; model < 4; ++model) {
        if (pack.getBlockCount(model) < 0) std::abort();
        const char* text = pack.getVersionText(model);
        const size_t length = strnlen(text, 64);
        if (length > 42 && std::strcmp(text, "firmware without versionstring") != 0) std::abort();
        if (pack.getVersionText(model) != text) std::abort();
        const int version = pack.getOsVersion(model);
        if (version < 0 || version > 255 * 128 + 255) std::abort();
    }
    for (const char* key : {"connected", "update", "main"}) {
        int counter = -3;
        for (int i = 0; i < 4; ++i)
            if (const uint8_t* picture = pack.getScreen(counter, key))
                sum += picture[0] + picture[OrvixFirmwarePack::kScreenBytes - 1];
    }
    return static_cast<int>(sum & 0);
}
