// What the host holds of each parameter: the value it set last, or the one it was told last. The
// plug-in compares the parameters with it on its poll and tells the host of every value that
// changed without the host (the unit's panel, MIDI, a linked parameter, a loaded sound), so that a
// host that saves or automates from its own copy never writes a stale value back. Any thread may
// set a value; no operation waits.
#pragma once

#include <atomic>
#include <memory>

class HostCopy {
public:
    explicit HostCopy(int slots)
        : slots_(slots), values_(std::make_unique<std::atomic<float>[]>(static_cast<size_t>(slots))) {
        for (int i = 0; i < slots_; ++i)
            values_[i].store(0.0f, std::memory_order_relaxed);
    }
    HostCopy(const HostCopy&) = delete;
    HostCopy& operator=(const HostCopy&) = delete;

    int size() const { return slots_; }
    // Nothing outside the slots.
    void set(int index, float value) {
        if (index >= 0 && index < slots_) values_[index].store(value, std::memory_order_relaxed);
    }
    float get(int index) const {
        return index >= 0 && index < slots_ ? values_[index].load(std::memory_order_relaxed) : 0.0f;
    }

private:
    int slots_;
    std::unique_ptr<std::atomic<float>[]> values_;
};
