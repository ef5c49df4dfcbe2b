/*
 * Reads and writes named values of one registry key, of which the object holds just the path.
 * Writers get a handle from openForWriting(), which creates a missing key, while readers open the
 * key for querying only and fail if it is absent. Either way an OpenKey owns the handle and closes
 * it on every return path.
 */
#include "device/AsioRegistry.h"

#include <cstring>

namespace {

// A stored text longer than this is not cut: the query fails for lack of room and readText()
// returns false.
constexpr DWORD kTextLimit = 2048;

// Copying is disabled because two owners would close the same handle twice. A null handle is
// allowed and stands for a failed open.
class OpenKey {
public:
    explicit OpenKey(HKEY key) : key_(key) {}
    ~OpenKey() {
        if (key_) RegCloseKey(key_);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

} // namespace

std::unique_ptr<AsioRegistry> AsioRegistry::subKey(const char* name) const {
    HVString path(mPath);
    path.append("\\");
    path.append(name);
    return std::make_unique<AsioRegistry>(path.text());
}

// The caller must close the returned handle, which permits setting values but not reading them.
// Any failure to open leads to the create call, not just a missing key.
HKEY AsioRegistry::openForWriting() const {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, mPath.text(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) return key;
    key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, mPath.text(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

bool AsioRegistry::writeDword(const char* name, uint32_t value) {
    OpenKey key(openForWriting());
    if (!key.get()) return false;
    return RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

bool AsioRegistry::writeDwords(std::initializer_list<NamedDword> values) {
    OpenKey key(openForWriting());
    if (!key.get()) return false;
    bool all = true;
    for (const NamedDword& v : values) {
        // The call stands to the left of && so that it runs even after an earlier value failed;
        // the other way round, one failure would skip all the rest.
        all = RegSetValueExA(key.get(), v.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.value),
                             sizeof v.value) == ERROR_SUCCESS &&
              all;
    }
    return all;
}

bool AsioRegistry::readDword(const char* name, uint32_t& out, uint32_t fallback) const {
    out = fallback;
    if (mPath.length() == 0) return false;
    HKEY raw = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, mPath.text(), 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS)
        return false;
    OpenKey key(raw);
    DWORD type = REG_NONE;
    uint32_t value = 0;
    DWORD size = sizeof value;
    // A longer value makes the query fail and a shorter one fails the size test, so in both cases
    // the fallback stays in place.
    if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        size != sizeof value)
        return false;
    out = value;
    return type == REG_DWORD;
}

bool AsioRegistry::writeText(const char* name, const char* text) {
    return writeTexts({{name, text}});
}

bool AsioRegistry::writeTexts(std::initializer_list<NamedText> values) {
    OpenKey key(openForWriting());
    if (!key.get()) return false;
    bool all = true;
    for (const NamedText& v : values) {
        const char* text = v.text ? v.text : "";
        // The NUL is stored too: "abc" takes 4 bytes and an empty text 1.
        all = RegSetValueExA(key.get(), v.name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS &&
              all;
    }
    return all;
}

bool AsioRegistry::readText(const char* name, HVString& out, const char* fallback) const {
    if (mPath.length() == 0) {
        out.assign(fallback);
        return false;
    }
    HKEY raw = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, mPath.text(), 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS)
        return false;
    OpenKey key(raw);
    char buffer[kTextLimit + 1] = {}; // the extra byte ends a value that stored no NUL
    DWORD type = REG_NONE;
    DWORD size = kTextLimit;
    if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_BINARY)
        return false;
    out.assign(buffer);
    return true;
}
