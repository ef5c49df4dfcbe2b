// Host synchronisation: once per audio block the host's time information becomes the unit's tempo,
// transport, song position, clock phase and MIDI clock bytes placed at sample-exact times in the
// device's MIDI output, and the latency compensation follows the transport.
//
// Everything here runs on the host's audio thread.
#include "plugin/CVSTPlugIn.h"

#include "model/DeviceObjectInterface.h"
#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/RemoteDevice.h"
#include "platform/win32/Time.h"
#include "plugin/FlightRecorder.h"
#include "plugin/PlugInProcess.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kQuarterOffset = 256.0;
constexpr double kSampleOffset = 200000.0;
constexpr uint32_t kPauseMs = 40;
constexpr uint32_t kSensingMs = 300;
constexpr uint32_t kSyncEventFlags = 0x18;
constexpr double kMinTempo = 1.0;
constexpr double kMaxTempo = 999.0;

// Integer part toward zero, held to what an int carries.
int integerPart(double x) {
    if (!std::isfinite(x)) return 0;
    const double t = std::trunc(x);
    if (t <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (t >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(t);
}

bool usableTempo(double bpm) {
    return std::isfinite(bpm) && bpm >= kMinTempo && bpm <= kMaxTempo;
}

} // namespace

void CVSTPlugIn::setTempo(double bpm) {
    tempo_ = bpm;
    clocksPerSecond_ = static_cast<float>(bpm * 0.4);
    samplesPerClock_ = getSampleRate() / clocksPerSecond_;
    tempoChanged_ = true;
}

void CVSTPlugIn::syncToHost() {
    clockGuard_ = false;
    VstTimeInfo info{};
    if (const VstTimeInfo* host = getTimeInfo(kTimeInfoMask)) info = *host;
    Ardent::Issues::flightRecorderLog(Ardent::Issues::kHostSyncEvent, info.flags, static_cast<float>(info.ppqPos),
                                      nullptr, kSyncEventFlags);
    bool force = (info.flags & kVstTransportChanged) != 0;
    bool tempoForce = false;

    const uint32_t now = GetTickCount();
    // Blocks longer than the pause time follow each other without a pause between them.
    const double hostRate = getSampleRate();
    const uint32_t blockMs =
        hostRate > 0 ? static_cast<uint32_t>(2000.0 * std::max<VstInt32>(blockSize, 0) / hostRate) : 0;
    if (!renderTickValid_ || now - lastRenderTick_ > std::max(kPauseMs, blockMs)) {
        force = true;
        tempoForce = true;
        lastRenderTick_ = now;
        renderTickValid_ = true;
    }

    CDeviceObjectInterface* device = model_ ? model_->getDeviceObject() : nullptr;
    const bool offlineNow = getCurrentProcessLevel() == kVstProcessLevelOffline;
    if (offline_ && !offlineNow) {
        force = true;
        tempoForce = true;
    }
    offline_ = offlineNow;
    // Before the block's events are routed: a note of a host offline from its first block is
    // already muted and seen.
    if (model_) model_->setOfflineRendering(offlineNow);
    if (device) device->prepareProcess(offlineNow);

    bool mayResync = true;
    if (checkDevicePeriod_ && device) mayResync = device->hasHostBlockCompleted();

    if (!newBlock_) return;
    newBlock_ = false;

    const double samplePosition = std::isfinite(info.samplePos) ? info.samplePos : 0.0;
    previousExpectedSample_ = expectedSample_;
    expectedSample_ = samplePosition + kSampleOffset;

    if (info.flags & kVstTempoValid) {
        // A tempo the clock cannot run at keeps the one in force.
        if (usableTempo(info.tempo) && (info.tempo != tempo_ || tempoForce)) setTempo(info.tempo);
    } else {
        setTempo(120.0);
    }

    const bool playing = (info.flags & kVstTransportPlaying) != 0;
    // A host that leaves the transport-changed flag out still starts and stops: the notes of its
    // start's first block are timed for a playing transport only once the start is taken.
    if (playing != playing_.load()) force = true;
    const double rate = getSampleRate();
    if ((info.flags & kVstPpqPosValid) && std::isfinite(info.ppqPos)) {
        previousExpectedQuarter_ = expectedQuarter_;
        eventOffsetQuarters_ = 0.0;
        eventOffsetSamples_ = 0;
        expectedQuarter_ = info.ppqPos + kQuarterOffset;
        const int latency = reportedDelay_.load(std::memory_order_relaxed);
        const double latencyQuarters = latency / rate * tempo_ / 60.0;
        if (!timeInfoCompensation_) {
            expectedSample_ += latency;
            expectedQuarter_ += latencyQuarters;
            if (eventCompensation_) {
                eventOffsetQuarters_ = -latencyQuarters;
                eventOffsetSamples_ = -latency;
            }
        } else if (!eventCompensation_) {
            eventOffsetQuarters_ = latencyQuarters;
            eventOffsetSamples_ = latency;
        }
        if (playing) {
            const double predicted = previousExpectedQuarter_ + previousBlockFrames_ / rate * tempo_ / 60.0;
            const double dQ = expectedQuarter_ - predicted;
            const double dS = expectedSample_ - (previousExpectedSample_ + previousBlockFrames_);
            if (mayResync && (dQ < -0.05 || dQ > 0.05 || dS < -128.0 || dS > 128.0)) {
                if (std::fabs(dQ * 24.0) >= 1.0) force = true;
                const double p = expectedQuarter_ * 24.0 + 1.0;
                nextClockPosition_ = static_cast<float>((std::trunc(p) - p) * samplesPerClock_ + samplesPerClock_);
            }
        }
        if (mayResync && previousExpectedQuarter_ > expectedQuarter_) force = true;
    }

    playing_ = playing;
    if (force || tempoChanged_) {
        if (playing) {
            const double p = expectedQuarter_ * 24.0;
            nextClockPosition_ = static_cast<float>((std::trunc(p + 1.0) - p) * samplesPerClock_ - 1.0);
            if (force) {
                if (!transportRunning_ && model_) model_->setTransportRunning(true);
                transportRunning_ = true;
                updateLatencyCompensation();
                updateTempoParameter();
                sendSongPosition();
                sendClockPhase();
            }
        } else if (transportRunning_) {
            if (model_) model_->setTransportRunning(false);
            const uint8_t stop = 0xFC;
            directDeviceSend(&stop, 1, 2);
            link_.sendAllSoundOff(2);
            allSoundOffPending_ = true;
            transportRunning_ = false;
            updateLatencyCompensation();
            updateTempoParameter();
        }
    }
    tempoChanged_ = false;
}

// On the audio thread: the parameter's listeners (the editor among them) run under the process
// lock, taken only when free at once; otherwise the next poll shows the tempo.
void CVSTPlugIn::updateTempoParameter() {
    const int position = integerPart(tempo_) - 63;
    if (!clockTempoParameter_ || position < 0 || position > 127) return;
    tempoPending_.store(position, std::memory_order_relaxed);
    Ardent::Threading::Lock* lock = PlugInProcess::lock();
    if (lock && !lock->tryEnter()) return;
    showPendingTempo();
    if (lock) lock->leave();
}

void CVSTPlugIn::showPendingTempo() {
    const int position = tempoPending_.exchange(-1, std::memory_order_relaxed);
    if (position >= 0 && clockTempoParameter_) clockTempoParameter_->setPosition(0, position, true);
}

// The song position and the clock phase go at the block's start, ahead of the next clock: the unit
// plays what it receives in order, so one stamped later in the block would hold back the block's
// earlier notes until then.
void CVSTPlugIn::sendSongPosition() {
    int s = integerPart(expectedQuarter_ * 4.0 + 1.0 / 6.0);
    if (s < 0) s = 0;
    const uint8_t message[3] = {0xF2, static_cast<uint8_t>(s & 0x7F), static_cast<uint8_t>((s >> 7) & 0x7F)};
    if (model_) model_->routeMidi(message, 3, true, 0, 2);
}

void CVSTPlugIn::sendClockPhase() {
    int64_t s = integerPart(expectedQuarter_ * 4.0 + 1.0 / 6.0);
    if (s < 0) s = 0;
    int64_t t = int64_t(integerPart(expectedQuarter_ * 24.0 + 1.0)) - 6 * s;
    if (t < 0) t = 0;
    const uint8_t message[11] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x00, 0x73, 0x00, 0x23, static_cast<uint8_t>(t & 0x7F),
                                 0xF7};
    directDeviceSend(message, sizeof message, 0);
}

