// What the plug-in benchmarks share: a host that answers only its version, the process set up
// as the plug-in library starts on a fresh root (its devices, its librarian, then its machine),
// an instance inserted the way a host does it, and the process's end, which takes that root away.
#pragma once

#include "model/RemoteDevice.h"
#include "platform/kernel/Kernel.h"
#include "platform/usb/Machine.h"
#include "platform/vst/AEffectX.h"
#include "platform/win32/Module.h"
#include "plugin/CVSTPlugIn.h"
#include "plugin/PlugInDevices.h"
#include "plugin/PlugInEntry.h"
#include "plugin/PlugInProcess.h"
#include "plugin/PlugInServices.h"
#include "shell/ShellModule.h"
#include "shell/VST3Wrapper.h"
#include "tools/firmware/GeneratedPackage.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace benchhost {

inline VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

// The root startPlugInProcess set up in this process; empty before.
inline std::filesystem::path& processRoot() {
    static std::filesystem::path root;
    return root;
}

// "orvix-bench-<name>-<pid>" in the temporary folder: a root no other run shares.
inline std::filesystem::path ownRoot(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("orvix-bench-" + name + "-" + std::to_string(getpid()));
}

// One inserted instance: its model (null for another maker's), and how the host deletes it.
struct Instance {
    CRemoteDevice* model = nullptr;
    std::function<void()> remove;
};

// The model behind one of our VST 2 effects.
inline CRemoteDevice* modelOf(AEffect* effect) {
    return static_cast<CVSTPlugIn*>(static_cast<AudioEffect*>(effect->object))->getRemoteDevice();
}

// A VST 3 instance through the shell's wrapper as a host inserts it (initialize, setupProcessing at
// 512 frames and 48 kHz, setActive); the first call binds the shell to this library's entry.
inline Instance insertVst3() {
    static const bool shellBound = [] {
        ShellModuleState shell;
        shell.modelVariant = 0;
        shell.boundEntry = createPlugIn;
        SetShellModule(shell);
        return true;
    }();
    (void)shellBound;
    auto* wrapper = new VST3Wrapper(0);
    wrapper->initialize(nullptr);
    Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 512, 48000.0};
    wrapper->setupProcessing(setup);
    wrapper->setActive(true);
    return {modelOf(wrapper->getEffect()), [wrapper] {
                wrapper->setActive(false);
                wrapper->terminate();
                wrapper->release();
            }};
}

// ORVIX_ROOT is `root`, emptied first. The machine plugs the units of `units` ("nx,nx"), none for
// null; it is up and its units listed when this returns. `attachSeconds`, when given, gets what the
// library's attach took (a host pays it in its first insert, as the library loads).
inline void startPlugInProcess(const std::filesystem::path& root, const char* units,
                               double* attachSeconds = nullptr) {
    std::filesystem::remove_all(root);
    processRoot() = root;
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

// Ends a bench process: output flushed, its root removed (runs in fresh processes would otherwise
// leave some megabytes each), and the machine's threads left to the end of the process, as a host
// leaves them.
[[noreturn]] inline void endProcess() {
    std::fflush(nullptr);
    // The machine's threads may still make a folder in the root meanwhile: a few tries.
    std::error_code ignored;
    for (int i = 0; i < 5 && !processRoot().empty() && std::filesystem::exists(processRoot(), ignored); ++i)
        std::filesystem::remove_all(processRoot(), ignored);
    std::_Exit(0);
}

} // namespace benchhost
