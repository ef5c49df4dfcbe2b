/*
 * Formats into a stack buffer and sends it on; a null format sends an empty string.
 */
#include "device/DebugPrintf.h"

#include "platform/win32/Debug.h"

#include <cstdarg>
#include <cstdio>

void debugPrintf(const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    buffer[0] = 0;
    if (format) std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    OutputDebugStringA(buffer);
}
