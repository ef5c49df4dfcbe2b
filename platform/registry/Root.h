// ORVIX_ROOT: the folder that holds the registry hives, the named-object namespace and the
// special folders of this machine.
#pragma once

#include <string>

namespace platform {

// $ORVIX_ROOT, else ~/.local/share/orvix. Read on every call: tests change it per test.
std::string orvixRoot();

// Creates `path` and its parents; true when it exists as a folder afterwards.
bool makeDirectories(const std::string& path);

// Checks that the root is an existing folder; false with "<root>: <system error>" in `error`
// otherwise. Every program and the plug-in library refuse a root that does not exist, before
// anything is made there: a mistyped root must not become a tree of folders.
bool checkRootExists(std::string* error);

// checkRootExists, then that the root and its registry folder (made when missing) take new files,
// and that the named-object folder takes bytes; false with "<path>: <system error>" in `error`
// otherwise.
bool checkRootUsable(std::string* error);

} // namespace platform
