// The shell's binding to the plug-in base library. One shell library is shipped under several file
// names; its own name chooses the model it stands for (variant 0 "Orvix NX", 1 "Orvix NX Brio",
// -1 none). When the library is loaded (its entry notification for process attach) it loads the
// base library from the product's common folder under the program files folder and binds
// `VSTPluginMainGlimmer`; every plug-in instance of any format is created through that entry with
// the shell's variant. The state is written only by the attach and detach notifications, on the
// loader's thread, and read without locks in between.
#pragma once

#include "platform/vst/AEffect.h"
#include "platform/win32/Module.h"

#include <cstdint>
#include <string>

// The base library's entry: (host callback, model index) -> a new plug-in instance or null.
using VSTPluginMainGlimmerProc = AEffect* (*)(audioMasterCallback audioMaster, VstInt32 modelIndex);

struct ShellModuleState {
    int32_t modelVariant = -1;
    const char* displayName = "Orvix NX";
    HMODULE baseModule = nullptr;
    VSTPluginMainGlimmerProc boundEntry = nullptr;
};

// The state of this shell (as the last attach left it; initial again after detach).
const ShellModuleState& ShellModule();

// Sets the state as an attach would leave it (tests bind an entry of their own this way).
void SetShellModule(const ShellModuleState& newState);

// The variant a shell file name stands for: 0 for "Orvix NX" with ".dll", ".dpm", ".vst3" or ".so",
// 1 for "Orvix NX Brio" with the same suffixes, ASCII letter case ignored; -1 for any other name.
int32_t ShellVariantOfFileName(const std::string& fileName);

// The full path of a module (null: the program), whatever its length; empty when it has none.
std::string ModulePath(HMODULE module);

// The base library's path: the program files folder + "/Ardent Derad/Orvix NX/Common/Orvix
// Control.so"; empty when the program files folder is not available.
std::string BaseModulePath();

// Chooses the variant from `module`'s own file name (the text after the path's last "/"; a path
// without one, or none at all, chooses nothing), then loads and binds the base library. A base
// library that cannot be loaded shows "Fatal Error!"; one without the entry leaves it unbound.
void LoadBaseModule(HMODULE module);

// Attach (1): LoadBaseModule, then the RTAS description of the chosen model (none for variant
// -1; the shell stays loaded without a model). Detach (0): releases the base library and the
// description and leaves the state initial. Every reason then goes on to the RTAS wrapper kit's
// entry, whose answer is returned.
BOOL ShellDllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
