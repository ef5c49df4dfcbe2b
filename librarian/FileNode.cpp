#include "librarian/FileNode.h"

#include "base/File.h"
#include "librarian/SinglePatchNode.h"
#include "model/MidiMessage.h"
#include "model/PathMacros.h"
#include "model/SingleDump.h"
#include "platform/registry/Root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void librarianTrace(const char* what, const std::string& path) {
    std::fprintf(stderr, "librarian: %s: %s\n", what, path.c_str());
}

namespace {

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool writeAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// The file may be written by this user: the read-only attribute here is the lack of write bits.
bool fileIsWritable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
}

} // namespace

bool writeFileAtomically(const std::string& path, const uint8_t* bytes, size_t size) {
    struct stat st {};
    const bool replacing = ::stat(path.c_str(), &st) == 0;
    // A file that could not be opened for writing is not replaced by a rename either.
    if (replacing && !fileIsWritable(path)) return false;
    const std::string folder = folderOf(path);
    if (!platform::makeDirectories(folder)) return false;
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes, size) && ::fsync(fd) == 0;
    // A replaced file keeps its permissions.
    if (ok) ::fchmod(fd, replacing ? st.st_mode & 07777 : 0644);
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(name.data(), path.c_str()) == 0;
    if (!ok) ::unlink(name.data());
    return ok;
}

bool ensurePatchLibraryFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (!platform::makeDirectories(folderOf(path))) return false;
    // Exclusive create: a file that appears meanwhile is never truncated.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return errno == EEXIST;
    bool ok = writeAll(fd, kEmptyPatchLibrary, sizeof kEmptyPatchLibrary);
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

bool ensureDefaultPatchLibrary() {
    const std::string path = expandPathMacros("{mydocuments}/Ardent Derad/Orvix NX/Patches/My Patches.mid");
    // Without the documents folder the macro is left in the path: no default library then.
    if (path.front() == '{') return false;
    return ensurePatchLibraryFile(path);
}

CFileNode::CFileNode(const std::string& name, const std::string& filePath)
    : CExplorableRepositoryNodeWithMidiQueue(name), path_(filePath) {
    slotCount = 128;
}

CFileNode::~CFileNode() = default;

void CFileNode::setTitle(const std::string& text) {
    title = text;
    markModified();
}
void CFileNode::setComment(const std::string& text) {
    comment = text;
    markModified();
}
void CFileNode::setNotice(const std::string& text) {
    notice = text;
    markModified();
}

int CFileNode::explore() {
    Ardent::IO::File file;
    if (!file.openForReading(path_)) return 0;
    const int64_t size = file.size();
    if (size <= 0 || size > int64_t(kMaxFileSize)) return 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!file.read(bytes.data(), bytes.size())) {
        librarianTrace("cannot read library", path_);
        return 0;
    }
    file.close();
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "MThd", 4) != 0) return 0;
    entries.clear();
    decoder_.reset();
    image = std::move(bytes);
    decoder_ = std::make_unique<CPatchLibrarySMFDecoder>(image.data(), image.size());
    title = decoder_->title();
    comment = decoder_->comment();
    notice = decoder_->notice();
    if (decoder_->isMultiBank()) return 0;
    if (static_cast<CPatchLibrarySMFDecoder*>(decoder_.get())->isCorrupt()) {
        librarianTrace("library is damaged", path_);
        return 0;
    }
    decoder_->selectBank(0);
    writable = decoder_->isWritable() && fileIsWritable(path_);
    decoder_->decodeBank(entries);
    if (!title.empty() && title != name_) {
        // Listed under its title, unless a sibling already goes by that name.
        CRepositoryNode tmp(title);
        const std::string shown = tmp.displayName();
        if (!parent || !parent->childByName(shown)) {
            const std::string before = displayName();
            name_ = title;
            if (parent) parent->renameChild(before, shown);
        }
    }
    placePatches();
    return int(size);
}

void CFileNode::placePatches() {
    int next = 0;
    std::vector<CSinglePatchNode*> placed(128, nullptr);
    for (const LibraryEntry& entry : entries) {
        auto* patch = new CSinglePatchNode();
        patch->originCode = CSinglePatchNode::kOriginLibrary;
        patch->setDump(entry.data, entry.length);
        const int wanted = entry.length > 8 ? entry.data[8] : 0;
        next = std::max(next, wanted);
        int position;
        if (next <= 127) {
            position = next++;
        } else {
            position = -1;
            for (int i = 0; i < 128; ++i)
                if (!placed[size_t(i)]) {
                    position = i;
                    break;
                }
            if (position < 0) {
                delete patch;
                continue;
            }
            readdressDump(patch->ownDump(), patch->dumpLength(), 1, position);
        }
        if (placed[size_t(position)]) {
            delete patch;
            continue;
        }
        patch->setSlot(position);
        placed[size_t(position)] = patch;
    }
    for (int i = 0; i < 128; ++i) {
        if (!placed[size_t(i)]) {
            placed[size_t(i)] = new CSinglePatchNode(std::string(), i);
            placed[size_t(i)]->originCode = CSinglePatchNode::kOriginLibrary;
        }
        if (!addChild(placed[size_t(i)])) {
            delete placed[size_t(i)];
            placed[size_t(i)] = nullptr;
        }
    }
    for (CSinglePatchNode* patch : placed)
        if (patch) patch->updateListMemberships();
    joinList(REPLIST_LIBRARIES_AND_BANKS, ENTRY_BANK);
    if (writable) joinList(REPLIST_LIBRARIES_AND_BANKS_ACCEPTING_TARGETS, ENTRY_BANK);
}

bool CFileNode::storeDump(const uint8_t* data, uint32_t n, int time, int tag) {
    if (!decoder_ || decoder_->isMultiBank()) return false;
    if (!data || n <= 255 || !hasSingleDumpHeader(data, n, 9)) return false;
    auto* patch = dynamic_cast<CSinglePatchNode*>(childAt(data[8]));
    return patch && patch->push(data, n, time, tag);
}

bool CFileNode::save() {
    if (!modified) return false;
    if (!decoder_ || decoder_->isMultiBank()) {
        modified = false;
        return true;
    }
    entries.clear();
    decoder_->beginWrite();
    decoder_->selectBank(0);
    for (auto& [key, child] : children) {
        auto* patch = dynamic_cast<CSinglePatchNode*>(child);
        if (!patch || !patch->holdsDump()) continue;
        uint8_t* dump = patch->ownDump();
        if (!dump) continue;
        retargetSingleDump(dump, int(patch->dumpLength()), patch->index());
        decoder_->addPatch(dump, patch->dumpLength());
    }
    decoder_->setTexts(title, comment, notice);
    std::unique_ptr<uint8_t[]> built;
    size_t size = 0;
    if (!decoder_->buildImage(built, size)) {
        librarianTrace("cannot build library", path_);
        return false;
    }
    image.assign(built.get(), built.get() + size);
    // The decoder reads the image it was built over; give it the new one.
    decoder_ = std::make_unique<CPatchLibrarySMFDecoder>(image.data(), image.size());
    decoder_->selectBank(0);
    if (!writeImage()) {
        librarianTrace("cannot write library", path_);
        return false;
    }
    modified = false;
    return true;
}

bool CFileNode::writeImage() {
    return writeFileAtomically(path_, image.data(), image.size());
}
