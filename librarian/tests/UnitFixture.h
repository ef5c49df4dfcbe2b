// A repository synchronising with a virtual unit through SimUnitLink, on the virtual clock: the
// synth model's 20 ms tick is `tick`.
#pragma once

#include "device/OrvixFirmwarePack.h"
#include "librarian/OrvixBank.h"
#include "librarian/OrvixBanksLocation.h"
#include "librarian/Repository.h"
#include "librarian/SharedRepository.h"
#include "librarian/SinglePatchNode.h"
#include "model/RepositoryListNotificationListener.h"
#include "platform/clock/Clock.h"
#include "sim/SynthBrain.h"
#include "sim/factory/FactoryBanks.h"
#include "tests/support/SimUnitLink.h"
#include "tools/firmware/GeneratedPackage.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace fixtures {

// What the synth model hands the librarian: messages from the unit longer than 100 bytes. With
// `loseOneIn` set, the line loses each of them with that chance, drawn from `seed`.
class ToRepository : public CMidiQueue {
public:
    bool push(const uint8_t* data, uint32_t length, int time, int port) override {
        if (!repository || length <= 100) return true;
        if (loseOneIn > 0 && draw() % uint32_t(loseOneIn) == 0) {
            ++lost;
            return true;
        }
        repository->queueFromDevice(data, length, time, port);
        return true;
    }
    CRepository* repository = nullptr;
    int loseOneIn = 0;
    uint32_t seed = 1;
    int lost = 0;

private:
    uint32_t draw() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    }
};

// Records the repository events of list 0.
class EventListener : public CRepositoryListNotificationListener {
public:
    void repositoryEvent(int32_t code, int32_t list, int32_t value, CRepositoryNode*) override {
        events.push_back({code, list, value});
    }
    struct Event {
        int32_t code, list, value;
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
};

struct UnitUnderSync {
    static constexpr const char* kLocation = "Orvix NX";
    static constexpr const char* kSerial = "DR000000001";

    // A unit with `ramBanks` RAM banks and the 26 ROM banks of its package.
    explicit UnitUnderSync(int ramBanks = 4, CRepository::Build build = CRepository::Build::PlugIn)
        : build(build), brain(std::make_shared<sim::SynthBrain>(sim::factory::kModelNx, ramBanks)),
          url(std::string("orvix://") + kSerial + "/" + std::to_string(ramBanks) + "/26") {
        link.setDeviceMidiQueue(&intake);
        packageInstalled = firmware_package::installGenerated();
        start();
    }
    ~UnitUnderSync() {
        repo.reset();
        link.setDeviceMidiQueue(nullptr);
    }

    // A new repository on the same unit (the plug-in started again), with the unit's location.
    void start() { start(url); }
    void start(const std::string& address) {
        intake.repository = nullptr;
        repo.reset();
        repo = std::make_unique<CRepository>(&shared, build);
        intake.repository = repo.get();
        repo->firmwarePackage().load();
        repo->addListListener(REPLIST_EVENTS, &events);
        repo->addLocation(kLocation, address, COrvixBanksLocation::kLocationKind);
        repo->startFullSync();
    }

    void tick() {
        repo->idle(&link);
        clock.clock().advance(std::chrono::milliseconds(20));
    }
    // Ticks until the synchronisation has nothing left and reports 127; the number of ticks.
    int syncToEnd(int limit = 20000) {
        int n = 0;
        for (; n < limit; ++n) {
            tick();
            if (n > 0 && repo->getSyncProgress() == 127 && !repo->isSyncRunning() &&
                repo->outstandingRequests() == 0)
                break;
        }
        return n;
    }

    // The system-exclusive messages the unit received, in order.
    std::vector<std::vector<uint8_t>> received() const { return testsupport::splitMidi(brain->bytes(0)); }

    CSinglePatchNode* patch(int bank, int slot) { return repo->findDevicePatch(bank, slot); }
    std::vector<uint8_t> copyOf(int bank, int slot) {
        CSinglePatchNode* p = patch(bank, slot);
        return p && p->holdsDump() ? std::vector<uint8_t>(p->dumpData(), p->dumpData() + p->dumpLength())
                                   : std::vector<uint8_t>();
    }

    platform::Clock::VirtualScope clock;
    CRepository::Build build;
    std::shared_ptr<sim::SynthBrain> brain;
    std::string url;
    testsupport::SimUnitLink link{brain};
    ToRepository intake;
    EventListener events;
    CSharedRepository shared;
    std::unique_ptr<CRepository> repo;
    bool packageInstalled = false;
};

inline std::vector<uint8_t> prefix(uint8_t kind) {
    return {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x74, 0x01, 0x7E, kind, 0xF7};
}
inline std::vector<uint8_t> hashRequest(int bank) {
    return {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x39, uint8_t(bank), 0xF7};
}
inline std::vector<uint8_t> singleRequest(int bank, int slot) {
    return {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x30, uint8_t(bank), uint8_t(slot), 0xF7};
}

} // namespace fixtures
