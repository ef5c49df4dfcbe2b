// Removal soak: three units (full and high speed) are plugged, opened by a client each, stream audio
// and MIDI, are unplugged mid-stream with the clients' files open, and the files close in a seeded
// random order; then the units are plugged again. Fifty rounds in one process on the virtual clock.
// Every round: no request hangs, the clients' requests fail cleanly once the unit is gone, each
// removal waits for its client's last close, every I/O count ends at zero, nothing of the kernel's
// is left, and the next plug streams again.
#include "DriverClientSupport.h"
#include "platform/kernel/Pool.h"
#include "sim/MidiBrain.h"
#include "sim/Synthesizer.h"
#include "sim/UsbMidi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>

namespace {

using namespace std::chrono_literals;
using platform::usb::Speed;

constexpr int kRounds = 50;
constexpr uint32_t kTrigger = 128;
constexpr uint32_t kNoBase = 0xFFFFFFFFu;
constexpr uint8_t kCable = 2; // the cable of the unit's system-exclusive traffic

std::vector<uint8_t> packetsOf(const std::vector<uint8_t>& midi) {
    sim::UsbMidiEncoder encoder(kCable);
    std::vector<sim::UsbMidiPacket> packets;
    encoder.encode(midi, packets);
    std::vector<uint8_t> bytes;
    for (const auto& p : packets)
        bytes.insert(bytes.end(), p.begin(), p.end());
    return bytes;
}

// One audio and MIDI client of one unit: the main handle with the shared block and the data pipe's
// reader ring, the single-instance handle with its wake-up event and its own audio ring.
struct Client {
    Client() {
        ring = static_cast<ClientAudioBuffer*>(std::aligned_alloc(16, sizeof(ClientAudioBuffer)));
        std::memset(ring, 0, sizeof *ring);
        reader = std::make_unique<DataPipeReaderRing>();
        std::memset(reader.get(), 0, sizeof *reader);
        reader->header.capacity = sizeof reader->data;
        readerEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        reader->event = reinterpret_cast<uintptr_t>(readerEvent);
        wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    ~Client() {
        CloseHandle(readerEvent);
        CloseHandle(wake);
        std::free(ring);
    }
    bool holdsFiles() const { return main != INVALID_HANDLE_VALUE || single != INVALID_HANDLE_VALUE; }
    std::vector<uint8_t> takeMidi() {
        const uint32_t n = std::atomic_ref<uint32_t>(reader->header.fill).load();
        std::vector<uint8_t> out(n);
        for (uint32_t i = 0; i < n; ++i)
            out[i] = reader->data[(readIndex + i) % sizeof reader->data];
        readIndex = (readIndex + n) % sizeof reader->data;
        std::atomic_ref<uint32_t>(reader->header.readIndex).store(readIndex);
        std::atomic_ref<uint32_t>(reader->header.fill).fetch_sub(n);
        return out;
    }
    // One wake-up: every whole period of input is taken and a period of output written.
    void pump() {
        if (WaitForSingleObject(wake, 0) != WAIT_OBJECT_0) return;
        const AudioSM& input = block->input;
        for (;;) {
            const uint32_t base = std::atomic_ref<uint32_t>(ring->triggerBase).load();
            if (base == kNoBase) return;
            const uint32_t available = input.writeCount + input.writeOffset - base;
            if (available < kTrigger || available > input.mMaxFrames) return;
            std::vector<int32_t> out(kTrigger * 2, 0x123400);
            ring->ring.write(out.data(), kTrigger, latency);
            std::atomic_ref<uint32_t>(ring->triggerBase).store(base + kTrigger);
            inputFrames += kTrigger;
        }
    }

    HANDLE main = INVALID_HANDLE_VALUE;
    HANDLE single = INVALID_HANDLE_VALUE;
    HANDLE wake = nullptr;
    HANDLE readerEvent = nullptr;
    const HvDriverSMClientView* block = nullptr;
    ClientAudioBuffer* ring = nullptr;
    std::unique_ptr<DataPipeReaderRing> reader;
    uint32_t readIndex = 0;
    uint32_t latency = 0;
    uint64_t inputFrames = 0;
};

class RemovalSoak : public driverclient::DriverClientTest {
protected:
    // A request on a client thread while virtual time moves in 2 ms steps and every client is served.
    // The request's buffer goes as its output buffer, as the driver's requests take it.
    NTSTATUS call(HANDLE h, uint32_t code, void* buffer, uint32_t length) {
        OVERLAPPED overlapped{};
        std::atomic<bool> done{false};
        std::thread client = platform::startRegisteredThread([&] {
            DeviceIoControl(h, code, nullptr, 0, buffer, length, nullptr, &overlapped);
            DWORD bytes = 0;
            GetOverlappedResult(h, &overlapped, &bytes, TRUE);
            done = true;
        });
        settle();
        for (auto t = 0ms; t < 30000ms && !done; t += 2ms)
            advance(2ms);
        EXPECT_TRUE(done.load()) << "request " << std::hex << code << " hangs";
        client.join();
        return static_cast<NTSTATUS>(static_cast<ULONG>(overlapped.Internal));
    }
    void advance(std::chrono::milliseconds step) {
        clock().advance(step);
        settle();
        for (auto& c : clients)
            if (c->block) c->pump();
    }
    void pumpFor(std::chrono::milliseconds d) {
        settle();
        for (auto t = 0ms; t < d; t += 2ms)
            advance(2ms);
    }
    static std::vector<PDEVICE_OBJECT> functionDevices() {
        std::vector<PDEVICE_OBJECT> fdos;
        PDRIVER_OBJECT driver = platform::kernel::driverObject("ORVIXUSB");
        for (PDEVICE_OBJECT d = driver ? driver->DeviceObject : nullptr; d; d = d->NextDevice)
            if (d->DeviceType == kDeviceTypeFdo) fdos.push_back(d);
        return fdos;
    }
    HANDLE openPath(const std::string& path) {
        HANDLE h = INVALID_HANDLE_VALUE;
        std::thread client = platform::startRegisteredThread([&] {
            h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
        });
        settle();
        client.join();
        return h;
    }

