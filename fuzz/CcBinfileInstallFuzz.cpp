// The binfile install's scan over arbitrary names, sizes and bytes: only bank binfiles of the two
// sizes become chunks, the container it builds reads back as a binfile with no more banks than
// files, and the dialog's multi-select answer splits into names without NULs.
//
// Input: records of [name length (low 6 bits)] [name] [size selector] [short-read flag]; the bytes
// of every file come from what follows the last record.
#include "controlcenter/Binfile.h"
#include "controlcenter/BinfileInstall.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static binfile::FlashImageSet set;
    size_t at = 0;
    std::vector<std::string> paths;
    std::map<std::string, std::pair<int64_t, bool>> files;
    while (at < size && paths.size() < 8) {
        const size_t n = data[at++] & 0x3F;
        if (at + n + 2 > size) break;
        std::string path(reinterpret_cast<const char*>(data + at), n);
        at += n;
        const uint8_t selector = data[at++];
        const bool shortRead = data[at++] & 1;
        const int64_t sizes[4] = {binfileinstall::kBankFileSize, binfileinstall::kBankFileSizeWithSpare, selector * 97,
                                  -1};
        files[path] = {sizes[selector & 3], shortRead};
        paths.push_back(path);
    }
    const uint8_t* body = data + at;
    const size_t bodySize = size - at;
    const auto found = binfileinstall::scan(
        paths, [&](const std::string& p) { return files[p].first; },
        [&](const std::string& p, int64_t n, std::vector<uint8_t>& out) {
            out.assign(static_cast<size_t>(n), 0);
            for (size_t i = 0; bodySize && i < out.size(); ++i)
                out[i] = body[i % bodySize];
            if (files[p].second) out.resize(out.size() / 2);
            return true;
        });
    int64_t total = 0;
    for (const auto& bank : found.banks) {
        const int64_t n = static_cast<int64_t>(bank.bytes.size());
        if (n != binfileinstall::kBankFileSize && n != binfileinstall::kBankFileSizeWithSpare) std::abort();
        total += n;
    }
    if (total != found.total) std::abort();
    const std::vector<uint8_t> container = binfileinstall::container(found);
    const uint32_t length = uint32_t(container[4]) << 24 | uint32_t(container[5]) << 16 | uint32_t(container[6]) << 8 |
                            container[7];
    if (length + 8 != container.size()) std::abort();
    const Ardent::IO::IFF iff(container.data(), container.size());
    int flash = 0, sram = 0;
    if (!readBinfile(&iff, set.data.data(), set.present, flash, sram)) std::abort();
    if (flash + sram > static_cast<int>(found.banks.size())) std::abort();

    const std::string selection(reinterpret_cast<const char*>(data), size);
    for (const std::string& p : binfileinstall::splitSelection(selection))
        if (p.empty() || p.find('\0') != std::string::npos) std::abort();
    return 0;
}
