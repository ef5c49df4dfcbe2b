// Paths that begin with a folder macro ("{PROGRAMS}/Ardent Derad/..."), existence checks and
// directory creation. Paths are written with "/" on this system; a "\" in a given path is taken
// as a separator too, so paths kept in the Windows form still work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Ardent {

// Longest expanded path, with its terminator: the system's own limit.
inline constexpr size_t kMaxExpandedPath = 4096;

// Expands a leading "{NAME}" to its special folder and copies the rest, turning "\" into "/". Only a
// leading macro is expanded. False (and `out` emptied) for an empty path, an unknown or unclosed
// macro name, a folder that cannot be found, or a result of kMaxExpandedPath characters or more.
bool expandFolderMacros(std::string& out, std::string_view path);

// The folder of a macro name (letter case ignored): DOCUMENTS, DESKTOP, APPDATA, COMMON_APPDATA,
// COMMON_DOCUMENTS, PROGRAMS, SYSTEM. False for any other name or when the folder is not known.
bool getSpecialFolderPath(std::string& out, std::string_view macroName);

// The path expands and names an existing file or directory.
bool fileExists(std::string_view path);

// Size in bytes of the file the expanded path names; 0 when the path does not expand or the file
// has no status.
int64_t getFileSize(std::string_view path);

// Creates every missing directory of the expanded path, from the top; true when all exist after.
bool createDirectoryPath(std::string_view path);

} // namespace Ardent