    // The client's open on `path`: block mapped, reader attached and armed, wake-ups registered.
    void openClient(Client& c, const std::string& path) {
        c.main = openPath(path);
        ASSERT_NE(c.main, INVALID_HANDLE_VALUE);
        HnIOCTL map{24, kHnIoctlMapSharedBlock, 1, kHvDriverSMMappedSize, 0};
        ASSERT_EQ(call(c.main, HVIOCTL_GENERIC_REQUEST, &map, sizeof map), STATUS_SUCCESS);
        c.block = reinterpret_cast<const HvDriverSMClientView*>(static_cast<uintptr_t>(map.mResult));
        ASSERT_NE(c.block, nullptr);
        DeviceSettingsHeader settings{};
        ASSERT_EQ(call(c.main, HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings), STATUS_SUCCESS);
        c.latency = static_cast<uint32_t>(settings.totalLatency);
        rate = static_cast<uint32_t>(settings.config.rate);
        ASSERT_EQ(call(c.main, HVIOCTL_DATAPIPE_ATTACH_READER, c.reader.get(), sizeof *c.reader),
                  STATUS_SUCCESS);
        ASSERT_EQ(call(c.main, HVIOCTL_DATAPIPE_REARM_READ, nullptr, 0), STATUS_SUCCESS);
        c.single = openPath(path + "\\IO_SINGLE_INSTANCE");
        ASSERT_NE(c.single, INVALID_HANDLE_VALUE);
        WakeupRegistration registration{0, h64(self), h64(c.wake)};
        ASSERT_EQ(call(c.single, HVIOCTL_REGISTER_APC_BS, &registration, sizeof registration),
                  STATUS_SUCCESS);
    }
    NTSTATUS startStream(Client& c) {
        c.ring->ring.init(2, rate);
        c.ring->mTriggerFrames = kTrigger;
        c.ring->triggerBase = kNoBase;
        StreamControlRequest start{1, 0, reinterpret_cast<uintptr_t>(c.ring)};
        const NTSTATUS status = call(c.single, HVIOCTL_STREAM_CONTROL, &start, sizeof start);
        std::atomic_ref<uint32_t>(c.ring->armed).store(1);
        return status;
    }
    void closeFile(HANDLE& h) {
        std::thread client = platform::startRegisteredThread([h] { CloseHandle(h); });
        settle();
        client.join();
        h = INVALID_HANDLE_VALUE;
    }

