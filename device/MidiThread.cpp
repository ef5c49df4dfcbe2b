/*
 * Carries MIDI input from the ring lent to the driver to the receiver on a thread of its own.
 * start() attaches the ring before it makes the thread; stop() clears the running flag, detaches
 * the ring, wakes the thread and waits for it. In the thread an inner loop drains packets while
 * the ring stays attached, and an outer one looks the device up again and reattaches after the
 * driver let the ring go.
 */
#include "device/MidiThread.h"

#include "device/DataPipeReader.h"
#include "device/HVAsioDriver.h"
#include "device/HVDeviceManager.h"
#include "device/HVWinDevice.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"

#include <atomic>
#include <cstring>

namespace {
// The most the driver delivers at once; a transfer that does not fit is held by the driver.
constexpr uint32_t kLargestTransfer = 1024;
} // namespace

// The stopped event is manual-reset and starts signalled, since no thread runs yet; the data event
// resets itself when a wait takes it.
MidiThread::MidiThread(MidiReceiver* receiver, HVAsioDriver* driver)
    : mStoppedEvent(CreateEventA(nullptr, TRUE, TRUE, nullptr)), mDataEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      mReceiver(receiver), mDriver(driver) {}

MidiThread::~MidiThread() {
    stop();
    if (mStoppedEvent) CloseHandle(mStoppedEvent);
    if (mDataEvent) CloseHandle(mDataEvent);
}

HVWinDevice* MidiThread::holdCurrentDevice() const {
    HVDeviceManager* manager = mDriver ? mDriver->deviceManager() : nullptr;
    // Spans the lookup and the added reference, so the device cannot be freed between the two.
    HVDeviceManager::Reading reading(manager);
    return manager ? manager->holdCurrentDevice() : nullptr;
}

bool MidiThread::attach(HVWinDevice* device) {
    // Made at the first start: a client whose unit another holds never reads MIDI.
    if (!mRing) mRing = std::make_unique<DataPipeReaderRing>();
    // A ring lent before may still carry its detached mark, which would end the polling loop at
    // once.
    std::memset(mRing.get(), 0, sizeof *mRing);
    if (!initReaderRing(*mRing, sizeof mRing->data)) return false;
    mRing->event = reinterpret_cast<uintptr_t>(mDataEvent);
    return device->attachMidiReader(mRing.get(), sizeof *mRing);
}

bool MidiThread::start(uint32_t& inPacketSize, uint32_t& outPacketSize) {
    inPacketSize = outPacketSize = 0;
    if (mRunning.load()) return false;
    HVWinDevice* device = holdCurrentDevice();
    if (!device) return false;
    const bool started = startWith(device, inPacketSize, outPacketSize);
    device->release();
    return started;
}

bool MidiThread::startWith(HVWinDevice* device, uint32_t& inPacketSize, uint32_t& outPacketSize) {
    inPacketSize = device->getMidiInPacketSize();
    outPacketSize = device->getMidiOutPacketSize();
    if (!attach(device) || !mReceiver) return false;
    // Set before the thread exists, because its loop tests the flag first and would end if it ran
    // earlier.
    mRunning.store(true);
    ResetEvent(mStoppedEvent);
    DWORD id = 0;
    mThread = CreateThread(nullptr, 0, PollMidiInput, this, 0, &id);
    if (!mThread) {
        mRunning.store(false);
        SetEvent(mStoppedEvent);
        device->detachMidiReader();
        return false;
    }
    mThreadId.store(id);
    return true;
}

void MidiThread::stop() {
    // The exchange lets one of several callers do the teardown; the others, and a stop without a
    // start, return here.
    if (!mRunning.exchange(false)) return;
    if (HVWinDevice* device = holdCurrentDevice()) {
        device->detachMidiReader();
        device->release();
    }
    // The thread wakes within its 100 ms wait; the ring and the receiver stay until it ended.
    SetEvent(mDataEvent);
    if (mThread) {
        // On the MIDI thread itself this wait would never end.
        if (mThreadId.load() != GetCurrentThreadId()) WaitForSingleObject(mThread, INFINITE);
        CloseHandle(mThread);
    }
    mThread = nullptr;
    mThreadId.store(0);
}

uint32_t MidiThread::PollMidiInput(void* self) {
    auto* t = static_cast<MidiThread*>(self);
    // Held while read: the manager may let the device go meanwhile.
    HVWinDevice* device = t->holdCurrentDevice();
    while (device && t->mReceiver && device->rearmMidiRead()) {
        bool detached = false;
        while (t->mRunning.load() && t->mReceiver) {
            const DWORD r = WaitForSingleObject(t->mDataEvent, 100);
            if (r == WAIT_ABANDONED) break;
            if (r != WAIT_OBJECT_0 && r != WAIT_TIMEOUT) continue;
            if (std::atomic_ref<uint32_t>(t->mRing->detached).load() != 0) {
                detached = true;
                break;
            }
            uint32_t held = 0, free = 0;
            readerRingFill(*t->mRing, held, free);
            bool full = false;
            while (held >= 4) {
                // Judged before each packet is taken: with more than the ring's size less 1028
                // bytes held, a transfer of 1024 may not have fitted.
                full = full || held > sizeof t->mRing->data - kLargestTransfer - 4;
                if (readReaderRing(*t->mRing, t->mPacket, 4) != 4) break;
                uint32_t word;
                std::memcpy(&word, t->mPacket, 4);
                t->mReceiver->midiReceived(&word, 4);
                readerRingFill(*t->mRing, held, free);
            }
            // A ring this full may have made the driver hold a transfer and stop reading.
            if (full) device->resumeMidiRead();
        }
        if (!t->mRunning.load() || !detached) break;
        Sleep(10);
        // The old reference goes before the lookup; if that finds nothing, `device` is null and
        // the release after the loop is skipped.
        device->release();
        device = t->holdCurrentDevice();
        if (!device) break;
        Sleep(10);
        if (!t->attach(device)) break;
    }
    if (device) device->release();
    SetEvent(t->mStoppedEvent);
    return 0;
}
