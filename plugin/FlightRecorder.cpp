#include "plugin/FlightRecorder.h"

#include "platform/win32/Handles.h"
#include "platform/win32/Time.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace Ardent::Issues {

namespace {

// Zero at load, like the rest of the static data.
FlightRecord gRing[kFlightRecords];
std::atomic<uint32_t> gIndex{0};

} // namespace

FlightRecord* flightRecorderRing() {
    return gRing;
}

uint32_t flightRecorderIndex() {
    return gIndex.load(std::memory_order_acquire);
}

const FlightHeader& flightRecorderHeader() {
    static const FlightHeader header = [] {
        LARGE_INTEGER frequency{};
        QueryPerformanceFrequency(&frequency);
        return FlightHeader{16, 0, frequency.QuadPart};
    }();
    return header;
}

void flightRecorderPrefault() {
    static const bool done = [] {
        auto* bytes = reinterpret_cast<unsigned char*>(gRing);
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        const uintptr_t begin = reinterpret_cast<uintptr_t>(bytes), end = begin + sizeof gRing;
        // An atomic or of nothing writes the page without changing a byte a log may be writing.
        __atomic_fetch_or(bytes, static_cast<unsigned char>(0), __ATOMIC_RELAXED);
        // The whole pages between are made in one call first: faulted one by one they cost the
        // host's thread a quarter of a second in a loaded virtual machine. A virtual machine may
        // still trap each page's first write, so each is written too (a third of the time then).
        const uintptr_t first = (begin + page - 1) & ~(page - 1), last = end & ~(page - 1);
        if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
        for (uintptr_t at = first; at < end; at += page)
            __atomic_fetch_or(bytes + (at - begin), static_cast<unsigned char>(0), __ATOMIC_RELAXED);
        return true;
    }();
    (void)done;
}

void flightRecorderLog(uint32_t id, int32_t intValue, float floatValue, const void* payload, uint32_t flags) {
    uint32_t index = gIndex.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = (index + 1) % kFlightRecords;
    } while (!gIndex.compare_exchange_weak(index, next, std::memory_order_acq_rel, std::memory_order_relaxed));

    FlightRecord& record = gRing[next];
    std::atomic_ref<uint32_t>(record.flags).store(kFlightFilling, std::memory_order_relaxed);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    record.counter = counter.QuadPart;
    const uint32_t process = GetCurrentProcessId();
    record.processId = process;
    record.processId2 = process;
    record.id = id;
    record.floatValue = floatValue;
    record.intValue = intValue;
    if (payload && (flags & kFlightBinaryPayload)) {
        std::memcpy(record.payload, payload, sizeof record.payload);
    } else if (payload) {
        const char* text = static_cast<const char*>(payload);
        size_t n = 0;
        while (n < kFlightTextMax && text[n])
            ++n;
        std::memcpy(record.payload, text, n);
        std::memset(record.payload + n, 0, kFlightTextMax - n);
    } else {
        record.payload[0] = 0;
    }
    std::atomic_ref<uint32_t>(record.flags).store(flags, std::memory_order_release);
}

} // namespace Ardent::Issues
