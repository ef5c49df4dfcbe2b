// The driver client API over the real driver and virtual units: listing, opening, MIDI from the
// unit, hot-plug, query-remove and unplugging.
#include "ClientSupport.h"

#include "device/DeviceDescriptorShare.h"
#include "device/HVAsioDriver.h"
#include "device/HVDeviceManager.h"
#include "device/HVWinDevice.h"
#include "platform/win32/DeviceNotify.h"
#include "sim/UsbMidi.h"
#include "tests/support/ThreadCostWatch.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace clienttest {
namespace {

using platform::usb::Speed;

std::vector<uint8_t> packetsOf(uint8_t cable, const std::vector<uint8_t>& midi) {
    sim::UsbMidiEncoder encoder(cable);
    std::vector<sim::UsbMidiPacket> packets;
    encoder.encode(midi, packets);
    std::vector<uint8_t> bytes;
    for (const auto& p : packets)
        bytes.insert(bytes.end(), p.begin(), p.end());
    return bytes;
}

HVDeviceManager* manager(OrvixClient& c) {
    return c.state && c.state->driver ? c.state->driver->deviceManager() : nullptr;
}

// A device broadcast record naming `id` at byte 16, of the given size.
std::vector<uint8_t> broadcast(uint32_t id, uint32_t size = 32) {
    std::vector<uint8_t> record(std::max<uint32_t>(size, 20), 0);
    std::memcpy(record.data(), &size, 4);
    std::memcpy(record.data() + 16, &id, 4);
    return record;
}

TEST_F(ClientTest, InitListsTheUnitAndOpensItWithItsIdentity) {
    plug(makeUnit(nullptr, Speed::High));
    ASSERT_TRUE(call([&] { return oc_init(&client); }));
    ASSERT_EQ(call([&] { return oc_getDeviceCount(&client); }), 1);
    HVDeviceProxy* unit = call([&] { return oc_getDevice(&client, 0); });
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(call([&] { return oc_getDevice(&client, 1); }), nullptr);
    EXPECT_TRUE(unit->isDevice(0x133E, 0x0815));
    EXPECT_TRUE(unit->isHighSpeed());
    EXPECT_EQ(unit->getKernelDriverVersion(), kDriverVersion);
    EXPECT_STRNE(unit->getProductName(), "");

    DeviceInfoRecord info;
    ASSERT_TRUE(call([&] { return oc_getDeviceInfo(&client, 0, &info); }));
    EXPECT_EQ(info.idVendor, 0x133E);
    EXPECT_EQ(info.idProduct, 0x0815);
    EXPECT_EQ(info.bcdUSB, 0x0200);
    EXPECT_EQ(static_cast<uint32_t>(info.deviceId), unit->getDeviceId());
    EXPECT_STREQ(info.product, unit->getProductName());
    EXPECT_FALSE(call([&] { return oc_getDeviceInfo(&client, 1, &info); }));

    // Not open before a selection; an unlisted device leaves the selection as it was.
    EXPECT_FALSE(call([&] { return oc_isOpen(&client); }));
    HVWinDevice stranger(nullptr, "", 999);
    EXPECT_FALSE(call([&] { return oc_open(&client, &stranger); }));
    ASSERT_TRUE(call([&] { return oc_open(&client, unit); }));
    EXPECT_EQ(oc_getDriverVersion(&client), kDriverVersion);
    EXPECT_FALSE(call([&] { return oc_isStreamOpen(&client); }));
    ASSERT_TRUE(call([&] { return oc_openStream(&client); }));
    EXPECT_TRUE(call([&] { return oc_isStreamOpen(&client); }));
    EXPECT_EQ(call([&] { return oc_getCurrentDevice(&client); }), unit);
    EXPECT_EQ(client.state->latencyMode, 3);
    EXPECT_GT(client.state->bufferSize, 0);
    EXPECT_TRUE(call([&] { return oc_isPluginMaster(&client); }));
    EXPECT_EQ(call([&] { return oc_getSampleRate(&client); }), 44100);
    EXPECT_EQ(oc_getAsioDriverVersion(&client), 0u) << "no ASIO library is loaded";

    // A second open of the single-instance file is refused while this client holds it.
    auto* device = static_cast<HVWinDevice*>(unit);
    HVWinDevice second(nullptr, device->devicePath(), device->getDeviceId() + 1000);
    EXPECT_FALSE(call([&] { return second.open(true); }));
    EXPECT_TRUE(second.isOpen(false));
    call([&] { second.close(false); });

    EXPECT_TRUE(device->statusThreadRunning());
    call([&] { oc_close(&client); });
    EXPECT_FALSE(call([&] { return oc_isOpen(&client); }));
    EXPECT_FALSE(device->statusThreadRunning()) << "a close ends the status thread before it returns";
    call([&] { oc_term(&client); });
    EXPECT_EQ(client.state, nullptr);
}

TEST_F(ClientTest, MidiFromTheUnitArrivesAsPacketsInOrderAndGoesOutThroughTheDataPipe) {
    auto unit = makeUnit(nullptr, Speed::Full);
    auto brain = std::dynamic_pointer_cast<sim::RecordingBrain>(unit->brain());
    ASSERT_NE(brain, nullptr);
    plug(unit);
    ASSERT_TRUE(call([&] { return oc_init(&client); }));
    ASSERT_TRUE(call([&] { return oc_open(&client, oc_getDevice(&client, 0)); }));
    uint32_t outSize = 0, inSize = 0;
    EXPECT_FALSE(call([&] { return oc_midiStart(&client, &outSize, &inSize); })) << "no current device yet";
    EXPECT_EQ(outSize + inSize, 0u);
    ASSERT_TRUE(call([&] { return oc_openStream(&client); }));
    ASSERT_TRUE(call([&] { return oc_midiStart(&client, &outSize, &inSize); }));
    EXPECT_EQ(inSize, 64u);
    EXPECT_EQ(outSize, 64u);
    EXPECT_FALSE(call([&] { return oc_midiStart(&client, &outSize, &inSize); })) << "already running";

    std::vector<uint8_t> expected;
    const std::vector<uint8_t> sysex = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x71, 0x00, 0x05, 0x7F, 0x00, 0xF7};
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> message = sysex;
        message[9] = static_cast<uint8_t>(i);
        ASSERT_TRUE(brain->send(2, message));
        const auto packets = packetsOf(2, message);
        expected.insert(expected.end(), packets.begin(), packets.end());
    }
    ASSERT_TRUE(runUntil([&] { return client.locked([&] { return client.midi.size(); }) >= expected.size(); }));
    EXPECT_EQ(client.locked([&] { return client.midi; }), expected);

    const std::vector<uint8_t> note = {0x09, 0x90, 0x3C, 0x7F};
    ASSERT_TRUE(call([&] { return oc_midiSend(&client, note.data(), 4); }));
    ASSERT_TRUE(runUntil([&] { return brain->bytes(0).size() >= 3; }));
    EXPECT_EQ(brain->bytes(0), (std::vector<uint8_t>{0x90, 0x3C, 0x7F}));
    int32_t queued = -1, free = -1;
    call([&] { oc_midiGetFill(&client, &queued, &free); });
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(free, 32768);

    call([&] { oc_midiStop(&client); });
    EXPECT_FALSE(client.state->midiThread->isRunning());
    ASSERT_TRUE(call([&] { return oc_midiStart(&client, &outSize, &inSize); })) << "a stopped thread starts again";
}

