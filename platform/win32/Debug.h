// The debug output (OutputDebugStringA). Discarded unless ORVIX_DEBUG_OUTPUT is set (then it goes to
// standard error) or a sink is installed, as tests do to read what the code traced.
#pragma once

#include "platform/win32/Types.h"

#include <functional>
#include <string>

namespace win32 {

using DebugSink = std::function<void(const std::string&)>;

// Installs `sink` (empty: back to the default); returns the previous one.
DebugSink setDebugSink(DebugSink sink);

} // namespace win32

void OutputDebugStringA(LPCSTR text);
