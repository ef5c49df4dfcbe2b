// The Rtl and Zw registry calls over the registry store.
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/IoInternal.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Rtl.h"
#include "platform/registry/RegistryStore.h"
#include "platform/win32/Handles.h"

#include <atomic>
#include <cstring>

using namespace platform::kernel::detail;
namespace reg = platform::registry;

namespace {

// Carries registry calls from UTF-16 names and NTSTATUS codes to the UTF-8 names and status codes
// of the store, and back. Every public call first refuses to run above PASSIVE_LEVEL, then finds
// its key either through a path or through a handle that wraps a KeyHandle. The Rtl calls go
// through openRelative, apart from handle writes, while ZwOpenKey and ZwCreateKey go through
// openFromAttributes and hand out new KeyHandles for the other Zw calls to look up. Values set
// through such a handle belong to a batch that ends when its last handle closes, so closing is a
// needed step and not just cleanup.
std::string utf8(PCWSTR s) {
    if (!s) return {};
    size_t n = 0;
    while (s[n])
        ++n;
    return toUtf8(s, n);
}

// Length counts bytes, so it is halved to get code units. The text need not be null-terminated,
// and a null string or null Buffer gives an empty name.
std::string utf8(PCUNICODE_STRING s) {
    return s && s->Buffer ? toUtf8(s->Buffer, s->Length / 2) : std::string();
}

// Folds the store's results into the codes drivers test for. A store status without a case of its
// own comes out as STATUS_UNSUCCESSFUL, so a new one needs a line here if callers must tell it
// apart.
NTSTATUS statusOf(reg::Status s) {
    switch (s) {
    case reg::Status::Ok:
        return STATUS_SUCCESS;
    case reg::Status::NotFound:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case reg::Status::InvalidName:
        return STATUS_OBJECT_NAME_INVALID;
    case reg::Status::KeyDeleted:
        return static_cast<NTSTATUS>(0xC000017Cu); // STATUS_KEY_DELETED
    case reg::Status::HasSubkeys:
        return STATUS_CANNOT_DELETE;
    case reg::Status::AccessDenied:
        return STATUS_ACCESS_DENIED;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

// Returns true when the caller has to stop and return STATUS_INVALID_LEVEL. Callers run it before
// they look at their arguments, so a refused call leaves its output parameters untouched.
bool refusedAbovePassive(const char* call) {
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) return false;
    DbgPrint("%s refused at IRQL %d (STATUS_INVALID_LEVEL)\n", call, KeGetCurrentIrql());
    return true;
}

// An open key holds a batch on it: the values set through it are written when it closes.
class KeyHandle final : public win32::KernelObject {
public:
    // The batch must begin on the member and not on the parameter, which has already been moved
    // from when the body runs.
    explicit KeyHandle(reg::Key k) : key(std::move(k)) { reg::Store().beginBatch(key); }
    ~KeyHandle() override { close(); }
    const char* typeName() const override { return "Key"; }
    // Ends the batch as soon as the last handle goes, even if something still holds a reference to
    // the object and delays the destructor.
    void lastHandleClosed() override { close(); }
    void close() {
        // Both lastHandleClosed and the destructor come here. The atomic exchange lets only the
        // first of them end the batch, even when they run on different threads.
        if (closed_.exchange(true)) return;
        // Closing has no status to return, so a failed write can only be shown in the trace. The
        // earlier set calls may already have answered success.
        if (reg::Store().endBatch(key) != reg::Status::Ok)
            DbgPrint("registry: values set through key %s were not written\n", key.path().c_str());
    }
    reg::Key key;

private:
    std::atomic<bool> closed_{false};
};

// Turns the low 16 bits of the code into a path prefix; the mask strips flags such as
// RTL_REGISTRY_OPTIONAL. RTL_REGISTRY_ABSOLUTE properly gives an empty prefix, so an unknown code
// needs a different marker, "?", which openRelative tests for. The other prefixes end in a
// backslash because the caller's path is appended as it stands.
std::string relativeBase(ULONG relativeTo) {
    switch (relativeTo & 0xFFFF) {
    case RTL_REGISTRY_ABSOLUTE:
        return "";
    case RTL_REGISTRY_SERVICES:
        return "\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\";
    case RTL_REGISTRY_CONTROL:
        return "\\REGISTRY\\Machine\\System\\CurrentControlSet\\Control\\";
    case RTL_REGISTRY_WINDOWS_NT:
        return "\\REGISTRY\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\";
    case RTL_REGISTRY_DEVICEMAP:
        return "\\REGISTRY\\Machine\\Hardware\\DeviceMap\\";
    default:
        return "?";
    }
}

// Opens (or creates) the key a relative-to code and path name.
NTSTATUS openRelative(reg::Store& store, ULONG relativeTo, PCWSTR path, bool create, reg::Key* key) {
    // With this flag the path argument is not text but a key handle in a pointer's clothing, so it
    // must be looked up and never read as a string. The create flag has no effect here, since the
    // key is already open.
    if (relativeTo & RTL_REGISTRY_HANDLE) {
        auto h = win32::lookupHandleAs<KeyHandle>(const_cast<PWSTR>(path));
        if (!h) return STATUS_INVALID_HANDLE;
        *key = h->key;
        return STATUS_SUCCESS;
    }
    std::string base = relativeBase(relativeTo);
    if (base == "?") return STATUS_INVALID_PARAMETER;
    // For example, RTL_REGISTRY_SERVICES with the path "Foo\Parameters" gives
    // \REGISTRY\Machine\System\CurrentControlSet\Services\Foo\Parameters, which is then split into
    // a hive and a subkey. A null path leaves just the prefix.
    std::string full = base + utf8(path);
    reg::Hive hive;
    std::string sub;
    if (!reg::resolveKernelPath(full, &hive, &sub)) return STATUS_OBJECT_PATH_NOT_FOUND;
    return statusOf(create ? store.createKey(hive, sub, key) : store.openKey(hive, sub, key));
}

// Opens or creates the key an OBJECT_ATTRIBUTES names. With a RootDirectory the name is taken
// relative to that open key; without one it has to be a full kernel path that resolves to a hive.
// The created flag is passed on only when creating, so a caller should give it a starting value.
NTSTATUS openFromAttributes(reg::Store& store, POBJECT_ATTRIBUTES attributes, bool create, reg::Key* key,
                            bool* created = nullptr) {
    if (!attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
    std::string name = utf8(attributes->ObjectName);
    if (attributes->RootDirectory) {
        auto h = win32::lookupHandleAs<KeyHandle>(attributes->RootDirectory);
        if (!h) return STATUS_INVALID_HANDLE;
        return statusOf(create ? store.createKey(h->key, name, key, created)
                               : store.openKey(h->key, name, key));
    }
    reg::Hive hive;
    std::string sub;
    if (!reg::resolveKernelPath(name, &hive, &sub)) return STATUS_OBJECT_PATH_NOT_FOUND;
    return statusOf(create ? store.createKey(hive, sub, key, created) : store.openKey(hive, sub, key));
}

// These types go into a UNICODE_STRING when stored directly; all others are treated as plain
// bytes.
bool isString(ULONG type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Stores one value into a direct entry.
NTSTATUS storeDirect(RTL_QUERY_REGISTRY_TABLE& e, ULONG type, const void* data, ULONG length) {
    if (!e.EntryContext) return STATUS_INVALID_PARAMETER;
    if (isString(type)) {
        auto* u = static_cast<PUNICODE_STRING>(e.EntryContext);
        ULONG bytes = length;
        // Only one terminator is dropped. A REG_MULTI_SZ of "a", "b" is 10 bytes with both closing
        // nulls and ends up with a Length of 8, keeping the null after "b". The size test keeps an
        // empty value from being read before its start.
        if (bytes >= 2 && static_cast<const WCHAR*>(data)[bytes / 2 - 1] == 0)
            bytes -= 2; // drop the terminator
        // More than a UNICODE_STRING's 16-bit lengths can count.
        if (bytes > 0xFFFD) return STATUS_BUFFER_TOO_SMALL;
        // A null Buffer asks for an allocation, which the caller then owns and gives back with
        // RtlFreeUnicodeString. A Buffer holding leftover garbage would be taken for the caller's
        // own memory, so the structure must be initialised first.
        if (!u->Buffer) {
            u->Buffer = static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, bytes + 2, 0));
            if (!u->Buffer) return STATUS_NO_MEMORY;
            u->MaximumLength = static_cast<USHORT>(bytes + 2);
        } else if (bytes + 2 > u->MaximumLength) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(u->Buffer, data, bytes);
        u->Buffer[bytes / 2] = 0;
        u->Length = static_cast<USHORT>(bytes);
        return STATUS_SUCCESS;
    }
    // The length decides, not the type, so a 4-byte REG_BINARY value is stored bare just like a
    // REG_DWORD. A shorter value changes only as many bytes as it has.
    if (length <= sizeof(ULONG)) {
        std::memcpy(e.EntryContext, data, length);
        return STATUS_SUCCESS;
    }
    // The size shares its place with the output, so it has to be read before anything is copied. A
    // caller that uses the buffer again must set the size again.
    LONG size;
    std::memcpy(&size, e.EntryContext, sizeof size);
    if (size < 0) {
        // A size of -16 means room for 16 bytes of data. The negation is done in 64 bits because
        // the lowest LONG has no positive counterpart in 32.
        if (static_cast<ULONG>(-static_cast<int64_t>(size)) < length) return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(e.EntryContext, data, length);
        return STATUS_SUCCESS;
    }
    // The two header fields take 8 bytes, so a size of 16 holds up to 8 bytes of data.
    if (static_cast<ULONG>(size) < length + 2 * sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
    auto* out = static_cast<ULONG*>(e.EntryContext);
    out[0] = length;
    out[1] = type;
    std::memcpy(out + 2, data, length);
    return STATUS_SUCCESS;
}

// An explicit DefaultLength wins. If it is zero, a string default is measured up to and including
// its terminator: "abc" gives (3 + 1) * 2 = 8 bytes, from which storeDirect later drops the last
// 2. A string default without a length must therefore be null-terminated.
ULONG defaultLength(const RTL_QUERY_REGISTRY_TABLE& e) {
    if (e.DefaultLength || !e.DefaultData) return e.DefaultLength;
    if (e.DefaultType == REG_SZ || e.DefaultType == REG_EXPAND_SZ) {
        auto* w = static_cast<const WCHAR*>(e.DefaultData);
        ULONG n = 0;
        while (w[n])
            ++n;
        return (n + 1) * 2;
    }
    return e.DefaultType == REG_QWORD ? 8 : 4;
}

} // namespace

// Walks the table in order and stops at the first failure. Entries handled before that keep their
// effects: buffers stay filled, strings stay allocated and deleted values stay deleted.
NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE table, PVOID context,
                                PVOID) {
    if (refusedAbovePassive("RtlQueryRegistryValues")) return STATUS_INVALID_LEVEL;
    if (!table) return STATUS_INVALID_PARAMETER;
    reg::Store store;
    reg::Key key;
    NTSTATUS s = openRelative(store, relativeTo, path, false, &key);
    // An optional key that can't be opened does not end the call. The table still runs as if every
    // value were missing, so defaults are applied and a REQUIRED entry still fails.
    const bool keyMissing = !NT_SUCCESS(s);
    if (keyMissing && !(relativeTo & RTL_REGISTRY_OPTIONAL)) return s;
    // The table ends at an entry with neither routine nor name. A direct entry may leave
    // QueryRoutine null, since its Name keeps the walk going.
    for (auto* e = table; e->QueryRoutine || e->Name; ++e) {
        if (e->Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_TOPKEY | RTL_QUERY_REGISTRY_NOVALUE)) {
            // A NOVALUE entry reads nothing from the store; its routine is simply called with a
            // null name and REG_NONE, even when an optional key is missing.
            if (e->Flags & RTL_QUERY_REGISTRY_NOVALUE && e->QueryRoutine) {
                s = e->QueryRoutine(nullptr, REG_NONE, nullptr, 0, context, e->EntryContext);
                if (!NT_SUCCESS(s)) return s;
            }
            continue;
        }
        if (!e->Name) continue; // enumeration of every value is not needed by the drivers here
        reg::Value v;
        // The keyMissing test must come first, as the key was never opened in that case.
        bool found = !keyMissing && store.getValue(key, utf8(e->Name), &v) == reg::Status::Ok;
        ULONG type;
        const void* data;
        ULONG length;
        if (found) {
            type = v.type;
            data = v.data.data();
            length = static_cast<ULONG>(v.data.size());
            if (e->Flags & RTL_QUERY_REGISTRY_TYPECHECK) {
                // DefaultType carries two types: the expected one in the top 8 bits and the
                // default's own in the low 24. (REG_DWORD << 24) | REG_NONE insists on a REG_DWORD
                // when the value exists and supplies no default when it doesn't, which is why the
                // missing-value branch masks the top bits off.
                ULONG want = e->DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
                if (want != type) return STATUS_OBJECT_TYPE_MISMATCH;
            }
        } else {
            if (e->Flags & RTL_QUERY_REGISTRY_REQUIRED) return STATUS_OBJECT_NAME_NOT_FOUND;
            type = e->DefaultType & 0x00FFFFFF;
            if (type == REG_NONE) continue;
            data = e->DefaultData;
            length = defaultLength(*e);
            if (!data) continue;
        }
        if (e->Flags & RTL_QUERY_REGISTRY_DIRECT) {
            s = storeDirect(*e, type, data, length);
        } else {
            std::u16string name = toUtf16(utf8(e->Name));
            // The routine takes non-const pointers, so it gets private copies of name and data
            // that it may change without touching the stored value or the caller's default. They
            // die after the call, so a routine must copy whatever it wants to keep.
            std::vector<uint8_t> copy(static_cast<const uint8_t*>(data),
                                      static_cast<const uint8_t*>(data) + length);
            s = e->QueryRoutine(name.data(), type, copy.data(), length, context, e->EntryContext);
        }
        if (!NT_SUCCESS(s)) return s;
        // The value is deleted only after it was delivered successfully, so a buffer that was too
        // small doesn't lose it. A default has nothing to delete, and the result of the deletion
        // does not affect the call.
        if (found && (e->Flags & RTL_QUERY_REGISTRY_DELETE)) store.deleteValue(key, v.name);
    }
    return STATUS_SUCCESS;
}

NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG type, PVOID data,
                               ULONG length) {
    if (refusedAbovePassive("RtlWriteRegistryValue")) return STATUS_INVALID_LEVEL;
    // Null data is accepted only with a length of zero, which writes an empty value.
    if (!valueName || (!data && length)) return STATUS_INVALID_PARAMETER;
    reg::Store store;
    if (relativeTo & RTL_REGISTRY_HANDLE) {
        // The open key itself, not a copy: drivers set their settings through one value by value.
        auto h = win32::lookupHandleAs<KeyHandle>(const_cast<PWSTR>(path));
        if (!h) return STATUS_INVALID_HANDLE;
        return statusOf(store.setValue(h->key, utf8(valueName), type, data, length));
    }
    reg::Key key;
    // The key is opened with create set, so writing to a path that doesn't exist yet makes the key
    // first.
    NTSTATUS s = openRelative(store, relativeTo, path, true, &key);
    if (!NT_SUCCESS(s)) return s;
    return statusOf(store.setValue(key, utf8(valueName), type, data, length));
}

NTSTATUS RtlDeleteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName) {
    if (refusedAbovePassive("RtlDeleteRegistryValue")) return STATUS_INVALID_LEVEL;
    reg::Store store;
    reg::Key key;
    NTSTATUS s = openRelative(store, relativeTo, path, false, &key);
    if (!NT_SUCCESS(s)) return s;
    return statusOf(store.deleteValue(key, utf8(valueName)));
}

