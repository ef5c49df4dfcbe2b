// MIDI through the synth model: every message from the host, the editor, the librarian and the
// unit passes routeMidi. Parameter messages that arise on the thread inside the host's processing
// call wait in the pending table (latest value per address) until the device object's MIDI fill
// collects them; what the unit sends is queued in the incoming ring and applied to the parameters
// on the timer.
#include "model/RemoteDevice.h"

#include "model/DeviceObjectInterface.h"
#include "model/MidiMessage.h"
#include "model/Parameter.h"
#include "model/RemoteTemplateStore.h"
#include "model/RepositoryInterface.h"
#include "model/SectionParameter.h"
#include "platform/clock/Clock.h"
#include "platform/win32/Thread.h"

#include <algorithm>
#include <cstring>

namespace {

// The incoming ring's port of a block of a state the parameters already show.
constexpr int32_t kShownStatePort = -2;

// How long an edit buffer asked for after a program change counts as its answer.
constexpr uint32_t kEditBufferAnswerMs = 2000;
constexpr uint8_t kBankSelectHigh = 0;
constexpr uint8_t kBankSelectLow = 32;
constexpr uint8_t kFirstModeController = 120;
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kTimingClock = 0xF8;
constexpr int kVersionReplyLength = 75;
constexpr int kTemplateRecordMinimum = 27;
constexpr int kLibrarianMinimum = 101;
constexpr uint8_t kReloadedDumpFlag = 0x20;
constexpr int kDumpFlagByte = 10;

bool isSingleDumpLength(int length) {
    return length == SingleDump::kLength || length == SingleDump::kShortLength;
}

uint32_t tickMs() {
    return static_cast<uint32_t>(platform::Clock::get().nowMs());
}

// Controllers that a single dump does not set: they stay pending when it arrives.
bool survivesSingleDump(int controller) {
    return controller <= 4 || (controller >= 6 && controller <= 9) ||
           (controller >= 11 && controller <= 16) || (controller >= 64 && controller <= 66);
}

// A message rendered into a fixed buffer; only the first one is kept.
struct FirstMessage : CMidiQueue {
    uint8_t bytes[SingleDump::kLength];
    uint32_t length = 0;
    bool taken = false;
    bool push(const uint8_t* data, uint32_t n, int, int) override {
        if (taken || !data) return false;
        taken = true;
        length = std::min<uint32_t>(n, sizeof bytes);
        std::memcpy(bytes, data, length);
        return true;
    }
};

} // namespace

// --- routing ---

void CRemoteDevice::routeMidi(const uint8_t* data, int length, bool toDevice, int time, int port,
                              bool intoParameters) {
    if (!data || length <= 0) return;
    const int parts = getPartCount();
    const uint8_t status = data[0];
    const uint8_t high = status & 0xF0;

    // 1. Channels beyond the model's parts; note off always passes.
    if (high >= 0x90 && high <= 0xE0 && (status & 0x0F) >= parts) return;

    // 2. An edit-buffer dump for a part with a locked section goes out merged with the part's
    //    locked values, whichever way it came.
    uint8_t merged[SingleDump::kLength];
    if (isSingleDumpLength(length) && data[SingleDump::kType] == 0x10 && data[SingleDump::kBank] == 0 &&
        data[SingleDump::kSlot] < parts) {
        const int part = data[SingleDump::kSlot];
        for (CParameter* section : sectionParameters) {
            if (section->getValue(part) != 1) continue;
            std::memcpy(merged, data, size_t(length));
            applySectionLocks(part, merged, length);
            merged[kDumpFlagByte] = kReloadedDumpFlag;
            // The unit refuses a dump whose sums do not cover what was merged in.
            fixSingleDumpChecksum(merged, length);
            data = merged;
            port = 2;
            toDevice = true;
            break;
        }
    }

    // 3. To the device.
    if (toDevice && deviceObject && !holdBackNote(data, length, time, port)) {
        noteMidiToUnit(data, length);
        sendToDevice(data, length, time, port);
    }

    // 4. Long messages (dumps, bank answers) are the librarian's.
    if (length >= kLibrarianMinimum) librarian->receiveMidi(data, static_cast<uint32_t>(length), time, port);

    // 5. Host notes: offline rendering and the activity meters (a metered note goes straight to
    //    the queue step).
    bool metered = false;
    if (port == 2 && high == kNoteOn) {
        seeHostNote();
        if (activityMetersShown && length == 3) {
            std::atomic<int32_t>& peak = activityPeaks[status & 0x0F];
            const int32_t velocity = data[2];
            int32_t current = peak.load(std::memory_order_relaxed);
            while (velocity > current && !peak.compare_exchange_weak(current, velocity)) {
            }
            metered = true;
        }
    }

    if (!metered) {
        // 6. The version reply; template records.
        if (length == kVersionReplyLength) receiveVersionReply(data, length);
        if (length >= kTemplateRecordMinimum && internal.remoteTemplates)
            internal.remoteTemplates->push(data, static_cast<uint32_t>(length), time, port);

        // 7. A single dump supersedes the pending parameters of its part.
        if (isSingleDumpLength(length) && data[SingleDump::kType] == 0x10) {
            const bool editBuffer = data[SingleDump::kBank] == 0;
            // The pending table holds parts 0..15 only.
            if (!editBuffer || data[SingleDump::kSlot] < kParts)
                cancelPendingOfPart(editBuffer ? data[SingleDump::kSlot] : 0);
        }
    }

    // 8. Everything that can change a parameter waits for the timer. The host's audio thread has a
    //    ring of its own: it never waits for the unit's writer.
    if (status >= 0xA0 && status <= 0xF0) {
        queueIncoming(data, length, intoParameters ? port : kShownStatePort);
    }
}

