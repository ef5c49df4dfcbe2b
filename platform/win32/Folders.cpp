/*
 * Maps Windows folder identifiers to host directories and answers the system and current directory
 * calls. specialFolderPath() only works out a path; SHGetFolderPathA() and GetSystemDirectoryA()
 * then create the directory before reporting it. An empty string stands for no such folder
 * throughout the lookup helpers, and callers turn it into a fallback or an error.
 */
#include "platform/win32/Folders.h"

#include "platform/registry/Root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace win32 {
namespace {

std::string homeFolder() {
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

// An XDG user folder: the environment first, then user-dirs.dirs ("$HOME/..." or an absolute path).
std::string xdgUserFolder(const char* key) {
    // A non-empty variable wins and is returned as it stands.
    if (const char* v = std::getenv(key); v && *v) return v;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::string file =
        (configHome && *configHome ? std::string(configHome) : homeFolder() + "/.config") + "/user-dirs.dirs";
    std::ifstream in(file);
    std::string line;
    const std::string prefix = std::string(key) + "=\"";
    while (std::getline(in, line)) {
        // The key must open the line, so commented-out entries are skipped. The first matching
        // line decides, even when its value turns out unusable.
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        std::string value = line.substr(prefix.size());
        auto end = value.find('"');
        if (end == std::string::npos) return "";
        value.resize(end);
        // With HOME set to "/home/u", "$HOME/Docs" becomes "/home/u/Docs".
        if (value.compare(0, 5, "$HOME") == 0) value = homeFolder() + value.substr(5);
        // A relative value is rejected, which sends the caller to its folder under the root.
        return value.empty() || value[0] != '/' ? "" : value;
    }
    return "";
}

} // namespace

std::string specialFolderPath(int csidl) {
    const std::string root = platform::orvixRoot();
    // An explicit root keeps documents and desktop beneath it, whatever the XDG settings say.
    const bool rootGiven = std::getenv("ORVIX_ROOT") && *std::getenv("ORVIX_ROOT");
    // Flag bits combined with the identifier are masked off, or no case would match.
    switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_PERSONAL:
        if (!rootGiven)
            if (auto x = xdgUserFolder("XDG_DOCUMENTS_DIR"); !x.empty()) return x;
        return root + "/user/Documents";
    case CSIDL_DESKTOPDIRECTORY:
        if (!rootGiven)
            if (auto x = xdgUserFolder("XDG_DESKTOP_DIR"); !x.empty()) return x;
        return root + "/user/Desktop";
    case CSIDL_APPDATA:
        return root + "/user/AppData/Roaming";
    case CSIDL_LOCAL_APPDATA:
        return root + "/user/AppData/Local";
    case CSIDL_COMMON_APPDATA:
        return root + "/ProgramData";
    case CSIDL_COMMON_DOCUMENTS:
        return root + "/Public/Documents";
    case CSIDL_WINDOWS:
        return root + "/Windows";
    case CSIDL_PROGRAM_FILES:
        return root + "/Program Files";
    case CSIDL_PROGRAM_FILES_COMMON:
        return root + "/Program Files/Common Files";
    default:
        return "";
    }
}

} // namespace win32

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR path) {
    if (!path) return E_INVALIDARG;
    // Emptied first, so every later failure leaves the caller an empty string.
    path[0] = '\0';
    const std::string folder = win32::specialFolderPath(csidl);
    if (folder.empty()) return E_INVALIDARG;
    // The length must leave room for the NUL in a buffer of MAX_PATH characters, which the caller
    // has to provide. It is tested first, so an overlong path creates nothing.
    if (folder.size() >= MAX_PATH || !platform::makeDirectories(folder)) return E_FAIL;
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return S_OK;
}

// The last argument, the create flag, is ignored: the folder is created either way.
BOOL SHGetSpecialFolderPathA(HWND owner, LPSTR path, int csidl, BOOL) {
    return SHGetFolderPathA(owner, csidl, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK ? TRUE : FALSE;
}

namespace {

// Copies `path` when it fits with its NUL; the Windows answers of the directory calls.
DWORD answerPath(const std::string& path, LPSTR buffer, DWORD size) {
    // The two results differ by the NUL. For "/a", size 2 is too small and returns 3, the size
    // needed; size 3 copies the path and returns 2, its length.
    if (!buffer || size <= path.size()) return static_cast<DWORD>(path.size() + 1);
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

} // namespace

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    const std::string folder = win32::specialFolderPath(CSIDL_WINDOWS) + "/System32";
    if (!platform::makeDirectories(folder)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return answerPath(folder, buffer, size);
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
    std::string path(4096, '\0');
    // ERANGE means the buffer was too small, so it doubles from 4096. Other errors, or a buffer
    // already beyond 1 MiB, end the attempt.
    while (!getcwd(path.data(), path.size())) {
        if (errno != ERANGE || path.size() > (1u << 20)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return 0;
        }
        path.resize(path.size() * 2);
    }
    // Drops the unused tail, since answerPath() takes size() as the length of the path.
    path.resize(std::strlen(path.c_str()));
    return answerPath(path, buffer, size);
}
