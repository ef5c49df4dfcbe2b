// The plug-in library's exports and its entry notifications. The loader's attach and detach are the
// library's constructor and destructor; only the three entry points of OrvixControl.map are
// exported, everything linked in stays hidden.
//
// The library is a machine of its own: the kernel stand-in, the driver, the USB bus and the virtual
// units are linked in, hidden like the rest, so its machine never meets a host's. When ORVIX_UNITS
// names units, the first entry call makes the machine, whose own thread plugs them; without it
// nothing starts (a host's plug-in scanner loads the library quickly and no thread is left behind).
#include "base/Thread.h"
#include "device/OrvixDeviceManager.h"
#include "model/DeviceObjectInterface.h"
#include "model/DeviceRetirement.h"
#include "model/RemoteDevice.h"
#include "platform/clock/Clock.h"
#include "platform/registry/Root.h"
#include "platform/usb/Machine.h"
#include "platform/vst/AEffect.h"
#include "platform/win32/Console.h"
#include "platform/win32/Module.h"
#include "platform/win32/Window.h"
#include "plugin/CVSTPlugIn.h"
#include "plugin/PlugInDevices.h"
#include "plugin/PlugInEntry.h"
#include "plugin/PlugInProcess.h"
#include "plugin/PlugInServices.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

__attribute__((constructor)) void attach() {
    installPlugInDevices();
    setPlugInLibrarianFactory(&repositoryLibrarianFactory());
    PlugInDllMain(win32::thisModule(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void detach() {
    PlugInDllMain(win32::thisModule(), DLL_PROCESS_DETACH, nullptr);
}

// A driver client's manager hears a unit arrive or leave through its window, which belongs to the
// thread that made the client's driver object and is heard only while that thread takes its
// messages. No Linux host runs a Windows message loop on its threads: with a machine of its own,
// whose units arrive as units plugged in do, the library makes every client's driver object on a
// thread of its own that does, until the machine leaves.
class DeviceNotices : public Ardent::Threading::Thread {
public:
    ~DeviceNotices() override { wait(); }

    // Returns once the thread takes its messages, the process's device manager made there.
    bool launch() {
        if (!start()) return false;
        std::unique_lock<std::mutex> lk(mutex_);
        changed_.wait(lk, [this] { return running_; });
        return true;
    }
    // Ends the thread; later work runs on its caller.
    void end() {
        stop();
        PostThreadMessageA(getThreadId(), WM_QUIT, 0, 0);
        wait();
    }

    // Runs work(context) on the thread and returns once it has (on the caller once it ended).
    void runThere(void (*work)(void*), void* context) {
        if (GetCurrentThreadId() == getThreadId()) {
            work(context);
            return;
        }
        Job job{work, context, false};
        {
            std::unique_lock<std::mutex> lk(mutex_);
            if (running_) {
                jobs_.push_back(&job);
                PostThreadMessageA(getThreadId(), kRunWork, 0, 0);
                changed_.wait(lk, [&] { return job.done; });
                return;
            }
        }
        work(context);
    }

    int run() override {
        OrvixDeviceManager::instance().startClient();
        {
            std::lock_guard<std::mutex> lk(mutex_);
            running_ = true;
        }
        changed_.notifyAll();
        MSG msg;
        while (!isStopRequested() && GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == kRunWork && !msg.hwnd)
                runJobs();
            else
                DispatchMessageA(&msg);
        }
        {
            std::lock_guard<std::mutex> lk(mutex_);
            running_ = false;
        }
        // What was handed over meanwhile runs before the thread ends.
        runJobs();
        return 0;
    }

private:
    static constexpr UINT kRunWork = WM_APP + 1;
    struct Job {
        void (*work)(void*);
        void* context;
        bool done;
    };

    void runJobs() {
        std::unique_lock<std::mutex> lk(mutex_);
        while (!jobs_.empty()) {
            Job* job = jobs_.front();
            jobs_.erase(jobs_.begin());
            lk.unlock();
            job->work(job->context);
            lk.lock();
            job->done = true;
            changed_.notifyAll();
        }
    }

    std::mutex mutex_;
    platform::CondVar changed_;
    bool running_ = false;
    std::vector<Job*> jobs_;
};

DeviceNotices* gDeviceNotices = nullptr;

void runOnDeviceNotices(void (*work)(void*), void* context) {
    gDeviceNotices->runThere(work, context);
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
        // Notices of the units' going reach no client: the process ends.
        oc_setWindowThread(nullptr);
        if (gDeviceNotices) gDeviceNotices->end();
        platform::Machine::shutdown();
    }).join();
}

// Not in the loader's constructor: the machine starts threads, and a host loading the library
// only to scan it never calls an entry.
void machineOnFirstUse() {
    static std::once_flag once;
    std::call_once(once, [] {
        // What the machine and the dialogs say in the host's terminal names the library, as its own lines do.
        win32::setConsoleName("Orvix Control");
        const char* units = std::getenv("ORVIX_UNITS");
        if (!units || !*units) return;
        // Without a usable root the machine has no registry for its driver: say so once, start nothing.
        if (std::string error; !platform::checkRootUsable(&error)) {
            std::fprintf(stderr, "Orvix Control: no machine started: %s\n", error.c_str());
            return;
        }
        // The units stand for hardware plugged in before the host started: they arrive from the
        // machine's own thread while the host goes on, and the plug-in finds them as it finds a
        // unit plugged in later.
        platform::Machine::getWithUnitsArriving();
        gDeviceNotices = new DeviceNotices;
        if (gDeviceNotices->launch()) {
            oc_setWindowThread(runOnDeviceNotices);
        } else {
            delete gDeviceNotices;
            gDeviceNotices = nullptr;
        }
        std::atexit(leaveMachine);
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
