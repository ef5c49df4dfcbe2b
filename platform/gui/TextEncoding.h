// Texts reach the view layer as bytes: the program's own are UTF-8, those from outside (a unit's
// patch names, files written on Windows) are in the ANSI code page, Windows-1252.
#pragma once

#include <string>

namespace VSTGUI {

// `text` as UTF-8: valid UTF-8 sequences stay, every other byte is read as Windows-1252 (the five
// codes that page leaves unassigned become the control characters of the same value, as Windows
// reads them). Nothing is dropped.
std::string textAsUtf8(const char* text);

} // namespace VSTGUI
