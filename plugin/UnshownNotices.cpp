#include "plugin/UnshownNotices.h"

#include "base/File.h"
#include "model/PathMacros.h"
#include "model/UserNotices.h"
#include "platform/files/SafeWrite.h"
#include "platform/win32/Registry.h"
#include "plugin/PlugInPreferences.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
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

namespace {

// Where notices go when the registry cannot keep them (a full disk, the key's file no file): a file
// of their own beside the user's other settings.
std::string keptNoticesFile() {
    const std::string folder = librarianSpecialFolder(LibrarianFolder::UserAppData);
    return folder.empty() ? std::string() : folder + "/Ardent Derad/Orvix NX/" + kValueName;
}

bool keepInRegistry(const std::vector<std::string>& notices) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kPlugInPreferenceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    std::vector<std::string> kept = noticesOf(readKept(key));
    kept.insert(kept.end(), notices.begin(), notices.end());
    const std::vector<uint8_t> image = keptNoticesImage(kept);
    bool stored =
        RegSetValueExA(key, kValueName, 0, REG_BINARY, image.data(), DWORD(image.size())) == ERROR_SUCCESS;
    // Written now, so that a failure is known here.
    stored = RegFlushKey(key) == ERROR_SUCCESS && stored;
    stored = RegCloseKey(key) == ERROR_SUCCESS && stored;
    return stored;
}

// Notices kept in the file, oldest first; none when it holds none (or only the mark of notices lost).
std::vector<std::string> readKeptFile(const std::string& path, bool* lost) {
    *lost = false;
    Ardent::IO::File file;
    if (path.empty()) return {};
    KeptNotices damaged;
    damaged.damaged = true;
    // Too large or unreadable: nothing of it can be trusted, and that is said once.
    if (!file.openForReading(path, int64_t(kMaxKeptNoticesImageBytes))) return noticesOf(damaged);
    const int64_t size = file.size();
    *lost = size == 0;
    std::vector<uint8_t> bytes(size_t(std::max<int64_t>(size, 0)));
    if (bytes.empty()) return {};
    if (!file.read(bytes.data(), bytes.size())) return noticesOf(damaged);
    return noticesOf(readKeptNotices(bytes.data(), bytes.size()));
}

} // namespace

void keepPending() {
    std::vector<std::string> notices = takeUserNotices();
    if (notices.empty()) return;
    if (keepInRegistry(notices)) return;
    const std::string path = keptNoticesFile();
    if (path.empty()) return; // already on standard error: nothing more can keep them
    bool lost = false;
    std::vector<std::string> kept = readKeptFile(path, &lost);
    kept.insert(kept.end(), notices.begin(), notices.end());
    const std::vector<uint8_t> image = keptNoticesImage(kept);
    if (platform::files::replaceFile(path, image.data(), image.size())) return;
    // No room even for them: an empty file, which takes none, tells the next start that notices
    // were lost.
    if (platform::files::replaceFile(path, nullptr, 0)) return;
    std::fprintf(stderr, "Orvix Control: the notices for the next start could not be kept in \"%s\": %s\n",
                 path.c_str(), platform::files::reasonText(errno).c_str());
}

void postKeptInFile() {
    const std::string path = keptNoticesFile();
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    bool lost = false;
    const std::vector<std::string> kept = readKeptFile(path, &lost);
    // Removed before they are shown: shown once, even when the host ends before it.
    ::unlink(path.c_str());
    if (lost)
        postUserNotice(
            "Notices of the last session could not be kept: the disk could not be written. Changes "
            "made then (preferences, patches, caches) may not have been saved.");
    for (const std::string& notice : kept)
        postUserNotice(notice);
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
