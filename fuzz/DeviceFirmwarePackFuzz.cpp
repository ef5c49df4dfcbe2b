// Loads arbitrary bytes as the installed firmware package, under a fresh ORVIX_ROOT: every bank the
// reader indexes must be readable in full, and the only files it may write are plain files directly
// inside the page folder. Seeds come from the package generator (--sample) and a crafted package
// whose page names try to leave their folder.
#include "base/Paths.h"
#include "device/OrvixFirmwarePack.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Root {
    std::string root, package, pages;
    Root() {
        // In memory where the system offers it: every input writes a file.
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string tmpl = (base / "orvix-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        setenv("ORVIX_ROOT", root.c_str(), 1);
        if (!Ardent::expandFolderMacros(package, OrvixFirmwarePack::kPackagePath) ||
            !Ardent::expandFolderMacros(pages, OrvixFirmwarePack::kPageFolder))
            std::abort();
        pages.pop_back(); // the closing "/"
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
    // A new file each time: rewriting one in place makes some file systems flush it to disk.
    unlink(r.package.c_str());
    const int fd = open(r.package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || (size && write(fd, data, size) != static_cast<ssize_t>(size))) std::abort();
    close(fd);
    {
        OrvixFirmwarePack pack;
        const bool loaded = pack.load();
        // The programs' check before they go on says the same of the bytes as the reader does.
        if (OrvixFirmwarePack::defectOf(data, size).empty() != loaded) std::abort();
        if (!loaded && pack.problem().empty()) std::abort();
        unsigned sum = 0;
        for (int model = 0; model < 3; ++model)
            for (int bank = 0; bank < 256; ++bank)
                if (const uint8_t* block = pack.findBlock(model, bank))
                    for (uint32_t i = 0; i < OrvixFirmwarePack::kBankSize; i += 512)
                        sum += block[i] + block[OrvixFirmwarePack::kBankSize - 1];
        for (const char* key : {"connected", "update", "main", "logo"})
            if (const auto* images = pack.findLcdImages(key))
                for (const auto& image : *images)
                    if (image.length) sum += image.data[image.length - 1];
        (void)sum;
    }
    // A page is written only after its folder was made: without the folder nothing was written.
    if (!fs::exists(r.pages)) return 0;
    for (auto& e : fs::recursive_directory_iterator(r.root)) {
        if (e.is_directory() || e.path() == r.package) continue;
        if (!e.is_regular_file() || e.path().parent_path() != r.pages) {
            std::fprintf(stderr, "written outside the page folder: %s\n", e.path().c_str());
            std::abort();
        }
    }
    std::error_code ec;
    fs::remove_all(r.pages, ec);
    return 0;
}
