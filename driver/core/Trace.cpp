/*
 * Formats each line into a 512-byte stack buffer, cutting longer text to 511 characters, and
 * delivers it under a lock.
 */
#include "driver/core/Trace.h"

#include "platform/kernel/DebugLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {
std::mutex gSinkMutex;
DriverTraceSink gSink;
} // namespace

void driverTrace(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Held while the sink runs, so a sink must not call driverTrace or setDriverTraceSink itself.
    std::lock_guard<std::mutex> lock(gSinkMutex);
    if (gSink) {
        gSink(line);
    } else {
        DbgPrint("%s", line);
    }
}

DriverTraceSink setDriverTraceSink(DriverTraceSink sink) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    return std::exchange(gSink, std::move(sink));
}
