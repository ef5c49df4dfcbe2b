/*
 * Polls a caller's look function until it reports a connection or the time limit runs out, and
 * returns the last look with the time spent. Time and sleep both come from the platform clock.
 */
#include "tools/orvix-demo/UnitWait.h"

#include "platform/clock/Clock.h"

UnitWait waitForUnit(const std::function<PlugInLink()>& look, std::chrono::milliseconds limit,
                     std::FILE* out) {
    using namespace std::chrono_literals;
    auto& clock = platform::Clock::get();
    const int64_t start = clock.nowNs();
    const int64_t end = start + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
    UnitWait wait;
    for (;;) {
        wait.last = look();
        // Read after the look, so a slow look counts as waiting. Even a limit of 0 gets one look,
        // and then waited stays false without a connection.
        const int64_t now = clock.nowNs();
        wait.waitedMs = double(now - start) / 1e6;
        if (wait.last.connected || now >= end) break;
        if (!wait.waited) {
            std::fprintf(
                out, "  waiting for the plug-in to reach its unit (at most %lld s)...\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
            std::fflush(out);
            wait.waited = true;
        }
        // With 7 ms left it sleeps 7, not 20, so the last look comes at the limit.
        clock.sleepFor(std::min<std::chrono::nanoseconds>(20ms, std::chrono::nanoseconds(end - now)));
    }
    if (wait.waited)
        std::fprintf(out,
                     wait.last.connected ? "  ...connected after %.1f s\n"
                                         : "  ...still not connected after %.1f s\n",
                     wait.waitedMs / 1000.0);
    return wait;
}
