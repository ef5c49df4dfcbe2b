/*
 * Connects a table of host automation slots to parameter instances and reports their changes to
 * the host. enqueue puts a slot in the change list; processChanges opens the edit, sends the value
 * and, once the deadline has passed, closes the edit and removes the slot. Instance and slot point
 * at each other, and bind sets or clears both ends. saveState writes the bindings as records of
 * slot, part and path name, and loadState has the owner find each name again.
 */
#include "model/VSTAutomation.h"

#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "platform/clock/Clock.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Shifting an unsigned copy works for negative values too: part -1 is written as FF FF FF FF.
void putBigEndian(std::vector<uint8_t>& out, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    out.insert(out.end(), {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)});
}

int32_t readBigEndian(const uint8_t* p) {
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                                uint32_t(p[3]));
}

// Wraps after 2^32 ms, about 49.7 days, so ticks are compared by signed difference only: a
// deadline of 5 seen at 4294967290 is 11 ms ahead.
uint32_t tickMs() {
    return static_cast<uint32_t>(platform::Clock::get().nowMs());
}

} // namespace

const uint8_t CVSTAutomation::kBlockIdentifier[16] = {0xe9, 0x7d, 0x73, 0xba, 0xf4, 0x4f, 0x44, 0x27,
                                                      0x88, 0x98, 0xe8, 0x79, 0x55, 0xfa, 0x9e, 0x5b};

CVSTAutomation::CVSTAutomation(CRemoteDevice* owner) : owner(owner) {}

CVSTAutomation::~CVSTAutomation() = default;

void CVSTAutomation::processChanges() {
    // Held for the whole pass, callbacks included. The mutex is not recursive, so a listener
    // called from here must not call enqueue or isQueued on the same thread.
    std::lock_guard<std::mutex> guard(lock);
    const uint32_t now = tickMs();
    for (auto it = changes.begin(); it != changes.end();) {
        CVSTAutomationObject* slot = *it;
        // Tick arithmetic: the deadline lies before now when the difference is negative.
        if (static_cast<int32_t>(slot->getEditDeadline() - now) < 0) {
            slot->castEndEdit();
            slot->setEditOpen(false);
            it = changes.erase(it);
            continue;
        }
        if (!slot->isSent()) {
            slot->setSent(true);
            // The host sees the edit begin before its first value; further values sent before the
            // deadline passes share the open edit.
            if (!slot->isEditOpen()) {
                slot->castBeginEdit();
                slot->setEditOpen(true);
            }
            if (CParameterInstance* instance = slot->getInstance()) {
                slot->addEcho();
                slot->castAutomationValueChanged(instance->getNormalized());
            }
        }
        ++it;
    }
}

// A negative hostIndex takes the first slot without an instance, and nothing changes if there is
// none. A null instance only empties the slot.
void CVSTAutomation::bind(int hostIndex, CParameterInstance* instance) {
    CParameter* parameter = nullptr;
    int part = 0;
    if (instance) {
        parameter = instance->getParameter();
        // A global instance has part -1 but is instance 0 of its parameter.
        part = std::max(0, instance->getPart());
    }
    if (hostIndex < 0) {
        hostIndex = -1;
        for (int i = 0; i < kSlots && hostIndex < 0; ++i)
            if (!getInstance(i)) hostIndex = i;
        if (hostIndex < 0) return;
    }
    if (hostIndex >= kSlots) return;

    // Leave the old slot first, clearing both ends, so that the instance is not reachable through
    // two slots.
    if (instance && instance->getAutomationIndex() >= 0) {
        CVSTAutomationObject* old = instance->getAutomationSlot();
        if (CParameterInstance* held = old->getInstance()) held->setAutomationSlot(nullptr);
        old->setInstance(nullptr);
        instance->setAutomationSlot(nullptr);
    }
    CVSTAutomationObject& slot = *getSlot(hostIndex);
    // The displaced instance must lose its pointer too, or it would still count itself as bound to
    // this slot.
    if (CParameterInstance* previous = slot.getInstance()) previous->setAutomationSlot(nullptr);
    slot.setInstance(nullptr);
    if (!instance) return;
    CParameterInstance* target = parameter ? parameter->getInstance(part) : instance;
    if (!target) target = instance;
    slot.setInstance(target);
    target->setAutomationSlot(&slot);
}

void CVSTAutomation::bindParameter(int hostIndex, CParameter* parameter, int part) {
    CParameterInstance* instance = parameter ? parameter->getInstance(std::max(0, part)) : nullptr;
    bind(hostIndex, instance);
}

int CVSTAutomation::findFreeSlot(CParameterInstance* instance) {
    // A global instance (part -1) would start below the table; it searches the whole of it.
    int start = 0;
    if (instance && instance->getPart() >= 0) start = instance->getPart() * kPartStride + kFirstPartIndex;
    // The search does not stop where the next part's slots begin; it runs on to the end of the
    // table.
    for (int i = start; i < kSlots; ++i)
        if (!getInstance(i)) return i;
    return -1;
}

void CVSTAutomation::addListener(CNotificationListener* listener) {
    if (!listener || std::find(slotListeners.begin(), slotListeners.end(), listener) != slotListeners.end())
        return;
    // Slots are made on first use, so the listener is remembered for getSlot to add to later ones,
    // while the loop serves those already made.
    slotListeners.push_back(listener);
    for (CVSTAutomationObject& slot : made)
        slot.addListener(listener);
}

