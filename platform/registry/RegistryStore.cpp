#include "platform/registry/RegistryStore.h"

#include "platform/files/SafeWrite.h"
#include "platform/registry/KeyName.h"
#include "platform/registry/Root.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace platform::registry {
namespace {

namespace files = platform::files;

constexpr const char* kKeyFile = "/.key";
constexpr const char* kLockFile = "/.lock";
constexpr const char* kIdFile = "/.id";
// A key file is small; anything far larger is not ours.
constexpr size_t kMaxKeyFileSize = 64u << 20;

std::atomic<uint64_t> gUniqueCounter{0};

// Temporary names must differ between processes and between threads of one process.
std::string uniqueSuffix() {
    return std::to_string(getpid()) + "-" + std::to_string(++gUniqueCounter);
}

bool isDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string newKeyId() {
    static std::mutex m;
    static std::mt19937_64 rng = [] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), static_cast<unsigned>(getpid())};
        return std::mt19937_64(seq);
    }();
    std::lock_guard<std::mutex> lk(m);
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(rng()));
    return buf;
}

// The identity of the key folder `dir` into `buf` (`*size` bytes); false when there is no such
// folder. A folder made by hand has no ".id" and the empty identity. Every value set checks its key
// this way, so nothing here takes memory from the heap.
bool readKeyIdInto(const std::string& dir, char (&buf)[64], size_t* size) {
    *size = 0;
    char idFile[PATH_MAX];
    const size_t idLength = std::strlen(kIdFile);
    if (dir.size() + idLength >= sizeof idFile) return false; // no such folder can be opened
    std::memcpy(idFile, dir.data(), dir.size());
    std::memcpy(idFile + dir.size(), kIdFile, idLength + 1);
    // An ".id" that opens answers for its folder at once. Only when it does not is the folder looked
    // at, and then the ".id" tried again: a key folder appears by rename with its ".id" inside, so
    // one renamed into place between the first open and the look has it for the second; a folder
    // seen before an open that still finds none was made by hand.
    int fd = open(idFile, O_RDONLY | O_CLOEXEC | O_NONBLOCK); // never waits on a FIFO put there
    if (fd < 0) {
        if (errno != ENOENT || !isDir(dir)) return false;
        fd = open(idFile, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return errno == ENOENT;
    }
    ssize_t n;
    do {
        n = read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) return false;
    *size = static_cast<size_t>(n);
    return true;
}

bool readKeyId(const std::string& dir, std::string* id) {
    char buf[64];
    size_t size = 0;
    const bool found = readKeyIdInto(dir, buf, &size);
    id->assign(buf, size);
    return found;
}

// Whether the folder `dir` is still the key of identity `id`.
bool sameKeyId(const std::string& dir, const std::string& id) {
    char buf[64];
    size_t size = 0;
    return readKeyIdInto(dir, buf, &size) && std::string_view(buf, size) == id;
}

std::string parentFolder(const std::string& dir) {
    return dir.substr(0, dir.rfind('/'));
}

std::string joinPath(const std::string& path, const std::string& component) {
    return path.empty() ? component : path + "\\" + component;
}

std::atomic<uint64_t> gWriteFailures{0};
std::atomic<int> gLastWriteError{0};
std::mutex gLastFailedFileMutex;
std::string* gLastFailedFile = new std::string;

Status writeFailed(int error, const std::string& file) {
    {
        std::lock_guard<std::mutex> lk(gLastFailedFileMutex);
        *gLastFailedFile = file;
    }
    gLastWriteError.store(error ? error : EIO, std::memory_order_relaxed);
    gWriteFailures.fetch_add(1, std::memory_order_release);
    return Status::IoError;
}

// Holds the key's flock from construction to destruction (closing the descriptor releases it).
class KeyLock {
public:
    explicit KeyLock(const std::string& dir) {
        // Never waits on a FIFO, nor locks through a link, put in the lock file's place.
        fd_ = files::openRegular(dir + kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
        if (fd_ < 0) {
            // A deleted key has no folder: its callers say so. Anything else keeps the key unwritten.
            if (errno != ENOENT) writeFailed(errno, dir + kLockFile);
            return;
        }
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~KeyLock() {
        if (fd_ >= 0) close(fd_);
    }
    KeyLock(const KeyLock&) = delete;
    KeyLock& operator=(const KeyLock&) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes `kf` as <dir>/.key through a temporary file and a rename (platform/files/SafeWrite.h).
Status writeKeyFile(const std::string& dir, const KeyFile& kf) {
    const std::string text = kf.serialize();
    if (text.size() > kMaxKeyFileSize)
        return writeFailed(EFBIG, dir + kKeyFile); // readKeyFile would refuse it
    // Synced before the rename, so that a crash leaves the old version or the new one, whole.
    if (!files::replaceFile(dir + kKeyFile, text.data(), text.size(), false))
        return writeFailed(errno, dir + kKeyFile);
    return Status::Ok;
}

std::atomic<uint64_t> gRefusals{0};
std::atomic<int> gLastRefusal{0};
std::string* gLastRefusedFile = new std::string; // under gLastFailedFileMutex
thread_local int tRefusal = 0;                   // why this thread's last read was refused

Status refused(int error, const std::string& file) {
    tRefusal = error;
    {
        std::lock_guard<std::mutex> lk(gLastFailedFileMutex);
        *gLastRefusedFile = file;
    }
    gLastRefusal.store(error, std::memory_order_relaxed);
    gRefusals.fetch_add(1, std::memory_order_release);
    return Status::NotRegular;
}

// Reads <dir>/.key, or the regular file its link leads to (a key kept in a synced folder). `missing`
// tells whether there was no file (`kf` is then empty; a link whose file is missing too). A FIFO,
// socket, device, folder or link loop in its place is the user's: refused before a byte is read,
// never waited on, and left as it is. A regular file larger than this store writes is damaged.
Status readKeyFile(const std::string& dir, KeyFile* kf, bool* missing) {
    *missing = false;
    int fd = files::openRegular(dir + kKeyFile, O_RDONLY);
    if (fd < 0) {
        if (errno == ENODEV || errno == EISDIR || errno == ELOOP) return refused(errno, dir + kKeyFile);
        if (errno != ENOENT) return Status::IoError;
        *missing = true;
        kf->name.clear();
        kf->values.clear();
        return Status::Ok;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return Status::IoError;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxKeyFileSize) {
        close(fd);
        return Status::Corrupt;
    }
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size));
    char buf[16384];
    Status status = Status::Ok;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            status = Status::IoError;
            break;
        }
        if (n == 0) break;
        if (text.size() + static_cast<size_t>(n) > kMaxKeyFileSize) {
            status = Status::Corrupt;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (status != Status::Ok) return status;
    return KeyFile::parse(text, kf) ? Status::Ok : Status::Corrupt;
}

// A key folder without a key file (made by hand) is an empty key named after its folder.
std::string nameFromFolder(const std::string& dir) {
    std::string name;
    if (!unescapeText(dir.substr(dir.rfind('/') + 1), &name)) return {};
    return name;
}

// Builds a new key folder (key file and lock file) under a temporary name and renames it to
// `target`. Finding `target` there already is success with `made` false.
Status makeKeyFolder(const std::string& parentDir, const std::string& target, const std::string& name,
                     bool* made) {
    *made = false;
    // A name already there is a leftover of an earlier process with this process's number: the
    // next one is taken.
    std::string tmp;
    for (int tries = 0;; ++tries) {
        tmp = parentDir + "/.new-" + uniqueSuffix();
        if (mkdir(tmp.c_str(), 0755) == 0) break;
        if (errno != EEXIST || tries == 63) return writeFailed(errno, tmp);
    }
    KeyFile kf;
    kf.name = name;
    Status status = writeKeyFile(tmp, kf);
    if (status == Status::Ok) {
        int fd = open((tmp + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            status = writeFailed(errno, tmp + kLockFile);
        else
            close(fd);
    }
    if (status == Status::Ok) {
        errno = 0;
        int fd = open((tmp + kIdFile).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        bool ok = fd >= 0 && writeAll(fd, newKeyId());
        if (fd >= 0 && close(fd) != 0) ok = false;
        if (!ok) status = writeFailed(errno ? errno : ENOSPC, tmp + kIdFile);
    }
    if (status == Status::Ok) {
        if (rename(tmp.c_str(), target.c_str()) == 0) {
            *made = true;
            return Status::Ok;
        }
        // Someone else made it first.
        if (errno != EEXIST && errno != ENOTEMPTY) status = Status::IoError;
    }
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
    return status;
}

// The key files this process read or wrote last, by folder, with what identified the version. A
// key file is only ever replaced by rename, so a file of the same inode, size and times is that
// version: a driver reading its settings one value at a time parses the file once, and a key written
// again and again (a settings save each stream change) is not read back and parsed before each write.
// A version found damaged is kept too, so that a reader asking for each value of a refused file
// does not read it again each time.
struct CachedKeyFile {
    struct stat st;
    KeyFile kf;
    bool corrupt = false;
};
std::mutex gCacheMutex; // taken last, never held while waiting for anything else
std::unordered_map<std::string, CachedKeyFile>* gReadCache =
    new std::unordered_map<std::string, CachedKeyFile>;
constexpr size_t kReadCacheKeys = 64;

bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void remember(const std::string& dir, const struct stat& st, KeyFile kf, bool corrupt = false) {
    std::lock_guard<std::mutex> lk(gCacheMutex);
    if (gReadCache->size() >= kReadCacheKeys && !gReadCache->count(dir)) gReadCache->clear();
    (*gReadCache)[dir] = CachedKeyFile{st, std::move(kf), corrupt};
}

// The cached version of <dir>/.key when it is the file there now (`now`, stat just taken), with
// `status` Corrupt for a version found damaged. `take` moves it out, for a caller about to replace
// the file.
bool cachedVersion(const std::string& dir, const struct stat& now, KeyFile* kf, bool take, Status* status) {
    std::lock_guard<std::mutex> lk(gCacheMutex);
    auto it = gReadCache->find(dir);
    if (it == gReadCache->end() || !sameVersion(it->second.st, now)) return false;
    *status = it->second.corrupt ? Status::Corrupt : Status::Ok;
    if (it->second.corrupt) return true;
    if (!take) {
        *kf = it->second.kf;
        return true;
    }
    *kf = std::move(it->second.kf);
    gReadCache->erase(it);
    return true;
}

void forget(const std::string& dir) {
    std::lock_guard<std::mutex> lk(gCacheMutex);
    gReadCache->erase(dir);
}

// readKeyFile through the cache; a version read whole is kept for the next reader. `take`: as for
// cachedVersion (the version read is then not kept either).
Status readKeyFileCached(const std::string& dir, KeyFile* kf, bool* missing, bool take = false) {
    struct stat before;
    if (stat((dir + kKeyFile).c_str(), &before) != 0) {
        forget(dir);
        return readKeyFile(dir, kf, missing);
    }
    if (Status cached; cachedVersion(dir, before, kf, take, &cached)) {
        *missing = false;
        return cached;
    }
    Status s = readKeyFile(dir, kf, missing);
    // Kept only when the file read is the one looked at (the stat was taken before the read).
    struct stat after;
    if (!take && (s == Status::Ok || s == Status::Corrupt) && !*missing &&
        stat((dir + kKeyFile).c_str(), &after) == 0 && sameVersion(before, after))
        remember(dir, after, s == Status::Ok ? *kf : KeyFile{}, s == Status::Corrupt);
    return s;
}

// The folders a sweep already went through in this process; forgotten past a bound, so that a
// long-lived process that visits many keys does not grow without end, and in a child a fork made,
// which is a process of its own (a start run that way sweeps as a new one does).
class SweptOnce {
public:
    bool first(const std::string& dir) {
        std::lock_guard<std::mutex> lk(m_);
        if (dirs_.size() >= 4096 || pid_ != getpid()) {
            dirs_.clear();
            pid_ = getpid();
        }
        return dirs_.insert(dir).second;
    }

private:
    std::mutex m_;
    std::unordered_set<std::string> dirs_;
    pid_t pid_ = getpid();
};

// Removes the temporary key files that writers killed before their rename left in `dir`. Every
// writer of a key writes its temporary under the key's lock, so under that lock none is still
// being written. Once per key folder and process: a folder is not listed again at every write.
// Regular files only, looked at without opening them.
void sweepTemporaries(const std::string& dir) {
    static auto* swept = new SweptOnce; // never destroyed: writers may still run at exit
    if (!swept->first(dir)) return;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    static constexpr std::string_view kMarks[] = {".key.tmp-", ".key.orvix-"};
    while (dirent* e = readdir(d)) {
        const std::string_view name(e->d_name);
        bool ours = false;
        for (std::string_view mark : kMarks)
            ours = ours || name.substr(0, mark.size()) == mark;
        struct stat st;
        if (ours && fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

// Removes from the key folder `dir` the subkey folders that processes killed while they made a key
// (".new-<pid>-<n>") or deleted one (".deleted-<pid>-<n>") left, once their process has ended. Once
// per folder and process.
void sweepKeyLeftovers(const std::string& dir) {
    static auto* swept = new SweptOnce; // never destroyed: writers may still run at exit
    if (!swept->first(dir)) return;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> ended;
    while (dirent* e = readdir(d)) {
        const std::string_view name(e->d_name);
        size_t at = 0;
        if (name.substr(0, 5) == ".new-")
            at = 5;
        else if (name.substr(0, 9) == ".deleted-")
            at = 9;
        else
            continue;
        pid_t pid = 0;
        size_t i = at;
        for (; i < name.size() && i < at + 9 && name[i] >= '0' && name[i] <= '9'; ++i)
            pid = pid * 10 + (name[i] - '0');
        if (i == at || i >= name.size() || name[i] != '-' || !files::processEnded(pid)) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            ended.emplace_back(dir + "/" + e->d_name);
    }
    closedir(d);
    for (const std::string& path : ended) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec); // links inside are removed, never followed
    }
}

bool isKeyTemporary(const std::string& name) {
    return name.rfind(".key.orvix-", 0) == 0;
}

// Removes the temporaries that saves of the key at `dir` killed before their rename left, judged by
// the writer's process in their names, never opened: in the key's folder, and beside the file a key
// kept as a link leads to. Once per folder and process, when the key is opened, so that a key
// that is read but not written again sheds them too.
void sweepEndedKeyTemporaries(const std::string& dir) {
    static auto* swept = new SweptOnce; // never destroyed: writers may still run at exit
    if (!swept->first(dir)) return;
    files::sweepTemporaries(dir, isKeyTemporary);
    std::string target;
    if (!files::writeTarget(dir + kKeyFile, &target) || target == dir + kKeyFile) return;
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return;
    const std::string folder = target.substr(0, slash), stem = target.substr(slash + 1) + ".orvix-";
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        struct stat st;
        if (std::string_view(e->d_name).substr(0, stem.size()) == stem &&
            files::isEndedTemporary(e->d_name) &&
            fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

// writeKeyFile, keeping what was written as the cached version. Called under the key's lock, so the
// file looked at after the rename is the one written.
Status writeKeyFileCached(const std::string& dir, KeyFile kf) {
    forget(dir);
    sweepTemporaries(dir);
    if (Status s = writeKeyFile(dir, kf); s != Status::Ok) return s;
    struct stat st;
    if (stat((dir + kKeyFile).c_str(), &st) == 0) remember(dir, st, std::move(kf));
    return Status::Ok;
}

// A change that leaves <dir>/.key as it is writes nothing (a settings save that stores the values
// already there syncs no file); the version read for it stays cached. Called under the key's lock.
Status keepUnchanged(const std::string& dir, KeyFile kf) {
    struct stat st;
    if (stat((dir + kKeyFile).c_str(), &st) == 0) remember(dir, st, std::move(kf));
    return Status::Ok;
}

bool sameData(const Value& v, uint32_t type, const void* data, size_t size) {
    return v.type == type && v.data.size() == size && (size == 0 || std::memcmp(v.data.data(), data, size) == 0);
}

// Reads <dir>/.key for a change. A damaged key file is set aside as ".key.bad" (a linked one as
// "<its file>.bad" beside it, the link staying for the change to be written through) and the key
// starts empty, so that the change is kept rather than refused for good. A key file that is no
// regular file is refused, and the change with it; it stays as it is.
Status readKeyFileForWrite(const std::string& dir, KeyFile* kf, bool* missing) {
    Status status = readKeyFileCached(dir, kf, missing, true);
    if (status == Status::NotRegular) {
        writeFailed(tRefusal, dir + kKeyFile);
        return status;
    }
    if (status != Status::Corrupt) return status;
    std::string damaged;
    if (!files::writeTarget(dir + kKeyFile, &damaged)) return writeFailed(errno, dir + kKeyFile);
    if (rename(damaged.c_str(), (damaged + ".bad").c_str()) != 0) return writeFailed(errno, dir + kKeyFile);
    std::fprintf(stderr, "registry: damaged key kept as %s.bad\n", damaged.c_str());
    kf->name.clear();
    kf->values.clear();
    *missing = true;
    return Status::Ok;
}

// Sets a damaged <dir>/.key aside (readKeyFileForWrite) and leaves an empty key in its place, so
// that a batch's values are kept rather than refused for good.
Status replaceDamagedKeyFile(const std::string& dir) {
    KeyLock lock(dir);
    if (!lock.locked()) return Status::IoError;
    KeyFile kf;
    bool missing = false;
    if (Status s = readKeyFileForWrite(dir, &kf, &missing); s != Status::Ok) return s;
    if (!missing) return Status::Ok; // another writer replaced it meanwhile
    kf.name = nameFromFolder(dir);
    return writeKeyFileCached(dir, std::move(kf));
}

// Whether <dir>/.key reads whole, as the first value of a batch asks; a version this process wrote
// or read is known to, without reading it again.
Status checkKeyFile(const std::string& dir) {
    struct stat now;
    if (stat((dir + kKeyFile).c_str(), &now) == 0) {
        std::lock_guard<std::mutex> lk(gCacheMutex);
        auto it = gReadCache->find(dir);
        if (it != gReadCache->end() && sameVersion(it->second.st, now))
            return it->second.corrupt ? Status::Corrupt : Status::Ok;
    }
    KeyFile kf;
    bool missing = false;
    return readKeyFileCached(dir, &kf, &missing);
}

// Values set under open batches, by key folder and identity, waiting for their key file.
struct Batch {
    std::string dir, id;
    int opens = 0;
    std::vector<Value> values;                  // in the order first set
    std::unordered_map<std::string, size_t> at; // folded name -> its place in `values`
    size_t bytes = 0;                           // data set into `values`, replaced values counted again
};

// Sets `v` into `values` by folded name through `at` (the last of equal names, as KeyFile::set
// finds it): callers set hundreds of values into a key, and a linear search each was quadratic.
void setIndexed(std::vector<Value>& values, std::unordered_map<std::string, size_t>& at, Value&& v) {
    static thread_local std::string folded;
    foldNameInto(v.name, &folded);
    if (auto it = at.find(folded); it != at.end()) {
        Value& target = values[it->second];
        target.type = v.type;
        target.data = std::move(v.data);
        return;
    }
    at.emplace(folded, values.size());
    values.push_back(std::move(v));
}
// A value this large is written at once, and a batch is written before it grows past this, so
// that the end of a batch never fails for its size.
constexpr size_t kLargeValue = 1u << 20;

std::mutex gBatchMutex; // also held while a read combines the file with what is pending
std::unordered_map<std::string, Batch>* gBatches = new std::unordered_map<std::string, Batch>;

std::string batchKey(const std::string& dir, const std::string& id) {
    return dir + '\n' + id;
}

// Looked up for every value set: the lookup's key is built in a buffer kept for it. gBatchMutex held.
Batch* findBatch(const std::string& dir, const std::string& id) {
    static std::string* lookup = new std::string;
    lookup->assign(dir).append(1, '\n').append(id);
    auto it = gBatches->find(*lookup);
    return it == gBatches->end() ? nullptr : &it->second;
}

// Writes the batch's values into its key file (under the key's lock) and empties it; a failed write
// drops them too, its status going to whoever ended or flushed the batch. gBatchMutex held.
Status flushBatch(Batch& b) {
    if (b.values.empty()) return Status::Ok;
    std::vector<Value> values = std::move(b.values);
    std::unordered_map<std::string, size_t> at = std::move(b.at); // folded name -> place in `values`
    b.values.clear();
    b.at.clear();
    b.bytes = 0;
    // A deleted key's folder is gone, so its lock fails and the check below says why.
    KeyLock lock(b.dir);
    if (!sameKeyId(b.dir, b.id)) return Status::KeyDeleted;
    if (!lock.locked()) return Status::IoError;
    KeyFile kf;
    bool missing = false;
    if (Status s = readKeyFileForWrite(b.dir, &kf, &missing); s != Status::Ok) return s;
    if (missing) kf.name = nameFromFolder(b.dir);
    // The file's values keep their places (and spelling) and take the batch's data; the batch's new
    // ones follow in the order first set. Looked up in the batch's own index: the file's names are
    // distinct (a file with a name twice does not parse), and a settings key holds hundreds.
    std::vector<bool> placed(values.size());
    std::string folded;
    bool changed = missing;
    for (Value& f : kf.values) {
        foldNameInto(f.name, &folded);
        auto it = at.find(folded);
        if (it == at.end()) continue;
        Value& v = values[it->second];
        changed = changed || !sameData(f, v.type, v.data.data(), v.data.size());
        f.type = v.type;
        f.data = std::move(v.data);
        placed[it->second] = true;
    }
    for (size_t i = 0; i < values.size(); ++i)
        if (!placed[i]) {
            kf.values.push_back(std::move(values[i]));
            changed = true;
        }
    if (!changed) return keepUnchanged(b.dir, std::move(kf));
    return writeKeyFileCached(b.dir, std::move(kf));
}

void flushAllBatches() {
    std::lock_guard<std::mutex> lk(gBatchMutex);
    for (auto& [name, b] : *gBatches)
        flushBatch(b);
}

bool hasSubkeys(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

} // namespace

const char* hiveName(Hive hive) {
    return hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

Store::Store() : folder_(orvixRoot() + "/registry") {}

Store::Store(std::string registryFolder) : folder_(std::move(registryFolder)) {}

// Ok while `key` is the key it was opened as.
static Status checkKey(const Key& key, const std::string& expectedId) {
    if (key.directory().empty()) return Status::NotFound;
    if (!sameKeyId(key.directory(), expectedId)) return Status::KeyDeleted;
    return Status::Ok;
}

Status Store::openHive(Hive hive, Key* out) {
    Key key;
    key.hive_ = hive;
    key.dir_ = folder_ + "/" + hiveName(hive);
    sweepKeyLeftovers(folder_);
    if (!readKeyId(key.dir_, &key.id_)) {
        if (!makeDirectories(folder_)) return Status::IoError;
        bool made = false;
        if (Status s = makeKeyFolder(folder_, key.dir_, hiveName(hive), &made); s != Status::Ok) return s;
        if (!readKeyId(key.dir_, &key.id_)) return Status::IoError;
    }
    *out = std::move(key);
    return Status::Ok;
}

Status Store::createKey(const Key& parent, std::string_view subPath, Key* out, bool* created) {
    if (created) *created = false;
    std::vector<std::string> parts;
    if (!splitKeyPath(subPath, &parts)) return Status::InvalidName;
    if (Status s = checkKey(parent, parent.id_); s != Status::Ok) return s;
    Key cur = parent;
    bool made = false;
    for (const std::string& part : parts) {
        sweepKeyLeftovers(cur.dir_);
        Key next;
        next.hive_ = cur.hive_;
        next.path_ = joinPath(cur.path_, part);
        next.dir_ = cur.dir_ + "/" + folderName(part);
        made = false;
        if (!readKeyId(next.dir_, &next.id_)) {
            // Under the parent's lock, so that a concurrent delete of the parent cannot lose it.
            KeyLock lock(cur.dir_);
            if (Status s = checkKey(cur, cur.id_); s != Status::Ok) return s;
            if (!lock.locked()) return Status::IoError;
            if (!readKeyId(next.dir_, &next.id_)) {
                if (Status s = makeKeyFolder(cur.dir_, next.dir_, part, &made); s != Status::Ok) return s;
                if (!readKeyId(next.dir_, &next.id_)) return Status::IoError;
            }
        }
        cur = std::move(next);
    }
    sweepEndedKeyTemporaries(cur.dir_);
    *out = std::move(cur);
    if (created) *created = made;
    return Status::Ok;
}

Status Store::openKey(const Key& parent, std::string_view subPath, Key* out) {
    std::vector<std::string> parts;
    if (!splitKeyPath(subPath, &parts)) return Status::InvalidName;
    if (Status s = checkKey(parent, parent.id_); s != Status::Ok) return s;
    Key cur = parent;
    for (const std::string& part : parts) {
        cur.path_ = joinPath(cur.path_, part);
        cur.dir_ += "/" + folderName(part);
        if (!readKeyId(cur.dir_, &cur.id_)) return Status::NotFound;
    }
    sweepEndedKeyTemporaries(cur.dir_);
    *out = std::move(cur);
    return Status::Ok;
}

Status Store::createKey(Hive hive, std::string_view path, Key* out, bool* created) {
    Key root;
    if (Status s = openHive(hive, &root); s != Status::Ok) return s;
    return createKey(root, path, out, created);
}

Status Store::openKey(Hive hive, std::string_view path, Key* out) {
    Key root;
    if (Status s = openHive(hive, &root); s != Status::Ok) return s;
    return openKey(root, path, out);
}

Status Store::deleteKey(const Key& key) {
    if (Status s = checkKey(key, key.id_); s != Status::Ok) return s;
    if (key.path_.empty()) return Status::AccessDenied;
    {
        // Written first: the delete may yet be refused.
        std::lock_guard<std::mutex> lk(gBatchMutex);
        if (Batch* b = findBatch(key.dir_, key.id_)) flushBatch(*b);
    }
    KeyLock lock(key.dir_);
    if (Status s = checkKey(key, key.id_); s != Status::Ok) return s;
    if (!lock.locked()) return Status::IoError;
    if (hasSubkeys(key.dir_)) return Status::HasSubkeys;
    // Renamed away first, so that the key vanishes at once and whole.
    // A leftover under the name (an earlier process with this process's number) makes the next taken.
    std::string grave;
    for (int tries = 0;; ++tries) {
        grave = parentFolder(key.dir_) + "/.deleted-" + uniqueSuffix();
        if (rename(key.dir_.c_str(), grave.c_str()) == 0) break;
        if ((errno != EEXIST && errno != ENOTEMPTY) || tries == 63) return Status::IoError;
    }
    std::error_code ec;
    std::filesystem::remove_all(grave, ec);
    return Status::Ok;
}

Status Store::setValue(const Key& key, std::string_view name, uint32_t type, const void* data, size_t size) {
    if (name.size() > kMaxValueNameLength) return Status::InvalidName;
    if (Status s = checkKey(key, key.id_); s != Status::Ok) return s;
    {
        std::lock_guard<std::mutex> lk(gBatchMutex);
        if (Batch* b = findBatch(key.dir_, key.id_)) {
            if (size > kLargeValue || b->bytes + size > kLargeValue) {
                if (Status s = flushBatch(*b); s != Status::Ok) return s;
            }
            if (size <= kLargeValue) {
                if (b->values.empty()) {
                    // The file is checked once per batch: a damaged one is replaced before the first
                    // value is taken, so that reads through the key see what was set.
                    Status s = checkKeyFile(key.dir_);
                    if (s == Status::Corrupt) s = replaceDamagedKeyFile(key.dir_);
                    if (s == Status::NotRegular) writeFailed(tRefusal, key.dir_ + kKeyFile);
                    if (s != Status::Ok) return s;
                }
                Value v;
                v.name = std::string(name);
                v.type = type;
                const auto* bytes = static_cast<const uint8_t*>(data);
                v.data.assign(bytes, bytes + (bytes ? size : 0));
                setIndexed(b->values, b->at, std::move(v));
                b->bytes += size;
                return Status::Ok;
            }
        }
    }
    KeyLock lock(key.dir_);
    if (Status s = checkKey(key, key.id_); s != Status::Ok) return s;
    if (!lock.locked()) return Status::IoError;
    KeyFile kf;
    bool missing = false;
    if (Status s = readKeyFileForWrite(key.dir_, &kf, &missing); s != Status::Ok) return s;
    if (missing) kf.name = nameFromFolder(key.dir_);
    if (const Value* old = kf.find(name); !missing && old && sameData(*old, type, data, size))
        return keepUnchanged(key.dir_, std::move(kf));
    kf.set(name, type, data, size);
    return writeKeyFileCached(key.dir_, std::move(kf));
}

Status Store::deleteValue(const Key& key, std::string_view name) {
    if (Status s = checkKey(key, key.id_); s != Status::Ok) return s;
    {
        std::lock_guard<std::mutex> lk(gBatchMutex);
        if (Batch* b = findBatch(key.dir_, key.id_)) {
            if (Status s = flushBatch(*b); s != Status::Ok) return s;
        }
    }
    KeyLock lock(key.dir_);
    if (Status s = checkKey(key, key.id_); s != Status::Ok) return s;
    if (!lock.locked()) return Status::IoError;
    KeyFile kf;
    bool missing = false;
    if (Status s = readKeyFileCached(key.dir_, &kf, &missing); s != Status::Ok) return s;
    if (!kf.erase(name)) return Status::NotFound;
    return writeKeyFileCached(key.dir_, std::move(kf));
}

// Reads the key's file without the lock: the file is only ever replaced whole.
// What this process has pending on the key is laid over the file.
static Status readKey(const Key& key, const std::string& id, KeyFile* kf) {
    if (Status s = checkKey(key, id); s != Status::Ok) return s;
    std::lock_guard<std::mutex> lk(gBatchMutex);
    bool missing = false;
    if (Status s = readKeyFileCached(key.directory(), kf, &missing); s != Status::Ok) return s;
    if (missing) {
        // Deleted in between, or a folder made by hand.
        if (Status s = checkKey(key, id); s != Status::Ok) return s;
        kf->name = nameFromFolder(key.directory());
    }
    if (const Batch* b = findBatch(key.directory(), id)) {
        for (const Value& v : b->values)
            kf->set(v.name, v.type, v.data.data(), v.data.size());
    }
    return Status::Ok;
}

void Store::beginBatch(const Key& key) {
    if (!key.valid()) return;
    static const bool flushedAtExit = (std::atexit(flushAllBatches), true);
    (void)flushedAtExit;
    std::lock_guard<std::mutex> lk(gBatchMutex);
    Batch& b = (*gBatches)[batchKey(key.dir_, key.id_)];
    b.dir = key.dir_;
    b.id = key.id_;
    ++b.opens;
}

Status Store::endBatch(const Key& key) {
    std::lock_guard<std::mutex> lk(gBatchMutex);
    auto it = gBatches->find(batchKey(key.dir_, key.id_));
    if (it == gBatches->end()) return Status::Ok;
    // Any end writes, so that a handle kept open for long holds back nothing another one closed.
    Status s = flushBatch(it->second);
    if (--it->second.opens == 0) gBatches->erase(it);
    return s;
}

Status Store::flushKey(const Key& key) {
    std::lock_guard<std::mutex> lk(gBatchMutex);
    Batch* b = findBatch(key.dir_, key.id_);
    return b ? flushBatch(*b) : Status::Ok;
}

// One value from the cached version of the key's file, with what this process has pending on the
// key laid over it as readKey does, without copying the whole file: a driver reading hundreds of
// settings one by one, or preferences checked one by one before they are saved under a batch,
// copied every value for each. Only when the cache holds the file as it is now; otherwise false.
static bool readCachedValue(const std::string& dir, const std::string& id, std::string_view name,
                            Status* status, Value* out) {
    std::lock_guard<std::mutex> lk(gBatchMutex);
    const Batch* b = findBatch(dir, id);
    struct stat now;
    if (stat((dir + kKeyFile).c_str(), &now) != 0) return false;
    std::lock_guard<std::mutex> cacheLock(gCacheMutex);
    auto it = gReadCache->find(dir);
    if (it == gReadCache->end() || !sameVersion(it->second.st, now)) return false;
    if (it->second.corrupt) {
        *status = Status::Corrupt;
        return true;
    }
    const Value* v = it->second.kf.find(name);
    if (b && !b->values.empty()) {
        static thread_local std::string folded;
        foldNameInto(name, &folded);
        if (auto pending = b->at.find(folded); pending != b->at.end()) {
            // The pending data under the name the file already has, in its case.
            const Value& p = b->values[pending->second];
            out->name = v ? v->name : p.name;
            out->type = p.type;
            out->data = p.data;
            *status = Status::Ok;
            return true;
        }
    }
    *status = v ? Status::Ok : Status::NotFound;
    if (v) *out = *v;
    return true;
}

Status Store::getValue(const Key& key, std::string_view name, Value* out) {
    if (Status s = checkKey(key, key.id_); s != Status::Ok) return s;
    if (Status s; readCachedValue(key.dir_, key.id_, name, &s, out)) return s;
    KeyFile kf;
    if (Status s = readKey(key, key.id_, &kf); s != Status::Ok) return s;
    const Value* v = kf.find(name);
    if (!v) return Status::NotFound;
    *out = *v;
    return Status::Ok;
}

Status Store::enumValues(const Key& key, std::vector<Value>* values) {
    KeyFile kf;
    if (Status s = readKey(key, key.id_, &kf); s != Status::Ok) return s;
    *values = std::move(kf.values);
    return Status::Ok;
}

Status Store::enumSubkeys(const Key& key, std::vector<std::string>* names) {
    names->clear();
    if (Status s = checkKey(key, key.id_); s != Status::Ok) return s;
    DIR* d = opendir(key.dir_.c_str());
    if (!d) return Status::KeyDeleted;
    std::vector<std::pair<std::string, std::string>> found; // folded, as created
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string childDir = key.dir_ + "/" + e->d_name;
        if (!isDir(childDir)) continue;
        KeyFile kf;
        bool missing = false;
        std::string name;
        if (readKeyFile(childDir, &kf, &missing) == Status::Ok && !missing) name = kf.name;
        if (name.empty()) name = nameFromFolder(childDir);
        found.emplace_back(foldName(name), std::move(name));
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    for (auto& f : found)
        names->push_back(std::move(f.second));
    return Status::Ok;
}

Status Store::info(const Key& key, KeyInfo* out) {
    KeyFile kf;
    if (Status s = readKey(key, key.id_, &kf); s != Status::Ok) return s;
    std::vector<std::string> subkeys;
    if (Status s = enumSubkeys(key, &subkeys); s != Status::Ok) return s;
    KeyInfo info;
    info.name = kf.name;
    info.subkeyCount = subkeys.size();
    for (const auto& n : subkeys)
        info.maxSubkeyNameLength = std::max(info.maxSubkeyNameLength, n.size());
    info.valueCount = kf.values.size();
    for (const auto& v : kf.values) {
        info.maxValueNameLength = std::max(info.maxValueNameLength, v.name.size());
        info.maxValueDataLength = std::max(info.maxValueDataLength, v.data.size());
    }
    // Values change the key file, new and deleted subkeys the folder.
    for (const std::string& path : {key.dir_ + kKeyFile, key.dir_}) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            int64_t ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            info.lastWriteUnixNs = std::max(info.lastWriteUnixNs, ns);
        }
    }
    *out = std::move(info);
    return Status::Ok;
}

bool resolveKernelPath(std::string_view absolutePath, Hive* hive, std::string* subPath) {
    if (absolutePath.empty() || absolutePath[0] != '\\') return false;
    std::vector<std::string> parts;
    if (!splitKeyPath(absolutePath, &parts)) return false;
    if (parts.size() < 2 || !sameName(parts[0], "REGISTRY")) return false;
    size_t first = 0;
    if (sameName(parts[1], "Machine")) {
        *hive = Hive::LocalMachine;
        first = 2;
    } else if (sameName(parts[1], "User") && parts.size() >= 3) {
        *hive = Hive::CurrentUser;
        first = 3;
    } else {
        return false;
    }
    subPath->clear();
    for (size_t i = first; i < parts.size(); ++i)
        *subPath = joinPath(*subPath, parts[i]);
    return true;
}

WriteFailures refusedKeyFiles() {
    WriteFailures refusals;
    refusals.count = gRefusals.load(std::memory_order_acquire);
    refusals.lastError = gLastRefusal.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lk(gLastFailedFileMutex);
    refusals.lastFile = *gLastRefusedFile;
    return refusals;
}

WriteFailures writeFailures() {
    WriteFailures failures;
    failures.count = gWriteFailures.load(std::memory_order_acquire);
    failures.lastError = gLastWriteError.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lk(gLastFailedFileMutex);
    failures.lastFile = *gLastFailedFile;
    return failures;
}

} // namespace platform::registry
