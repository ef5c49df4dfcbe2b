// The instances of one parameter, made in one allocation and read by part: a model holds thousands
// of them, and one allocation each made the model's start-up mostly the allocator's work (and a
// table of their addresses beside each block cost more than a tenth of a model's memory). A block's
// instances are made together and destroyed together, when the block goes. A global parameter's
// block holds one instance that every part reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

class CParameterInstance;

class InstanceBlock {
public:
    class const_iterator {
    public:
        const_iterator(const InstanceBlock* block, size_t i) : block_(block), i_(i) {}
        CParameterInstance* operator*() const { return (*block_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return i_ != other.i_; }

    private:
        const InstanceBlock* block_;
        size_t i_;
    };

    InstanceBlock() = default;
    InstanceBlock(InstanceBlock&& other) noexcept { swap(other); }
    InstanceBlock& operator=(InstanceBlock&& other) noexcept {
        InstanceBlock(std::move(other)).swap(*this);
        return *this;
    }
    InstanceBlock(const InstanceBlock&) = delete;
    InstanceBlock& operator=(const InstanceBlock&) = delete;
    ~InstanceBlock() { clear(); }

    // Makes `count` instances of T, each from `args`.
    template <class T, class... Args> static InstanceBlock make(size_t count, const Args&... args) {
        static_assert(std::is_base_of_v<CParameterInstance, T>, "a block holds parameter instances");
        static_assert(sizeof(T) <= UINT32_MAX, "an instance's size fits the stride");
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
        block.first_ = items;
        block.stride_ = static_cast<uint32_t>(sizeof(T));
        block.count_ = block.entries_ = static_cast<uint32_t>(count);
        block.destroy_ = [](CParameterInstance* first, size_t n) {
            T* p = static_cast<T*>(first);
            std::destroy_n(p, n);
            ::operator delete(p, std::align_val_t(alignof(T)));
        };
        return block;
    }

    // Entries read by part: the instances, or a block of one instance repeated.
    size_t size() const { return entries_; }
    bool empty() const { return entries_ == 0; }
    // Entry i of size(); no check.
    CParameterInstance* operator[](size_t i) const {
        if (count_ == 1) return first_;
        return reinterpret_cast<CParameterInstance*>(reinterpret_cast<char*>(first_) + i * stride_);
    }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, entries_}; }
    // A block of one instance reads it as every one of `entries` entries; any other block is left.
    void repeatFirst(size_t entries) {
        if (count_ == 1) entries_ = static_cast<uint32_t>(entries);
    }
    // Destroys the instances; the block reads as empty.
    void clear() {
        if (first_) destroy_(first_, count_);
        first_ = nullptr;
        count_ = entries_ = 0;
    }

private:
    void swap(InstanceBlock& other) noexcept {
        std::swap(first_, other.first_);
        std::swap(stride_, other.stride_);
        std::swap(count_, other.count_);
        std::swap(entries_, other.entries_);
        std::swap(destroy_, other.destroy_);
    }

    // Instance i is at first_ + i * stride_: the instances' base is at the same offset in each.
    CParameterInstance* first_ = nullptr;
    uint32_t stride_ = 0;
    uint32_t count_ = 0;
    uint32_t entries_ = 0;
    void (*destroy_)(CParameterInstance*, size_t) = nullptr;
};
