// A growable list of reference-counted objects. Adding takes a reference, removing and clearing
// drop it (deleting the object when that was the last). Starts with room for 5 and doubles up to
// 32,767 entries; a full list at that size refuses further objects.
#pragma once

#include "device/HVObject.h"

#include <cstdint>

class HVCollection : public HVObject {
public:
    static constexpr int32_t kInitialCapacity = 5;
    static constexpr int32_t kMaxCapacity = 32767;

    HVCollection();
    ~HVCollection() override;
    HVCollection(const HVCollection&) = delete;
    HVCollection& operator=(const HVCollection&) = delete;

    virtual int32_t count() const { return mCount; }
    // False for null or when the list cannot grow.
    virtual bool add(HVObject* object);
    // An object not in the list is left alone.
    virtual void remove(HVObject* object);
    virtual void clear();
    // The first object whose matches(key) holds; -1 for none or a null key.
    virtual int32_t indexOfMatch(const void* key) const;
    virtual HVObject* findMatch(const void* key) const;
    virtual bool contains(const HVObject* object) const { return indexOf(object) >= 0; }
    virtual int32_t indexOf(const HVObject* object) const;

    // Null outside 0..count-1.
    HVObject* itemAt(int32_t index) const;
    int32_t capacity() const { return mCapacity; }

private:
    bool grow();

    int32_t mCapacity = kInitialCapacity;
    int32_t mCount = 0;
    HVObject** mItems = nullptr;
};

// A typed view of a list whose entries are all T.
template <class T> class HVCollectionOf : public HVCollection {
public:
    T* itemAt(int32_t index) const { return static_cast<T*>(HVCollection::itemAt(index)); }
    T* findMatch(const void* key) const { return static_cast<T*>(HVCollection::findMatch(key)); }
};
