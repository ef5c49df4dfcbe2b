// What the plug-in benchmarks share: a host that answers only its version, and the process set up
// as the plug-in library starts on a fresh root (its devices, its librarian, then its machine).
#pragma once

#include "platform/kernel/Kernel.h"
#include "platform/usb/Machine.h"
#include "platform/vst/AEffectX.h"
#include "platform/win32/Module.h"
#include "plugin/PlugInDevices.h"
#include "plugin/PlugInEntry.h"
#include "plugin/PlugInProcess.h"
#include "plugin/PlugInServices.h"
#include "tools/firmware/GeneratedPackage.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace benchhost {

inline VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

// ORVIX_ROOT is `root`, emptied first. The machine plugs the units of `units` ("nx,nx"), none for
// null; it is up and its units listed when this returns. `attachSeconds`, when given, gets what the
// library's attach took (a host pays it in its first insert, as the library loads).
inline void startPlugInProcess(const std::filesystem::path& root, const char* units,
                               double* attachSeconds = nullptr) {
    std::filesystem::remove_all(root);
    setenv("ORVIX_ROOT", root.c_str(), 1);
    if (units)
        setenv("ORVIX_UNITS", units, 1);
    else
        unsetenv("ORVIX_UNITS");
    firmware_package::installGenerated();
    installPlugInDevices();
    setPlugInLibrarianFactory(&repositoryLibrarianFactory());
    const auto start = std::chrono::steady_clock::now();
    PlugInDllMain(win32::thisModule(), DLL_PROCESS_ATTACH, nullptr);
    if (attachSeconds)
        *attachSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    platform::Machine::get();
    platform::kernel::waitForPnp();
}

} // namespace benchhost
