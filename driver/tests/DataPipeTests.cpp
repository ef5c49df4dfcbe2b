// The data pipe end to end through platform/win32: a client attaches its reader ring with an event,
// writes USB-MIDI packets that reach the unit's brain, and reads the brain's replies from its ring.
#include "DriverFixture.h"

#include "sim/MidiBrain.h"
#include "sim/UsbMidi.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace drivertest {
namespace {

using platform::usb::Speed;

// The client's side of the reader ring: it lowers the fill with an atomic subtract, as the driver
// raises it with an atomic add.
struct ReaderClient {
    ReaderClient() : ring(std::make_unique<DataPipeReaderRing>()) {
        std::memset(ring.get(), 0, sizeof *ring);
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ring->header.capacity = 32768;
        ring->event = reinterpret_cast<uintptr_t>(event);
    }
    ~ReaderClient() { CloseHandle(event); }
    uint32_t fill() const { return std::atomic_ref<uint32_t>(ring->header.fill).load(); }
    std::vector<uint8_t> take() {
        const uint32_t n = fill();
        std::vector<uint8_t> out(n);
        for (uint32_t i = 0; i < n; ++i)
            out[i] = ring->data[(readIndex + i) % 32768];
        readIndex = (readIndex + n) % 32768;
        std::atomic_ref<uint32_t>(ring->header.readIndex).store(readIndex);
        std::atomic_ref<uint32_t>(ring->header.fill).fetch_sub(n);
        return out;
    }
    bool signalled() const { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
    // Remembers a signal once seen (the event resets itself when a wait takes it).
    bool signalledOnce() { return seen = seen || signalled(); }

    std::unique_ptr<DataPipeReaderRing> ring;
    HANDLE event;
    uint32_t readIndex = 0;
    bool seen = false;
};

std::vector<uint8_t> packetsOf(uint8_t cable, const std::vector<uint8_t>& midi) {
    sim::UsbMidiEncoder encoder(cable);
    std::vector<sim::UsbMidiPacket> packets;
    encoder.encode(midi, packets);
    std::vector<uint8_t> bytes;
    for (const auto& p : packets)
        bytes.insert(bytes.end(), p.begin(), p.end());
    return bytes;
}

class DataPipeTest : public DriverTest {
protected:
    void start(Speed speed) {
        unit = makeUnit(speed);
        brain = std::dynamic_pointer_cast<sim::RecordingBrain>(unit->brain());
        plug(unit);
        main = open();
        ASSERT_NE(main, INVALID_HANDLE_VALUE);
    }
    Outcome attach(HANDLE h, ReaderClient& client, uint32_t length = sizeof(DataPipeReaderRing)) {
        return request(h, HVIOCTL_DATAPIPE_ATTACH_READER, client.ring.get(), length);
    }
    Outcome write(HANDLE h, std::vector<uint8_t> bytes) {
        return request(h, HVIOCTL_DATAPIPE_WRITE, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    // The writer is a thread of its own, which virtual time does not wait for: time moves on in 1 ms
    // steps until `done`, for at most `realLimit` of real time (which bounds only a failure).
    bool runUntilWriter(const std::function<bool()>& done, std::chrono::milliseconds realLimit = 10000ms) {
        const auto end = std::chrono::steady_clock::now() + realLimit;
        while (!done() && std::chrono::steady_clock::now() < end) {
            clock().advance(1ms);
            settle();
            std::this_thread::yield();
        }
        return done();
    }
    DataPipeFifoStatus fifo() {
        DataPipeFifoStatus status{-1, -1};
        EXPECT_EQ(request(main, HVIOCTL_DATAPIPE_GET_FIFO_STATUS, &status, sizeof status),
                  (Outcome{STATUS_SUCCESS, sizeof status}));
        return status;
    }

    std::shared_ptr<sim::Synthesizer> unit;
    std::shared_ptr<sim::RecordingBrain> brain;
    HANDLE main = INVALID_HANDLE_VALUE;
    // Destroyed after TearDown has closed the files that may still have them attached.
    ReaderClient client, second;
};

class DataPipeRoad : public DataPipeTest, public ::testing::WithParamInterface<Speed> {};

TEST_P(DataPipeRoad, SystemExclusiveBothWaysAndAWholeRingInOrder) {
    start(GetParam());
    uint32_t inSize = 0, outSize = 0;
    EXPECT_EQ(request(main, HVIOCTL_DATAPIPE_GET_IN_PACKET_SIZE, &inSize, 4), (Outcome{STATUS_SUCCESS, 4}));
    EXPECT_EQ(request(main, HVIOCTL_DATAPIPE_GET_OUT_PACKET_SIZE, &outSize, 4), (Outcome{STATUS_SUCCESS, 4}));
    EXPECT_EQ(inSize, GetParam() == Speed::High ? 512u : 64u);
    EXPECT_EQ(outSize, inSize);

    ASSERT_EQ(attach(main, client), (Outcome{STATUS_SUCCESS, 0}));
    ASSERT_EQ(request(main, HVIOCTL_DATAPIPE_REARM_READ, nullptr, 0), (Outcome{STATUS_SUCCESS, 0}));

    const std::vector<uint8_t> sysex = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x70, 0x00, 0x05, 0x40, 0xF7};
    ASSERT_EQ(write(main, packetsOf(2, sysex)), (Outcome{STATUS_SUCCESS, 0}));
    ASSERT_TRUE(runUntil([&] { return brain->bytes(2).size() >= sysex.size(); }, 1000ms));
    EXPECT_EQ(brain->bytes(2), sysex);
    for (const auto& e : brain->events())
        EXPECT_EQ(e.path, sim::MidiPath::DataPipe);

    const std::vector<uint8_t> reply = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x71, 0x00, 0x05, 0x7F, 0x00, 0xF7};
    ASSERT_TRUE(brain->send(2, reply));
    const std::vector<uint8_t> replyPackets = packetsOf(2, reply);
    ASSERT_TRUE(runUntil([&] { return client.fill() >= replyPackets.size(); }, 1000ms));
    EXPECT_TRUE(client.signalledOnce());
    EXPECT_EQ(client.take(), replyPackets);

