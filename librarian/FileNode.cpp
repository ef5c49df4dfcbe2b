#include "librarian/FileNode.h"

#include "base/File.h"
#include "base/Strings.h"
#include "librarian/SinglePatchNode.h"
#include "model/MidiMessage.h"
#include "model/PathMacros.h"
#include "model/SingleDump.h"
#include "model/UserNotices.h"
#include "platform/registry/Root.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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

namespace {
constexpr const char* kTemporaryMark = ".orvix-";
}

namespace {

// A new file of the user's: 0666 less the umask as the system applies it, and never writable by
// other accounts, whatever the umask.
void keepFromOthers(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & S_IWOTH)) ::fchmod(fd, st.st_mode & 07777 & ~S_IWOTH);
}

// "<path>.orvix-XXXXXX", made exclusively (mkstemp would give 0600 whatever the user's umask).
int createTemporary(const std::string& path, std::string* name) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        uint64_t x = (uint64_t(::getpid()) << 32) ^ uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) * 0x9E3779B97F4A7C15ull ^
                     (counter.fetch_add(1) + 1) * 0xBF58476D1CE4E5B9ull;
        std::string suffix(6, 'A');
        for (char& c : suffix) {
            x ^= x >> 31;
            x *= 0x94D049BB133111EBull;
            c = kLetters[x % 62];
        }
        *name = path + kTemporaryMark + suffix;
        const int fd = ::open(name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

bool writeFileAtomically(const std::string& path, const uint8_t* bytes, size_t size) {
    // An empty path would put the temporary file into the current folder.
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    struct stat st {};
    const bool replacing = ::stat(path.c_str(), &st) == 0;
    // A device, FIFO or folder (or a link to one) in the file's place is the user's, not replaced.
    if (replacing && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        return false;
    }
    // A file that could not be opened for writing is not replaced by a rename either.
    if (replacing && !fileIsWritable(path)) {
        errno = EACCES;
        return false;
    }
    const std::string folder = folderOf(path);
    if (!platform::makeDirectories(folder)) return false;
    // A name no user file has: a scan removes such files when their writer has ended.
    std::string name;
    int fd = createTemporary(path, &name);
    if (fd < 0) return false;
    // Held until the file has its name: a temporary file nobody holds is a killed writer's.
    ::flock(fd, LOCK_EX);
    errno = 0;
    bool ok = writeAll(fd, bytes, size) && ::fsync(fd) == 0;
    // A replaced file keeps its permissions.
    if (ok && replacing) ::fchmod(fd, st.st_mode & 07777);
    if (ok && !replacing) keepFromOthers(fd);
    if (ok) ok = ::rename(name.c_str(), path.c_str()) == 0;
    if (ok) return ::close(fd) == 0;
    const int error = errno ? errno : ENOSPC; // a write of nothing: no room
    ::unlink(name.c_str());
    ::close(fd);
    errno = error;
    return false;
}

bool removeStaleTemporary(const std::string& path) {
    // "<library>.mid.orvix-XXXXXX" or "<file>.vrt.orvix-XXXXXX", as writeFileAtomically names them.
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string mark = kTemporaryMark;
    if (name.size() < 4 + mark.size() + 6 ||
        name.compare(name.size() - 6 - mark.size(), mark.size(), mark) != 0)
        return false;
    const std::string extension = name.substr(name.size() - 6 - mark.size() - 4, 4);
    if (extension != ".mid" && extension != ".vrt") return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); // a FIFO never waits
    if (fd < 0) return false;
    struct stat st {};
    // A writer still at work holds its file.
    const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale) ::unlink(path.c_str());
    ::close(fd);
    return stale;
}

LibraryFileLock::LibraryFileLock(const std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Never waits on a FIFO or device in the library's place: only a regular file is locked.
        int fd = Ardent::IO::openRegular(path, O_RDONLY);
        if (fd < 0) return;
        int rc;
        while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat held {
        }, named{};
        // Another writer may have replaced the file while this one waited: lock the new one.
        if (rc == 0 && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            fd_ = fd;
            return;
        }
        ::close(fd);
        if (rc != 0) return;
    }
}

