/*
 * Implements the registry calls as thin wrappers that check arguments, turn a handle into a store
 * key plus rights, run one store operation and map its status to a Win32 error code. Most calls
 * build a short-lived Store on the stack, so what lasts between calls is the key object behind a
 * handle, with its rights and its open batch. Rights are settled when a handle is opened and
 * tested by later calls. Opening starts the batch, flushing writes it out early, and closing ends
 * it, so a failed write may surface only at the flush or close.
 */
#include "platform/win32/Registry.h"

#include "platform/registry/RegistryStore.h"
#include "platform/win32/Handles.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using platform::registry::Hive;
using platform::registry::Key;
using platform::registry::KeyInfo;
using platform::registry::Status;
using platform::registry::Store;
using platform::registry::Value;

namespace {

// Generic rights a caller may ask for, mapped onto key rights as Windows does.
constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericAll = 0x10000000;
// Treated by effectiveAccess like kGenericAll: the handle gets full access.
constexpr REGSAM kMaximumAllowed = 0x02000000;

// FILETIME counts 100 ns from 1601-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;

// An open key holds a batch on it: the values set through it are written when it closes.
class RegistryKeyObject : public win32::KernelObject {
public:
    // The parameter hides the member and has been moved from by the time the body runs, so the
    // batch must be started with this->key.
    RegistryKeyObject(Key key, REGSAM access) : key(std::move(key)), access(access) {
        Store().beginBatch(this->key);
    }
    ~RegistryKeyObject() override { close(); }
    const char* typeName() const override { return "Key"; }
    void lastHandleClosed() override { close(); }

    // Ends the batch once (also when the last reference goes without RegCloseKey); later calls
    // answer what that write did, so that the RegCloseKey which closed the last handle reports it.
    Status close() {
        // The last handle's removal, RegCloseKey and the destructor can all get here, possibly on
        // different threads. The lock and flag let just one of them end the batch, and the others
        // read the stored status.
        std::lock_guard<std::mutex> lk(closeMutex_);
        if (!closed_) {
            closed_ = true;
            closeStatus_ = Store().endBatch(key);
        }
        return closeStatus_;
    }

