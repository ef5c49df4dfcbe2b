// The driver client's diagnostics: formatted text to the debug output (OutputDebugStringA), never
// to a file. Output longer than 2,047 characters is cut.
#pragma once

void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
