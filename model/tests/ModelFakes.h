// Recording stand-ins for what the synth model calls above itself: the librarian, the device
// object and its factory, the preference store and the issue recorder. Each records the calls it
// gets into a log that the test owns, so that it can be read after the model is gone.
#pragma once

#include "model/DeviceObjectInterface.h"
#include "model/IssueRecorder.h"
#include "model/Parameter.h"
#include "model/PreferenceStore.h"
#include "model/RemoteDevice.h"
#include "model/RepositoryInterface.h"
#include "platform/clock/Clock.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct CallLog {
    std::vector<std::string> calls;
    bool has(const std::string& call) const {
        for (const std::string& c : calls)
            if (c == call) return true;
        return false;
    }
    size_t count(const std::string& call) const {
        size_t n = 0;
        for (const std::string& c : calls)
            n += c == call;
        return n;
    }
};

class RecordingLibrarian : public CRepositoryInterface {
public:
    explicit RecordingLibrarian(CallLog& log) : log(log) {}
    ~RecordingLibrarian() override { log.calls.push_back("deleted"); }
    void addDefaultLocations(int32_t modelId) override {
        log.calls.push_back("addDefaultLocations " + std::to_string(modelId));
    }
    void addListListener(int32_t list, CRepositoryListNotificationListener* listener) override {
        log.calls.push_back("addListListener " + std::to_string(list));
        listeners.push_back(listener);
    }
    bool removeLocation(const std::string& name) override {
        log.calls.push_back("removeLocation " + name);
        return true;
    }
    bool saveModified() override {
        log.calls.push_back("saveModified");
        return false;
    }
    void setHardwareInterface(CHardwareInterface* h) override {
        log.calls.push_back(h ? "setHardwareInterface device" : "setHardwareInterface none");
    }
    void setMidiQueue(CMidiQueue* q) override {
        midiQueue = q;
        log.calls.push_back("setMidiQueue");
    }
    std::string getFirstSearchHit() const override { return searchHit; }

    CallLog& log;
    std::vector<CRepositoryListNotificationListener*> listeners;
    CMidiQueue* midiQueue = nullptr;
    std::string searchHit;
};

// A device object that records what the model sets and sends; its start succeeds or fails as told.
class RecordingDeviceObject : public CDeviceObjectInterface {
public:
    RecordingDeviceObject(CallLog& log, bool starts) : log(log), starts(starts) {}
    ~RecordingDeviceObject() override {
        log.calls.push_back("listeners " + std::to_string(listeners.size()));
        log.calls.push_back("deleted");
    }

    bool initialize() override {
        log.calls.push_back("initialize");
        return starts;
    }
    void terminate() override { log.calls.push_back("terminate"); }
    void closeDevice() override { log.calls.push_back("closeDevice"); }
    void setIOBlockSize(int frames) override {
        log.calls.push_back("setIOBlockSize " + std::to_string(frames));
        CDeviceObjectInterface::setIOBlockSize(frames);
    }
    void setBlockSize(int frames) override { log.calls.push_back("setBlockSize " + std::to_string(frames)); }
    void setSampleRate(float hz) override { log.calls.push_back("setSampleRate " + std::to_string(int(hz))); }
    void setUseTimeStamps(bool v) override {
        log.calls.push_back(std::string("UseTimeStamps ") + (v ? "1" : "0"));
    }
    void setUseLuxuryLatency(bool v) override {
        log.calls.push_back(std::string("UseLuxuryLatency ") + (v ? "1" : "0"));
    }
    void setLuxuryLatencyOffset(int v) override {
        log.calls.push_back("LuxuryLatencyOffset " + std::to_string(v));
    }
    void setUseSampleRateConverter(bool v) override {
        log.calls.push_back(std::string("UseSampleRateConverter ") + (v ? "1" : "0"));
    }
    void setReportHub(bool v) override { log.calls.push_back(std::string("ReportHub ") + (v ? "1" : "0")); }
    void suspend() override { log.calls.push_back("suspend"); }
    void resume() override { log.calls.push_back("resume"); }
    void setNumInputs(int n) override {
        log.calls.push_back("setNumInputs " + std::to_string(n));
        CDeviceObjectInterface::setNumInputs(n);
    }
    void setNumOutputs(int n) override {
        log.calls.push_back("setNumOutputs " + std::to_string(n));
        CDeviceObjectInterface::setNumOutputs(n);
    }
    void resetMidiOutput() override { log.calls.push_back("resetMidiOutput"); }
    void flushMidiQueue() override {
        log.calls.push_back("flushMidiQueue at " + std::to_string(platform::Clock::get().nowMs()));
    }
    void markMidiOutput() override { log.calls.push_back("markMidiOutput"); }
    void process(const float* const*, float**, int, bool, bool) override {}
    bool push(const uint8_t* data, uint32_t length, int, int port) override {
        sent.emplace_back(data, data + length);
        ports.push_back(port);
        return true;
    }

