// The bus on its own, with a small device whose endpoints a test chooses.
#include "platform/usb/FrameClockStall.h"
#include "platform/usb/Machine.h"
#include "platform/usb/tests/UrbClient.h"
#include "tests/support/ThreadCostWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <numeric>
#include <string>
#include <thread>

using namespace usbtest;
using platform::Clock;

namespace {

// One configuration: interface 0 with setting 0 (bulk OUT 0x01, bulk IN 0x81, interrupt IN 0x83)
// and setting 1 adding an isochronous IN endpoint 0x82 of `isoBytes`.
class TestDevice : public UsbDevice {
public:
    TestDevice(Speed speed, uint16_t isoBytes, uint16_t bulkBytes = 64)
        : speed_(speed), iso_(isoBytes), bulk_(bulkBytes) {}

    Speed speed() const override { return speed_; }
    USB_DEVICE_DESCRIPTOR deviceDescriptor() const override {
        USB_DEVICE_DESCRIPTOR d{};
        d.bLength = 18;
        d.bDescriptorType = 1;
        d.bcdUSB = 0x0200;
        d.idVendor = 0x1234;
        d.idProduct = 0x5678;
        d.bNumConfigurations = 1;
        return d;
    }
    std::vector<uint8_t> configurationDescriptor(uint8_t index) const override {
        if (index) return {};
        std::vector<uint8_t> c = {9,
                                  2,
                                  0,
                                  0,
                                  1,
                                  1,
                                  0,
                                  0x80,
                                  50,
                                  9,
                                  4,
                                  0,
                                  0,
                                  3,
                                  0xFF,
                                  0,
                                  0,
                                  0,
                                  7,
                                  5,
                                  0x01,
                                  2,
                                  static_cast<uint8_t>(bulk_),
                                  static_cast<uint8_t>(bulk_ >> 8),
                                  0,
                                  7,
                                  5,
                                  0x81,
                                  2,
                                  static_cast<uint8_t>(bulk_),
                                  static_cast<uint8_t>(bulk_ >> 8),
                                  0,
                                  7,
                                  5,
                                  0x83,
                                  3,
                                  8,
                                  0,
                                  4,
                                  9,
                                  4,
                                  0,
                                  1,
                                  4,
                                  0xFF,
                                  0,
                                  0,
                                  0,
                                  7,
                                  5,
                                  0x01,
                                  2,
                                  static_cast<uint8_t>(bulk_),
                                  static_cast<uint8_t>(bulk_ >> 8),
                                  0,
                                  7,
                                  5,
                                  0x81,
                                  2,
                                  static_cast<uint8_t>(bulk_),
                                  static_cast<uint8_t>(bulk_ >> 8),
                                  0,
                                  7,
                                  5,
                                  0x83,
                                  3,
                                  8,
                                  0,
                                  4,
                                  7,
                                  5,
                                  0x82,
                                  1,
                                  static_cast<uint8_t>(iso_),
                                  static_cast<uint8_t>(iso_ >> 8),
                                  1};
        c[2] = static_cast<uint8_t>(c.size());
        return c;
    }
    std::vector<uint8_t> stringDescriptor(uint8_t, uint16_t) const override { return {}; }
    ControlResult control(const USB_DEFAULT_PIPE_SETUP_PACKET& s, std::span<uint8_t> data) override {
        ++controls;
        if (s.bRequest == 7) return ControlResult::stall();
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(s.bRequest + i);
        return ControlResult::ok(static_cast<uint32_t>(data.size()));
    }
    bool packetOut(uint8_t ep, std::span<const uint8_t> data) override {
        outPackets.push_back(data.size());
        received.insert(received.end(), data.begin(), data.end());
        return true;
    }
    std::optional<size_t> packetIn(uint8_t ep, std::span<uint8_t> buf) override {
        if (toSend.empty()) return std::nullopt;
        const size_t n = std::min(toSend.size(), buf.size());
        std::copy_n(toSend.begin(), n, buf.begin());
        toSend.erase(toSend.begin(), toSend.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    size_t isochIn(uint8_t, uint64_t frame, uint32_t, std::span<uint8_t> buf) override {
        buf[0] = static_cast<uint8_t>(frame);
        return 1;
    }

    int controls = 0;
    std::vector<size_t> outPackets;
    std::vector<uint8_t> received;
    std::deque<uint8_t> toSend;

private:
    Speed speed_;
    uint16_t iso_;
    uint16_t bulk_;
};

// Setting 2 of interface 0 describes so many bulk endpoints that their interface record's 16-bit
// length wraps to exactly that of a record with none.
class ManyEndpointsDevice : public TestDevice {
public:
    ManyEndpointsDevice() : TestDevice(Speed::High, 64) {}
    static size_t endpoints() { return 65536 / std::gcd<size_t>(sizeof(USBD_PIPE_INFORMATION), 65536); }
    std::vector<uint8_t> configurationDescriptor(uint8_t index) const override {
        std::vector<uint8_t> c = TestDevice::configurationDescriptor(index);
        if (c.empty()) return c;
        c.insert(c.end(), {9, 4, 0, 2, 0xFF, 0xFF, 0, 0, 0});
        for (size_t i = 0; i < endpoints(); ++i)
            c.insert(c.end(), {7, 5, 0x02, 2, 64, 0, 0});
        c[2] = static_cast<uint8_t>(c.size());
        c[3] = static_cast<uint8_t>(c.size() >> 8);
        return c;
    }
};

Fault fault(Fault::Kind kind, int endpoint = Fault::kAnyEndpoint) {
    Fault f;
    f.kind = kind;
    f.endpoint = endpoint;
    return f;
}

class BusTest : public ::testing::Test {
protected:
    void TearDown() override { bus.reset(); }
    void advanceMs(int ms) { clock.clock().advance(std::chrono::milliseconds(ms)); }
    DeviceId plug(std::shared_ptr<TestDevice> d) { return bus->plug(std::move(d)); }

    Clock::VirtualScope clock;
    std::unique_ptr<Bus> bus = std::make_unique<Bus>();
};

TEST_F(BusTest, PeriodicBandwidthIsSharedAndRefusedWhenFull) {
    auto a = std::make_shared<TestDevice>(Speed::Full, 1000);
    auto b = std::make_shared<TestDevice>(Speed::Full, 1000);
    const DeviceId ia = plug(a), ib = plug(b);
    UrbClient ca(*bus, ia), cb(*bus, ib);
    ASSERT_EQ(ca.selectConfiguration(), nt::Success);
    ASSERT_EQ(cb.selectConfiguration(), nt::Success);
    ASSERT_EQ(ca.selectInterface(0, 1, 4), nt::Success);
    // 1000 bytes of isochronous data and a small interrupt endpoint each do not fit twice in a frame.
    EXPECT_EQ(cb.selectInterface(0, 1, 4), nt::InsufficientResources);
    EXPECT_EQ(cb.lastUsbd, USBD_STATUS_NO_BANDWIDTH);
    ASSERT_EQ(ca.selectInterface(0, 0, 3), nt::Success);
    EXPECT_EQ(cb.selectInterface(0, 1, 4), nt::Success);
    // The same amount at high speed fits many times over in a microframe's share.
    auto hs = std::make_shared<TestDevice>(Speed::High, 1000);
    UrbClient ch(*bus, plug(hs));
    ch.selectConfiguration();
    EXPECT_EQ(ch.selectInterface(0, 1, 4), nt::Success);
    // An injected shortage refuses the next selection only.
    bus->injectFault(ib, fault(Fault::Kind::NoBandwidth));
    EXPECT_EQ(cb.selectConfiguration(), nt::InsufficientResources);
    EXPECT_EQ(cb.lastUsbd, USBD_STATUS_NO_BANDWIDTH);
    EXPECT_EQ(cb.selectConfiguration(), nt::Success);
}

TEST_F(BusTest, BulkMovesInPacketsWithinTheFrameBudget) {
    auto d = std::make_shared<TestDevice>(Speed::Full, 100);
    const DeviceId id = plug(d);
    UrbClient c(*bus, id);
    ASSERT_EQ(c.selectConfiguration(), nt::Success);
    // 4000 bytes at full speed: 64-byte packets, no more than a frame's time (about 19) per frame.
    BulkUrb out(c.interfaces[0]->Pipes[0].PipeHandle, 4000, false);
    Completed done;
    ASSERT_EQ(c.submit(out.get(), &done), nt::Pending);
    advanceMs(1);
    EXPECT_FALSE(done.done);
    EXPECT_GE(d->outPackets.size(), 15u);
    EXPECT_LE(d->outPackets.size(), 20u);
    advanceMs(5);
    ASSERT_TRUE(done.done);
    EXPECT_EQ(done.status, nt::Success);
    EXPECT_EQ(d->received.size(), 4000u);
    EXPECT_EQ(d->outPackets.back(), 4000u % 64);

    // IN: NAKed until the device has data; a short packet ends the transfer.
    BulkUrb in(c.interfaces[0]->Pipes[1].PipeHandle, 256, true);
    Completed got;
    ASSERT_EQ(c.submit(in.get(), &got), nt::Pending);
    advanceMs(3);
    EXPECT_FALSE(got.done);
    for (int i = 0; i < 100; ++i)
        d->toSend.push_back(static_cast<uint8_t>(i));
    advanceMs(1);
    ASSERT_TRUE(got.done);
    EXPECT_EQ(in.get()->UrbBulkOrInterruptTransfer.TransferBufferLength, 100u);
    EXPECT_EQ(in.buffer[99], 99);
}

// A host's audio thread submits through the bus: on a bus just made, a burst of submissions more
// than any before allocates nothing.
TEST_F(BusTest, ABurstOfPendingSubmissionsOnAFreshBusAllocatesNothing) {
    auto d = std::make_shared<TestDevice>(Speed::High, 0);
    const DeviceId id = plug(d);
    UrbClient c(*bus, id);
    ASSERT_EQ(c.selectConfiguration(), nt::Success);
    std::deque<BulkUrb> reads;
    std::vector<Bus::Completion> completions;
    std::atomic<int> completed{0};
    for (int i = 0; i < 200; ++i) {
        reads.emplace_back(c.interfaces[0]->Pipes[1].PipeHandle, 64, true);
        completions.emplace_back([&completed](NtStatus) { ++completed; });
    }
    testsupport::watchThisThread();
    int pending = 0;
    for (size_t i = 0; i < reads.size(); ++i)
        pending += bus->submitUrb(id, reads[i].get(), std::move(completions[i])) == nt::Pending;
    const testsupport::ThreadCosts costs = testsupport::stopWatchingThisThread();
    EXPECT_EQ(pending, 200);
    EXPECT_EQ(costs.own.allocations, 0u);
    EXPECT_EQ(bus->pendingCount(id), 200u);
    bus->unplug(id);
    EXPECT_EQ(completed, 200);
}

// A submitter that finds a frame holding the bus does not wait for it (a host's audio thread must
// not): its URBs answer pending at once and go in, in their order, when the frame lets go, which
// also gives a refused one its outcome; their packets move in the next frame. (Were the submitter
// to wait, the frame it waits for would wait for the test, and the test would hang.)
TEST_F(BusTest, SubmissionsDuringAFrameGoInWithTheNextOneInTheirOrder) {
    class HoldingDevice : public TestDevice {
    public:
        using TestDevice::TestDevice;
        void frameStarted(uint64_t) override {
            if (!hold) return;
            inFrame = true;
            // Relaxed: the queue alone must hand the submissions over to the frame thread.
            while (hold.load(std::memory_order_relaxed))
                std::this_thread::yield();
        }
        std::atomic<bool> hold{false}, inFrame{false};
    };
    auto d = std::make_shared<HoldingDevice>(Speed::Full, 100);
    const DeviceId id = plug(d);
    UrbClient c(*bus, id);
    ASSERT_EQ(c.selectConfiguration(), nt::Success);
    BulkUrb first(c.interfaces[0]->Pipes[0].PipeHandle, 8, false),
        second(c.interfaces[0]->Pipes[0].PipeHandle, 8, false),
        stray(reinterpret_cast<USBD_PIPE_HANDLE>(0x1234), 8, false);
    for (int i = 0; i < 8; ++i) {
        first.buffer[size_t(i)] = uint8_t(i);
        second.buffer[size_t(i)] = uint8_t(100 + i);
    }
    d->hold = true;
    // The next frame, on the same thread, takes what was submitted during this one.
    std::thread frame([&] {
        bus->runFrame();
        bus->runFrame();
    });
    while (!d->inFrame)
        std::this_thread::yield();
    Completed a, b, refused;
    EXPECT_EQ(c.submit(first.get(), &a), nt::Pending);
    EXPECT_EQ(c.submit(second.get(), &b), nt::Pending);
    EXPECT_EQ(c.submit(stray.get(), &refused), nt::Pending);
    d->hold.store(false, std::memory_order_relaxed);
    frame.join();
    advanceMs(2);
    ASSERT_TRUE(a.done && b.done);
    EXPECT_EQ(a.status, nt::Success);
    EXPECT_EQ(b.status, nt::Success);
    ASSERT_EQ(d->received.size(), 16u);
    EXPECT_EQ(d->received[0], 0);
    EXPECT_EQ(d->received[8], 100);
    ASSERT_TRUE(refused.done);
    EXPECT_EQ(refused.status, nt::InvalidParameter);
    EXPECT_EQ(stray.get()->UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
}

// A submitter that finds the bus free (a host's audio thread sending MIDI) holds it for a moment;
// a frame that comes meanwhile waits that out without sleeping, so letting go wakes nobody and
// calls the system for nothing.
TEST_F(BusTest, ASubmitterThatHeldTheBusLetsGoWithoutASystemCall) {
    class SlowDevice : public TestDevice {
    public:
        using TestDevice::TestDevice;
        ControlResult control(const USB_DEFAULT_PIPE_SETUP_PACKET& s, std::span<uint8_t> data) override {
            if (slow) {
                inside = true;
                while (!frameComing)
                    std::this_thread::yield();
                // Time for the frame to reach the bus's lock (it would be asleep by now if it slept).
                for (int i = 0; i < 2000; ++i)
                    std::this_thread::yield();
            }
            return TestDevice::control(s, data);
        }
        std::atomic<bool> slow{false}, inside{false}, frameComing{false};
    };
    auto d = std::make_shared<SlowDevice>(Speed::High, 100);
    const DeviceId id = plug(d);
    UrbClient c(*bus, id);
    d->slow = true;
    std::thread frame([&] {
        while (!d->inside)
            std::this_thread::yield();
        d->frameComing = true;
        bus->runFrame();
    });
    std::vector<uint8_t> data(4);
    testsupport::watchThisThread();
    const NtStatus status = c.vendor(URB_FUNCTION_VENDOR_DEVICE, true, 3, 0, 0, data);
    const testsupport::ThreadCosts costs = testsupport::stopWatchingThisThread();
    frame.join();
    EXPECT_EQ(status, nt::Success);
    EXPECT_EQ(costs.own.futexCalls, 0u);
    EXPECT_EQ(costs.own.locks, 0u);
}

// A submission that finds the bus held by any call goes in when that call lets go, as if it had
// waited: on the virtual clock no further frame comes while a driver waits for its answer (a
// removal's abort waited for ever behind an unplug).
TEST_F(BusTest, ASubmissionThatFindsTheBusHeldGoesInWhenTheHolderLetsGo) {
    // Blocks in whichever of its calls the bus makes under its lock while `hold` is set.
    class HoldingDevice : public TestDevice {
    public:
        using TestDevice::TestDevice;
        void frameStarted(uint64_t) override { stay(); }
        void attached(DeviceHost*) override { stay(); }
        void detached() override { stay(); }
        ControlResult control(const USB_DEFAULT_PIPE_SETUP_PACKET& s, std::span<uint8_t> data) override {
            stay();
            return TestDevice::control(s, data);
        }
        void stay() {
            if (!hold) return;
            inside = true;
            while (hold)
                std::this_thread::yield();
        }
        std::atomic<bool> hold{false}, inside{false};
    };
    struct Holder {
        const char* name;
        std::function<void(Bus&, DeviceId holderId, std::shared_ptr<HoldingDevice>)> run;
    };
    const Holder holders[] = {
        {"a frame", [](Bus& b, DeviceId, auto) { b.runFrame(); }},
        {"a plug", [](Bus& b, DeviceId, auto d) { b.plug(d); }},
        {"an unplug", [](Bus& b, DeviceId id, auto) { b.unplug(id); }},
        {"another device's control request",
         [](Bus& b, DeviceId id, auto) {
             UrbClient other(b, id);
             std::vector<uint8_t> data(4);
             other.vendor(URB_FUNCTION_VENDOR_DEVICE, true, 3, 0, 0, data);
         }},
    };
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.name);
        auto target = std::make_shared<TestDevice>(Speed::High, 100);
        auto holding = std::make_shared<HoldingDevice>(Speed::High, 100);
        const DeviceId targetId = plug(target);
        // A plug holds through the device it plugs; the others through one already there.
        const DeviceId holdingId = std::string(holder.name) == "a plug" ? kNoDevice : plug(holding);
        holding->hold = true;
        std::thread t([&] { holder.run(*bus, holdingId, holding); });
        while (!holding->inside)
            std::this_thread::yield();

        UrbBlock u;
        std::vector<uint8_t> data(8, 0xEE);
        UsbBuildVendorRequest(u.get(), URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, 5, 0, 0, data.data(), nullptr,
                              static_cast<ULONG>(data.size()), nullptr);
        Completed c;
        UrbClient client(*bus, targetId);
        EXPECT_EQ(client.submit(u.get(), &c), nt::Pending);
        const uint32_t frame = bus->currentFrame();
        holding->hold = false;
        t.join();

        EXPECT_TRUE(c.done) << "still waiting for a frame that nobody runs";
        if (!c.done) bus->runFrame(); // done with the URB before it goes out of scope
        EXPECT_EQ(c.status, nt::Success);
        EXPECT_EQ(data[0], 5);
        EXPECT_EQ(target->controls, 1);
        EXPECT_EQ(bus->currentFrame(), frame);
        for (DeviceId id : bus->devices())
            bus->unplug(id);
    }
}

// A bulk submitter (a host's audio thread sending MIDI) runs nothing of another submission's:
// while it and another thread's control requests meet at the bus, no device call and no
// completion of those requests runs on its thread, and none of them is left waiting (on the
// virtual clock no frame would come for it).
TEST_F(BusTest, ABulkSubmitterRunsNoneOfTheRequestsItMeets) {
    class CallerDevice : public TestDevice {
    public:
        using TestDevice::TestDevice;
        ControlResult control(const USB_DEFAULT_PIPE_SETUP_PACKET& s, std::span<uint8_t> data) override {
            if (std::this_thread::get_id() == bulkThread) ++onBulkThread;
            return TestDevice::control(s, data);
        }
        std::thread::id bulkThread;
        int onBulkThread = 0; // under the bus lock
    };
    auto d = std::make_shared<CallerDevice>(Speed::High, 0);
    const DeviceId id = plug(d);
    UrbClient c(*bus, id);
    ASSERT_EQ(c.selectConfiguration(), nt::Success);
    constexpr int kRequests = 3000;
    std::deque<UrbBlock> controls(kRequests);
    std::vector<std::vector<uint8_t>> answers(kRequests, std::vector<uint8_t>(4));
    std::deque<BulkUrb> writes;
    for (int i = 0; i < kRequests; ++i)
        writes.emplace_back(c.interfaces[0]->Pipes[0].PipeHandle, 8, false);
    std::atomic<int> controlsDone{0}, controlsOnBulkThread{0}, writesDone{0};
    std::atomic<bool> go{false};
    std::thread bulk([&] {
        while (!go)
            std::this_thread::yield();
        for (BulkUrb& w : writes)
            if (bus->submitUrb(id, w.get(), [&](NtStatus) { ++writesDone; }) != nt::Pending) ++writesDone;
    });
    d->bulkThread = bulk.get_id();
    std::thread requests([&, bulkThread = bulk.get_id()] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < kRequests; ++i) {
            URB* u = controls[size_t(i)].get();
            UsbBuildVendorRequest(u, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                                  USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, 3, 0, 0,
                                  answers[size_t(i)].data(), nullptr, 4, nullptr);
            const NtStatus s = bus->submitUrb(id, u, [&, bulkThread](NtStatus) {
                if (std::this_thread::get_id() == bulkThread) ++controlsOnBulkThread;
                ++controlsDone;
            });
            if (s != nt::Pending) ++controlsDone;
        }
    });
    go = true;
    bulk.join();
    requests.join();
    EXPECT_EQ(controlsDone.load(), kRequests) << "a request left waiting";
    EXPECT_EQ(controlsOnBulkThread.load(), 0);
    EXPECT_EQ(d->onBulkThread, 0);
    EXPECT_EQ(d->controls, kRequests);
    // The writes move in frames; the unplug ends those still pending.
    bus->unplug(id);
    EXPECT_EQ(writesDone.load(), kRequests);
}

