/*
 * Guards the list operations below with a reader/writer spin lock kept in one atomic counter. Each
 * method builds a scope guard, Reader or Writer, then works on the unlocked base list. Threads
 * that find the lock taken yield and retry, and the guards report waits and acquisitions to the
 * spin watch.
 */
#include "driver/stream/StreamingFileList.h"

#include "platform/clock/SpinWatch.h"
#include "platform/kernel/Ke.h"

#include <thread>

class StreamingFileList::Writer {
public:
    explicit Writer(const StreamingFileList& list) : mList(list) {
        // At DISPATCH_LEVEL the scheduler cannot preempt the writer on this processor, which keeps
        // the time readers spin on -1 short.
        KeRaiseIrql(DISPATCH_LEVEL, &mOld);
        int32_t expected = 0;
        bool waited = false;
        while (!mList.mState.compare_exchange_weak(expected, -1, std::memory_order_acquire,
                                                  std::memory_order_relaxed)) {
            if (!waited && expected != 0) platform::spin::report(platform::spin::Event::Waited);
            waited = waited || expected != 0;
            // The failed exchange stored the state it found here. Without the reset, a count of 2
            // would be expected next and replaced by -1 under two readers.
            expected = 0;
            std::this_thread::yield();
        }
        platform::spin::report(platform::spin::Event::Taken);
    }
    ~Writer() {
        mList.mState.store(0, std::memory_order_release);
        KeLowerIrql(mOld);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

private:
    const StreamingFileList& mList;
    KIRQL mOld = PASSIVE_LEVEL;
};

StreamingFileList::Reader::Reader(const StreamingFileList& list) : mList(list) {
    int32_t state = mList.mState.load(std::memory_order_relaxed);
    bool waited = false;
    for (;;) {
        if (state < 0) {
            if (!waited) platform::spin::report(platform::spin::Event::Waited);
            waited = true;
            std::this_thread::yield();
            state = mList.mState.load(std::memory_order_relaxed);
            continue;
        }
        // A waiting writer leaves no mark in the state, so a nested reader still gets in (1
        // becomes 2).
        if (mList.mState.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
            platform::spin::report(platform::spin::Event::Taken);
            return;
        }
    }
}

StreamingFileList::Reader::~Reader() {
    mList.mState.fetch_sub(1, std::memory_order_release);
}

bool StreamingFileList::add(HVDeviceFile* file) {
    Writer guard(*this);
    return ObjectList::add(file);
}

HVDeviceFile* StreamingFileList::remove(HVDeviceFile* file) {
    Writer guard(*this);
    return static_cast<HVDeviceFile*>(ObjectList::remove(file));
}

void StreamingFileList::releaseAll() {
    Writer guard(*this);
    ObjectList::releaseAll();
}

bool StreamingFileList::contains(const HVDeviceFile* file) const {
    Reader guard(*this);
    return ObjectList::contains(file);
}

int32_t StreamingFileList::count() const {
    Reader guard(*this);
    return ObjectList::count();
}

// The guard ends with the return: a caller that keeps using the file needs its own Reader around
// the call.
HVDeviceFile* StreamingFileList::firstOtherThan(const HVDeviceFile* file) const {
    Reader guard(*this);
    for (int32_t i = 0; i < ObjectList::count(); ++i)
        if (at(i) != file) return at(i);
    return nullptr;
}
