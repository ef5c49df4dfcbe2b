/*
 * Turns registry values into bool, int32_t and std::string: the getters share one private read,
 * which needs the handle open() stores, and each accepts a single registry type.
 */
#include "shell/SimplePrefs.h"

#include <cstring>

SimplePrefs::SimplePrefs(const char* keyPath) : path_(keyPath ? keyPath : "") {}

SimplePrefs::~SimplePrefs() {
    close();
}

LONG SimplePrefs::open() {
    // Without this, a second open() would overwrite the handle and leak the first.
    close();
    HKEY key = nullptr;
    const LONG error = RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_READ, nullptr, &key, nullptr);
    key_ = error == ERROR_SUCCESS ? key : nullptr;
    return error;
}

void SimplePrefs::close() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
}

bool SimplePrefs::read(const char* name, DWORD* type, BYTE (&data)[kBufferSize], DWORD* size) {
    // Zeroed before any return, so a value stored with fewer than four bytes still gives the
    // getters defined bytes to copy.
    std::memset(data, 0, sizeof data);
    if (!key_) return false;
    *size = kBufferSize;
    return RegQueryValueExA(key_, name, nullptr, type, data, size) == ERROR_SUCCESS && *size <= kBufferSize;
}

bool SimplePrefs::getBool(const char* name) {
    BYTE data[kBufferSize];
    DWORD type = 0, size = 0;
    if (!read(name, &type, data, &size) || type != REG_DWORD) return false;
    DWORD value;
    std::memcpy(&value, data, sizeof value);
    return value == 1;
}

int32_t SimplePrefs::getInt(const char* name) {
    BYTE data[kBufferSize];
    DWORD type = 0, size = 0;
    if (!read(name, &type, data, &size) || type != REG_QWORD) return 0;
    int32_t value;
    // Little-endian order puts the low half first: 0x100000005 gives 5.
    std::memcpy(&value, data, sizeof value);
    return value;
}

void SimplePrefs::getString(std::string& text, const char* name) {
    text.clear();
    BYTE data[kBufferSize];
    DWORD type = 0, size = 0;
    if (!read(name, &type, data, &size) || type != REG_SZ) return;
    const char* chars = reinterpret_cast<const char*>(data);
    // Stops at the first null or at size: the bytes "ab", null, "cd" give "ab".
    text.assign(chars, strnlen(chars, size));
}
