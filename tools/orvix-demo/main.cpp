// The demonstration host: drives the deliverables the way a user's setup would and reports what
// it did. It grows with each capability of the system.
#include "platform/clock/Clock.h"
#include "platform/registry/Root.h"

#include <cstdio>
#include <cstdlib>
#include <sys/utsname.h>

int main() {
    utsname u{};
    uname(&u);
    std::printf("Orvix NX software demonstration\n");
    std::printf("  build:    %s, %s\n", ORVIX_BUILD_TYPE, ORVIX_COMPILER);
    std::printf("  platform: %s %s %s\n", u.sysname, u.release, u.machine);
    std::printf("  root:     %s\n", platform::orvixRoot().c_str());
    const char* units = std::getenv("ORVIX_UNITS");
    std::printf("  units:    %s\n", units && *units ? units : "nx (default)");
    std::printf("  clock:    %s, %llu ms since start\n", platform::Clock::get().isVirtual() ? "virtual" : "real",
                static_cast<unsigned long long>(platform::Clock::get().nowMs()));
    std::printf("No deliverable is built yet: the plug-in, the driver and the programs join this report as "
                "they arrive.\n");
    return 0;
}