void CRemoteDevice::noteMidiToUnit(const uint8_t* data, int length) {
    const uint8_t high = data[0] & 0xF0;
    const size_t channel = data[0] & 0x0F;
    if (channel >= kParts) return;
    if (high == 0xB0 && length >= 3 && data[1] < 0x80 && data[2] < 0x80) {
        if (data[1] == kBankSelectHigh) unitBankHigh[channel] = data[2];
        if (data[1] == kBankSelectLow) unitBankLow[channel] = data[2];
        // What the host plays after a program change is what the part is to hold after its load.
        if (data[1] != kBankSelectHigh && data[1] != kBankSelectLow && data[1] < kFirstModeController &&
            isHostCallThread())
            hostControllers[channel][data[1]] = static_cast<int8_t>(data[2]);
    } else if (high == 0xC0 && length >= 2 && data[1] < 0x80) {
        // The unit loads slot n of its bank (LSB + 1) into the part; with a bank MSB it loads nothing.
        unitProgram[channel] = unitBankHigh[channel] == 0 ? (unitBankLow[channel] + 1) << 8 | data[1] : -1;
        if (isHostCallThread())
            for (auto& value : hostControllers[channel])
                value.store(-1, std::memory_order_relaxed);
    }
}

void CRemoteDevice::queueIncoming(const uint8_t* data, int length, int port) {
    if (!data || length <= 0) return;
    if (isHostCallThread()) {
        hostIncomingRing.write(data, static_cast<uint64_t>(length), port);
    } else {
        std::lock_guard<std::mutex> guard(incomingWriteLock);
        incomingRing.write(data, static_cast<uint64_t>(length), port);
    }
}

// --- the pending table ---

bool CRemoteDevice::deferParameterMessage(const uint8_t* data, int length, int port) {
    if (sendImmediately || !deviceObject || !data || !isHostCallThread()) return true;

    size_t kind, channel, parameter;
    uint8_t value;
    if (length == 3 && (data[0] & 0xF0) == 0xA0) {
        kind = 3;
        channel = data[0] & 0x0F;
        parameter = data[1];
        value = data[2];
    } else if (length == 3 && (data[0] & 0xF0) == 0xB0) {
        // All sound off and the channel mode messages go at once; so does a bank select, which
        // must reach the unit before the program change that follows it.
        if (data[1] == 120 || data[1] >= 123 || data[1] == kBankSelectHigh || data[1] == kBankSelectLow)
            return true;
        kind = 2;
        channel = data[0] & 0x0F;
        parameter = data[1];
        value = data[2];
    } else if (length == 11 && data[0] == 0xF0 && data[1] == 0x00 && data[2] == 0x20 && data[3] == 0x33 &&
               data[4] == 0x01 && data[6] >= 0x6E && data[6] <= 0x72) {
        kind = data[6] - 0x6E;
        channel = data[7];
        parameter = data[8];
        value = data[9];
    } else {
        return true;
    }
    // Parts beyond 15 (and bytes that are no data bytes) have no entry in the table.
    if (channel >= kPendingChannels || parameter >= kPendingParameters || value > 0x7F) return true;

    // The host's audio thread does not wait for a part's cancellation: the message goes at once.
    std::unique_lock<platform::RealtimeMutex> guard(pendingLock, std::try_to_lock);
    if (!guard) return true;
    pendingChannelUsed[channel] = true;
    PendingParameterEntry& entry = pendingTable[pendingEntryIndex(kind, channel, parameter)];
    entry.kind = static_cast<uint8_t>(kind);
    entry.channel = static_cast<uint8_t>(channel);
    entry.parameter = static_cast<uint8_t>(parameter);
    entry.value = value;
    entry.port = port;
    entry.dirty = true;
    // Scheduled: it leaves with the latest value when its interval has passed.
    if (entry.deadline != 0) return false;
    if (!entry.listed) {
        entry.previous = pendingTail;
        entry.next = nullptr;
        if (pendingTail)
            pendingTail->next = &entry;
        else
            pendingHead = &entry;
        pendingTail = &entry;
        entry.listed = true;
    }
    entry.deadline = 0;
    return false;
}

