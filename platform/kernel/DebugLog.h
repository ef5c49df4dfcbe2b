// The kernel debug output. DbgPrint lines are kept so that tests can read the driver's trace;
// with ORVIX_KERNEL_TRACE set they are also written to standard error. The format is printf's
// with the kernel's additions and sizes: %ws / %S (UTF-16 C string), %wZ (UNICODE_STRING*), %Z
// (ANSI_STRING*), %I64 / %ll (64-bit), %l (32-bit, as on Windows), %I / %z (pointer-sized).
#pragma once

#include "platform/kernel/NtTypes.h"

#include <cstdarg>
#include <string>
#include <vector>

ULONG DbgPrint(PCSTR format, ...);
ULONG DbgPrintEx(ULONG componentId, ULONG level, PCSTR format, ...);
#define KdPrint(args) DbgPrint args

namespace platform::kernel {

// Everything printed since the last clear, in order (one entry per DbgPrint call).
std::vector<std::string> debugLines();
// The whole output as one text.
std::string debugText();
// True when some line contains `text`.
bool debugContains(const std::string& text);
void clearDebugLog();

// Formats like DbgPrint (exposed for tests and for callers that build traces).
std::string formatDebug(const char* format, va_list args);

} // namespace platform::kernel
