// The device class over a virtual unit's boot loader without a driver: a device object whose flash
// operations talk straight to the unit, an application listener that records, a ROM bridge serving
// the package's factory banks and a librarian queue that keeps what it gets.
#pragma once

#include "controlcenter/OrvixNXDevice.h"
#include "device/OrvixDeviceObject.h"
#include "device/tests/SimBootLoaderChannel.h"
#include "model/MidiQueue.h"
#include "model/ModelDescriptor.h"
#include "sim/factory/FactoryBanks.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace devclasstest {

using flashtest::Bytes;
using flashtest::SimBootLoaderChannel;

class SimDeviceObject : public OrvixDeviceObject {
public:
    explicit SimDeviceObject(SimBootLoaderChannel& unit) : OrvixDeviceObject(Build::DeviceManager), unit(unit) {
        mFlash = std::make_unique<OrvixDeviceObjectFlash>(unit);
    }
    bool initialize() override { return true; }
    void terminate() override {}
    bool isConnected(const DeviceListEntry* wanted) override {
        if (unit.unplugged || !wanted) return false;
        if (!opened) {
            uint8_t name[32] = {};
            if (wanted->hasUserName) std::memcpy(name, wanted->displayName, strnlen(wanted->displayName, 32));
            mFlash->takeUnitRecords(wanted->serialNumber, name, wanted->flashSignature, !unit.normalMode);
            opened = true;
        }
        return true;
    }
    SimBootLoaderChannel& unit;
    bool opened = false;
};

class AppListener : public OrvixNXDeviceObjectProgressListener {
public:
    void setProgress(double percent, double secondsLeft) override {
        if (percent < lastPercent) ++percentDrops;
        lastPercent = percent;
        lastSecondsLeft = secondsLeft;
        ++progressCalls;
    }
    void setStatus(const char* title, const char* text) override {
        if (title) this->title = title;
        if (text) statuses.emplace_back(text);
    }
    void bankWritten(int bank) override { written.push_back(bank); }
    void bankStep(int bank) override { steps.push_back(bank); }
    bool sawStatus(const std::string& s) const {
        for (const auto& t : statuses)
            if (t == s) return true;
        return false;
    }
    double lastPercent = -1, lastSecondsLeft = -1;
    int progressCalls = 0;
    int percentDrops = 0; // a report below the one before
    std::string title;
    std::vector<std::string> statuses;
    std::vector<int> written, steps;
};

class RecordingQueue : public CMidiQueue {
public:
    bool push(const uint8_t* data, uint32_t length, int, int tag) override {
        blocks.emplace_back(data, data + length);
        tags.push_back(tag);
        return true;
    }
    std::vector<Bytes> blocks;
    std::vector<int> tags;
};

// Librarian bank n + 4 is ROM bank n: the package's two factory banks of it.
class FactoryBridge : public RepositoryROMBridge {
public:
    explicit FactoryBridge(int model) : banks(sim::factory::buildFactoryBanks(model)) {}
    bool readBankImages(int bank, uint8_t* out) override {
        ++reads;
        const int first = sim::factory::kFirstRomBank + 2 * (bank - 4);
        auto a = banks.find(first), b = banks.find(first + 1);
        if (bank < 4 || a == banks.end() || b == banks.end()) return false;
        std::memcpy(out, a->second.data(), 32768);
        std::memcpy(out + 32768, b->second.data(), 32768);
        return true;
    }
    std::map<int, sim::factory::Bank> banks;
    int reads = 0;
};

// A list entry as the device manager makes it for a unit with the sim's factory information block.
inline DeviceListEntry entryFor(const SimBootLoaderChannel& unit, const char* serial, int modelId, int romBanks) {
    DeviceListEntry e{};
    std::snprintf(e.serialNumber, sizeof e.serialNumber, "%s", serial);
    e.model = findModelDescriptor(modelId);
    e.romBankCount = romBanks;
    e.ramBankCount = 4;
    e.inBootLoader = true;
    const Bytes flsh = unit.read(0x3FFFC0, 32);
    std::memcpy(e.flashSignature, flsh.data(), 32);
    return e;
}

} // namespace devclasstest
