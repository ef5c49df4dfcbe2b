#include "plugin/FlightRecorder.h"

#include "base/OnceThread.h"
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

// The prefault's thread; joined at detach, or at the process's end, before anything it touches
// could go (it touches only the ring, which is static data).
Ardent::Threading::OnceThread& prefaultThread() {
    static Ardent::Threading::OnceThread thread;
    return thread;
}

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
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        const uintptr_t begin = reinterpret_cast<uintptr_t>(gRing), end = begin + sizeof gRing;
        // Every page in one call first: faulted one by one they cost a quarter of a second in a
        // loaded virtual machine. The pages at either end are the static data's too, writable
        // like the ring; made, not written.
        const uintptr_t first = begin & ~(page - 1), last = (end + page - 1) & ~(page - 1);
        madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
        // A virtual machine may still trap each page's first write, so each is written too,
        // through a record's flags (which every log writes atomically as well): or-ing nothing
        // changes no byte, and logs may run meanwhile.
        for (uint32_t i = 0; i < kFlightRecords;) {
            std::atomic_ref<uint32_t>(gRing[i].flags).fetch_or(0, std::memory_order_relaxed);
            const uintptr_t nextPage = (reinterpret_cast<uintptr_t>(&gRing[i].flags) & ~(page - 1)) + page;
            // The first record whose flags lie on the next page.
            const uintptr_t offset = nextPage - begin;
            uint32_t next = uint32_t(offset / sizeof(FlightRecord));
            if (next * sizeof(FlightRecord) + offsetof(FlightRecord, flags) < offset) ++next;
            i = next > i ? next : i + 1;
        }
        return true;
    }();
    (void)done;
}

void flightRecorderPrefaultAhead() {
    prefaultThread().startOnce([] { flightRecorderPrefault(); }, [] { flightRecorderPrefault(); });
}

void flightRecorderPrefaultJoin() {
    prefaultThread().join();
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
