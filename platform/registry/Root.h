// ORVIX_ROOT: the folder that holds the registry hives, the named-object namespace and the
// special folders of this machine.
#pragma once

#include <string>

namespace platform {

// $ORVIX_ROOT, else ~/.local/share/orvix. Read on every call: tests change it per test.
std::string orvixRoot();

// Creates `path` and its parents; true when it exists as a folder afterwards.
bool makeDirectories(const std::string& path);

// Checks that the root is an existing folder (it is never made here: a mistyped root must not
// become a tree of folders), that it and its registry folder (made when missing) take new files,
// and that the named-object folder takes bytes; false with "<path>: <system error>" in `error`
// otherwise.
bool checkRootUsable(std::string* error);

} // namespace platform
