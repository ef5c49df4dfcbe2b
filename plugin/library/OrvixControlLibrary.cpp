// The plug-in library's exports and its entry notifications. The loader's attach and detach are the
// library's constructor and destructor; only the three entry points of OrvixControl.map are
// exported, everything linked in stays hidden.
#include "platform/vst/AEffect.h"
#include "platform/win32/Module.h"
#include "plugin/PlugInDevices.h"
#include "plugin/PlugInEntry.h"
#include "plugin/PlugInProcess.h"
#include "plugin/PlugInServices.h"

namespace {

__attribute__((constructor)) void attach() {
    installPlugInDevices();
    setPlugInLibrarianFactory(&repositoryLibrarianFactory());
    PlugInDllMain(win32::thisModule(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void detach() {
    PlugInDllMain(win32::thisModule(), DLL_PROCESS_DETACH, nullptr);
}

} // namespace

extern "C" {

// A plug-in of the given model row (0 Orvix NX, 1 Orvix NX Brio, 2 Orvix NX2), as the plug-in
// shell binds it.
AEffect* VSTPluginMainGlimmer(audioMasterCallback audioMaster, int modelIndex) {
    return createPlugIn(audioMaster, modelIndex);
}

// A VST 2 host's entry: always the full-size model.
AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    return createPlugIn(audioMaster, 0);
}

// Older hosts look for `main`: the same function under a second name.
AEffect* VSTPluginMainAsMain(audioMasterCallback audioMaster) __asm__("main") __attribute__((alias("VSTPluginMain")));

} // extern "C"