void CRemoteDevice::cancelPendingOfPart(int part) {
    std::lock_guard<platform::RealtimeMutex> guard(pendingLock);
    if (!pendingChannelUsed[size_t(part)]) return;
    for (size_t kind = 0; kind < kPendingKinds; ++kind)
        for (size_t parameter = 0; parameter < kPendingParameters; ++parameter) {
            if (kind == 2 && survivesSingleDump(int(parameter))) continue;
            PendingParameterEntry& entry = pendingTable[pendingEntryIndex(kind, size_t(part), parameter)];
            // Written only when set: the table's pages are made on first write, and a dump that
            // arrives before any edit (every part's, at connect) would make all of them.
            if (entry.dirty) entry.dirty = false;
            if (entry.deadline != 0) entry.deadline = 0;
        }
}

void CRemoteDevice::unlinkPending(PendingParameterEntry* entry) {
    if (entry->previous)
        entry->previous->next = entry->next;
    else
        pendingHead = entry->next;
    if (entry->next)
        entry->next->previous = entry->previous;
    else
        pendingTail = entry->previous;
    entry->next = entry->previous = nullptr;
    entry->listed = false;
    entry->dirty = false;
    entry->deadline = 0;
}

bool CRemoteDevice::writePending(PendingParameterEntry* e, int budget, int& written, uint32_t now) {
    const bool controller = e->kind == 2 || e->kind == 3;
    const int size = controller ? 4 : 16;
    if (written + size > budget) return false;
    uint8_t* out = pendingOutput.get() + written;
    if (controller) {
        const uint8_t status = static_cast<uint8_t>((e->kind == 2 ? 0xB0 : 0xA0) + e->channel);
        const uint8_t packet[4] = {static_cast<uint8_t>(e->kind == 2 ? 0x2B : 0x2A), status, e->parameter,
                                   e->value};
        std::memcpy(out, packet, 4);
    } else {
        // A deferred SysEx always leaves with device id 0x10.
        const uint8_t packets[16] = {
            0x24,       0xF0,         0x00, 0x20,     0x24,
            0x33,       0x01,         0x10, 0x24,     static_cast<uint8_t>(0x6E + e->kind),
            e->channel, e->parameter, 0x26, e->value, 0xF7,
            0x00};
        std::memcpy(out, packets, 16);
    }
    written += size;
    e->dirty = false;
    e->deadline = now + kResendIntervalMs;
    return true;
}

int CRemoteDevice::collectMidiForDevice(int budget) {
    // Called from the audio period: a table busy elsewhere is collected at the next one.
    std::unique_lock<platform::RealtimeMutex> guard(pendingLock, std::try_to_lock);
    if (!guard || !pendingHead) return 0;
    budget = std::min(budget, kCollectBudget);
    const uint32_t now = tickMs();

    int written = 0;
    if (unsentBytes) {
        // What the driver refused last time goes again, unchanged, before anything new.
        written = static_cast<int>(unsentBytes);
        unsentBytes = 0;
    } else {
        PendingParameterEntry* e = pendingHead;
        while (e && written < budget) {
            PendingParameterEntry* following = e->next;
            if (e->deadline == 0) {
                if (e->dirty)
                    writePending(e, budget, written, now);
                else
                    e->deadline = now + kResendIntervalMs;
            } else if (now < e->deadline) {
                // Not yet.
            } else if (e->dirty) {
                writePending(e, budget, written, now);
            } else {
                unlinkPending(e);
            }
            e = following;
        }
    }
    if (written > 0 && (!deviceObject || !deviceObject->midiSend(pendingOutput.get(), written)))
        unsentBytes = static_cast<uint64_t>(written);
    return written;
}

