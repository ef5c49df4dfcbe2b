// The driver's registry functions over the kernel's Rtl registry calls.
#include "driver/core/Irql.h"
#include "driver/core/Registry.h"
#include "driver/core/Trace.h"
#include "driver/core/UnicodeBuffer.h"
#include "platform/kernel/Ke.h"
#include "platform/kernel/Rtl.h"

#include <cstring>
#include <string>

namespace {

// Reads and writes the driver's registry values, either by absolute key path, one call per value,
// or through a group that holds one key handle open for several values. Reads run
// RtlQueryRegistryValues with a query routine that copies the data only when its type and size are
// exactly those expected. Registry calls are made only at PASSIVE_LEVEL: at a higher level the
// functions trace a warning, and reads give the default or false. A group whose key could not be
// opened hands each value to the per-path functions.
constexpr ACCESS_MASK kKeyAllAccess = 0xF003F;
constexpr ACCESS_MASK kKeyRead = 0x20019;

std::string narrow(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text)
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

// The key path in a counted buffer of 512 characters, as the queries take it.
struct KeyPath {
    explicit KeyPath(const char16_t* path) {
        buffer.allocate(512);
        buffer.assign(path);
    }
    ~KeyPath() { buffer.free(); }
    // Points into the buffer, so it is valid only while this object lives. Callers test it for
    // null and report that as STATUS_INSUFFICIENT_RESOURCES.
    PWSTR text() const { return buffer.string.Buffer; }
    UnicodeBuffer buffer;
};

// A direct-copy query trusts the value's size once its type matches, and the registry keeps data
// as given: a REG_DWORD of 16 bytes would be copied over the caller's 4. The value is therefore
// taken through a routine that accepts only the exact type and size.
template <class T>
NTSTATUS queryExact(PWSTR, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID context,
                    PVOID entryContext) {
    // `context` is the address of the expected type that queryNumberIn passes. With T = uint32_t,
    // a 16-byte REG_DWORD fails on 16 != 4 and nothing is copied.
    if (!valueData || valueType != *static_cast<const ULONG*>(context) || valueLength != sizeof(T))
        return STATUS_OBJECT_TYPE_MISMATCH;
    std::memcpy(entryContext, valueData, sizeof(T));
    return STATUS_SUCCESS;
}

// `key` is a path (RTL_REGISTRY_ABSOLUTE) or an open key handle (RTL_REGISTRY_HANDLE).
template <class T>
bool queryNumberIn(ULONG relativeTo, PCWSTR key, const char16_t* valueName, ULONG type, T& value,
                   T defaultValue) {
    // queryNumber passes the KeyPath text on unchecked, so a null path is caught here.
    if (!key || !valueName) return false;
    // The query fills a local, so `value` is left untouched when it fails.
    T data = defaultValue;
    RTL_QUERY_REGISTRY_TABLE table[2];
    // The table ends at an entry with neither routine nor name; zeroing leaves table[1] as that
    // end mark.
    std::memset(table, 0, sizeof table);
    table[0].QueryRoutine = queryExact<T>;
    table[0].Name = const_cast<PWSTR>(valueName);
    // With a default type set, Rtl calls the routine with the default data when the value is
    // absent. The default has the right type and size, so it passes queryExact, and an absent
    // value in an existing key counts as success.
    table[0].DefaultType = type;
    table[0].DefaultData = &defaultValue;
    table[0].DefaultLength = sizeof(T);
    table[0].EntryContext = &data;
    const NTSTATUS status =
        RtlQueryRegistryValues(relativeTo | RTL_REGISTRY_OPTIONAL, key, table, &type, nullptr);
    if (!NT_SUCCESS(status)) return false;
    value = data;
    return true;
}

template <class T>
bool queryNumber(const char16_t* keyPath, const char16_t* valueName, ULONG type, T& value, T defaultValue) {
    // Must stay alive across the query, which reads the path from its buffer.
    KeyPath path(keyPath);
    return queryNumberIn<T>(RTL_REGISTRY_ABSOLUTE, path.text(), valueName, type, value, defaultValue);
}

// Shared by registryGetLong and RegistryReadGroup::getLong, so both routes leave the same message.
// The default is printed signed: 0xFFFFFFFF shows as -1.
void traceGetLongFailed(const char16_t* keyPath, const char16_t* valueName, uint32_t defaultValue) {
    driverTrace("WARNING registryGetLong failed %s %s default:%d\n", narrow(keyPath).c_str(),
                narrow(valueName).c_str(), static_cast<int32_t>(defaultValue));
}

NTSTATUS queryBinary(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID context,
                     PVOID entryContext) {
    const uint32_t expected = *static_cast<const uint32_t*>(context);
    driverTrace("reg_query_binary dest:%p max:%u\n", entryContext, expected);
    if (!entryContext) return STATUS_INVALID_PARAMETER;
    // The length must match exactly, so a shorter value is refused as well: with 16 expected, a
    // stored 12 bytes is a mismatch and the destination keeps its contents.
    if (!valueData || valueLength != expected || valueType != REG_BINARY) {
        driverTrace("reg_query_binary %s %u %p %u %p %p\n", narrow(valueName).c_str(), valueType, valueData,
                    valueLength, context, entryContext);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    std::memcpy(entryContext, valueData, valueLength);
    return STATUS_SUCCESS;
}

} // namespace

uint32_t registryGetLong(const char16_t* keyPath, const char16_t* valueName, uint32_t defaultValue) {
    uint32_t value = defaultValue;
    // The level is tested first, so above PASSIVE_LEVEL the path buffer is not even allocated.
    if (getCurrentIrql() > kPassiveLevel ||
        !queryNumber<uint32_t>(keyPath, valueName, REG_DWORD, value, defaultValue)) {
        traceGetLongFailed(keyPath, valueName, defaultValue);
        return defaultValue;
    }
    return value;
}

// Takes the same route as registryGetLong with an 8-byte type. A REG_DWORD stored under the name
// is refused by its type, and the caller gets the default.
uint64_t registryGetQWord(const char16_t* keyPath, const char16_t* valueName, uint64_t defaultValue) {
    uint64_t value = defaultValue;
    if (getCurrentIrql() > kPassiveLevel ||
        !queryNumber<uint64_t>(keyPath, valueName, REG_QWORD, value, defaultValue)) {
        driverTrace("WARNING registryGetQWord failed %s %s default:%d\n", narrow(keyPath).c_str(),
                    narrow(valueName).c_str(), static_cast<int32_t>(defaultValue));
        return defaultValue;
    }
    return value;
}

void registrySetLong(const char16_t* keyPath, const char16_t* valueName, uint32_t value) {
    // This is the status traced when the level is too high and no write is tried.
    NTSTATUS status = STATUS_INVALID_LEVEL;
    if (getCurrentIrql() == kPassiveLevel) {
        KeyPath path(keyPath);
        status = path.text() ? RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL,
                                                     path.text(), valueName, REG_DWORD, &value, sizeof value)
                             : STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!NT_SUCCESS(status)) {
        driverTrace("WARNING registrySetLong failed %s %s value:%d error:%08X\n", narrow(keyPath).c_str(),
                    narrow(valueName).c_str(), static_cast<int32_t>(value), static_cast<uint32_t>(status));
    }
}

