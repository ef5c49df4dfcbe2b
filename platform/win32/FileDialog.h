// The common open and save dialogs. What the user picks comes from a file dialog service (headless
// by default: it prints the dialog on standard error and cancels; tests install ScriptedFileDialogs;
// a display back end installs a window of its own). The checks a real dialog makes before it closes
// are made here, the same for every service: the default extension is added to a name without
// one, a file that must exist is looked for, and a save over an existing file asks first (a message
// box through the dialog service). A refused pick leaves the dialog open: the service is asked again.
//
// The result is written in Windows' form: one file as a whole path; several (OFN_ALLOWMULTISELECT)
// as the folder, a NUL, each name followed by a NUL, and one more NUL.
#pragma once

#include "platform/win32/Window.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter; // pairs of description and pattern, each NUL-ended, a NUL after the last
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex; // 1-based
    LPSTR lpstrFile;    // in: the initial name; out: the result
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_SHOWHELP = 0x00000010;
inline constexpr DWORD OFN_NOVALIDATE = 0x00000100;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;
inline constexpr DWORD OFN_LONGNAMES = 0x00200000;
inline constexpr DWORD OFN_DONTADDTORECENT = 0x02000000;

inline constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
inline constexpr DWORD CDERR_INITIALIZATION = 0x0002;
inline constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// TRUE when the user confirmed a file; FALSE on cancel or failure (CommDlgExtendedError tells which:
// 0 for a cancel). A result that does not fit nMaxFile gives FNERR_BUFFERTOOSMALL with the size
// needed in the first two bytes of lpstrFile.
BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn);
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn);
DWORD CommDlgExtendedError();

namespace win32 {

struct FileDialogRequest {
    bool save = false;
    HWND owner = nullptr;
    std::string title;
    std::vector<std::pair<std::string, std::string>> filters; // description, pattern
    int filterIndex = 1;                                      // 1-based, as selected
    std::string defaultExtension;
    std::string initialDir;
    std::string initialName;
    DWORD flags = 0;
};

// One pick: a folder and the names chosen in it (one unless the dialog allows several). A name may
// also be a whole path (its folder then replaces `folder`).
struct FileDialogPick {
    bool confirmed = false;
    std::string folder;
    std::vector<std::string> names;
    int filterIndex = 0; // 0: as the request had it
};

class FileDialogService {
public:
    virtual ~FileDialogService() = default;
    // Runs the dialog until the user confirms or cancels; `refused` is the reason the previous pick
    // of this dialog was turned down (empty on the first call).
    virtual FileDialogPick pickFiles(const FileDialogRequest& request, const std::string& refused) = 0;
};

// The service in force; null restores the headless one.
void setFileDialogService(FileDialogService* service);
FileDialogService& fileDialogService();

class HeadlessFileDialogs : public FileDialogService {
public:
    FileDialogPick pickFiles(const FileDialogRequest& request, const std::string& refused) override;
};

// Installs itself for its lifetime. Each pick takes the next queued answer; with none left the
// dialog is cancelled. Every request (and each refusal) is kept.
class ScriptedFileDialogs : public FileDialogService {
public:
    ScriptedFileDialogs();
    ~ScriptedFileDialogs() override;
    ScriptedFileDialogs(const ScriptedFileDialogs&) = delete;
    ScriptedFileDialogs& operator=(const ScriptedFileDialogs&) = delete;

    // A whole path typed into the name field.
    void choose(const std::string& path);
    void chooseSeveral(const std::string& folder, std::vector<std::string> names);
    void cancel();

    std::vector<FileDialogRequest> shown() const;
    std::vector<std::string> refusals() const;

    FileDialogPick pickFiles(const FileDialogRequest& request, const std::string& refused) override;

private:
    mutable std::mutex m_;
    std::deque<FileDialogPick> picks_;
    std::vector<FileDialogRequest> shown_;
    std::vector<std::string> refusals_;
    FileDialogService* previous_;
};

// The request a call describes (filters split at their NULs).
FileDialogRequest describeFileDialog(const OPENFILENAMEA& ofn, bool save);

} // namespace win32
