// Root of the driver client's class library. Objects are reference-counted by hand: holders raise
// the count by one, and whoever lowers it to 0 deletes the object. The count is atomic because the
// client API takes references on the caller's thread while the device manager's thread drops its own.
#pragma once

#include <atomic>
#include <cstdint>

class HVObject {
public:
    HVObject() = default;
    HVObject(const HVObject&) : HVObject() {} // a copy starts without holders
    HVObject& operator=(const HVObject&) { return *this; }

    // -1, 0 or 1; the root class orders nothing.
    virtual int compare(const HVObject* other) const;
    virtual void emptyHook() {}
    virtual ~HVObject() = default;
    // Whether the object answers to `key`; every object does in the root class.
    virtual bool matches(const void* key) const;

    void addRef() { mRefCount.fetch_add(1, std::memory_order_relaxed); }
    // Lowers the count; the call that reaches 0 deletes the object. At 0 already (nobody holds it)
    // it does nothing: the creator still owns the object.
    void release();
    uint32_t refCount() const { return mRefCount.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> mRefCount{0};
};
