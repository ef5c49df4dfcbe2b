// The plug-in state chunk: a MidiBlob of the host automation block, the multi dump, one single dump
// per part and the performance controls' messages.
#include "model/RemoteDevice.h"

#include "model/MidiMessage.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/SingleDump.h"

#include <vector>

namespace {

// What a template or an instance sends, kept so that it can be adjusted before it is queued.
struct MessageCollector : CMidiQueue {
    std::vector<std::vector<uint8_t>> messages;
    bool push(const uint8_t* data, uint32_t length, int, int) override {
        messages.emplace_back(data, data + length);
        return true;
    }
};

bool hasDumpHeader(const std::vector<uint8_t>& b) {
    return b.size() > size_t(SingleDump::kType) && b[0] == 0xF0 && b[1] == 0x00 && b[2] == 0x20 &&
           b[3] == 0x33 && b[4] == 0x01 && b[SingleDump::kType] == 0x10;
}

// A single dump in a chunk always addresses its part's edit buffer.
void normaliseSingleDump(std::vector<uint8_t>& dump, int part) {
    if (dump.size() <= size_t(SingleDump::kChecksum1) || !hasDumpHeader(dump)) return;
    dump[SingleDump::kDeviceId] = 0x10;
    dump[SingleDump::kBank] = 0;
    dump[SingleDump::kSlot] = static_cast<uint8_t>(part);
    fixSingleDumpChecksum(dump.data(), static_cast<int>(dump.size()));
}

// The device description's "Shardline" parameter (page 0x6F, parameter 0x7E) is never restored.
bool isShardline(const std::vector<uint8_t>& b) {
    return b.size() == 11 && b[0] == 0xF0 && b[6] == 0x6F && b[8] == 0x7E;
}

constexpr int kReloadedDumpFlag = 10; // byte of a single dump that marks it as coming from a saved state

const char* const kLinkParameters[] = {"OrvixControl Links/Filter Link", "OrvixControl Links/Vocoder Link",
                                       "OrvixControl Links/LFO1 Mod Link",
                                       "OrvixControl Links/LFO2 Mod Link"};

} // namespace

void CRemoteDevice::renderSound(CMidiQueue* target) {
    if (CMidiMessage* multi = findMidiMessage("OrvixNX_MultiDump")) multi->sendDump(target, 0);
    if (CMidiMessage* single = findMidiMessage("OrvixNX_Singledump")) {
        for (int part = 0; part < getPartCount(); ++part) {
            MessageCollector rendered;
            single->sendDump(&rendered, part);
            for (std::vector<uint8_t>& dump : rendered.messages) {
                normaliseSingleDump(dump, part);
                target->push(dump.data(), static_cast<uint32_t>(dump.size()), 0, kStateQueueTag);
            }
        }
    }
    for (CParameterInstance* control : performanceControls)
        if (control->getPart() < getPartCount()) control->sendMidi(target);
}

CMidiQueue* CRemoteDevice::stateToDevice() const {
    return stateShown ? static_cast<CMidiQueue*>(shownStateToDevice.get()) : fromHostQueue.get();
}

CMidiQueue* CRemoteDevice::stateToParameters() const {
    return stateShown ? static_cast<CMidiQueue*>(shownStateToParameters.get()) : fromDeviceQueue.get();
}

uint32_t CRemoteDevice::saveState(uint8_t** buffer) {
    if (buffer) *buffer = nullptr;
    if (!initialised) return 0;

    // A pending state the parameters do not show yet reaches them first, as host MIDI, with the
    // values the host set meanwhile after it. One they show (a loaded state) stays queued for the
    // unit: routed now, it would go past the pacing all at once, or be lost to a unit that has not
    // connected yet.
    if (!stateShown) {
        if (stateQueue.count() > 0) automation.sendValuesSetDuringState(&stateQueue);
        while (stateQueue.popTo(stateToDevice(), -1)) {
        }
    }

    std::lock_guard<Ardent::Threading::Lock> guard(stateLock);
    applyIncomingMidi();

    CMidiMemoryQueue chunk;
    const uint8_t* automationBlock = nullptr;
    const uint32_t automationLength = automation.saveState(automationBlock);
    chunk.push(automationBlock, automationLength, 0, kStateQueueTag);
    renderSound(&chunk);

    const size_t size = chunk.blobSize();
    auto out = std::make_unique<uint8_t[]>(size);
    chunk.writeBlob(out.get(), size);
    stateChunk = std::move(out);
    if (buffer) *buffer = stateChunk.get();
    return static_cast<uint32_t>(size);
}

uint32_t CRemoteDevice::loadState(const uint8_t* data, uint32_t length) {
    for (CParameter* lock : sectionParameters)
        for (int part = 0; part < kParts; ++part)
            lock->setPosition(part, 0, true);
    for (int part = 0; part < getPartCount(); ++part) {
        for (const char* name : kLinkParameters) {
            if (CParameter* link = findParameter(name)) {
                link->markForResend();
                link->setPosition(part, 0, true);
            }
        }
    }

    // A chunk that is not a blob, or whose blocks do not add up, yields no blocks: half a state
    // would be a sound that was never saved.
    CMidiMemoryQueue read;
    read.readBlob(data, length);
    MessageCollector blocks;
    while (read.popTo(&blocks, -1)) {
    }

    std::vector<std::vector<uint8_t>> kept;
    for (std::vector<uint8_t>& block : blocks.messages) {
        // An empty block (a state saved without automation bindings) has no first byte to test
        // and no message to send.
        if (block.empty()) continue;
        if (block[0] == 0xFF) {
            const bool formerFlag = automation.getStateFlag();
            if (!useParameterMapping && mappingOffHost) automation.setStateFlag(true);
            if (automation.loadState(block.data(), static_cast<uint32_t>(block.size())) != 0)
                useParameterMapping = true;
            else
                automation.setStateFlag(formerFlag);
            continue;
        }
        if (isShardline(block)) continue;
        if (block.size() == size_t(SingleDump::kLength)) {
            if (hasDumpHeader(block)) block[kReloadedDumpFlag] = 0x20;
            upgradeSingleDump(block);
        }
        kept.push_back(std::move(block));
    }

    std::lock_guard<Ardent::Threading::Lock> guard(stateLock);
    // A host reads the parameters right after the load, long before the state has reached the
    // unit: they show it now. What the unit sent before the state is older than it.
    applyIncomingMidi();
    const int parts = getPartCount();
    for (const std::vector<uint8_t>& block : kept) {
        const uint8_t status = block[0];
        const uint8_t high = status & 0xF0;
        // What routing would drop or keep out of the parameters.
        if (high >= 0x90 && high <= 0xE0 && (status & 0x0F) >= parts) continue;
        if (status >= 0xA0 && status <= 0xF0) applyMessage(block.data(), static_cast<int>(block.size()));
    }
    stateQueue.clear();
    automation.forgetValuesSetDuringState();
    for (const std::vector<uint8_t>& block : kept)
        stateQueue.push(block.data(), static_cast<uint32_t>(block.size()), 0, kStateQueueTag);
    stateShown = true;
    stateQueueSize = static_cast<uint32_t>(stateQueue.totalBytes());
    return length;
}
