// A fixed table of plain entries, all zero at first, taken at once so that the paths that use it
// never allocate. A large table gets pages of its own, which cost nothing until first touched;
// a table the host's audio thread fills is made resident instead, since a page's first touch is a
// fault that can stall that thread for milliseconds.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ORVIX_ZEROED_PAGES_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIX_ZEROED_PAGES_LSAN 1
#endif
#endif
#ifdef ORVIX_ZEROED_PAGES_LSAN
#include <sanitizer/lsan_interface.h>
#endif

// The leak checker does not look into pages of their own: entries that hold heap pointers are shown
// to it, so that what they point to is not reported as lost.
inline void showPagesToLeakChecker([[maybe_unused]] const void* pages, [[maybe_unused]] size_t bytes) {
#ifdef ORVIX_ZEROED_PAGES_LSAN
    __lsan_register_root_region(pages, bytes);
#endif
}

inline void hidePagesFromLeakChecker([[maybe_unused]] const void* pages, [[maybe_unused]] size_t bytes) {
#ifdef ORVIX_ZEROED_PAGES_LSAN
    __lsan_unregister_root_region(pages, bytes);
#endif
}

// When the table's pages become memory: at their first touch, or all of them as it is made.
enum class Residency { OnFirstTouch, FromTheStart };

template <class T> class ZeroedPages {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                  "entries are plain bytes, all zero at first");

public:
    static constexpr size_t kOwnPagesFrom = 64 * 1024;

    explicit ZeroedPages(size_t count, Residency residency = Residency::OnFirstTouch) : count_(count) {
        if (count == 0) return;
        void* p = ownPages()
                      ? mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : std::calloc(count, sizeof(T));
        if (!p || p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<T*>(p);
        if (ownPages()) showPagesToLeakChecker(data_, bytes());
        if (residency == Residency::FromTheStart) makeResident();
    }
    ~ZeroedPages() {
        if (!data_) return;
        if (!ownPages()) {
            std::free(data_);
            return;
        }
        hidePagesFromLeakChecker(data_, bytes());
        munmap(data_, bytes());
    }
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;

    // Makes every page writable memory, changing no entry, so that no later use takes a page's
    // first-touch fault; on a thread that may fault, also while another thread fills the table.
    // Once only.
    void makeResident() {
        if (!data_ || resident_) return;
        resident_ = true;
        const uintptr_t begin = reinterpret_cast<uintptr_t>(data_), end = begin + bytes();
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        // The kernel faults the pages in without an access of ours, which a thread writing an entry
        // meanwhile would race with.
        const uintptr_t first = begin & ~(page - 1), last = (end + page - 1) & ~(page - 1);
        if (madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0) return;
        // Before Linux 5.14: each page written once. A read would map the shared zero page and
        // leave the write fault for later; calloc's fresh pages are as lazy as the table's own.
        auto* bytes0 = reinterpret_cast<unsigned char*>(data_);
        __atomic_fetch_or(bytes0, static_cast<unsigned char>(0), __ATOMIC_RELAXED);
        for (uintptr_t at = (begin + page) & ~(page - 1); at < end; at += page)
            __atomic_fetch_or(bytes0 + (at - begin), static_cast<unsigned char>(0), __ATOMIC_RELAXED);
    }

    T* get() const { return data_; }
    T* data() const { return data_; }
    T& operator[](size_t i) const { return data_[i]; }
    size_t size() const { return count_; }

private:
    size_t bytes() const { return count_ * sizeof(T); }
    bool ownPages() const { return bytes() >= kOwnPagesFrom; }

    size_t count_;
    T* data_ = nullptr;
    bool resident_ = false;
};
