// An enumerated list of texts: entry i has a text and a value. While every entry's value equals its
// index the list is plain; the first entry whose index and value differ makes it mapped, with two
// tables (index to value, value to index) that start as the identity.
#pragma once

#include "controlcenter/SingleList.h"

#include <vector>

namespace Ardent::LogicEngine {

class Stringlist : public Utils::SingleList::Node {
public:
    static constexpr int kMaxSize = 65536;

    Stringlist() = default;

    // Sizes the text table (largest index + 1 entries) and drops any maps. False, changing
    // nothing, for a size below 0 or above kMaxSize.
    bool setSizes(int largestIndex, int largestValue);
    // Records an entry; `text` is not copied (it lives in the engine's pool). False for an index
    // or value outside the list's sizes.
    bool addEntry(const char* text, int index, int value);
    // Null outside the list and for entries never given.
    const char* getText(int index) const;
    // The lowest index whose text equals `text`; -1 when none does.
    int indexOf(const char* text) const;

    bool isMapped() const { return mapped_; }
    // Through the maps; a number outside a map (or a plain list) stands for itself.
    int valueOfIndex(int index) const;
    int indexOfValue(int value) const;
    int getLargestIndex() const { return largestIndex_; }
    int getLargestValue() const { return largestValue_; }

private:
    int largestIndex_ = -1;
    int largestValue_ = -1;
    std::vector<const char*> texts_;
    bool mapped_ = false;
    std::vector<int> indexToValue_;
    std::vector<int> valueToIndex_;
};

} // namespace Ardent::LogicEngine
