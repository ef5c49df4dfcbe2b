// The listeners of one caster, in the order they were added. Most casters of a model (its thousands
// of parameter instances, condition instances and entries) have exactly one listener: that one is
// held in place, and only a second one takes an allocation. No larger than a std::vector.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    CNotificationListener* operator[](size_t i) const { return data()[i]; }
    CNotificationListener* front() const { return data()[0]; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }

    // Appends; the addresses the list held before may move.
    void push_back(CNotificationListener* listener) {
        if (size_ == capacity_) reserve(capacity_ * 2);
        data()[size_++] = listener;
    }
    // Room for `count` listeners without a further allocation.
    void reserve(size_t count) {
        if (count <= capacity_) return;
        auto* grown = new CNotificationListener*[count];
        std::copy(begin(), end(), grown);
        if (capacity_ > 1) delete[] many_;
        many_ = grown;
        capacity_ = static_cast<uint32_t>(count);
    }
    // Removes every occurrence, keeping the order of the rest.
    void remove(CNotificationListener* listener) {
        CNotificationListener** first = data();
        size_ = static_cast<uint32_t>(std::remove(first, first + size_, listener) - first);
    }

private:
    CNotificationListener** data() { return capacity_ > 1 ? many_ : &one_; }
    CNotificationListener* const* data() const { return capacity_ > 1 ? many_ : &one_; }
    void release() {
        if (capacity_ > 1) delete[] many_;
        capacity_ = 1;
        size_ = 0;
    }
    void assign(const ListenerList& other) {
        reserve(other.size_);
        std::copy(other.begin(), other.end(), data());
        size_ = other.size_;
    }

    union {
        CNotificationListener* one_ = nullptr;
        CNotificationListener** many_;
    };
    uint32_t size_ = 0;
    uint32_t capacity_ = 1;
};

static_assert(sizeof(ListenerList) == 16, "one listener in place, more on the heap");
