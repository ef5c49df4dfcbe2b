// Path macros of the librarian's configured folders ({mydocuments}, {common_appdata}, ...).
#pragma once

#include <string>

enum class LibrarianFolder { UserAppData, CommonAppData, UserDocuments, CommonDocuments, ProgramFiles };

// The special folder of this machine; empty when it cannot be had.
std::string librarianSpecialFolder(LibrarianFolder folder);

// Replaces only the first occurrence of the first macro found (in a fixed search order), then
// turns every "\" into "/". A macro whose folder cannot be had stays as it is.
std::string expandPathMacros(const std::string& text);
