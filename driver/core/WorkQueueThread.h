// The device's worker: a system thread that runs, at PASSIVE_LEVEL and in the order posted, the
// one-byte work codes that completion routines and the DPC cannot carry out at DISPATCH_LEVEL.
// Posts come from any context up to DISPATCH_LEVEL; a spin lock makes them one producer of the
// byte FIFO, whose one consumer is the thread.
#pragma once

#include "driver/core/ByteFifo.h"
#include "platform/kernel/Ke.h"

#include <atomic>
#include <cstdint>

// Work codes (codes 0-2 and values above 7 are ignored by the handler).
enum WorkCode : uint8_t {
    WORK_TIMED_CALL_ATTACH_MME = 3,
    WORK_RESET_MIDI_IN_PIPE = 4,
    WORK_RESTART_STREAM = 5,
    WORK_RESET_REQUEST_TO_DEVICE = 6,
    WORK_STOP_STREAM_AFTER_HW_ERROR = 7,
};

class WorkQueueThread {
public:
    using Handler = void (*)(uint8_t code, void* context);

    // PASSIVE_LEVEL only (else false): clears the record, sets up the FIFO and the event and starts
    // the thread; false when it cannot be created (no thread then).
    bool start(Handler handler, void* context);
    // Queues one code: false while stopping, without a thread, or when 256 codes wait already.
    bool post(uint8_t code);
    // Nothing without a thread; else stops it and waits for it (codes still queued are dropped).
    void stop();
    bool isRunning() const { return mThread != nullptr; }

    // For the handler: takes `mutex` unless the worker is told to stop first (then false and the
    // mutex is not held), so that a stop under that mutex never waits for a handler waiting on it.
    bool acquireUnlessStopping(PKMUTEX mutex);

private:
    static void threadMain(PVOID context);
    void loop();

    Handler mHandler = nullptr;
    PKTHREAD mThread = nullptr;
    HANDLE mThreadHandle = nullptr;
    std::atomic<uint8_t> mStop{0};
    KEVENT mEvent{};
    void* mContext = nullptr;
    ByteFifo256 mFifo;
    KSPIN_LOCK mPostLock = 0;
};
