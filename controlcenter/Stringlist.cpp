/*
 * Keeps texts by index, with a translation between index and value that exists only once an entry
 * needs it. setSizes has to come first, since a new list has the largest index -1 and refuses
 * every entry. Text pointers are kept as given, so the texts must stay alive as long as they are
 * looked up.
 */
#include "controlcenter/Stringlist.h"

#include <cstring>
#include <numeric>

namespace Ardent::LogicEngine {

bool Stringlist::setSizes(int largestIndex, int largestValue) {
    if (largestIndex < 0 || largestIndex > kMaxSize || largestValue < 0 || largestValue > kMaxSize)
        return false;
    largestIndex_ = largestIndex;
    largestValue_ = largestValue;
    mapped_ = false;
    indexToValue_.clear();
    valueToIndex_.clear();
    texts_.assign(static_cast<size_t>(largestIndex) + 1, nullptr);
    return true;
}

bool Stringlist::addEntry(const char* text, int index, int value) {
    if (index < 0 || index > largestIndex_ || value < 0 || value > largestValue_) return false;
    // With sizes 3 and 3, an entry at index 1 with value 2 first makes both tables 0, 1, 2, 3,
    // then sets indexToValue_[1] to 2 and valueToIndex_[2] to 1.
    if (index != value && !mapped_) {
        indexToValue_.resize(static_cast<size_t>(largestIndex_) + 1);
        valueToIndex_.resize(static_cast<size_t>(largestValue_) + 1);
        std::iota(indexToValue_.begin(), indexToValue_.end(), 0);
        std::iota(valueToIndex_.begin(), valueToIndex_.end(), 0);
        mapped_ = true;
    }
    // Entries with equal index and value are written too, since an earlier entry may have changed
    // their cells. For a value given twice, the later index wins.
    if (mapped_) {
        indexToValue_[static_cast<size_t>(index)] = value;
        valueToIndex_[static_cast<size_t>(value)] = index;
    }
    texts_[static_cast<size_t>(index)] = text;
    return true;
}

const char* Stringlist::getText(int index) const {
    if (index < 0 || index > largestIndex_) return nullptr;
    return texts_[static_cast<size_t>(index)];
}

int Stringlist::indexOf(const char* text) const {
    if (!text) return -1;
    for (int i = 0; i <= largestIndex_; ++i) {
        const char* t = texts_[static_cast<size_t>(i)];
        if (t && std::strcmp(t, text) == 0) return i;
    }
    return -1;
}

int Stringlist::valueOfIndex(int index) const {
    if (!mapped_ || index < 0 || index > largestIndex_) return index;
    return indexToValue_[static_cast<size_t>(index)];
}

int Stringlist::indexOfValue(int value) const {
    if (!mapped_ || value < 0 || value > largestValue_) return value;
    return valueToIndex_[static_cast<size_t>(value)];
}

} // namespace Ardent::LogicEngine
