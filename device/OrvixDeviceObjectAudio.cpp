// The device object's audio period: minimal bodies so that the connection and the MIDI paths link
// and run (host block accounting with its MIDI tick, silence to the host, the latency figures and
// the converters). The audio period's own implementation replaces this file whole.
#include "device/OrvixDeviceObject.h"

#include "platform/win32/Time.h"

#include <algorithm>
#include <cstring>

void OrvixDeviceObject::bufferSwitch(int32_t index, uint32_t position) {
    mBufferSwitches.fetch_add(1, std::memory_order_relaxed);
    if (!mConvertersReady.load(std::memory_order_acquire)) {
        mPeriodsSkipped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (index < 0 || index > 1 || !mInputBuffers[index][0]) return;
    if (mResyncPending.exchange(false)) {
        mExpectedPosition = position;
        mSyncSeen = true;
    }
    mPeriodsProcessed.fetch_add(1, std::memory_order_relaxed);
    mExpectedPosition = position + static_cast<uint32_t>(mUSBBlockSize);
}

void OrvixDeviceObject::process(const float* const*, float** outputs, int frames, bool, bool) {
    if (frames <= 0) return;
    mLastProcessTick.store(GetTickCount(), std::memory_order_relaxed);
    mIdle = false;
    sendPartLatencyMessages();
    if (mCollectedHostFrames + frames >= mVSTBlockSize) {
        midiTick();
        mCollectedHostFrames -= mVSTBlockSize;
        mHostBlockCompleted = true;
    } else {
        mHostBlockCompleted = false;
    }
    mCollectedHostFrames += frames;
    if (outputs)
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
}

void OrvixDeviceObject::prepareProcess(bool) {}

int OrvixDeviceObject::getInternalDelay() {
    if (mUSBBlockSize == 0) mUSBBlockSize = oc_getBuffersize(this);
    const int block = ioBlockSize > 0 ? ioBlockSize : mVSTBlockSize;
    return static_cast<int>(double(block) * mDeviceRate / mHostRate) + 2 * mUSBBlockSize + 256;
}

int OrvixDeviceObject::getInitialDelay() {
    const int d = getInternalDelay();
    initialDelay = d;
    mTimestampLatency = d + mLuxuryLatencyOffset;
    if (mLuxuryLatencyOffset == 0) return 2 * mUSBBlockSize;
    return static_cast<int>(double(d + mLuxuryLatencyOffset) * mHostRate / mDeviceRate);
}

void OrvixDeviceObject::createConverters() {
    if (!mRebuildConverters) return;
    mConvertersReady.store(false, std::memory_order_release);
    std::vector<std::unique_ptr<CSampleRateConverter>> inputs, outputs;
    std::unique_ptr<CSampleRateConverter> reference;
    if (requestedOutputs >= 1) {
        for (int i = 0; i <= requestedOutputs; ++i) {
            auto converter = std::make_unique<CSampleRateConverter>();
            converter->setInterpolate(mUseSampleRateConverter);
            converter->setDelay(initialDelay);
            converter->resync();
            if (i < requestedOutputs)
                inputs.push_back(std::move(converter));
            else
                reference = std::move(converter);
        }
    }
    mInputConverters = std::move(inputs);
    mReferenceConverter = std::move(reference);
    numOutputs = static_cast<int>(mInputConverters.size());
    if (requestedInputs >= 1) {
        const int delay = std::max(6 * mUSBBlockSize + 64, 256);
        for (int i = 0; i < requestedInputs; ++i) {
            auto converter = std::make_unique<CSampleRateConverter>();
            converter->setInterpolate(mUseSampleRateConverter);
            converter->setDelay(delay);
            converter->resync();
            outputs.emplace_back(std::move(converter));
        }
    }
    mOutputConverters = std::move(outputs);
    numInputs = static_cast<int>(mOutputConverters.size());
    mRebuildConverters = false;
    mConvertersReady.store(!mInputConverters.empty(), std::memory_order_release);
}

void OrvixDeviceObject::freeConverters() {
    mConvertersReady.store(false, std::memory_order_release);
    mInputConverters.clear();
    mReferenceConverter.reset();
    mOutputConverters.clear();
}

void OrvixDeviceObject::reinitConverters() {}

void OrvixDeviceObject::checkConverterFills() {}

void OrvixDeviceObject::scheduleTimestampReset(int ms, int waitMs) {
    mSamplesSinceReset = 0;
    mAwaitingSpike = false;
    mResetCountdown = static_cast<int32_t>(ms * double(mHostRate) * 0.001);
    mSpikeWaitLimit = static_cast<int32_t>(waitMs * double(mHostRate) * 0.001);
    mResetScheduled = true;
}

void OrvixDeviceObject::sendTimestampResetWhenQuiet(int32_t) {}

void OrvixDeviceObject::findTimestampSpike(int32_t*, int32_t*, int32_t) {}