TEST_F(ClientTest, HotPlugQueryRemoveAndUnplug) {
    auto& bus = platform::Machine::get().bus();
    const auto firstId = plug(makeUnit(nullptr));
    ASSERT_TRUE(call([&] { return oc_init(&client); }));
    ASSERT_EQ(client.attached.size(), 0u) << "no device is current before a selection";
    HVDeviceProxy* first = call([&] { return oc_getDevice(&client, 0); });
    ASSERT_TRUE(call([&] { return oc_open(&client, first); }));
    ASSERT_TRUE(call([&] { return oc_openStream(&client); }));
    uint32_t outSize = 0, inSize = 0;
    ASSERT_TRUE(call([&] { return oc_midiStart(&client, &outSize, &inSize); }));

    // A second unit arrives through the device-node broadcast.
    bus.plug(makeUnit("DR000000002"));
    ASSERT_TRUE(runUntil([&] { return client.locked([&] { return client.attached.size(); }) == 1; }));
    ASSERT_EQ(call([&] { return oc_getDeviceCount(&client); }), 2);
    HVDeviceProxy* second = call([&] { return oc_getDevice(&client, 1); });
    EXPECT_EQ(client.attached[0], second);
    EXPECT_EQ(call([&] { return oc_getCurrentDevice(&client); }), first) << "the stream stays on the first unit";

    // Query-remove: denied for a listed, open unit; allowed for unknown ids and short records.
    HWND window = manager(client)->window();
    ASSERT_NE(window, nullptr);
    struct Case {
        const char* name;
        std::vector<uint8_t> record;
        bool denied;
    };
    const uint32_t openId = first->getDeviceId();
    for (const Case& c : {Case{"open unit", broadcast(openId), true}, Case{"unknown id", broadcast(0xABCDE), false},
                          Case{"short record", broadcast(openId, 12), false}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> record = c.record;
        const LRESULT answer = call([&] {
            return SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, reinterpret_cast<LPARAM>(record.data()));
        });
        EXPECT_EQ(answer == BROADCAST_QUERY_DENY, c.denied);
    }
    EXPECT_EQ(call([&] {
                  return SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, 0);
              }) == BROADCAST_QUERY_DENY,
              false)
        << "a null record is ignored";

    // Unplugging the open unit: one detach, the selection gone, the MIDI thread ended.
    ASSERT_TRUE(bus.unplug(firstId));
    ASSERT_TRUE(runUntil([&] { return client.locked([&] { return client.detached.size(); }) == 1; }, 40000ms));
    run(500ms);
    EXPECT_EQ(client.locked([&] { return client.detached; }), std::vector<HVDeviceProxy*>{first});
    EXPECT_EQ(call([&] { return oc_getDeviceCount(&client); }), 1);
    EXPECT_FALSE(call([&] { return oc_isOpen(&client); }));
    EXPECT_FALSE(client.state->midiThread->isRunning());
    call([&] { oc_term(&client); });
    EXPECT_EQ(client.state, nullptr);
}

