// The named objects' namespace ("named/" of the root) with whatever killed holders or another
// program left there: up to 8 entries of [kind] [name length (low 5 bits)] [name] [content length,
// 2 bytes little-endian] [content]. Kind bits 3-4 put "mutex.", "mapping." or nothing before the
// name, bits 5-6 ".holders", ".owner" or nothing after it; kind (low 3 bits): 0-2 a file of the
// content, 3 a folder, 4 a link to a file outside the namespace, 5 a link to /dev/zero, 6 a FIFO,
// 7 a link loop. Whatever is there, nothing waits or crashes; the sweep leaves the mutex and the
// mapping this process holds throughout working, their memory and bytes untouched; a mutex and a
// mapping under a name of the input either work or fail with a clear error, and once closed leave
// no holder file; nothing outside the namespace changes.
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/FuzzRoot.h"
#include "platform/registry/Root.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Named.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using fuzzing::check;

namespace {

constexpr const char* kLiveMutex = "FuzzLiveMutex";
constexpr const char* kLiveMapping = "FuzzLiveMapping";
constexpr size_t kLiveSize = 4096;

struct Live {
    std::string root;
    std::string folder;
    std::string outside; // a file of the user's beside the namespace
    HANDLE mutex = nullptr;
    HANDLE mapping = nullptr;
    uint8_t* view = nullptr;
};

const Live& live() {
    static const Live made = [] {
        Live l;
        fuzzing::usePrivateRoot("named_objects");
        l.root = platform::orvixRoot();
        l.folder = win32::namedObjectFolder();
        l.outside = l.root + "/outside.txt";
        std::ofstream(l.outside) << "the user's own";
        l.mutex = CreateMutexA(nullptr, FALSE, kLiveMutex);
        l.mapping =
            CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kLiveSize, kLiveMapping);
        check(l.mutex && l.mapping);
        l.view = static_cast<uint8_t*>(MapViewOfFile(l.mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        check(l.view != nullptr);
        for (size_t i = 0; i < kLiveSize; ++i)
            l.view[i] = uint8_t(i * 7 + 1);
        return l;
    }();
    return made;
}

bool isLiveFile(const std::string& name) {
    return name == std::string("mutex.") + kLiveMutex + ".holders" ||
           name == std::string("mutex.") + kLiveMutex + ".owner" ||
           name == std::string("mapping.") + kLiveMapping + ".holders";
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The holder file a name of this process would have, as the namespace escapes it.
bool holderFileLeft(const std::string& folder, const char* kind, const std::string& name) {
    std::string escaped;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_') {
            escaped += char(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            escaped += buf;
        }
    }
    if (escaped.size() > 160) return false; // cut and hashed: not checked here
    struct stat st {};
    return ::lstat((folder + "/" + kind + "." + escaped + ".holders").c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Live& l = live();
    std::error_code ignored;
    for (auto it = fs::directory_iterator(l.folder, ignored); !ignored && it != fs::directory_iterator();
         it.increment(ignored)) {
        const std::string name = it->path().filename().string();
        if (!isLiveFile(name) && name != "guard.lock") fs::remove_all(it->path(), ignored);
    }
    ignored.clear();
    fs::remove_all(l.root + "/elsewhere", ignored);
    fs::create_directories(l.root + "/elsewhere", ignored);

    std::string firstName = "n";
    std::vector<std::string> linkedFiles;
    size_t at = 0;
    fuzzing::FileRecord record;
    for (int n = 0; n < 8 && fuzzing::nextFileRecord(data, size, at, record); ++n) {
        static const char* const kPrefixes[] = {"mutex.", "mapping.", "", "mutex."};
        static const char* const kSuffixes[] = {".holders", ".owner", "", ".holders"};
        if (n == 0) firstName = record.name;
        const std::string name =
            std::string(kPrefixes[(record.kind >> 3) & 3]) + record.name + kSuffixes[(record.kind >> 5) & 3];
        const std::string path = l.folder + "/" + name;
        struct stat st {};
        if (isLiveFile(name) || ::lstat(path.c_str(), &st) == 0) continue;
        switch (record.kind & 7) {
        case 0:
        case 1:
        case 2:
            fuzzing::writeFile(path, record.content, record.length);
            break;
        case 3:
            fs::create_directory(path, ignored);
            break;
        case 4: {
            const std::string target = l.root + "/elsewhere/" + std::to_string(n);
            fuzzing::writeFile(target, record.content, record.length);
            linkedFiles.push_back(target);
            (void)::symlink(target.c_str(), path.c_str());
            break;
        }
        case 5:
            (void)::symlink("/dev/zero", path.c_str());
            break;
        case 6:
            (void)::mkfifo(path.c_str(), 0600);
            break;
        case 7:
            (void)::symlink(path.c_str(), path.c_str());
            break;
        }
    }
    std::vector<std::string> linkedBefore;
    for (const std::string& f : linkedFiles)
        linkedBefore.push_back(contents(f));

    win32::sweepEndedNamedObjects();

    // What this process holds is untouched: its memory is still there for other processes to join.
    check(::access(("/dev/shm" + win32::namedMappingObjectName(kLiveMapping)).c_str(), F_OK) == 0);
    HANDLE again = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, kLiveMapping);
    check(again != nullptr);
    auto* view = static_cast<const uint8_t*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
    check(view != nullptr);
    for (size_t i = 0; i < kLiveSize; ++i)
        check(view[i] == uint8_t(i * 7 + 1));
    UnmapViewOfFile(view);
    CloseHandle(again);
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, kLiveMutex);
    check(mutex != nullptr);
    check(WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0);
    check(ReleaseMutex(mutex));
    CloseHandle(mutex);

    // A name of the input: works, or fails saying why.
    std::string bare = firstName;
    for (const std::string prefix : {"Global\\", "Local\\"})
        if (bare.compare(0, prefix.size(), prefix) == 0) {
            bare = bare.substr(prefix.size());
            break;
        }
    mutex = CreateMutexA(nullptr, FALSE, firstName.c_str());
    if (mutex) {
        const DWORD waited = WaitForSingleObject(mutex, 0);
        check(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED);
        check(ReleaseMutex(mutex));
        check(ReleaseMutex(mutex) == FALSE);
        CloseHandle(mutex);
        if (bare != kLiveMutex) check(!holderFileLeft(l.folder, "mutex", bare));
    } else {
        check(GetLastError() != ERROR_SUCCESS);
    }
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, firstName.c_str());
    if (mapping) {
        auto* bytes = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        check(bytes != nullptr);
        HANDLE second = OpenFileMappingA(FILE_MAP_READ, FALSE, firstName.c_str());
        check(second != nullptr);
        auto* seen = static_cast<const uint8_t*>(MapViewOfFile(second, FILE_MAP_READ, 0, 0, 1));
        check(seen != nullptr);
        bytes[0] ^= 0x5A;
        check(seen[0] == bytes[0]);
        if (bare == kLiveMapping) bytes[0] ^= 0x5A;
        UnmapViewOfFile(seen);
        UnmapViewOfFile(bytes);
        CloseHandle(second);
        CloseHandle(mapping);
        if (bare != kLiveMapping) check(!holderFileLeft(l.folder, "mapping", bare));
    } else {
        check(GetLastError() != ERROR_SUCCESS);
    }

    // Nothing outside the namespace changed.
    check(contents(l.outside) == "the user's own");
    for (size_t i = 0; i < linkedFiles.size(); ++i)
        check(contents(linkedFiles[i]) == linkedBefore[i]);
    return 0;
}
