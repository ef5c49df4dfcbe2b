// Opens files made from arbitrary bytes the way the librarian does: a bank's cache file, and a
// folder of libraries and templates under odd names and sizes (empty, at the size limit, past it,
// huge and sparse, folders and links). Whatever is on disk, a reader must neither crash nor
// allocate by a size it never checked, and a bank takes only dumps addressed to its own slots.
//
// Input: a mode byte (its low two bits). Mode 0: the rest is the bank's cache file. Mode 1: records of
// [kind] [name length (low 5 bits)] [name] [content length, 2 bytes little-endian] [content],
// at most 8, in one folder that is then scanned (mode 3 too). Mode 2: a library file this program changed one
// slot of is replaced by another program with the rest as its bytes before the save: the save
// takes what the file now holds, keeps its own change, and what it writes reads back.
#include "FuzzFiles.h"
#include "FuzzRoot.h"
#include "librarian/FileFolderNode.h"
#include "librarian/FileNode.h"
#include "librarian/OrvixBank.h"
#include "librarian/SinglePatchNode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The run's own root, made once for both modes.
const std::string& root() {
    static const std::string path = [] {
        fuzzing::usePrivateRoot("librarian_file_open");
        return std::string(std::getenv("ORVIX_ROOT"));
    }();
    return path;
}

void readBankCache(const uint8_t* data, size_t size) {
    static COrvixBank* bank = [] {
        root();
        auto* b = new COrvixBank("Fuzz", "FUZZ", 1, true, 128);
        std::error_code ignored;
        fs::create_directories(fs::path(b->cachePath()).parent_path(), ignored);
        return b;
    }();
    // The first byte picks an odd size for the file around the bytes; most inputs keep their own.
    const uint8_t shape = size ? data[0] : 0;
    const uint8_t* bytes = size ? data + 1 : data;
    const size_t length = size ? size - 1 : 0;
    if ((shape & 0xF0) == 0xF0) {
        const off_t lengths[4] = {off_t(1) << 40, off_t(64) << 20, 4096, 0};
        fuzzing::sparseFile(bank->cachePath(), bytes, length, lengths[shape & 3]);
    } else if (shape == 0xE0) {
        std::error_code ignored;
        fs::remove_all(bank->cachePath(), ignored);
        fs::create_directory(bank->cachePath(), ignored); // a folder where the file should be
    } else {
        fuzzing::writeFile(bank->cachePath(), bytes, length);
    }
    bank->explore();
    for (int slot = 0; slot < COrvixBank::kPatchCount; ++slot) {
        CSinglePatchNode* patch = bank->patchAt(slot);
        if (!patch || !patch->holdsDump()) continue;
        const uint8_t* d = patch->dumpData();
        if (patch->dumpLength() < 9 || d[7] != 1 || d[8] != slot) std::abort();
    }
    bank->hashCheckPending = true; // no cache is written back: the next input brings its own
    bank->close();
    std::error_code ignored;
    fs::remove_all(bank->cachePath(), ignored);
}

void scanFolder(const uint8_t* data, size_t size) {
    static const std::string top = root() + "/folder";
    std::error_code ignored;
    fs::remove_all(top, ignored);
    fs::create_directories(top, ignored);
    std::string folder = top;
    size_t at = 0;
    fuzzing::FileRecord record;
    for (int made = 0; made < 8 && fuzzing::nextFileRecord(data, size, at, record); ++made) {
        const uint8_t kind = record.kind;
        std::string name = record.name;
        if (kind & 0x10) name += (kind & 0x20) ? ".vrt" : ".mid";
        const uint8_t* content = record.content;
        const size_t length = record.length;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) continue; // a name given twice keeps its first entry
        switch (kind & 7) {
        case 0:
        case 1:
        case 2:
            fuzzing::writeFile(path, content, length);
            break;
        case 3: {
            const off_t lengths[4] = {off_t(1) << 40, off_t(1048575), off_t(1048576), off_t(0)};
            fuzzing::sparseFile(path, content, length, lengths[(kind >> 6) & 3]);
            break;
        }
        case 4:
            // Later records go into the new folder.
            if (fs::create_directory(path, ignored)) folder = path;
            break;
        case 5:
            (void)::symlink(top.c_str(), path.c_str());
            break; // a loop back to the top
        case 6:
            (void)::symlink("/dev/zero", path.c_str());
            break;
        case 7:
            (void)::mkfifo(path.c_str(), 0600);
            break; // opening it would wait for a writer
        }
    }
    auto* node = new CFileFolderNode("Fuzz", top);
    node->explore();
    node->close();
    delete node;
}

// A single dump for slot `slot`, as the unit sends one.
std::vector<uint8_t> dumpFor(int slot, uint8_t fill) {
    std::vector<uint8_t> d(524, fill & 0x7F);
    const uint8_t header[] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x10, 0x01, uint8_t(slot)};
    std::copy(std::begin(header), std::end(header), d.begin());
    d.back() = 0xF7;
    return d;
}

void adoptFromDisk(const uint8_t* data, size_t size) {
    static const std::string path = root() + "/Adopted.mid";
    std::error_code ignored;
    fs::remove(path, ignored);
    if (!ensurePatchLibraryFile(path)) std::abort();
    const int slot = size ? data[0] % 128 : 0;
    const std::vector<uint8_t> own = dumpFor(slot, size > 1 ? data[1] : 0);
    {
        CFileNode node("Adopted", path);
        if (node.explore() <= 0) std::abort();
        if (!node.storeDump(own.data(), uint32_t(own.size()), 0, 0)) std::abort();
        node.markModified();
        const size_t skip = std::min<size_t>(size, 2);
        fuzzing::writeFile(path, data + skip, size - skip); // another program's store, any bytes
        if (!node.save()) {
            node.close();
            return;
        }
        node.close();
    }
    CFileNode reread("Reread", path);
    if (reread.explore() <= 0) std::abort();
    auto* patch = dynamic_cast<CSinglePatchNode*>(reread.childAt(slot));
    if (!patch || !patch->holdsDump() || patch->dumpLength() != own.size()) std::abort();
    reread.close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if ((data[0] & 3) == 2)
        adoptFromDisk(data + 1, size - 1);
    else if (data[0] & 1)
        scanFolder(data + 1, size - 1);
    else
        readBankCache(data + 1, size - 1);
    return 0;
}
