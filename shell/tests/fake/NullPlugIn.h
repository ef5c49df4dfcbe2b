// A plug-in that does nothing: 2 inputs, 6 outputs, chunks, the given parameter count, and the
// plug-in object's own operations as no-ops. The fuzz target checks what reaches it; the benchmark
// measures the wrapper around it.
#pragma once

#include "plugin/CVSTPlugInBase.h"

class NullPlugIn : public CVSTPlugInBase {
public:
    NullPlugIn(audioMasterCallback host, VstInt32 parameters) : CVSTPlugInBase(host, 1, parameters) {
        setNumInputs(2);
        setNumOutputs(6);
        programsAreChunks(true);
    }
    void processReplacing(float**, float**, VstInt32) override {}
    bool getParameterProperties(VstInt32, VstParameterProperties*) override { return true; }

    void applyHostProfile(const char*, const char*, VstInt32) override {}
    bool getInputPinProperties(VstInt32, VstPinProperties*) override { return false; }
    void poll() override {}
    void getParameterTextForValue(VstInt32, float, char* text) override { *text = 0; }
    void findModuleFolder() override {}
    CRemoteDevice* getRemoteDevice() override { return nullptr; }
    EViewManager* getViewManager() override { return nullptr; }
    EBitmapManager* getBitmapManager() override { return nullptr; }
    void setPanelPart(int) override {}
    int getPanelPart() override { return 0; }
    void setLatencyCompensation(VstInt32) override {}
    void render(float**, float**, VstInt32, bool) override {}
};
