// A librarian of its own (with its own shared repository) over patch library folders under the
// test's ORVIX_ROOT, and the helpers the librarian parameter tests share.
#pragma once

#include "librarian/FileFolderNode.h"
#include "librarian/FileLocation.h"
#include "librarian/FileNode.h"
#include "librarian/PatchLibraryDecoder.h"
#include "librarian/Repository.h"
#include "librarian/SharedRepository.h"
#include "librarian/SinglePatchNode.h"
#include "model/MidiQueue.h"
#include "model/NotificationCaster.h"
#include "model/RepositoryListNotificationListener.h"
#include "model/SingleDump.h"
#include "tests/support/TestSupport.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// A current-format dump for bank and slot, named `name`, with valid checksums.
inline Bytes dump(int bank, int slot, const std::string& name) {
    Bytes d(initialSingleDump, initialSingleDump + 524);
    d[7] = uint8_t(bank);
    d[8] = uint8_t(slot);
    setSingleDumpName(d.data(), int(d.size()), name);
    return d;
}

inline void putVlq(Bytes& out, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n-- > 0)
        out.push_back(uint8_t(tmp[n] | (n ? 0x80 : 0)));
}

// A format-0 patch library holding the dumps.
inline Bytes library(const std::vector<Bytes>& dumps) {
    Bytes track;
    for (const Bytes& d : dumps) {
        track.push_back(0x78);
        track.push_back(0xF0);
        putVlq(track, uint32_t(d.size() - 1));
        track.insert(track.end(), d.begin() + 1, d.end());
    }
    track.insert(track.end(), {0x78, 0xFF, 0x2F, 0x00});
    Bytes f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    const uint32_t n = uint32_t(track.size());
    f.insert(f.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    f.insert(f.end(), track.begin(), track.end());
    return f;
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A repository with one folder location "Libraries" of patch library files.
struct Librarian {
    std::string folder = testsupport::root() + "/Libraries";
    CSharedRepository shared;
    std::unique_ptr<CRepository> repository;

    // Libraries named by file name, each with one patch per name given (an empty name leaves its
    // slot empty); the folder holds only these. Without any, the folder is taken as it is.
    explicit Librarian(
        std::initializer_list<std::pair<std::string, std::vector<std::string>>> libraries = {}) {
        if (libraries.size()) std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        for (const auto& [file, patches] : libraries) {
            std::vector<Bytes> dumps;
            for (size_t i = 0; i < patches.size(); ++i)
                if (!patches[i].empty()) dumps.push_back(dump(1, int(i), patches[i]));
            writeFile(folder + "/" + file, library(dumps));
        }
        repository = std::make_unique<CRepository>(&shared);
        repository->addLocation("Libraries", "file://" + folder, CFileLocation::kKindPatchLibraries);
    }
    ~Librarian() { repository.reset(); }

    CRepository* operator->() { return repository.get(); }
    CRepository* get() { return repository.get(); }
    CFileFolderNode* location() {
        for (CRepositoryNode* node : repository->locationNodes())
            if (auto* folder = dynamic_cast<CFileFolderNode*>(node)) return folder;
        return nullptr;
    }
    // A new library file, listed at once as it would be by a rescan.
    void addLibrary(const std::string& file, const std::vector<std::string>& patches = {"One"}) {
        std::vector<Bytes> dumps;
        for (size_t i = 0; i < patches.size(); ++i)
            dumps.push_back(dump(1, int(i), patches[i]));
        writeFile(folder + "/" + file, library(dumps));
        repository->lock();
        auto* node = new CFileNode(file, folder + "/" + file);
        location()->addChild(node);
        node->explore();
        repository->unlock();
    }
    void removeLibrary(const std::string& file) {
        repository->lock();
        if (CFileNode* node = location()->findFileNode(folder + "/" + file)) {
            node->close();
            location()->removeChild(node);
            delete node;
        }
        repository->unlock();
    }
    std::string entryName(int list, int index) {
        ListEntry entry;
        repository->getListEntry(list, 0, index, entry);
        return entry.node ? entry.name : "";
    }
};

struct Event {
    int32_t kind, list, index;
    CRepositoryNode* node;
};

// Records the repository events of one list.
struct EventRecorder : CRepositoryListNotificationListener {
    void repositoryEvent(int32_t kind, int32_t list, int32_t index, CRepositoryNode* node) override {
        events.push_back({kind, list, index, node});
    }
    std::vector<Event> events;
};

// Keeps every message pushed into it.
struct Messages : CMidiQueue {
    bool push(const uint8_t* data, uint32_t length, int, int) override {
        all.emplace_back(data, data + length);
        return true;
    }
    std::vector<Bytes> all;
};

// Counts the notifications of a parameter.
struct Notifications : CNotificationListener {
    void parameterValueChanged(CNotificationCaster*, int part) override { valueParts.push_back(part); }
    void parameterContentChanged(CNotificationCaster*, int part) override { contentParts.push_back(part); }
    void displayChanged() override { ++displays; }
    std::vector<int> valueParts;
    std::vector<int> contentParts;
    int displays = 0;
};

} // namespace fixtures
