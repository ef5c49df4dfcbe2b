// A full synth model (the shipped descriptions of the 16-part model) whose librarian is a real
// CRepository with the librarian parameters of this library, and whose device object is wired to
// a virtual unit through SimUnitLink. The unit's banks are synchronised by the librarian's own
// steps, on the virtual clock.
#pragma once

#include "RepositoryFixtures.h"
#include "librarian/OrvixBanksLocation.h"
#include "model/DeviceObjectInterface.h"
#include "model/ModelDescriptor.h"
#include "model/RemoteDevice.h"
#include "model/ValueList.h"
#include "repository/RepositoryParameterFactory.h"
#include "model/tests/ModelFakes.h"
#include "platform/clock/Clock.h"
#include "sim/SynthBrain.h"
#include "sim/factory/FactoryBanks.h"
#include "tests/support/SimUnitLink.h"
#include "tools/firmware/GeneratedPackage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace fixtures {

// The model's device object: what the model sends goes to the unit, and is kept.
class LinkedDevice : public CDeviceObjectInterface {
public:
    explicit LinkedDevice(testsupport::SimUnitLink& link) : link(link) {}
    bool initialize() override { return true; }
    void process(const float* const*, float**, int, bool, bool) override {}
    bool push(const uint8_t* data, uint32_t length, int time, int port) override {
        sent.emplace_back(data, data + length);
        return link.push(data, length, time, port);
    }
    testsupport::SimUnitLink& link;
    std::vector<Bytes> sent;
};

class LinkedDeviceFactory : public CDeviceObjectFactory {
public:
    explicit LinkedDeviceFactory(testsupport::SimUnitLink& link) : link(link) {}
    CDeviceObjectInterface* createDeviceObject() override { return last = new LinkedDevice(link); }
    testsupport::SimUnitLink& link;
    LinkedDevice* last = nullptr; // owned by the model
};

struct ModelRig {
    static constexpr const char* kUnitLocation = "Orvix NX";

    ModelRig() { start(); }
    ~ModelRig() { stop(); }

    void start() {
        packageInstalled = firmware_package::installGenerated();
        auto owned = std::make_unique<CRepository>(&shared);
        repository = owned.get();
        model = std::make_unique<CRemoteDevice>(std::move(owned));
        const ModelDescriptor* row = findModelDescriptor(0);
        model->setModelDescriptor(row);
        model->setPreferences(&preferences);
        model->setDeviceObjectFactory(&devices);
        model->setIssueRecorder(&issues);
        model->setInternalParameterFactory(&factory);
        model->setNumInputs(unsigned(row->audioInputs));
        model->setNumOutputs(unsigned(row->audioOutputs));
        model->initialize();
    }
    // The model goes (writing its template cache), as when the plug-in closes.
    void stop() {
        model.reset();
        repository = nullptr;
    }

    // The unit's banks as the librarian's device location, synchronised with the unit.
    void syncUnit() {
        link.setDeviceMidiQueue(&toLibrarian);
        repository->addLocation(kUnitLocation, "orvix://DR000000001/1/26",
                                COrvixBanksLocation::kLocationKind);
        repository->startFullSync();
        runSync();
    }
    // Librarian steps until nothing is outstanding; the number of steps.
    int runSync(int limit = 20000) {
        int n = 0;
        for (; n < limit; ++n) {
            repository->idle(&link);
            clock.clock().advance(std::chrono::milliseconds(20));
            if (n > 0 && repository->getSyncProgress() == 127 && !repository->isSyncRunning() &&
                repository->outstandingRequests() == 0)
                break;
        }
        return n;
    }

    CParameter* param(const std::string& name) {
        CParameter* p = model->findParameter(name);
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    // The position of a text in a parameter's value list; -1 when none.
    int positionOf(const std::string& name, const std::string& text) {
        int position = -1;
        CParameter* p = param(name);
        if (p && p->getValueList(0) && !p->getValueList(0)->valueForText(text, position)) position = -1;
        return position;
    }
    LinkedDevice* device() { return devices.last; }
    // The system-exclusive and channel messages the unit received, in order.
    std::vector<Bytes> unitReceived() const { return testsupport::splitMidi(brain->bytes(0)); }

    platform::Clock::VirtualScope clock;
    std::shared_ptr<sim::SynthBrain> brain = std::make_shared<sim::SynthBrain>(sim::factory::kModelNx, 1);
    testsupport::SimUnitLink link{brain};
    struct ToLibrarian : CMidiQueue {
        explicit ToLibrarian(ModelRig& rig) : rig(rig) {}
        bool push(const uint8_t* data, uint32_t length, int time, int port) override {
            if (rig.repository && length > 100) rig.repository->queueFromDevice(data, length, time, port);
            return true;
        }
        ModelRig& rig;
    } toLibrarian{*this};
    CSharedRepository shared;
    LinkedDeviceFactory devices{link};
    MapPreferences preferences;
    RecordingIssueRecorder issues;
    CRepositoryParameterFactory factory;
    CRepository* repository = nullptr; // owned by the model
    std::unique_ptr<CRemoteDevice> model;
    bool packageInstalled = false;
};

} // namespace fixtures
