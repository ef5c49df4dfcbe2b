/*
 * Keeps object pointers packed at the front of a fixed array, with one reference held per entry.
 * An object added twice holds two references and needs two removals. Dropping a reference and
 * deleting are separate steps: only removeAndDelete and clear delete, and only once the object
 * reports itself unreferenced.
 */
#include "driver/core/ObjectList.h"

bool ObjectList::add(RefCountedObject* object) {
    if (!object || mCount >= kCapacity) return false;
    mObjects[mCount++] = object;
    object->addRef();
    return true;
}

RefCountedObject* ObjectList::at(int32_t index) const {
    if (index < 0 || index >= mCount) return nullptr;
    return mObjects[index];
}

bool ObjectList::contains(const RefCountedObject* object) const {
    if (!object) return false;
    for (int32_t i = 0; i < mCount; ++i) {
        if (mObjects[i] == object) return true;
    }
    return false;
}

// Drops the first match and closes the gap, keeping the order. The returned object may have no
// references left, and is then the caller's to delete.
RefCountedObject* ObjectList::remove(RefCountedObject* object) {
    if (!object) return nullptr;
    for (int32_t i = 0; i < mCount; ++i) {
        if (mObjects[i] != object) continue;
        object->release();
        for (int32_t k = i; k + 1 < mCount; ++k)
            mObjects[k] = mObjects[k + 1];
        mObjects[--mCount] = nullptr;
        return object;
    }
    return nullptr;
}

void ObjectList::removeAndDelete(RefCountedObject* object) {
    if (remove(object) && object->isUnreferenced()) delete object;
}

// Objects left without references stay allocated.
void ObjectList::releaseAll() {
    for (int32_t i = 0; i < mCount; ++i) {
        mObjects[i]->release();
        mObjects[i] = nullptr;
    }
    mCount = 0;
}

void ObjectList::clear() {
    for (int32_t i = 0; i < mCount; ++i) {
        RefCountedObject* object = mObjects[i];
        mObjects[i] = nullptr;
        object->release();
        if (object->isUnreferenced()) delete object;
    }
    mCount = 0;
}
