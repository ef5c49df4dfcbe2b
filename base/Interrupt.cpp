#include "base/Interrupt.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Ardent {

namespace {

// The handler's only ways out: a byte into the pipe, or the default action on the second signal.
int gWake[2] = {-1, -1};
volatile sig_atomic_t gSignals = 0;
struct sigaction gBefore {};

constexpr char kInterrupt = 'i';
constexpr char kStop = 's';

void onSignal(int) {
    const int saved = errno;
    gSignals = gSignals + 1;
    if (gSignals > 1) {
        // Async-signal-safe both: the signal is blocked while this handler runs, so the raised one
        // takes the default action as soon as the handler returns.
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);
    } else {
        const char byte = kInterrupt;
        (void)!write(gWake[1], &byte, 1);
    }
    errno = saved;
}

} // namespace

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt, std::chrono::milliseconds repeat)
    : onInterrupt_(std::move(onInterrupt)), repeat_(repeat) {
    if (pipe2(gWake, O_CLOEXEC) != 0) return;
    gSignals = 0;
    thread_ = std::thread([this] { watch(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // The program's own calls are not broken off by the signal.
    action.sa_flags = SA_RESTART;
    installed_ = sigaction(SIGINT, &action, &gBefore) == 0;
}

InterruptWatch::~InterruptWatch() {
    if (installed_) sigaction(SIGINT, &gBefore, nullptr);
    if (thread_.joinable()) {
        const char byte = kStop;
        (void)!write(gWake[1], &byte, 1);
        thread_.join();
    }
    for (int& fd : gWake)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

void InterruptWatch::watch() {
    for (;;) {
        pollfd p{gWake[0], POLLIN, 0};
        const int timeout = interrupted_ && repeat_.count() > 0 ? static_cast<int>(repeat_.count()) : -1;
        const int ready = poll(&p, 1, timeout);
        if (ready < 0 && errno != EINTR) return;
        if (ready == 0) {
            if (onInterrupt_) onInterrupt_();
            continue;
        }
        char byte = 0;
        if (ready < 0 || read(gWake[0], &byte, 1) != 1) continue;
        if (byte == kStop) return;
        interrupted_ = true;
        if (onInterrupt_) onInterrupt_();
    }
}

} // namespace Ardent
