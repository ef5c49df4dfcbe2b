#include "platform/win32/Named.h"

#include "platform/win32/Handles.h"
#include "platform/win32/NamedCheck.h"

#include "platform/registry/Root.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace win32 {

std::string namedObjectFolder() {
    return platform::orvixRoot() + "/named";
}

namespace {

uint64_t fnv1a(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex64(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string stripPrefix(const std::string& name) {
    for (const char* p : {"Global\\", "Local\\"}) {
        const size_t n = std::char_traits<char>::length(p);
        if (name.compare(0, n, p) == 0) return name.substr(n);
    }
    return name;
}

// A file name that holds any text: letters, digits, '-' and '_' stay, the rest is %XX; long names
// are cut and made unique with a hash.
std::string escapeName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    if (out.size() > 160) out = out.substr(0, 100) + "~" + hex64(fnv1a(name));
    return out;
}

// Opens one of the namespace's own files: never through a link, never waiting (a FIFO put in its
// place), and only a regular file; -1 otherwise.
int openNamespaceFile(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

void lockRetry(int fd, int op) {
    while (flock(fd, op) != 0 && errno == EINTR) {
    }
}

// Serialises every create, open and last close in the namespace, across processes.
class NamespaceGuard {
public:
    explicit NamespaceGuard(const std::string& folder) {
        fd_ = openNamespaceFile(folder + "/guard.lock", O_CREAT);
        if (fd_ >= 0) lockRetry(fd_, LOCK_EX);
    }
    ~NamespaceGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Every holder of a named mapping keeps a shared flock on its shared-memory object as well, so a
// block tells by itself whether anyone still holds it, whatever root it was made in. The prefix
// differs from older builds', whose holders take no such lock: their blocks are never swept.
constexpr char kShmPrefix[] = "orvix-named-";
constexpr char kShmFolder[] = "/dev/shm";

std::string shmName(const std::string& name) {
    return std::string("/") + kShmPrefix + hex64(fnv1a(namedObjectFolder() + '\n' + name));
}

bool isSweptShmName(const std::string& entry) {
    const size_t n = sizeof kShmPrefix - 1;
    if (entry.size() != n + 16 || entry.compare(0, n, kShmPrefix) != 0) return false;
    return std::all_of(entry.begin() + long(n), entry.end(), [](char c) { return std::isxdigit(uint8_t(c)); });
}

// Removes the shared memory of named mappings whose holders all ended without giving it up (killed,
// or an exit that skipped the exit handlers) in any root, including roots removed since: nothing
// else would ever find it. A block nobody holds yet is empty (its maker locks it before sizing it)
// and stays; a name made again meanwhile is a new object and stays.
void sweepEndedSharedMemory() {
    DIR* dir = ::opendir(kShmFolder);
    if (!dir) return;
    std::vector<std::string> entries;
    while (dirent* e = ::readdir(dir))
        if (isSweptShmName(e->d_name)) entries.push_back(e->d_name);
    ::closedir(dir);
    for (const std::string& entry : entries) {
        const std::string name = "/" + entry;
        const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
        if (fd < 0) continue; // gone meanwhile, or another account's
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            held.st_size > 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::stat((std::string(kShmFolder) + name).c_str(), &named) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev)
            ::shm_unlink(name.c_str());
        ::close(fd);
    }
}

// Once in each process (a forked child is a process of its own), at its first named object.
void sweepEndedSharedMemoryOnce() {
    static std::atomic<pid_t> sweptIn{0};
    const pid_t self = ::getpid();
    if (sweptIn.exchange(self) != self) sweepEndedSharedMemory();
}

// The name an escaped file name was made from, when it can be told: a cut name (with its hash) or a
// broken escape cannot.
std::string unescapeName(const std::string& escaped, bool& known) {
    known = false;
    if (escaped.find('~') != std::string::npos) return {};
    const auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
    };
    std::string name;
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '%') {
            name += escaped[i];
            continue;
        }
        const int high = i + 2 < escaped.size() ? digit(escaped[i + 1]) : -1;
        const int low = high >= 0 ? digit(escaped[i + 2]) : -1;
        if (low < 0) return {};
        name += static_cast<char>(high << 4 | low);
        i += 2;
    }
    known = true;
    return name;
}

