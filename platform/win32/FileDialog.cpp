/*
 * Runs the open and save dialogs by asking a replaceable service for a pick, checking it and
 * packing it into the caller's structure. Both entry points lead to run(), which builds one
 * request and loops: pickFiles(), then check(), with the reason for a refusal handed to the next
 * pickFiles(). The service pointer is shared by the whole process, while the error code belongs to
 * the calling thread. The caller's structure is written once a pick is accepted, except for the
 * size reported when the buffer is too small.
 */
#include "platform/win32/FileDialog.h"

#include "platform/win32/Console.h"
#include "platform/win32/MessageBox.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Per thread, so CommDlgExtendedError() reports on the last dialog this same thread ran.
thread_local DWORD tError = 0;
// Not owned; null selects the headless service.
std::atomic<win32::FileDialogService*> gService{nullptr};

// A refused pick is offered again at most this often, so a service that insists cannot hang the caller.
constexpr int kMaxRounds = 64;

win32::HeadlessFileDialogs& headless() {
    static auto* h = new win32::HeadlessFileDialogs;
    return *h;
}

bool isDirectory(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whatever exists and is not a directory counts, devices included. stat() follows links, so a
// dangling link counts as absent.
bool isFile(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string currentFolder() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

// Avoids a double slash: "/" and "a.txt" give "/a.txt".
std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Asks through the dialog service, as the dialog's own message boxes do.
int ask(const win32::FileDialogRequest& request, const std::string& text, UINT style) {
    win32::MessageBoxRequest box;
    box.text = text;
    box.caption = request.title.empty() ? (request.save ? "Save As" : "Open") : request.title;
    box.style = style;
    return win32::showMessageBox(box).button;
}

// A pick after check(): names without slashes, default extension added, and the folder they share.
struct Resolved {
    std::string folder;
    std::vector<std::string> names;
};

// The checks of a confirmed pick; empty when it is accepted, else why it was refused.
std::string check(const win32::FileDialogRequest& request, const win32::FileDialogPick& pick, Resolved& out) {
    // `out` is filled along the way even if the pick is refused later, so use it only when the
    // returned reason is empty.
    out.folder = pick.folder;
    out.names.clear();
    if (pick.names.empty()) return "no file name";
    if (pick.names.size() > 1 && !(request.flags & OFN_ALLOWMULTISELECT)) return "one file only";
    for (std::string name : pick.names) {
        // A name with a slash brings its own folder: "/tmp/a/report" gives "/tmp/a" and "report".
        // For "/report" the part before the slash is empty, which would read below as no folder
        // given, so it becomes "/".
        if (const size_t slash = name.rfind('/'); slash != std::string::npos) {
            if (pick.names.size() > 1) return "names of several files have no folder";
            out.folder = slash == 0 ? "/" : name.substr(0, slash);
            name = name.substr(slash + 1);
        }
        if (name.empty() || name == "." || name == "..") return "invalid file name";
        // Any dot counts as an extension: with "txt", "report" becomes "report.txt" but "v1.2"
        // stays. This comes before the file checks so that they look for the final name.
        if (!request.defaultExtension.empty() && name.find('.') == std::string::npos)
            name += "." + request.defaultExtension;
        out.names.push_back(name);
    }
    if (out.folder.empty()) out.folder = request.initialDir.empty() ? currentFolder() : request.initialDir;
    // A file that must exist needs an existing folder too, so either flag triggers this check.
    if ((request.flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !isDirectory(out.folder)) {
        ask(request, out.folder + "\nPath does not exist.\nCheck the path and try again.", MB_OK | MB_ICONWARNING);
        return "path does not exist";
    }
    for (const auto& name : out.names) {
        const std::string path = join(out.folder, name);
        if (!request.save && (request.flags & OFN_FILEMUSTEXIST) && !isFile(path)) {
            ask(request, name + "\nFile not found.\nCheck the file name and try again.", MB_OK | MB_ICONWARNING);
            return "file not found";
        }
        // The order matters: the question is put only when the file exists, and any answer but Yes
        // refuses the pick.
        if (request.save && (request.flags & OFN_OVERWRITEPROMPT) && isFile(path) &&
            ask(request, name + " already exists.\nDo you want to replace it?", MB_YESNO | MB_ICONWARNING) != IDYES)
            return "not replaced";
    }
    return {};
}

BOOL run(LPOPENFILENAMEA ofn, bool save) {
    // Reset first, so that a cancel leaves 0 as the error code.
    tError = 0;
    // Accepts the shorter form of the structure that ends before pvReserved; the fields from there
    // on are not read.
    if (!ofn || ofn->lStructSize < offsetof(OPENFILENAMEA, pvReserved)) {
        tError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
        tError = CDERR_INITIALIZATION;
        return FALSE;
    }
    // Taken before the loop, while lpstrFile still holds the initial name that the result will
    // overwrite.
    const win32::FileDialogRequest request = win32::describeFileDialog(*ofn, save);
    std::string refused;
    for (int round = 0; round < kMaxRounds; ++round) {
        const win32::FileDialogPick pick = win32::fileDialogService().pickFiles(request, refused);
        if (!pick.confirmed) return FALSE;
        Resolved r;
        refused = check(request, pick, r);
        if (!refused.empty()) continue;

        // Windows' form: a whole path, or the folder and each name NUL-ended with a NUL after them.
        std::string result;
        WORD offset, extension = 0;
        if (r.names.size() == 1) {
            result = join(r.folder, r.names[0]);
            // For "/tmp/a.txt" the name starts at offset 5 and the extension at 5 + 1 + 1 = 7,
            // just past the dot. Without a dot the extension offset points at the ending NUL.
            offset = static_cast<WORD>(result.size() - r.names[0].size());
            const size_t dot = r.names[0].rfind('.');
            extension = static_cast<WORD>(dot == std::string::npos ? result.size() : offset + dot + 1);
            result.push_back('\0');
            // A caller that allowed several files may read the buffer as a list, so a single path
            // also gets the list's closing NUL.
            if (request.flags & OFN_ALLOWMULTISELECT) result.push_back('\0');
        } else {
            result = r.folder;
            result.push_back('\0');
            // The first name starts right after the folder's NUL: offset 5 for "/tmp". The
            // extension offset stays 0, as there is no single extension.
            offset = static_cast<WORD>(result.size());
            for (const auto& name : r.names) {
                result += name;
                result.push_back('\0');
            }
            result.push_back('\0');
        }
        // The size includes the NULs. The 0xFFFF limit exists because the offsets are WORDs;
        // offsets cut short by the casts above are dropped here.
        if (result.size() > ofn->nMaxFile || result.size() > 0xFFFF) {
            tError = FNERR_BUFFERTOOSMALL;
            // The size needs two bytes of room and is capped at what a WORD holds; memcpy is used
            // because a char buffer need not be aligned.
            if (ofn->nMaxFile >= 2) {
                const WORD needed = static_cast<WORD>(std::min<size_t>(result.size(), 0xFFFF));
                std::memcpy(ofn->lpstrFile, &needed, sizeof needed);
            }
            return FALSE;
        }
        std::memcpy(ofn->lpstrFile, result.data(), result.size());
        ofn->nFileOffset = offset;
        ofn->nFileExtension = extension;
        if (pick.filterIndex > 0) ofn->nFilterIndex = static_cast<DWORD>(pick.filterIndex);
        // The title is cut to fit with its NUL: a size of 8 turns "report.txt" into "report.".
        // With several files it is not written.
        if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0 && r.names.size() == 1) {
            const size_t n = std::min<size_t>(r.names[0].size(), ofn->nMaxFileTitle - 1);
            std::memcpy(ofn->lpstrFileTitle, r.names[0].data(), n);
            ofn->lpstrFileTitle[n] = 0;
        }
        return TRUE;
    }
    // After kMaxRounds refusals the caller sees the same as a cancel: FALSE with error 0.
    return FALSE;
}

} // namespace

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) {
    return run(ofn, false);
}

BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) {
    return run(ofn, true);
}

DWORD CommDlgExtendedError() {
    return tError;
}

namespace win32 {

void setFileDialogService(FileDialogService* service) {
    gService = service;
}

// Hands out a reference to an object it does not own, so an installed service must outlive the
// dialogs that use it.
FileDialogService& fileDialogService() {
    FileDialogService* s = gService.load();
    return s ? *s : headless();
}

FileDialogRequest describeFileDialog(const OPENFILENAMEA& ofn, bool save) {
    FileDialogRequest r;
    r.save = save;
    r.owner = ofn.hwndOwner;
    if (ofn.lpstrTitle) r.title = ofn.lpstrTitle;
    // The list ends at an empty description (two NULs in a row).
    for (const char* p = ofn.lpstrFilter; p && *p;) {
        std::string description = p;
        p += description.size() + 1;
        std::string pattern = p;
        p += pattern.size() + 1;
        r.filters.emplace_back(std::move(description), std::move(pattern));
        // An empty pattern may be the list's own end, so reading on could leave the buffer. The
        // description before it is still kept.
        if (r.filters.back().second.empty()) break;
    }
    r.filterIndex = ofn.nFilterIndex ? static_cast<int>(ofn.nFilterIndex) : 1;
    if (ofn.lpstrDefExt) r.defaultExtension = ofn.lpstrDefExt;
    if (ofn.lpstrInitialDir) r.initialDir = ofn.lpstrInitialDir;
    // strnlen() keeps the read inside nMaxFile when the buffer has no NUL.
    if (ofn.lpstrFile && ofn.nMaxFile > 0) r.initialName.assign(ofn.lpstrFile, strnlen(ofn.lpstrFile, ofn.nMaxFile));
    r.flags = ofn.Flags;
    return r;
}

FileDialogPick HeadlessFileDialogs::pickFiles(const FileDialogRequest& request, const std::string& refused) {
    std::string filters;
    for (auto& [description, pattern] : request.filters)
        filters += (filters.empty() ? "" : ", ") + description;
    sayOnConsole(std::string("[") + (request.save ? "save" : "open") + " dialog] \"" + request.title +
                 "\" (" + filters + ")" + (refused.empty() ? "" : " after " + refused) + ": cancelled");
    // A default pick is unconfirmed, which run() takes as a cancel.
    return {};
}

// The service in force is saved before this one replaces it. Nested instances must be destroyed in
// reverse order, or a destroyed one would be put back in force.
ScriptedFileDialogs::ScriptedFileDialogs() : previous_(gService.load()) {
    setFileDialogService(this);
}

ScriptedFileDialogs::~ScriptedFileDialogs() {
    setFileDialogService(previous_);
}

void ScriptedFileDialogs::choose(const std::string& path) {
    std::lock_guard<std::mutex> lk(m_);
    // The path travels as a single name with no folder, and check() splits it at its last slash.
    picks_.push_back(FileDialogPick{true, {}, {path}, 0});
}

void ScriptedFileDialogs::chooseSeveral(const std::string& folder, std::vector<std::string> names) {
    std::lock_guard<std::mutex> lk(m_);
    picks_.push_back(FileDialogPick{true, folder, std::move(names), 0});
}

void ScriptedFileDialogs::cancel() {
    std::lock_guard<std::mutex> lk(m_);
    picks_.push_back(FileDialogPick{});
}

std::vector<FileDialogRequest> ScriptedFileDialogs::shown() const {
    std::lock_guard<std::mutex> lk(m_);
    return shown_;
}

std::vector<std::string> ScriptedFileDialogs::refusals() const {
    std::lock_guard<std::mutex> lk(m_);
    return refusals_;
}

FileDialogPick ScriptedFileDialogs::pickFiles(const FileDialogRequest& request, const std::string& refused) {
    std::lock_guard<std::mutex> lk(m_);
    // An empty reason marks a new dialog, so one refused twice appears once in shown_ and twice in
    // refusals_. Each retry also uses up a queued answer, so a script must queue another one after
    // a pick that will be refused.
    if (refused.empty())
        shown_.push_back(request);
    else
        refusals_.push_back(refused);
    if (picks_.empty()) return {};
    FileDialogPick pick = picks_.front();
    picks_.pop_front();
    return pick;
}

} // namespace win32