    // One round; `units` are plugged, streamed, unplugged and closed.
    void round(int number, std::mt19937& random) {
        std::vector<platform::usb::DeviceId> ids;
        for (auto& unit : units)
            ids.push_back(platform::Machine::get().bus().plug(unit));
        run(300ms);
        const std::vector<std::string> paths = interfacePaths();
        ASSERT_EQ(paths.size(), units.size()) << "every unit is offered again";
        fdos = functionDevices();
        ASSERT_EQ(fdos.size(), units.size());
        std::vector<HVKernelDevice*> devices;
        for (PDEVICE_OBJECT fdo : fdos) {
            ObReferenceObject(fdo); // to read its count after its end
            devices.push_back(HVKernelDevice::fromDevice(fdo));
        }

        // Open, attach and stream audio; MIDI both ways through each unit's data pipe.
        clients.clear();
        for (const std::string& path : paths) {
            clients.push_back(std::make_unique<Client>());
            ASSERT_NO_FATAL_FAILURE(openClient(*clients.back(), path));
        }
        for (auto& unit : units)
            unit->clearCapturedOutput();
        for (auto& c : clients)
            ASSERT_EQ(startStream(*c), STATUS_SUCCESS);
        pumpFor(100ms);
        std::vector<int> unitOf(clients.size(), -1);
        for (size_t i = 0; i < clients.size(); ++i) {
            const std::vector<uint8_t> hello = {0xF0, 0x7D, static_cast<uint8_t>(i), static_cast<uint8_t>(number), 0xF7};
            std::vector<uint8_t> packets = packetsOf(hello);
            ASSERT_EQ(call(clients[i]->main, HVIOCTL_DATAPIPE_WRITE, packets.data(),
                           static_cast<uint32_t>(packets.size())),
                      STATUS_SUCCESS);
        }
        pumpFor(50ms);
        for (size_t u = 0; u < units.size(); ++u) {
            auto brain = std::dynamic_pointer_cast<sim::RecordingBrain>(units[u]->brain());
            ASSERT_NE(brain, nullptr);
            const std::vector<uint8_t> got = brain->bytes(kCable);
            ASSERT_EQ(got.size(), 5u) << "unit " << u << " received one message";
            ASSERT_LT(got[2], clients.size());
            EXPECT_EQ(got[3], static_cast<uint8_t>(number));
            unitOf[got[2]] = static_cast<int>(u);
            brain->clear();
            const std::vector<uint8_t> reply = {0xF0, 0x7D, 0x40, got[2], 0xF7};
            ASSERT_TRUE(brain->send(kCable, reply));
        }
        pumpFor(50ms);
        for (size_t i = 0; i < clients.size(); ++i) {
            ASSERT_GE(unitOf[i], 0) << "client " << i << " reached a unit";
            EXPECT_EQ(clients[i]->takeMidi(), packetsOf({0xF0, 0x7D, 0x40, static_cast<uint8_t>(i), 0xF7}))
                << "client " << i << " reads its unit's reply";
            EXPECT_GT(clients[i]->inputFrames, rate / 20) << "client " << i << " streams";
            EXPECT_GT(units[unitOf[i]]->capturedOutputPackets(), 0u) << "unit " << unitOf[i] << " plays";
        }

        // Which device serves which client: the unit's serial is its instance id.
        std::vector<size_t> deviceOf(clients.size(), fdos.size());
        for (size_t k = 0; k < devices.size(); ++k) {
            platform::kernel::DeviceInfoView view;
            ASSERT_TRUE(platform::kernel::findDevice(devices[k]->mpPhysicalDeviceObject, &view));
            for (size_t i = 0; i < clients.size(); ++i)
                if (view.instanceId.find(serials[unitOf[i]]) != std::string::npos) deviceOf[i] = k;
        }
        for (size_t i = 0; i < clients.size(); ++i)
            ASSERT_LT(deviceOf[i], fdos.size()) << "client " << i << " has its device";

        // Unplugged mid-stream: the streams stop. The PnP manager removes one device at a time, and
        // each removal waits for its client's files.
        for (auto id : ids)
            ASSERT_TRUE(platform::Machine::get().bus().unplug(id));
        pumpFor(100ms);
        std::vector<uint64_t> frames;
        for (auto& c : clients)
            frames.push_back(c->inputFrames);
        pumpFor(100ms);
        for (size_t i = 0; i < clients.size(); ++i)
            EXPECT_EQ(clients[i]->inputFrames, frames[i]) << "client " << i << "'s stream stopped";
        ASSERT_TRUE(std::any_of(devices.begin(), devices.end(), [](auto* d) { return d->isRemovalInProgress(); }));

        // Closed in a random order. A client whose device is being removed fails cleanly; every
        // device stays while its client holds a file.
        std::vector<std::pair<size_t, HANDLE*>> files;
        for (size_t i = 0; i < clients.size(); ++i) {
            files.emplace_back(i, &clients[i]->main);
            files.emplace_back(i, &clients[i]->single);
        }
        std::shuffle(files.begin(), files.end(), random);
        std::vector<bool> failedCleanly(clients.size(), false);
        for (auto& [owner, handle] : files) {
            Client& c = *clients[owner];
            if (!failedCleanly[owner] && devices[deviceOf[owner]]->isRemovalInProgress()) {
                failedCleanly[owner] = true;
                if (c.main != INVALID_HANDLE_VALUE) {
                    DeviceSettingsHeader settings{};
                    EXPECT_EQ(call(c.main, HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings),
                              STATUS_DELETE_PENDING);
                    std::vector<uint8_t> late = packetsOf({0xF0, 0x7D, 0x01, 0xF7});
                    EXPECT_EQ(call(c.main, HVIOCTL_DATAPIPE_WRITE, late.data(), static_cast<uint32_t>(late.size())),
                              STATUS_DELETE_PENDING);
                }
                if (c.single != INVALID_HANDLE_VALUE) {
                    StreamControlRequest stop{0, 0, 0};
                    EXPECT_EQ(call(c.single, HVIOCTL_STREAM_CONTROL, &stop, sizeof stop), STATUS_DELETE_PENDING);
                }
            }
            closeFile(*handle);
            run(100ms);
            const std::vector<PDEVICE_OBJECT> present = functionDevices();
            for (size_t i = 0; i < clients.size(); ++i)
                if (clients[i]->holdsFiles())
                    ASSERT_NE(std::find(present.begin(), present.end(), fdos[deviceOf[i]]), present.end())
                        << "client " << i << " holds a file of a device that went";
        }
        EXPECT_GE(std::count(failedCleanly.begin(), failedCleanly.end(), true), 1);
        for (auto t = 0ms; t < 5000ms && !functionDevices().empty(); t += 100ms)
            run(100ms);
        ASSERT_TRUE(functionDevices().empty()) << "every removal ends once its files are closed";
        for (size_t i = 0; i < fdos.size(); ++i)
            EXPECT_EQ(devices[i]->getIoCount(), 0) << "device " << i << " ended with its I/O count at zero";
        release();
        run(100ms);
        EXPECT_EQ(platform::kernel::outstandingAllocations(), baseline) << "the round left kernel allocations";
        EXPECT_EQ(HvDriverSM::orphanCount(), 0u);
        for (const std::string& fault : platform::kernel::verifierTakeFaults())
            ADD_FAILURE() << "driver verifier: " << fault;
    }

