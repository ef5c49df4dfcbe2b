// The registry store shared by the user-mode Reg* calls and the kernel's Rtl registry calls.
//
// <registry folder> (default <ORVIX_ROOT>/registry) holds one folder per hive; below it every key
// is a folder (named by folderName) holding ".key", the key's name and values (KeyFile), and
// ".lock", the file writers flock while they read, change and replace ".key". ".key" is replaced
// by rename, so a reader always sees one whole version, and a second process writing the same key
// at the same time changes the version the first one wrote, never an older one. A key folder
// comes into being whole (built under a temporary name, then renamed into place) and is deleted
// by renaming it away; each key folder holds ".id", a random identity written when it is made, so
// a handle to a deleted key sees KeyDeleted, also when a key of that name has been made since.
// ".key" may be a symbolic link to a regular file elsewhere (a settings folder kept in sync): it is
// read and written through, the link staying; anything else in its place is refused and left.
#pragma once

#include "platform/registry/KeyFile.h"
#include "platform/registry/RegistryTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

enum class Hive { CurrentUser, LocalMachine };

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE", also the hive's folder name.
const char* hiveName(Hive hive);

enum class Status {
    Ok,
    NotFound,     // no such key or value
    InvalidName,  // a key name component or a value name is too long
    KeyDeleted,   // the key was deleted since it was opened
    HasSubkeys,   // a key with subkeys cannot be deleted
    AccessDenied, // a hive cannot be deleted
    Corrupt,      // the key's file was not written by this store; it is left as it is
    NotRegular,   // a FIFO, socket, device, folder or link loop is in the key file's place; it is left
    IoError,
};

// An open key. Copies refer to the same key.
class Key {
public:
    bool valid() const { return !dir_.empty(); }
    Hive hive() const { return hive_; }
    // The path below the hive, components joined by '\' in the case they were asked for; empty
    // for the hive itself.
    const std::string& path() const { return path_; }
    const std::string& directory() const { return dir_; }

private:
    friend class Store;
    Hive hive_ = Hive::CurrentUser;
    std::string path_;
    std::string dir_;
    std::string id_; // the folder's ".id": differs for a key deleted and made anew
};

struct KeyInfo {
    std::string name; // in the case it was created with
    size_t subkeyCount = 0;
    size_t maxSubkeyNameLength = 0;
    size_t valueCount = 0;
    size_t maxValueNameLength = 0;
    size_t maxValueDataLength = 0;
    int64_t lastWriteUnixNs = 0;
};

class Store {
public:
    // The store under <ORVIX_ROOT>/registry, read when constructed.
    Store();
    explicit Store(std::string registryFolder);

    const std::string& folder() const { return folder_; }

    // The hive's own key; the hive is created on first use.
    Status openHive(Hive hive, Key* out);

    // Opens `subPath` (backslash-separated, may be empty for `parent` itself) below `parent`,
    // creating every missing key on the way. `created` (optional) tells whether the last key was
    // made by this call.
    Status createKey(const Key& parent, std::string_view subPath, Key* out, bool* created = nullptr);
    Status openKey(const Key& parent, std::string_view subPath, Key* out);
    Status createKey(Hive hive, std::string_view path, Key* out, bool* created = nullptr);
    Status openKey(Hive hive, std::string_view path, Key* out);

    // Deletes `key`, which must have no subkeys. Its values go with it.
    Status deleteKey(const Key& key);

    // Values: type and data are kept exactly as given. An empty name is the key's default value. A
    // value set to the type and data it has already leaves the key's file as it is.
    Status setValue(const Key& key, std::string_view name, uint32_t type, const void* data, size_t size);
    Status getValue(const Key& key, std::string_view name, Value* out);
    Status deleteValue(const Key& key, std::string_view name);

    // Subkey names as created, ordered without regard to case; values in the order first set.
    Status enumSubkeys(const Key& key, std::vector<std::string>* names);
    Status enumValues(const Key& key, std::vector<Value>* values);
    Status info(const Key& key, KeyInfo* out);

    // Batches. While a batch is open on a key (an open handle holds one), this process's values set
    // on it are gathered and the key file is written once, when a batch on the key ends or the key
    // is flushed: read under the key's lock, the values applied in order, written through a
    // synced temporary file and a rename. This process reads them at once; other processes once
    // the batch is written. A value deleted, a large value or a deleted key writes what is pending
    // first. What is still pending when the process exits is written then.
    void beginBatch(const Key& key);
    // Ends one batch and writes what is pending on the key. The write's status (Ok when nothing was
    // pending).
    Status endBatch(const Key& key);
    // Writes what is pending on the key now; the batches stay open.
    Status flushKey(const Key& key);

private:
    std::string folder_;
};

// The writes of this process's stores that failed (a full disk, say) since it started, and the
// system's error of the last one: a program whose run needs its values kept can tell its user.
struct WriteFailures {
    uint64_t count = 0;
    int lastError = 0;
    std::string lastFile; // the file the last failed write was of
};
WriteFailures writeFailures();
// The same for the key files reads refused since the process started: a FIFO, socket, device,
// folder or link loop in a key file's place (lastError ENODEV, EISDIR or ELOOP). Such a key reads as
// NotRegular and takes no value; a program going on with its defaults can tell its user why.
WriteFailures refusedKeyFiles();

// Resolves a kernel registry path: "\REGISTRY\Machine\<path>" is <path> in HKEY_LOCAL_MACHINE,
// "\REGISTRY\User\<user>\<path>" is <path> in HKEY_CURRENT_USER (there is one user). Letter case
// is ignored. False for any other path.
bool resolveKernelPath(std::string_view absolutePath, Hive* hive, std::string* subPath);

} // namespace platform::registry