void CVSTPlugIn::generateMidiClock(int limit) {
    // The loop needs a clock that moves forward by at least a sample.
    if (!std::isfinite(samplesPerClock_) || samplesPerClock_ < 1.0f) return;
    if (!std::isfinite(nextClockPosition_)) nextClockPosition_ = 0.0f;
    double position = nextClockPosition_;
    const double step = samplesPerClock_;
    CDeviceObjectInterface* device = model_ ? model_->getDeviceObject() : nullptr;
    while (std::trunc(position) < limit) {
        if (offline_ || suspended_) {
            if (!clockGuard_) {
                clockGuard_ = true;
                const uint32_t now = GetTickCount();
                if (now - lastSensingTick_ > kSensingMs) {
                    const uint8_t sensing = 0xFE;
                    directDeviceSend(&sensing, 1, 1);
                    lastSensingTick_ = now;
                }
            }
        } else if (device && !model_->getNotesMuted()) {
            static const uint8_t kClock = 0xF8;
            int time = integerPart(position);
            if (time < 1) time = 1;
            if (model_->deferParameterMessage(&kClock, 1, 2)) device->push(&kClock, 1, time, 2);
        }
        position += step;
    }
    nextClockPosition_ = static_cast<float>(position);
}

void CVSTPlugIn::directDeviceSend(const uint8_t* message, int length, int time) {
    if (!message || length <= 0 || !model_) return;
    const uint8_t status = message[0];
    const uint8_t kind = status & 0xF0;
    if (status >= 0x90 && status <= 0xEF && (status & 0x0F) >= modelRow_->partCount) return;
    if (CDeviceObjectInterface* device = model_->getDeviceObject()) {
        const bool muted = model_->getNotesMuted() && (kind == 0x80 || kind == 0x90 || status == 0xF8);
        if (!muted && model_->deferParameterMessage(message, length, 2))
            device->push(message, static_cast<uint32_t>(length), time, 2);
    }
    if (kind == 0x90) model_->seeHostNote();
    if (status >= 0xA0 && status <= 0xF0)
        model_->queueIncoming(message, length, 2);
}

void CVSTPlugIn::updateLatencyCompensation() {
    if (liveMode_ || !transportRunning_) {
        setLatencyCompensation(0);
        return;
    }
    // Without a device object its buffer counts as empty.
    const int deviceBuffer = model_ ? model_->getUSBBlockSize() : 0;
    const int delay = deviceBuffer + getOutputLatency() + 512 + 2 * (ioBlockSize_ > 0 ? ioBlockSize_ : blockSize);
    if (delay > 0) setLatencyCompensation(delay);
}

void CVSTPlugIn::setLatencyCompensation(VstInt32 samples) {
    // Whole hertz, as the device counts; a host's rate can be any float, so no int conversion of it.
    const double rate = std::trunc(static_cast<double>(getSampleRate()));
    if (!model_ || !(rate >= 1.0)) return;
    link_.setLatencyCompensation(integerPart(static_cast<double>(samples) * 1000.0 / rate));
}
