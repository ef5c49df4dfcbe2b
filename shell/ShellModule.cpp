/*
 * Runs the shell's load and unload around one module-wide state. Attaching derives the model from
 * the shell's own file name, loads the base library and looks up its entry point, then sets the
 * RTAS description from the model found. Detaching undoes this, and each call ends by passing the
 * same arguments to the RTAS kit.
 */
#include "shell/ShellModule.h"

#include "platform/vst/RtasKit.h"
#include "platform/win32/Folders.h"
#include "platform/win32/Handles.h"
#include "platform/win32/MessageBox.h"
#include "shell/RtasDescription.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

ShellModuleState state;

constexpr const char* kModelNames[2] = {"Orvix NX", "Orvix NX Brio"};
constexpr const char* kShellSuffixes[] = {".dll", ".dpm", ".vst3", ".so"};

// Paths here may be far longer than 260 bytes; the buffer grows until the whole path fits.
constexpr DWORD kLongestPath = 1 << 16;

bool equalIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

} // namespace

// A result as long as the buffer means the path was cut, so the buffer doubles and asks again:
// 260, 520 and so on to 33,280. The next size, 66,560, is over the limit and gives an empty text,
// as a failed query does.
std::string ModulePath(HMODULE module) {
    std::vector<char> buffer(MAX_PATH);
    while (buffer.size() <= kLongestPath) {
        const DWORD n = GetModuleFileNameA(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return "";
        if (n < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
    return "";
}

const ShellModuleState& ShellModule() {
    return state;
}

void SetShellModule(const ShellModuleState& newState) {
    state = newState;
}

// Compares whole names, so "orvix nx brio.VST3" gives 1 and never matches the shorter name of
// variant 0. Without a match the answer is -1.
int32_t ShellVariantOfFileName(const std::string& fileName) {
    int32_t variant = -1;
    for (int32_t v = 0; v < 2; ++v)
        for (const char* suffix : kShellSuffixes)
            if (equalIgnoringAsciiCase(fileName, std::string(kModelNames[v]) + suffix)) variant = v;
    return variant;
}

std::string BaseModulePath() {
    const std::string programs = win32::specialFolderPath(CSIDL_PROGRAM_FILES);
    if (programs.empty()) return "";
    return programs + "/Ardent Derad/Orvix NX/Common/" + "Orvix Control.so";
}

// Clears the library and entry first, so an early return leaves both null. A file name that
// matches no model leaves variant and display name as they were.
void LoadBaseModule(HMODULE module) {
    state.baseModule = nullptr;
    state.boundEntry = nullptr;

    const std::string path = ModulePath(module);
    const size_t slash = path.rfind('/');
    const std::string fileName = slash == std::string::npos ? "" : path.substr(slash + 1);
    if (const int32_t variant = ShellVariantOfFileName(fileName); variant >= 0) {
        state.modelVariant = variant;
        state.displayName = kModelNames[variant];
    }

    const std::string library = BaseModulePath();
    if (library.empty()) return;
    dlerror(); // what the loader says next is about this library
    state.baseModule = LoadLibraryA(library.c_str());
    if (!state.baseModule) {
        // The box says nothing of where it looked; the host's terminal gets the path and the loader's reason.
        const char* why = dlerror();
        std::string reason = why ? why : "it is not a library this process can load";
        // The loader's text may begin with the path, which the message prints anyway; the 2 covers
        // the colon and the space after it.
        if (reason.rfind(library + ": ", 0) == 0) reason.erase(0, library.size() + 2);
        std::fprintf(stderr, "%s: the Orvix Control Base Module \"%s\" could not be loaded: %s\n",
                     state.displayName, library.c_str(), reason.c_str());
        MessageBoxA(nullptr,
                    "Unable to load the Orvix Control Base Module!\r\nPlease try to reinstall the Orvix NX "
                    "Software Package",
                    "Fatal Error!", MB_OK);
        return;
    }
    state.boundEntry =
        reinterpret_cast<VSTPluginMainGlimmerProc>(GetProcAddress(state.baseModule, "VSTPluginMainGlimmer"));
}

// The base module is loaded first on attach because that sets the variant and display name the
// description is made from. A failed load does not stop the attach here; the result is the kit's.
// In the description, 6 is the output count, and 3 sets both flag bits, so RtasWantsMidi answers 1
// and RtasTypeOption 2.
BOOL ShellDllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        LoadBaseModule(static_cast<HMODULE>(module));
        if (state.modelVariant == 0 || state.modelVariant == 1)
            SetRtasDescription("Ardent Derad", state.displayName,
                               static_cast<uint32_t>(state.modelVariant == 0 ? CCONST('O', 'C', 'P', ' ')
                                                                             : CCONST('O', 'C', 'P', 'B')),
                               6, 3);
    } else if (reason == DLL_PROCESS_DETACH) {
        // The handle is needed here, so the state is reset only afterwards; the reset also drops
        // the entry pointer into the freed library.
        if (state.baseModule) FreeLibrary(state.baseModule);
        ReleaseRtasDescription();
        state = ShellModuleState{};
    }
    return RtasKitDllMain(module, reason, reserved);
}