    // Both are const, so resolve can read them without taking closeMutex_.
    const Key key;
    const REGSAM access;

private:
    std::mutex closeMutex_;
    bool closed_ = false;
    Status closeStatus_ = Status::Ok;
};

// Turns the rights asked for into the specific bits that allows() tests. The two WOW64 flags
// choose a registry view on Windows and grant nothing, so they are dropped. Generic bits stay set
// beside the rights they add: 0x80000000 becomes 0x80020019, which passes a test for
// KEY_QUERY_VALUE (0x0001) but not for KEY_SET_VALUE (0x0002).
REGSAM effectiveAccess(REGSAM desired) {
    REGSAM a = desired & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
    if (a & kGenericRead) a |= KEY_READ;
    if (a & kGenericWrite) a |= KEY_WRITE;
    if (a & kGenericExecute) a |= KEY_EXECUTE;
    if (a & (kGenericAll | kMaximumAllowed)) a |= KEY_ALL_ACCESS;
    return a;
}

// The store has a single I/O failure status, so the caller passes the code that fits its
// operation: ERROR_CANTOPEN, ERROR_CANTREAD or ERROR_CANTWRITE. The other statuses map the same
// way for every call.
LONG toError(Status s, LONG ioError) {
    switch (s) {
    case Status::Ok:
        return ERROR_SUCCESS;
    case Status::NotFound:
        return ERROR_FILE_NOT_FOUND;
    case Status::InvalidName:
        return ERROR_INVALID_PARAMETER;
    case Status::KeyDeleted:
        return ERROR_KEY_DELETED;
    case Status::HasSubkeys:
    case Status::AccessDenied:
        return ERROR_ACCESS_DENIED;
    case Status::Corrupt:
    case Status::NotRegular:
        return ERROR_BADKEY;
    case Status::IoError:
        return ioError;
    }
    // Reached only by a value outside the listed statuses. With no default label, a compiler can
    // warn when a new Status is not handled above.
    return ioError;
}

struct OpenKey {
    Key key;
    REGSAM access = 0;
};

// The key behind `h`: a predefined hive (all rights) or a handle opened here.
LONG resolve(HKEY h, Store& store, OpenKey* out) {
    // The predefined keys have no entry in the handle table, so they must be recognised before the
    // lookup. Their hive is opened again on each call.
    if (h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE) {
        Hive hive = h == HKEY_CURRENT_USER ? Hive::CurrentUser : Hive::LocalMachine;
        out->access = KEY_ALL_ACCESS;
        return toError(store.openHive(hive, &out->key), ERROR_CANTOPEN);
    }
    auto obj = win32::lookupHandleAs<RegistryKeyObject>(h);
    if (!obj) return ERROR_INVALID_HANDLE;
    // Key and rights are copied out, so the caller's work does not depend on the handle object
    // staying alive.
    out->key = obj->key;
    out->access = obj->access;
    return ERROR_SUCCESS;
}

bool allows(const OpenKey& k, REGSAM right) {
    // Every bit of `right` must be present, not just one of them.
    return (k.access & right) == right;
}

void setFileTime(FILETIME* ft, int64_t unixNs) {
    if (!ft) return;
    // Nanoseconds become 100 ns units and are then shifted to the 1601 epoch: one second after the
    // Unix epoch, 1000000000 / 100 = 10000000, gives 116444736010000000.
    const uint64_t t = static_cast<uint64_t>(unixNs / 100 + kUnixEpochAsFileTime);
    const DWORD parts[2] = {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; // low, high
    // The registry header only declares FILETIME, so its fields and size cannot be used; the two
    // halves are copied in as raw bytes.
    std::memcpy(static_cast<void*>(ft), parts, sizeof parts);
}

// No key has a class: an empty class text.
void setEmptyClass(LPSTR keyClass, LPDWORD classLength) {
    // The terminator is written only when the caller states room for at least one character.
    if (keyClass && classLength && *classLength > 0) keyClass[0] = '\0';
    if (classLength) *classLength = 0;
}

// The value's bytes into the caller's buffer: its size alone without a buffer (or without a size).
LONG copyData(const Value& v, LPBYTE data, LPDWORD dataSize) {
    if (!dataSize) return ERROR_SUCCESS;
    const DWORD size = static_cast<DWORD>(v.data.size());
    if (data) {
        // Nothing is copied when the buffer is too small; the caller learns the size to retry
        // with. A 5-byte value with a 4-byte buffer sets the size to 5 and returns
        // ERROR_MORE_DATA.
        if (*dataSize < size) {
            *dataSize = size;
            return ERROR_MORE_DATA;
        }
        if (size) std::memcpy(data, v.data.data(), size);
    }
    *dataSize = size;
    return ERROR_SUCCESS;
}

// Each open makes its own object, so two handles to the same key have separate rights and
// separately started batches.
LONG openHandle(const Key& key, REGSAM desired, PHKEY result) {
    *result = win32::insertHandle(std::make_shared<RegistryKeyObject>(key, effectiveAccess(desired)));
    return ERROR_SUCCESS;
}

} // namespace

// Opens the key if it exists and creates it otherwise. The unnamed parameters have no effect.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM desired, SECURITY_ATTRIBUTES*,
                     PHKEY result, LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!subKey) return ERROR_INVALID_PARAMETER;
    Store store;
    OpenKey parent;
    if (LONG e = resolve(key, store, &parent); e != ERROR_SUCCESS) return e;
    Key k;
    bool created = false;
    Status s = store.openKey(parent.key, subKey, &k);
    if (s == Status::NotFound) {
        // The right to create is needed only once the key proves missing; an existing key opens
        // without it.
        if (!allows(parent, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        s = store.createKey(parent.key, subKey, &k, &created);
    }
    if (s != Status::Ok) return toError(s, ERROR_CANTWRITE);
    // `created` is still false when the open succeeded, which reports an existing key.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return openHandle(k, desired, result);
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Store store;
    OpenKey parent;
    if (LONG e = resolve(key, store, &parent); e != ERROR_SUCCESS) return e;
    Key k;
    if (Status s = store.openKey(parent.key, subKey ? subKey : "", &k); s != Status::Ok) {
        return toError(s, ERROR_CANTOPEN);
    }
    return openHandle(k, desired, result);
}

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    auto obj = win32::lookupHandleAs<RegistryKeyObject>(key);
    // `obj` keeps the key object alive past the removal of its handle, so the status of the final
    // write can still be read from it.
    if (!obj || !win32::removeHandle(key)) return ERROR_INVALID_HANDLE;
    // The values set through the key are written now (by the removal, when it was the last handle);
    // a failed write is the close's error.
    return toError(obj->close(), ERROR_CANTWRITE);
}

