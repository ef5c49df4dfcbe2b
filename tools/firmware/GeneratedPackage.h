// The firmware package generated at build time, for tests: its bytes, and a copy installed where
// the programs look for it under ORVIX_ROOT. Needs the orvix_firmware_package target.
#pragma once

#include "base/Paths.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace firmware_package {

inline constexpr const char* kInstalledPath = "{PROGRAMS}/Ardent Derad/Orvix NX/Common/firmware.bin";

inline std::vector<uint8_t> generatedBytes() {
    std::ifstream f(ORVIX_FIRMWARE_PACKAGE, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(f ? static_cast<size_t>(f.tellg()) : 0);
    f.seekg(0);
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) bytes.clear();
    return bytes;
}

// Writes `bytes` (by default the generated package) as the installed package; false on failure.
inline bool install(const std::vector<uint8_t>& bytes) {
    std::string path;
    if (!Ardent::expandFolderMacros(path, kInstalledPath)) return false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f.flush());
}

inline bool installGenerated() {
    const auto bytes = generatedBytes();
    return !bytes.empty() && install(bytes);
}

} // namespace firmware_package
