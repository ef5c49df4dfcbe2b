// Small system services of the programs: the module handle recorded by the program entry, process
// and thread ids, a sleep on the process clock, fresh GUIDs, and the trace output. Trace lines are
// discarded; a test can capture them with TraceCapture.
#pragma once

#include "platform/win32/Types.h"

#include <string>
#include <vector>

namespace Ardent {

// The module the program's resources and window classes belong to; null until recorded (the
// program itself then).
void setModuleHandle(HINSTANCE module);
HINSTANCE getModuleHandle();

DWORD currentProcessId();
DWORD currentThreadId();
void sleepMilliseconds(DWORD milliseconds);

// A version 4 (random) GUID.
GUID newGuid();

// printf-style. Discarded unless a TraceCapture is installed.
void traceMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Collects every trace line of any thread while it lives. Only one at a time.
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> lines() const;
    // Whether some line equals `text`.
    bool contains(const std::string& text) const;
    void clear();
};

} // namespace Ardent
