#include "plugin/SynthModelLink.h"

#include "model/DeviceObjectInterface.h"
#include "model/RemoteDevice.h"

#include <algorithm>
#include <cstring>

void CSynthModelLink::processAudio(float** inputs, float** outputs, int frames, bool replacing, bool offline,
                                   int channels) {
    if (!model_) return;
    model_->setOfflineRendering(offline);
    model_->sendHeldNotes(offline);
    CDeviceObjectInterface* device = model_->getDeviceObject();
    if (device && !model_->isSuspended()) {
        model_->setDrivenByHost(true);
        // Offline the unit's stream cannot keep pace with the host: what it holds is stale or
        // torn, so the host gets the silence of the muted unit while the stream goes on.
        device->process(inputs, offline ? nullptr : outputs, frames, replacing, offline);
        if (!offline) return;
    }
    if (!replacing || !outputs || frames <= 0) return;
    const int count = std::min(static_cast<int>(model_->getNumOutputs()), channels);
    for (int c = 0; c < count; ++c)
        if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
}

void CSynthModelLink::sendAllSoundOff(int time) {
    // Through the model, which forgets the channel's held keys with it.
    if (model_) model_->sendAllSoundOff(time);
}

void CSynthModelLink::setLatencyCompensation(int milliseconds) {
    latencyMs_ = milliseconds;
}

void CSynthModelLink::getSystemStatus() {}

void CSynthModelLink::showPendingWarnings() {
    if (model_) model_->showPendingWarnings();
}
