// The plug-in object's own operations, added to AudioEffectX in a fixed order. The plug-in shell
// creates the plug-in through the base library's entry and calls these by their place in the
// virtual table (it links none of the plug-in's code), so CVSTPlugIn derives first from this class
// and adds nothing before them: an override or a new virtual of another base cannot move them.
// The order below is part of the interface between the two libraries; append, never reorder.
#pragma once

#include "platform/vst/AudioEffectX.h"

class CRemoteDevice;
class EBitmapManager;
class EViewManager;

class CVSTPlugInBase : public AudioEffectX {
public:
    CVSTPlugInBase(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
        : AudioEffectX(audioMaster, numPrograms, numParams) {}

    // Adapts to a known host (block factor, latency compensation, realtime events).
    virtual void applyHostProfile(const char* hostVendor, const char* hostProduct, VstInt32 hostVersion) = 0;
    // Name, short name and flags of input pin index; false at or beyond the input count.
    virtual bool getInputPinProperties(VstInt32 index, VstPinProperties* properties) = 0;
    // The 20 ms poll: transport state, connection, pending warnings.
    virtual void poll() = 0;
    // The text host parameter index would show at value (0..1) without changing it; empty for an
    // unbound index. text holds 128 bytes.
    virtual void getParameterTextForValue(VstInt32 index, float value, char* text) = 0;
    // Remembers the folder of the library file (with its trailing separator).
    virtual void findModuleFolder() = 0;
    virtual CRemoteDevice* getRemoteDevice() = 0;
    virtual EViewManager* getViewManager() = 0;
    virtual EBitmapManager* getBitmapManager() = 0;
    // The part (0-based) the plug-in's panel shows.
    virtual void setPanelPart(int part) = 0;
    // The part the panel shows, 0-based; 0 when the model has no panel part.
    virtual int getPanelPart() = 0;
    virtual void setLatencyCompensation(VstInt32 samples) = 0;
    // The common body of process (replacing false) and processReplacing (true).
    virtual void render(float** inputs, float** outputs, VstInt32 frames, bool replacing) = 0;
};
