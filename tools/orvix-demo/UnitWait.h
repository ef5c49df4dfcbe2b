// How the demonstration waits for the loaded plug-in to reach its unit: as a host leaves a resumed
// plug-in to connect on its own timer, for a bounded time, saying that it waits. The plug-in claims
// the unit, opens it and reads its answers on its 20 ms poll, which a busy machine delays by
// seconds; a read right after resume judged such a run "not connected" while the unit then played.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>

// What the plug-in's status parameters say at one look.
struct PlugInLink {
    bool connected = false;
    int status = 0; // "SystemStatus/Error"
};

struct UnitWait {
    PlugInLink last;     // what the last look saw
    double waitedMs = 0; // on the platform clock, from the first look to the last
    bool waited = false; // the first look did not find it connected: the wait was said
};

inline constexpr std::chrono::milliseconds kUnitWaitLimit{30000};

// Looks at the plug-in every 20 ms on the platform clock until `look` finds it connected or `limit`
// has passed; the first time it is not connected, one line on `out` says that the run waits and for
// how long at most, and the end of the wait is said too.
UnitWait waitForUnit(const std::function<PlugInLink()>& look, std::chrono::milliseconds limit,
                     std::FILE* out);