// --- the model's own queue, audio, muting, transport ---

bool CRemoteDevice::push(const uint8_t* data, uint32_t length, int time, int port) {
    if (!deviceObject || !deferParameterMessage(data, static_cast<int>(length), port)) return false;
    if (keepingReleasedMode && data) releasedMode.push_back({{data, data + length}, time, port});
    return deviceObject->push(data, length, time, port);
}

void CRemoteDevice::processAudio(const float* const* inputs, float** outputs, int frames, bool replacing,
                                 bool offline) {
    setOfflineRendering(offline);
    sendHeldNotes(offlineRendering);
    if (deviceObject && deviceObject->isOpen() && !deviceObject->isSuspended()) {
        drivenByHost = true;
        deviceObject->process(inputs, outputs, frames, replacing, offline);
    } else if (replacing && outputs && frames > 0) {
        for (unsigned channel = 0; channel < numOutputs; ++channel)
            if (outputs[channel]) std::fill(outputs[channel], outputs[channel] + frames, 0.0f);
    }
}

void CRemoteDevice::setOfflineRendering(bool offline) {
    if (!offline) {
        offlineRendering = false;
        return;
    }
    if (offlineRendering.exchange(true)) return;
    offlineWarningDue = true;
    setNotesMuted(true);
}

void CRemoteDevice::seeHostNote() {
    // Whether the transport runs or not: a host rendering offline need not tell its transport.
    if (offlineRendering.load() && offlineWarningDue.load()) noteSeenOffline = true;
}

void CRemoteDevice::sendToDevice(const uint8_t* data, int length, int time, int port) {
    const uint8_t status = data[0];
    const uint8_t high = status & 0xF0;
    const bool timing = high == kNoteOff || high == kNoteOn || status == kTimingClock;
    if ((!notesMuted || !timing) && deferParameterMessage(data, length, port))
        deviceObject->push(data, static_cast<uint32_t>(length), time, 2);
}

void CRemoteDevice::sendHeldNotes(bool offline) {
    const bool backlog = noteBacklogCount > 0 && isHostCallThread();
    const bool strike = notesHeldBack.load() && (unitPlays.load() || offline || offlineRendering);
    if (!backlog && !strike) return;
    // Another thread holds the lock only inside holdBackNote, where it strikes the keys itself;
    // what is left waits for the next block.
    std::unique_lock<platform::RealtimeMutex> guard(heldLock, std::try_to_lock);
    if (!guard.owns_lock()) return;
    if (backlog) replayNoteBacklogLocked();
    if (!notesHeldBack.load() || !(unitPlays.load() || offline || offlineRendering)) return;
    if (offline) {
        forgetHeldNotes();
        notesHeldBack = false;
    }
    sendHeldNotesLocked(0);
}

bool CRemoteDevice::holdBackNote(const uint8_t* data, int length, int time, int port) {
    const uint8_t high = data[0] & 0xF0;
    const bool note = (high == kNoteOff || high == kNoteOn) && length >= 3;
    // All sound off, all notes off and the mode messages end the channel's notes.
    const bool channelOff = high == 0xB0 && length >= 3 && (data[1] == 120 || data[1] >= 123);
    if (!note && !channelOff) return false;
    const bool hostThread = isHostCallThread();
    // The usual case on the host's audio thread: the unit plays and nothing waits; no lock.
    if (unitPlays.load() && !notesHeldBack.load() && !(hostThread && noteBacklogCount > 0)) {
        trackHeldNote(data, channelOff);
        return false;
    }
    std::unique_lock<platform::RealtimeMutex> guard(heldLock, std::defer_lock);
    if (!hostThread) {
        guard.lock();
    } else if (!guard.try_lock()) {
        if (noteBacklogCount < kNoteBacklog) {
            BackloggedNote& waiting = noteBacklog[size_t(noteBacklogCount++)];
            std::memcpy(waiting.bytes, data, sizeof waiting.bytes);
            waiting.time = time;
            waiting.port = port;
            return true;
        }
        // A full backlog: waiting beats losing a note.
        guard.lock();
    }
    if (hostThread) replayNoteBacklogLocked();
    return holdBackNoteLocked(data, length, time);
}

