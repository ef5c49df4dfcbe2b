#include "plugin/PlugInEntry.h"

#include "model/ModelDescriptor.h"
#include "plugin/CVSTPlugIn.h"

#include <new>

AEffect* createPlugIn(audioMasterCallback audioMaster, int modelIndex) {
    if (!audioMaster) return nullptr;
    if (audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    const ModelDescriptor* row = findModelDescriptor(modelIndex);
    if (!row) return nullptr;
    try {
        auto* plugIn = new CVSTPlugIn(audioMaster, row);
        return plugIn->getAeffect();
    } catch (...) {
        // A partly built object was freed on the way out.
        return nullptr;
    }
}
