// A VST 3 host restoring and saving a project: arbitrary streams (their bytes, how much one read
// gives, where a read fails, how much a write takes) through the wrapper's setState and getState
// into a plug-in that keeps its state in a started full synth model, as the base library's plug-in
// does. A refused stream reaches neither the plug-in nor the model; an accepted one reaches it
// whole; a save is reported complete only when the stream took every byte, and reads back.
#include "fuzz/FuzzCheck.h"
#include "model/Parameter.h"
#include "model/RemoteDevice.h"
#include "shell/ShellModule.h"
#include "shell/VST3Wrapper.h"
#include "shell/tests/fake/FakeVst3Host.h"
#include "shell/tests/fake/NullPlugIn.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using fuzzing::check;

CRemoteDevice& startedModel() {
    static CRemoteDevice* model = [] {
        auto* m = new CRemoteDevice();
        auto* error = new CParameter();
        error->init("Error", 0, 9, 0, false, -1);
        m->registerParameter("SystemStatus", error);
        m->setMappingOffHost(true);
        m->initialize();
        return m;
    }();
    return *model;
}

class ModelPlugIn : public NullPlugIn {
public:
    using NullPlugIn::NullPlugIn;
    VstInt32 getChunk(void** data, bool) override {
        uint8_t* saved = nullptr;
        lastChunkLength = startedModel().saveState(&saved);
        *data = saved;
        return static_cast<VstInt32>(lastChunkLength);
    }
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool) override {
        ++chunksSet;
        lastSize = byteSize;
        check(byteSize >= 0 && (byteSize == 0 || data));
        // An exact-size copy, so that a read past what the wrapper handed over is caught.
        std::vector<uint8_t> copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + byteSize);
        // Bytes that are no chunk take one way through the model (its resets), and cost: one in
        // sixteen of them goes there.
        static unsigned notAChunk = 0;
        if ((copy.size() >= 4 && std::memcmp(copy.data(), "MIDI", 4) == 0) || notAChunk++ % 16 == 0)
            startedModel().loadState(copy.data(), uint32_t(copy.size()));
        return 1;
    }
    int chunksSet = 0;
    VstInt32 lastSize = -1;
    uint32_t lastChunkLength = 0;
};

ModelPlugIn* plugIn = nullptr;

AEffect* entry(audioMasterCallback host, VstInt32) {
    plugIn = new ModelPlugIn(host, 8);
    return plugIn->getAeffect();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    ShellModuleState shell;
    shell.modelVariant = 0;
    shell.boundEntry = entry;
    SetShellModule(shell);
    static VST3Wrapper* wrapper = new VST3Wrapper(0);
    wrapper->initialize(nullptr);
    if (data[0] & 1) wrapper->setActive(true);
    // The state a host saves and loads is the component's.
    IComponent* component = wrapper;

    // The stream: a piece size, where its reads fail, what a write takes, then its bytes.
    fakehost::MemoryStream stream(std::vector<char>(data + 6, data + size));
    stream.readPiece = 1 + data[1] * 97;
    stream.readsLeft = data[2] & 0x80 ? data[2] & 0x7F : -1;
    const uint32_t queued = startedModel().getStateQueueSize();
    const tresult loaded = component->setState(&stream);
    if (loaded == kResultOk) {
        check(plugIn->chunksSet == 1 && plugIn->lastSize == int32(size - 6));
    } else {
        check(loaded == kResultFalse && plugIn->chunksSet == 0);
        check(startedModel().getStateQueueSize() == queued);
    }

    // Saved (now and then: a save routes the model's whole state) into a stream that takes at most
    // so many bytes at once.
    static unsigned saves = 0;
    if (saves++ % 8 != 0) {
        wrapper->terminate();
        return 0;
    }
    fakehost::MemoryStream saved;
    saved.writeLimit = data[3] & 0x80 ? (data[3] & 0x7F) << (data[4] & 15) : 1 << 30;
    const tresult written = component->getState(&saved);
    check((written == kResultOk) == (saved.data.size() == plugIn->lastChunkLength));
    if (written == kResultOk && !saved.data.empty()) {
        fakehost::MemoryStream again(saved.data);
        check(component->setState(&again) == kResultOk);
    }
    wrapper->terminate();
    return 0;
}