void CRemoteDevice::replayNoteBacklogLocked() {
    for (int i = 0; i < noteBacklogCount; ++i) {
        const BackloggedNote& waiting = noteBacklog[size_t(i)];
        if (!holdBackNoteLocked(waiting.bytes, sizeof waiting.bytes, waiting.time) && deviceObject)
            sendToDevice(waiting.bytes, sizeof waiting.bytes, waiting.time, waiting.port);
    }
    noteBacklogCount = 0;
}

bool CRemoteDevice::holdBackNoteLocked(const uint8_t* data, int length, int time) {
    const uint8_t high = data[0] & 0xF0;
    const bool channelOff = high == 0xB0 && length >= 3 && (data[1] == 120 || data[1] >= 123);
    if (unitPlays.load() || offlineRendering) {
        // A release lands before the held keys go out, so a key let go meanwhile is not struck.
        const bool release = channelOff || high == kNoteOff || (data[2] & 0x7F) == 0;
        if (release) trackHeldNote(data, channelOff);
        sendHeldNotesLocked(time);
        if (!release) trackHeldNote(data, channelOff);
        return false;
    }
    trackHeldNote(data, channelOff);
    if (channelOff) return false;
    if (high == kNoteOn && (data[2] & 0x7F) != 0) notesHeldBack = true;
    return true;
}

void CRemoteDevice::trackHeldNote(const uint8_t* data, bool channelOff) {
    std::array<std::atomic<uint8_t>, 128>& keys = heldNotes[data[0] & 0x0F];
    if (channelOff) {
        for (std::atomic<uint8_t>& key : keys)
            key.store(0, std::memory_order_relaxed);
        return;
    }
    const uint8_t velocity = (data[0] & 0xF0) == kNoteOn ? data[2] & 0x7F : 0;
    // An offline bounce's notes never reach the unit: none of them is struck later.
    if (velocity && offlineRendering) return;
    keys[data[1] & 0x7F].store(velocity, std::memory_order_relaxed);
}

void CRemoteDevice::forgetHeldNotes() {
    for (auto& keys : heldNotes)
        for (std::atomic<uint8_t>& key : keys)
            key.store(0, std::memory_order_relaxed);
}

void CRemoteDevice::sendHeldNotesLocked(int time) {
    if (!notesHeldBack.exchange(false)) return;
    if (allNotesOffPending.exchange(false)) pushAllNotesOff(time);
    // An offline bounce drops them: the unit does not play offline.
    if (offlineRendering) {
        forgetHeldNotes();
        return;
    }
    if (!deviceObject) return;
    // The keys stay held: their note-offs, or the next mute, still find them.
    for (size_t channel = 0; channel < heldNotes.size(); ++channel) {
        for (size_t key = 0; key < 128; ++key) {
            const uint8_t velocity = heldNotes[channel][key].load(std::memory_order_relaxed);
            if (!velocity) continue;
            const uint8_t noteOn[3] = {static_cast<uint8_t>(kNoteOn | channel), static_cast<uint8_t>(key),
                                       velocity};
            deviceObject->push(noteOn, 3, time, 2);
        }
    }
}

void CRemoteDevice::setNotesMuted(bool on) {
    if (on) unitPlays = false;
    const bool was = notesMuted.exchange(on);
    if (was || !on) return;
    // The all notes off releases the keys the host still holds; they are struck again once the
    // unit plays, the way keys held across the connect are. For a sound on its way it waits for
    // that moment; an offline bounce silences the unit at once.
    notesHeldBack = true;
    if (offlineRendering)
        pushAllNotesOff(0);
    else
        allNotesOffPending = true;
}

void CRemoteDevice::pushAllNotesOff(int time) {
    if (!deviceObject) return;
    for (uint8_t channel = 0; channel < 16; ++channel) {
        const uint8_t allNotesOff[3] = {static_cast<uint8_t>(0xB0 + channel), 0x7B, 0x00};
        deviceObject->push(allNotesOff, 3, time, 2);
    }
}

