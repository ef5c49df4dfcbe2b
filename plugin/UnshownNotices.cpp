#include "plugin/UnshownNotices.h"

#include "model/UserNotices.h"
#include "platform/win32/Registry.h"
#include "plugin/PlugInPreferences.h"

#include <vector>

namespace PlugInNotices {

namespace {

// Far more than kMaxKeptNotices notices of kMaxKeptNoticeBytes: what is larger was not written here.
constexpr DWORD kMaxStoredBytes = DWORD(kMaxKeptNotices * (kMaxKeptNoticeBytes + 1));

std::vector<std::string> readKept(HKEY key) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, kValueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_BINARY ||
        size == 0 || size > kMaxStoredBytes)
        return {};
    std::vector<uint8_t> bytes(size);
    if (RegQueryValueExA(key, kValueName, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS ||
        type != REG_BINARY || size > bytes.size())
        return {};
    return readKeptNotices(bytes.data(), size);
}

} // namespace

void keepPending() {
    std::vector<std::string> notices = takeUserNotices();
    if (notices.empty()) return;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kPlugInPreferenceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return; // already on standard error: nothing more can keep them
    std::vector<std::string> kept = readKept(key);
    kept.insert(kept.end(), notices.begin(), notices.end());
    const std::vector<uint8_t> image = keptNoticesImage(kept);
    RegSetValueExA(key, kValueName, 0, REG_BINARY, image.data(), DWORD(image.size()));
    RegCloseKey(key);
}

void postKept() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kPlugInPreferenceKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    DWORD type = 0, size = 0;
    const bool present = RegQueryValueExA(key, kValueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    const std::vector<std::string> kept = present ? readKept(key) : std::vector<std::string>{};
    // Removed before they are shown: shown once, even when the host ends before it.
    if (present) RegDeleteValueA(key, kValueName);
    RegCloseKey(key);
    for (const std::string& notice : kept)
        postUserNotice(notice);
}

} // namespace PlugInNotices
