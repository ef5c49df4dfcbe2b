// Host parameter values between the host's threads and the holder of the process lock. A host may
// set and read parameters on its audio thread, which never waits for the message thread, while the
// message thread works on the synth model (decoding what the unit sends) under the process lock.
// So a value set there waits here, one word per host index: the last value set and how many sets it
// stands for (the model counts echoes per set). A holder of the lock takes the waiting values off
// and applies them to the model; it also leaves here the value each watched index shows, which is
// what a read answers while the lock is busy. Every operation is lock-free.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class HostParameterValues {
public:
    // Indices 0..slots-1; every one shows `initial` until shown otherwise.
    HostParameterValues(int slots, float initial);
    HostParameterValues(const HostParameterValues&) = delete;
    HostParameterValues& operator=(const HostParameterValues&) = delete;

    int size() const { return slots_; }

    // Any thread: the value waits for the next apply, replacing one still waiting at the index
    // (counted). False for an index outside the slots (nothing waits then).
    bool put(int index, float value);
    // Any thread: the value waiting at the index, else the one it shows; `outside` for an index
    // outside the slots.
    float read(int index, float outside) const;
    bool isWaiting(int index) const;

    // The holder of the process lock: takes every waiting value off its index, then calls
    // apply(index, value, sets) once for each, in index order. A value put while this runs waits
    // for the next apply.
    void applyWaiting(const std::function<void(int index, float value, uint32_t sets)>& apply);

    // Any thread: reads of the index are to be kept current by show (nothing outside the slots).
    void watch(int index);
    // The holder of the process lock: calls value(index) for every watched index and shows the
    // result, unless a value waits there.
    void showWatched(const std::function<float(int index)>& value);
    // The holder of the process lock: the index shows the value, unless a value waits there.
    void show(int index, float value);

private:
    static constexpr int kBitsPerWord = 64;

    int slots_;
    int words_;
    // Low 32 bits: the value's bits; high 32: the sets waiting (0: the value is the one shown).
    std::unique_ptr<std::atomic<uint64_t>[]> values_;
    // One bit per index: a value may wait there; read on every apply.
    std::unique_ptr<std::atomic<uint64_t>[]> waiting_;
    // One bit per index: the host reads it.
    std::unique_ptr<std::atomic<uint64_t>[]> watched_;
};
