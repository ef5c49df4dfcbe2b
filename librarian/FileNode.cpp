#include "librarian/FileNode.h"

#include "base/File.h"
#include "base/Strings.h"
#include "librarian/SinglePatchNode.h"
#include "model/DeviceRetirement.h"
#include "model/MidiMessage.h"
#include "model/PathMacros.h"
#include "model/SingleDump.h"
#include "model/UserNotices.h"
#include "platform/clock/Clock.h"
#include "platform/files/SafeWrite.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

void librarianTrace(const char* what, const std::string& path) {
    std::fprintf(stderr, "librarian: %s: %s\n", what, path.c_str());
}

namespace {

// The file may be written by this user: the read-only attribute here is the lack of write bits.
bool fileIsWritable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
}

} // namespace

bool writeFileAtomically(const std::string& path, const uint8_t* bytes, size_t size) {
    return platform::files::replaceFile(path, bytes, size);
}

bool removeStaleTemporary(const std::string& path) {
    // "<library>.mid.orvix-..." or "<file>.vrt.orvix-...", as writeFileAtomically names them.
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t mark = name.rfind(".orvix-");
    if (mark == std::string::npos || mark < 4) return false;
    const std::string extension = name.substr(mark - 4, 4);
    if (extension != ".mid" && extension != ".vrt") return false;
    if (!platform::files::isEndedTemporary(name)) return false;
    struct stat st {};
    // Looked at, never opened: a FIFO or link of that name is the user's.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

namespace {

// Programs that lock with POSIX record locks (fcntl) rather than flock are honoured alike: a
// record lock of theirs on any part of the file is busy, and a read lock of ours, held with the
// open file, keeps them from taking a write lock until we let go. A file system without such locks
// leaves flock alone to answer.
bool heldByRecordLock(int fd) {
    struct flock ours {};
    ours.l_type = F_RDLCK;
    ours.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &ours) != 0) return errno == EAGAIN || errno == EACCES;
    struct flock theirs {};
    theirs.l_type = F_WRLCK;
    theirs.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &theirs) == 0 && theirs.l_type != F_UNLCK;
}

// One look: a lock another program holds shows as busy.
enum class Try { Held, Busy, Failed };
Try tryLock(const std::string& path, int* out) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Never waits on a FIFO or device in the library's place: only a regular file is locked.
        const int fd = Ardent::IO::openRegular(path, O_RDONLY);
        if (fd < 0) return Try::Failed;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? Try::Busy : Try::Failed;
        }
        if (heldByRecordLock(fd)) {
            ::close(fd);
            return Try::Busy;
        }
        struct stat held {
        }, named{};
        // Another writer may have replaced the file just now: the new one is the one to lock.
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            *out = fd;
            return Try::Held;
        }
        ::close(fd);
    }
    return Try::Busy;
}

} // namespace

LibraryFileLock::LibraryFileLock(const std::string& path, platform::Nanos wait) {
    const int64_t polls = std::max<int64_t>(0, wait / kLibraryLockPoll);
    for (int64_t poll = 0;; ++poll) {
        const Try result = tryLock(path, &fd_);
        if (result == Try::Held) return;
        if (result == Try::Failed) return;
        if (poll >= polls) {
            busy_ = true;
            return;
        }
        platform::Clock::get().sleepFor(kLibraryLockPoll);
    }
}

LibraryFileLock::~LibraryFileLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool ensurePatchLibraryFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    // Whole or not at all, and a file that appears meanwhile is never replaced.
    if (platform::files::createFile(path, kEmptyPatchLibrary, sizeof kEmptyPatchLibrary)) return true;
    return errno == EEXIST;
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

