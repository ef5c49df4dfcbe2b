// Modules: the program and the shared libraries loaded in the process. An HMODULE is the address
// where the object is mapped (as on Windows), so the same module always has the same handle.
#pragma once

#include "platform/win32/Handles.h"
#include "platform/win32/Types.h"

// A generic function pointer (void (*)(): casts to the real type are warning-free).
using FARPROC = void (*)();

inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

// Reasons of a library's entry notification (a library's constructor and destructor here).
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

namespace win32 {

// The program or shared library that holds `address`; null when none does.
HMODULE moduleOfAddress(const void* address);

namespace {
// The module that holds the calling code: each program and library gets its own copy of this.
[[maybe_unused]] inline HMODULE thisModule() {
    static const char marker = 0;
    return moduleOfAddress(&marker);
}
} // namespace

} // namespace win32

// Null module: the program. The path is the module's full file name; a short buffer gets the
// truncated name, the result `size` and ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
// Null name: the program; otherwise a loaded library by file name (with or without ".so") or path.
HMODULE GetModuleHandleA(LPCSTR moduleName);
BOOL GetModuleHandleExA(DWORD flags, LPCSTR moduleNameOrAddress, HMODULE* module);
// Backslashes in the path are taken as '/'.
HMODULE LoadLibraryA(LPCSTR fileName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);
