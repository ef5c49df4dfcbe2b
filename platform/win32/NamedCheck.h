// Whether this process can make named objects (mutexes, shared blocks) in its namespace: the
// machine's start check, which includes no Win32 declarations.
#pragma once

#include <string>

namespace win32 {

// False with "no named object can be made in <folder>: <system error>" in `why` when a probe mutex
// cannot be made.
bool canMakeNamedObjects(std::string* why);

} // namespace win32
