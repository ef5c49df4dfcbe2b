#include "plugin/UnshownNotices.h"

#include "model/UserNotices.h"
#include "platform/win32/Registry.h"
#include "plugin/PlugInPreferences.h"

#include <vector>

namespace PlugInNotices {

namespace {

// Told in place of a kept value that cannot be read, once however much of it there was.
constexpr const char* kLostNotices =
    "Notices kept from the last time Orvix Control was used could not be read and are lost.";

// The notices kept in the key; a value that is too large, of another type or not of the form is
// damaged. Its size is asked before anything of it is read.
KeptNotices readKept(HKEY key) {
    KeptNotices damaged;
    damaged.damaged = true;
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, kValueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
    if (type != REG_BINARY || size > kMaxKeptNoticesImageBytes) return damaged;
    std::vector<uint8_t> bytes(size);
    if (RegQueryValueExA(key, kValueName, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS ||
        type != REG_BINARY || size > bytes.size())
        return damaged; // changed meanwhile: what it holds now is no better known
    return readKeptNotices(bytes.data(), size);
}

std::vector<std::string> noticesOf(const KeptNotices& kept) {
    std::vector<std::string> notices = kept.notices;
    if (kept.damaged) notices.insert(notices.begin(), kLostNotices);
    return notices;
}

} // namespace

void keepPending() {
    std::vector<std::string> notices = takeUserNotices();
    if (notices.empty()) return;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kPlugInPreferenceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return; // already on standard error: nothing more can keep them
    std::vector<std::string> kept = noticesOf(readKept(key));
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
    const std::vector<std::string> kept = present ? noticesOf(readKept(key)) : std::vector<std::string>{};
    // Removed before they are shown: shown once, even when the host ends before it.
    if (present) RegDeleteValueA(key, kValueName);
    RegCloseKey(key);
    for (const std::string& notice : kept)
        postUserNotice(notice);
}

} // namespace PlugInNotices
