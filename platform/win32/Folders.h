// Special folders, the system folder and the current directory. With ORVIX_ROOT set, every folder lies under it (tests stay inside their root).
// Without it, the root is ~/.local/share/orvix and the documents and desktop folders are the XDG
// user folders (XDG_DOCUMENTS_DIR / XDG_DESKTOP_DIR, from the environment or user-dirs.dirs).
// Folders are created on first use, as they always exist on Windows. Paths use '/'.
#pragma once

#include "platform/win32/Handles.h"
#include "platform/win32/Types.h"

#include <string>

inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_WINDOWS = 0x0024;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002B;
inline constexpr int CSIDL_COMMON_DOCUMENTS = 0x002E;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr int CSIDL_FLAG_MASK = 0xFF00;

inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;
inline constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

namespace win32 {

// The folder of `csidl` (flags ignored); empty for an unknown id. Does not create it.
std::string specialFolderPath(int csidl);

} // namespace win32

// S_OK with the path in `path` (MAX_PATH characters); E_INVALIDARG for an unknown id, E_FAIL when
// the folder cannot be made or its path does not fit.
HRESULT SHGetFolderPathA(HWND owner, int csidl, HANDLE token, DWORD flags, LPSTR path);
BOOL SHGetSpecialFolderPathA(HWND owner, LPSTR path, int csidl, BOOL create);

// The system folder (<CSIDL_WINDOWS>/System32, made on first use). Both directory calls answer the
// length without the NUL when the path fits in `size` characters, else the size needed with the NUL
// (nothing copied); 0 when the folder cannot be had (GetLastError says why).
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