// Creating a key that already exists goes through the same store call, and the local key is
// dropped on return. No handle comes out of this.
NTSTATUS RtlCreateRegistryKey(ULONG relativeTo, PWSTR path) {
    if (refusedAbovePassive("RtlCreateRegistryKey")) return STATUS_INVALID_LEVEL;
    reg::Store store;
    reg::Key key;
    return openRelative(store, relativeTo, path, true, &key);
}

// Tests for existence by opening the key without creating it, and returns the result of that
// attempt.
NTSTATUS RtlCheckRegistryKey(ULONG relativeTo, PWSTR path) {
    if (refusedAbovePassive("RtlCheckRegistryKey")) return STATUS_INVALID_LEVEL;
    reg::Store store;
    reg::Key key;
    return openRelative(store, relativeTo, path, false, &key);
}

NTSTATUS ZwOpenKey(PHANDLE handle, ACCESS_MASK, POBJECT_ATTRIBUTES attributes) {
    if (refusedAbovePassive("ZwOpenKey")) return STATUS_INVALID_LEVEL;
    if (!handle) return STATUS_INVALID_PARAMETER;
    reg::Store store;
    reg::Key key;
    // The caller's handle is written only after the key has opened, so a failure leaves it as it
    // was.
    NTSTATUS s = openFromAttributes(store, attributes, false, &key);
    if (!NT_SUCCESS(s)) return s;
    *handle = win32::insertHandle(std::make_shared<KeyHandle>(key));
    return STATUS_SUCCESS;
}