// A host's audio thread asks for the MIDI fill, sends MIDI and reads the stream's state without a
// lock while the unit is unplugged: the removal closes the device's files, clears the selection and
// lets the device go on the manager's thread meanwhile. The calls see the open device first and
// nothing once the unit is gone; none reads a freed device (AddressSanitizer), allocates or locks
// (a spin lock included).
TEST_F(ClientTest, AudioThreadCallsWhileTheUnitIsUnpluggedEndWithNothing) {
    auto& bus = platform::Machine::get().bus();
    const auto id = plug(makeUnit(nullptr));
    ASSERT_TRUE(streamFirstUnit());
    uint32_t outSize = 0, inSize = 0;
    ASSERT_TRUE(call([&] { return oc_midiStart(&client, &outSize, &inSize); }));
    const size_t summariesBefore = DeviceDescriptorShare::heldCopies();

    std::atomic<bool> stop{false};
    std::atomic<int> queries{0};
    std::atomic<int32_t> lastFree{-1};
    std::atomic<bool> lastStreamOpen{true};
    testsupport::ThreadCosts costs;
    std::thread audio([&] {
        const uint8_t activeSensing[4] = {0x0F, 0xFE, 0, 0};
        testsupport::watchThisThread(true);
        // One round per tick of the clock, as a host's blocks come.
        int64_t seen = -1;
        while (!stop.load()) {
            if (clock().nowNs() == seen) {
                std::this_thread::yield();
                continue;
            }
            seen = clock().nowNs();
            int32_t queued = -1, free = -1;
            oc_midiGetFill(&client, &queued, &free);
            oc_midiSend(&client, activeSensing, sizeof activeSensing);
            oc_getBuffersize(&client);
            oc_isPluginMaster(&client);
            lastStreamOpen = oc_isStreamOpen(&client);
            lastFree = free;
            ++queries;
        }
        costs = testsupport::stopWatchingThisThread();
    });
    // Waits for the thread's own progress, however busy the machine, moving the clock for it.
    const auto queriesPast = [&](int count) {
        while (queries.load() <= count) {
            clock().advance(1ms);
            settle();
        }
    };
    queriesPast(1);
    EXPECT_GT(lastFree.load(), 0) << "the open unit's FIFO has room";
    ASSERT_TRUE(bus.unplug(id));
    EXPECT_TRUE(runUntil([&] { return client.locked([&] { return client.detached.size(); }) == 1; }, 40000ms));
    queriesPast(queries.load() + 1);
    stop = true;
    audio.join();
    EXPECT_EQ(lastFree.load(), 0) << "no device answers after the removal";
    EXPECT_FALSE(lastStreamOpen.load());
    EXPECT_EQ(costs.own.allocations, 0u);
    EXPECT_EQ(costs.own.locks, 0u);
    EXPECT_EQ(costs.own.spinLocks + costs.ioControls.spinLocks, 0u);
    // The device goes on the manager's thread once no call uses it, and its summary with it.
    EXPECT_TRUE(runUntil([&] { return DeviceDescriptorShare::heldCopies() < summariesBefore; }, 1000ms));
}

