/*
 * Turns a path that may begin with a folder macro such as {DESKTOP} into a plain one with forward
 * slashes, and checks, measures or creates what it names. The functions that take a path expand it
 * first and give up when that fails. Macro names come from a fixed table, and the platform's
 * folder service supplies the folder behind each.
 */
#include "base/Paths.h"

#include "base/Strings.h"
#include "platform/win32/Folders.h"

#include <cerrno>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace Ardent {
namespace {

struct Macro {
    const char* name;
    int csidl;
};

const Macro kMacros[] = {
    {"DOCUMENTS", CSIDL_PERSONAL},
    {"DESKTOP", CSIDL_DESKTOPDIRECTORY},
    {"APPDATA", CSIDL_APPDATA},
    {"COMMON_APPDATA", CSIDL_COMMON_APPDATA},
    {"COMMON_DOCUMENTS", CSIDL_COMMON_DOCUMENTS},
    {"PROGRAMS", CSIDL_PROGRAM_FILES},
    {"SYSTEM", CSIDL_WINDOWS},
};

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool getSpecialFolderPath(std::string& out, std::string_view macroName) {
    const std::string name(macroName);
    for (const Macro& m : kMacros) {
        // strcasecmp stops at a zero byte, so the lengths are compared too: a name with a zero
        // byte inside must not match by its front part.
        if (strcasecmp(name.c_str(), m.name) != 0 || name.size() != std::char_traits<char>::length(m.name))
            continue;
        char folder[MAX_PATH] = {};
        if (SHGetFolderPathA(nullptr, m.csidl, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return false;
        out.assign(folder, boundedStrLen(folder, sizeof folder));
        return true;
    }
    return false;
}

bool expandFolderMacros(std::string& out, std::string_view path) {
    out.clear();
    if (path.empty()) return false;
    size_t copyFrom = 0;
    if (path.front() == '{') {
        size_t close = path.find('}');
        if (close == std::string_view::npos) return false;
        // With DOCUMENTS at /home/u, "{DOCUMENTS}\a\b.txt" becomes "/home/u/a/b.txt". An empty
        // "{}" or an unknown name fails.
        if (!getSpecialFolderPath(out, path.substr(1, close - 1))) {
            out.clear();
            return false;
        }
        copyFrom = close + 1;
    }
    for (char c : path.substr(copyFrom))
        out += (c == '\\') ? '/' : c;
    // Measured after the expansion, as a short macro can stand for a long folder.
    if (out.size() >= kMaxExpandedPath) {
        out.clear();
        return false;
    }
    return true;
}

bool fileExists(std::string_view path) {
    std::string expanded;
    return expandFolderMacros(expanded, path) && exists(expanded);
}

int64_t getFileSize(std::string_view path) {
    std::string expanded;
    struct stat st;
    // 0 means a missing file as well as an empty one; fileExists() tells them apart.
    if (!expandFolderMacros(expanded, path) || stat(expanded.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

bool createDirectoryPath(std::string_view path) {
    std::string expanded;
    if (!expandFolderMacros(expanded, path)) return false;
    if (exists(expanded)) return true;
    std::vector<std::string> pieces;
    splitString(expanded, pieces, '/');
    // mkdir makes one level at a time, so the path grows piece by piece: "/a/b" tries "/a", then
    // "/a/b". The leading slash is put back because the pieces carry none.
    std::string accumulated = expanded.front() == '/' ? "/" : "";
    for (const std::string& piece : pieces) {
        if (piece.empty()) continue;
        accumulated += piece;
        if (!exists(accumulated) && mkdir(accumulated.c_str(), 0777) != 0) {
            // Another process may have made it in the meantime.
            if (errno != EEXIST || !isDirectory(accumulated)) return false;
        }
        accumulated += '/';
    }
    return true;
}

} // namespace Ardent
