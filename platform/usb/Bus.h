// The simulated USB bus: a root hub with ports, optional external hubs, the devices plugged into
// them, and a host controller that runs transfers on the frame clock.
//
// Frames: one frame per millisecond of the clock in force (eight microframes at high speed). On the
// virtual clock the frames run on the thread that advances time, inside advance(); on the real
// clock a bus thread runs them. The frame number starts at 0 when the bus is made, so that after
// n milliseconds it is n.
//
// Transfers: control requests run when they are submitted (their completion comes at once, unless
// a fault delays it); bulk and interrupt packets move in the frames, within the bandwidth left by
// the periodic reservations; isochronous packets move in the (micro)frames they were scheduled for.
// Completions run in frame order, outside the bus lock, on the thread that runs the frame.
#pragma once

#include "platform/clock/Clock.h"
#include "platform/usb/UsbDevice.h"
#include "platform/usb/UsbHubRecords.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform::usb {

// A plugged device, hub or the root hub. Ids are never reused while the bus lives.
using DeviceId = uint32_t;
inline constexpr DeviceId kNoDevice = 0;
inline constexpr DeviceId kRootHub = 1;

// Fault injection: the next `count` transfers that match fail or go astray.
struct Fault {
    enum class Kind {
        Stall,            // the endpoint answers STALL (control: USBD_STATUS_HALTED; others: halted pipe)
        TransactionError, // no handshake: USBD_STATUS_XACT_ERROR (isochronous: every packet)
        NoBandwidth,      // the next configuration or interface selection finds no bandwidth
        Late,             // completes `frames` frames later than it would have
        NeverComplete,    // stays pending until cancelled, aborted or the device leaves
    };
    Kind kind = Kind::Stall;
    // Endpoint address the fault applies to: kAnyEndpoint, 0 for the default control pipe, or an
    // endpoint address with its direction bit.
    static constexpr int kAnyEndpoint = -1;
    int endpoint = kAnyEndpoint;
    int count = 1; // transfers it hits; negative: until cleared
    uint32_t frames = 0;
    // Overrides of the status written into the URB (isochronous: into each packet) and of the
    // request's own status.
    std::optional<USBD_STATUS> usbdStatus;
    std::optional<NtStatus> status;
};

class Bus {
public:
    using Completion = std::function<void(NtStatus)>;