// The lifetime rule itself, made deterministic: a reader paused between getting the current
// device and using it, while the unit is unplugged and its removal runs to the end. Inside a
// Reading the device stays usable (closed); it is freed on the manager's thread after the Reading.
TEST_F(ClientTest, ADeviceLetGoOfWhileAReaderHoldsItIsFreedOnlyAfterTheReading) {
    auto& bus = platform::Machine::get().bus();
    const auto id = plug(makeUnit(nullptr));
    ASSERT_TRUE(streamFirstUnit());
    HVDeviceManager* devices = manager(client);
    ASSERT_NE(devices, nullptr);
    const size_t summariesBefore = DeviceDescriptorShare::heldCopies();

    std::atomic<int> step{0}; // 1: the reader has the device; 2: the removal is done; 3: it used it
    std::atomic<bool> openAfterRemoval{true};
    std::atomic<bool> fillAnswered{true};
    std::thread reader([&] {
        HVDeviceManager::Reading reading(devices);
        HVWinDevice* device = devices->currentDevice();
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        int32_t queued = 0, free = 0;
        openAfterRemoval = device && device->isOpen(false);
        fillAnswered = device && device->getMidiFifoStatus(queued, free);
        step = 3;
    });
    while (step.load() != 1)
        std::this_thread::yield();
    ASSERT_TRUE(bus.unplug(id));
    EXPECT_TRUE(runUntil([&] { return client.locked([&] { return client.detached.size(); }) == 1; }, 40000ms));
    EXPECT_EQ(call([&] { return devices->currentDevice(); }), nullptr);
    run(100ms);
    EXPECT_EQ(DeviceDescriptorShare::heldCopies(), summariesBefore) << "kept while the reader may use it";
    step = 2;
    while (step.load() != 3)
        std::this_thread::yield();
    reader.join();
    EXPECT_FALSE(openAfterRemoval.load());
    EXPECT_FALSE(fillAnswered.load());
    EXPECT_TRUE(runUntil([&] { return DeviceDescriptorShare::heldCopies() < summariesBefore; }, 1000ms))
        << "freed once the reading ended";
}

// Calls back to back on several threads leave some Reading open at every moment. A device let go
// of waits only for the Readings open at its removal: here one is opened before the last ends, all
// along, and the device still goes.
TEST_F(ClientTest, ReadingsOpenedBackToBackDoNotKeepALetGoDevice) {
    auto& bus = platform::Machine::get().bus();
    const auto id = plug(makeUnit(nullptr));
    ASSERT_TRUE(streamFirstUnit());
    HVDeviceManager* devices = manager(client);
    ASSERT_NE(devices, nullptr);
    const size_t summariesBefore = DeviceDescriptorShare::heldCopies();

    std::optional<HVDeviceManager::Reading> readings[2];
    int open = 0;
    readings[open].emplace(devices);
    // One step of virtual time, then the next Reading opens before the last one ends.
    const auto step = [&] {
        clock().advance(10ms);
        settle();
        readings[1 - open].emplace(devices);
        readings[open].reset();
        open = 1 - open;
    };
    ASSERT_TRUE(bus.unplug(id));
    for (auto t = 0ms; t < 40000ms && client.locked([&] { return client.detached.size(); }) == 0; t += 10ms)
        step();
    ASSERT_EQ(client.locked([&] { return client.detached.size(); }), 1u);
    int steps = 0;
    for (; steps < 100 && DeviceDescriptorShare::heldCopies() == summariesBefore; ++steps)
        step();
    readings[open].reset();
    EXPECT_LT(steps, 100) << "still kept 1 s after its removal";
}

