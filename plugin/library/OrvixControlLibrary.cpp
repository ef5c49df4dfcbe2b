// The plug-in library's exports and its entry notifications. The loader's attach and detach are the
// library's constructor and destructor; only the three entry points of OrvixControl.map are
// exported, everything linked in stays hidden.
//
// The library is a machine of its own: the kernel stand-in, the driver, the USB bus and the virtual
// units are linked in, hidden like the rest, so its machine never meets a host's. When ORVIX_UNITS
// names units, the first entry call makes the machine and plugs them; without it nothing starts (a
// host's plug-in scanner loads the library quickly and no thread is left behind).
#include "device/OrvixDeviceManager.h"
#include "model/DeviceObjectInterface.h"
#include "model/DeviceRetirement.h"
#include "model/RemoteDevice.h"
#include "platform/kernel/Kernel.h"
#include "platform/registry/Root.h"
#include "platform/usb/Machine.h"
#include "platform/vst/AEffect.h"
#include "platform/win32/Module.h"
#include "plugin/CVSTPlugIn.h"
#include "plugin/PlugInDevices.h"
#include "plugin/PlugInEntry.h"
#include "plugin/PlugInProcess.h"
#include "plugin/PlugInServices.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

__attribute__((constructor)) void attach() {
    installPlugInDevices();
    setPlugInLibrarianFactory(&repositoryLibrarianFactory());
    PlugInDllMain(win32::thisModule(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void detach() {
    PlugInDllMain(win32::thisModule(), DLL_PROCESS_DETACH, nullptr);
}

// At exit the machine leaves before the statics it uses are destroyed: registered after it was
// made, this runs before their destructors (and after the message thread stopped, which was
// started later). A host that never closed its plug-ins leaves their units open: as the end of a
// process closes its handles, their device objects and the device manager give the units back
// first, or the driver would wait for those handles before it lets each unit go. The exiting
// thread's own stand-in state is gone by then, so a thread of its own does this.
void leaveMachine() {
    std::thread([] {
        // Units closed a moment ago are still settling: they get their mode now and go.
        DeviceRetirement::hurry();
        {
            PlugInProcess::Guard guard;
            for (CVSTPlugIn* plugIn : PlugInProcess::openInstances())
                if (CRemoteDevice* model = plugIn->getRemoteDevice())
                    if (CDeviceObjectInterface* device = model->getDeviceObject()) device->closeDevice();
        }
        // The device manager's driver client holds files on the units too; it is never destroyed,
        // so it lets them go here, or the driver would wait for them before each unit goes.
        OrvixDeviceManager& manager = OrvixDeviceManager::instance();
        if (manager.state) oc_term(&manager);
        platform::Machine::shutdown();
    }).join();
}

// Not in the loader's constructor: the machine starts threads, and a host loading the library
// only to scan it never calls an entry.
void machineOnFirstUse() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* units = std::getenv("ORVIX_UNITS");
        if (!units || !*units) return;
        // Without a usable root the machine has no registry for its driver: say so once, start nothing.
        if (std::string error; !platform::checkRootUsable(&error)) {
            std::fprintf(stderr, "Orvix Control: no machine started: %s\n", error.c_str());
            return;
        }
        platform::Machine::get();
        std::atexit(leaveMachine);
        // The units are started before the first plug-in registers: that registration is when
        // the device manager identifies them.
        platform::kernel::waitForPnp();
    });
}

// A root that does not exist is refused as the programs refuse it: no plug-in is made, so nothing is
// made there either (registry, named objects, patch library). Said once; asked at every entry, so a
// root made meanwhile is taken.
bool rootExists() {
    std::string error;
    if (platform::checkRootExists(&error)) return true;
    static std::once_flag said;
    std::call_once(said,
                   [&error] { std::fprintf(stderr, "Orvix Control: no plug-in made: %s\n", error.c_str()); });
    return false;
}

} // namespace

extern "C" {

// A plug-in of the given model row (0 Orvix NX, 1 Orvix NX Brio, 2 Orvix NX2), as the plug-in
// shell binds it.
AEffect* VSTPluginMainGlimmer(audioMasterCallback audioMaster, int modelIndex) {
    if (!rootExists()) return nullptr;
    machineOnFirstUse();
    return createPlugIn(audioMaster, modelIndex);
}

// A VST 2 host's entry: always the full-size model.
AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    if (!rootExists()) return nullptr;
    machineOnFirstUse();
    return createPlugIn(audioMaster, 0);
}

// Older hosts look for `main`: the same function under a second name.
AEffect* VSTPluginMainAsMain(audioMasterCallback audioMaster) __asm__("main")
    __attribute__((alias("VSTPluginMain")));

} // extern "C"
