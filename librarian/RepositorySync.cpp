// The synchronisation of the unit's RAM banks with the computer's copies: one step per `idle` call,
// paced by time-outs in whole seconds of the platform clock. Patches are asked for a few ahead, so
// that a unit that answers at once is read at the pace of its answers, not one patch per step.
// The unit answers in order: a patch whose answer a later one overtook was lost on the way and is
// asked again at the next step; after a time-out only the first missing patch is asked for again.
#include "librarian/Repository.h"

#include "base/System.h"
#include "librarian/OrvixBank.h"
#include "librarian/OrvixBanksLocation.h"
#include "librarian/SinglePatchNode.h"
#include "model/SingleDump.h"
#include "platform/clock/Clock.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace {

// syncStep books this wait first, and the branch it then takes replaces it with its own: 5 seconds
// after a bank request, 10 after a patch request, 16 when idle, none after a write.
constexpr int64_t kStepTimeout = 15;
constexpr int64_t kBankHashTimeout = 5;
constexpr int64_t kSingleTimeout = 10;
constexpr int64_t kIdleStep = 16;
// While patches are missing, wakeSync ignores a wake if at least this much waiting is left. A
// patch request waits 10 seconds, so a wake in its first 4 seconds changes nothing and a later one
// cuts the wait short.
constexpr int64_t kWakeMargin = 6;

const uint8_t kPrefixSingle[] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x74, 0x01, 0x7E, 0x04, 0xF7};
const uint8_t kPrefixBankHash[] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x74, 0x01, 0x7E, 0x07, 0xF7};
static_assert(sizeof kPrefixSingle == 11 && sizeof kPrefixBankHash == 11);

} // namespace

// The device manager program traces each step it takes; the plug-in's steps stay silent.
#define SYNC_TRACE(...)                                                                                      \
    do {                                                                                                     \
        if (build_ == Build::DeviceManager) Ardent::traceMessage(__VA_ARGS__);                               \
    } while (0)

int64_t CRepository::nowSeconds() {
    // The division drops the fraction, so a wait can end up to a second early: a 5 second wait
    // booked at 10.9 s is due at 15.0 s, after 4.1 s.
    return platform::Clock::get().nowNs() / 1000000000;
}

void CRepository::queueFromDevice(const uint8_t* data, uint32_t length, int time, int tag) {
    // The message is only parked here. idle hands it on under the lock, so the sync state doesn't
    // change at this point.
    if (!data || length == 0) return;
    incoming.push(data, length, time, tag);
}

bool CRepository::receiveMidi(const uint8_t* data, uint32_t length, int time, int tag) {
    if (!data) return false;
    Guard g(*this);
    // The length test stands before the reads of data[6], data[7] and data[8], so a short message
    // is rejected before it is indexed.
    if (!deviceLocation || (length != 267 && length != 524) || data[7] == 0 ||
        (data[6] != 0x10 && data[6] != 0x14))
        return false;
    // The key is bank * kPatchCount + slot, the same one ask() files the request under. Messages
    // with 0x14 in byte 6 skip this and settle no request.
    if (data[6] == 0x10) noteAnswered(data[7] * COrvixBank::kPatchCount + data[8]);
    deviceLocation->receiveMidi(data, length, time, tag);
    savePending = true;
    // Ends the current wait, so the step can follow in the same idle call. replySinceStep tells
    // that step it was woken by an answer and not by a time-out.
    nextStepTime = 0;
    replySinceStep = true;
    return true;
}

bool CRepository::idle(CMidiQueue* toDevice) {
    Guard g(*this);
    if (shuttingDown) return false;
    if (deviceLocation) {
        // Each message keeps its own tag.
        while (incoming.popTo(this, -1)) {
        }
        // The location is tested again after the drain because syncStep uses it without a check of
        // its own.
        if (deviceLocation && nowSeconds() >= nextStepTime) syncStep(toDevice);
    }
    // Saving is put off to this point, so a burst of received dumps leads to one save per call. It
    // also runs without a device location.
    if (savePending) saveModified();
    return true;
}

void CRepository::wakeSync() {
    Guard g(*this);
    if (missingPatches != 0 && nextStepTime >= nowSeconds() + kWakeMargin) return;
    nextStepTime = 0;
    replySinceStep = true;
}

