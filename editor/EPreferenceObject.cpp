#include "editor/EPreferenceObject.h"

#include "model/DeviceRetirement.h"
#include "model/TextValueTable.h"
#include "model/UserNotices.h"
#include "platform/files/SafeWrite.h"
#include "platform/registry/RegistryStore.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace {

std::atomic<bool> gFlushOffThread{false};

// Registered at the first handed flush, after the statics a flush uses: runs before they go.
void finishAtExit() {
    DeviceRetirement::hurry();
}

// `failuresBefore`: the store's count of failed writes before this save began.
void noticeUnsaved(const std::string& keyPath, uint64_t failuresBefore) {
    // The store's failed write of this save names the file and why (a full disk, a FIFO in its place).
    const platform::registry::WriteFailures failed = platform::registry::writeFailures();
    const std::string why = failed.count > failuresBefore && !failed.lastFile.empty()
                                ? "\"" + failed.lastFile + "\" could not be written: " +
                                      platform::files::reasonText(failed.lastError)
                                : std::string("its file could not be written");
    postUserNotice("The preferences could not be saved to the registry key \"HKEY_CURRENT_USER\\" + keyPath +
                   "\" (" + why + "). The changes were not stored.");
}

// A key file refused while the values were read (a FIFO, folder or link loop in its place): the
// defaults stay, and the user is told once in the process which file is in the way.
void noticeRefused(const std::string& keyPath, uint64_t refusalsBefore) {
    const platform::registry::WriteFailures refused = platform::registry::refusedKeyFiles();
    if (refused.count <= refusalsBefore || refused.lastFile.empty()) return;
    static std::mutex m;
    static auto* told = new std::set<std::string>;
    {
        std::lock_guard<std::mutex> lk(m);
        if (!told->insert(refused.lastFile).second) return;
    }
    postUserNotice("The preferences could not be read from the registry key \"HKEY_CURRENT_USER\\" + keyPath +
                   "\" (\"" + refused.lastFile + "\" " + platform::files::describeError(refused.lastError) +
                   "). The defaults are used, and the file is left as it is.");
}

uint32_t littleEndian32(const BYTE* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

EPreferenceObject::EPreferenceObject(const std::string& keyPath) : EObject(keyPath), keyPath_(keyPath) {}

EPreferenceObject::~EPreferenceObject() {
    if (!gFlushOffThread.load()) {
        saveAll();
        closeKey();
        return;
    }
    const uint64_t failuresBefore = platform::registry::writeFailures().count;
    openKey();
    std::vector<std::string> unchanged;
    bool written = true;
    const bool wrote = writeChanged(&unchanged, &written);
    HKEY key = key_;
    key_ = nullptr;
    if (!key) {
        // The key could not even be opened: nothing of what changed is kept.
        if (wrote) noticeUnsaved(keyPath_, failuresBefore);
        return;
    }
    if (!wrote) {
        RegCloseKey(key);
        return;
    }
    // The handle keeps the values gathered for this process until the flush writes them.
    static const bool finishes = std::atexit(finishAtExit) == 0;
    (void)finishes;
    DeviceRetirement::hand([key, written, failuresBefore, keyPath = keyPath_] {
        if (!written || RegFlushKey(key) != ERROR_SUCCESS) noticeUnsaved(keyPath, failuresBefore);
        RegCloseKey(key);
    });
}

void EPreferenceObject::setFlushOnCloseOffThread(bool offThread) {
    gFlushOffThread.store(offThread);
}

void EPreferenceObject::openKey() {
    if (key_) return;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS)
        key_ = key;
}

void EPreferenceObject::closeKey() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
}

bool EPreferenceObject::readValue(const std::string& name) {
    if (!key_) return false;
    BYTE data[kValueBufferSize];
    DWORD type = 0;
    DWORD size = sizeof data;
    if (RegQueryValueExA(key_, name.c_str(), nullptr, &type, data, &size) != ERROR_SUCCESS) return false;
    switch (type) {
    case REG_SZ: {
        // The text ends at its first zero or at the end of the data, whichever comes first.
        const char* text = reinterpret_cast<const char*>(data);
        std::string value(text, strnlen(text, size));
        if (const CTextValueTable* table = getEnumTable(name)) {
            int number = 0;
            if (enums().count(name) && table->valueForText(value, number)) updateEnum(name, number);
        }
        updateString(name, value);
        break;
    }
    case REG_DWORD:
        if (size >= 4) updateBool(name, littleEndian32(data) == 1);
        break;
    case REG_QWORD:
        // An integer spelled with a table is stored as its text; a number there is not its form.
        if (size >= 4 && !getEnumTable(name)) updateEnum(name, static_cast<int32_t>(littleEndian32(data)));
        break;
    default:
        break;
    }
    return true;
}