// The status thread names its device in a notice by its address. A device removed while such a
// notice waits in the manager's queue stays until the manager has taken it: freed before, a unit
// arriving meanwhile could get its address and the late notice would act on that one.
TEST_F(ClientTest, ARemovedDeviceStaysWhileANoticeNamingItIsQueued) {
    plug(makeUnit(nullptr));
    ASSERT_TRUE(call([&] { return oc_init(&client); }));
    auto* device = static_cast<HVWinDevice*>(call([&] { return oc_getDevice(&client, 0); }));
    ASSERT_TRUE(call([&] { return oc_open(&client, device); }));
    ASSERT_TRUE(call([&] { return oc_openStream(&client); }));
    HVDeviceManager* devices = manager(client);
    ASSERT_NE(devices, nullptr);
    const size_t summariesBefore = DeviceDescriptorShare::heldCopies();

    // Queued as the status thread queues it; the removal runs before the queue is read again.
    const bool keptWhileQueued = call([&] {
        device->postNotice(HVWinDevice::kWmStreamNotice, 0);
        devices->removeDevice(device);
        return DeviceDescriptorShare::heldCopies() == summariesBefore;
    });
    EXPECT_TRUE(keptWhileQueued);
    EXPECT_EQ(client.locked([&] { return client.detached.size(); }), 1u);
    EXPECT_TRUE(runUntil([&] { return DeviceDescriptorShare::heldCopies() < summariesBefore; }, 1000ms))
        << "freed once the notice was taken";
}

// The plug-in's poll and the updater list the units on threads of their own while the manager's
// thread adds and drops them; seven units grow the list past its first five places. One lister
// counts and indexes, the other reads each unit's record, both back to back. Every count and record
// read is one the list held at some moment, and each unit comes and goes in its usual time however
// many requests the listers send (the driver's arrival and removal wait for a unit's dispatch lock
// that their requests take in turn). The sanitizers judge the reads themselves.
TEST_F(ClientTest, UnitsListedOnOtherThreadsWhileTheyComeAndGo) {
    constexpr int kUnits = 7;
    auto& bus = platform::Machine::get().bus();
    ASSERT_TRUE(call([&] { return oc_init(&client); }));
    HVDeviceManager* devices = manager(client);
    ASSERT_NE(devices, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int32_t> outOfRange{0};
    std::atomic<int32_t> strangers{0};
    std::atomic<int32_t> records{0};
    const auto counted = [&](int32_t count) {
        if (count < 0 || count > kUnits) ++outOfRange;
        return count;
    };
    std::thread indexer([&] {
        while (!stop.load()) {
            for (int32_t i = 0, count = counted(oc_getDeviceCount(&client)); i < count; ++i)
                oc_getDevice(&client, i);
            std::this_thread::yield();
        }
    });
    std::thread reader([&] {
        while (!stop.load()) {
            for (int32_t i = 0, count = counted(oc_getDeviceCount(&client)); i < count; ++i) {
                DeviceInfoRecord info;
                if (!oc_getDeviceInfo(&client, i, &info)) continue;
                ++records;
                if (info.idVendor != 0x133E || info.idProduct != 0x0815) ++strangers;
            }
        }
    });
    // A unit is listed 50 ms after it is plugged and dropped at once when unplugged.
    constexpr auto kInTime = 200ms;
    std::vector<platform::usb::DeviceId> ids;
    for (int i = 0; i < kUnits; ++i) {
        ids.push_back(bus.plug(makeUnit(("DR00000010" + std::to_string(i)).c_str())));
        EXPECT_TRUE(runUntil([&] { return devices->deviceCount() == i + 1; }, kInTime))
            << "unit " << i << " listed";
    }
    for (auto id : ids) {
        const int32_t before = devices->deviceCount();
        EXPECT_TRUE(bus.unplug(id));
        EXPECT_TRUE(runUntil([&] { return devices->deviceCount() == before - 1; }, kInTime))
            << before << " listed";
    }
    stop = true;
    indexer.join();
    reader.join();
    EXPECT_EQ(outOfRange.load(), 0);
    EXPECT_EQ(strangers.load(), 0);
    EXPECT_GT(records.load(), 0);
}

// A unit behind an external high-speed hub is found by the parent hub search; the driver then
// reports the hub's delay, which the client adds to input latency only.
TEST_F(ClientTest, AUnitBehindAHighSpeedHubCountsItsDelay) {
    struct Case {
        const char* name;
        bool behindHub;
        uint32_t hubs;
        int32_t latency48k;
    };
    for (const Case& c : {Case{"behind a high-speed hub", true, 1, 96}, Case{"on a root port", false, 0, 0}}) {
        SCOPED_TRACE(c.name);
        auto& bus = platform::Machine::get().bus();
        platform::usb::DeviceId hub = platform::usb::kRootHub;
        if (c.behindHub) {
            platform::usb::Bus::HubConfig config;
            config.speed = Speed::High;
            hub = bus.plugHub(config);
        }
        const auto id = bus.plug(makeUnit(nullptr), hub, 0);
        run(200ms);
        ASSERT_TRUE(call([&] { return oc_init(&client); }));
        auto* device = static_cast<HVWinDevice*>(call([&] { return oc_getDevice(&client, 0); }));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getHubCount(), c.hubs);
        EXPECT_EQ(device->getHubLatency(48000, 1), c.latency48k);
        EXPECT_EQ(device->getHubLatency(48000, 0), 0);
        call([&] { oc_term(&client); });
        bus.unplug(id);
        if (c.behindHub) bus.unplug(hub);
        run(500ms);
    }
}

