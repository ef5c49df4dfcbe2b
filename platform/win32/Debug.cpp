/*
 * Hands debug text to the installed sink, or else to standard error if the environment variable is
 * set.
 */
#include "platform/win32/Debug.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace win32 {
namespace {

struct DebugOutput {
    std::mutex m;
    DebugSink sink;
};

DebugOutput& output() {
    static DebugOutput* o = new DebugOutput;
    return *o;
}

} // namespace

DebugSink setDebugSink(DebugSink sink) {
    auto& o = output();
    std::lock_guard<std::mutex> lk(o.m);
    std::swap(o.sink, sink);
    return sink;
}

} // namespace win32

void OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    auto& o = win32::output();
    // Held while the sink runs, so a sink must not call OutputDebugStringA or setDebugSink itself:
    // the mutex is not recursive.
    std::lock_guard<std::mutex> lk(o.m);
    if (o.sink) {
        o.sink(text);
    } else if (std::getenv("ORVIX_DEBUG_OUTPUT")) {
        std::fputs(text, stderr);
    }
}
