// The driver object's future() over records from anywhere: control records and stream format
// requests as a client hands them in, with a virtual unit selected behind the real driver. Nothing
// may be read or written outside the record, whatever its fields say, and a refused record is
// answered with an error.
//
// Input: byte 0 chooses the selector (bits 0-1: 0 and 1 a control record, 2 a stream format
// request, 3 another selector from byte 1); unless bit 7 is set, a control record's size field is
// made 816 so that most inputs reach their command. The rest is the record, zero-padded to its size
// and held in a buffer of exactly that size. With bit 6 set the input is the host's buffer set-up
// instead: channel infos asked for (byte 1 of them, 8 bytes each: channel, direction), then the
// stream buffers made for infos of the rest (8 bytes each: direction, channel) with the buffer
// size byte 2 gives, each array held in exactly its size, then disposed of.
//
// The machine runs on the virtual clock: each call runs on the driver object's own thread while
// this one moves time on, because some commands wait for the unit.
#include "device/HVAsioDriver.h"
#include "device/HVDeviceManager.h"
#include "device/HVWinDevice.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzRoot.h"
#include "fuzz/FuzzWarmUp.h"
#include "platform/clock/Clock.h"
#include "platform/usb/Machine.h"
#include "sim/Synthesizer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The machine, one unit, and a thread that owns the driver object and runs calls on it.
class Rig {
public:
    Rig() {
        platform::Machine::get().bus().plug(std::make_shared<sim::Synthesizer>(sim::UnitConfig{}));
        run(200ms);
        mThread = platform::startRegisteredThread([this] { loop(); });
        onThread([this] {
            mDriver = new HVAsioDriver();
            mDriver->init(nullptr);
            if (HVWinDevice* unit = mDriver->deviceManager()->deviceAt(0))
                mDriver->deviceManager()->selectDevice(unit, false);
        });
    }
    void shutdown() {
        onThread([this] {
            delete mDriver;
            mDriver = nullptr;
        });
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mQuit = true;
        }
        mWake.notifyAll();
        mThread.join();
        mClock.clock().settle();
        platform::Machine::shutdown();
    }
    HVAsioDriver* driver() { return mDriver; }

    // Runs `job` on the driver's thread and moves time on until it returns (at most 30 virtual s).
    void onThread(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mJob = std::move(job);
            mDone = false;
        }
        mWake.notifyAll();
        mClock.clock().settle();
        for (int i = 0; i < 3000 && !done(); ++i) {
            mClock.clock().advance(10ms);
            mClock.clock().settle();
        }
        while (!done())
            mClock.clock().advance(10ms);
    }

private:
    bool done() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDone;
    }
    void run(std::chrono::milliseconds d) {
        mClock.clock().settle();
        for (auto t = 0ms; t < d; t += 10ms) {
            mClock.clock().advance(10ms);
            mClock.clock().settle();
        }
    }
    void loop() {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mWake.wait(lock, [this] { return mJob || mQuit; });
            if (mJob) {
                auto job = std::move(mJob);
                mJob = nullptr;
                lock.unlock();
                job();
                lock.lock();
                mDone = true;
                continue;
            }
            return;
        }
    }

    platform::Clock::VirtualScope mClock;
    std::thread mThread;
    std::mutex mMutex;
    platform::CondVar mWake;
    std::function<void()> mJob;
    bool mDone = true;
    bool mQuit = false;
    HVAsioDriver* mDriver = nullptr;
};

Rig& rig() {
    static Rig* r = [] {
        fuzzing::usePrivateRoot("fuzz_asio_future");
        fuzzing::fillBoundedCaches("fuzz_asio_future");
        auto* created = new Rig;
        std::atexit([] { rig().shutdown(); });
        return created;
    }();
    return *r;
}

void bufferSwitch(void*, int32_t, int32_t) {}
void rateChanged(void*, double) {}
int64_t message(void*, int32_t, int32_t, void*, double*) {
    return 0;
}
ASIOTime* switchWithTime(void*, ASIOTime* time, int32_t, int32_t) {
    return time;
}

int32_t word(const uint8_t* at) {
    int32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void setUpBuffers(Rig& r, const uint8_t* data, size_t size) {
    int32_t inputs = 0, outputs = 0;
    r.onThread([&] { r.driver()->getChannels(inputs, outputs); });
    size_t at = 3;
    for (uint8_t n = data[1] % 8; n > 0 && at + 8 <= size; --n, at += 8) {
        auto info = std::make_unique<ASIOChannelInfo>();
        info->channel = word(data + at);
        info->isInput = word(data + at + 4);
        ASIOError e = ASE_OK;
        r.onThread([&] { e = r.driver()->getChannelInfo(info.get()); });
        if (e != ASE_OK) continue;
        const int32_t count = info->isInput ? inputs : outputs;
        fuzzing::check(info->channel >= 0 && info->channel < count);
        fuzzing::check(std::memchr(info->name, 0, sizeof info->name) != nullptr);
    }
    const size_t count = std::min<size_t>((size - std::min(size, at)) / 8, 64);
    auto infos = std::make_unique<ASIOBufferInfo[]>(count);
    for (size_t i = 0; i < count; ++i) {
        infos[i].isInput = word(data + at + 8 * i);
        infos[i].channelNum = word(data + at + 8 * i + 4);
    }
    static HostCallbacks callbacks{nullptr, bufferSwitch, rateChanged, message, switchWithTime};
    const int32_t bufferSize = int32_t(data[2]) * 16 - 16;
    r.onThread([&] {
        r.driver()->createStreamBuffers(count ? infos.get() : nullptr, int32_t(count), bufferSize,
                                        &callbacks);
        r.driver()->disposeBuffers();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Rig& r = rig();
    if (data[0] & 0x40) {
        if (size >= 3) setUpBuffers(r, data, size);
        return 0;
    }
    const uint8_t kind = data[0] & 3;
    ASIOLong selector = kAsioControlRecord;
    size_t recordSize = sizeof(ControlRecord);
    if (kind == 2) {
        selector = kAsioApplyIoFormat;
        recordSize = sizeof(IoFormatRequest);
    } else if (kind == 3) {
        selector = data[1] % 20; // the published selectors and their neighbours
    }
    // Exactly the record's size on the heap, so that a read past it is caught.
    auto record = std::make_unique<uint64_t[]>((recordSize + 7) / 8);
    auto* bytes = reinterpret_cast<uint8_t*>(record.get());
    std::memset(bytes, 0, recordSize);
    std::memcpy(bytes, data + 2, std::min(size - 2, recordSize));
    if (kind < 2 && !(data[0] & 0x80)) reinterpret_cast<ControlRecord*>(bytes)->size = ControlRecord::kSize;
    r.onThread([&] { r.driver()->future(selector, bytes); });
    return 0;
}
