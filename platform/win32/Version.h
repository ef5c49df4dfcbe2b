// File version information. A Linux program or library carries no version resource, so every
// file answers "no version" unless a version was registered for its path (setFileVersion): a test
// gives the host program a version that way. The data block is our own small record, a header
// named "VS_VERSION_INFO" followed by the fixed information; VerQueryValueA reads only the fixed
// information ("\\"). A path names the same file with '\\' or '/' between its parts.
#pragma once

#include "platform/win32/Handles.h"
#include "platform/win32/Types.h"

#include <string>

using PUINT = UINT*;

inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS; // high word: first part, low word: second
    DWORD dwFileVersionLS; // high word: third part, low word: fourth
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

namespace win32 {

// The fixed information of a version a.b.c.d (file and product alike).
VS_FIXEDFILEINFO fixedFileInfo(WORD a, WORD b, WORD c, WORD d);
// From now on the file at `path` (as the calls get it, either separator) has this version.
void setFileVersion(const std::string& path, const VS_FIXEDFILEINFO& info);
void clearFileVersion(const std::string& path);

} // namespace win32

// Bytes of the version block of the file; 0 with ERROR_RESOURCE_TYPE_NOT_FOUND when it has none
// (ERROR_FILE_NOT_FOUND when the file does not exist). *handle becomes 0.
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
// Copies the version block into data (at most size bytes); FALSE when the file has none or size
// is below the block's.
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD size, LPVOID data);
// subBlock "\\": *buffer points at the block's VS_FIXEDFILEINFO, *length is its size. FALSE for
// any other sub-block or a block that is not a version block.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length);
