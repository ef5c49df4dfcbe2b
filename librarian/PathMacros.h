// Path macros of the librarian's configured folders ({mydocuments}, {common_appdata}, ...).
#pragma once

#include <string>

enum class LibrarianFolder { UserAppData, CommonAppData, UserDocuments, CommonDocuments, ProgramFiles };

// The special folder of this machine; empty when it cannot be had.
std::string librarianSpecialFolder(LibrarianFolder folder);

// Replaces only the first occurrence of the first macro found (in a fixed search order), then
// turns every "\" into "/".
std::string expandPathMacros(const std::string& text);

// A file or folder name received from outside made safe to join to a folder: no separators, no
// control characters, never "." or "..". Empty stays empty.
std::string safeFileName(const std::string& name);
