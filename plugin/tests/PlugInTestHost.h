// A VST 2 host for the plug-in object's tests, in the process: a host callback that answers as a
// configured host would and records every call, a device object that records what the plug-in
// sends it, and a handle that creates a plug-in through the library's entry and closes it.
#pragma once

#include "model/DeviceObjectInterface.h"
#include "model/DeviceRetirement.h"
#include "model/IssueRecorder.h"
#include "model/ModelDescriptor.h"
#include "platform/clock/Clock.h"
#include "platform/vst/AEffectX.h"
#include "platform/win32/Module.h"
#include "plugin/CVSTPlugIn.h"
#include "plugin/PlugInEntry.h"
#include "plugin/PlugInProcess.h"
#include "plugin/PlugInServices.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace plugtest {

// The library is attached once for the whole test program, as its constructor does in a host.
inline const bool kAttached = PlugInDllMain(win32::thisModule(), DLL_PROCESS_ATTACH, nullptr) != 0;

struct HostCall {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    std::vector<int32_t> record; // the five int32 of an 'AbLi' record
    VstInt32 initialDelay = 0;   // what the plug-in reported when it called
    float opt = 0.0f;            // the value of an automation call
    std::thread::id thread{};    // the thread the plug-in called on
};

// One host at a time answers the plug-in (the callback carries no user pointer).
class RecordingHost {
public:
    RecordingHost() { current() = this; }
    ~RecordingHost() { current() = nullptr; }
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                              float opt) {
        RecordingHost* host = current();
        return host ? host->answer(effect, opcode, index, value, ptr, opt) : 0;
    }

    // ---- what the host answers ----
    VstIntPtr version = kVstVersion;
    std::string vendor = "Test Host Maker";
    std::string product = "Test Host";
    bool answersStrings = true;
    VstInt32 vendorVersion = 1000;
    VstIntPtr vst3Answer = 0;
    VstInt32 processLevel = kVstProcessLevelRealtime;
    VstInt32 outputLatency = 0;
    std::map<std::string, VstInt32> canDo;
    bool sendsTime = true;
    VstTimeInfo time{};
    // Off: the host answers without keeping a record (what the host does costs the plug-in nothing).
    std::atomic<bool> recordsCalls{true};

    // ---- what the host saw ----
    std::vector<HostCall> calls() const {
        std::lock_guard<std::mutex> lk(m_);
        return calls_;
    }
    size_t count(VstInt32 opcode, VstInt32 index = -1, VstIntPtr value = -1) const {
        size_t n = 0;
        for (const HostCall& c : calls())
            n += c.opcode == opcode && (index == -1 || c.index == index) && (value == -1 || c.value == value);
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> lk(m_);
        calls_.clear();
    }

private:
    static RecordingHost*& current() {
        static RecordingHost* host = nullptr;
        return host;
    }

    VstIntPtr answer(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
        if (recordsCalls.load(std::memory_order_relaxed)) {
            // The delay is the plug-in's to change on its message thread: read on the host's
            // other calls only, as a host reads it after ioChanged, not on its audio thread.
            const bool audioCall = opcode == audioMasterGetTime || opcode == audioMasterProcessEvents;
            HostCall call{opcode,
                          index,
                          value,
                          {},
                          effect && !audioCall ? effect->initialDelay : 0,
                          opt,
                          std::this_thread::get_id()};
            if (opcode == audioMasterVendorSpecific && index == 0 && ptr) {
                auto* r = static_cast<int32_t*>(ptr);
                call.record.assign(r, r + 5);
            }
            std::lock_guard<std::mutex> lk(m_);
            calls_.push_back(call);
        }
        switch (opcode) {
        case audioMasterVersion:
            return version;
        case audioMasterGetTime:
            return sendsTime ? reinterpret_cast<VstIntPtr>(&time) : 0;
        case audioMasterGetVendorString:
            if (!answersStrings) return 0;
            vst_strncpy(static_cast<char*>(ptr), vendor.c_str(), kVstMaxVendorStrLen);
            return 1;
        case audioMasterGetProductString:
            if (!answersStrings) return 0;
            vst_strncpy(static_cast<char*>(ptr), product.c_str(), kVstMaxProductStrLen);
            return 1;
        case audioMasterGetVendorVersion:
            return vendorVersion;
        case audioMasterGetCurrentProcessLevel:
            return processLevel;
        case audioMasterGetOutputLatency:
            return outputLatency;
        case audioMasterCanDo: {
            auto it = canDo.find(static_cast<const char*>(ptr));
            return it == canDo.end() ? 0 : it->second;
        }
        case audioMasterVendorSpecific:
            return index == fourCharCode("ardn") && value == fourCharCode("VST3") ? vst3Answer : 0;
        default:
            return 0;
        }
    }

    mutable std::mutex m_;
    std::vector<HostCall> calls_;
};

// A device object that starts, reports the latency it is given and records what reaches it.
class RecordingDevice : public CDeviceObjectInterface {
public:
    struct Sent {
        std::vector<uint8_t> bytes;
        int time;
    };