// Reports failure only through the trace; the caller gets no result. The status starts as
// STATUS_INVALID_LEVEL, so a call above PASSIVE_LEVEL ends in the last, general message.
void registryWriteBinary(const char16_t* keyPath, const char16_t* valueName, const void* data,
                         uint32_t length) {
    NTSTATUS status = STATUS_INVALID_LEVEL;
    if (getCurrentIrql() == kPassiveLevel) {
        KeyPath path(keyPath);
        status = path.text()
                     ? RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, path.text(),
                                             valueName, REG_BINARY, const_cast<void*>(data), length)
                     : STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) return;
    driverTrace("WARNING registryWriteBinary failed %s %s len:%u error:%08X\n", narrow(keyPath).c_str(),
                narrow(valueName).c_str(), length, static_cast<uint32_t>(status));
    if (status == STATUS_INVALID_PARAMETER) {
        driverTrace("...RegValue not written - STATUS_INVALID_PARAMETER\n");
    } else if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        driverTrace("...RegValue not written - STATUS_OBJECT_NAME_NOT_FOUND\n");
    } else {
        driverTrace("...RegValue not written\n");
    }
}

bool registryReadBinary(const char16_t* keyPath, const char16_t* valueName, void* destination,
                        uint32_t length) {
    NTSTATUS status = STATUS_INVALID_LEVEL;
    if (getCurrentIrql() == kPassiveLevel) {
        KeyPath path(keyPath);
        // queryBinary receives the address of this local as its context and compares the stored
        // length with it.
        uint32_t expected = length;
        RTL_QUERY_REGISTRY_TABLE table[2];
        std::memset(table, 0, sizeof table);
        table[0].QueryRoutine = queryBinary;
        // Without this flag an absent value would be skipped and the query would still succeed,
        // leaving the destination unfilled but reported as read.
        table[0].Flags = RTL_QUERY_REGISTRY_REQUIRED;
        table[0].Name = const_cast<PWSTR>(valueName);
        table[0].EntryContext = destination;
        status = path.text()
                     ? RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.text(), table, &expected, nullptr)
                     : STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!NT_SUCCESS(status)) {
        driverTrace("WARNING registryReadBinary failed %s %s status:%08X\n", narrow(keyPath).c_str(),
                    narrow(valueName).c_str(), static_cast<uint32_t>(status));
        // queryBinary copies only after its checks have passed, so the destination is unchanged
        // here.
        return false;
    }
    driverTrace("registryReadBinary status:%08X\n", static_cast<uint32_t>(status));
    return true;
}

