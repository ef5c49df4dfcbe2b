// Fixed list of at most 64 reference-counted objects; adding takes a reference.
#pragma once

#include "driver/core/RefCountedObject.h"

class ObjectList : public RefCountedObject {
public:
    static constexpr int32_t kCapacity = 64;

    ObjectList() = default;
    ~ObjectList() override { clear(); }

    bool add(RefCountedObject* object);
    RefCountedObject* at(int32_t index) const;
    bool contains(const RefCountedObject* object) const;
    RefCountedObject* remove(RefCountedObject* object);
    void removeAndDelete(RefCountedObject* object);
    void releaseAll();
    void clear();
    int32_t count() const { return mCount; }

private:
    int32_t mCount = 0;
    RefCountedObject* mObjects[kCapacity] = {};
};

// Typed view of an ObjectList whose entries are all T.
template <class T> class TypedObjectList : public ObjectList {
public:
    T* at(int32_t index) const { return static_cast<T*>(ObjectList::at(index)); }
};