// Every client of a process lists the same units: the records of one unit hold one copy of its
// descriptor summary, and the copy outlives the client that went first.
TEST_F(ClientTest, ClientsOfOneUnitShareItsDescriptorSummaryAndTheLastHolderKeepsIt) {
    const size_t heldBefore = DeviceDescriptorShare::heldCopies();
    plug(makeUnit(nullptr));
    RecordingClient other;
    // A failed assertion still lets the second client go before the machine does.
    auto termOther = [&](void*) {
        if (other.state) call([&] { oc_term(&other); });
    };
    std::unique_ptr<void, decltype(termOther)> otherGoes(&other, termOther);
    ASSERT_TRUE(call([&] { return oc_init(&client); }));
    ASSERT_TRUE(call([&] { return oc_init(&other); }));
    HVDeviceProxy* mine = call([&] { return oc_getDevice(&client, 0); });
    HVDeviceProxy* theirs = call([&] { return oc_getDevice(&other, 0); });
    ASSERT_TRUE(mine && theirs);
    ASSERT_NE(mine, theirs);
    EXPECT_EQ(&mine->descriptorInfo(), &theirs->descriptorInfo()) << "one copy for one unit";
    EXPECT_TRUE(theirs->isDevice(0x133E, 0x0815));
    EXPECT_EQ(DeviceDescriptorShare::heldCopies(), heldBefore + 1);

    const auto* bytes = reinterpret_cast<const uint8_t*>(&theirs->descriptorInfo());
    const std::vector<uint8_t> kept(bytes, bytes + sizeof(DeviceDescriptorInfo));
    std::vector<StreamFormatTable> tables(2); // 64 KB each: not on the stack
    theirs->buildFormatTable(tables[0]);
    call([&] { oc_term(&client); });
    EXPECT_EQ(std::memcmp(&theirs->descriptorInfo(), kept.data(), kept.size()), 0);
    theirs->buildFormatTable(tables[1]);
    EXPECT_EQ(std::memcmp(&tables[0], &tables[1], sizeof(StreamFormatTable)), 0);
    EXPECT_EQ(DeviceDescriptorShare::heldCopies(), heldBefore + 1);
    ASSERT_TRUE(call([&] { return oc_open(&other, theirs); }));
    EXPECT_TRUE(call([&] { return oc_openStream(&other); }));
    EXPECT_TRUE(call([&] { return oc_setSampleRate(&other, 48000); }));
    call([&] { oc_term(&other); });
    EXPECT_EQ(DeviceDescriptorShare::heldCopies(), heldBefore) << "a copy goes with its last holder";
}

