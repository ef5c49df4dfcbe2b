// The listeners of one caster, in the order they were added. Most casters of a model (its thousands
// of parameter instances, condition instances and entries) have at most one listener: that one is
// held in the list's one word, and only a second one takes an allocation, a block that holds its
// count and room in front of the listeners. The word tells the two apart by its low bit, which no
// listener's address has.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

class CNotificationListener;

class ListenerList {
public:
    using value_type = CNotificationListener*;
    using const_iterator = CNotificationListener* const*;

    ListenerList() = default;
    ListenerList(const ListenerList& other) { assign(other); }
    ListenerList& operator=(const ListenerList& other) {
        if (this != &other) {
            release();
            assign(other);
        }
        return *this;
    }
    ~ListenerList() { release(); }

    size_t size() const { return isBlock() ? block()->size : (word_ ? 1 : 0); }
    bool empty() const { return size() == 0; }
    CNotificationListener* operator[](size_t i) const { return data()[i]; }
    CNotificationListener* front() const { return data()[0]; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }

    // Appends; the addresses the list held before may move.
    void push_back(CNotificationListener* listener) {
        const size_t count = size();
        if (count == 0 && listener && !(reinterpret_cast<uintptr_t>(listener) & 1)) {
            word_ = listener;
            return;
        }
        if (count + 1 > capacity()) reserve(count < 2 ? 4 : count * 2);
        Block* b = block();
        items(b)[b->size++] = listener;
    }
    // Room for `count` listeners without a further allocation.
    void reserve(size_t count) {
        if (count <= capacity()) return;
        Block* grown = static_cast<Block*>(::operator new(sizeof(Block) + count * sizeof(CNotificationListener*)));
        grown->size = static_cast<uint32_t>(size());
        grown->capacity = static_cast<uint32_t>(count);
        std::copy(begin(), end(), items(grown));
        release();
        word_ = reinterpret_cast<CNotificationListener*>(reinterpret_cast<uintptr_t>(grown) | 1);
    }
    // Removes every occurrence, keeping the order of the rest.
    void remove(CNotificationListener* listener) {
        if (!isBlock()) {
            if (word_ == listener) word_ = nullptr;
            return;
        }
        Block* b = block();
        CNotificationListener** first = items(b);
        b->size = static_cast<uint32_t>(std::remove(first, first + b->size, listener) - first);
    }

private:
    struct Block {
        uint32_t size;
        uint32_t capacity;
    };
    static CNotificationListener** items(Block* b) { return reinterpret_cast<CNotificationListener**>(b + 1); }

    bool isBlock() const { return reinterpret_cast<uintptr_t>(word_) & 1; }
    Block* block() const { return reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(word_) & ~uintptr_t(1)); }
    size_t capacity() const { return isBlock() ? block()->capacity : 1; }
    CNotificationListener* const* data() const { return isBlock() ? items(block()) : &word_; }
    void release() {
        if (isBlock()) ::operator delete(block());
        word_ = nullptr;
    }
    void assign(const ListenerList& other) {
        if (!other.isBlock()) {
            word_ = other.word_;
            return;
        }
        reserve(other.size());
        std::copy(other.begin(), other.end(), items(block()));
        block()->size = static_cast<uint32_t>(other.size());
    }

    // Null, the one listener, or a block's address with the low bit set.
    CNotificationListener* word_ = nullptr;
};

static_assert(sizeof(ListenerList) == sizeof(void*), "one listener in place, more on the heap");