// The block stays owned by this object and holds until the next call, which frees it first. It has
// a 21-byte head (0xFF, 16 identifier bytes, the count), then for each bound slot the index, part,
// path name and a NUL: a 10-character name makes a record of 4 + 4 + 10 + 1 = 19 bytes.
uint32_t CVSTAutomation::saveState(const uint8_t*& block) {
    std::vector<uint8_t>().swap(savedBlock);
    block = nullptr;
    if (!stateFlag) return 0;
    savedBlock.push_back(0xFF);
    savedBlock.insert(savedBlock.end(), std::begin(kBlockIdentifier), std::end(kBlockIdentifier));
    putBigEndian(savedBlock, countBound());
    for (int i = 0; i < kSlots; ++i) {
        CParameterInstance* instance = getInstance(i);
        if (!instance) continue;
        putBigEndian(savedBlock, i);
        putBigEndian(savedBlock, instance->getPart());
        std::string name =
            instance->getParameter() ? instance->getParameter()->buildPathName() : std::string();
        savedBlock.insert(savedBlock.end(), name.begin(), name.end());
        savedBlock.push_back(0);
    }
    block = savedBlock.data();
    return static_cast<uint32_t>(savedBlock.size());
}

int32_t CVSTAutomation::loadState(const uint8_t* block, uint32_t length) {
    if (!stateFlag || !block || length < kBlockHeader || block[0] != 0xFF ||
        std::memcmp(block + 1, kBlockIdentifier, sizeof kBlockIdentifier) != 0)
        return 0;
    const int32_t count = readBigEndian(block + 17);
    // A count of 0 leaves the present bindings alone; any other clears them first, so slots the
    // block does not mention end up empty.
    if (count != 0)
        for (int i = 0; i < kSlots; ++i)
            if (getInstance(i)) bind(i, nullptr);
    // The count does not bound the records; the block's end does.
    size_t at = kBlockHeader;
    while (at < length) {
        // A record cut short ends the reading, and the bindings made before it stay.
        if (length - at < kRecordHeader) break;
        const int32_t index = readBigEndian(block + at);
        const int32_t part = readBigEndian(block + at + 4);
        const uint8_t* name = block + at + kRecordHeader;
        const void* end = std::memchr(name, 0, length - at - kRecordHeader);
        if (!end) break;
        const size_t nameLength = static_cast<size_t>(static_cast<const uint8_t*>(end) - name);
        // Step past the record before checking it, or continue would read the same one forever.
        at += kRecordHeader + nameLength + 1;
        if (index < 0 || index >= kSlots || part < -1 || part > 15) continue;
        CParameter* parameter =
            owner ? owner->findParameter(std::string(reinterpret_cast<const char*>(name), nameLength))
                  : nullptr;
        // An unknown name gives a null parameter, which empties the slot.
        bindParameter(index, parameter, part);
    }
    return count;
}

void CVSTAutomation::enqueue(CVSTAutomationObject* slot) {
    std::lock_guard<std::mutex> guard(lock);
    // A slot is queued once however often it changes; processChanges reads the value at sending
    // time, so the latest one goes out.
    if (std::find(changes.begin(), changes.end(), slot) == changes.end()) changes.push_back(slot);
}

bool CVSTAutomation::isQueued(CVSTAutomationObject* slot) {
    std::lock_guard<std::mutex> guard(lock);
    return std::find(changes.begin(), changes.end(), slot) != changes.end();
}

CVSTAutomationObject* CVSTAutomation::getSlot(int hostIndex) {
    if (hostIndex < 0 || hostIndex >= kSlots) return nullptr;
    CVSTAutomationObject*& slot = slots[size_t(hostIndex)];
    if (!slot) {
        // The table keeps pointers into made, so made must be a container whose elements stay in
        // place as it grows.
        slot = &made.emplace_back();
        slot->setOwner(this);
        slot->setHostIndex(hostIndex);
        for (CNotificationListener* listener : slotListeners)
            slot->addListener(listener);
    }
    return slot;
}

CParameterInstance* CVSTAutomation::getInstance(int hostIndex) {
    if (hostIndex < 0 || hostIndex >= kSlots) return nullptr;
    // Looks without creating, unlike getSlot, so a scan of the whole table makes no slots.
    const CVSTAutomationObject* slot = slots[size_t(hostIndex)];
    return slot ? slot->getInstance() : nullptr;
}

void CVSTAutomation::sendValuesSetDuringState(CMidiQueue* queue) {
    for (CVSTAutomationObject& slot : made) {
        if (!slot.isSetDuringState()) continue;
        // Cleared before the instance check, so a slot without one loses its mark too. The value
        // is read afterwards and must survive the clearing.
        slot.clearValueDuringState();
        CParameterInstance* instance = slot.getInstance();
        if (!instance) continue;
        // Shown at once; the message after the state sets it again where the state lands.
        instance->setNormalized(slot.getValueDuringState(), false);
        if (queue) instance->sendMidi(queue);
    }
}

void CVSTAutomation::forgetValuesSetDuringState() {
    for (CVSTAutomationObject& slot : made)
        slot.clearValueDuringState();
}

int CVSTAutomation::countBound() const {
    int n = 0;
    // Slots never made hold no instance, so counting the made ones covers the table.
    for (const CVSTAutomationObject& slot : made)
        n += slot.getInstance() ? 1 : 0;
    return n;
}