    explicit RecordingDevice(int latency) { initialDelay = latency; }
    bool initialize() override { return true; }
    void suspend() override { log("suspend"); }
    void resume() override { log("resume"); }
    void setIOBlockSize(int frames) override {
        log("setIOBlockSize " + std::to_string(frames));
        CDeviceObjectInterface::setIOBlockSize(frames);
    }
    void setLuxuryLatencyOffset(int samples) override { log("LuxuryLatencyOffset " + std::to_string(samples)); }
    void setRealtimeNotesWhenStopped(bool realtime) override {
        log(std::string("realtimeNotesWhenStopped ") + (realtime ? "1" : "0"));
    }
    void process(const float* const*, float** outputs, int frames, bool, bool) override {
        std::lock_guard<std::mutex> lk(m_);
        processed += frames;
    }
    bool push(const uint8_t* data, uint32_t length, int time, int) override {
        std::lock_guard<std::mutex> lk(m_);
        sent.push_back({std::vector<uint8_t>(data, data + length), time});
        return true;
    }

    std::vector<Sent> takeSent() {
        std::lock_guard<std::mutex> lk(m_);
        return std::exchange(sent, {});
    }
    std::vector<std::string> takeLog() {
        std::lock_guard<std::mutex> lk(m_);
        return std::exchange(calls, {});
    }
    void setLatency(int samples) { initialDelay = samples; }

    int processed = 0;

private:
    void log(const std::string& call) {
        std::lock_guard<std::mutex> lk(m_);
        calls.push_back(call);
    }
    std::mutex m_;
    std::vector<Sent> sent;
    std::vector<std::string> calls;
};

// Installs itself as the plug-in's device-object maker while it lives; remembers the last device.
class RecordingDeviceFactory : public CDeviceObjectFactory {
public:
    explicit RecordingDeviceFactory(int latency = 4096) : latency(latency) { setPlugInDeviceObjectFactory(this); }
    // A deleted plug-in's model is torn down on the retirement thread, with the device objects
    // this made: that ends first.
    ~RecordingDeviceFactory() override {
        DeviceRetirement::hurry();
        setPlugInDeviceObjectFactory(nullptr);
    }
    CDeviceObjectInterface* createDeviceObject() override { return last = new RecordingDevice(latency); }
    int latency;
    RecordingDevice* last = nullptr;
};

// Model rows whose descriptions are small fixtures that hold the parameters the plug-in object
// binds (the full descriptions take a second to load under the sanitizers).
inline const ModelDescriptor kFixtureFull{0,       "Orvix NX",  16,      2,       6,       4,
                                          26,      "plugin-remotedevice.xml", nullptr, "plugin-editordevice.xml",
                                          nullptr, "testeditor.xml", nullptr, "plugin-automation.xml", nullptr};
inline const ModelDescriptor kFixtureCompact{1,       "Orvix NX Brio", 4,       2,       6,       4,
                                             4,       "plugin-remotedevice.xml", nullptr, "plugin-editordevice.xml",
                                             nullptr, "testeditor.xml", nullptr, "plugin-automation.xml", nullptr};

// A plug-in made through the entry (a model index) or directly on a row; closed (and so destroyed)
// with the handle.
class PlugIn {
public:
    explicit PlugIn(int model) : effect(createPlugIn(RecordingHost::callback, model)) {}
    explicit PlugIn(const ModelDescriptor* row = &kFixtureFull)
        : effect((new CVSTPlugIn(RecordingHost::callback, row))->getAeffect()) {}
    ~PlugIn() { close(); }
    PlugIn(const PlugIn&) = delete;
    PlugIn& operator=(const PlugIn&) = delete;

    explicit operator bool() const { return effect != nullptr; }
    CVSTPlugIn* operator->() const { return object(); }
    CVSTPlugIn* object() const { return effect ? static_cast<CVSTPlugIn*>(effect->object) : nullptr; }

    VstIntPtr call(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    // Open, 44.1 kHz (or the given rate), the block size, resume.
    void start(float rate = 44100.0f, VstInt32 frames = 512) {
        call(effOpen);
        call(effSetSampleRate, 0, 0, nullptr, rate);
        call(effSetBlockSize, 0, frames);
        call(effMainsChanged, 0, 1);
    }
    void close() {
        if (effect) call(effClose);
        effect = nullptr;
    }

    AEffect* effect;
};

// Makes a call that waits on the virtual clock (for the unit, for a pause) on a thread of its own
// while this thread moves the clock on in `step`s.
inline void whileTimePasses(platform::Clock& clock, const std::function<void()>& call,
                            std::chrono::nanoseconds step = std::chrono::milliseconds(1)) {
    std::atomic<bool> done{false};
    std::thread caller([&] {
        call();
        done = true;
    });
    while (!done) {
        clock.settle();
        clock.advance(step);
    }
    caller.join();
}

// Closes while the virtual clock moves on: a unit the host drove gets its own mode back after a
// pause of the clock's, so the close needs time to pass.
inline void closeWhileTimePasses(PlugIn& p, platform::Clock& clock) {
    whileTimePasses(clock, [&] { p.close(); }, std::chrono::milliseconds(10));
}

// Runs `work` on a thread of its own, as a host's audio thread, and waits for it.
inline void onAudioThread(const std::function<void()>& work) {
    std::thread audio(work);
    audio.join();
}

// `blocks` blocks of `frames` frames through processReplacing, on the calling thread.
struct Buffers {
    explicit Buffers(int channels, int frames, float fill = 0.5f)
        : data(size_t(channels), std::vector<float>(size_t(frames), fill)) {
        for (auto& c : data)
            pointers.push_back(c.data());
    }
    float** get() { return pointers.data(); }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

} // namespace plugtest