namespace {

// The key at an absolute path opened with `open` (ZwOpenKey or ZwCreateKey), or null; groups fall
// back to per-value calls when it is null.
template <typename Open> void* openGroupKey(const char16_t* keyPath, Open open) {
    if (getCurrentIrql() != kPassiveLevel || !keyPath) return nullptr;
    KeyPath path(keyPath);
    if (!path.text()) return nullptr;
    UNICODE_STRING name;
    // Does not copy the text: `name` points into `path`, which must therefore outlive the open
    // call.
    RtlInitUnicodeString(&name, path.text());
    OBJECT_ATTRIBUTES attributes;
    // A kernel handle belongs to the system rather than to the current process, so the group can
    // use and close it from another process's context.
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE key = nullptr;
    // The caller owns the handle; the group destructors close it.
    return NT_SUCCESS(open(&key, &attributes)) ? key : nullptr;
}

} // namespace

RegistryWriteGroup::RegistryWriteGroup(const char16_t* keyPath)
    : mPath(keyPath), mKey(openGroupKey(keyPath, [](HANDLE* key, OBJECT_ATTRIBUTES* attributes) {
          // Creates the key when it is absent, but only the last component of the path. A missing
          // parent makes this fail, and the group then works without a handle.
          return ZwCreateKey(key, kKeyAllAccess, attributes, 0, nullptr, 0, nullptr);
      })) {}

RegistryWriteGroup::~RegistryWriteGroup() {
    if (mKey) ZwClose(mKey);
}

void RegistryWriteGroup::setLong(const char16_t* valueName, uint32_t value) {
    if (!mKey) {
        registrySetLong(mPath, valueName, value);
        return;
    }
    // With RTL_REGISTRY_HANDLE the path argument carries the key handle, hence the cast.
    const NTSTATUS status = RtlWriteRegistryValue(RTL_REGISTRY_HANDLE, static_cast<PWSTR>(mKey), valueName,
                                                  REG_DWORD, &value, sizeof value);
    if (!NT_SUCCESS(status)) {
        driverTrace("WARNING registrySetLong failed %s %s value:%d error:%08X\n", narrow(mPath).c_str(),
                    narrow(valueName).c_str(), static_cast<int32_t>(value), static_cast<uint32_t>(status));
    }
}

RegistryReadGroup::RegistryReadGroup(const char16_t* keyPath)
    : mPath(keyPath), mKey(openGroupKey(keyPath, [](HANDLE* key, OBJECT_ATTRIBUTES* attributes) {
          // Opens an existing key only and never creates one, so reading leaves the registry as it
          // was.
          return ZwOpenKey(key, kKeyRead, attributes);
      })) {}

RegistryReadGroup::~RegistryReadGroup() {
    if (mKey) ZwClose(mKey);
}

uint32_t RegistryReadGroup::getLong(const char16_t* valueName, uint32_t defaultValue) {
    if (!mKey) return registryGetLong(mPath, valueName, defaultValue);
    uint32_t value = defaultValue;
    // The level is tested on each call: the key was opened at PASSIVE_LEVEL, but this call may
    // come from a higher one.
    if (getCurrentIrql() > kPassiveLevel ||
        !queryNumberIn<uint32_t>(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(mKey), valueName, REG_DWORD, value,
                                 defaultValue)) {
        traceGetLongFailed(mPath, valueName, defaultValue);
        return defaultValue;
    }
    return value;
}