    // A whole ring of system-exclusive data packets (three bytes each) leaves whole and in order.
    brain->clear();
    std::vector<uint8_t> big, expected;
    for (uint32_t i = 0; i < 32768 / 4; ++i) {
        const uint8_t b[3] = {static_cast<uint8_t>(i & 0x7F), static_cast<uint8_t>((i >> 7) & 0x7F),
                              static_cast<uint8_t>((i * 3) & 0x7F)};
        big.insert(big.end(), {0x24, b[0], b[1], b[2]});
        expected.insert(expected.end(), b, b + 3);
    }
    ASSERT_EQ(fifo().free, 32768);
    ASSERT_EQ(write(main, big), (Outcome{STATUS_SUCCESS, 0}));
    ASSERT_TRUE(runUntil([&] { return brain->bytes(2).size() >= expected.size(); }, 2000ms));
    EXPECT_EQ(brain->bytes(2), expected);

    ASSERT_EQ(request(main, HVIOCTL_DATAPIPE_DETACH_READER, nullptr, 0), (Outcome{STATUS_SUCCESS, 0}));
    EXPECT_EQ(client.ring->detached, 1u);
    EXPECT_TRUE(client.signalled());
    EXPECT_EQ(write(main, packetsOf(2, sysex)), (Outcome{STATUS_DEVICE_BUSY, 0}));
}

INSTANTIATE_TEST_SUITE_P(Speeds, DataPipeRoad, ::testing::Values(Speed::Full, Speed::High),
                         [](const auto& info) { return info.param == Speed::High ? "High" : "Full"; });

TEST_F(DataPipeTest, RequestsRefusedAndWhoMayDetach) {
    start(Speed::High);
    const std::vector<uint8_t> note = {0x09, 0x90, 0x3C, 0x7F};
    EXPECT_EQ(write(main, note), (Outcome{STATUS_DEVICE_BUSY, 0})); // no reader yet
    EXPECT_EQ(fifo().queued, 0);
    EXPECT_EQ(fifo().free, 32768);
    EXPECT_EQ(attach(main, client, sizeof(DataPipeReaderRing) - 1), (Outcome{STATUS_INVALID_PARAMETER, 0}));
    client.ring->event = 0;
    EXPECT_EQ(attach(main, client), (Outcome{STATUS_INVALID_PARAMETER, 0}));
    client.ring->event = reinterpret_cast<uintptr_t>(client.event);
    ASSERT_EQ(attach(main, client), (Outcome{STATUS_SUCCESS, 0}));
    EXPECT_EQ(attach(main, client), (Outcome{STATUS_SUCCESS, 0})); // the same file again

    HANDLE other = open();
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(attach(other, second), (Outcome{STATUS_DEVICE_ALREADY_ATTACHED, 0}));
    EXPECT_EQ(request(other, HVIOCTL_DATAPIPE_REARM_READ, nullptr, 0), (Outcome{STATUS_INVALID_DEVICE_STATE, 0}));
    // Only the attaching file detaches its reader.
    EXPECT_EQ(request(other, HVIOCTL_DATAPIPE_DETACH_READER, nullptr, 0),
              (Outcome{STATUS_INVALID_DEVICE_STATE, 0}));
    EXPECT_EQ(client.ring->detached, 0u);

    // All or nothing: 40,000 bytes do not fit and nothing is queued.
    EXPECT_EQ(write(main, std::vector<uint8_t>(40000, 0)), (Outcome{STATUS_DEVICE_BUSY, 0}));
    EXPECT_EQ(fifo().queued, 0);

    // A transfer that never ends keeps the next bytes in the ring until a reset drops them.
    platform::usb::Fault stuck;
    stuck.kind = platform::usb::Fault::Kind::NeverComplete;
    stuck.endpoint = 0x04;
    platform::Machine::get().bus().injectFault(platform::Machine::get().bus().devices().front(), stuck);
    ASSERT_EQ(write(main, note), (Outcome{STATUS_SUCCESS, 0}));
    ASSERT_EQ(write(main, std::vector<uint8_t>(2048, 0)), (Outcome{STATUS_SUCCESS, 0}));
    run(20ms);
    const DataPipeFifoStatus held = fifo();
    EXPECT_EQ(held.queued + held.free, 32768);
    EXPECT_GT(held.queued, 0);
    EXPECT_EQ(request(main, HVIOCTL_DATAPIPE_RESET, nullptr, 0), (Outcome{STATUS_SUCCESS, 0}));
    EXPECT_EQ(fifo().queued, 0);
    EXPECT_EQ(fifo().free, 32768);

    // Closing the attaching file detaches its reader (the stuck transfer is cancelled).
    close(main);
    EXPECT_EQ(client.ring->detached, 1u);
    EXPECT_TRUE(client.signalled());
    EXPECT_EQ(attach(other, second), (Outcome{STATUS_SUCCESS, 0}));
}

// The client's half of the header is read at every delivery: a damaged one drops the transfer, and
// nothing is written outside the ring.
TEST_F(DataPipeTest, DamagedReaderHeaderDropsTheTransfer) {
    start(Speed::High);
    ASSERT_EQ(attach(main, client), (Outcome{STATUS_SUCCESS, 0}));
    ASSERT_EQ(request(main, HVIOCTL_DATAPIPE_REARM_READ, nullptr, 0), (Outcome{STATUS_SUCCESS, 0}));
    const std::vector<uint8_t> note = {0x90, 0x3C, 0x7F};
    const struct {
        uint32_t readIndex, fill;
    } damaged[] = {{32768, 0}, {0xFFFFFFF0u, 0}, {0, 32769}, {0, 0xFFFFFFFFu}};
    for (const auto& d : damaged) {
        std::atomic_ref<uint32_t>(client.ring->header.readIndex).store(d.readIndex);
        std::atomic_ref<uint32_t>(client.ring->header.fill).store(d.fill);
        const uint32_t writeBefore = client.ring->header.writeIndex;
        ASSERT_TRUE(brain->send(0, note));
        client.seen = false;
        ASSERT_TRUE(runUntil([&] { return client.signalledOnce(); }, 1000ms)) << d.readIndex << " " << d.fill;
        EXPECT_EQ(client.ring->header.writeIndex, writeBefore);
        EXPECT_EQ(std::atomic_ref<uint32_t>(client.ring->header.fill).load(), d.fill);
    }
    // Repaired, the ring takes data again.
    client.ring->header.readIndex = client.ring->header.writeIndex;
    client.readIndex = client.ring->header.writeIndex;
    std::atomic_ref<uint32_t>(client.ring->header.fill).store(0);
    ASSERT_TRUE(brain->send(0, note));
    ASSERT_TRUE(runUntil([&] { return client.fill() == 4; }, 1000ms));
    EXPECT_EQ(client.take(), packetsOf(0, note));
}

// A burst larger than the ring while the client does not read (the bank read's answers): the
// driver holds what does not fit and stops reading, the unit keeps the rest, and once the client
// has read and asked to resume, every byte arrives, in order.
TEST_F(DataPipeTest, ABurstLargerThanTheRingWaitsForTheReaderAndLosesNothing) {
    start(Speed::High);
    ASSERT_EQ(attach(main, client), (Outcome{STATUS_SUCCESS, 0}));
    ASSERT_EQ(request(main, HVIOCTL_DATAPIPE_REARM_READ, nullptr, 0), (Outcome{STATUS_SUCCESS, 0}));
    std::vector<uint8_t> expected;
    for (int i = 0; i < 64; ++i) {
        std::vector<uint8_t> dump(524, uint8_t(i & 0x7F));
        dump.front() = 0xF0;
        dump.back() = 0xF7;
        const auto packets = packetsOf(1, dump);
        expected.insert(expected.end(), packets.begin(), packets.end());
        ASSERT_TRUE(brain->send(1, dump));
    }
    ASSERT_GT(expected.size(), 32768u);
    std::vector<uint8_t> got;
    run(200ms);
    EXPECT_GT(client.fill(), 32768u - 1024u) << "the ring fills while nobody reads";
    for (int round = 0; round < 20 && got.size() < expected.size(); ++round) {
        const auto taken = client.take();
        got.insert(got.end(), taken.begin(), taken.end());
        ASSERT_EQ(request(main, HVIOCTL_DATAPIPE_RESUME_READ, nullptr, 0), (Outcome{STATUS_SUCCESS, 0}));
        run(200ms);
    }
    const auto last = client.take();
    got.insert(got.end(), last.begin(), last.end());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the answers arrive whole and in order";
    // Resuming with nothing held is harmless; another file may not.
    EXPECT_EQ(request(main, HVIOCTL_DATAPIPE_RESUME_READ, nullptr, 0), (Outcome{STATUS_SUCCESS, 0}));
    HANDLE other = open();
    EXPECT_EQ(request(other, HVIOCTL_DATAPIPE_RESUME_READ, nullptr, 0),
              (Outcome{STATUS_INVALID_DEVICE_STATE, 0}));
    CloseHandle(other);
}

// The host's audio thread writes MIDI while another thread reconfigures the device under its dispatch
// mutex: the write neither waits for the mutex nor touches a block or endpoint while they change.

// The writer's own thread, not the stand-ins': a write that waits shows as one that never returns.
class AudioThreadWriter {
public:
    explicit AudioThreadWriter(HANDLE h) : h_(h) {}
    bool write(std::vector<uint8_t> bytes) {
        DWORD returned = 0;
        return DeviceIoControl(h_, HVIOCTL_DATAPIPE_WRITE, nullptr, 0, bytes.data(), DWORD(bytes.size()),
                               &returned, nullptr) != FALSE;
    }

private:
    HANDLE h_;
};

std::vector<uint8_t> numberedNote(uint32_t n) {
    return {0x09, 0x90, uint8_t(n & 0x7F), uint8_t((n >> 7) & 0x7F)};
}

TEST_F(DataPipeTest, AWriteGoesOnWhileAReconfigurationHoldsTheDispatchMutex) {
    start(Speed::High);
    ASSERT_EQ(attach(main, client), (Outcome{STATUS_SUCCESS, 0}));
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    ASSERT_EQ(KeWaitForMutexObject(&kd->mDispatchMutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    std::atomic<bool> done{false};
    bool written = false;
    std::thread audio([&] {
        written = AudioThreadWriter(main).write(numberedNote(60));
        done = true;
    });
    const bool passed = runUntilWriter([&] { return done.load(); });
    KeReleaseMutex(&kd->mDispatchMutex, FALSE);
    audio.join();
    EXPECT_TRUE(passed) << "the write waited for the dispatch mutex";
    EXPECT_TRUE(written);
    ASSERT_TRUE(runUntil([&] { return brain->bytes(0).size() >= 3; }, 1000ms));
    EXPECT_EQ(brain->bytes(0), (std::vector<uint8_t>{0x90, 60, 0}));
}

// Writes go on without pause through detaches and attaches of the reader, a reconfiguration that
// makes the blocks and endpoints afresh, and the unit's removal. What reaches the unit is in the
// order it was written, nothing twice; the sanitizers judge the blocks' lifetimes.
TEST_F(DataPipeTest, WritesDuringReconfigurationsKeepTheirOrderAndTouchNothingFreed) {
    start(Speed::High);
    ASSERT_EQ(attach(main, client), (Outcome{STATUS_SUCCESS, 0}));
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> accepted{0};
    std::thread audio([&] {
        AudioThreadWriter writer(main);
        uint32_t n = 0;
        while (!stop.load() && n < 16384) {
            if (writer.write(numberedNote(n))) accepted = ++n;
            std::this_thread::yield();
        }
    });
    auto acceptedMore = [&](uint32_t than) { return runUntilWriter([&] { return accepted.load() > than + 16; }); };
    for (int round = 0; round < 6; ++round) {
        EXPECT_TRUE(acceptedMore(accepted.load())) << "round " << round;
        ASSERT_EQ(request(main, HVIOCTL_DATAPIPE_DETACH_READER, nullptr, 0), (Outcome{STATUS_SUCCESS, 0}));
        run(20ms);
        ASSERT_EQ(attach(main, client), (Outcome{STATUS_SUCCESS, 0}));
    }
    EXPECT_TRUE(acceptedMore(accepted.load()));
    // Fresh blocks and endpoints; the reader goes with the old ones.
    EXPECT_EQ(request(main, HVIOCTL_RECONFIGURE_DEVICE, nullptr, 0), (Outcome{STATUS_SUCCESS, 0}));
    run(50ms);
    platform::Machine::get().bus().unplug(platform::Machine::get().bus().devices().front());
    run(200ms);
    stop = true;
    audio.join();

    const std::vector<uint8_t> got = brain->bytes(0);
    ASSERT_EQ(got.size() % 3, 0u);
    ASSERT_GT(got.size(), 0u);
    int64_t last = -1;
    for (size_t i = 0; i < got.size(); i += 3) {
        const int64_t n = got[i + 1] | got[i + 2] << 7;
        ASSERT_EQ(got[i], 0x90);
        ASSERT_GT(n, last) << "note " << i / 3 << " came out of order or twice";
        ASSERT_LT(n, int64_t(accepted.load()));
        last = n;
    }
}

// Two writers at once, each sending numbered notes on a channel of its own and trying again when
// refused: the ring takes one write at a time without a lock, so a write that meets another is
// refused as one without room. Every accepted note reaches the unit once, whole, in its writer's
// order.
TEST_F(DataPipeTest, TwoWritersAtOnceLoseNothingAndKeepTheirOrder) {
    start(Speed::High);
    ASSERT_EQ(attach(main, client), (Outcome{STATUS_SUCCESS, 0}));
    constexpr uint32_t kNotes = 3000;
    std::atomic<uint32_t> accepted[2] = {0, 0};
    auto writeAll = [&](int channel) {
        AudioThreadWriter writer(main);
        for (uint32_t n = 0; n < kNotes;) {
            std::vector<uint8_t> note = numberedNote(n);
            note[1] = uint8_t(0x90 + channel);
            if (writer.write(note))
                accepted[channel] = ++n;
            else
                std::this_thread::yield();
        }
    };
    std::thread first(writeAll, 0), second(writeAll, 1);
    const bool done = runUntilWriter([&] { return accepted[0] == kNotes && accepted[1] == kNotes; }, 60000ms);
    first.join();
    second.join();
    ASSERT_TRUE(done) << accepted[0].load() << " and " << accepted[1].load() << " accepted";
    ASSERT_TRUE(runUntil([&] { return brain->bytes(0).size() >= 2 * 3 * kNotes; }, 10000ms));
    const std::vector<uint8_t> got = brain->bytes(0);
    ASSERT_EQ(got.size(), 2 * 3 * kNotes);
    int64_t last[2] = {-1, -1};
    for (size_t i = 0; i < got.size(); i += 3) {
        ASSERT_TRUE(got[i] == 0x90 || got[i] == 0x91) << "byte " << i;
        const int channel = got[i] & 0x0F;
        const int64_t n = got[i + 1] | got[i + 2] << 7;
        ASSERT_EQ(n, last[channel] + 1) << "channel " << channel << ", note " << i / 3;
        last[channel] = n;
    }
}

} // namespace
} // namespace drivertest
