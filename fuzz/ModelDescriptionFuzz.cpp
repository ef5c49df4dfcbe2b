// Reads arbitrary bytes as a device description, twice into the same model (so that every
// definition is also a redefinition): once straight from the bytes, once through a document parsed
// first. Then settles every condition as loading the descriptions does, and moves every parameter
// that came out of it so that the links the document set up (meta clients, composite children,
// conditions, templates) are walked.
#include "model/DeviceDescription.h"
#include "model/MidiQueue.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"

#include <cstdlib>

namespace {

struct CountingQueue : CMidiQueue {
    size_t bytes = 0;
    bool push(const uint8_t*, uint32_t length, int, int) override {
        bytes += length;
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CRemoteDevice model;
    // The bytes as the plug-in reads its description file, then as a document another reader made.
    ParseRemoteDeviceXml(&model, data, size);
    xmlDocPtr document = ReadDeviceDescriptionDocument(data, size);
    ParseRemoteDeviceXml(&model, document);
    if (document) xmlFreeDoc(document);
    model.settleConditions();
    CountingQueue queue;
    for (const auto& [name, parameter] : model.getParameters()) {
        if (!parameter || model.findParameter(name) != parameter) std::abort();
        for (int part : {-1, 0, 15}) {
            parameter->setValue(part, 1, true);
            parameter->setValueFromText(part, "Ab", true);
            if (CParameterInstance* instance = parameter->getInstance(part)) instance->sendMidi(&queue);
        }
    }
    for (const InitRecord& record : model.getPartInitialisations())
        if (record.part < 0 || record.part > 15) std::abort();
    return 0;
}
