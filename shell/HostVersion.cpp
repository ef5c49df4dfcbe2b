#include "shell/HostVersion.h"

#include "platform/win32/Module.h"
#include "platform/win32/Version.h"

#include <string>
#include <vector>

namespace {

// The program's path, whatever its length; empty when it has none.
std::string programPath() {
    std::vector<char> buffer(MAX_PATH);
    while (buffer.size() <= (1u << 16)) {
        const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return "";
        if (n < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
    return "";
}

} // namespace

int32_t GetHostVersion() {
    const std::string path = programPath();
    DWORD handle = 0;
    const DWORD size = path.empty() ? 0 : GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0) return 1;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoA(path.c_str(), handle, size, block.data())) return 1;
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", &value, &length) || !value || length < sizeof(VS_FIXEDFILEINFO))
        return 1;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    const DWORD ms = info->dwProductVersionMS;
    const DWORD ls = info->dwProductVersionLS;
    return static_cast<int32_t>((ms >> 16) * 1000 + (ms & 0xFFFF) * 100 + (ls >> 16));
}
