// Routes arbitrary messages both ways through a started full model: host and editor MIDI towards
// the device (deferred when the fuzzer says the thread is inside the host's processing call), and
// what the unit sends, dumps of both lengths among them, with or without a section lock. Then the
// incoming ring is drained into the parameters and the pending messages are collected for a
// driver that sometimes refuses them. Whatever the bytes, the pending list stays a well-formed
// chain of table entries, a collection never exceeds its budget, and the ring ends empty.
//
// Input: records of {flags, length, bytes}. flags bit 0: towards the device; bit 1: port 2, else
// 0; bit 2: a single dump (bit 3: the short length) built from the bytes after the dump header;
// bit 4: lock the part's first section first; bit 5: the thread is inside the host call; bit 6:
// the driver refuses packets; bit 7: fire a triggered action with the record's first two bytes.
// A short dump is also kept as a recent patch of the part its byte 8 names (any value).
#include "model/DeviceObjectInterface.h"
#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/PendingParameterEntry.h"
#include "model/RemoteDevice.h"
#include "model/VSTAutomationObject.h"
#include "platform/clock/Clock.h"
#include "platform/win32/Thread.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class FuzzDevice : public CDeviceObjectInterface {
public:
    bool initialize() override { return true; }
    void process(const float* const*, float**, int, bool, bool) override {}
    bool push(const uint8_t* data, uint32_t length, int, int) override {
        if (length && !data) std::abort();
        return true;
    }
    bool isMidiBacklogPending() override { return false; }
    uint32_t getHostCallThread() override { return hostThread; }
    bool midiSend(const uint8_t* packets, int length) override {
        if (length <= 0 || length > CRemoteDevice::kCollectBudget || length % 4 != 0) std::abort();
        volatile uint8_t last = packets[length - 1];
        (void)last;
        return accepts;
    }
    uint32_t hostThread = 0;
    bool accepts = true;
};

class FuzzFactory : public CDeviceObjectFactory {
public:
    CDeviceObjectInterface* createDeviceObject() override { return device = new FuzzDevice(); }
    FuzzDevice* device = nullptr;
};

// Built once per process; each input leaves it as it found it (below).
struct Started {
    platform::Clock::VirtualScope clock; // the automation's edit windows end when the input does
    FuzzFactory factory;
    CRemoteDevice model;
    Started() {
        model.setModelDescriptor(&kModelTable[0]);
        model.setDeviceObjectFactory(&factory);
        model.initialize();
        model.pollConnection(); // the initial synchronisation ends
    }
};

Started& started() {
    static Started* s = new Started();
    return *s;
}

void checkPendingList(CRemoteDevice& model) {
    PendingParameterEntry* table = model.getPendingTable();
    size_t listed = 0;
    for (size_t i = 0; i < kPendingEntries; ++i)
        listed += table[i].listed;
    // Walk the chain from any listed entry back to its head and forward to its tail.
    PendingParameterEntry* any = nullptr;
    for (size_t i = 0; i < kPendingEntries && !any; ++i)
        if (table[i].listed) any = &table[i];
    if (!any) return;
    PendingParameterEntry* head = any;
    size_t steps = 0;
    while (head->previous && ++steps <= kPendingEntries)
        head = head->previous;
    size_t chain = 0;
    for (PendingParameterEntry* e = head; e; e = e->next) {
        if (e < table || e >= table + kPendingEntries || !e->listed || ++chain > kPendingEntries)
            std::abort();
        if (e->next && e->next->previous != e) std::abort();
    }
    if (chain != listed) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Started& s = started();
    CRemoteDevice& model = s.model;
    FuzzDevice& device = *s.factory.device;
    static const uint8_t kDumpHeader[7] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x10};

    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t flags = data[at];
        const size_t length = data[at + 1];
        at += 2;
        const size_t take = length < size - at ? length : size - at;
        std::vector<uint8_t> message;
        if (flags & 0x04) {
            // A dump: the header, then the bytes given, repeated to the dump's length.
            message.assign(flags & 0x08 ? 267 : 524, 0);
            std::memcpy(message.data(), kDumpHeader, sizeof kDumpHeader);
            for (size_t i = sizeof kDumpHeader; i < message.size() && take; ++i)
                message[i] = data[at + (i - sizeof kDumpHeader) % take];
            message.back() = 0xF7;
        } else {
            message.assign(data + at, data + at + take);
        }
        at += take;

        if ((flags & 0x10) && !model.getSectionParameters().empty() && message.size() > 8)
            model.getSectionParameters()[0]->setValue(message[8] & 0x0F, 1, false);
        device.hostThread = (flags & 0x20) ? GetCurrentThreadId() : 0;
        device.accepts = !(flags & 0x40);
        if (flags & 0x80 && message.size() >= 2) {
            const int code = 19 + message[0] % 27;
            if (code != 19) model.trigger(code, 0, int(int8_t(message[1])), nullptr);
        }
        if (!message.empty())
            model.routeMidi(message.data(), int(message.size()), flags & 0x01, 0, flags & 0x02 ? 2 : 0);
        if ((flags & 0x0C) == 0x0C)
            model.addRecentPatch(message[8] & 0x1F, message.data(), int(message.size()));
    }

    const int budget = size ? data[0] * 4 : 824;
    const int collected = model.collectMidiForDevice(budget);
    if (collected < 0 || collected > CRemoteDevice::kCollectBudget) std::abort();
    model.applyIncomingMidi();
    std::vector<uint8_t> left;
    int32_t port = 0;
    if (model.getIncomingRing().read(left, port)) std::abort();
    checkPendingList(model);
    // Locks do not outlive the input.
    for (CParameter* section : model.getSectionParameters())
        for (int part = 0; part < 16; ++part)
            section->setValue(part, 0, false);
    // Nor do host edits: the automation's queue of changed slots would otherwise grow with every
    // input, and each change walks it.
    s.clock.clock().advance(std::chrono::milliseconds(CVSTAutomationObject::kEditWindowMs + 10));
    model.getAutomation().processChanges();
    return 0;
}
