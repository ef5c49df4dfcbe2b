#include "plugin/PlugInProcess.h"

#include "base/WindowThread.h"
#include "editor/EPreferenceObject.h"
#include "librarian/CacheWriter.h"
#include "librarian/FileNode.h"
#include "model/DescriptionCache.h"
#include "model/DeviceRetirement.h"
#include "platform/clock/Clock.h"
#include "platform/gui/CVSTGUITimer.h"
#include "platform/win32/Module.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"
#include "plugin/CVSTEditor.h"
#include "plugin/CVSTPlugIn.h"
#include "plugin/FlightRecorder.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace PlugInProcess {

namespace {

constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kRunWork = WM_APP + 1;

// The library's own message thread: a message-only window whose 20 ms timer polls the open
// instances, and a queue of work handed to it from other threads.
class MessageThread : public Ardent::Threading::WindowThread {
public:
    ~MessageThread() override { wait(); }

    // Starts the thread and returns once its window and timer exist.
    bool launch() {
        if (!start()) return false;
        std::unique_lock<std::mutex> lk(mutex_);
        readyCv_.wait(lk, [this] { return ready_; });
        return true;
    }

    // Asks the loop to end; the thread finishes what it is doing first.
    void requestStop() {
        stop();
        PostThreadMessageA(getThreadId(), WM_QUIT, 0, 0);
    }

    void post(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> lk(mutex_);
            work_.push_back(std::move(work));
        }
        PostThreadMessageA(getThreadId(), kRunWork, 0, 0);
    }

    int run() override {
        createWindow();
        setTimer(kPollTimer, kPollMs);
        {
            std::lock_guard<std::mutex> lk(mutex_);
            ready_ = true;
        }
        readyCv_.notifyAll();
        MSG msg;
        while (!isStopRequested()) {
            const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
            if (got == 0 || got == -1) break;
            if (msg.message == kRunWork && !msg.hwnd)
                runWork();
            else
                DispatchMessageA(&msg);
        }
        killTimer(kPollTimer);
        // Work handed over while the thread was ending is dropped: its editors are gone.
        std::lock_guard<std::mutex> lk(mutex_);
        work_.clear();
        return 0;
    }

    void timer(UINT_PTR id) override;

private:
    void runWork() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard<std::mutex> lk(mutex_);
                if (work_.empty()) return;
                work = std::move(work_.front());
                work_.pop_front();
            }
            Guard guard;
            // Asked to stop under the lock by the last close: its editors are going.
            if (isStopRequested()) return;
            work();
        }
    }

    std::mutex mutex_;
    platform::CondVar readyCv_;
    bool ready_ = false;
    std::deque<std::function<void()>> work_;
};

struct State {
    HMODULE module = nullptr;
    Ardent::Threading::Lock* lock = nullptr;
    bool initialised = false;
    int attachCount = 0;
    int numbering = 0;
    std::atomic<int> openCount{0};
    std::list<CVSTPlugIn*> instances;
    CVSTPlugIn* firstInstance = nullptr;
    std::atomic<int> lastIOConfiguration{0};
    // The running message thread; guarded by threadMutex so that work can be handed to it from
    // any thread without the process lock.
    std::mutex threadMutex;
    std::unique_ptr<MessageThread> thread;
    // Threads asked to stop by a close, which does not wait for them: joined by a later open or
    // close once they ended, and before the library goes.
    std::vector<std::unique_ptr<MessageThread>> stopping;
};

State& state() {
    static State s;
    return s;
}

void MessageThread::timer(UINT_PTR id) {
    if (id != kPollTimer) return;
    Guard guard;
    if (isStopRequested()) return;
    for (CVSTPlugIn* instance : state().instances)
        if (instance) instance->poll();
}

std::unique_ptr<MessageThread> takeThread() {
    std::lock_guard<std::mutex> lk(state().threadMutex);
    return std::move(state().thread);
}

// Ends a thread taken out of the state; waits for it unless called on it.
void retire(std::unique_ptr<MessageThread> thread) {
    if (!thread) return;
    thread->requestStop();
    if (thread->getThreadId() == GetCurrentThreadId()) {
        thread.release(); // the thread ends after this call returns; its object is left behind
        return;
    }
    thread->wait();
}

// A process that ends with instances still open (a host that never closed them) stops the thread
// before the statics it uses are destroyed. By then the exiting thread's own stand-in state is
// gone, so a thread of its own does the stopping.
void retireAtExit() {
    std::vector<std::unique_ptr<MessageThread>> threads;
    {
        std::lock_guard<std::mutex> lk(state().threadMutex);
        threads = std::move(state().stopping);
        state().stopping.clear();
    }
    if (auto thread = takeThread()) threads.push_back(std::move(thread));
    if (threads.empty()) return;
    std::thread([&threads] {
        for (auto& thread : threads)
            retire(std::move(thread));
    }).join();
}

// A virtual clock's end (a test's) joins the threads the last close left ending: they may still be
// stopping their timers on that clock.
void joinStoppedAtClockEnd(platform::Clock&) {
    std::vector<std::unique_ptr<MessageThread>> threads;
    {
        std::lock_guard<std::mutex> lk(state().threadMutex);
        threads = std::move(state().stopping);
        state().stopping.clear();
    }
    for (auto& thread : threads)
        retire(std::move(thread));
}

