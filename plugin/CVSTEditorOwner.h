// What the editor window needs of the plug-in object that owns it: the synth model, the managers
// the plug-in object keeps for its lifetime, the name of the model's editor description and the
// two warning boxes the editor's timer shows.
#pragma once

#include <cstdint>
#include <string>

class CRemoteDevice;
class EBitmapManager;
class EViewManager;

class CVSTEditorOwner {
public:
    virtual ~CVSTEditorOwner() = default;
    virtual CRemoteDevice* getRemoteDevice() = 0;
    virtual EBitmapManager* getBitmapManager() = 0;
    virtual EViewManager* getViewManager() = 0;
    // Resource name (type "XML") of the model's editor description, e.g. "editor.xml".
    virtual std::string getEditorDescriptionName() const = 0;
    // Shows the pending setup diagnostic of that kind (2 large buffer, 3 odd buffer); false when
    // its preference keeps it from showing, so that it stays pending.
    virtual bool showSetupDiagnostic(int kind) = 0;
    // Shows the invalid output mapping warning: bit p of the mask = part p + 1 was reset.
    virtual void showOutputMappingWarning(uint32_t partMask, bool surround) = 0;
};