void CRemoteDevice::sendAllSoundOff(int time) {
    static const uint8_t kAllSoundOff[3] = {0xB0, 0x78, 0x00};
    // The unit's first channel falls silent: none of its keys is struck again later.
    trackHeldNote(kAllSoundOff, true);
    if (deviceObject) deviceObject->push(kAllSoundOff, 3, time, 2);
}

void CRemoteDevice::setTransportRunning(bool running) {
    if (deviceObject) deviceObject->sequencerTransportMessage(running);
    noteSeenOffline = false;
    transportRunning = running;
    if (running && syncDebugParameters[0]) {
        syncEventsSincePlay = 0;
        syncTriggerLevel = 0;
        syncEventsChanged = true;
        infoPageReset = true;
    }
}

bool CRemoteDevice::sendMidiMessage(const std::string& name, int part, CMidiQueue* target) {
    CMidiMessage* message = findMidiMessage(name);
    if (!message || !target) return false;
    message->sendDump(target, part);
    return true;
}

bool CRemoteDevice::sendSingleDump(CMidiQueue* target, int part) {
    return sendMidiMessage("OrvixNX_Singledump", part, target);
}

// --- incoming MIDI into the parameters ---

bool CRemoteDevice::isHostCallThread() {
    const uint32_t hostThread = deviceObject ? deviceObject->getHostCallThread() : 0;
    return hostThread != 0 && GetCurrentThreadId() == hostThread;
}

void CRemoteDevice::applyIncomingMidi() {
    int32_t port = 0;
    // The unit's messages, then the host's.
    while (incomingRing.read(incomingMessage, port) || hostIncomingRing.read(incomingMessage, port)) {
        const uint8_t* data = incomingMessage.data();
        const int length = static_cast<int>(incomingMessage.size());
        if (port != kShownStatePort) {
            applyMessage(data, length);
            continue;
        }
        // A block of a state the parameters already show: its values win over what came between
        // (a connect's set-up), its dump counted at the load.
        for (auto& [name, message] : messages.table)
            message->match(data, length, false);
    }
    if (stateLandingUndecoded) {
        stateLandingUndecoded = false;
        automation.sendValuesSetDuringState(nullptr);
    }
}

void CRemoteDevice::applyMessage(const uint8_t* data, int length) {
    if (!data || length <= 0) return;
    const bool single = isSingleDumpLength(length) && data[SingleDump::kType] == 0x10;
    const int part = single ? data[SingleDump::kSlot] & 0x0F : 0;

    // The part's sound before this dump, kept for revert.
    FirstMessage before;
    if (single && dumpStates[size_t(part)] != 0) sendSingleDump(&before, part);

    for (auto& [name, message] : messages.table) {
        if (!message->match(data, length, false) || !single) continue;
        uint8_t* last = getLastSingleDump(part);
        std::memcpy(last, data, size_t(length));
        std::memset(last + length, 0, size_t(kDumpBytes - length));
        int32_t& state = dumpStates[size_t(part)];
        if (state == 0) {
            state = 1;
            continue;
        }
        state = 2;
        previousDumpLengths[size_t(part)] = kDumpBytes;
        uint8_t* previous = getPreviousSingleDump(part);
        std::memset(previous, 0, kDumpBytes);
        if (before.taken) std::memcpy(previous, before.bytes, before.length);
        if (internal.currentPatch)
            internal.currentPatch->castParameterContentChanged(internal.currentPatch, part);
    }
    // The edit buffer a program change's load asked for: what the host played since the change
    // stays what the parameters show, whether the answer left the unit before or after it.
    if (single && data[SingleDump::kBank] == 0) {
        const uint32_t since = awaitedEditBuffer[size_t(part)].exchange(0);
        if (since != 0 && tickMs() - since < kEditBufferAnswerMs) replayHostControllers(part, nullptr);
    }
    // A control change also moves the sound's parameter the unit's controller map gives it (the
    // part's pan for CC 10): the unit plays it, so the parameters and the state hold it too, as
    // they do when a VST 3 host maps its controllers onto those parameters.
    if (length == 3 && (data[0] & 0xF0) == 0xB0 && data[1] < controllerParameters.size() && data[2] < 0x80) {
        const int channel = data[0] & 0x0F;
        CParameter* mapped = controllerParameters[data[1]];
        if (mapped && channel < getPartCount() && mapped->isEnabled(channel) && mapped->getValue(channel) != data[2])
            mapped->setValueAndReport(channel, data[2], false, true);
    }
}
