/*
 * Turns a file dialog's answer into one chunk container. splitSelection yields the paths, scan
 * picks the usable files by name and size through the caller's two file functions, and container
 * packs the banks found. Files that do not fit are passed over without an error, so the caller
 * learns from usable() whether anything was found.
 */
#include "controlcenter/BinfileInstall.h"

#include <cctype>
#include <cstring>

namespace binfileinstall {

std::string fileNameOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool parseBankName(const std::string& name, char digits[4], bool& flash) {
    // kind (4) + digits (3) + ".bin" (4)
    if (name.size() < 11 || name.compare(name.size() - 4, 4, ".bin") != 0) return false;
    // The name is read from its end, so any prefix is allowed. In "flash012.bin" the digits start
    // at 5 and the kind is "lash" at 1, which leaves the case of the first letter open.
    const size_t d = name.size() - 7;
    for (size_t i = 0; i < 3; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[d + i]))) return false;
    const std::string kind = name.substr(d - 4, 4);
    if (kind == "lash")
        flash = true;
    else if (kind == "sram")
        flash = false;
    else
        return false;
    std::memcpy(digits, name.data() + d, 3);
    digits[3] = '\0';
    return true;
}

Scan scan(const std::vector<std::string>& paths, const SizeOf& sizeOf, const ReadAll& readAll) {
    Scan out;
    for (const std::string& path : paths) {
        const int64_t size = sizeOf(path);
        const size_t dot = path.rfind('.');
        if (dot == std::string::npos || path.compare(dot + 1, std::string::npos, "bin") != 0) continue;
        const std::string name = fileNameOf(path);
        // Ends the scan whatever the file's size; banks collected before it stay in the result.
        if (name.rfind("firmware", 0) == 0) {
            out.firmware = path;
            break;
        }
        if (size != kBankFileSize && size != kBankFileSizeWithSpare) continue;
        BankFile bank;
        if (!parseBankName(name, bank.digits, bank.flash)) continue;
        // A bank counts only when the bytes read match the size asked for, so total equals the
        // bytes held.
        if (!readAll(path, size, bank.bytes) || static_cast<int64_t>(bank.bytes.size()) != size) continue;
        out.total += size;
        out.banks.push_back(std::move(bank));
    }
    return out;
}

namespace {
void putBig(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}
} // namespace

std::vector<uint8_t> container(const Scan& scan) {
    uint32_t length = 0;
    // The 8 covers each chunk's id and size. Two banks of 35,840 bytes give 71,696; the outer
    // header's own 8 bytes are not counted. Both bank sizes are even, so no IFF pad byte is
    // needed.
    for (const BankFile& b : scan.banks)
        length += static_cast<uint32_t>(b.bytes.size()) + 8;
    std::vector<uint8_t> out = {'F', 'O', 'R', 'M'};
    out.reserve(length + 8);
    putBig(out, length);
    for (const BankFile& b : scan.banks) {
        out.push_back(b.flash ? 'F' : 'S');
        out.insert(out.end(), b.digits, b.digits + 3);
        putBig(out, static_cast<uint32_t>(b.bytes.size()));
        out.insert(out.end(), b.bytes.begin(), b.bytes.end());
    }
    return out;
}

// "dir", "a.bin" and "b.bin", each ended by a NUL, become "dir/a.bin" and "dir/b.bin".
std::vector<std::string> splitSelection(const std::string& result) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < result.size()) {
        const size_t end = result.find('\0', start);
        const size_t stop = end == std::string::npos ? result.size() : end;
        if (stop == start) break; // the final empty name
        names.push_back(result.substr(start, stop - start));
        start = stop + 1;
    }
    // A lone name is already a full path, and an empty answer gives an empty list.
    if (names.size() <= 1) return names;
    std::vector<std::string> paths;
    std::string folder = names.front();
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    for (size_t i = 1; i < names.size(); ++i)
        paths.push_back(folder + names[i]);
    return paths;
}

} // namespace binfileinstall