// A bulk transfer's submitter cancels it without waiting for the bus (a cancel that came while
// the host's audio thread handed its MIDI write in): on a free bus the URB ends at once with its
// own completion; on a bus another thread holds, the cancel goes in after the URB's submission when
// that thread lets go, before any frame.
TEST_F(BusTest, AQuietCancelNeverWaitsForTheBus) {
    class HoldingDevice : public TestDevice {
    public:
        using TestDevice::TestDevice;
        ControlResult control(const USB_DEFAULT_PIPE_SETUP_PACKET& s, std::span<uint8_t> data) override {
            if (hold) {
                inside = true;
                while (hold)
                    std::this_thread::yield();
            }
            return TestDevice::control(s, data);
        }
        std::atomic<bool> hold{false}, inside{false};
    };
    struct Case {
        const char* name;
        bool held;       // another thread's control request holds the bus during the cancel
        bool submitHeld; // the URB was submitted while it held the bus (and waits behind it)
    };
    const Case cases[] = {
        {"a free bus", false, false},
        {"a held bus, the URB in already", true, false},
        {"a held bus, the URB waiting too", true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto d = std::make_shared<HoldingDevice>(Speed::High, 0);
        const DeviceId id = bus->plug(d);
        UrbClient c(*bus, id);
        ASSERT_EQ(c.selectConfiguration(), nt::Success);
        BulkUrb read(c.interfaces[0]->Pipes[1].PipeHandle, 64, true); // no data comes
        std::atomic<bool> done{false};
        NtStatus status = 0;
        std::thread::id finisher;
        auto submit = [&] {
            return bus->submitUrb(id, read.get(), [&](NtStatus s) {
                status = s;
                finisher = std::this_thread::get_id();
                done = true;
            });
        };
        if (!k.submitHeld) ASSERT_EQ(submit(), nt::Pending);
        // A wait for the holder shows as a count, not a hang.
        auto release = [](void* device) { static_cast<HoldingDevice*>(device)->hold = false; };
        std::thread holder;
        if (k.held) {
            d->hold = true;
            holder = std::thread([&] {
                std::vector<uint8_t> data(4);
                UrbClient(*bus, id).vendor(URB_FUNCTION_VENDOR_DEVICE, true, 3, 0, 0, data);
            });
            while (!d->inside)
                std::this_thread::yield();
        }
        const uint32_t frame = bus->currentFrame();
        testsupport::onLockWait(release, d.get());
        testsupport::watchThisThread();
        if (k.submitHeld) EXPECT_EQ(submit(), nt::Pending);
        bus->cancelUrbQuietly(id, read.get());
        const testsupport::ThreadCosts costs = testsupport::stopWatchingThisThread();
        testsupport::onLockWait(nullptr, nullptr);
        EXPECT_EQ(costs.own.spinWaits, 0u);
        EXPECT_EQ(costs.own.lockWaits, 0u);
        EXPECT_EQ(costs.own.yields, 0u);
        EXPECT_EQ(done.load(), !k.held);
        d->hold = false;
        if (holder.joinable()) holder.join();
        EXPECT_TRUE(done.load()) << "left for a frame";
        if (!done) bus->runFrame(); // done with the URB before it goes out of scope
        EXPECT_EQ(bus->currentFrame(), frame);
        EXPECT_EQ(status, nt::Cancelled);
        EXPECT_EQ(read.get()->UrbHeader.Status, USBD_STATUS_CANCELED);
        EXPECT_EQ(finisher == std::this_thread::get_id(), !k.held);
        EXPECT_EQ(bus->pendingCount(id), 0u);
        bus->unplug(id);
    }
}

// The device answers into a copy of its own, short or long: an IN request gets every byte it
// answered, an OUT request's buffer is left as the host sent it.
TEST_F(BusTest, ControlRequestsOfEveryLengthMoveTheirBytes) {
    auto d = std::make_shared<TestDevice>(Speed::High, 100);
    const DeviceId id = plug(d);
    UrbClient c(*bus, id);
    c.selectConfiguration();
    for (const size_t length : {size_t{1}, size_t{255}, size_t{256}, size_t{257}, size_t{4000}}) {
        std::vector<uint8_t> in(length, 0xEE);
        ASSERT_EQ(c.vendor(URB_FUNCTION_VENDOR_DEVICE, true, 5, 0, 0, in), nt::Success) << length;
        ASSERT_EQ(in.size(), length);
        for (size_t i = 0; i < length; ++i)
            ASSERT_EQ(in[i], static_cast<uint8_t>(5 + i)) << length << " byte " << i;
        std::vector<uint8_t> out(length, 0x42);
        ASSERT_EQ(c.vendor(URB_FUNCTION_VENDOR_DEVICE, false, 6, 0, 0, out), nt::Success) << length;
        EXPECT_EQ(out, std::vector<uint8_t>(length, 0x42)) << length;
    }
}

TEST_F(BusTest, FaultsOnTransfers) {
    auto d = std::make_shared<TestDevice>(Speed::Full, 100);
    const DeviceId id = plug(d);
    UrbClient c(*bus, id);
    c.selectConfiguration();
    std::vector<uint8_t> data(4);

    // Late: the answer comes three frames later.
    Fault late = fault(Fault::Kind::Late, 0);
    late.frames = 3;
    bus->injectFault(id, late);
    UrbBlock u;
    UsbBuildVendorRequest(u.get(), URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_IN, 0, 5, 0, 0, data.data(), nullptr, 4, nullptr);
    Completed lateDone;
    const uint32_t at = bus->currentFrame();
    ASSERT_EQ(c.submit(u.get(), &lateDone), nt::Pending);
    advanceMs(5);
    ASSERT_TRUE(lateDone.done);
    EXPECT_EQ(lateDone.frame, at + 3);
    EXPECT_EQ(lateDone.status, nt::Success);
    EXPECT_EQ(u->UrbHeader.Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(data[0], 5);

    // Transaction error, with and without a request status of success.
    bus->injectFault(id, fault(Fault::Kind::TransactionError, 0));
    EXPECT_EQ(c.vendor(URB_FUNCTION_VENDOR_DEVICE, true, 5, 0, 0, data), nt::Unsuccessful);
    EXPECT_EQ(c.lastUsbd, USBD_STATUS_XACT_ERROR);
    Fault quiet = fault(Fault::Kind::TransactionError, 0);
    quiet.status = nt::Success;
    bus->injectFault(id, quiet);
    data.assign(4, 0);
    EXPECT_EQ(c.vendor(URB_FUNCTION_VENDOR_DEVICE, true, 5, 0, 0, data), nt::Success);
    EXPECT_EQ(c.lastUsbd, USBD_STATUS_XACT_ERROR);

    // Never: pending until cancelled.
    bus->injectFault(id, fault(Fault::Kind::NeverComplete, 0x81));
    BulkUrb in(c.interfaces[0]->Pipes[1].PipeHandle, 64, true);
    d->toSend.assign(10, 1);
    Completed lost;
    ASSERT_EQ(c.submit(in.get(), &lost), nt::Pending);
    advanceMs(10);
    EXPECT_FALSE(lost.done);
    EXPECT_TRUE(bus->cancelUrb(id, in.get()));
    EXPECT_TRUE(lost.done);
    EXPECT_EQ(lost.status, nt::Cancelled);
    EXPECT_EQ(in.get()->UrbHeader.Status, USBD_STATUS_CANCELED);
    EXPECT_FALSE(bus->cancelUrb(id, in.get()));

    // A stall halts a bulk pipe until it is reset.
    bus->injectFault(id, fault(Fault::Kind::Stall, 0x01));
    BulkUrb out(c.interfaces[0]->Pipes[0].PipeHandle, 8, false);
    Completed stalled;
    ASSERT_EQ(c.submit(out.get(), &stalled), nt::Pending);
    advanceMs(1);
    ASSERT_TRUE(stalled.done);
    EXPECT_EQ(stalled.status, nt::Unsuccessful);
    EXPECT_EQ(out.get()->UrbHeader.Status, USBD_STATUS_STALL_PID);
    Completed again;
    EXPECT_EQ(c.submit(out.get(), &again), nt::Unsuccessful);
    EXPECT_EQ(out.get()->UrbHeader.Status, USBD_STATUS_ENDPOINT_HALTED);
    UrbBlock reset;
    reset->UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    reset->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    reset->UrbPipeRequest.PipeHandle = c.interfaces[0]->Pipes[0].PipeHandle;
    EXPECT_EQ(c.submit(reset.get(), &again), nt::Success);
    EXPECT_EQ(c.submit(out.get(), &again), nt::Pending);
    bus.reset(); // completes what is still pending while the URBs live
    EXPECT_TRUE(again.done);
}

TEST_F(BusTest, IsochronousSchedulingAndAbort) {
    auto d = std::make_shared<TestDevice>(Speed::Full, 100);
    const DeviceId id = plug(d);
    UrbClient c(*bus, id);
    c.selectConfiguration();
    std::vector<USBD_PIPE_INFORMATION> pipes;
    ASSERT_EQ(c.selectInterface(0, 1, 4, &pipes), nt::Success);
    USBD_PIPE_HANDLE iso = pipes[3].PipeHandle;
    advanceMs(5);
    const uint32_t now = bus->currentFrame();

    // Packets for frames that began already are missed; the rest arrive in their frames.
    IsochUrb partly(iso, 4, 100, true, now - 1);
    Completed p;
    ASSERT_EQ(c.submit(partly.get(), &p), nt::Pending);
    advanceMs(3);
    ASSERT_TRUE(p.done);
    EXPECT_EQ(p.status, nt::Success);
    EXPECT_EQ(partly.iso().ErrorCount, 2u);
    EXPECT_EQ(partly.iso().IsoPacket[0].Status, USBD_STATUS_ISO_NOT_ACCESSED_LATE);
    EXPECT_EQ(partly.iso().IsoPacket[2].Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(partly.buffer[200], static_cast<uint8_t>(now + 1));

    // As soon as possible: after the pipe's last scheduled frame.
    IsochUrb first(iso, 2, 100, true, 0, USBD_START_ISO_TRANSFER_ASAP);
    IsochUrb second(iso, 2, 100, true, 0, USBD_START_ISO_TRANSFER_ASAP);
    Completed f1, f2;
    c.submit(first.get(), &f1);
    c.submit(second.get(), &f2);
    EXPECT_EQ(second.iso().StartFrame, first.iso().StartFrame + 2);

    // Too far ahead, and packets outside the buffer, are refused at once.
    IsochUrb far(iso, 1, 100, true, bus->currentFrame() + 2000);
    Completed x;
    EXPECT_EQ(c.submit(far.get(), &x), nt::Unsuccessful);
    EXPECT_EQ(far.iso().Hdr.Status, USBD_STATUS_BAD_START_FRAME);
    IsochUrb bad(iso, 2, 100, true, bus->currentFrame() + 3);
    bad.iso().IsoPacket[1].Offset = 5000;
    EXPECT_EQ(c.submit(bad.get(), &x), nt::InvalidParameter);
    EXPECT_FALSE(x.done);

    // Abort completes what is pending on the pipe, cancelled.
    IsochUrb pending(iso, 8, 100, true, bus->currentFrame() + 20);
    Completed aborted;
    ASSERT_EQ(c.submit(pending.get(), &aborted), nt::Pending);
    UrbBlock abort;
    abort->UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    abort->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    abort->UrbPipeRequest.PipeHandle = iso;
    EXPECT_EQ(c.submit(abort.get(), &x), nt::Success);
    EXPECT_TRUE(aborted.done);
    EXPECT_EQ(aborted.status, nt::Cancelled);

    // Handles of a setting that was replaced are no longer valid.
    ASSERT_EQ(c.selectInterface(0, 0, 3), nt::Success);
    IsochUrb stale(iso, 1, 100, true, bus->currentFrame() + 2);
    EXPECT_EQ(c.submit(stale.get(), &x), nt::InvalidParameter);
    EXPECT_EQ(stale.iso().Hdr.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
    EXPECT_TRUE(f1.done && f2.done); // the setting's change cancelled them
}

// A stall of the whole process takes the frame clock with it: the frames of the stall's last 50 ms
// run at its end, as a bus thread catching up runs them, and the ones before never do.
TEST_F(BusTest, AStalledFrameClockCatchesUpOnlyItsLastFrames) {
    advanceMs(10);
    struct Case {
        int stallMs, frames;
    };
    for (const Case& c : {Case{20, 20}, Case{50, 50}, Case{300, int(platform::usb::kCatchUpFrames)}}) {
        SCOPED_TRACE(c.stallMs);
        const uint64_t before = bus->currentFrame64();
        platform::usb::stallFrameClocks(std::chrono::milliseconds(c.stallMs));
        advanceMs(c.stallMs - 1);
        EXPECT_EQ(bus->currentFrame64(), before);
        advanceMs(1);
        EXPECT_EQ(bus->currentFrame64(), before + uint64_t(c.frames));
        advanceMs(10);
        EXPECT_EQ(bus->currentFrame64(), before + uint64_t(c.frames) + 10);
    }
}

// Faults on isochronous requests: every packet fails with the given status, or the whole
// request comes late.
TEST_F(BusTest, IsochronousFaults) {
    auto d = std::make_shared<TestDevice>(Speed::Full, 100);
    const DeviceId id = plug(d);
    UrbClient c(*bus, id);
    c.selectConfiguration();
    std::vector<USBD_PIPE_INFORMATION> pipes;
    ASSERT_EQ(c.selectInterface(0, 1, 4, &pipes), nt::Success);
    struct Case {
        Fault fault;
        NtStatus status;
        USBD_STATUS urbStatus;
        USBD_STATUS packetStatus;
        uint32_t extraFrames;
    };
    Fault notResponding = fault(Fault::Kind::TransactionError, 0x82);
    notResponding.usbdStatus = USBD_STATUS_DEV_NOT_RESPONDING;
    Fault late = fault(Fault::Kind::Late, 0x82);
    late.frames = 4;
    for (const Case& k : {Case{fault(Fault::Kind::TransactionError, 0x82), nt::Unsuccessful,
                               USBD_STATUS_ISOCH_REQUEST_FAILED, USBD_STATUS_XACT_ERROR, 0},
                          Case{notResponding, nt::Unsuccessful, USBD_STATUS_ISOCH_REQUEST_FAILED,
                               USBD_STATUS_DEV_NOT_RESPONDING, 0},
                          Case{late, nt::Success, USBD_STATUS_SUCCESS, USBD_STATUS_SUCCESS, 4}}) {
        bus->injectFault(id, k.fault);
        const uint32_t start = bus->currentFrame() + 2;
        IsochUrb urb(pipes[3].PipeHandle, 3, 100, true, start);
        Completed done;
        ASSERT_EQ(c.submit(urb.get(), &done), nt::Pending);
        advanceMs(10);
        ASSERT_TRUE(done.done);
        EXPECT_EQ(done.status, k.status);
        EXPECT_EQ(done.frame, start + 2 + k.extraFrames);
        EXPECT_EQ(urb.iso().Hdr.Status, k.urbStatus);
        for (ULONG i = 0; i < 3; ++i)
            EXPECT_EQ(urb.iso().IsoPacket[i].Status, k.packetStatus);
        EXPECT_EQ(urb.iso().IsoPacket[0].Length, k.packetStatus == USBD_STATUS_SUCCESS ? 1u : 0u);
    }
}

TEST_F(BusTest, MalformedRequestsAreRefused) {
    const DeviceId id = plug(std::make_shared<TestDevice>(Speed::High, 100));
    UrbClient c(*bus, id);
    Completed x;
    UrbBlock u;
    u->UrbHeader.Function = 0x7F;
    u->UrbHeader.Length = sizeof(_URB_HEADER);
    EXPECT_EQ(c.submit(u.get(), &x), nt::InvalidParameter);
    EXPECT_EQ(u->UrbHeader.Status, USBD_STATUS_INVALID_URB_FUNCTION);
    // A vendor URB shorter than its record.
    UrbBlock shortUrb;
    UsbBuildVendorRequest(shortUrb.get(), URB_FUNCTION_VENDOR_DEVICE, 100, 0, 0, 1, 0, 0, nullptr, nullptr, 0,
                          nullptr);
    EXPECT_EQ(c.submit(shortUrb.get(), &x), nt::InvalidParameter);
    // A configuration record that claims more pipes than its URB holds.
    ASSERT_EQ(c.selectConfiguration(), nt::Success);
    c.selectUrb->UrbHeader.Length = static_cast<USHORT>(offsetof(_URB_SELECT_CONFIGURATION, Interface) + 30);
    EXPECT_EQ(c.submit(c.selectUrb.get(), &x), nt::InvalidParameter);
    // Select-interface with a handle of no configuration.
    c.configHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(0x1234);
    EXPECT_EQ(c.selectInterface(0, 1, 4), nt::InvalidParameter);
    // A stalled request reports the stall; a request's data is cut to the buffer.
    std::vector<uint8_t> data(3);
    EXPECT_EQ(c.vendor(URB_FUNCTION_VENDOR_DEVICE, true, 7, 0, 0, data), nt::Unsuccessful);
    EXPECT_EQ(c.lastUsbd, USBD_STATUS_HALTED);
    EXPECT_EQ(bus->submitUrb(999, u.get(), nullptr), nt::DeviceNotConnected);
}

TEST_F(BusTest, SettingWithMoreEndpointsThanARecordCanCountIsRefused) {
    auto dev = std::make_shared<ManyEndpointsDevice>();
    ASSERT_LE(dev->configurationDescriptor(0).size(), 0xFFFFu);
    UrbClient client(*bus, plug(dev));
    ASSERT_EQ(client.selectConfiguration(), nt::Success);
    EXPECT_EQ(client.selectInterface(0, 2, 0), nt::InvalidParameter);
    EXPECT_EQ(client.lastUsbd, USBD_STATUS_BUFFER_TOO_SMALL);
}

TEST_F(BusTest, HubsGiveTheTopologyAndLimitTheSpeed) {
    Bus::HubConfig hubConfig;
    hubConfig.ports = 3;
    const DeviceId hub = bus->plugHub(hubConfig);
    ASSERT_NE(hub, kNoDevice);
    const DeviceId behind = bus->plug(std::make_shared<TestDevice>(Speed::High, 100), hub, 2);
    ASSERT_NE(behind, kNoDevice);
    EXPECT_EQ(bus->parentHub(behind), hub);
    EXPECT_EQ(bus->portOf(behind), 2);
    EXPECT_EQ(bus->parentHub(hub), kRootHub);
    EXPECT_EQ(bus->deviceSpeed(behind), Speed::High);

    USB_NODE_INFORMATION info;
    ASSERT_TRUE(bus->hubNodeInformation(hub, info));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&info)[6], 3); // port count where user mode reads it
    USB_DEVICE_DESCRIPTOR d;
    EXPECT_FALSE(bus->connectionDeviceDescriptor(hub, 1, d));
    EXPECT_FALSE(bus->connectionDeviceDescriptor(hub, 0, d));
    ASSERT_TRUE(bus->connectionDeviceDescriptor(hub, 2, d));
    EXPECT_EQ(d.idProduct, 0x5678);
    // The root hub reports the external hub: class 9, USB 2.0.
    ASSERT_TRUE(bus->connectionDeviceDescriptor(kRootHub, bus->portOf(hub), d));
    EXPECT_EQ(d.bDeviceClass, USB_DEVICE_CLASS_HUB);
    EXPECT_EQ(d.bcdUSB, 0x0200);
    EXPECT_EQ(d.idVendor, hubConfig.vendorId);

    // A full-speed hub holds a high-speed device to full speed.
    Bus::HubConfig slow;
    slow.speed = Speed::Full;
    const DeviceId slowHub = bus->plugHub(slow);
    const DeviceId limited = bus->plug(std::make_shared<TestDevice>(Speed::High, 100), slowHub, 1);
    EXPECT_EQ(bus->deviceSpeed(limited), Speed::Full);
    EXPECT_FALSE(bus->plug(std::make_shared<TestDevice>(Speed::High, 100), slowHub, 1));

    // Unplugging the hub removes what is behind it.
    EXPECT_TRUE(bus->unplug(hub));
    EXPECT_FALSE(bus->isPresent(behind));
}

TEST_F(BusTest, ResetAndCyclePort) {
    auto d = std::make_shared<TestDevice>(Speed::Full, 100);
    const DeviceId id = plug(d);
    UrbClient c(*bus, id);
    c.selectConfiguration();
    EXPECT_EQ(bus->portStatus(id), USBD_PORT_CONNECTED | USBD_PORT_ENABLED);
    BulkUrb in(c.interfaces[0]->Pipes[1].PipeHandle, 64, true);
    Completed x;
    ASSERT_EQ(c.submit(in.get(), &x), nt::Pending);
    EXPECT_EQ(bus->resetPort(id), nt::Success);
    EXPECT_TRUE(x.done);
    EXPECT_EQ(x.status, nt::Cancelled);
    Completed y;
    EXPECT_EQ(c.submit(in.get(), &y), nt::InvalidParameter); // handles died with the configuration
    DeviceId again = kNoDevice;
    EXPECT_EQ(bus->cyclePort(id, &again), nt::Success);
    EXPECT_NE(again, id);
    EXPECT_EQ(bus->portStatus(id), 0u);
    EXPECT_EQ(bus->device(again), d);
}

TEST(UsbdLibrary, ParseAndCreateConfigurationRequest) {
    TestDevice d(Speed::High, 100);
    auto bytes = d.configurationDescriptor(0);
    auto* cd = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(bytes.data());
    auto* alt1 = USBD_ParseConfigurationDescriptorEx(cd, cd, 0, 1, -1, -1, -1);
    ASSERT_TRUE(alt1);
    EXPECT_EQ(alt1->bNumEndpoints, 4);
    EXPECT_FALSE(USBD_ParseConfigurationDescriptorEx(cd, cd, 1, 0, -1, -1, -1));
    EXPECT_FALSE(USBD_ParseConfigurationDescriptorEx(cd, cd, -1, -1, 3, -1, -1));
    // A descriptor whose length runs past wTotalLength ends the walk.
    bytes[2] = 20;
    EXPECT_FALSE(USBD_ParseConfigurationDescriptorEx(cd, cd, 0, 1, -1, -1, -1));
    bytes[2] = static_cast<uint8_t>(bytes.size());

    USBD_INTERFACE_LIST_ENTRY list[] = {{alt1, nullptr}, {nullptr, nullptr}};
    URB* urb = USBD_CreateConfigurationRequestEx(cd, list);
    ASSERT_TRUE(urb);
    EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
    EXPECT_EQ(urb->UrbHeader.Length,
              offsetof(_URB_SELECT_CONFIGURATION, Interface) + usbdInterfaceInformationLength(4));
    ASSERT_EQ(list[0].Interface, &urb->UrbSelectConfiguration.Interface);
    EXPECT_EQ(list[0].Interface->AlternateSetting, 1);
    EXPECT_EQ(list[0].Interface->NumberOfPipes, 4u);
    std::free(urb);
}

TEST(UnitsSetting, ParsesEntriesAndRefusesMalformedOnes) {
    std::string error;
    auto units = parseUnits("nx, brio ,nx2:serial=DP0000001:speed=full", &error);
    ASSERT_TRUE(units) << error;
    ASSERT_EQ(units->size(), 3u);
    EXPECT_EQ((*units)[1].kind, "brio");
    EXPECT_EQ((*units)[2].options.at("serial"), "DP0000001");
    EXPECT_EQ((*units)[2].options.at("speed"), "full");
    EXPECT_TRUE(parseUnits("", &error)->empty());
    // A value may hold colons: a part without a name continues the value before it.
    auto ids = parseUnits("vendor:id=0A4A:5B01:speed=high,uac:id=200C:1007", &error);
    ASSERT_TRUE(ids) << error;
    EXPECT_EQ((*ids)[0].options.at("id"), "0A4A:5B01");
    EXPECT_EQ((*ids)[0].options.at("speed"), "high");
    EXPECT_EQ((*ids)[1].options.at("id"), "200C:1007");
    // Kinds and option names in any letter case; values as written.
    auto upper = parseUnits("NX:Serial=dr0000000AB, Brio", &error);
    ASSERT_TRUE(upper) << error;
    EXPECT_EQ((*upper)[0].kind, "nx");
    EXPECT_EQ((*upper)[0].options.at("serial"), "dr0000000AB");
    EXPECT_EQ((*upper)[1].kind, "brio");
    for (const char* bad : {"nx,,brio", "nx:serial", ":serial=1", "nx:speed=full:speed=high", "nx:=3"}) {
        error.clear();
        EXPECT_FALSE(parseUnits(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(MachineUnits, UnknownKindsPlugNothing) {
    Clock::VirtualScope clock;
    platform::Machine& m = platform::Machine::get();
    std::string error;
    EXPECT_FALSE(m.plugUnits("hub,nosuchunit", &error));
    EXPECT_NE(error.find("nosuchunit"), std::string::npos);
    EXPECT_TRUE(m.bus().devices().empty());
    EXPECT_TRUE(m.plugUnits("hub:ports=2:speed=full", &error));
    ASSERT_EQ(m.bus().devices().size(), 1u);
    EXPECT_TRUE(m.bus().isHub(m.bus().devices()[0]));
    platform::Machine::shutdown();
}

} // namespace
