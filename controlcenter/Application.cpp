/*
 * Owns the engine and the window, which boot creates and shutdown or the destructor deletes. run
 * takes boot, the window's loop and shutdown in that order on one thread, and sets finished_ last,
 * on the failure path too. terminate polls that flag from another thread.
 */
#include "controlcenter/Application.h"

#include "base/System.h"
#include "controlcenter/Core.h"
#include "controlcenter/Window.h"

namespace Ardent {

Application::~Application() {
    // The window was given the engine's pointer, so it goes first.
    delete window_;
    delete core_;
}

bool Application::boot(bool createWindow) {
    if (!core_) core_ = new LogicEngine::Core;
    if (!window_ && createWindow) {
        traceMessage("Creating base editor object\n");
        window_ = new Window(this, core_);
    }
    return true;
}

int Application::run(void*) {
    finished_ = false;
    traceMessage("CArdentApp booting up\n");
    if (!boot(true)) {
        traceMessage("CArdentApp bootup failed\n");
        finished_ = true;
        return 1;
    }
    traceMessage("CArdentApp booting complete\n");
    traceMessage("CArdentApp entering main runloop\n");
    if (window_) getWindow()->run(false);
    traceMessage("CArdentApp exiting runloop\n");
    if (!shutdown()) traceMessage("CArdentApp shutdown failed\n");
    finished_ = true;
    return 0;
}

// Must not be called on the thread inside run, which could then never set finished_.
void Application::terminate() {
    terminateRequested_ = true;
    traceMessage("CArdentApp termination signalled\n");
    while (!finished_) {
        traceMessage("Waiting for application to terminate...\n");
        sleepMilliseconds(1);
    }
}

bool Application::shutdown() {
    traceMessage("CArdentApp shutting down\n");
    traceMessage("Shutting down GUI\n");
    if (window_) getWindow()->quit();
    delete window_;
    // Cleared so that the destructor deletes nothing twice and a later boot builds a new window.
    window_ = nullptr;
    traceMessage("Shutting down parameter engine\n");
    delete core_;
    core_ = nullptr;
    traceMessage("CArdentApp shutdown complete\n");
    return true;
}

} // namespace Ardent
