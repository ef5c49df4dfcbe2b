// The object manager as far as drivers use it: references on kernel objects and objects reached
// from handles (kernel handles, and user-mode handles of the calling process).
#pragma once

#include "platform/kernel/Ke.h"

struct OBJECT_TYPE;
using POBJECT_TYPE = OBJECT_TYPE*;
extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* ExEventObjectType;
extern POBJECT_TYPE* IoFileObjectType;

struct OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
};
using POBJECT_HANDLE_INFORMATION = OBJECT_HANDLE_INFORMATION*;

// The object behind `handle`, referenced. A handle to an object of another type than `type`
// gives STATUS_OBJECT_TYPE_MISMATCH; an unknown handle STATUS_INVALID_HANDLE. A user event
// comes back as a KEVENT that KeSetEvent/KeResetEvent act on; a user thread as a KTHREAD that
// user APCs and priorities use, with the kernel priority of its current win32 priority. With
// UserMode a kernel handle (of a system thread) is refused with STATUS_INVALID_HANDLE.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, KPROCESSOR_MODE mode,
                                   PVOID* object, POBJECT_HANDLE_INFORMATION info);
// On device, file and thread objects and objects from ObReferenceObjectByHandle.
LONG_PTR ObfReferenceObject(PVOID object);
LONG_PTR ObfDereferenceObject(PVOID object);
#define ObReferenceObject(o) ObfReferenceObject(o)
#define ObDereferenceObject(o) ObfDereferenceObject(o)
