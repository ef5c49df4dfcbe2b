#include "driver/core/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {
std::mutex gSinkMutex;
DriverTraceSink gSink;
bool quiet() {
    static const bool q = std::getenv("ORVIX_DRIVER_QUIET") != nullptr;
    return q;
}
} // namespace

void driverTrace(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(gSinkMutex);
    if (gSink) {
        gSink(line);
    } else if (!quiet()) {
        std::fputs(line, stderr);
    }
}

DriverTraceSink setDriverTraceSink(DriverTraceSink sink) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    return std::exchange(gSink, std::move(sink));
}
