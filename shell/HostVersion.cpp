/*
 * Asks the version API about the running program's own file in turn for size, block and fixed
 * record, and answers 1 as soon as a step fails.
 */
#include "shell/HostVersion.h"

#include "platform/win32/Version.h"
#include "shell/ShellModule.h"

#include <string>
#include <vector>

int32_t GetHostVersion() {
    const std::string path = ModulePath(nullptr);
    DWORD handle = 0;
    const DWORD size = path.empty() ? 0 : GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0) return 1;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoA(path.c_str(), handle, size, block.data())) return 1;
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", &value, &length) || !value || length < sizeof(VS_FIXEDFILEINFO))
        return 1;
    // The record lies inside block, which must therefore live until the last read of info.
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    const DWORD ms = info->dwProductVersionMS;
    const DWORD ls = info->dwProductVersionLS;
    return static_cast<int32_t>((ms >> 16) * 1000 + (ms & 0xFFFF) * 100 + (ls >> 16));
}
