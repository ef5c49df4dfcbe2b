// Base of the driver's heap objects. The count is changed without interlocking: callers hold the
// dispatch lock or own the object alone. release never deletes; ObjectList does.
#pragma once

#include "driver/core/Pool.h"

#include <cstdint>

class RefCountedObject : public PoolObject {
public:
    RefCountedObject() = default;
    virtual ~RefCountedObject() = default;
    RefCountedObject(const RefCountedObject&) = delete;
    RefCountedObject& operator=(const RefCountedObject&) = delete;

    virtual bool isUnreferenced() const { return mRefCount <= 0; }
    void addRef() { ++mRefCount; }
    void release() { --mRefCount; }
    int32_t refCount() const { return mRefCount; }

private:
    int32_t mRefCount = 0;
};
