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
#include <cstring>
#include <mutex>
#include <string>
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

// Notices kept in the file, oldest first; none when it holds none (or only the mark of notices lost)
// or there is no file yet.
std::vector<std::string> readKeptFile(const std::string& path, bool* lost, int* error = nullptr) {
    *lost = false;
    if (error) *error = 0;
    Ardent::IO::File file;
    if (path.empty()) return {};
    KeptNotices damaged;
    damaged.damaged = true;
    // Too large or unreadable: nothing of it can be trusted, and that is said once.
    if (!file.openForReading(path, int64_t(kMaxKeptNoticesImageBytes))) {
        if (errno == ENOENT) return {};
        if (error) *error = errno;
        return noticesOf(damaged);
    }
    const int64_t size = file.size();
    *lost = size == 0;
    std::vector<uint8_t> bytes(size_t(std::max<int64_t>(size, 0)));
    if (bytes.empty()) return {};
    if (!file.read(bytes.data(), bytes.size())) {
        if (error) *error = errno ? errno : EIO;
        return noticesOf(damaged);
    }
    return noticesOf(readKeptNotices(bytes.data(), bytes.size()));
}

// A notices file that could not be taken away once shown (a link, which is the user's, or one in a
// folder that cannot be changed) or that cannot keep notices at all (no regular file, unreadable,
// read-only) is told once: its identity is remembered in the key, and in the process when the key
// cannot keep it, so that no start tells it again until it changes.
constexpr const char* kToldValueName = "Unshown Notices Told";

std::string identityOf(const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mode) +
           ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

// Plug-in objects may be opened on several host threads at once.
std::mutex gToldMutex;
std::string* gToldInProcess = new std::string;

bool toldBefore(const std::string& identity) {
    {
        std::lock_guard<std::mutex> lk(gToldMutex);
        if (*gToldInProcess == identity) return true;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kPlugInPreferenceKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char text[128] = {};
    DWORD type = 0, size = sizeof text - 1;
    const bool same = RegQueryValueExA(key, kToldValueName, nullptr, &type, reinterpret_cast<BYTE*>(text),
                                       &size) == ERROR_SUCCESS &&
                      type == REG_SZ && identity == std::string(text, strnlen(text, size));
    RegCloseKey(key);
    return same;
}

void rememberTold(const std::string& identity) {
    {
        std::lock_guard<std::mutex> lk(gToldMutex);
        *gToldInProcess = identity;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kPlugInPreferenceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, kToldValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(identity.c_str()),
                   DWORD(identity.size() + 1));
    RegCloseKey(key);
}

std::string cannotKeep(const std::string& path, int error) {
    return "Notices for the next start cannot be kept in \"" + path +
           "\": " + platform::files::reasonText(error) +
           ". Notices of the last session may have been lost, and changes made then (preferences, patches, "
           "caches) may not have been saved.";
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
    // were lost. A file that takes nothing (no regular file, read-only) is told by the next start.
    if (platform::files::replaceFile(path, nullptr, 0)) return;
    std::fprintf(stderr, "Orvix Control: the notices for the next start could not be kept in \"%s\": %s\n",
                 path.c_str(), platform::files::reasonText(errno).c_str());
}

void postKeptInFile() {
    const std::string path = keptNoticesFile();
    struct stat st {
    }, own{};
    if (path.empty() || ::lstat(path.c_str(), &own) != 0) return;
    // A link is read as it was written, through it.
    int problem = 0;
    if (::stat(path.c_str(), &st) != 0) {
        problem = errno == ENOENT ? ENOENT : errno;
        st = own;
    } else if (!S_ISREG(st.st_mode)) {
        problem = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    } else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0) {
        problem = EACCES; // what the last close could not write
    }
    // A link whose file is missing keeps nothing yet: the next close writes through it.
    if (problem == ENOENT) return;
    const std::string identity = identityOf(st);
    if (toldBefore(identity)) return;
    bool lost = false;
    int unreadable = 0;
    const std::vector<std::string> kept =
        problem && problem != EACCES ? std::vector<std::string>{} : readKeptFile(path, &lost, &unreadable);
    if (!problem) problem = unreadable;
    // Removed before they are shown: shown once, even when the host ends before it. A link stays (it
    // is the user's), and what could not be removed is remembered as told.
    if (problem || S_ISLNK(own.st_mode) || (::unlink(path.c_str()) != 0 && errno != ENOENT))
        rememberTold(identity);
    if (problem)
        postUserNotice(cannotKeep(path, problem));
    else if (lost)
        postUserNotice(
            "Notices of the last session could not be kept: the disk could not be written. Changes "
            "made then (preferences, patches, caches) may not have been saved.");
    for (const std::string& notice : kept)
        if (!problem || notice != kLostNotices) postUserNotice(notice);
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