    CallLog& log;
    bool starts;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<int> ports;
};

class RecordingDeviceFactory : public CDeviceObjectFactory {
public:
    explicit RecordingDeviceFactory(CallLog& log) : log(log) {}
    CDeviceObjectInterface* createDeviceObject() override {
        log.calls.push_back("created");
        last = new RecordingDeviceObject(log, starts);
        ++made;
        return last;
    }
    CallLog& log;
    bool starts = true;
    int made = 0;
    RecordingDeviceObject* last = nullptr; // owned by the model
};

// Typed values by name; a name never set gives the caller's fallback.
class MapPreferences : public CPreferenceStore {
public:
    bool getBool(const std::string& name, bool fallback) const override {
        reads.push_back(name);
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second != "0";
    }
    int getInt(const std::string& name, int fallback) const override {
        reads.push_back(name);
        auto it = values.find(name);
        return it == values.end() ? fallback : std::stoi(it->second);
    }
    std::string getString(const std::string& name, const std::string& fallback) const override {
        reads.push_back(name);
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
    void setBool(const std::string& name, bool v) override { values[name] = v ? "1" : "0"; }
    void setInt(const std::string& name, int v) override { values[name] = std::to_string(v); }
    void setString(const std::string& name, const std::string& v) override { values[name] = v; }

    std::map<std::string, std::string> values;
    mutable std::vector<std::string> reads;
};

// Writes what it holds into a shared map when released, as a registry-backed store does.
class ReleasedPreferences : public MapPreferences {
public:
    explicit ReleasedPreferences(std::map<std::string, std::string>& written) : written(written) {}
    ~ReleasedPreferences() override { written = values; }
    std::map<std::string, std::string>& written;
};

class RecordingIssueRecorder : public CIssueRecorder {
public:
    struct Event {
        uint32_t id;
        int32_t intValue;
        float floatValue;
    };
    void registerHandlerBlock(int32_t id, const char*, BlockHandler handler, void* user) override {
        blocks[id] = {handler, user};
    }
    void unregisterIssueBlock(int32_t id) override { unregistered.push_back(id); }
    void flightRecorderLog(uint32_t id, int32_t i, float f, const void*, uint32_t) override {
        events.push_back({id, i, f});
    }
    std::map<int32_t, std::pair<BlockHandler, void*>> blocks;
    std::vector<int32_t> unregistered;
    std::vector<Event> events;
};

// The status parameters that the status banks provide; the editor's conditions test them.
inline void addStatusParameters(CRemoteDevice& model) {
    auto* error = new CParameter();
    error->init("Error", 0, 9, 0, false, -1);
    model.registerParameter("SystemStatus", error);
    auto* connected = new CParameter();
    connected->init("Connected", 0, 1, 0, false, -1);
    model.registerParameter("Hardware", connected);
}
