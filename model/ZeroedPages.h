// A fixed table of plain entries, all zero at first, taken at once so that the paths that use it
// never allocate. A large table gets pages of its own, which cost nothing until first touched.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>

template <class T> class ZeroedPages {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                  "entries are plain bytes, all zero at first");

public:
    static constexpr size_t kOwnPagesFrom = 64 * 1024;

    explicit ZeroedPages(size_t count) : count_(count) {
        if (count == 0) return;
        void* p = ownPages()
                      ? mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : std::calloc(count, sizeof(T));
        if (!p || p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<T*>(p);
    }
    ~ZeroedPages() {
        if (!data_) return;
        if (ownPages())
            munmap(data_, bytes());
        else
            std::free(data_);
    }
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;

    T* get() const { return data_; }
    T& operator[](size_t i) const { return data_[i]; }
    size_t size() const { return count_; }

private:
    size_t bytes() const { return count_ * sizeof(T); }
    bool ownPages() const { return bytes() >= kOwnPagesFrom; }

    size_t count_;
    T* data_ = nullptr;
};