LibraryFileLock::~LibraryFileLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool ensurePatchLibraryFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (!platform::makeDirectories(folderOf(path))) return false;
    // Exclusive create: a file that appears meanwhile is never truncated.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return errno == EEXIST;
    keepFromOthers(fd);
    bool ok = writeAll(fd, kEmptyPatchLibrary, sizeof kEmptyPatchLibrary);
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

bool ensureDefaultPatchLibrary() {
    const std::string path = expandPathMacros("{mydocuments}/Ardent Derad/Orvix NX/Patches/My Patches.mid");
    // Without the documents folder there is no path: no default library then.
    if (path.empty()) return false;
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

bool CFileNode::Stamp::operator==(const Stamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

bool CFileNode::stampOf(const std::string& path, Stamp* out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    out->device = st.st_dev;
    out->inode = st.st_ino;
    out->size = st.st_size;
    out->modified = st.st_mtim;
    return true;
}

namespace {

// The library's dumps at the slots they are shown in: by their slot bytes, never moving back; a
// dump that would land past the end goes to the first free slot, readdressed.
std::array<std::vector<uint8_t>, 128> placeEntries(const std::vector<LibraryEntry>& entries) {
    std::array<std::vector<uint8_t>, 128> placed;
    std::array<bool, 128> taken{};
    int next = 0;
    for (const LibraryEntry& entry : entries) {
        if (!entry.data || entry.length == 0) continue;
        std::vector<uint8_t> bytes(entry.data, entry.data + entry.length);
        const int wanted = entry.length > 8 ? entry.data[8] : 0;
        next = std::max(next, wanted);
        int position;
        if (next <= 127) {
            position = next++;
        } else {
            position = -1;
            for (int i = 0; i < 128; ++i)
                if (!taken[size_t(i)]) {
                    position = i;
                    break;
                }
            if (position < 0) continue;
            readdressDump(bytes.data(), uint32_t(bytes.size()), 1, position);
        }
        if (taken[size_t(position)]) continue;
        taken[size_t(position)] = true;
        placed[size_t(position)] = std::move(bytes);
    }
    return placed;
}

} // namespace

int CFileNode::explore() {
    // Taken before reading: a file replaced meanwhile then only costs a second read at the next save.
    stampOf(path_, &stamp_);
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
    // A title is the file's bytes: what cannot be shown is shown as the replacement character.
    const std::string shownTitle = Ardent::displayableText(title);
    if (!shownTitle.empty() && shownTitle != name_) {
        // Listed under its title, unless a sibling already goes by that name.
        CRepositoryNode tmp(shownTitle);
        const std::string shown = tmp.displayName();
        if (!parent || !parent->childByName(shown)) {
            const std::string before = displayName();
            name_ = shownTitle;
            if (parent) parent->renameChild(before, shown);
        }
    }
    placePatches();
    return int(size);
}

void CFileNode::placePatches() {
    const SlotImages images = placeEntries(entries);
    for (int i = 0; i < 128; ++i) {
        auto* patch = new CSinglePatchNode(std::string(), i);
        patch->originCode = CSinglePatchNode::kOriginLibrary;
        const std::vector<uint8_t>& bytes = images[size_t(i)];
        if (!bytes.empty()) patch->setDump(bytes.data(), uint32_t(bytes.size()));
        patch->setSlot(i);
        if (!addChild(patch)) delete patch;
    }
    for (int i = 0; i < 128; ++i)
        if (auto* patch = dynamic_cast<CSinglePatchNode*>(childAt(i))) patch->updateListMemberships();
    joinList(REPLIST_LIBRARIES_AND_BANKS, ENTRY_BANK);
    if (writable) joinList(REPLIST_LIBRARIES_AND_BANKS_ACCEPTING_TARGETS, ENTRY_BANK);
    rememberBaseline();
}

CFileNode::SlotImages CFileNode::currentSlots() {
    SlotImages slots;
    for (int i = 0; i < 128; ++i) {
        auto* patch = dynamic_cast<CSinglePatchNode*>(childAt(i));
        if (!patch || !patch->holdsDump() || !patch->ownDump()) continue;
        std::vector<uint8_t>& bytes = slots[size_t(i)];
        bytes.assign(patch->dumpData(), patch->dumpData() + patch->dumpLength());
        retargetSingleDump(bytes.data(), int(bytes.size()), i);
    }
    return slots;
}

void CFileNode::rememberBaseline() {
    baseline_ = currentSlots();
    baseTitle_ = title;
    baseComment_ = comment;
    baseNotice_ = notice;
}

bool CFileNode::adoptFileContent(bool keepOwnChanges) {
    const SlotImages current = currentSlots();
    SlotImages shown = baseline_;
    std::string texts[3] = {baseTitle_, baseComment_, baseNotice_};
    Stamp now{};
    bool fromFile = false;
    std::vector<uint8_t> bytes;
    {
        stampOf(path_, &now);
        Ardent::IO::File file;
        const int64_t size = file.openForReading(path_) ? file.size() : 0;
        if (size >= 4 && size <= int64_t(kMaxFileSize)) {
            bytes.resize(size_t(size));
            if (!file.read(bytes.data(), bytes.size()) || std::memcmp(bytes.data(), "MThd", 4) != 0)
                bytes.clear();
        }
    }
    std::unique_ptr<CPatchLibrarySMFDecoder> reread;
    if (!bytes.empty()) {
        reread = std::make_unique<CPatchLibrarySMFDecoder>(bytes.data(), bytes.size());
        if (!reread->isMultiBank() && !reread->isCorrupt()) {
            reread->selectBank(0);
            std::vector<LibraryEntry> found;
            reread->decodeBank(found);
            shown = placeEntries(found);
            for (int i = 0; i < 128; ++i)
                if (!shown[size_t(i)].empty())
                    retargetSingleDump(shown[size_t(i)].data(), int(shown[size_t(i)].size()), i);
            texts[0] = reread->title();
            texts[1] = reread->comment();
            texts[2] = reread->notice();
            fromFile = true;
        }
    }
    std::array<bool, 128> ownSlot{};
    for (int i = 0; i < 128; ++i) {
        const size_t at = size_t(i);
        ownSlot[at] = keepOwnChanges && current[at] != baseline_[at];
        if (ownSlot[at]) continue; // this program's store
        if (current[at] == shown[at]) continue;
        auto* patch = dynamic_cast<CSinglePatchNode*>(childAt(i));
        if (!patch) continue;
        if (shown[at].empty())
            patch->push(nullptr, 0, 0, 0);
        else
            patch->push(shown[at].data(), uint32_t(shown[at].size()), 0, 0);
    }
    std::string* own[3] = {&title, &comment, &notice};
    const std::string* base[3] = {&baseTitle_, &baseComment_, &baseNotice_};
    for (int i = 0; i < 3; ++i)
        if (!keepOwnChanges || *own[i] == *base[i]) *own[i] = texts[i];
    if (fromFile) {
        image = std::move(bytes);
        decoder_ = std::make_unique<CPatchLibrarySMFDecoder>(image.data(), image.size());
        decoder_->selectBank(0);
        stamp_ = now;
    }
    // The baseline is the file: what this program changed still differs from it.
    const SlotImages after = currentSlots();
    for (size_t at = 0; at < 128; ++at)
        baseline_[at] = ownSlot[at] ? shown[at] : after[at];
    baseTitle_ = texts[0];
    baseComment_ = texts[1];
    baseNotice_ = texts[2];
    return fromFile;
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
    // Held until the new file has its name, so that no other program's store comes in between.
    LibraryFileLock lock(path_);
    Stamp now{};
    // Another program stored or imported since this node read the file: its patches stay.
    if (stampOf(path_, &now) && !(now == stamp_)) adoptFileContent(true);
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
    std::string reason;
    if (!decoder_->buildImage(built, size)) {
        reason = "it would be too large";
    } else {
        image.assign(built.get(), built.get() + size);
        // The decoder reads the image it was built over; give it the new one.
        decoder_ = std::make_unique<CPatchLibrarySMFDecoder>(image.data(), image.size());
        decoder_->selectBank(0);
        if (writeImage()) {
            stampOf(path_, &stamp_);
            rememberBaseline();
            modified = false;
            return true;
        }
        reason = Ardent::IO::File::describeError(errno);
    }
    librarianTrace("cannot write library", path_);
    postUserNotice("The patch library \"" + path_ + "\" could not be written (" + reason +
                   "). The changes were not stored.");
    // The slots show what the file holds; nothing waits to be written at close.
    adoptFileContent(false);
    modified = false;
    return false;
}

bool CFileNode::writeImage() {
    return writeFileAtomically(path_, image.data(), image.size());
}
