#include "plugin/PlugInEntry.h"

#include "model/DescriptionCache.h"
#include "model/ModelDescriptor.h"
#include "plugin/CVSTPlugIn.h"
#include "plugin/FlightRecorder.h"

#include <new>

AEffect* createPlugIn(audioMasterCallback audioMaster, int modelIndex) {
    if (!audioMaster) return nullptr;
    if (audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    const ModelDescriptor* row = findModelDescriptor(modelIndex);
    if (!row) return nullptr;
    // The ring's pages fault in on a thread of their own, not one by one on the host's audio
    // thread, nor on the host's thread while it waits for this insert.
    Ardent::Issues::flightRecorderPrefaultAhead();
    // The open reads the model's descriptions: their parse starts now, beside the construction.
    DescriptionCache::readAhead(row->remoteDeviceResource, row->editorDeviceResource, row->automationResource);
    try {
        auto* plugIn = new CVSTPlugIn(audioMaster, row);
        return plugIn->getAeffect();
    } catch (...) {
        // A partly built object was freed on the way out.
        return nullptr;
    }
}
