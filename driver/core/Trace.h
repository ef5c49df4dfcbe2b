// The driver's log: printf-style trace lines on the kernel debug output.
#pragma once

#include <functional>
#include <string>

// Prints one trace line to the kernel debug output (or to the installed sink instead).
void driverTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Installs a sink that receives every trace line instead; an empty function restores the default.
// Returns the previous sink.
using DriverTraceSink = std::function<void(const std::string&)>;
DriverTraceSink setDriverTraceSink(DriverTraceSink sink);
