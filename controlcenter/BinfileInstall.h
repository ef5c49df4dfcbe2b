// The hidden install mode's binfile install: which of the chosen files are usable, and the one
// binfile container built from the bank files. A bank binfile is "...lashNNN.bin" (flash) or
// "...sramNNN.bin" (working memory), NNN three decimal digits, 35,840 or 35,842 bytes; a file whose
// name begins "firmware" and ends ".bin" is a firmware package and ends the scan.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace binfileinstall {

inline constexpr int64_t kBankFileSize = 35840;
inline constexpr int64_t kBankFileSizeWithSpare = 35842;

struct BankFile {
    std::vector<uint8_t> bytes;
    char digits[4] = {};
    bool flash = true; // 'F' chunk, else 'S'
};

struct Scan {
    std::string firmware; // the firmware package chosen, or empty
    std::vector<BankFile> banks;
    int64_t total = 0; // bytes of the bank files
    bool usable() const { return !firmware.empty() || total > 0; }
};

// The file name: the part after the last '\' or '/'.
std::string fileNameOf(const std::string& path);
// Digits and kind of a bank binfile name; false for any other name.
bool parseBankName(const std::string& name, char digits[4], bool& flash);

using SizeOf = std::function<int64_t(const std::string& path)>;
// Reads the whole file; false when it cannot (or fewer bytes arrive than `size`).
using ReadAll = std::function<bool(const std::string& path, int64_t size, std::vector<uint8_t>& out)>;

Scan scan(const std::vector<std::string>& paths, const SizeOf& sizeOf, const ReadAll& readAll);
// "FORM", big-endian length, then per bank 'F' or 'S' + digits, big-endian size, bytes.
std::vector<uint8_t> container(const Scan& scan);

// The open dialog's multi-select answer: one full path, or a folder, NUL, names each ended by a
// NUL, and a final NUL. Paths are joined with '/' (this system's separator).
std::vector<std::string> splitSelection(const std::string& result);

} // namespace binfileinstall