void CRepository::startFullSync() {
    Guard g(*this);
    if (deviceLocation)
        for (COrvixBank* bank : deviceLocation->banks())
            bank->hashCheckPending = bank->isWritableNode();
    bankHashPhase = true;
    wakeSync();
}

int CRepository::countBanksAwaitingSync() {
    Guard g(*this);
    int n = 0;
    if (deviceLocation)
        for (COrvixBank* bank : deviceLocation->banks())
            n += bank->isWritableNode() && bank->hashCheckPending;
    return n;
}

int CRepository::getSyncProgress() {
    Guard g(*this);
    // 127 is kept for "nothing outstanding"; a running pass reports 126 at most. With a total of
    // 256 and 64 left the result is 128 - 32 = 96. If more is left than the total, the negative
    // value becomes 0.
    if (progressTotal <= 0) return 127;
    const int64_t left = int64_t(pendingWrites) + missingPatches;
    const int64_t progress = 128 - left * 128 / progressTotal;
    return int(std::max<int64_t>(0, std::min<int64_t>(progress, 126)));
}

void CRepository::abortSync() {
    Guard g(*this);
    bankHashPhase = false;
    // Request bookkeeping goes even without a device location, so later answers are not matched
    // against requests of the ended pass.
    forgetRequests();
    if (!deviceLocation) return;
    for (COrvixBank* bank : deviceLocation->banks()) {
        bank->hashCheckPending = false;
        for (int slot = 0; slot < COrvixBank::kPatchCount; ++slot) {
            CSinglePatchNode* patch = bank->patchAt(slot);
            // Only patches without data are marked; those already read keep what they hold.
            if (patch && !patch->hasData) patch->markNotSynced();
        }
    }
}

void CRepository::requestBankHashes(CMidiQueue* queue, int bank) {
    if (!queue) return;
    // The mask keeps the bank below 0x80, as a data byte inside a MIDI system exclusive message
    // must be.
    const uint8_t request[] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x39, uint8_t(bank & 0x7F), 0xF7};
    SYNC_TRACE("SYNC:: Sending CRC Request for Bank RAM %d\n", bank);
    queue->push(kPrefixBankHash, sizeof kPrefixBankHash, 0, 2);
    queue->push(request, sizeof request, 0, 2);
}

void CRepository::requestSinglePatch(CMidiQueue* queue, int bank, int slot) {
    if (!queue) return;
    const uint8_t request[] = {
        0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x30, uint8_t(bank & 0x7F), uint8_t(slot & 0x7F), 0xF7};
    SYNC_TRACE("SYNC:: Requesting bank %d patch %d\n", bank, slot);
    queue->push(kPrefixSingle, sizeof kPrefixSingle, 0, 2);
    queue->push(request, sizeof request, 0, 2);
}

void CRepository::forgetRequests() {
    awaited.clear();
    overtaken.clear();
    repeats.clear();
}

void CRepository::ask(CMidiQueue* queue, int bank, int slot) {
    SYNC_TRACE("SYNC:: Requesting single patch (%d,%d)\n", bank, slot);
    requestSinglePatch(queue, bank, slot);
    // Each request gets a higher number than all before it. Asking again overwrites the old
    // number, so an answer to a request sent before the repeat doesn't count the patch as
    // overtaken a second time.
    awaited[bank * COrvixBank::kPatchCount + slot] = ++askOrder;
}

// Repeats one request and counts it against the patch. Returns false only when this gave up the
// whole pass, in which case the caller must stop working through its list.
bool CRepository::askAgain(CMidiQueue* queue, int32_t at, bool afterTimeOut) {
    const int bank = at / COrvixBank::kPatchCount, slot = at % COrvixBank::kPatchCount;
    CSinglePatchNode* patch = findDevicePatch(bank, slot);
    // Answered meanwhile, or gone with its bank.
    if (!patch || patch->hasData) return true;
    bool going = true;
    Repeats& n = repeats[at];
    if (afterTimeOut)
        singleRetryCount = ++n.afterTimeOut;
    else
        ++n.overtaken;
    // Time-outs and overtaken answers are counted apart. The third time-out, or overtaken answer
    // number kLostAnswers, gives the patch up; the third patch given up this way, counted in
    // bankRetryCount, ends the pass.
    if (n.afterTimeOut == 3 || n.overtaken == kLostAnswers) {
        trigger(eventSyncGaveUp(), REPLIST_EVENTS, 0, nullptr);
        ++bankRetryCount;
        if (bankRetryCount >= 3) {
            abortSync();
            going = false;
        } else {
            patch->markNotSynced();
        }
        // abortSync has cleared repeats by now if the pass ended, so the reference n must not be
        // used from here on. Erasing by key is harmless when the entry is gone, and lets the
        // counts start afresh otherwise.
        repeats.erase(at);
        singleRetryCount = 0;
    }
    // The request goes out also when this one gave the patch or the pass up.
    ask(queue, bank, slot);
    return going;
}