NTSTATUS ZwCreateKey(PHANDLE handle, ACCESS_MASK, POBJECT_ATTRIBUTES attributes, ULONG, PUNICODE_STRING,
                     ULONG, PULONG disposition) {
    if (refusedAbovePassive("ZwCreateKey")) return STATUS_INVALID_LEVEL;
    if (!handle) return STATUS_INVALID_PARAMETER;
    reg::Store store;
    reg::Key key;
    bool created = false;
    NTSTATUS s = openFromAttributes(store, attributes, true, &key, &created);
    if (!NT_SUCCESS(s)) return s;
    // The disposition is optional, and like the handle it is set only on success.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *handle = win32::insertHandle(std::make_shared<KeyHandle>(key));
    return STATUS_SUCCESS;
}

NTSTATUS ZwEnumerateKey(HANDLE handle, ULONG index, KEY_INFORMATION_CLASS infoClass, PVOID info, ULONG length,
                        PULONG resultLength) {
    if (refusedAbovePassive("ZwEnumerateKey")) return STATUS_INVALID_LEVEL;
    auto h = win32::lookupHandleAs<KeyHandle>(handle);
    if (!h) return STATUS_INVALID_HANDLE;
    if (infoClass != KeyBasicInformation) return STATUS_INVALID_INFO_CLASS;
    reg::Store store;
    std::vector<std::string> names;
    // The subkey list is read afresh on every call, so an index is just a position in the present
    // list. Deleting a subkey in the middle of a walk can shift the rest; deleting from the last
    // index down avoids skipping any.
    NTSTATUS s = statusOf(store.enumSubkeys(h->key, &names));
    if (!NT_SUCCESS(s)) return s;
    if (index >= names.size()) return STATUS_NO_MORE_ENTRIES;
    std::u16string name = toUtf16(names[index]);
    const ULONG fixed = offsetof(KEY_BASIC_INFORMATION, Name);
    // The name is counted without a terminator, and none is written. "Enum" needs 16 + 4 * 2 = 24
    // bytes.
    const ULONG needed = fixed + static_cast<ULONG>(name.size() * 2);
    // The size is reported before the buffer is checked, so a call with a null buffer and length 0
    // gets STATUS_BUFFER_TOO_SMALL together with the size to allocate.
    if (resultLength) *resultLength = needed;
    if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
    if (!info) return STATUS_INVALID_PARAMETER;
    auto* b = static_cast<KEY_BASIC_INFORMATION*>(info);
    b->LastWriteTime.QuadPart = 0;
    b->TitleIndex = 0;
    b->NameLength = static_cast<ULONG>(name.size() * 2);
    // For a record of 24 bytes, a length of 16 to 23 ends here: the fixed fields are filled in and
    // NameLength gives the full length, but no part of the name is copied.
    if (length < needed) return STATUS_BUFFER_OVERFLOW;
    std::memcpy(b->Name, name.data(), name.size() * 2);
    return STATUS_SUCCESS;
}