class ClientStreamSetup : public ClientTest, public ::testing::WithParamInterface<Speed> {};

// Buffer set-up and the rate choice need no running stream: the performance mode follows the
// requested size, and a new rate gets a format that fits the bus and is remembered.
TEST_P(ClientStreamSetup, BufferSizeChoosesTheModeAndTheRateChoosesTheFormat) {
    plug(makeUnit(nullptr, GetParam()));
    ASSERT_TRUE(streamFirstUnit());
    ASSERT_EQ(client.state->latencyMode, 3);
    DeviceSettingsHeader before;
    ASSERT_TRUE(call([&] { return static_cast<HVWinDevice*>(client.state->selected)->getStreamSettings(before); }));

    void* inputs[16];
    void* outputs[16];
    ASSERT_EQ(call([&] { return oc_setBuffersize(&client, 128, inputs, outputs); }), 128);
    EXPECT_EQ(client.state->latencyMode, 1);
    auto* device = static_cast<HVWinDevice*>(client.state->selected);
    EXPECT_EQ(call([&] { return device->getPerformanceMode(); }), 1u);
    EXPECT_NE(inputs[0], nullptr);
    EXPECT_NE(inputs[8], nullptr);
    EXPECT_NE(outputs[1], nullptr);
    EXPECT_NE(inputs[0], inputs[8]) << "two halves of the double buffer";
    EXPECT_EQ(call([&] { return oc_getBuffersize(&client); }), 128);

    ASSERT_TRUE(call([&] { return oc_setSampleRate(&client, 48000); }));
    EXPECT_EQ(call([&] { return oc_getSampleRate(&client); }), 48000);
    DeviceSettingsHeader settings;
    ASSERT_TRUE(call([&] { return device->getStreamSettings(settings); }));
    EXPECT_EQ(settings.config.rate, 48000);
    // The unit starts at 16 bits; at 48 kHz it switches to 24 where the bus has room for them (high
    // speed) and keeps 16 at full speed, where what is chosen fits 1,023 bytes per frame.
    EXPECT_EQ(before.config.inBits, 16);
    const int32_t bits = GetParam() == Speed::High ? 24 : 16;
    EXPECT_EQ(settings.config.inBits, bits);
    EXPECT_EQ(settings.config.outBits, bits);
    const int32_t perMs = (settings.config.inChannels * settings.config.inBits / 8 +
                           settings.config.outChannels * settings.config.outBits / 8) * 48;
    EXPECT_GT(settings.config.outChannels, 0);
    if (GetParam() == Speed::Full) EXPECT_LE(perMs, 1023);
    // The choice is remembered for the rate.
    uint32_t remembered = 0;
    EXPECT_TRUE(AsioRegistry(HVAsioDriver::asioSettingsKeyPath()).subKey("Last_48000")->readDword("OUT_RES", remembered, 0));
    EXPECT_EQ(static_cast<int32_t>(remembered), settings.config.outBits);
    EXPECT_FALSE(call([&] { return oc_setSampleRate(&client, 12345); }));
    EXPECT_EQ(call([&] { return oc_getSampleRate(&client); }), 48000);

    // A format applied through the driver object asks for new buffers; the client's answer (0) is
    // not what lets it start again, creating the buffers again is.
    HVAsioDriver* driver = client.state->driver;
    const IoFormatRequest format{48000, settings.config.inChannels, settings.config.inBits,
                                 settings.config.outChannels, settings.config.outBits, settings.config.configuration};
    call([&] { driver->applyIoFormat(&format); });
    EXPECT_TRUE(driver->resetPending());
    EXPECT_FALSE(call([&] { return oc_start(&client); }));
    ASSERT_EQ(call([&] { return oc_setBuffersize(&client, 128, inputs, outputs); }), 128);
    EXPECT_FALSE(driver->resetPending());
    EXPECT_TRUE(call([&] { return oc_start(&client); }));
    call([&] { oc_stop(&client); });
}

INSTANTIATE_TEST_SUITE_P(Speeds, ClientStreamSetup, ::testing::Values(Speed::Full, Speed::High),
                         [](const auto& info) { return info.param == Speed::High ? "High" : "Full"; });

} // namespace
} // namespace clienttest
