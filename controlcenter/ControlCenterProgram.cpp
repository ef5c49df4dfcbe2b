#include "controlcenter/ControlCenterProgram.h"

#include "base/File.h"
#include "base/Paths.h"
#include "base/System.h"
#include "controlcenter/ControlCenterApp.h"
#include "librarian/FileNode.h"
#include "librarian/PatchLibraryDecoder.h"
#include "platform/win32/Folders.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Module.h"
#include "platform/win32/Named.h"
#include "platform/win32/Window.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace controlcenter {

namespace {
UINT gActivateMessage = 0;
}

UINT activateMessage() {
    return gActivateMessage;
}

void registerActivateMessage() {
    gActivateMessage = RegisterWindowMessageA(kActivateMessageName);
}

BOOL findRunningInstance(HWND window, LPARAM result) {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutA(window, gActivateMessage, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 500, &answer))
        return TRUE;
    if (answer != gActivateMessage) return TRUE;
    *reinterpret_cast<HWND*>(result) = window;
    return FALSE;
}

void enforceSingleInstance(const std::function<void(int)>& end) {
    // Held for the life of the process.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, kSingleInstanceMutexName);
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) return;
    HWND running = nullptr;
    EnumWindows(findRunningInstance, reinterpret_cast<LPARAM>(&running));
    if (running) SetForegroundWindow(running);
    if (mutex) CloseHandle(mutex);
    if (end)
        end(0);
    else
        std::exit(0);
}

namespace {

// The source as a whole library (what the librarian reads back), else false with what is wrong with
// it. A patch bank is at most one library file; anything larger is not one.
bool readPatchBank(const std::string& path, std::vector<uint8_t>* out, std::string* problem) {
    Ardent::IO::File file;
    errno = 0;
    if (!file.openForReading(path, int64_t(CFileNode::kMaxFileSize))) {
        const int error = errno;
        *problem = error == EISDIR || error == ENODEV || error == EFBIG
                       ? Ardent::IO::File::describeError(error)
                       : "cannot be read: " + Ardent::IO::File::describeError(error);
        return false;
    }
    out->resize(size_t(std::max<int64_t>(file.size(), 0)));
    if (!out->empty() && !file.read(out->data(), out->size())) {
        *problem = "cannot be read: " + Ardent::IO::File::describeError(errno ? errno : EIO);
        return false;
    }
    if (const char* defect = patchLibraryDefect(out->data(), out->size())) {
        *problem = defect;
        return false;
    }
    return true;
}

void removeStaleTemporaries(const std::string& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        removeStaleTemporary(it->path().string());
}

// The failure's message: what the user did not get, then the file and what is wrong with it.
void showImportFailure(const std::string& file, const std::string& problem) {
    const std::string text = "Patch bank could not be installed.\n\"" + file + "\" " + problem + ".";
    MessageBoxA(nullptr, text.c_str(), "Orvix NX", MB_ICONERROR);
}

} // namespace

int importCommandLinePatchBank(const char* commandLine) {
    std::string source(commandLine ? commandLine : "");
    if (!source.empty() && source.front() == '"') source.erase(0, 1);
    if (const size_t quote = source.rfind('"'); quote != std::string::npos) source.erase(quote);
    // The last component, whichever separator the path uses: nothing of the source path may reach
    // into the target path.
    const size_t slash = source.find_last_of("\\/");
    std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        MessageBoxA(nullptr, "Patch bank could not be installed.", "Orvix NX", MB_ICONERROR);
        return 1;
    }
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    name += ".mid";
    char documents[MAX_PATH];
    if (SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents) != 0) return 1;
    const std::string folder = std::string(documents) + "/Ardent Derad/Orvix NX/Patches";
    const std::string target = folder + "/" + name;
    // What killed imports left beside the libraries goes first, as at a plug-in's start.
    removeStaleTemporaries(folder);
    // Read and checked before anything is asked: a source that is no whole library never replaces one.
    std::vector<uint8_t> bytes;
    if (std::string problem; !readPatchBank(source, &bytes, &problem)) {
        showImportFailure(source, problem);
        return 1;
    }
    std::error_code ec;
    if (std::filesystem::is_regular_file(target, ec)) {
        const std::string question =
            "\"" + name +
            "\" already exists. Do you want to replace it? Replacing it will overwrite its current contents.";
        if (MessageBoxA(nullptr, question.c_str(), "Orvix NX", MB_ICONQUESTION | MB_OKCANCEL) != IDOK)
            return 0;
    }
    // A fresh installation has no patch folder yet: the first import makes it.
    if (!Ardent::createDirectoryPath(std::filesystem::path(target).parent_path().string())) {
        showImportFailure(target, "cannot be written: " + Ardent::IO::File::describeError(errno ? errno : EIO));
        return 1;
    }
    // Written whole under a temporary name and renamed, under the lock a plug-in's store takes:
    // the old library stays as it was until the new one is complete.
    // A library another program holds (a sync tool, a stuck process) is waited for a while, then
    // the import ends saying so.
    LibraryFileLock lock(target);
    if (lock.busy()) {
        showImportFailure(target, Ardent::IO::File::describeError(EWOULDBLOCK));
        return 1;
    }
    if (!writeFileAtomically(target, bytes.data(), bytes.size())) {
        showImportFailure(target, "cannot be written: " + Ardent::IO::File::describeError(errno));
        return 1;
    }
    MessageBoxA(nullptr, "Patch bank successfully installed.", "Orvix NX", MB_ICONINFORMATION);
    return 0;
}

int WinMain(HINSTANCE instance, HINSTANCE, const char* commandLine, int,
            const std::function<void(Ardent::ControlCenterApp&)>& configure) {
    Ardent::setModuleHandle(instance);
    if (commandLine && commandLine[0]) return importCommandLinePatchBank(commandLine);
    auto app = std::make_unique<Ardent::ControlCenterApp>();
    if (configure) configure(*app);
    int code = app->run(nullptr);
    app->terminate();
    app.reset();
    return code;
}

} // namespace controlcenter
