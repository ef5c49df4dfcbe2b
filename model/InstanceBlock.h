// The instances of one parameter, made in one allocation: a model holds thousands of them, and one
// allocation each made the model's start-up mostly the allocator's work. A block's instances are
// made together and destroyed together, when the block goes.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

class CParameterInstance;

class InstanceBlock {
public:
    InstanceBlock() = default;
    InstanceBlock(InstanceBlock&& other) noexcept { swap(other); }
    InstanceBlock& operator=(InstanceBlock&& other) noexcept {
        InstanceBlock(std::move(other)).swap(*this);
        return *this;
    }
    InstanceBlock(const InstanceBlock&) = delete;
    InstanceBlock& operator=(const InstanceBlock&) = delete;
    ~InstanceBlock() {
        if (items_) destroy_(items_, count_);
    }

    // Makes `count` instances of T, each from `args`, and appends their addresses to `out` in order.
    template <class T, class... Args>
    static InstanceBlock make(size_t count, std::vector<CParameterInstance*>& out, const Args&... args) {
        static_assert(std::is_base_of_v<CParameterInstance, T>, "a block holds parameter instances");
        InstanceBlock block;
        if (count == 0) return block;
        T* items = static_cast<T*>(::operator new(sizeof(T) * count, std::align_val_t(alignof(T))));
        size_t made = 0;
        try {
            for (; made < count; ++made)
                new (items + made) T(args...);
        } catch (...) {
            std::destroy_n(items, made);
            ::operator delete(items, std::align_val_t(alignof(T)));
            throw;
        }
        block.items_ = items;
        block.count_ = count;
        block.destroy_ = [](void* p, size_t n) {
            std::destroy_n(static_cast<T*>(p), n);
            ::operator delete(p, std::align_val_t(alignof(T)));
        };
        for (size_t i = 0; i < count; ++i)
            out.push_back(items + i);
        return block;
    }

    size_t size() const { return count_; }

private:
    void swap(InstanceBlock& other) noexcept {
        std::swap(items_, other.items_);
        std::swap(count_, other.count_);
        std::swap(destroy_, other.destroy_);
    }

    void* items_ = nullptr;
    size_t count_ = 0;
    void (*destroy_)(void*, size_t) = nullptr;
};
