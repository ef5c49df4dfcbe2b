// The device manager's import mailbox, with whatever another program of the machine put there: up
// to 8 entries of [kind] [name length (low 5 bits)] [name] [content length, 2 bytes little-endian]
// [content], a name ending in ".request" when kind bit 4 is set. Kind (low 3 bits): 0-2 a file of
// the content, 3 the content made as long as a huge sparse file (or the path limit, or one past
// it), 4 a folder, 5 a link to a file of the content outside the mailbox, 6 a link to /dev/zero, 7 a
// FIFO. The running program takes every waiting request without waiting on any of them, hands over
// exactly the regular request files that hold an absolute path within the limit (in the order of
// their names), leaves no request but a folder and no taken request behind, and never changes what
// a link points to.
#include "controlcenter/ImportMailbox.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/FuzzRoot.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using fuzzing::check;

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string top = fuzzing::privateFolder("cc_import_mailbox");
    const std::string folder = top + "/ImportMailbox";
    const std::string outside = top + "/outside";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove_all(outside, ignored);
    fs::create_directories(folder, ignored);
    fs::create_directories(outside, ignored);

    std::map<std::string, std::string> expected; // request name -> the path it hands over
    std::map<std::string, std::string> linked;   // file outside -> its bytes
    std::vector<std::string> made;               // the names the input made
    size_t at = 0;
    fuzzing::FileRecord record;
    for (int n = 0; n < 8 && fuzzing::nextFileRecord(data, size, at, record); ++n) {
        std::string name = record.name;
        if (record.kind & 0x10) name += ".request";
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) continue; // a name given twice keeps its first entry
        made.push_back(name);
        const std::string content(reinterpret_cast<const char*>(record.content), record.length);
        switch (record.kind & 7) {
        case 0:
        case 1:
        case 2:
            fuzzing::writeFile(path, record.content, record.length);
            break;
        case 3: {
            const off_t lengths[4] = {off_t(1) << 40, off_t(controlcenter::kMostImportPathBytes),
                                      off_t(controlcenter::kMostImportPathBytes + 1), off_t(64) << 20};
            fuzzing::sparseFile(path, record.content, record.length, lengths[(record.kind >> 6) & 3]);
            break;
        }
        case 4:
            fs::create_directory(path, ignored);
            break;
        case 5: {
            const std::string target = outside + "/" + std::to_string(n);
            fuzzing::writeFile(target, record.content, record.length);
            linked[target] = content;
            (void)::symlink(target.c_str(), path.c_str());
            break;
        }
        case 6:
            (void)::symlink("/dev/zero", path.c_str());
            break;
        case 7:
            (void)::mkfifo(path.c_str(), 0600);
            break;
        }
    }

    // What each regular request file holds, as it ended up on disk.
    for (auto it = fs::directory_iterator(folder, ignored); !ignored && it != fs::directory_iterator();
         it.increment(ignored)) {
        const std::string name = it->path().filename().string();
        struct stat st {};
        if (!endsWith(name, ".request") || ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size == 0 || size_t(st.st_size) > controlcenter::kMostImportPathBytes)
            continue;
        struct stat taken {};
        if (::lstat((folder + "/" + name.substr(0, name.size() - 8) + ".taken").c_str(), &taken) == 0 &&
            S_ISDIR(taken.st_mode))
            continue; // cannot be taken
        const std::string path = contents(it->path().string());
        if (path[0] == '/' && path.find('\0') == std::string::npos) expected[name] = path;
    }
    ignored.clear();

    const controlcenter::ImportMailbox box(folder);
    std::vector<std::string> imported;
    const int taken = box.collect([&](const std::string& path) { imported.push_back(path); });
    check(taken == int(imported.size()));
    std::vector<std::string> wanted;
    for (const auto& [name, path] : expected)
        wanted.push_back(path);
    check(imported == wanted);
    for (const std::string& path : imported)
        check(!path.empty() && path.size() <= controlcenter::kMostImportPathBytes && path[0] == '/');
    // Every request was taken but a folder (or one whose taken name the input holds as a folder),
    // and nothing taken is left but what the input made.
    const auto madeFolder = [&](const std::string& name) {
        struct stat st {};
        return std::find(made.begin(), made.end(), name) != made.end() &&
               ::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    for (auto it = fs::directory_iterator(folder, ignored); !ignored && it != fs::directory_iterator();
         it.increment(ignored)) {
        const std::string name = it->path().filename().string();
        if (endsWith(name, ".taken")) check(std::find(made.begin(), made.end(), name) != made.end());
        if (endsWith(name, ".request"))
            check(madeFolder(name) || madeFolder(name.substr(0, name.size() - 8) + ".taken"));
    }
    for (const auto& [target, bytes] : linked)
        check(contents(target) == bytes);
    return 0;
}