// Deletes the key but doesn't close the handle; the caller still has to do that.
NTSTATUS ZwDeleteKey(HANDLE handle) {
    if (refusedAbovePassive("ZwDeleteKey")) return STATUS_INVALID_LEVEL;
    auto h = win32::lookupHandleAs<KeyHandle>(handle);
    if (!h) return STATUS_INVALID_HANDLE;
    reg::Store store;
    return statusOf(store.deleteKey(h->key));
}

NTSTATUS ZwQueryValueKey(HANDLE handle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS infoClass,
                         PVOID info, ULONG length, PULONG resultLength) {
    if (refusedAbovePassive("ZwQueryValueKey")) return STATUS_INVALID_LEVEL;
    auto h = win32::lookupHandleAs<KeyHandle>(handle);
    if (!h) return STATUS_INVALID_HANDLE;
    if (infoClass != KeyValuePartialInformation) return STATUS_INVALID_INFO_CLASS;
    reg::Store store;
    reg::Value v;
    NTSTATUS s = statusOf(store.getValue(h->key, utf8(valueName), &v));
    if (!NT_SUCCESS(s)) return s;
    const ULONG fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    // A REG_DWORD needs 12 + 4 = 16 bytes. The size rules are those of ZwEnumerateKey: below 12
    // nothing is written, and from 12 to 15 the caller gets type and length without the data.
    const ULONG needed = fixed + static_cast<ULONG>(v.data.size());
    if (resultLength) *resultLength = needed;
    if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
    if (!info) return STATUS_INVALID_PARAMETER;
    auto* p = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(info);
    p->TitleIndex = 0;
    p->Type = v.type;
    p->DataLength = static_cast<ULONG>(v.data.size());
    if (length < needed) return STATUS_BUFFER_OVERFLOW;
    std::memcpy(p->Data, v.data.data(), v.data.size());
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE handle, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data, ULONG size) {
    if (refusedAbovePassive("ZwSetValueKey")) return STATUS_INVALID_LEVEL;
    auto h = win32::lookupHandleAs<KeyHandle>(handle);
    if (!h) return STATUS_INVALID_HANDLE;
    if (!data && size) return STATUS_INVALID_PARAMETER;
    reg::Store store;
    // Sets the value through the handle's own key object, the one the batch was begun on, so
    // success here doesn't yet mean that the value has been written.
    return statusOf(store.setValue(h->key, utf8(valueName), type, data, size));
}

NTSTATUS ZwDeleteValueKey(HANDLE handle, PUNICODE_STRING valueName) {
    if (refusedAbovePassive("ZwDeleteValueKey")) return STATUS_INVALID_LEVEL;
    auto h = win32::lookupHandleAs<KeyHandle>(handle);
    if (!h) return STATUS_INVALID_HANDLE;
    reg::Store store;
    return statusOf(store.deleteValue(h->key, utf8(valueName)));
}
