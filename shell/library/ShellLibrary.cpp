// The shell library's exports and its entry notifications. The loader's attach and detach are the
// library's constructor and destructor; only the entry points listed in Shell.map are exported,
// everything linked in stays hidden.
#include "platform/vst/AEffect.h"
#include "platform/win32/Module.h"
#include "shell/PluginFactory.h"
#include "shell/ShellModule.h"

namespace {

__attribute__((constructor)) void attach() {
    ShellDllMain(win32::thisModule(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void detach() {
    ReleasePluginFactory();
    ShellDllMain(win32::thisModule(), DLL_PROCESS_DETACH, nullptr);
}

} // namespace

extern "C" {

// A new plug-in instance of the shell's model from the base library, or null when the shell
// stands for no model or the base library's entry is not bound.
AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    const ShellModuleState& shell = ShellModule();
    if (!shell.boundEntry || shell.modelVariant < 0) return nullptr;
    return shell.boundEntry(audioMaster, shell.modelVariant);
}

// Older hosts look for `main`: the same function under a second name.
AEffect* VSTPluginMainAsMain(audioMasterCallback audioMaster) __asm__("main")
    __attribute__((alias("VSTPluginMain")));

// Fills the VST 3 class descriptions (GetPluginFactory is exported from PluginFactory.cpp).
bool InitDll() {
    InitFactoryClasses();
    return true;
}

bool ExitDll() {
    return true;
}

// The VST 3 module entries of Linux hosts.
bool ModuleEntry(void*) {
    return InitDll();
}

bool ModuleExit() {
    return ExitDll();
}

} // extern "C"