// Frees the stopped threads that have ended; threadMutex held.
void reapStopped() {
    auto& stopping = state().stopping;
    std::erase_if(stopping, [](const std::unique_ptr<MessageThread>& t) { return t->isFinished(); });
}

// Editor timer ticks: on the message thread while it runs; otherwise here, when the process lock
// is free (a host thread holding it may be stopping this very timer and waiting for the tick).
void dispatchTick(std::function<void()> tick) {
    runOnMessageThread(std::move(tick));
}

} // namespace

HMODULE moduleHandle() {
    return state().module;
}

Ardent::Threading::Lock* lock() {
    return state().lock;
}

bool isLockInitialised() {
    return state().initialised;
}

int attachCount() {
    return state().attachCount;
}

Guard::Guard() : lock_(state().lock) {
    if (lock_) lock_->enter();
}

Guard::~Guard() {
    if (lock_) lock_->leave();
}

int openInstance(CVSTPlugIn* instance) {
    Guard guard;
    State& s = state();
    if (s.openCount.fetch_add(1) + 1 == 1) {
        {
            std::lock_guard<std::mutex> lk(s.threadMutex);
            reapStopped();
        }
        auto thread = std::make_unique<MessageThread>();
        if (thread->launch()) {
            std::lock_guard<std::mutex> lk(s.threadMutex);
            s.thread = std::move(thread);
        }
        // After the launch, which made every static the stopping uses: those go after it at exit.
        static const bool stopsAtExit = std::atexit(retireAtExit) == 0;
        static const bool joinsAtClockEnd = (platform::Clock::atVirtualScopeEnd(joinStoppedAtClockEnd), true);
        (void)stopsAtExit;
        (void)joinsAtClockEnd;
    }
    const int number = ++s.numbering;
    s.instances.push_back(instance);
    return number;
}

void closeInstance(CVSTPlugIn* instance) {
    Guard guard;
    State& s = state();
    s.instances.remove(instance);
    if (s.openCount.fetch_sub(1) - 1 != 0) return;
    // Stopped under the lock, so that no poll or work of the closing instance's runs after this; the
    // thread ends on its own once it sees the stop.
    std::lock_guard<std::mutex> lk(s.threadMutex);
    reapStopped();
    if (!s.thread) return;
    s.thread->requestStop();
    s.stopping.push_back(std::move(s.thread));
}

std::vector<CVSTPlugIn*> openInstances() {
    Guard guard;
    return {state().instances.begin(), state().instances.end()};
}

int openCount() {
    return state().openCount.load();
}

int numberedSoFar() {
    Guard guard;
    return state().numbering;
}

CVSTPlugIn* firstInstance() {
    return state().firstInstance;
}

void setFirstInstance(CVSTPlugIn* instance) {
    state().firstInstance = instance;
}

int lastIOConfiguration() {
    return state().lastIOConfiguration.load();
}

void setLastIOConfiguration(int position) {
    state().lastIOConfiguration.store(position);
}

bool isMessageThreadRunning() {
    std::lock_guard<std::mutex> lk(state().threadMutex);
    return state().thread != nullptr;
}

DWORD messageThreadId() {
    std::lock_guard<std::mutex> lk(state().threadMutex);
    return state().thread ? state().thread->getThreadId() : 0;
}

void runOnMessageThread(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lk(state().threadMutex);
        if (state().thread) {
            state().thread->post(std::move(work));
            return;
        }
    }
    Ardent::Threading::Lock* processLock = state().lock;
    if (processLock && !processLock->tryEnter()) return;
    work();
    if (processLock) processLock->leave();
}

} // namespace PlugInProcess

BOOL PlugInDllMain(HMODULE module, DWORD reason, LPVOID) {
    using namespace PlugInProcess;
    State& s = state();
    s.module = module;
    if (reason == DLL_PROCESS_ATTACH) {
        if (!s.initialised) {
            s.lock = new Ardent::Threading::Lock();
            s.initialised = true;
            s.numbering = 0;
            s.attachCount = 1;
            VSTGUI::CVSTGUITimer::setDispatcher(dispatchTick);
            // Banks close inside the host's close: their caches are written off its thread.
            CacheWriter::setOffThread(true);
            // A library another program holds is never waited for on the host's thread.
            CFileNode::setWaitOffThread(true);
            EPreferenceObject::setFlushOnCloseOffThread(true);
        } else {
            ++s.attachCount;
        }
    } else if (reason == DLL_PROCESS_DETACH) {
        if (s.attachCount-- <= 1 && s.initialised) {
            // A host that never closed its instances: the thread must not outlive what it walks.
            retireAtExit();
            Ardent::Issues::flightRecorderPrefaultJoin();
            DescriptionCache::finishReadAhead();
            CVSTEditor::finishWorkers();
            // What closed instances handed off finishes before the library's code goes.
            DeviceRetirement::hurry();
            delete s.lock;
            s.lock = nullptr;
            s.initialised = false;
        }
    }
    return TRUE;
}
