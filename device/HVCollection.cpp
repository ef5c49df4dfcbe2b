/*
 * Keeps the pointers packed in slots 0 to mCount-1, in the order they were added, so searches scan
 * from the front and the first hit wins. Nothing here locks, so a list shared between threads
 * needs a lock held by its callers.
 */
#include "device/HVCollection.h"

#include <cstring>

HVCollection::HVCollection() : mItems(new HVObject*[kInitialCapacity]()) {}

HVCollection::~HVCollection() {
    clear();
    delete[] mItems;
}

// Moves the pointers without touching reference counts. Capacity runs 5, 10, 20 up to 20,480,
// where doubling gives 40,960 and is cut to 32,767.
bool HVCollection::grow() {
    if (mCapacity > kMaxCapacity - 1) return false;
    int32_t bigger = mCapacity * 2;
    if (bigger > kMaxCapacity) bigger = kMaxCapacity;
    if (bigger <= mCapacity) bigger = mCapacity + kInitialCapacity;
    auto** items = new HVObject*[static_cast<size_t>(bigger)]();
    std::memcpy(items, mItems, sizeof(HVObject*) * static_cast<size_t>(mCount));
    delete[] mItems;
    mItems = items;
    mCapacity = bigger;
    return true;
}

// Duplicates are not checked: an object added twice holds two slots and two references, and remove
// drops only the first.
bool HVCollection::add(HVObject* object) {
    if (!object) return false;
    if (mCount >= mCapacity && !grow()) return false;
    mItems[mCount++] = object;
    object->addRef();
    return true;
}

void HVCollection::remove(HVObject* object) {
    const int32_t index = indexOf(object);
    if (index < 0) return;
    // Out of the list before the release: a destructor that looks at the list no longer sees it.
    std::memmove(mItems + index, mItems + index + 1,
                 sizeof(HVObject*) * static_cast<size_t>(mCount - index - 1));
    // Removing index 1 of 4 shifts two pointers down, then empties slot 3.
    mItems[--mCount] = nullptr;
    object->release();
}

void HVCollection::clear() {
    for (int32_t i = 0; i < mCount; ++i)
        mItems[i]->release();
    std::memset(mItems, 0, sizeof(HVObject*) * static_cast<size_t>(mCapacity));
    mCount = 0;
}

int32_t HVCollection::indexOfMatch(const void* key) const {
    if (!key) return -1;
    for (int32_t i = 0; i < mCount; ++i)
        if (mItems[i]->matches(key)) return i;
    return -1;
}

HVObject* HVCollection::findMatch(const void* key) const {
    return itemAt(indexOfMatch(key));
}

// Compares addresses without dereferencing, so even a pointer to a deleted object can be looked
// up.
int32_t HVCollection::indexOf(const HVObject* object) const {
    for (int32_t i = 0; i < mCount; ++i)
        if (mItems[i] == object) return i;
    return -1;
}

HVObject* HVCollection::itemAt(int32_t index) const {
    return index >= 0 && index < mCount ? mItems[index] : nullptr;
}
