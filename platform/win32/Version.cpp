/*
 * Answers the Win32 file version calls from an in-memory table of registered versions, keyed by
 * path. setFileVersion and clearFileVersion change the table, and versionOf looks a path up for
 * both the size query and the copy, under one mutex. GetFileVersionInfoA writes a self-contained
 * block into the caller's buffer, and VerQueryValueA later returns a pointer into that buffer, so
 * the result lives no longer than the buffer does.
 */
#include "platform/win32/Version.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace {

// The block: VS_VERSIONINFO's header and key, then the fixed information on a 4-byte boundary.
struct VersionBlock {
    WORD length;
    WORD valueLength;
    WORD type;
    WCHAR key[16];
    WORD padding;
    VS_FIXEDFILEINFO value;
};
// 6 bytes of WORDs, 32 of key and 2 of padding put value at 40; its 52 bytes bring the block to
// 92.
static_assert(offsetof(VersionBlock, value) == 40);
static_assert(sizeof(VersionBlock) == 92);

constexpr char16_t kKey[16] = u"VS_VERSION_INFO";

std::mutex lock;
std::map<std::string, VS_FIXEDFILEINFO>& versions() {
    static auto* table = new std::map<std::string, VS_FIXEDFILEINFO>; // lives as long as the process
    return *table;
}

// Windows paths are built with backslashes (the system folder plus a driver's file): one file, either way.
std::string normalised(const std::string& path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

// On failure the last error is already set, so the callers return their failure value directly,
// and info stays unwritten.
bool versionOf(LPCSTR name, VS_FIXEDFILEINFO* info) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::string fileName = normalised(name);
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = versions().find(fileName);
        if (it != versions().end()) {
            *info = it->second;
            return true;
        }
    }
    struct stat st;
    // stat just picks the error here; the file's contents are not read.
    SetLastError(stat(fileName.c_str(), &st) == 0 ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    return false;
}

} // namespace

namespace win32 {

VS_FIXEDFILEINFO fixedFileInfo(WORD a, WORD b, WORD c, WORD d) {
    VS_FIXEDFILEINFO info{};
    info.dwSignature = VS_FFI_SIGNATURE;
    info.dwStrucVersion = VS_FFI_STRUCVERSION;
    info.dwFileVersionMS = info.dwProductVersionMS = DWORD(a) << 16 | b;
    info.dwFileVersionLS = info.dwProductVersionLS = DWORD(c) << 16 | d;
    return info;
}

void setFileVersion(const std::string& path, const VS_FIXEDFILEINFO& info) {
    std::lock_guard<std::mutex> guard(lock);
    versions()[normalised(path)] = info;
}

void clearFileVersion(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock);
    versions().erase(normalised(path));
}

} // namespace win32

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
    if (handle) *handle = 0;
    VS_FIXEDFILEINFO info;
    return versionOf(fileName, &info) ? sizeof(VersionBlock) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD size, LPVOID data) {
    VS_FIXEDFILEINFO info;
    if (!versionOf(fileName, &info)) return FALSE;
    if (!data || size < sizeof(VersionBlock)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    VersionBlock block{};
    block.length = sizeof(VersionBlock);
    block.valueLength = sizeof(VS_FIXEDFILEINFO);
    std::memcpy(block.key, kKey, sizeof block.key);
    block.value = info;
    // Built locally and copied as bytes, so data needs no particular alignment.
    std::memcpy(data, &block, sizeof block);
    return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length) {
    if (!block || !subBlock || !buffer || !length) return FALSE;
    const auto* b = static_cast<const VersionBlock*>(block);
    // The stored length may exceed the block's size, but the value length has to match exactly.
    if (b->length < sizeof(VersionBlock) || b->valueLength != sizeof(VS_FIXEDFILEINFO) ||
        std::memcmp(b->key, kKey, sizeof kKey) != 0 || b->value.dwSignature != VS_FFI_SIGNATURE)
        return FALSE;
    if (std::strcmp(subBlock, "\\") != 0) return FALSE;
    *buffer = const_cast<VS_FIXEDFILEINFO*>(&b->value);
    *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}