    // Arrivals and removals, called outside the bus lock on the thread that caused them.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void deviceArrived(DeviceId id) = 0;
        virtual void deviceRemoved(DeviceId id) = 0;
    };

    struct HubConfig {
        uint8_t ports = 4;
        Speed speed = Speed::High;
        uint16_t vendorId = 0x05E3;
        uint16_t productId = 0x0610;
    };

    explicit Bus(Speed speed = Speed::High, uint8_t rootPorts = 8);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    Speed speed() const { return speed_; }
    void setListener(Listener* listener);

    // ---- Topology ----
    // Plugs into the first free port of the root hub (kNoDevice when none is free), or into the
    // given port (1-based) of a hub.
    DeviceId plug(std::shared_ptr<UsbDevice> device);
    DeviceId plug(std::shared_ptr<UsbDevice> device, DeviceId hub, uint8_t port);
    DeviceId plugHub(const HubConfig& hubConfig, DeviceId parent = kRootHub, uint8_t port = 0);
    // Removes a device (or a hub with everything behind it); pending transfers complete with
    // STATUS_DEVICE_NOT_CONNECTED / USBD_STATUS_DEVICE_GONE.
    bool unplug(DeviceId id);
    // The device leaves and `replacement` arrives on the same port at once; its new id.
    DeviceId reenumerate(DeviceId id, std::shared_ptr<UsbDevice> replacement);

    std::shared_ptr<UsbDevice> device(DeviceId id) const;
    std::vector<DeviceId> devices() const; // plugged devices and hubs, root hub excluded
    bool isPresent(DeviceId id) const;
    bool isHub(DeviceId id) const;
    DeviceId parentHub(DeviceId id) const; // kNoDevice for the root hub and unknown ids
    uint8_t portOf(DeviceId id) const;     // 1-based port on its parent hub, 0 when unknown
    // The speed the device runs at: its own, limited by the hubs above it and the bus.
    Speed deviceSpeed(DeviceId id) const;

    // ---- The hub's view for user mode (node-connection I/O controls) ----
    bool hubNodeInformation(DeviceId hub, USB_NODE_INFORMATION& info) const;
    // The device descriptor of what sits on `port` (1-based) of `hub`; false when nothing does.
    bool connectionDeviceDescriptor(DeviceId hub, ULONG port, USB_DEVICE_DESCRIPTOR& descriptor) const;

    // ---- Host controller ----
    uint32_t currentFrame() const { return static_cast<uint32_t>(frame_.load(std::memory_order_acquire)); }
    uint64_t currentFrame64() const { return frame_.load(std::memory_order_acquire); }

    // Submits a URB for `id`. Answers nt::Pending when `done` will be called later; any other
    // status means the request is finished (its URB says how) and `done` is not called. A submitter
    // that finds the bus held (by a frame or any other call) does not wait for it: its URB goes in,
    // in the order submitted, when the holder lets go, on the holder's thread, which then calls
    // `done` with the outcome whatever it is (possibly before submitUrb has returned).
    // A bulk, interrupt or isochronous transfer (the host's audio thread sends MIDI in bulk ones)
    // moves only in frames: its submitter puts in nothing but its own URB and calls no other
    // request's `done`. Finding the bus held, or others' URBs waiting, it leaves its URB behind
    // them, for the holder or the next frame at the latest, which takes them before it moves any
    // packet; one that cannot even be left there (a full queue) fails at once with
    // STATUS_INSUFFICIENT_RESOURCES. While it holds the bus, a submitter that would leave its own
    // URB to it waits its moment out.
    NtStatus submitUrb(DeviceId id, URB* urb, Completion done);
    // Completes a pending URB with STATUS_CANCELLED / USBD_STATUS_CANCELED; false when it is not
    // pending (already completed or unknown).
    bool cancelUrb(DeviceId id, URB* urb);
    // As cancelUrb, for a bulk, interrupt or isochronous transfer whose submitter must not wait
    // (see submitUrb): it calls no `done` but the URB's own. Finding the bus held, or others' URBs
    // waiting, it leaves the cancel behind them, for the holder or the next frame, which carry it
    // out before they move any packet. A submission made after this call is not touched by it.
    void cancelUrbQuietly(DeviceId id, URB* urb);
    // Pending URBs of a device, for tests.
    size_t pendingCount(DeviceId id) const;

    ULONG portStatus(DeviceId id) const;
    // Resets the port: the device returns to its unconfigured state, its pending transfers are
    // cancelled and its handles become invalid.
    NtStatus resetPort(DeviceId id);
    // Power-cycles the port: the device leaves and arrives again under a new id.
    NtStatus cyclePort(DeviceId id, DeviceId* newId = nullptr);

    void injectFault(DeviceId id, const Fault& fault);
    void clearFaults(DeviceId id);

    // Bytes per frame (full speed) and per microframe (high speed) held by periodic endpoints.
    uint32_t reservedFullSpeedBytes() const;
    uint32_t reservedHighSpeedBytes() const;

    // Runs one frame by hand (tests without a clock timer use it; the frame clock calls it too).
    void runFrame();

    struct State;

private:
    void startFrameClock();
    void stopFrameClock();
    void deliver(std::vector<std::function<void()>>& work);
    // Caller holds the bus lock. `done` is moved into the transfer when it answers nt::Pending.
    NtStatus submitLocked(DeviceId id, URB* urb, Completion& done, std::vector<std::function<void()>>& work);
    // A transfer that moves in frames (see submitUrb).
    NtStatus submitQuietly(DeviceId id, URB* urb, Completion& done);
    // Leaves the URB for the bus's next holder; false when the queue is full.
    bool defer(DeviceId id, URB* urb, Completion& done);
    // Caller holds the bus lock: the submissions that found the bus busy, in their order; false
    // when none was there.
    bool takeDeferredLocked(std::vector<std::function<void()>>& work);
    // Caller holds the bus lock: completes the pending URB as cancelled; false when not pending.
    bool cancelLocked(DeviceId id, URB* urb, std::vector<std::function<void()>>& work);
    // The bus lock for a scope; every holder lets go through it (see admitDeferred).
    class Hold;
    // After a holder let go, or a submission found the bus held: puts in what was submitted while
    // the bus was held, unless another thread holds it now (that one does it when it lets go); a
    // quiet holder's moment, or a push under way, is waited out. Never reached by a quiet
    // submitter's or canceller's own call.
    void admitDeferred();

    Speed speed_;
    std::unique_ptr<State> state_;
    std::atomic<uint64_t> frame_{0};
    std::mutex frameRunMutex_; // one frame at a time
    // Frame clock.
    Clock::TimerId timer_ = 0;
    bool virtualClock_ = false;
    std::thread thread_;
    std::mutex threadMutex_;
    CondVar threadCv_;
    bool stopping_ = false;
};

} // namespace platform::usb
