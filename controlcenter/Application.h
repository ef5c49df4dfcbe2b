// The application frame: boots the logic engine and the window, runs the window's message loop on
// the calling thread until the window is closed, and tears both down. The application is a sink of
// the engine, so a derived application can listen to parameters and expressions; its idle work
// runs on every 50 ms tick of the window.
#pragma once

#include "controlcenter/Notification.h"

#include <atomic>

namespace Ardent {

class Window;
namespace LogicEngine {
class Core;
}

class Application : public LogicEngine::Notification::Sink {
public:
    Application() = default;
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Boot, message loop, shutdown: 0 after a run, 1 when the boot failed.
    virtual int run(void* argument);
    // Asks for the end and waits (1 ms steps) until the run has finished.
    virtual void terminate();
    virtual void idle() {}
    // Creates the engine and (with the flag) the window when there are none yet.
    virtual bool boot(bool createWindow);
    // Ends the window's loop, deletes window and engine.
    virtual bool shutdown();

    Window* getWindow() const { return window_.load(); }
    LogicEngine::Core* getCore() const { return core_; }
    bool isFinished() const { return finished_; }
    bool isTerminateRequested() const { return terminateRequested_; }

protected:
    // Published by boot on the running thread; other threads look for it to post to the window.
    std::atomic<Window*> window_{nullptr};
    LogicEngine::Core* core_ = nullptr;

private:
    std::atomic<bool> terminateRequested_{false};
    std::atomic<bool> finished_{false};
};

} // namespace Ardent