// The name a holder file was made for: written into it when the name is made, and taken only when
// it gives the file's own name; older files hold nothing and their name is read back from the file
// name (unless it was cut). Empty when it cannot be told.
std::string nameOfHolderFile(int fd, const std::string& escaped) {
    char buf[4096];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n > 0) {
        std::string name(buf, size_t(n));
        return escapeName(name) == escaped ? name : std::string();
    }
    bool known = false;
    std::string name = unescapeName(escaped, known);
    return known && escapeName(name) == escaped ? name : std::string();
}

// Under the namespace guard: removes every name nobody holds any more, as left by processes that
// were killed. A name being made or joined is always held while the guard is free.
void sweepEndedNames(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> holderFiles;
    while (dirent* e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        static const std::string kSuffix = ".holders";
        if (entry.size() > kSuffix.size() &&
            entry.compare(entry.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
            holderFiles.push_back(entry.substr(0, entry.size() - kSuffix.size()));
    }
    ::closedir(dir);
    for (const std::string& base : holderFiles) {
        const std::string path = folder + "/" + base;
        const int fd = openNamespaceFile(path + ".holders", 0);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const size_t dot = base.find('.');
            const std::string kind = base.substr(0, dot);
            const std::string name =
                dot == std::string::npos ? std::string() : nameOfHolderFile(fd, base.substr(dot + 1));
            if (kind == "mutex") ::unlink((path + ".owner").c_str());
            if (kind == "mapping" && !name.empty()) ::shm_unlink(shmName(name).c_str());
            ::unlink((path + ".holders").c_str());
        }
        ::close(fd);
    }
}

class NameHold;

// The holds of this process, so that the names it still holds when it exits go with it.
struct LiveHolds {
    std::mutex m;
    std::set<NameHold*> holds;
    bool exitHandlerSet = false;
};

LiveHolds& liveHolds() {
    static LiveHolds* h = new LiveHolds; // used from the exit handler
    return *h;
}

void releaseHoldsAtExit();

// This process's hold on one name: a shared flock on the name's holder file.
class NameHold {
public:
    using Init = std::function<bool(const std::string& base, bool fresh)>;
    using Cleanup = std::function<void(const std::string& base)>;

    // Joins the name, or creates it when nobody holds it and `create` is set. `init` prepares the
    // backing objects (fresh: reset whatever a dead holder left). Null when the name does not exist
    // (and is not created) or on failure; `error` says which.
    static std::unique_ptr<NameHold> acquire(const std::string& kind, const std::string& name, bool create,
                                             bool& existed, const Init& init, Cleanup cleanup, DWORD& error) {
        sweepEndedSharedMemoryOnce();
        const std::string folder = namedObjectFolder();
        if (!platform::makeDirectories(folder)) {
            error = ERROR_PATH_NOT_FOUND;
            return nullptr;
        }
        NamespaceGuard guard(folder);
        if (!guard.ok()) {
            error = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        sweepEndedNames(folder);
        auto hold = std::unique_ptr<NameHold>(new NameHold);
        hold->folder_ = folder;
        hold->holder_ = ::getpid();
        hold->base_ = folder + "/" + kind + "." + escapeName(name);
        hold->cleanup_ = std::move(cleanup);
        hold->fd_ = openNamespaceFile(hold->base_ + ".holders", O_CREAT);
        if (hold->fd_ < 0) {
            error = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        existed = flock(hold->fd_, LOCK_EX | LOCK_NB) != 0;
        if (!existed && !create) {
            hold->cleanup_(hold->base_);
            ::unlink((hold->base_ + ".holders").c_str());
            hold->cleanup_ = nullptr;
            error = ERROR_FILE_NOT_FOUND;
            return nullptr; // the destructor only closes the file
        }
        if (!init(hold->base_, !existed)) {
            if (!existed) {
                hold->cleanup_(hold->base_);
                ::unlink((hold->base_ + ".holders").c_str());
            }
            hold->cleanup_ = nullptr;
            error = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        if (!existed) {
            // So that a sweep can remove what a killed last holder leaves.
            (void)!::ftruncate(hold->fd_, 0);
            (void)!::pwrite(hold->fd_, name.data(), name.size(), 0);
        }
        lockRetry(hold->fd_, LOCK_SH); // the guard keeps others out while the lock changes kind
        error = ERROR_SUCCESS;
        LiveHolds& live = liveHolds();
        std::lock_guard<std::mutex> lk(live.m);
        live.holds.insert(hold.get());
        if (!live.exitHandlerSet) live.exitHandlerSet = std::atexit(releaseHoldsAtExit) == 0;
        return hold;
    }

    ~NameHold() {
        {
            LiveHolds& live = liveHolds();
            std::lock_guard<std::mutex> lk(live.m);
            live.holds.erase(this);
        }
        release();
    }

    // Gives the name up; the last holder removes it. Once only.
    void release() {
        if (fd_ < 0) return;
        // A forked child shares the parent's lock on the holder file: only the process that
        // acquired the name may give it up.
        if (cleanup_ && holder_ == ::getpid()) {
            NamespaceGuard guard(folder_);
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) { // nobody else holds the name: it goes away
                cleanup_(base_);
                ::unlink((base_ + ".holders").c_str());
            }
        }
        ::close(fd_);
        fd_ = -1;
    }

private:
    NameHold() = default;
    std::string folder_;
    std::string base_;
    int fd_ = -1;
    pid_t holder_ = 0;
    Cleanup cleanup_;
};

// A process that ends with names still open (a handle kept for the life of the process) gives them
// up as a closed handle would.
void releaseHoldsAtExit() {
    LiveHolds& live = liveHolds();
    std::lock_guard<std::mutex> lk(live.m);
    for (NameHold* hold : live.holds)
        hold->release();
    live.holds.clear();
}

// Objects of this process by kind and name, so that a second create or open in the process
// returns the same object.
struct LocalNames {
    std::mutex m;
    std::map<std::string, std::weak_ptr<KernelObject>> objects;
};

LocalNames& localNames() {
    static LocalNames* n = new LocalNames;
    return *n;
}

// The live object of that key, or null; looking leaves no entry behind. Caller holds `m`.
template <class T>
std::shared_ptr<T> findLocal(LocalNames& names, const std::string& key) {
    auto it = names.objects.find(key);
    return it == names.objects.end() ? nullptr : std::static_pointer_cast<T>(it->second.lock());
}

// Records a new object; entries of objects that ended go, so that names used once (an instance's
// address in its mutex name) do not pile up. Caller holds `m`.
void keepLocal(LocalNames& names, const std::string& key, const std::shared_ptr<KernelObject>& object) {
    std::erase_if(names.objects, [](const auto& entry) { return entry.second.expired(); });
    names.objects[key] = object;
}

std::string localKey(const char* kind, const std::string& name) {
    return platform::orvixRoot() + '\n' + kind + '\n' + name;
}

// ---------------------------------------------------------------------------------------------
class NamedMutex final : public MutexObject {
public:
    ~NamedMutex() override {
        if (ownerFd_ >= 0) ::close(ownerFd_);
    }
    bool polled() const override { return true; }
    bool marksAbandonment() const override { return true; }

    static bool init(const std::string& base, bool fresh, int& fd) {
        fd = openNamespaceFile(base + ".owner", O_CREAT);
        if (fd < 0) return false;
        if (fresh && ::ftruncate(fd, 0) != 0) return false;
        const char zero = 0;
        return !fresh || ::pwrite(fd, &zero, 1, 0) == 1;
    }
    static void cleanup(const std::string& base) { ::unlink((base + ".owner").c_str()); }

    std::unique_ptr<NameHold> hold;
    int ownerFd_ = -1;

protected:
    bool claimAcrossProcesses(bool& wasAbandoned) override {
        if (flock(ownerFd_, LOCK_EX | LOCK_NB) != 0) return false;
        char mark = 0;
        wasAbandoned = ::pread(ownerFd_, &mark, 1, 0) == 1 && mark == 1;
        return true;
    }
    void markOwnedAcrossProcesses() override {
        const char one = 1;
        (void)!::pwrite(ownerFd_, &one, 1, 0);
    }
    void releaseAcrossProcesses(bool clean) override {
        if (clean) {
            const char zero = 0;
            (void)!::pwrite(ownerFd_, &zero, 1, 0);
        }
        flock(ownerFd_, LOCK_UN);
    }
};

// ---------------------------------------------------------------------------------------------
class FileMapping final : public KernelObject {
public:
    ~FileMapping() override {
        // The name is given up while the memory's lock is still held: a process joining meanwhile
        // holds the namespace guard, and until it has locked the memory too a sweep must not see
        // the memory unheld.
        hold.reset();
        if (fd >= 0) ::close(fd);
    }
    const char* typeName() const override { return "FileMapping"; }

    int fd = -1;
    size_t size = 0;
    bool writable = true;
    std::unique_ptr<NameHold> hold; // named mappings only
};

struct Views {
    std::mutex m;
    std::map<uintptr_t, std::pair<std::shared_ptr<FileMapping>, size_t>> byAddress;
};

Views& views() {
    static Views* v = new Views;
    return *v;
}

HANDLE fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

std::shared_ptr<NamedMutex> openNamedMutex(const std::string& name, bool create, bool& existed,
                                           DWORD& error) {
    auto& names = localNames();
    std::lock_guard<std::mutex> lk(names.m);
    const std::string key = localKey("mutex", name);
    if (auto o = findLocal<NamedMutex>(names, key)) {
        existed = true;
        return o;
    }
    auto m = std::make_shared<NamedMutex>();
    int fd = -1;
    m->hold = NameHold::acquire(
        "mutex", name, create, existed,
        [&fd](const std::string& base, bool fresh) { return NamedMutex::init(base, fresh, fd); },
        NamedMutex::cleanup, error);
    if (!m->hold) {
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    m->ownerFd_ = fd;
    keepLocal(names, key, m);
    return m;
}

std::shared_ptr<FileMapping> openNamedMapping(const std::string& name, bool create, size_t size,
                                              bool& existed, DWORD& error) {
    auto& names = localNames();
    std::lock_guard<std::mutex> lk(names.m);
    const std::string key = localKey("mapping", name);
    if (auto o = findLocal<FileMapping>(names, key)) {
        existed = true;
        return o;
    }
    auto m = std::make_shared<FileMapping>();
    const std::string shm = shmName(name);
    m->hold = NameHold::acquire(
        "mapping", name, create, existed,
        [&](const std::string&, bool fresh) {
            if (fresh) {
                ::shm_unlink(shm.c_str()); // left by a holder that died
                m->fd = ::shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
                if (m->fd < 0) return false;
                lockRetry(m->fd, LOCK_SH); // before the size: a sweep leaves empty blocks alone
                if (::ftruncate(m->fd, static_cast<off_t>(size)) != 0) return false;
                m->size = size;
                return true;
            }
            m->fd = ::shm_open(shm.c_str(), O_RDWR, 0600);
            if (m->fd < 0) return false;
            lockRetry(m->fd, LOCK_SH);
            struct stat st {};
            if (::fstat(m->fd, &st) != 0) return false;
            m->size = static_cast<size_t>(st.st_size);
            return true;
        },
        [shm](const std::string&) { ::shm_unlink(shm.c_str()); }, error);
    if (!m->hold) return nullptr;
    keepLocal(names, key, m);
    return m;
}

} // namespace

void sweepEndedNamedObjects() {
    const std::string folder = namedObjectFolder();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    NamespaceGuard guard(folder);
    if (guard.ok()) sweepEndedNames(folder);
}

bool canMakeNamedObjects(std::string* why) {
    errno = 0;
    HANDLE probe = CreateMutexA(nullptr, FALSE, "OrvixMachineStartCheck");
    const int error = errno;
    if (probe) {
        CloseHandle(probe);
        return true;
    }
    if (why)
        *why = "no named object can be made in " + namedObjectFolder() + ": " +
               std::strerror(error ? error : EACCES);
    return false;
}

std::string namedMappingObjectName(const std::string& name) {
    return shmName(stripPrefix(name));
}

} // namespace win32

using namespace win32;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    std::shared_ptr<MutexObject> m;
    bool existed = false;
    if (!name || !*name) {
        m = std::make_shared<MutexObject>();
    } else {
        DWORD error = ERROR_SUCCESS;
        m = openNamedMutex(stripPrefix(name), true, existed, error);
        if (!m) return fail(error);
    }
    if (initialOwner && !existed) m->acquireNow();
    HANDLE h = insertHandle(m);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
    if (!name || !*name) return fail(ERROR_INVALID_PARAMETER);
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
    auto m = openNamedMutex(stripPrefix(name), false, existed, error);
    if (!m) return fail(error);
    SetLastError(ERROR_SUCCESS);
    return insertHandle(m);
}

BOOL ReleaseMutex(HANDLE h) {
    auto m = lookupHandleAs<MutexObject>(h);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!m->release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCSTR name) {
    if (file != INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
    if (protect != PAGE_READONLY && protect != PAGE_READWRITE) return fail(ERROR_INVALID_PARAMETER);
    const uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
    if (size == 0) return fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<FileMapping> m;
    bool existed = false;
    if (!name || !*name) {
        m = std::make_shared<FileMapping>();
        m->fd = memfd_create("orvix-mapping", MFD_CLOEXEC);
        if (m->fd < 0 || ftruncate(m->fd, static_cast<off_t>(size)) != 0)
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        m->size = size;
    } else {
        DWORD error = ERROR_SUCCESS;
        m = openNamedMapping(stripPrefix(name), true, size, existed, error);
        if (!m) return fail(error);
    }
    if (!existed) m->writable = protect == PAGE_READWRITE;
    HANDLE h = insertHandle(m);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL, LPCSTR name) {
    if (!name || !*name) return fail(ERROR_INVALID_PARAMETER);
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
    auto m = openNamedMapping(stripPrefix(name), false, 0, existed, error);
    if (!m) return fail(error);
    (void)desiredAccess; // checked per view
    SetLastError(ERROR_SUCCESS);
    return insertHandle(m);
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    auto m = lookupHandleAs<FileMapping>(mapping);
    if (!m) return fail(ERROR_INVALID_HANDLE);
    const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    if (offset % 65536 != 0) return fail(ERROR_MAPPED_ALIGNMENT);
    if (offset >= m->size) return fail(ERROR_ACCESS_DENIED);
    if (bytes == 0) bytes = m->size - offset;
    if (bytes > m->size - offset) return fail(ERROR_ACCESS_DENIED);
    const bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
    if (!write && !(desiredAccess & FILE_MAP_READ)) return fail(ERROR_INVALID_PARAMETER);
    if (write && !m->writable) return fail(ERROR_ACCESS_DENIED);
    void* p = mmap(nullptr, bytes, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, m->fd,
                   static_cast<off_t>(offset));
    if (p == MAP_FAILED) return fail(ERROR_NOT_ENOUGH_MEMORY);
    auto& v = views();
    std::lock_guard<std::mutex> lk(v.m);
    v.byAddress[reinterpret_cast<uintptr_t>(p)] = {m, bytes};
    SetLastError(ERROR_SUCCESS);
    return p;
}

BOOL UnmapViewOfFile(LPCVOID address) {
    std::shared_ptr<FileMapping> keep; // released after the view's lock, outside it
    {
        auto& v = views();
        std::lock_guard<std::mutex> lk(v.m);
        auto it = v.byAddress.find(reinterpret_cast<uintptr_t>(address));
        if (it == v.byAddress.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        munmap(const_cast<void*>(address), it->second.second);
        keep = std::move(it->second.first);
        v.byAddress.erase(it);
    }
    return TRUE;
}
