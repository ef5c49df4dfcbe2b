// What the stand-ins say on standard error for a program that has no console of its own (a unit
// that did not start, a message box or file dialog answered headless, a shell verb with no
// application): every line carries the name of the program or library that says it, as the
// programs' own lines do, so a user who runs several of them in one terminal knows which one spoke.
#pragma once

#include <string>

namespace win32 {

// The name put before each line ("reflash"); empty (the default): none. Set once, early.
void setConsoleName(const std::string& name);
std::string consoleName();

// Writes `text` on standard error in one call: each of its lines (split at '\n'; empty ones left
// out) as "<name>: <line>\n". Nothing for a text without a line.
void sayOnConsole(const std::string& text);

} // namespace win32