bool EPreferenceObject::writeBool(const std::string& name, bool value) {
    if (!key_) return false;
    const BYTE data[4] = {BYTE(value ? 1 : 0), 0, 0, 0};
    return RegSetValueExA(key_, name.c_str(), 0, REG_DWORD, data, sizeof data) == ERROR_SUCCESS;
}

bool EPreferenceObject::writeInt(const std::string& name, int32_t value) {
    if (!key_) return false;
    const uint32_t v = static_cast<uint32_t>(value);
    const BYTE data[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
    return RegSetValueExA(key_, name.c_str(), 0, REG_QWORD, data, sizeof data) == ERROR_SUCCESS;
}

bool EPreferenceObject::writeString(const std::string& name, const std::string& text) {
    if (!key_) return false;
    // Up to the first zero of the text, with its terminator.
    const size_t length = strnlen(text.c_str(), text.size());
    return RegSetValueExA(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(length + 1)) == ERROR_SUCCESS;
}

bool EPreferenceObject::changedSinceSync(const std::string& name) const {
    if (auto it = enums().find(name); it != enums().end()) {
        auto synced = syncedEnums_.find(name);
        return synced == syncedEnums_.end() || synced->second != it->second;
    }
    if (auto it = strings().find(name); it != strings().end()) {
        auto synced = syncedStrings_.find(name);
        return synced == syncedStrings_.end() || synced->second != it->second;
    }
    if (auto it = bools().find(name); it != bools().end()) {
        auto synced = syncedBools_.find(name);
        return synced == syncedBools_.end() || synced->second != it->second;
    }
    return false;
}

bool EPreferenceObject::keyHolds(const std::string& name) const {
    DWORD type = 0;
    DWORD size = 0;
    return key_ && RegQueryValueExA(key_, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
}

void EPreferenceObject::rememberSynced() {
    syncedBools_ = bools();
    syncedEnums_ = enums();
    syncedStrings_ = strings();
}

void EPreferenceObject::loadAll() {
    const bool wasOpen = isKeyOpen();
    const uint64_t refusalsBefore = platform::registry::refusedKeyFiles().count;
    openKey();
    // Name lists first: reading changes values, not names, but keeps the walk independent of that.
    std::vector<std::string> names;
    for (const auto& entry : enums())
        names.push_back(entry.first);
    for (const auto& entry : strings())
        if (entry.first != "Type") names.push_back(entry.first);
    for (const auto& entry : bools())
        names.push_back(entry.first);
    for (const std::string& name : names)
        readValue(name);
    noticeRefused(keyPath_, refusalsBefore);
    rememberSynced();
    if (!wasOpen) closeKey();
}

bool EPreferenceObject::writeChanged(std::vector<std::string>* unchanged, bool* written) {
    // Decided before anything is read back: reading a value changes the attribute.
    bool wrote = false;
    for (const auto& [name, value] : enums()) {
        if (!changedSinceSync(name) && keyHolds(name)) {
            unchanged->push_back(name);
        } else {
            wrote = true;
            *written = (getEnumTable(name) ? writeString(name, getEnumText(name)) : writeInt(name, value)) && *written;
        }
    }
    for (const auto& [name, value] : strings()) {
        if (name == "Type") continue;
        if (!changedSinceSync(name) && keyHolds(name)) {
            unchanged->push_back(name);
        } else {
            wrote = true;
            *written = writeString(name, value) && *written;
        }
    }
    for (const auto& [name, value] : bools()) {
        if (!changedSinceSync(name) && keyHolds(name)) {
            unchanged->push_back(name);
        } else {
            wrote = true;
            *written = writeBool(name, value) && *written;
        }
    }
    return wrote;
}

void EPreferenceObject::saveAll() {
    const bool wasOpen = isKeyOpen();
    const uint64_t failuresBefore = platform::registry::writeFailures().count;
    openKey();
    std::vector<std::string> unchanged;
    bool written = true;
    const bool wrote = writeChanged(&unchanged, &written);
    // Written to the key's file now, so that a failure is known here and the user told of it.
    if (wrote && (!written || RegFlushKey(key_) != ERROR_SUCCESS)) noticeUnsaved(keyPath_, failuresBefore);
    // What another process stored meanwhile is what this one sees from now on.
    for (const std::string& name : unchanged)
        readValue(name);
    if (key_) rememberSynced();
    if (!wasOpen) closeKey();
}
