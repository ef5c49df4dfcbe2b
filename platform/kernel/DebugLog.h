// The kernel debug output. The latest DbgPrint lines are kept so that tests can read the driver's
// trace: a ring of at most kDebugKeptLines lines and kDebugKeptBytes of text, the oldest dropped
// first, so that a unit sending bad bytes for as long as a session runs costs no memory. With
// ORVIX_KERNEL_TRACE set every line is also written to standard error. The format is printf's
// with the kernel's additions and sizes: %ws / %S (UTF-16 C string), %wZ (UNICODE_STRING*), %Z
// (ANSI_STRING*), %I64 / %ll (64-bit), %l (32-bit, as on Windows), %I / %z (pointer-sized).
#pragma once

#include "platform/kernel/NtTypes.h"

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

ULONG DbgPrint(PCSTR format, ...);
ULONG DbgPrintEx(ULONG componentId, ULONG level, PCSTR format, ...);
#define KdPrint(args) DbgPrint args

namespace platform::kernel {

inline constexpr size_t kDebugKeptLines = 4096;
inline constexpr size_t kDebugKeptBytes = 256 * 1024;

// The kept lines printed since the last clear, oldest first (one entry per DbgPrint call).
std::vector<std::string> debugLines();
// The whole output as one text.
std::string debugText();
// True when some line contains `text`.
bool debugContains(const std::string& text);
void clearDebugLog();
// Lines printed since the last clear that the ring no longer holds.
uint64_t debugLinesDropped();

// Formats like DbgPrint (exposed for tests and for callers that build traces).
std::string formatDebug(const char* format, va_list args);

} // namespace platform::kernel
