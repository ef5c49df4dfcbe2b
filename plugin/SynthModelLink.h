// The synth model's side of the audio and timer work that the plug-in object hands to it: the
// audio hand-over of a block, all-sound-off, the latency compensation, the system status and the
// timer tail (the model's warnings step; the model keeps the offline flags). The model's routing,
// polling and status handling grow into these; until the model carries an operation itself, the
// step is done here with what the model offers (the model's own MIDI ring and automation map, its
// device object), so the plug-in object calls one place that later only forwards.
#pragma once

#include "platform/win32/Types.h"

#include <atomic>
#include <cstdint>

class CRemoteDevice;

class CSynthModelLink {
public:
    explicit CSynthModelLink(CRemoteDevice* model = nullptr) : model_(model) {}
    void setModel(CRemoteDevice* model) { model_ = model; }

    // The host's block: to the attached device object when there is one and the model is not
    // suspended; otherwise, and whenever the host renders offline, replacing outputs are zeroed
    // (the model's output count, at most `channels`).
    void processAudio(float** inputs, float** outputs, int frames, bool replacing, bool offline, int channels);
    // B0 78 00 to the device at `time`, port 2; nothing without a device object.
    void sendAllSoundOff(int time);
    // The latency compensation in whole milliseconds.
    void setLatencyCompensation(int milliseconds);
    int getLatencyCompensation() const { return latencyMs_.load(); }
    // Refreshes the system status display.
    void getSystemStatus();
    // The tail of every timer tick: the model's whole warnings step (lost transfers, sync
    // events, activity meters, the warning boxes, MIDI from the unit, the automation changes).
    void showPendingWarnings();
    // The thread inside the host's process or event call (0: none), so that parameter messages
    // made there wait for the device object's MIDI fill.
    void setProcessingThread(DWORD threadId) { processingThread_ = threadId; }
    DWORD getProcessingThread() const { return processingThread_.load(); }

private:
    CRemoteDevice* model_;
    std::atomic<int> latencyMs_{0};
    std::atomic<DWORD> processingThread_{0};
};
