// Path macros of the librarian's configured folders ({mydocuments}, {common_appdata}, ...).
#pragma once

#include <string>

enum class LibrarianFolder { UserAppData, CommonAppData, UserDocuments, CommonDocuments, ProgramFiles };

// The special folder of this machine; empty when it cannot be had.
std::string librarianSpecialFolder(LibrarianFolder folder);

// Replaces only the first occurrence of the first macro found (in a fixed search order), then
// turns every "\" into "/". Empty when the macro's folder cannot be had: a path that would name a
// place relative to the current folder (or the file system's root) is no path at all.
std::string expandPathMacros(const std::string& text);