namespace {

std::atomic<bool> gWaitOffThread{false};

std::string libraryInUse(const std::string& path) {
    return "The patch library \"" + path +
           "\" is in use by another program, so the change could not be stored. Store it again once the "
           "library is free, or store it into another library.";
}

// What a node handed because its library was held: the slots and texts it changed, by library.
struct HandedWrite {
    std::string name;
    std::vector<std::pair<int, std::vector<uint8_t>>> slots; // an empty dump clears its slot
    std::optional<std::string> texts[3];
};
std::mutex gHandedMutex;
std::map<std::string, HandedWrite>* gHanded = new std::map<std::string, HandedWrite>;

void forgetHandedWrite(const std::string& path) {
    std::lock_guard<std::mutex> hold(gHandedMutex);
    gHanded->erase(path);
}

// On the plug-in's own thread: waits for the library (at most kLibraryLockWait; a process that ends
// cuts it short), then writes the latest handed changes over what the file holds then.
void writeHanded(const std::string& path) {
    const int64_t polls = kLibraryLockWait / kLibraryLockPoll;
    for (int64_t poll = 0;; ++poll) {
        LibraryFileLock lock(path, platform::Nanos(0));
        if (!lock.busy()) {
            HandedWrite handed;
            {
                std::lock_guard<std::mutex> hold(gHandedMutex);
                auto it = gHanded->find(path);
                if (it == gHanded->end()) return; // written by its node meanwhile
                handed = std::move(it->second);
                gHanded->erase(it);
            }
            CFileNode::writeChangesLocked(path, handed.name, handed.slots, handed.texts);
            return;
        }
        if (poll >= polls) break;
        DeviceRetirement::settle(kLibraryLockPoll);
    }
    {
        std::lock_guard<std::mutex> hold(gHandedMutex);
        if (!gHanded->erase(path)) return;
    }
    librarianTrace("library in use", path);
    postUserNotice(libraryInUse(path));
}

} // namespace

void CFileNode::setWaitOffThread(bool offThread) {
    gWaitOffThread.store(offThread);
}

void CFileNode::handBusyWrite() {
    HandedWrite handed;
    handed.name = name_;
    const SlotImages current = currentSlots();
    for (int i = 0; i < 128; ++i)
        if (current[size_t(i)] != baseline_[size_t(i)]) handed.slots.emplace_back(i, current[size_t(i)]);
    const std::string* own[3] = {&title, &comment, &notice};
    const std::string* base[3] = {&baseTitle_, &baseComment_, &baseNotice_};
    for (int i = 0; i < 3; ++i)
        if (*own[i] != *base[i]) handed.texts[i] = *own[i];
    bool pending;
    {
        std::lock_guard<std::mutex> hold(gHandedMutex);
        auto [it, fresh] = gHanded->insert_or_assign(path_, std::move(handed));
        pending = !fresh;
    }
    // One wait per library: a later store only brings the handed changes up to date.
    if (!pending) DeviceRetirement::hand([path = path_] { writeHanded(path); });
}

bool CFileNode::writeChangesLocked(const std::string& path, const std::string& name,
                                   const std::vector<std::pair<int, std::vector<uint8_t>>>& slots,
                                   const std::optional<std::string> (&texts)[3]) {
    CFileNode node(name, path);
    if (node.explore() == 0 || !node.decoder_ || node.decoder_->isMultiBank()) {
        librarianTrace("cannot write library", path);
        postUserNotice("The patch library \"" + path +
                       "\" could not be written (it can no longer be read). The changes were not stored.");
        return false;
    }
    for (const auto& [slot, bytes] : slots)
        if (auto* patch = dynamic_cast<CSinglePatchNode*>(node.childAt(slot)))
            patch->push(bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size()), 0, 0);
    std::string* own[3] = {&node.title, &node.comment, &node.notice};
    for (int i = 0; i < 3; ++i)
        if (texts[i]) *own[i] = *texts[i];
    node.markModified();
    const bool written = node.saveLocked();
    node.close();
    return written;
}

bool CFileNode::save() {
    if (!modified) return false;
    if (!decoder_ || decoder_->isMultiBank()) {
        modified = false;
        return true;
    }
    // Held until the new file has its name, so that no other program's store comes in between. A
    // library another program holds is waited for a while, never on the host's thread: there the
    // write is handed to the plug-in's own thread, and the change stays until it is written.
    LibraryFileLock lock(path_, gWaitOffThread.load() ? platform::Nanos(0) : kLibraryLockWait);
    if (lock.busy()) {
        if (gWaitOffThread.load())
            handBusyWrite();
        else
            postUserNotice(libraryInUse(path_));
        return false;
    }
    forgetHandedWrite(path_);
    return saveLocked();
}

bool CFileNode::saveLocked() {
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
