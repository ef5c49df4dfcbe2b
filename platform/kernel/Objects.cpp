// The object table and object references.
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/KernelInternal.h"
#include "platform/kernel/Ob.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/UserObjects.h"
#include "platform/win32/Handles.h"

#include <unordered_map>

using namespace platform::kernel::detail;

// Counts references on registered kernel objects by address and runs an object's destroy callback
// when its count reaches zero. One mutex guards the table, and an address means nothing to it
// before registerObject has added it. Handles enter through ObReferenceObjectByHandle, which takes
// a reference in this table for a system thread and passes other objects to referenceUserObject.
// Types are told apart by the addresses of the static OBJECT_TYPE instances, not by their names.
struct OBJECT_TYPE {
    const char* name;
};

namespace {

OBJECT_TYPE gThreadType{"Thread"};
OBJECT_TYPE gEventType{"Event"};
OBJECT_TYPE gFileType{"File"};
POBJECT_TYPE gThreadTypePtr = &gThreadType;
POBJECT_TYPE gEventTypePtr = &gEventType;
POBJECT_TYPE gFileTypePtr = &gFileType;

struct ObjectRecord {
    ObjectKind kind;
    LONG references;
    std::function<void()> destroy;
};

struct ObjectTable {
    std::mutex m;
    std::unordered_map<void*, ObjectRecord> objects;
};

// Allocated on first use and not deleted, so the table can still be used while static objects are
// being destroyed.
ObjectTable& table() {
    static ObjectTable* t = new ObjectTable;
    return *t;
}

} // namespace

POBJECT_TYPE* PsThreadType = &gThreadTypePtr;
POBJECT_TYPE* ExEventObjectType = &gEventTypePtr;
POBJECT_TYPE* IoFileObjectType = &gFileTypePtr;

namespace platform::kernel::detail {

void registerObject(void* object, ObjectKind kind, LONG references, std::function<void()> destroy) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    t.objects[object] = ObjectRecord{kind, references, std::move(destroy)};
}

bool isRegisteredObject(void* object, ObjectKind* kind) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    auto it = t.objects.find(object);
    if (it == t.objects.end()) return false;
    if (kind) *kind = it->second.kind;
    return true;
}

bool referenceObject(void* object) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    auto it = t.objects.find(object);
    if (it == t.objects.end()) return false;
    ++it->second.references;
    return true;
}

// With two references, the first call leaves one and the second erases the record and runs
// destroy; both return true, since false means only that the address is unknown.
bool dereferenceObject(void* object) {
    std::function<void()> destroy;
    {
        auto& t = table();
        std::lock_guard<std::mutex> lk(t.m);
        auto it = t.objects.find(object);
        if (it == t.objects.end()) return false;
        if (--it->second.references > 0) return true;
        destroy = std::move(it->second.destroy);
        t.objects.erase(it);
    }
    // The callback runs after the lock is released, because it may release other objects and the
    // mutex is not recursive.
    if (destroy) destroy();
    return true;
}

long registeredObjectCount() {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    return static_cast<long>(t.objects.size());
}

PKTHREAD systemThreadFromHandle(HANDLE h);

} // namespace platform::kernel::detail

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE type, KPROCESSOR_MODE mode,
                                   PVOID* object, POBJECT_HANDLE_INFORMATION info) {
    if (!object) return STATUS_INVALID_PARAMETER;
    *object = nullptr;
    // Filled in before the handle is checked, so the caller finds these values even when the call
    // fails.
    if (info) *info = OBJECT_HANDLE_INFORMATION{0, 0x1FFFFF};
    auto obj = win32::lookupHandle(handle);
    if (!obj) return STATUS_INVALID_HANDLE;
    if (PKTHREAD k = systemThreadFromHandle(handle)) {
        // A kernel handle is not the caller's to name from user mode.
        if (mode == UserMode) return STATUS_INVALID_HANDLE;
        if (type && type != &gThreadType) return STATUS_OBJECT_TYPE_MISMATCH;
        referenceObject(k);
        *object = k;
        return STATUS_SUCCESS;
    }
    // File is refused here because the choice below has no case for it: it would turn into Any and
    // match an object of another type.
    if (type == &gFileType) return STATUS_OBJECT_TYPE_MISMATCH;
    return platform::kernel::detail::referenceUserObject(obj,
                                                         type == &gThreadType  ? UserObjectType::Thread
                                                         : type == &gEventType ? UserObjectType::Event
                                                                               : UserObjectType::Any,
                                                         object);
}

// The result is a constant, not the new count.
LONG_PTR ObfReferenceObject(PVOID object) {
    if (!referenceObject(object)) DbgPrint("ObReferenceObject: unknown object %p\n", object);
    return 1;
}

LONG_PTR ObfDereferenceObject(PVOID object) {
    if (!dereferenceObject(object)) DbgPrint("ObDereferenceObject: unknown object %p\n", object);
    return 0;
}
