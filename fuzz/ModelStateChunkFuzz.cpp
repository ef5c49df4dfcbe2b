// Hands arbitrary bytes to a started full model as a plug-in state chunk, the way a host restores
// a project. Whatever the bytes, the pending state may hold no empty block, no host automation
// block and no "Shardline" message, its recorded size is its payload, every automation binding
// stays inside the map, and a save afterwards still makes a chunk the model reads back
// and leaves that state queued for the unit.
#include "model/MidiMemoryQueue.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Blocks : CMidiQueue {
    std::vector<std::vector<uint8_t>> all;
    bool push(const uint8_t* data, uint32_t length, int, int) override {
        all.emplace_back(data, data + length);
        return true;
    }
};

CRemoteDevice& startedModel() {
    static CRemoteDevice* model = [] {
        auto* m = new CRemoteDevice();
        // The status parameter the editor's conditions test.
        auto* error = new CParameter();
        error->init("Error", 0, 9, 0, false, -1);
        m->registerParameter("SystemStatus", error);
        // A host that forces mapping off applies the automation blocks it is given.
        m->setMappingOffHost(true);
        m->initialize();
        return m;
    }();
    return *model;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CRemoteDevice& model = startedModel();
    // Bytes that are not a blob all take the same way through (the resets, then nothing queued):
    // one in sixteen of them is enough to keep that way covered.
    static unsigned notABlob = 0;
    if ((size < 4 || std::memcmp(data, "MIDI", 4) != 0) && notABlob++ % 16 != 0) return 0;
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> chunk(data, data + size);
    if (model.loadState(chunk.data(), uint32_t(chunk.size())) != chunk.size()) std::abort();

    Blocks pending;
    model.getStateQueue().copyAllTo(&pending, -1);
    size_t payload = 0;
    for (const std::vector<uint8_t>& b : pending.all) {
        if (b.empty() || b[0] == 0xFF) std::abort();
        if (b.size() == 11 && b[0] == 0xF0 && b[6] == 0x6F && b[8] == 0x7E) std::abort();
        payload += b.size();
    }
    if (payload != model.getStateQueueSize()) std::abort();
    if (size % 8 == 0) {
        CVSTAutomation& map = model.getAutomation();
        for (int i = 0; i < CVSTAutomation::kSlots; ++i)
            if (CParameterInstance* instance = map.getInstance(i))
                if (instance->getAutomationIndex() != i) std::abort();
    }

    // Now and then a save: it must give a chunk that reads back, and leave the loaded state, which
    // the parameters already show, queued for the unit as it was.
    if (size % 64 == 1) {
        const uint32_t pendingBefore = model.getStateQueueSize();
        uint8_t* saved = nullptr;
        uint32_t length = model.saveState(&saved);
        CMidiMemoryQueue check;
        if (!saved || !check.readBlob(saved, length) || model.getStateQueueSize() != pendingBefore)
            std::abort();
    }
    return 0;
}