// Settles one request and finds those it overtook. With patches 5, 6 and 7 asked in that order, an
// answer for 6 moves 5 to overtaken and leaves 7 awaited. An answer nobody asked for only clears
// the patch's repeat counts.
void CRepository::noteAnswered(int32_t at) {
    repeats.erase(at);
    const auto answered = awaited.find(at);
    if (answered == awaited.end()) return;
    const uint32_t order = answered->second;
    awaited.erase(answered);
    for (auto it = awaited.begin(); it != awaited.end();) {
        if (it->second < order) {
            overtaken.push_back(it->first);
            it = awaited.erase(it);
        } else {
            ++it;
        }
    }
}

void CRepository::countOutstanding(int32_t& writes, int32_t& missing) {
    writes = missing = 0;
    if (!deviceLocation) return;
    for (COrvixBank* bank : deviceLocation->banks())
        for (auto& [key, child] : bank->getChildren()) {
            // The flag test must come before the static_cast, which checks nothing itself.
            if (!child->isPatch()) continue;
            auto* patch = static_cast<CSinglePatchNode*>(child);
            writes += patch->pendingWrite;
            missing += !patch->hasData;
        }
}

// Takes one step, in a fixed order of preference: ask about a bank, write a patch to the unit,
// request missing patches, or idle. It relies on idle for the lock and for a device location that
// exists. The outstanding counts are refreshed at the end for getSyncProgress.
void CRepository::syncStep(CMidiQueue* queue) {
    if (!queue || shuttingDown) return;
    const int64_t now = nowSeconds();
    nextStepTime = now + kStepTimeout;
    // Read before the flag is reset: true when no accepted message, effective wake or finished
    // write has come since the last step.
    const bool timedOut = !replySinceStep;
    replySinceStep = false;
    int32_t writes = 0, missing = 0;
    bool counted = true;
    bool stepped = false;
    if (bankHashPhase) {
        COrvixBank* found = nullptr;
        for (COrvixBank* bank : deviceLocation->banks())
            if (bank->isWritableNode() && bank->hashCheckPending) {
                found = bank;
                break;
            }
        // With no bank left to ask about, the phase ends and this same step goes on to the
        // patches.
        if (!found) {
            bankHashPhase = false;
        } else {
            const int b = found->bankNumber();
            // Asking for the same bank again counts as a retry. The first request sets 0, retries
            // 4 and 5 raise the unanswered event, and retry 6 raises it once more and ends the
            // pass.
            if (b == lastBankRequested) {
                ++bankRetryCount;
                if (bankRetryCount > 3) trigger(eventBankHashUnanswered(), REPLIST_EVENTS, 1, nullptr);
                if (bankRetryCount > 5) {
                    abortSync();
                    bankHashPhase = false;
                    trigger(eventSyncGaveUp(), REPLIST_EVENTS, 1, nullptr);
                }
            } else {
                bankRetryCount = 0;
            }
            nextStepTime = now + kBankHashTimeout;
            SYNC_TRACE("SYNC:: mNextRequestClock set to +5\n");
            lastBankRequested = b;
            SYNC_TRACE("SYNC:: Requesting CRCs from Orvix for Bank (%d)\n", b);
            requestBankHashes(queue, b);
            stepped = true;
        }
    }
    if (!stepped) {
        int b = 0, s = 0;
        CSinglePatchNode* transmit = nullptr;
        CSinglePatchNode* request = nullptr;
        bool any = false;
        // The first bank with work decides the step; b and s then address whichever of transmit
        // and request it filled in.
        for (COrvixBank* bank : deviceLocation->banks())
            if ((any = bank->findNextSyncStep(b, s, transmit, request))) break;
        if (any && transmit) {
            // Cleared before the push, so that a new write marked while pushing isn't lost, and
            // also without a dump, so that the patch isn't picked for writing forever.
            transmit->pendingWrite = false;
            if (transmit->holdsDump()) {
                // Copied: the push may reach the patch again before the step ends.
                std::vector<uint8_t> copy(transmit->dumpData(),
                                          transmit->dumpData() + transmit->dumpLength());
                readdressDump(copy.data(), uint32_t(copy.size()), b, s);
                SYNC_TRACE("SYNC:: Sending patch '%s' to orvix (%d,%d)\n", transmit->name().c_str(), b, s);
                queue->push(copy.data(), uint32_t(copy.size()), -1, 2);
            }
            lastBankRequested = -1;
            nextStepTime = 0;
            singleRetryCount = 0;
            // Drops the request window; the next missing patch opens a new one.
            windowBegin = -1;
            // Nothing is awaited: the next step comes at once.
            replySinceStep = true;
        } else if (any && request) {
            const int32_t at = b * COrvixBank::kPatchCount + s;
            // The window is a half-open range of patch keys that have already been considered for
            // a request.
            const bool inWindow = windowBegin >= 0 && at >= windowBegin && at < windowEnd;
            // Asked before and still unanswered: the first missing one when the time-out woke this
            // step, or those a later answer overtook.
            const bool sameAsLast = b == lastSingleRequested[0] && s == lastSingleRequested[1];
            std::vector<int32_t> again;
            if (timedOut) {
                if (sameAsLast || inWindow) again.push_back(at);
            } else {
                again.swap(overtaken);
            }
            // After a time-out the overtaken patches are dropped here. They still lack data, so
            // each is repeated once it becomes the first missing one.
            overtaken.clear();
            lastSingleRequested[0] = b;
            lastSingleRequested[1] = s;
            bool ended = false;
            for (const int32_t p : again)
                if (!askAgain(queue, p, timedOut)) {
                    ended = true;
                    break;
                }
            // A first missing patch outside the window hasn't been asked for in it, so it is asked
            // now unless the loop above just did so.
            if (!ended && !inWindow && std::find(again.begin(), again.end(), at) == again.end())
                ask(queue, b, s);
            if (!inWindow) {
                // The new window starts at the bank's first slot and ends just past this patch:
                // for slot 5 it covers slots 0 to 5.
                windowBegin = b * COrvixBank::kPatchCount;
                windowEnd = at + 1;
            }
            // Reading ahead happens only after a sign of life. After a time-out nothing new is
            // added to what the unit hasn't answered.
            if (!timedOut && !ended) {
                // What the window asked for stays asked: each patch is asked as often as before.
                std::map<int, COrvixBank*> byNumber;
                for (COrvixBank* candidate : deviceLocation->banks())
                    if (!candidate->hashCheckPending) byNumber[candidate->bankNumber()] = candidate;
                const int32_t last = byNumber.empty() ? -1 : byNumber.rbegin()->first;
                int32_t from = windowEnd;
                // The limit is measured from the first missing patch, so the window moves on as
                // answers fill the gaps. With no eligible bank, last is -1, the limit is at most 0
                // and nothing is asked.
                const int32_t to = std::min(at + kRequestWindow, (last + 1) * COrvixBank::kPatchCount);
                for (; from < to; ++from) {
                    auto bank = byNumber.find(from / COrvixBank::kPatchCount);
                    // Bank numbers may have gaps, and banks still awaiting their hash check were
                    // left out of the map.
                    if (bank == byNumber.end()) continue;
                    const int32_t slot = from % COrvixBank::kPatchCount;
                    CSinglePatchNode* next = bank->second->patchAt(slot);
                    if (!next || next->hasData || next->pendingWrite) continue;
                    ask(queue, bank->first, slot);
                }
                windowEnd = std::max(windowEnd, from);
            }
            nextStepTime = now + kSingleTimeout;
        } else {
            nextStepTime = now + kIdleStep;
            // The idle branch leaves both counts at 0, which resets the progress total on the next
            // step.
            counted = false;
        }
    }
    if (counted) countOutstanding(writes, missing);
    const int32_t old = pendingWrites + missingPatches;
    // The total is the highest count seen in earlier steps, so it trails the current counts by one
    // step: with 100 seen before and 40 left it stays 100. It returns to 0 once nothing was
    // outstanding.
    progressTotal = old == 0 ? 0 : std::max(progressTotal, old);
    pendingWrites = writes;
    missingPatches = missing;
}