LONG RegFlushKey(HKEY key) {
    // No key object, and so no batch begun here, stands behind a predefined key.
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    auto obj = win32::lookupHandleAs<RegistryKeyObject>(key);
    if (!obj) return ERROR_INVALID_HANDLE;
    // The object is not closed, so its batch is still ended later by close().
    return toError(Store().flushKey(obj->key), ERROR_CANTWRITE);
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
    // A buffer without its size is refused, since nothing would bound the copy.
    if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    Store store;
    OpenKey k;
    if (LONG e = resolve(key, store, &k); e != ERROR_SUCCESS) return e;
    if (!allows(k, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    Value v;
    if (Status s = store.getValue(k.key, valueName ? valueName : "", &v); s != Status::Ok) {
        return toError(s, ERROR_CANTREAD);
    }
    // Set before the copy, so the type is known even when the call returns ERROR_MORE_DATA.
    if (type) *type = v.type;
    return copyData(v, data, dataSize);
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
    // Null data is accepted with a size of 0, which stores an empty value.
    if (!data && dataSize) return ERROR_NOACCESS;
    Store store;
    OpenKey k;
    if (LONG e = resolve(key, store, &k); e != ERROR_SUCCESS) return e;
    if (!allows(k, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    // Through an opened key, success here can come before the write itself; RegFlushKey or
    // RegCloseKey returns that write's failure.
    return toError(store.setValue(k.key, valueName ? valueName : "", type, data, dataSize), ERROR_CANTWRITE);
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    Store store;
    OpenKey k;
    if (LONG e = resolve(key, store, &k); e != ERROR_SUCCESS) return e;
    if (!allows(k, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    return toError(store.deleteValue(k.key, valueName ? valueName : ""), ERROR_CANTWRITE);
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    Store store;
    OpenKey parent;
    if (LONG e = resolve(key, store, &parent); e != ERROR_SUCCESS) return e;
    Key k;
    if (Status s = store.openKey(parent.key, subKey, &k); s != Status::Ok) return toError(s, ERROR_CANTOPEN);
    // A key that still has subkeys is reported as ERROR_ACCESS_DENIED through toError.
    return toError(store.deleteKey(k), ERROR_CANTWRITE);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPSTR keyClass,
                   LPDWORD classLength, FILETIME* lastWriteTime) {
    if (!name || !nameLength || reserved) return ERROR_INVALID_PARAMETER;
    Store store;
    OpenKey k;
    if (LONG e = resolve(key, store, &k); e != ERROR_SUCCESS) return e;
    if (!allows(k, KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    std::vector<std::string> names;
    // The names are read afresh on each call, so an index counts within the list as it is now.
    // Adding or deleting subkeys between calls can shift which name an index yields.
    if (Status s = store.enumSubkeys(k.key, &names); s != Status::Ok) return toError(s, ERROR_CANTREAD);
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    const std::string& n = names[index];
    // On input the length counts the terminator, on output it does not: a 5-character name needs 6
    // and returns 5. When it does not fit, the length is left unchanged.
    if (*nameLength <= n.size()) return ERROR_MORE_DATA;
    std::memcpy(name, n.c_str(), n.size() + 1);
    *nameLength = static_cast<DWORD>(n.size());
    setEmptyClass(keyClass, classLength);
    if (lastWriteTime) {
        Key sub;
        KeyInfo info;
        // The time is an extra: if the subkey cannot be read, for instance because it has just
        // been deleted, the call still succeeds and leaves lastWriteTime untouched.
        if (store.openKey(k.key, n, &sub) == Status::Ok && store.info(sub, &info) == Status::Ok) {
            setFileTime(lastWriteTime, info.lastWriteUnixNs);
        }
    }
    return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (!valueName || !valueNameLength || reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    Store store;
    OpenKey k;
    if (LONG e = resolve(key, store, &k); e != ERROR_SUCCESS) return e;
    if (!allows(k, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    std::vector<Value> values;
    if (Status s = store.enumValues(k.key, &values); s != Status::Ok) return toError(s, ERROR_CANTREAD);
    if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = values[index];
    // Same length rule as in RegEnumKeyExA: room for the terminator is required but not counted in
    // the result.
    if (*valueNameLength <= v.name.size()) return ERROR_MORE_DATA;
    std::memcpy(valueName, v.name.data(), v.name.size());
    valueName[v.name.size()] = '\0';
    *valueNameLength = static_cast<DWORD>(v.name.size());
    if (type) *type = v.type;
    // The name, its length and the type are already written here, so a data buffer that is too
    // small returns ERROR_MORE_DATA with those filled in.
    return copyData(v, data, dataSize);
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classLength, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                      LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptorSize,
                      FILETIME* lastWriteTime) {
    if (reserved) return ERROR_INVALID_PARAMETER;
    Store store;
    OpenKey k;
    if (LONG e = resolve(key, store, &k); e != ERROR_SUCCESS) return e;
    // KEY_QUERY_VALUE is enough for the subkey figures too; KEY_ENUMERATE_SUB_KEYS is not asked
    // for.
    if (!allows(k, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    KeyInfo info;
    if (Status s = store.info(k.key, &info); s != Status::Ok) return toError(s, ERROR_CANTREAD);
    setEmptyClass(keyClass, classLength);
    // Each output is optional, and a null pointer skips it; setFileTime makes that check itself.
    if (subKeys) *subKeys = static_cast<DWORD>(info.subkeyCount);
    if (maxSubKeyLength) *maxSubKeyLength = static_cast<DWORD>(info.maxSubkeyNameLength);
    if (maxClassLength) *maxClassLength = 0;
    if (values) *values = static_cast<DWORD>(info.valueCount);
    if (maxValueNameLength) *maxValueNameLength = static_cast<DWORD>(info.maxValueNameLength);
    if (maxValueLength) *maxValueLength = static_cast<DWORD>(info.maxValueDataLength);
    if (securityDescriptorSize) *securityDescriptorSize = 0;
    setFileTime(lastWriteTime, info.lastWriteUnixNs);
    return ERROR_SUCCESS;
}
