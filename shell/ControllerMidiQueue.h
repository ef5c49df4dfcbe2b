// Short MIDI messages the host's user-interface thread produces (pressure, pitch-bend and control
// change parameters), waiting for the audio thread, which moves them into the event list at its next
// process call. With this hand-over only the audio thread adds to the event list, so its adds never
// find the list busy. Producers take a lock among themselves; the audio thread never waits: the
// slot is complete before the write index moves (release), and a drain reads up to the index it
// acquired. A full queue refuses the message.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

class ControllerMidiQueue {
public:
    static constexpr uint32_t kCapacity = 256;

    struct Message {
        uint8_t bytes[3];
        uint8_t count;
    };

    // False when the queue is full or count is not 1 to 3.
    bool push(const uint8_t* bytes, int count) {
        if (count < 1 || count > 3) return false;
        std::lock_guard<std::mutex> guard(producers_);
        const uint32_t write = write_.load(std::memory_order_relaxed);
        if (write - read_.load(std::memory_order_acquire) >= kCapacity) return false;
        Message& m = slots_[write % kCapacity];
        m = Message{{0, 0, 0}, static_cast<uint8_t>(count)};
        for (int i = 0; i < count; ++i)
            m.bytes[i] = bytes[i];
        write_.store(write + 1, std::memory_order_release);
        return true;
    }

    // Hands every waiting message to take, oldest first. One consumer at a time.
    template <class Take> void drain(Take take) {
        uint32_t read = read_.load(std::memory_order_relaxed);
        const uint32_t write = write_.load(std::memory_order_acquire);
        for (; read != write; ++read)
            take(slots_[read % kCapacity]);
        read_.store(read, std::memory_order_release);
    }

private:
    std::array<Message, kCapacity> slots_{};
    std::atomic<uint32_t> write_{0};
    std::atomic<uint32_t> read_{0};
    std::mutex producers_;
};
