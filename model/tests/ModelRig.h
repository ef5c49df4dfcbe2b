// A started synth model with every service it calls replaced by a recording stand-in: the
// librarian, a device object that starts, the device list, the per-unit keys, the plug-in's
// preferences and the issue recorder. Helpers add a unit and run the timer on the virtual clock.
#pragma once

#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "model/SectionParameter.h"
#include "model/SingleDump.h"
#include "model/tests/ModelFakes.h"
#include "model/tests/Recorders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct ModelRig {
    explicit ModelRig(int modelId = 0, bool start = true, bool mapping = false) {
        const ModelDescriptor* row = findModelDescriptor(modelId);
        auto owned = std::make_unique<RecordingLibrarian>(librarianLog);
        librarian = owned.get();
        model = std::make_unique<CRemoteDevice>(std::move(owned));
        model->setModelDescriptor(row);
        model->setPreferences(&preferences);
        model->setDeviceObjectFactory(&factory);
        model->setDeviceManager(&devices);
        model->setPreferenceKeyFactory(&keys);
        model->setIssueRecorder(&issues);
        model->setUseParameterMapping(mapping);
        model->setNumInputs(unsigned(row->audioInputs));
        model->setNumOutputs(unsigned(row->audioOutputs));
        if (start) model->initialize();
    }
    // A model that drove the unit gives it its mode back 350 ms into its destruction: the clock
    // moves on while it goes.
    ~ModelRig() {
        std::atomic<bool> gone{false};
        std::thread destruction = platform::startRegisteredThread([&] {
            model.reset();
            gone = true;
        });
        while (!gone) {
            clock.clock().settle();
            clock.clock().advance(std::chrono::milliseconds(50));
        }
        destruction.join();
    }

    CParameter* param(const std::string& name) {
        CParameter* p = model->findParameter(name);
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    RecordingDeviceObject* device() { return factory.last; }
    // One timer tick: polling, then the warnings step, 20 ms later.
    void tick(int times = 1) {
        for (int i = 0; i < times; ++i) {
            model->pollConnection();
            model->showPendingWarnings();
            clock.clock().advance(std::chrono::milliseconds(20));
        }
    }
    // A unit of the model plugged and taken on the next tick.
    DeviceListEntry& plugAndConnect(int32_t deviceId = 7, const char* serial = "DP0000001",
                                    const char* name = "Studio") {
        DeviceListEntry& unit = devices.addUnit(deviceId, model->getModelId(), serial, name);
        tick();
        return unit;
    }
    // A unit connected whose sound has arrived: notes reach it.
    void connectAndSettle() {
        plugAndConnect();
        for (int i = 0; i < 500 && model->getStateQueue().count() > 0; ++i)
            tick();
        tick();
    }
    void clearSent() {
        if (device()) {
            device()->sent.clear();
            device()->ports.clear();
        }
    }

    platform::Clock::VirtualScope clock;
    CallLog librarianLog;
    CallLog deviceLog;
    RecordingLibrarian* librarian = nullptr; // owned by the model
    RecordingDeviceFactory factory{deviceLog};
    FakeDeviceManager devices;
    KeyedPreferences keys;
    MapPreferences preferences;
    RecordingIssueRecorder issues;
    std::unique_ptr<CRemoteDevice> model;
};

inline bool checksumsValid(const Bytes& dump) {
    Bytes fixed = dump;
    fixSingleDumpChecksum(fixed.data(), int(fixed.size()));
    return fixed == dump;
}

// The part's current sound as the model renders it.
inline Bytes renderedSingleDump(CRemoteDevice& model, int part) {
    RecordingQueue out;
    model.sendSingleDump(&out, part);
    return out.messages.empty() ? Bytes() : out.messages[0];
}

inline Bytes renderedDump(CRemoteDevice& model, const char* layout, int part) {
    RecordingQueue out;
    model.sendMidiMessage(layout, part, &out);
    return out.messages.empty() ? Bytes() : out.messages[0];
}

// A member of a section whose change shows in the part's dump of that layout (members that share a
// byte with an enabled alternative do not).
inline CParameter* visibleMember(CRemoteDevice& model, const char* section, int part,
                                 const char* layout = "OrvixNX_Singledump") {
    CParameter* lock = model.findParameter(section);
    auto* instance = lock ? dynamic_cast<CSectionParameterInstance*>(lock->getInstance(part)) : nullptr;
    if (!instance) return nullptr;
    const Bytes before = renderedDump(model, layout, part);
    for (CParameterInstance* member : instance->getMembers()) {
        CParameter* p = member->getParameter();
        const int old = p->getValue(part);
        p->setValue(part, old == p->getMin(part) ? p->getMax(part) : p->getMin(part), false);
        const bool shows = renderedDump(model, layout, part) != before;
        p->setValue(part, old, false);
        if (shows) return p;
    }
    return nullptr;
}