    // Closes what a round left open and drops its references to the devices.
    void release() {
        for (auto& c : clients)
            for (HANDLE* h : {&c->main, &c->single})
                if (*h != INVALID_HANDLE_VALUE) closeFile(*h);
        clients.clear();
        run(100ms);
        for (PDEVICE_OBJECT fdo : fdos)
            ObDereferenceObject(fdo);
        fdos.clear();
    }

    std::vector<std::shared_ptr<sim::Synthesizer>> units;
    std::vector<std::string> serials;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<PDEVICE_OBJECT> fdos;
    uint32_t rate = 48000;
    long baseline = 0;
};

TEST_F(RemovalSoak, UnplugWithFilesOpenAndReplugFiftyTimes) {
    const Speed speeds[] = {Speed::Full, Speed::High, Speed::High};
    for (size_t i = 0; i < std::size(speeds); ++i) {
        sim::UnitConfig config;
        config.speed = speeds[i];
        config.serial = "DR00000000" + std::to_string(i + 1);
        serials.push_back(config.serial);
        units.push_back(std::make_shared<sim::Synthesizer>(config));
    }
    self = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
    run(10ms);
    baseline = platform::kernel::outstandingAllocations();
    std::mt19937 random(43);
    for (int number = 0; number < kRounds && !HasFailure(); ++number) {
        SCOPED_TRACE("round " + std::to_string(number));
        round(number, random);
    }
    release(); // what a failed round left
}

} // namespace
