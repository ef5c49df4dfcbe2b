/*
 * Simulates a USB host controller in software: a tree of hubs and devices, the pipes opened on
 * them, and the URBs drivers send. Submitted URBs are checked first; control requests run on the
 * spot, while bulk, interrupt and isochronous transfers join a pending list that a 1 ms frame
 * clock works through. Shared state lives in Bus::State behind one RealtimeMutex, and helpers
 * named ...Locked expect it held. Callbacks are gathered in a Work list and run by deliver once
 * the lock is let go, so a completion may submit again. A submitter that finds the lock taken
 * leaves its URB in a lock-free queue.
 */
#include "platform/usb/Bus.h"

#include "platform/clock/RealtimeMutex.h"
#include "platform/clock/SpinWatch.h"
#include "platform/usb/ConfigDescriptorView.h"
#include "platform/usb/FrameClockStall.h"
#include "platform/usb/UrbBuffers.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <map>

namespace platform::usb {

namespace {

// Bytes a frame (full speed) or microframe (high speed) offers, and the share periodic endpoints
// may reserve of it.
constexpr uint32_t kFullSpeedFrameBytes = 1500;
constexpr uint32_t kFullSpeedPeriodicLimit = 1350; // 90 %
constexpr uint32_t kHighSpeedMicroframeBytes = 7500;
constexpr uint32_t kHighSpeedPeriodicLimit = 6000; // 80 %

// Protocol overhead per transaction, in bytes of bus time.
uint32_t transactionCost(Speed speed, uint8_t type, uint16_t maxPacket) {
    // The charge is for a full packet, whatever the payload: a full-speed bulk packet of 64 bytes
    // costs 64 + 13 = 77, an isochronous one of 192 costs 201.
    if (speed == Speed::Full) return maxPacket + (type == USB_ENDPOINT_TYPE_ISOCHRONOUS ? 9 : 13);
    return maxPacket + (type == USB_ENDPOINT_TYPE_ISOCHRONOUS ? 38 : 55);
}

// The address of a Pipe is the pipe handle the driver holds, so pipes are kept through unique_ptr
// and do not move when the vector around them grows.
struct Pipe {
    DeviceId device = kNoDevice;
    EndpointView endpoint;
    uint8_t interfaceNumber = 0;
    // Looked at when a bulk or interrupt URB is submitted. A stall fault or SET_FEATURE sets it; a
    // pipe reset or CLEAR_FEATURE takes it back.
    bool halted = false;
    uint64_t lastScheduledFrame = 0; // end of the last isochronous request, for ASAP starts
};

// One interface at its chosen alternate setting, with the pipes of that setting. Its address
// serves as the interface handle.
struct Selection {
    uint8_t number = 0;
    uint8_t alternate = 0;
    std::vector<std::unique_ptr<Pipe>> pipes;
    uint32_t reserved = 0; // bytes per (micro)frame of its periodic endpoints
};

// Periodic packets per frame of a high-speed endpoint and the microframe step between them.
struct Period {
    // perFrame times step is 8 in the three shapes periodOf makes, and everyFrames is above 1 only
    // when perFrame is 1.
    uint32_t perFrame = 1;
    uint32_t step = 8;
    uint32_t everyFrames = 1;
};

// Full-speed interrupt endpoints give their interval in frames. High-speed ones give an exponent:
// interval 1 means each microframe (8 per frame, step 1), 4 means 2^3 = 8 microframes (one per
// frame), 6 means 32 microframes (one every 4 frames).
Period periodOf(Speed speed, const EndpointView& e) {
    Period p;
    if (speed == Speed::Full) {
        p.everyFrames = e.type() == USB_ENDPOINT_TYPE_INTERRUPT ? std::max<uint32_t>(1, e.interval) : 1;
        return p;
    }
    // The clamp keeps the shift between 0 and 15 whatever the descriptor says; an interval of 0
    // counts as 1.
    const uint32_t exp = std::clamp<uint32_t>(e.interval == 0 ? 1 : e.interval, 1, 16) - 1;
    const uint32_t micro = 1u << exp;
    if (micro <= 8) {
        p.perFrame = 8 / micro;
        p.step = micro;
    } else {
        p.everyFrames = micro / 8;
    }
    return p;
}

} // namespace

// One URB between submission and completion. Later frames write through `urb` and its buffer, so
// the caller must keep both alive until `done` has run.
struct Transfer {
    enum class Kind { Control, Bulk, Interrupt, Isoch };
    Kind kind = Kind::Control;
    DeviceId device = kNoDevice;
    URB* urb = nullptr;
    Bus::Completion done;
    Pipe* pipe = nullptr;
    uint64_t sequence = 0;
    // Isochronous schedule.
    uint64_t startFrame = 0;
    // Packets below nextPacket have their status already; those from nextPacket up to packets are
    // still to run. A flush or cancel touches just the second group.
    uint32_t packets = 0;
    uint32_t nextPacket = 0;
    Period period;
    // Bulk and interrupt progress.
    uint32_t moved = 0;
    // Completion held back (late fault) or never given.
    bool finished = false;
    // First frame in which the completion may be delivered. It has a meaning only once `finished`
    // is set.
    uint64_t completeAt = 0;
    // Frames pass such a transfer by; it ends through a cancel, an abort, a reset, a
    // reconfiguration that drops its pipe, an unplug or the end of the bus.
    bool never = false;
    NtStatus finalStatus = nt::Success;
    std::optional<USBD_STATUS> finalUsbd; // written into the URB when the held-back completion runs
    // Taken from the node at submission, as a copy, so clearing the node's faults later does not
    // change a transfer already under way.
    std::optional<Fault> fault;
};

struct Node;

// What a device is given in attached() to speak back to the bus. Its requests only go into
// State::scheduled, under a mutex of their own, so a device can make them from inside a call that
// runs with the bus lock held.
class HostLink final : public DeviceHost {
public:
    HostLink(Bus::State& state, DeviceId id, Speed speed) : state_(state), id_(id), speed_(speed) {}
    void requestReenumeration(std::shared_ptr<UsbDevice> replacement, std::chrono::nanoseconds after,
                              std::chrono::nanoseconds gap) override;
    void requestDisconnect(std::chrono::nanoseconds after) override;
    Speed speed() const override { return speed_; }

private:
    Bus::State& state_;
    DeviceId id_;
    Speed speed_;
};

// A hub or a device in the tree. Two links describe each connection, `parent` with `port` here and
// the entry in the parent's `ports`; plugLocked and unplugLocked change both together.
struct Node {
    DeviceId id = kNoDevice;
    DeviceId parent = kNoDevice;
    uint8_t port = 0;
    std::shared_ptr<UsbDevice> device; // null for hubs
    bool hub = false;
    Bus::HubConfig hubConfig;
    std::vector<DeviceId> ports; // hubs: what sits on port i + 1
    // The speed the node really runs at, which can be lower than the device's own. It is settled
    // at plug time and picks the bandwidth budget the node draws on.
    Speed speed = Speed::Full;
    std::unique_ptr<HostLink> host;
    // Configuration.
    uint8_t configValue = 0;
    // The descriptor of the selected configuration, kept so that selectInterface looks up settings
    // in the same bytes selectConfiguration accepted.
    std::vector<uint8_t> configBytes;
    std::unique_ptr<int> configToken; // its address is the configuration handle
    // Held by pointer because the addresses of the selections and their pipes are out with the
    // driver as handles.
    std::vector<std::unique_ptr<Selection>> selections;
    // Searched from the front, so faults strike in the order they were injected.
    std::vector<Fault> faults;
};

// Serves two steps. A departure uses id, replacement and gapNs; a return after a gap has
// `reappear` set and uses replacement, hub and port.
struct Scheduled {
    int64_t dueNs = 0;
    DeviceId id = kNoDevice;
    bool reappear = false;
    std::shared_ptr<UsbDevice> replacement;
    int64_t gapNs = 0;
    DeviceId hub = kNoDevice;
    uint8_t port = 0;
};

// Submissions that found the bus held, waiting for the next holder: a bounded queue of many
// writers (no lock, no allocation) and one reader, who holds the bus lock. A cancel of a transfer
// that moves in frames waits here too, behind the URB's own submission.
class DeferredSubmissions {
public:
    static constexpr size_t kCells = 256;
    // A cell's sequence tells whose turn it is. For position p, the value p means free for the
    // push, p + 1 means filled, and p + 256 means emptied and ready for the push one lap later.
    DeferredSubmissions() {
        for (size_t i = 0; i < kCells; ++i)
            cells_[i].sequence.store(i, std::memory_order_relaxed);
    }
    // False, leaving `done` as it was, when the queue is full.
    bool push(DeviceId id, URB* urb, Bus::Completion& done, bool cancel = false) {
        size_t pos = in_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& c = cells_[pos % kCells];
            // Zero: the cell is free for this position. Negative: it still holds an entry from the
            // lap before, so the queue is full; at position 256, cell 0 with sequence 1 gives
            // -255. Positive: another writer has taken this position. The signed difference keeps
            // working when the counters wrap.
            const auto lag = intptr_t(c.sequence.load(std::memory_order_acquire)) - intptr_t(pos);
            if (lag < 0) return false;
            if (lag > 0) {
                pos = in_.load(std::memory_order_relaxed);
            } else if (in_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                // Winning the exchange makes the cell this thread's own, and the reader stays away
                // until the sequence moves. A failed exchange has reloaded `pos` for the next
                // turn.
                c.id = id;
                c.urb = urb;
                c.cancel = cancel;
                // Moved only once the place is won, which is what leaves `done` intact for the
                // caller when the queue is full.
                if (!cancel) c.done = std::move(done);
                // The release pairs with the acquire in pop: a reader that sees pos + 1 also sees
                // the fields written before it.
                c.sequence.store(pos + 1, std::memory_order_release);
                return true;
            }
        }
    }
    // Whether a push has begun that no pop has taken. Read outside the bus lock after a fence, it
    // may say not empty when it is, never empty when a push before the fence was complete.
    bool empty() const { return in_.load(std::memory_order_relaxed) == out_.load(std::memory_order_relaxed); }
    // Returns once the push at the head, begun and not complete, is complete (or taken). Caller
    // holds nothing: the pusher writes a few words, unless the system stopped it.
    void waitForHead() const {
        const size_t pos = out_.load(std::memory_order_relaxed);
        const Cell& c = cells_[pos % kCells];
        // Two ways out: the head's sequence reaches pos + 1, or out_ moves because another thread
        // popped the entry. Without the second test this could wait on a cell that has gone on to
        // a later lap.
        for (unsigned polls = 0;
             intptr_t(c.sequence.load(std::memory_order_acquire)) - intptr_t(pos + 1) < 0 &&
             out_.load(std::memory_order_relaxed) == pos;
             ++polls) {
            // Reported once per wait, not once per poll.
            if (polls == 0) spin::report(spin::Event::Waited);
            pollAgain(polls);
        }
    }
    // Call with the bus lock held: out_ is read and stored without an exchange, which is right for
    // one reader at a time.
    bool pop(DeviceId& id, URB*& urb, Bus::Completion& done, bool& cancel) {
        const size_t pos = out_.load(std::memory_order_relaxed);
        Cell& c = cells_[pos % kCells];
        // False has two meanings, an empty queue or a push at the head that has begun and is not
        // complete. admitDeferred tells them apart by asking empty() first.
        if (intptr_t(c.sequence.load(std::memory_order_acquire)) - intptr_t(pos + 1) < 0) return false;
        id = c.id;
        urb = c.urb;
        cancel = c.cancel;
        done = std::move(c.done);
        // A moved-from std::function may still hold something, so the cell is emptied explicitly
        // and does not keep the submitter's captures for a whole lap.
        c.done = nullptr;
        out_.store(pos + 1, std::memory_order_relaxed);
        // Last, because it hands the cell back to the writers: position 3 gets sequence 259, which
        // is what the push at position 259 looks for.
        c.sequence.store(pos + kCells, std::memory_order_release);
        return true;
    }

private:
    struct Cell {
        std::atomic<size_t> sequence{0};
        DeviceId id = kNoDevice;
        URB* urb = nullptr;
        bool cancel = false;
        Bus::Completion done;
    };
    Cell cells_[kCells];
    std::atomic<size_t> in_{0}, out_{0};
};

namespace {
// The end of a stall of the virtual frame clocks (ns on the virtual clock); 0: none.
std::atomic<int64_t> gStallEndNs{0};
} // namespace

// The stall is shared by all buses on the virtual clock. A later call replaces the end of an
// earlier one, even with a sooner time; on a real clock, or with a duration of zero or less,
// nothing happens.
void stallFrameClocks(std::chrono::nanoseconds duration) {
    Clock& clock = Clock::get();
    if (!clock.isVirtual() || duration.count() <= 0) return;
    gStallEndNs.store(clock.nowNs() + duration.count(), std::memory_order_release);
}

// `m` guards the tree, the faults and the transfers. Apart from it stand `deferred`, which writers
// fill without the lock, `scheduled` with its own mutex, and `owedFrames`, which belongs to the
// virtual timer.
struct Bus::State {
    mutable RealtimeMutex m;
    // Frames a stalled virtual frame clock runs when the stall ends.
    uint64_t owedFrames = 0;
    DeferredSubmissions deferred;
    bool closing = false;
    Listener* listener = nullptr;
    // Counts up and is not wound back, so the id of a device that has gone finds no node instead
    // of a newer device.
    DeviceId nextId = kRootHub + 1;
    std::map<DeviceId, std::unique_ptr<Node>> nodes;
    // In order of submission. Frames serve it from the front, which gives older transfers first
    // claim on the bandwidth.
    std::list<std::unique_ptr<Transfer>> pending;
    // Transfers with their list nodes, made with the bus and reused as they finish: a submission
    // allocates nothing while fewer than kSpareTransfers more are pending than ever were before.
    static constexpr size_t kSpareTransfers = 256;
    std::list<std::unique_ptr<Transfer>> spare;
    uint64_t nextSequence = 1;
    // Asked for by devices from inside their calls; carried out at the next frame.
    std::mutex scheduledMutex;
    std::vector<Scheduled> scheduled;
    Node* node(DeviceId id) {
        auto it = nodes.find(id);
        return it == nodes.end() ? nullptr : it->second.get();
    }
    const Node* node(DeviceId id) const {
        auto it = nodes.find(id);
        return it == nodes.end() ? nullptr : it->second.get();
    }
};

// The usual way to take the bus lock. Letting go also puts in the submissions that queued up
// meanwhile and runs their completions on this thread, so the holder of a Hold should not own a
// lock those completions need.
class Bus::Hold {
public:
    // Queries are const; letting go may still put in others' submissions.
    explicit Hold(const Bus& bus) : bus_(const_cast<Bus&>(bus)), lk_(bus.state_->m) {}
    ~Hold() {
        // Unlocked by hand: admitDeferred tries for the lock itself, and the member lk_ would let
        // go only after this body had ended.
        lk_.unlock();
        bus_.admitDeferred();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Bus& bus_;
    std::unique_lock<RealtimeMutex> lk_;
};

// Nothing happens to the tree here. The first frame at or after the due time unplugs the device
// and puts the replacement on the same port, at once or, with a positive gap, that long after the
// unplug.
void HostLink::requestReenumeration(std::shared_ptr<UsbDevice> replacement, std::chrono::nanoseconds after,
                                    std::chrono::nanoseconds gap) {
    std::lock_guard<std::mutex> lk(state_.scheduledMutex);
    Scheduled s;
    s.dueNs = Clock::get().nowNs() + after.count();
    s.id = id_;
    s.replacement = std::move(replacement);
    s.gapNs = gap.count();
    state_.scheduled.push_back(std::move(s));
}

// The same entry as a re-enumeration but without a replacement, which runFrame reads as leaving
// for good.
void HostLink::requestDisconnect(std::chrono::nanoseconds after) {
    std::lock_guard<std::mutex> lk(state_.scheduledMutex);
    Scheduled s;
    s.dueNs = Clock::get().nowNs() + after.count();
    s.id = id_;
    state_.scheduled.push_back(std::move(s));
}

namespace {

using Work = std::vector<std::function<void()>>;

// High speed needs the device, the bus and each hub on the way up to be high speed. The root hub
// is passed over because busSpeed already stands for it.
Speed effectiveSpeed(const Bus::State& st, Speed busSpeed, DeviceId parent, Speed own) {
    Speed s = own == Speed::High && busSpeed == Speed::High ? Speed::High : Speed::Full;
    for (const Node* p = st.node(parent); p && s == Speed::High; p = st.node(p->parent))
        if (p->hub && p->id != kRootHub && p->hubConfig.speed == Speed::Full) s = Speed::Full;
    return s;
}

// A fresh transfer in a list of its own, to be spliced into the pending list.
std::list<std::unique_ptr<Transfer>> takeTransfer(Bus::State& st) {
    std::list<std::unique_ptr<Transfer>> one;
    // With the pool dry a transfer is allocated, and retireTransfer adds it to the pool later if
    // there is room.
    if (st.spare.empty())
        one.push_back(std::make_unique<Transfer>());
    else
        one.splice(one.end(), st.spare, st.spare.begin());
    return one;
}

// Takes a finished transfer off the pending list; the next one's iterator.
std::list<std::unique_ptr<Transfer>>::iterator
retireTransfer(Bus::State& st, std::list<std::unique_ptr<Transfer>>::iterator it) {
    // Read before the splice, after which `it` belongs to the spare list and its successor is no
    // longer the next pending transfer.
    auto next = std::next(it);
    if (st.spare.size() >= Bus::State::kSpareTransfers) return st.pending.erase(it);
    **it = Transfer{};
    // The transfer goes back with its fields reset. Submission sets only the fields its kind
    // needs, so a left-over `finished`, `never` or `moved` would show up in the next URB.
    st.spare.splice(st.spare.end(), st.pending, it);
    return next;
}

// Queues the callback with its status and leaves the transfer free to be retired at once. An empty
// callback adds nothing.
void completeLocked(Transfer& t, NtStatus status, Work& work) {
    auto done = std::move(t.done);
    if (done) work.push_back([done = std::move(done), status] { done(status); });
}

// Removes every pending transfer of `id` (and of a pipe, when given), finishing them with the
// given statuses.
void flushLocked(Bus::State& st, DeviceId id, const Pipe* pipe, USBD_STATUS usbd, NtStatus status,
                 Work& work) {
    for (auto it = st.pending.begin(); it != st.pending.end();) {
        Transfer& t = **it;
        if (t.device == id && (!pipe || t.pipe == pipe)) {
            // A transfer that had finished and was being held back gets this status too, in place
            // of the result it had stored.
            t.urb->UrbHeader.Status = usbd;
            if (t.kind == Transfer::Kind::Isoch) {
                auto& iso = t.urb->UrbIsochronousTransfer;
                // Packets that have run keep their own status; the rest take the flush status, and
                // unread IN packets report no bytes.
                for (uint32_t i = t.nextPacket; i < t.packets; ++i) {
                    iso.IsoPacket[i].Status = usbd;
                    if (t.pipe->endpoint.isIn()) iso.IsoPacket[i].Length = 0;
                }
            }
            completeLocked(t, status, work);
            it = retireTransfer(st, it);
        } else {
            ++it;
        }
    }
}

// The flush has to come before the clear, because pending transfers point at the pipes that die
// with the selections. Control transfers carry no pipe and stay pending.
void releaseSelectionsLocked(Bus::State& st, Node& n, Work& work) {
    for (auto& sel : n.selections)
        for (auto& p : sel->pipes)
            flushLocked(st, n.id, p.get(), USBD_STATUS_CANCELED, nt::Cancelled, work);
    n.selections.clear();
}

// Full and high speed are counted apart, over all devices of the bus that run at the given speed.
uint32_t reservedLocked(const Bus::State& st, Speed speed) {
    uint32_t total = 0;
    for (const auto& [id, n] : st.nodes)
        if (n->speed == speed)
            for (const auto& sel : n->selections)
                total += sel->reserved;
    return total;
}

// Bulk and control endpoints reserve nothing. A periodic endpoint is charged for one (micro)frame
// whatever its interval: at high speed, 1024 isochronous bytes with mult() 3 make (1024 + 38) * 3
// = 3186, so two such endpoints (6372) exceed the limit of 6000.
uint32_t reservationOf(Speed speed, const InterfaceView& setting) {
    uint32_t bytes = 0;
    for (const auto& e : setting.endpoints) {
        if (e.type() != USB_ENDPOINT_TYPE_ISOCHRONOUS && e.type() != USB_ENDPOINT_TYPE_INTERRUPT) continue;
        const uint32_t tx = speed == Speed::High ? e.mult() : 1;
        bytes += transactionCost(speed, e.type(), e.maxPacket()) * tx;
    }
    return bytes;
}

uint32_t periodicLimit(Speed speed) {
    return speed == Speed::High ? kHighSpeedPeriodicLimit : kFullSpeedPeriodicLimit;
}

// Finds the first matching fault and uses up one of its strikes. NoBandwidth faults answer only
// selection requests, the other kinds only transfers; endpoint 0 stands for control requests.
std::optional<Fault> takeFault(Node& n, int endpoint, bool selection) {
    for (auto it = n.faults.begin(); it != n.faults.end(); ++it) {
        const bool isSelection = it->kind == Fault::Kind::NoBandwidth;
        if (isSelection != selection) continue;
        if (!selection && it->endpoint != Fault::kAnyEndpoint && it->endpoint != endpoint) continue;
        // Copied before the count goes down, since the erase would leave `it` dangling. A fault
        // injected with count 2 strikes twice and goes; one injected with count 0 stays until the
        // faults are cleared.
        Fault f = *it;
        if (it->count > 0 && --it->count == 0) n.faults.erase(it);
        return f;
    }
    return std::nullopt;
}

// Creates the pipes of a setting and writes their handles into the caller's record. The caller
// must have checked that the record has room for the setting's endpoints, because Pipes[i] is
// written for each of them.
void fillSelection(Node& n, Selection& sel, const InterfaceView& setting, USBD_INTERFACE_INFORMATION& info) {
    info.Class = setting.descriptor.bInterfaceClass;
    info.SubClass = setting.descriptor.bInterfaceSubClass;
    info.Protocol = setting.descriptor.bInterfaceProtocol;
    info.InterfaceHandle = &sel;
    info.NumberOfPipes = static_cast<ULONG>(setting.endpoints.size());
    for (size_t i = 0; i < setting.endpoints.size(); ++i) {
        auto pipe = std::make_unique<Pipe>();
        pipe->device = n.id;
        pipe->endpoint = setting.endpoints[i];
        pipe->interfaceNumber = sel.number;
        auto& pi = info.Pipes[i];
        pi.MaximumPacketSize = setting.endpoints[i].maxPacket();
        pi.EndpointAddress = setting.endpoints[i].address;
        pi.Interval = setting.endpoints[i].interval;
        switch (setting.endpoints[i].type()) {
        case USB_ENDPOINT_TYPE_ISOCHRONOUS:
            pi.PipeType = UsbdPipeTypeIsochronous;
            break;
        case USB_ENDPOINT_TYPE_BULK:
            pi.PipeType = UsbdPipeTypeBulk;
            break;
        case USB_ENDPOINT_TYPE_INTERRUPT:
            pi.PipeType = UsbdPipeTypeInterrupt;
            break;
        default:
            pi.PipeType = UsbdPipeTypeControl;
            break;
        }
        // The handle stays good as long as the selection does: moving the unique_ptr into the
        // vector below leaves the Pipe where it is.
        pi.PipeHandle = pipe.get();
        pi.MaximumTransferSize = 0x400000;
        pi.PipeFlags = 0;
        sel.pipes.push_back(std::move(pipe));
    }
}

// Bytes an interface record needs for `pipes` pipes, counted without the 16-bit cut of
// usbdInterfaceInformationLength: a device may describe more endpoints than a record can hold.
size_t interfaceRecordBytes(size_t pipes) {
    return offsetof(USBD_INTERFACE_INFORMATION, Pipes) + sizeof(USBD_PIPE_INFORMATION) * pipes;
}

// The handle is compared, not followed, so a null, stale or made-up value is answered with null
// unless it equals the address of a live pipe.
Pipe* findPipe(Node& n, USBD_PIPE_HANDLE handle) {
    for (auto& sel : n.selections)
        for (auto& p : sel->pipes)
            if (p.get() == handle) return p.get();
    return nullptr;
}

// The address includes the direction bit, so 0x01 and 0x81 are different endpoints.
Pipe* findPipeByAddress(Node& n, uint8_t address) {
    for (auto& sel : n.selections)
        for (auto& p : sel->pipes)
            if (p->endpoint.address == address) return p.get();
    return nullptr;
}

// A hub node has no UsbDevice to ask, so its descriptor is put together from the hub's
// configuration.
USB_DEVICE_DESCRIPTOR hubDeviceDescriptor(const Bus::HubConfig& hubConfig) {
    USB_DEVICE_DESCRIPTOR d{};
    d.bLength = sizeof d;
    d.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
    d.bcdUSB = hubConfig.speed == Speed::High ? 0x0200 : 0x0110;
    d.bDeviceClass = USB_DEVICE_CLASS_HUB;
    d.bDeviceProtocol = hubConfig.speed == Speed::High ? 1 : 0;
    d.bMaxPacketSize0 = 64;
    d.idVendor = hubConfig.vendorId;
    d.idProduct = hubConfig.productId;
    d.bcdDevice = 0x0100;
    d.bNumConfigurations = 1;
    return d;
}

// ---- Control requests ----

struct ControlOutcome {
    USBD_STATUS usbd = USBD_STATUS_SUCCESS;
    uint32_t length = 0;
};

// Answers standard requests from the node's state and the device's descriptors. Leaving the switch
// by `break` means refusal: the code after it reports a stall with no data.
ControlOutcome standardRequest(Node& n, const USB_DEFAULT_PIPE_SETUP_PACKET& s, std::span<uint8_t> data) {
    const uint8_t recipient = s.bmRequestType & 0x1F;
    // An answer is cut to what the host asked for: the 18-byte device descriptor read with a
    // length of 8 gives its first 8 bytes and still succeeds.
    auto answer = [&](const void* src, size_t len) {
        const size_t cut = std::min(len, data.size());
        if (cut) std::memcpy(data.data(), src, cut);
        return ControlOutcome{USBD_STATUS_SUCCESS, static_cast<uint32_t>(cut)};
    };
    switch (s.bRequest) {
    case USB_REQUEST_GET_DESCRIPTOR: {
        // The descriptor type sits in the high byte and the index in the low one: 0x0302 asks for
        // string 2.
        const uint8_t type = static_cast<uint8_t>(s.wValue >> 8);
        const uint8_t index = static_cast<uint8_t>(s.wValue & 0xFF);
        if (recipient != BMREQUEST_TO_DEVICE) break;
        if (type == USB_DEVICE_DESCRIPTOR_TYPE) {
            const auto d = n.device->deviceDescriptor();
            return answer(&d, sizeof d);
        }
        if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
            const auto c = n.device->configurationDescriptor(index);
            // An empty vector is how a device says it has no such descriptor, and the request
            // stalls.
            if (c.empty()) break;
            return answer(c.data(), c.size());
        }
        if (type == USB_STRING_DESCRIPTOR_TYPE) {
            const auto str = n.device->stringDescriptor(index, s.wIndex);
            if (str.empty()) break;
            return answer(str.data(), str.size());
        }
        break;
    }
    case USB_REQUEST_GET_STATUS: {
        uint16_t status = 0;
        if (recipient == BMREQUEST_TO_ENDPOINT) {
            Pipe* p = findPipeByAddress(n, static_cast<uint8_t>(s.wIndex));
            // Endpoint 0 has no Pipe, so 0x00 and 0x80 pass without one and read as not halted.
            // Another address without a pipe is refused.
            if (!p && (s.wIndex & 0x7F) != 0) break;
            status = p && p->halted ? 1 : 0;
        }
        return answer(&status, sizeof status);
    }
    case USB_REQUEST_CLEAR_FEATURE:
    case USB_REQUEST_SET_FEATURE:
        // Besides the endpoint halt, features are accepted and have no effect.
        if (recipient == BMREQUEST_TO_ENDPOINT && s.wValue == USB_FEATURE_ENDPOINT_STALL) {
            Pipe* p = findPipeByAddress(n, static_cast<uint8_t>(s.wIndex));
            if (!p) {
                if ((s.wIndex & 0x7F) == 0) return {};
                break;
            }
            p->halted = s.bRequest == USB_REQUEST_SET_FEATURE;
        }
        return {};
    case USB_REQUEST_GET_CONFIGURATION: {
        const uint8_t v = n.configValue;
        return answer(&v, 1);
    }
    case USB_REQUEST_GET_INTERFACE: {
        // An interface has an answer only while it is selected in the current configuration.
        for (auto& sel : n.selections)
            if (sel->number == (s.wIndex & 0xFF)) return answer(&sel->alternate, 1);
        break;
    }
    default:
        break;
    }
    return {USBD_STATUS_HALTED, 0};
}

ControlOutcome runControl(Node& n, const USB_DEFAULT_PIPE_SETUP_PACKET& s, std::span<uint8_t> data) {
    // Bits 5 and 6 of bmRequestType hold the request type. Standard requests are answered here;
    // class and vendor ones go to the device.
    if ((s.bmRequestType & 0x60) == BMREQUEST_STANDARD) return standardRequest(n, s, data);
    const ControlResult r = n.device->control(s, data);
    // The device's own count is cut to the buffer, because the caller copies that many bytes back
    // out of it.
    return {r.status, std::min<uint32_t>(r.length, static_cast<uint32_t>(data.size()))};
}

} // namespace

// ---------------------------------------------------------------------------------------------
Bus::Bus(Speed speed, uint8_t rootPorts) : speed_(speed), state_(std::make_unique<State>()) {
    // The root hub is a node like other hubs but has no parent, which is where walks up the tree
    // end.
    auto root = std::make_unique<Node>();
    root->id = kRootHub;
    root->hub = true;
    root->hubConfig.ports = rootPorts;
    root->hubConfig.speed = speed;
    root->ports.assign(rootPorts, kNoDevice);
    root->speed = speed;
    state_->nodes[kRootHub] = std::move(root);
    // Made here, not by the first submissions: a burst of them (a host's audio thread catching up
    // after a stall) must not be the first to need that many.
    for (size_t i = 0; i < State::kSpareTransfers; ++i)
        state_->spare.push_back(std::make_unique<Transfer>());
    // Last, because a frame may run as soon as the clock is started and needs the root node in
    // place.
    startFrameClock();
}

// The clock stops first so that no frame meets a half-emptied bus. Transfers are finished before
// the devices are detached, and the completions run without the lock while the state still exists.
Bus::~Bus() {
    stopFrameClock();
    Work work;
    {
        Hold lk(*this);
        state_->closing = true; // completions that submit again are refused from here on
        // With `closing` set, what waits in the queue is refused, and its submitters, who were
        // told it was pending, hear so through their completions.
        takeDeferredLocked(work);
        for (auto& [id, n] : state_->nodes)
            flushLocked(*state_, id, nullptr, USBD_STATUS_DEVICE_GONE, nt::DeviceNotConnected, work);
        for (auto& [id, n] : state_->nodes)
            if (n->device) n->device->detached();
    }
    deliver(work);
}

// Events already gathered keep the listener they were made with, so an old listener has to outlive
// deliveries under way.
void Bus::setListener(Listener* listener) {
    Hold lk(*this);
    state_->listener = listener;
}

// On a virtual clock a 1 ms timer runs the frames, which keeps them in step with simulated time.
// On a real clock a thread does.
void Bus::startFrameClock() {
    Clock& clock = Clock::get();
    virtualClock_ = clock.isVirtual();
    if (virtualClock_) {
        timer_ = clock.addTimer(std::chrono::milliseconds(1), [this] {
            // Only this timer touches the count of frames owed.
            const int64_t now = Clock::get().nowNs();
            const int64_t end = gStallEndNs.load(std::memory_order_acquire);
            if (now < end) {
                // Ticks inside a stall are owed only when less than kCatchUpFrames ms remain to
                // its end, so one long stall does not bring a burst without bound; its earlier
                // ticks are dropped.
                if (end - now < int64_t(kCatchUpFrames) * 1000000) ++state_->owedFrames;
                return;
            }
            int64_t ended = end;
            // The exchange clears the stall only if it is still the one read above, so a new stall
            // set in the meantime is kept.
            if (end > 0) gStallEndNs.compare_exchange_strong(ended, 0, std::memory_order_relaxed);
            // The owed frames run back to back at the first tick after the stall, ahead of that
            // tick's own frame.
            for (; state_->owedFrames > 0; --state_->owedFrames)
                runFrame();
            runFrame();
        });
        return;
    }
    thread_ = startRegisteredThread([this] {
        Clock& c = Clock::get();
        const int64_t start = c.nowNs();
        uint64_t ran = 0;
        std::unique_lock<std::mutex> lk(threadMutex_);
        while (!stopping_) {
            // Reckoned from the start and not from the last wake-up, so late wake-ups do not add
            // up: after 41 frames the next is due 42 ms after the start.
            const Deadline next = start + static_cast<int64_t>(ran + 1) * 1000000;
            if (threadCv_.waitUntil(lk, next, [&] { return stopping_; })) break;
            // Let go while frames run, so that stopFrameClock can set its flag without waiting for
            // them.
            lk.unlock();
            // Catch up after a stall of the process, but not without bound.
            const uint64_t due = static_cast<uint64_t>((c.nowNs() - start) / 1000000);
            // After a long stall the oldest missed frames are given up. They are not run and do
            // not count in frame_, so the frame number goes on without a jump.
            if (due > ran + kCatchUpFrames) ran = due - kCatchUpFrames;
            while (ran < due) {
                runFrame();
                ++ran;
            }
            lk.lock();
        }
    });
}

// On the real clock this waits for the frame thread to end, so it must not be called on that
// thread, for instance from a completion a frame delivers.
void Bus::stopFrameClock() {
    if (virtualClock_) {
        Clock::get().cancelTimer(timer_);
        return;
    }
    {
        std::lock_guard<std::mutex> lk(threadMutex_);
        // Set under the mutex the thread waits with, so the wake-up cannot fall between its test
        // of the flag and its going to sleep.
        stopping_ = true;
    }
    threadCv_.notifyAll();
    if (thread_.joinable()) thread_.join();
}

// Call it with the bus lock released: the callbacks may submit, cancel or plug.
void Bus::deliver(std::vector<std::function<void()>>& work) {
    for (auto& w : work)
        w();
    // Cleared only after the last entry has run, because some entries do nothing but keep old
    // nodes and pipes alive for the others.
    work.clear();
}

// ---- Topology ----

namespace {

// Port 0 asks for the first free port: with port 1 taken and port 2 empty, the device gets 2. A
// parent that is missing or no hub, a full hub, or a port that is taken or out of range gives
// kNoDevice.
DeviceId plugLocked(Bus::State& st, Speed busSpeed, std::shared_ptr<UsbDevice> device,
                    const Bus::HubConfig* hubConfig, DeviceId hub, uint8_t port, Work& work) {
    Node* parent = st.node(hub);
    if (!parent || !parent->hub) return kNoDevice;
    if (port == 0) {
        for (size_t i = 0; i < parent->ports.size(); ++i)
            if (parent->ports[i] == kNoDevice) {
                port = static_cast<uint8_t>(i + 1);
                break;
            }
        if (port == 0) return kNoDevice;
    }
    if (port > parent->ports.size() || parent->ports[port - 1] != kNoDevice) return kNoDevice;
    auto n = std::make_unique<Node>();
    n->id = st.nextId++;
    n->parent = hub;
    n->port = port;
    // A hub configuration makes the node a hub, and `device` is not looked at; otherwise the
    // device must not be null.
    if (hubConfig) {
        n->hub = true;
        n->hubConfig = *hubConfig;
        n->ports.assign(hubConfig->ports, kNoDevice);
        n->speed = effectiveSpeed(st, busSpeed, hub, hubConfig->speed);
    } else {
        n->device = std::move(device);
        n->speed = effectiveSpeed(st, busSpeed, hub, n->device->speed());
        n->host = std::make_unique<HostLink>(st, n->id, n->speed);
        // The device is called with the bus lock held and before its id can be looked up. What it
        // asks through the HostLink is queued for a later frame.
        n->device->attached(n->host.get());
    }
    const DeviceId id = n->id;
    parent->ports[port - 1] = id;
    st.nodes[id] = std::move(n);
    // The listener hears of the arrival from deliver, when the lock is free and the id can be
    // used.
    if (st.listener) work.push_back([l = st.listener, id] { l->deviceArrived(id); });
    return id;
}

// Takes a node and what hangs below it off the bus. The children go first, so the listener hears
// of a hub's devices before the hub itself.
void unplugLocked(Bus::State& st, DeviceId id, Work& work) {
    Node* n = st.node(id);
    if (!n || id == kRootHub) return;
    // Walks a copy, since each child that goes clears its own entry in n->ports.
    for (DeviceId child : std::vector<DeviceId>(n->ports))
        if (child != kNoDevice) unplugLocked(st, child, work);
    flushLocked(st, id, nullptr, USBD_STATUS_DEVICE_GONE, nt::DeviceNotConnected, work);
    if (Node* parent = st.node(n->parent))
        if (n->port >= 1 && n->port <= parent->ports.size()) parent->ports[n->port - 1] = kNoDevice;
    // Moved out of the map before the erase, so that the node lives on for detached() and for the
    // completions gathered above.
    auto owned = std::move(st.nodes[id]);
    st.nodes.erase(id);
    if (owned->device) owned->device->detached();
    if (st.listener) work.push_back([l = st.listener, id] { l->deviceRemoved(id); });
    // The node (and its pipes) die after the completions ran, so no handle dangles inside them.
    work.push_back([keep = std::shared_ptr<Node>(std::move(owned))] {});
}

} // namespace

DeviceId Bus::plug(std::shared_ptr<UsbDevice> device) {
    return plug(std::move(device), kRootHub, 0);
}

DeviceId Bus::plug(std::shared_ptr<UsbDevice> device, DeviceId hub, uint8_t port) {
    // A null device is refused here, before plugLocked would ask it for its speed.
    if (!device) return kNoDevice;
    Work work;
    DeviceId id;
    {
        Hold lk(*this);
        id = plugLocked(*state_, speed_, std::move(device), nullptr, hub, port, work);
    }
    deliver(work);
    return id;
}

DeviceId Bus::plugHub(const HubConfig& hubConfig, DeviceId parent, uint8_t port) {
    Work work;
    DeviceId id;
    {
        Hold lk(*this);
        id = plugLocked(*state_, speed_, nullptr, &hubConfig, parent, port, work);
    }
    deliver(work);
    return id;
}

bool Bus::unplug(DeviceId id) {
    Work work;
    {
        Hold lk(*this);
        if (id == kRootHub || !state_->node(id)) return false;
        unplugLocked(*state_, id, work);
    }
    deliver(work);
    return true;
}

// Unplugs and plugs within one hold of the lock, so no other thread can take the port in between.
// The replacement gets a new id, and old handles and ids do not carry over.
DeviceId Bus::reenumerate(DeviceId id, std::shared_ptr<UsbDevice> replacement) {
    if (!replacement) return kNoDevice;
    Work work;
    DeviceId newId = kNoDevice;
    {
        Hold lk(*this);
        Node* n = state_->node(id);
        if (!n || n->hub) return kNoDevice;
        // Read before unplugLocked takes the node out of the tree.
        const DeviceId hub = n->parent;
        const uint8_t port = n->port;
        unplugLocked(*state_, id, work);
        newId = plugLocked(*state_, speed_, std::move(replacement), nullptr, hub, port, work);
    }
    deliver(work);
    return newId;
}

// The shared_ptr keeps the device alive for the caller even if it is unplugged right afterwards.
// Hubs and unknown ids give null.
std::shared_ptr<UsbDevice> Bus::device(DeviceId id) const {
    Hold lk(*this);
    const Node* n = state_->node(id);
    return n ? n->device : nullptr;
}

// A snapshot in rising order of id, with hubs but without the root hub.
std::vector<DeviceId> Bus::devices() const {
    Hold lk(*this);
    std::vector<DeviceId> out;
    for (auto& [id, n] : state_->nodes)
        if (id != kRootHub) out.push_back(id);
    return out;
}

bool Bus::isPresent(DeviceId id) const {
    Hold lk(*this);
    return state_->node(id) != nullptr;
}

bool Bus::isHub(DeviceId id) const {
    Hold lk(*this);
    const Node* n = state_->node(id);
    return n && n->hub;
}

DeviceId Bus::parentHub(DeviceId id) const {
    Hold lk(*this);
    const Node* n = state_->node(id);
    return n ? n->parent : kNoDevice;
}

uint8_t Bus::portOf(DeviceId id) const {
    Hold lk(*this);
    const Node* n = state_->node(id);
    return n ? n->port : 0;
}

// An unknown id reads as full speed; isPresent tells the two cases apart.
Speed Bus::deviceSpeed(DeviceId id) const {
    Hold lk(*this);
    const Node* n = state_->node(id);
    return n ? n->speed : Speed::Full;
}

bool Bus::hubNodeInformation(DeviceId hub, USB_NODE_INFORMATION& info) const {
    Hold lk(*this);
    const Node* n = state_->node(hub);
    if (!n || !n->hub) return false;
    std::memset(&info, 0, sizeof info);
    info.NodeType = UsbHub;
    auto& d = info.u.HubInformation.HubDescriptor;
    // Seven fixed bytes and one byte for each of the two masks.
    d.bDescriptorLength = 9;
    d.bDescriptorType = USB_HUB_DESCRIPTOR_TYPE;
    d.bNumberOfPorts = static_cast<UCHAR>(n->ports.size());
    d.wHubCharacteristics = 0x0009; // individual power switching and overcurrent protection
    // Counted in units of 2 ms, so 50 means 100 ms.
    d.bPowerOnToPowerGood = 50;
    d.bHubControlCurrent = 100;
    d.bRemoveAndPowerMask[0] = 0x00;
    d.bRemoveAndPowerMask[1] = 0xFF;
    info.u.HubInformation.HubIsBusPowered = FALSE;
    return true;
}

// Ports count from 1. An empty port holds kNoDevice, finds no node and gives false, with
// `descriptor` left as it was.
bool Bus::connectionDeviceDescriptor(DeviceId hub, ULONG port, USB_DEVICE_DESCRIPTOR& descriptor) const {
    Hold lk(*this);
    const Node* h = state_->node(hub);
    if (!h || !h->hub || port < 1 || port > h->ports.size()) return false;
    const Node* n = state_->node(h->ports[port - 1]);
    if (!n) return false;
    descriptor = n->hub ? hubDeviceDescriptor(n->hubConfig) : n->device->deviceDescriptor();
    return true;
}

// ---- Host controller ----

ULONG Bus::portStatus(DeviceId id) const {
    Hold lk(*this);
    return state_->node(id) ? (USBD_PORT_CONNECTED | USBD_PORT_ENABLED) : 0;
}

// The device stays plugged under the same id but goes back to being unconfigured: its transfers
// are cancelled, and its pipe, interface and configuration handles stop working.
NtStatus Bus::resetPort(DeviceId id) {
    Work work;
    {
        Hold lk(*this);
        Node* n = state_->node(id);
        if (!n || !n->device) return nt::DeviceNotConnected;
        // For the whole device, without a pipe, so that held-back control requests end as well;
        // the release below would leave them.
        flushLocked(*state_, id, nullptr, USBD_STATUS_CANCELED, nt::Cancelled, work);
        releaseSelectionsLocked(*state_, *n, work);
        n->configValue = 0;
        n->configBytes.clear();
        n->configToken.reset();
        n->device->configurationSelected(0);
    }
    deliver(work);
    return nt::Success;
}

// Plugs the same device object in again under a new id. The lock is free between the two calls, so
// the device may go in that gap; then the result is Unsuccessful and *newId is kNoDevice.
NtStatus Bus::cyclePort(DeviceId id, DeviceId* newId) {
    std::shared_ptr<UsbDevice> dev = device(id);
    if (!dev) return nt::DeviceNotConnected;
    const DeviceId again = reenumerate(id, dev);
    if (newId) *newId = again;
    return again != kNoDevice ? nt::Success : nt::Unsuccessful;
}

// Strikes URBs submitted from now on, since a transfer picks its fault when it goes in. An unknown
// id is ignored.
void Bus::injectFault(DeviceId id, const Fault& fault) {
    Hold lk(*this);
    if (Node* n = state_->node(id)) n->faults.push_back(fault);
}

void Bus::clearFaults(DeviceId id) {
    Hold lk(*this);
    if (Node* n = state_->node(id)) n->faults.clear();
}

uint32_t Bus::reservedFullSpeedBytes() const {
    Hold lk(*this);
    return reservedLocked(*state_, Speed::Full);
}

uint32_t Bus::reservedHighSpeedBytes() const {
    Hold lk(*this);
    return reservedLocked(*state_, Speed::High);
}

// Counts transfers that are held back or will not complete by themselves; URBs still waiting in
// the queue are not in it.
size_t Bus::pendingCount(DeviceId id) const {
    Hold lk(*this);
    size_t n = 0;
    for (auto& t : state_->pending)
        if (t->device == id) ++n;
    return n;
}

bool Bus::cancelUrb(DeviceId id, URB* urb) {
    Work work;
    bool cancelled;
    {
        Hold lk(*this);
        // The URB may itself still be waiting in the queue, and cancelLocked searches only the
        // pending list.
        takeDeferredLocked(work);
        cancelled = cancelLocked(id, urb, work);
    }
    deliver(work);
    return cancelled;
}

// The cancel for threads that should not wait. It lets go of the lock without putting in what
// others have queued, and it does not tell whether the URB was found.
void Bus::cancelUrbQuietly(DeviceId id, URB* urb) {
    State& st = *state_;
    Completion none;
    // Behind the URB's own submission when that waits; the holder or the next frame takes both.
    if (st.deferred.empty() && st.m.try_lock_quiet()) {
        // Looked at again under the lock: a submission pushed since the first look may be this
        // very URB's, and the cancel must not overtake it.
        if (st.deferred.empty()) {
            Work work; // the URB's own completion only
            cancelLocked(id, urb, work);
            st.m.unlock();
            deliver(work);
            return;
        }
        const bool queued = st.deferred.push(id, urb, none, true);
        st.m.unlock();
        if (queued) return;
    } else if (st.deferred.push(id, urb, none, true)) {
        return;
    }
    cancelUrb(id, urb); // a full queue: hundreds of submissions wait, none of them quiet
}

// Finds transfers that are held back or will not complete by themselves too, as both stay in the
// pending list. False means the URB has finished already or was not known.
bool Bus::cancelLocked(DeviceId id, URB* urb, Work& work) {
    auto it = std::find_if(state_->pending.begin(), state_->pending.end(),
                           [&](auto& t) { return t->device == id && t->urb == urb; });
    if (it == state_->pending.end()) return false;
    Transfer& t = **it;
    t.urb->UrbHeader.Status = USBD_STATUS_CANCELED;
    if (t.kind == Transfer::Kind::Isoch) {
        auto& iso = t.urb->UrbIsochronousTransfer;
        for (uint32_t i = t.nextPacket; i < t.packets; ++i)
            iso.IsoPacket[i].Status = USBD_STATUS_CANCELED;
    }
    completeLocked(t, nt::Cancelled, work);
    retireTransfer(*state_, it);
    return true;
}

namespace {

NtStatus finishNow(URB* urb, USBD_STATUS usbd, NtStatus status) {
    urb->UrbHeader.Status = usbd;
    return status;
}

// Applies a fault that hits a control request; true when it decided the outcome.
NtStatus controlFault(const Fault& f, URB* urb, uint32_t* lengthField) {
    // No data counts as moved. Status codes set in the fault win; without them a stall reads as a
    // halted endpoint and a transaction error as its own status.
    if (lengthField) *lengthField = 0;
    if (f.kind == Fault::Kind::Stall)
        return finishNow(urb, f.usbdStatus.value_or(USBD_STATUS_HALTED), f.status.value_or(nt::Unsuccessful));
    return finishNow(urb, f.usbdStatus.value_or(USBD_STATUS_XACT_ERROR), f.status.value_or(nt::Unsuccessful));
}

// The checks, the injected bandwidth fault and the budget come before the old configuration is
// released, so a refused request leaves that one and its pipes working.
NtStatus selectConfiguration(Bus::State& st, Node& n, URB* urb, uint64_t frame, Work& work) {
    auto& sc = urb->UrbSelectConfiguration;
    if (sc.Hdr.Length < offsetof(_URB_SELECT_CONFIGURATION, Interface))
        return finishNow(urb, USBD_STATUS_INVALID_PARAMETER, nt::InvalidParameter);
    // No descriptor means unconfigure: the pipes go, the handle becomes null and the device is
    // told value 0.
    if (!sc.ConfigurationDescriptor) {
        releaseSelectionsLocked(st, n, work);
        n.configValue = 0;
        n.configBytes.clear();
        n.configToken.reset();
        sc.ConfigurationHandle = nullptr;
        n.device->configurationSelected(0);
        return finishNow(urb, USBD_STATUS_SUCCESS, nt::Success);
    }
    // The stack works from the device's own descriptor with the value the caller names.
    const uint8_t wanted = sc.ConfigurationDescriptor->bConfigurationValue;
    const auto devDesc = n.device->deviceDescriptor();
    std::vector<uint8_t> bytes;
    for (uint8_t i = 0; i < devDesc.bNumConfigurations; ++i) {
        auto c = n.device->configurationDescriptor(i);
        // Byte 5 of a configuration descriptor is its bConfigurationValue; the size test has to
        // come first. If no configuration matches, `bytes` stays empty and the view below is not
        // valid.
        if (c.size() >= sizeof(USB_CONFIGURATION_DESCRIPTOR) && c[5] == wanted) {
            bytes = std::move(c);
            break;
        }
    }
    ConfigDescriptorView view(bytes);
    if (!view.valid())
        return finishNow(urb, USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR, nt::InvalidParameter);

    // Walk the caller's interface records within the URB.
    struct Wanted {
        USBD_INTERFACE_INFORMATION* info;
        const InterfaceView* setting;
    };
    std::vector<Wanted> list;
    size_t offset = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    auto* base = reinterpret_cast<uint8_t*>(urb);
    // The records lie one after another, each Length bytes long. The walk ends when less than a
    // record's fixed part is left or at a Length of 0.
    while (offset + offsetof(USBD_INTERFACE_INFORMATION, Pipes) <= sc.Hdr.Length) {
        auto* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(base + offset);
        if (info->Length == 0) break;
        const InterfaceView* setting = view.find(info->InterfaceNumber, info->AlternateSetting);
        if (!setting) return finishNow(urb, USBD_STATUS_INTERFACE_NOT_FOUND, nt::InvalidParameter);
        // Two bounds matter because fillSelection writes into the record: it must hold the pipes
        // of the setting, and it must end within the URB.
        if (info->Length < interfaceRecordBytes(setting->endpoints.size()) ||
            offset + info->Length > sc.Hdr.Length)
            return finishNow(urb, USBD_STATUS_BUFFER_TOO_SMALL, nt::InvalidParameter);
        list.push_back({info, setting});
        offset += info->Length;
    }

    if (takeFault(n, 0, true)) return finishNow(urb, USBD_STATUS_NO_BANDWIDTH, nt::InsufficientResources);
    uint32_t need = 0;
    for (auto& w : list)
        need += reservationOf(n.speed, *w.setting);
    // What this device holds now is about to be released, so it is taken off first. At full speed,
    // with 1000 bytes reserved, 400 of them its own, and 700 needed: 600 + 700 = 1300 fits under
    // 1350.
    uint32_t others = reservedLocked(st, n.speed);
    for (auto& sel : n.selections)
        others -= sel->reserved;
    if (others + need > periodicLimit(n.speed))
        return finishNow(urb, USBD_STATUS_NO_BANDWIDTH, nt::InsufficientResources);

    // From here on nothing fails. The old pipes are flushed and gone before the new ones are made.
    releaseSelectionsLocked(st, n, work);
    n.configValue = wanted;
    n.configBytes = bytes;
    n.configToken = std::make_unique<int>(wanted);
    sc.ConfigurationHandle = n.configToken.get();
    // The device learns of the configuration before the alternate settings of its interfaces.
    n.device->configurationSelected(wanted);
    for (auto& w : list) {
        auto sel = std::make_unique<Selection>();
        sel->number = w.setting->descriptor.bInterfaceNumber;
        sel->alternate = w.setting->descriptor.bAlternateSetting;
        sel->reserved = reservationOf(n.speed, *w.setting);
        fillSelection(n, *sel, *w.setting, *w.info);
        n.selections.push_back(std::move(sel));
        n.device->alternateSelected(w.setting->descriptor.bInterfaceNumber,
                                    w.setting->descriptor.bAlternateSetting, frame);
    }
    return finishNow(urb, USBD_STATUS_SUCCESS, nt::Success);
}

// Swaps one interface to another setting and leaves the others alone. As with a configuration,
// whatever can refuse the request comes before the old setting is touched.
NtStatus selectInterface(Bus::State& st, Node& n, URB* urb, uint64_t frame, Work& work) {
    auto& si = urb->UrbSelectInterface;
    if (si.Hdr.Length <
        offsetof(_URB_SELECT_INTERFACE, Interface) + offsetof(USBD_INTERFACE_INFORMATION, Pipes))
        return finishNow(urb, USBD_STATUS_INVALID_PARAMETER, nt::InvalidParameter);
    // The handle must be that of the current configuration; after an unconfigure or a reset there
    // is none and the request is refused.
    if (!n.configToken || si.ConfigurationHandle != n.configToken.get())
        return finishNow(urb, USBD_STATUS_INVALID_PARAMETER, nt::InvalidParameter);
    ConfigDescriptorView view(n.configBytes);
    auto& info = si.Interface;
    const InterfaceView* setting = view.find(info.InterfaceNumber, info.AlternateSetting);
    if (!setting) return finishNow(urb, USBD_STATUS_INTERFACE_NOT_FOUND, nt::InvalidParameter);
    if (info.Length < interfaceRecordBytes(setting->endpoints.size()) ||
        offsetof(_URB_SELECT_INTERFACE, Interface) + info.Length > si.Hdr.Length)
        return finishNow(urb, USBD_STATUS_BUFFER_TOO_SMALL, nt::InvalidParameter);

    auto it = std::find_if(n.selections.begin(), n.selections.end(),
                           [&](auto& s) { return s->number == info.InterfaceNumber; });
    if (takeFault(n, 0, true)) return finishNow(urb, USBD_STATUS_NO_BANDWIDTH, nt::InsufficientResources);
    const uint32_t need = reservationOf(n.speed, *setting);
    uint32_t others = reservedLocked(st, n.speed);
    // Only this interface's share is given back, as the device's other interfaces keep their
    // reservations. One that was not selected yet has nothing to give.
    if (it != n.selections.end()) others -= (*it)->reserved;
    if (others + need > periodicLimit(n.speed))
        return finishNow(urb, USBD_STATUS_NO_BANDWIDTH, nt::InsufficientResources);

    if (it != n.selections.end()) {
        for (auto& p : (*it)->pipes)
            flushLocked(st, n.id, p.get(), USBD_STATUS_CANCELED, nt::Cancelled, work);
        // Old pipes live on until the completions have run.
        work.push_back([old = std::shared_ptr<Selection>(std::move(*it))] {});
        n.selections.erase(it);
    }
    auto sel = std::make_unique<Selection>();
    sel->number = info.InterfaceNumber;
    sel->alternate = info.AlternateSetting;
    sel->reserved = need;
    fillSelection(n, *sel, *setting, info);
    n.selections.push_back(std::move(sel));
    n.device->alternateSelected(info.InterfaceNumber, info.AlternateSetting, frame);
    return finishNow(urb, USBD_STATUS_SUCCESS, nt::Success);
}

// Gives the recipient bits of bmRequestType. Functions not listed, the ..._DEVICE ones among them,
// address the device.
uint8_t recipientOf(USHORT function) {
    switch (function) {
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_SET_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
        return BMREQUEST_TO_INTERFACE;
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT:
        return BMREQUEST_TO_ENDPOINT;
    case URB_FUNCTION_VENDOR_OTHER:
    case URB_FUNCTION_CLASS_OTHER:
    case URB_FUNCTION_SET_FEATURE_TO_OTHER:
    case URB_FUNCTION_CLEAR_FEATURE_TO_OTHER:
    case URB_FUNCTION_GET_STATUS_FROM_OTHER:
        return BMREQUEST_TO_OTHER;
    default:
        return BMREQUEST_TO_DEVICE;
    }
}

} // namespace

// If the result is Pending, `done` reports the outcome, possibly before this call returns. Another
// result is final and `done` is not called.
NtStatus Bus::submitUrb(DeviceId id, URB* urb, Completion done) {
    if (!urb || urb->UrbHeader.Length < sizeof(_URB_HEADER)) return nt::InvalidParameter;
    // These kinds move in frames and have nothing to run at submission, so they take the path that
    // does not wait for the lock.
    if (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER ||
        urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER)
        return submitQuietly(id, urb, done);
    Work work;
    NtStatus result;
    {
        // One try: a frame holds the bus for the whole frame, so a spin only burns the caller's
        // time (the host's audio thread's), and the holder puts the URB in when it lets go.
        std::unique_lock<RealtimeMutex> lk(state_->m, std::try_to_lock);
        if (!lk.owns_lock()) {
            // Goes in when the holder lets go, as it would after a wait.
            if (defer(id, urb, done)) {
                // The holder may have looked for submissions before this one was in.
                admitDeferred();
                return nt::Pending;
            }
            // The queue is full, so this submitter waits for the bus after all.
            lk.lock();
        }
        // What was queued earlier goes in first, which keeps the order of submission.
        takeDeferredLocked(work);
        result = submitLocked(id, urb, done, work);
    }
    deliver(work);
    // This path locks without a Hold, so it has to look itself for URBs pushed while it held the
    // bus.
    admitDeferred();
    return result;
}

// Does not block: the URB goes in directly, or into the queue, or is refused for lack of resources
// when the queue is full.
NtStatus Bus::submitQuietly(DeviceId id, URB* urb, Completion& done) {
    State& st = *state_;
    // Behind what waits already, in its order; the holder or the next frame puts it in.
    bool queued;
    if (st.deferred.empty() && st.m.try_lock_quiet()) {
        // Checked again under the lock, because a URB pushed since the first look must stay ahead
        // of this one.
        if (st.deferred.empty()) {
            Work work; // a transfer that moves in frames finishes at once without any
            const NtStatus result = submitLocked(id, urb, done, work);
            st.m.unlock();
            deliver(work);
            return result;
        }
        // Pushed while this thread took the bus: their submitters wait for it to let go.
        queued = defer(id, urb, done);
        st.m.unlock();
    } else {
        queued = defer(id, urb, done);
    }
    return queued ? nt::Pending
                  : finishNow(urb, USBD_STATUS_INSUFFICIENT_RESOURCES, nt::InsufficientResources);
}

bool Bus::defer(DeviceId id, URB* urb, Completion& done) {
    // Once pushed it is the holder's, who may finish it at once: marked pending before.
    const USBD_STATUS before = urb->UrbHeader.Status;
    urb->UrbHeader.Status = USBD_STATUS_PENDING;
    if (state_->deferred.push(id, urb, done)) return true;
    // Not taken, so the header gets its old status back and the caller can try another way.
    urb->UrbHeader.Status = before;
    return false;
}

// Puts in what waits, in the order of the pushes. The result tells admitDeferred whether there was
// a complete entry to take.
bool Bus::takeDeferredLocked(Work& work) {
    DeviceId id = kNoDevice;
    URB* urb = nullptr;
    Completion done;
    bool took = false, cancel = false;
    while (state_->deferred.pop(id, urb, done, cancel)) {
        took = true;
        // The URB's own submission stood ahead of this entry, so by now it is in the pending list
        // or has finished.
        if (cancel) {
            cancelLocked(id, urb, work);
            continue;
        }
        const NtStatus s = submitLocked(id, urb, done, work);
        // The submitter was told Pending when the URB was queued, so a result reached at once has
        // to go through its callback.
        if (s != nt::Pending && done) work.push_back([d = std::move(done), s] { d(s); });
        done = nullptr;
    }
    return took;
}

void Bus::admitDeferred() {
    for (;;) {
        // Pairs with the fence of the other side: a submitter pushes, then tries the lock; a holder
        // lets go, then looks for pushes. One of the two sees the other, so no submission waits
        // for a later frame (on the virtual clock none may come while its driver waits).
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (state_->deferred.empty()) return;
        std::unique_lock<RealtimeMutex> lk(state_->m, std::try_to_lock);
        if (!lk.owns_lock()) {
            // A quiet holder puts in nothing of others' (it may be a host's audio thread): its
            // moment is waited out here, and what waits goes in on this thread.
            if (!state_->m.heldQuietly()) return;
            // After the wait the loop tries again, because a quiet holder leaves the queue as it
            // is.
            state_->m.waitOutQuietHolder();
            continue;
        }
        Work work;
        if (!takeDeferredLocked(work)) {
            // A push under way at the head. A submitter that puts in others' comes here itself
            // once it is in, a quiet one does not: what waits behind it goes in on this thread.
            lk.unlock();
            // Waits with the bus lock released, so that others can use the bus while the writer
            // finishes.
            state_->deferred.waitForHead();
            continue;
        }
        lk.unlock();
        // The completions run here may have queued new URBs, hence another turn of the loop.
        deliver(work);
    }
}

// Checks a URB and runs it or puts it on the pending list. `done` is moved from only when the
// result is Pending; takeDeferredLocked relies on still having it otherwise.
NtStatus Bus::submitLocked(DeviceId id, URB* urb, Completion& done, Work& work) {
    NtStatus result = nt::Unsuccessful;
    {
        State& st = *state_;
        // A closing bus looks like one without the device, and a hub, having no UsbDevice, is
        // refused the same way.
        Node* n = st.closing ? nullptr : st.node(id);
        if (!n || !n->device) {
            return finishNow(urb, USBD_STATUS_DEVICE_GONE, nt::DeviceNotConnected);
        }
        const uint64_t frame = frame_.load(std::memory_order_acquire);
        const USHORT fn = urb->UrbHeader.Function;
        // The URB must be as long as its structure before the fields of that structure are read.
        auto needLength = [&](size_t len) { return urb->UrbHeader.Length >= len; };

        // A control request: run it now; a late or lost answer is held back.
        auto control = [&](const USB_DEFAULT_PIPE_SETUP_PACKET& setup, void* buffer,
                           ULONG* lengthField) -> NtStatus {
            const uint32_t len = lengthField ? *lengthField : 0;
            // wLength has 16 bits, so a longer request cannot be expressed. A refusal here comes
            // before takeFault and uses up no fault.
            if (len > 0xFFFF || (len && !buffer))
                return finishNow(urb, USBD_STATUS_INVALID_PARAMETER, nt::InvalidParameter);
            std::optional<Fault> f = takeFault(*n, 0, false);
            if (f && (f->kind == Fault::Kind::Stall || f->kind == Fault::Kind::TransactionError)) {
                NtStatus s = controlFault(*f, urb, lengthField);
                return s;
            }
            std::unique_ptr<Transfer> t;
            if (f && f->kind == Fault::Kind::NeverComplete) {
                // The device does not see this request. The URB stays pending until something
                // cancels or flushes it.
                t = std::make_unique<Transfer>();
                t->never = true;
            } else {
                USB_DEFAULT_PIPE_SETUP_PACKET s = setup;
                // Set from the URB's buffer length, so what the device reads in the setup packet
                // agrees with the span it is given.
                s.wLength = static_cast<USHORT>(len);
                // The device works on a copy of its own; a short one lives on the stack, since a
                // vendor protocol sends thousands of small requests.
                uint8_t small[256];
                std::vector<uint8_t> large;
                std::span<uint8_t> data;
                if (len <= sizeof small) {
                    // Zeroed, so that bytes the device counts but does not write are not
                    // left-overs from the stack.
                    std::memset(small, 0, len);
                    data = std::span<uint8_t>(small, len);
                } else {
                    large.resize(len);
                    data = large;
                }
                const bool in = (setup.bmRequestType & BMREQUEST_DEVICE_TO_HOST) != 0;
                if (!in && len) std::memcpy(data.data(), buffer, len);
                const ControlOutcome o = runControl(*n, s, data);
                if (in && o.length) std::memcpy(buffer, data.data(), o.length);
                // IN reports what the device gave: 255 asked and 18 answered makes 18. OUT reports
                // the whole length, and a failure reports 0.
                if (lengthField) *lengthField = USBD_SUCCESS(o.usbd) ? (in ? o.length : len) : 0;
                urb->UrbHeader.Status = o.usbd;
                const NtStatus status = USBD_SUCCESS(o.usbd) ? nt::Success : nt::Unsuccessful;
                // Without a fault the answer is final now. With one left over, the request has run
                // and its buffer is filled, but the completion waits: at frame 100 with 5 frames
                // it comes at 105, and with 0 frames at 101.
                if (!f) return status;
                t = std::make_unique<Transfer>();
                t->finished = true;
                t->finalStatus = status;
                // Stored because the header is about to be marked pending; runFrame writes it back
                // before the callback.
                t->finalUsbd = o.usbd;
                t->completeAt = frame + std::max<uint32_t>(1, f->frames);
            }
            t->kind = Transfer::Kind::Control;
            t->device = id;
            t->urb = urb;
            t->done = std::move(done);
            t->sequence = st.nextSequence++;
            urb->UrbHeader.Status = USBD_STATUS_PENDING;
            st.pending.push_back(std::move(t));
            return nt::Pending;
        };

        switch (fn) {
        case URB_FUNCTION_SELECT_CONFIGURATION:
            result = selectConfiguration(st, *n, urb, frame, work);
            break;
        case URB_FUNCTION_SELECT_INTERFACE:
            result = selectInterface(st, *n, urb, frame, work);
            break;
        case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
            if (!needLength(sizeof(_URB_GET_CURRENT_FRAME_NUMBER))) {
                result = finishNow(urb, USBD_STATUS_INVALID_PARAMETER, nt::InvalidParameter);
                break;
            }
            // Cut to the 32 bits of the field, while the bus counts in 64.
            urb->UrbGetCurrentFrameNumber.FrameNumber = static_cast<ULONG>(frame);
            result = finishNow(urb, USBD_STATUS_SUCCESS, nt::Success);
            break;
        case URB_FUNCTION_ABORT_PIPE:
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
        case URB_FUNCTION_SYNC_RESET_PIPE:
        case URB_FUNCTION_SYNC_CLEAR_STALL: {
            if (!needLength(sizeof(_URB_PIPE_REQUEST))) {
                result = finishNow(urb, USBD_STATUS_INVALID_PARAMETER, nt::InvalidParameter);
                break;
            }
            Pipe* p = findPipe(*n, urb->UrbPipeRequest.PipeHandle);
            if (!p) {
                result = finishNow(urb, USBD_STATUS_INVALID_PIPE_HANDLE, nt::InvalidParameter);
                break;
            }
            // An abort ends the pipe's transfers and leaves its halt as it is; the other three
            // clear the halt and leave the transfers.
            if (fn == URB_FUNCTION_ABORT_PIPE)
                flushLocked(st, id, p, USBD_STATUS_CANCELED, nt::Cancelled, work);
            else
                p->halted = false;
            result = finishNow(urb, USBD_STATUS_SUCCESS, nt::Success);
            break;
        }
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT: {
            if (!needLength(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST))) {
                result = finishNow(urb, USBD_STATUS_INVALID_PARAMETER, nt::InvalidParameter);
                break;
            }
            auto& r = urb->UrbControlDescriptorRequest;
            USB_DEFAULT_PIPE_SETUP_PACKET s{};
            s.bmRequestType = BMREQUEST_DEVICE_TO_HOST | recipientOf(fn);
            s.bRequest = USB_REQUEST_GET_DESCRIPTOR;
            s.wValue = static_cast<USHORT>(r.DescriptorType << 8 | r.Index);
            s.wIndex = r.LanguageId;
            result =
                control(s, transferBuffer(r.TransferBuffer, r.TransferBufferMDL), &r.TransferBufferLength);
            break;
        }
        case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
        case URB_FUNCTION_SET_FEATURE_TO_INTERFACE:
        case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT:
        case URB_FUNCTION_SET_FEATURE_TO_OTHER:
        case URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE:
        case URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE:
        case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
        case URB_FUNCTION_CLEAR_FEATURE_TO_OTHER: {
            if (!needLength(sizeof(_URB_CONTROL_FEATURE_REQUEST))) {
                result = finishNow(urb, USBD_STATUS_INVALID_PARAMETER, nt::InvalidParameter);
                break;
            }
            auto& r = urb->UrbControlFeatureRequest;
            const bool set =
                fn == URB_FUNCTION_SET_FEATURE_TO_DEVICE || fn == URB_FUNCTION_SET_FEATURE_TO_INTERFACE ||
                fn == URB_FUNCTION_SET_FEATURE_TO_ENDPOINT || fn == URB_FUNCTION_SET_FEATURE_TO_OTHER;
            USB_DEFAULT_PIPE_SETUP_PACKET s{};
            s.bmRequestType = recipientOf(fn);
            s.bRequest = set ? USB_REQUEST_SET_FEATURE : USB_REQUEST_CLEAR_FEATURE;
            s.wValue = r.FeatureSelector;
            s.wIndex = r.Index;
            // A feature request has no data stage, so there is neither a buffer nor a length to
            // report.
            result = control(s, nullptr, nullptr);
            break;
        }
        case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
        case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
        case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
        case URB_FUNCTION_GET_STATUS_FROM_OTHER: {
            if (!needLength(sizeof(_URB_CONTROL_GET_STATUS_REQUEST))) {
                result = finishNow(urb, USBD_STATUS_INVALID_PARAMETER, nt::InvalidParameter);
                break;
            }
            auto& r = urb->UrbControlGetStatusRequest;
            USB_DEFAULT_PIPE_SETUP_PACKET s{};
            s.bmRequestType = BMREQUEST_DEVICE_TO_HOST | recipientOf(fn);
            s.bRequest = USB_REQUEST_GET_STATUS;
            s.wIndex = r.Index;
            result =
                control(s, transferBuffer(r.TransferBuffer, r.TransferBufferMDL), &r.TransferBufferLength);
            break;
        }
        case URB_FUNCTION_GET_CONFIGURATION: {
            if (!needLength(sizeof(_URB_CONTROL_GET_CONFIGURATION_REQUEST))) {
                result = finishNow(urb, USBD_STATUS_INVALID_PARAMETER, nt::InvalidParameter);
                break;
            }
            auto& r = urb->UrbControlGetConfigurationRequest;
            USB_DEFAULT_PIPE_SETUP_PACKET s{};
            s.bmRequestType = BMREQUEST_DEVICE_TO_HOST;
            s.bRequest = USB_REQUEST_GET_CONFIGURATION;
            result =
                control(s, transferBuffer(r.TransferBuffer, r.TransferBufferMDL), &r.TransferBufferLength);
            break;
        }
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_VENDOR_ENDPOINT:
        case URB_FUNCTION_VENDOR_OTHER:
        case URB_FUNCTION_CLASS_DEVICE:
        case URB_FUNCTION_CLASS_INTERFACE:
        case URB_FUNCTION_CLASS_ENDPOINT:
        case URB_FUNCTION_CLASS_OTHER: {
            if (!needLength(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST))) {
                result = finishNow(urb, USBD_STATUS_INVALID_PARAMETER, nt::InvalidParameter);
                break;
            }
            auto& r = urb->UrbControlVendorClassRequest;
            const bool vendor = fn == URB_FUNCTION_VENDOR_DEVICE || fn == URB_FUNCTION_VENDOR_INTERFACE ||
                                fn == URB_FUNCTION_VENDOR_ENDPOINT || fn == URB_FUNCTION_VENDOR_OTHER;
            USB_DEFAULT_PIPE_SETUP_PACKET s{};
            // Direction, type and recipient make up the byte: a vendor IN to the device is 0x80 |
            // 0x40 | 0 = 0xC0, a class OUT to an interface 0x20 | 1 = 0x21. Of the caller's
            // reserved bits just bits 2 to 4 pass, so they cannot change direction or type.
            s.bmRequestType = static_cast<UCHAR>(
                ((r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) ? BMREQUEST_DEVICE_TO_HOST : 0) |
                (vendor ? BMREQUEST_VENDOR : BMREQUEST_CLASS) | recipientOf(fn) |
                (r.RequestTypeReservedBits & 0x1C));
            s.bRequest = r.Request;
            s.wValue = r.Value;
            s.wIndex = r.Index;
            result =
                control(s, transferBuffer(r.TransferBuffer, r.TransferBufferMDL), &r.TransferBufferLength);
            break;
        }
        case URB_FUNCTION_CONTROL_TRANSFER: {
            if (!needLength(sizeof(_URB_CONTROL_TRANSFER))) {
                result = finishNow(urb, USBD_STATUS_INVALID_PARAMETER, nt::InvalidParameter);
                break;
            }
            auto& r = urb->UrbControlTransfer;
            USB_DEFAULT_PIPE_SETUP_PACKET s;
            // A copy, so the direction bit can be added below without changing the caller's URB.
            std::memcpy(&s, r.SetupPacket, sizeof s);
            const bool standard = (s.bmRequestType & 0x60) == BMREQUEST_STANDARD;
            if (standard &&
                (s.bRequest == USB_REQUEST_SET_CONFIGURATION || s.bRequest == USB_REQUEST_SET_INTERFACE ||
                 s.bRequest == USB_REQUEST_SET_ADDRESS)) {
                // Only the select URBs change the configuration; the stack keeps its pipes in step.
                result = finishNow(urb, USBD_STATUS_INVALID_PARAMETER, nt::InvalidParameter);
                break;
            }
            // The flag can add the IN direction to a setup packet but does not take it away.
            if (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) s.bmRequestType |= BMREQUEST_DEVICE_TO_HOST;
            result =
                control(s, transferBuffer(r.TransferBuffer, r.TransferBufferMDL), &r.TransferBufferLength);
            break;
        }
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
            if (!needLength(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER))) {
                result = finishNow(urb, USBD_STATUS_INVALID_PARAMETER, nt::InvalidParameter);
                break;
            }
            auto& r = urb->UrbBulkOrInterruptTransfer;
            Pipe* p = findPipe(*n, r.PipeHandle);
            if (!p || (p->endpoint.type() != USB_ENDPOINT_TYPE_BULK &&
                       p->endpoint.type() != USB_ENDPOINT_TYPE_INTERRUPT)) {
                result = finishNow(urb, USBD_STATUS_INVALID_PIPE_HANDLE, nt::InvalidParameter);
                break;
            }
            // A buffer is needed only when there are bytes to move; a transfer of length zero is
            // valid.
            if (r.TransferBufferLength && !transferBuffer(r.TransferBuffer, r.TransferBufferMDL)) {
                result = finishNow(urb, USBD_STATUS_INVALID_PARAMETER, nt::InvalidParameter);
                break;
            }
            // A halted pipe refuses new URBs until a reset or CLEAR_FEATURE clears it.
            if (p->halted) {
                r.TransferBufferLength = 0;
                result = finishNow(urb, USBD_STATUS_ENDPOINT_HALTED, nt::Unsuccessful);
                break;
            }
            // Taken after the last check, so a refused URB leaves the spare pool alone.
            auto node = takeTransfer(st);
            Transfer* t = node.front().get();
            t->kind = p->endpoint.type() == USB_ENDPOINT_TYPE_BULK ? Transfer::Kind::Bulk
                                                                   : Transfer::Kind::Interrupt;
            t->device = id;
            t->urb = urb;
            t->done = std::move(done);
            t->pipe = p;
            t->sequence = st.nextSequence++;
            t->period = periodOf(n->speed, p->endpoint);
            t->fault = takeFault(*n, p->endpoint.address, false);
            if (t->fault && t->fault->kind == Fault::Kind::NeverComplete) t->never = true;
            urb->UrbHeader.Status = USBD_STATUS_PENDING;
            st.pending.splice(st.pending.end(), node);
            result = nt::Pending;
            break;
        }
        case URB_FUNCTION_ISOCH_TRANSFER: {
            auto& r = urb->UrbIsochronousTransfer;
            // The length is checked before PipeHandle is read; a URB that is too short ends as one
            // with a bad handle.
            Pipe* p =
                needLength(offsetof(_URB_ISOCH_TRANSFER, IsoPacket)) ? findPipe(*n, r.PipeHandle) : nullptr;
            if (!p || p->endpoint.type() != USB_ENDPOINT_TYPE_ISOCHRONOUS) {
                result = finishNow(urb, USBD_STATUS_INVALID_PIPE_HANDLE, nt::InvalidParameter);
                break;
            }
            const Period period = periodOf(n->speed, p->endpoint);
            const ULONG count = r.NumberOfPackets;
            const ULONG limit = n->speed == Speed::High ? 1024 : 255;
            uint8_t* buffer = static_cast<uint8_t*>(transferBuffer(r.TransferBuffer, r.TransferBufferMDL));
            // Requests must fill whole frames: at 8 packets per frame, 16 packets make two frames
            // and 12 are refused.
            bool ok = count >= 1 && count <= limit && count % period.perFrame == 0 &&
                      needLength(isochUrbLength(count)) && (buffer || r.TransferBufferLength == 0);
            const uint32_t maxBytes =
                p->endpoint.maxPacket() * (n->speed == Speed::High ? p->endpoint.mult() : 1);
            // A packet reaches from its offset to the next one, the last to the end of the buffer:
            // offsets 0, 192 and 384 in 576 bytes make three packets of 192. Offsets may not go
            // down or leave the buffer. Too large a packet is refused for OUT; for IN,
            // runIsochPackets cuts it.
            for (ULONG i = 0; ok && i < count; ++i) {
                const ULONG off = r.IsoPacket[i].Offset;
                const ULONG end = i + 1 < count ? r.IsoPacket[i + 1].Offset : r.TransferBufferLength;
                if (off > end || end > r.TransferBufferLength)
                    ok = false;
                else if (!p->endpoint.isIn() && end - off > maxBytes)
                    ok = false;
            }
            if (!ok) {
                result = finishNow(urb, USBD_STATUS_INVALID_PARAMETER, nt::InvalidParameter);
                break;
            }
            uint64_t start;
            // ASAP follows on the pipe's last request, or starts two frames ahead when that has
            // run out: at frame 98 with 100 as the last frame, max(101, 100) = 101. A named start
            // has 32 bits and is read as a signed distance from the current frame, so it works
            // across the wrap: at frame 0xFFFFFFFE a start of 3 lies 5 frames ahead.
            if (r.TransferFlags & USBD_START_ISO_TRANSFER_ASAP)
                start = std::max(p->lastScheduledFrame + 1, frame + 2);
            else
                start = frame + static_cast<int64_t>(
                                    static_cast<int32_t>(r.StartFrame - static_cast<uint32_t>(frame)));
            // Refuses a start before frame 0 or too far ahead. One in the recent past is let
            // through, and its packets count as missed below.
            if (static_cast<int64_t>(start) < 0 || start > frame + USBD_ISO_START_FRAME_RANGE) {
                result = finishNow(urb, USBD_STATUS_BAD_START_FRAME, nt::Unsuccessful);
                break;
            }
            // Tells the caller which frame was chosen, which matters for ASAP.
            r.StartFrame = static_cast<ULONG>(start);
            r.ErrorCount = 0;
            auto node = takeTransfer(st);
            Transfer* t = node.front().get();
            t->kind = Transfer::Kind::Isoch;
            t->device = id;
            t->urb = urb;
            t->done = std::move(done);
            t->pipe = p;
            t->sequence = st.nextSequence++;
            t->startFrame = start;
            t->packets = count;
            t->period = period;
            t->fault = takeFault(*n, p->endpoint.address, false);
            if (t->fault && t->fault->kind == Fault::Kind::NeverComplete) t->never = true;
            // Packets whose frame has begun already are missed.
            for (ULONG i = 0; i < count; ++i)
                r.IsoPacket[i].Status = USBD_STATUS_NOT_ACCESSED;
            // At frame 100 a request of one packet per frame with start 98 loses packets 0, 1 and
            // 2; packet 3 is the first to run, in frame 101.
            while (t->nextPacket < count && start + t->nextPacket / period.perFrame <= frame) {
                r.IsoPacket[t->nextPacket].Status = USBD_STATUS_ISO_NOT_ACCESSED_LATE;
                if (p->endpoint.isIn()) r.IsoPacket[t->nextPacket].Length = 0;
                ++r.ErrorCount;
                ++t->nextPacket;
            }
            // The frame of the last packet, where the next ASAP request joins on: start 101 with
            // 16 packets at 8 per frame gives 101 + 15 / 8 = 102, so the next starts at 103.
            p->lastScheduledFrame = start + (count - 1) / period.perFrame;
            // With each packet missed there is nothing to run. The failure still comes through the
            // completion, in the next frame, as for a request that ran.
            if (t->nextPacket == count) {
                t->finished = true;
                t->completeAt = frame + 1;
                t->finalStatus = nt::Unsuccessful;
                t->finalUsbd = USBD_STATUS_ISOCH_REQUEST_FAILED;
                urb->UrbHeader.Status = USBD_STATUS_PENDING;
            } else {
                urb->UrbHeader.Status = USBD_STATUS_PENDING;
            }
            st.pending.splice(st.pending.end(), node);
            result = nt::Pending;
            break;
        }
        default:
            result = finishNow(urb, USBD_STATUS_INVALID_URB_FUNCTION, nt::InvalidParameter);
            break;
        }
    }
    return result;
}

// ---- Frames ----

namespace {

// Counts the errors anew over the whole request, so packets missed at submission are in the total
// as well.
void finishIsoch(Transfer& t, uint64_t frame) {
    auto& r = t.urb->UrbIsochronousTransfer;
    ULONG errors = 0;
    for (ULONG i = 0; i < t.packets; ++i)
        if (!USBD_SUCCESS(r.IsoPacket[i].Status)) ++errors;
    r.ErrorCount = errors;
    // A request fails through an injected error or when none of its packets succeeded. If some
    // did, it succeeds and ErrorCount and the packet statuses tell of the rest.
    NtStatus status = nt::Success;
    if (t.fault && (t.fault->kind == Fault::Kind::TransactionError || t.fault->kind == Fault::Kind::Stall)) {
        r.Hdr.Status = USBD_STATUS_ISOCH_REQUEST_FAILED;
        status = t.fault->status.value_or(nt::Unsuccessful);
    } else if (errors == t.packets) {
        r.Hdr.Status = USBD_STATUS_ISOCH_REQUEST_FAILED;
        status = nt::Unsuccessful;
    } else {
        r.Hdr.Status = USBD_STATUS_SUCCESS;
    }
    t.finalStatus = status;
    t.finished = true;
    // Without a late fault this is the current frame, and runFrame completes the request at the
    // end of that same frame.
    t.completeAt = frame + (t.fault && t.fault->kind == Fault::Kind::Late ? t.fault->frames : 0);
}

// Runs the packets of a request that belong to this frame and finishes it after the last one. In a
// high-speed request that can be up to eight packets.
void runIsochPackets(Node& n, Transfer& t, uint64_t frame) {
    auto& r = t.urb->UrbIsochronousTransfer;
    auto* buffer = static_cast<uint8_t*>(transferBuffer(r.TransferBuffer, r.TransferBufferMDL));
    const EndpointView& e = t.pipe->endpoint;
    const uint32_t maxBytes = e.maxPacket() * (n.speed == Speed::High ? e.mult() : 1);
    const bool broken =
        t.fault && (t.fault->kind == Fault::Kind::TransactionError || t.fault->kind == Fault::Kind::Stall);
    while (t.nextPacket < t.packets && t.startFrame + t.nextPacket / t.period.perFrame <= frame) {
        const uint32_t i = t.nextPacket++;
        auto& pk = r.IsoPacket[i];
        const uint64_t f = t.startFrame + i / t.period.perFrame;
        if (f < frame) { // frames skipped by a stalled clock
            pk.Status = USBD_STATUS_ISO_NOT_ACCESSED_LATE;
            if (e.isIn()) pk.Length = 0;
            continue;
        }
        // With 4 packets per frame and step 2, packet 5 is the second of its frame (5 % 4 = 1) and
        // falls on microframe 2.
        const uint32_t micro = n.speed == Speed::High ? (i % t.period.perFrame) * t.period.step : 0;
        const ULONG end = i + 1 < t.packets ? r.IsoPacket[i + 1].Offset : r.TransferBufferLength;
        // Cannot go below zero as long as the offsets are those checked at submission, so the
        // caller must leave them alone while the URB is pending.
        const ULONG size = end - pk.Offset;
        // An injected error marks the packet without calling the device.
        if (broken) {
            pk.Status = t.fault->usbdStatus.value_or(USBD_STATUS_XACT_ERROR);
            if (e.isIn()) pk.Length = 0;
            continue;
        }
        if (e.isIn()) {
            const size_t room = std::min<size_t>(size, maxBytes);
            size_t got = n.device->isochIn(e.address, f, micro, std::span<uint8_t>(buffer + pk.Offset, room));
            // The device's count is cut to the room it was given before it goes into the URB.
            pk.Length = static_cast<ULONG>(std::min(got, room));
        } else {
            n.device->isochOut(e.address, f, micro, std::span<const uint8_t>(buffer + pk.Offset, size));
        }
        pk.Status = USBD_STATUS_SUCCESS;
    }
    if (t.nextPacket == t.packets) finishIsoch(t, frame);
}

// Moves bulk or interrupt packets of one transfer within `budget` bytes of bus time.
void runBulkPackets(Node& n, Transfer& t, uint64_t frame, int64_t& budget) {
    // Progress is kept in t.moved, so a transfer goes on over as many frames as it needs. The
    // budget is shared with the other transfers of the same speed.
    auto& r = t.urb->UrbBulkOrInterruptTransfer;
    const EndpointView& e = t.pipe->endpoint;
    const uint32_t cost = transactionCost(n.speed, e.type(), e.maxPacket());
    uint32_t allowed = UINT32_MAX;
    if (t.kind == Transfer::Kind::Interrupt) {
        // Interrupt pipes are served on frames that divide by their period, such as 4, 8 and 12
        // for a period of 4, and then with a limited number of packets. Bulk is bound by the
        // budget alone.
        if (frame % t.period.everyFrames != 0) return;
        allowed = t.period.perFrame * (n.speed == Speed::High ? e.mult() : 1);
    }
    if (t.fault && (t.fault->kind == Fault::Kind::Stall || t.fault->kind == Fault::Kind::TransactionError)) {
        const bool stall = t.fault->kind == Fault::Kind::Stall;
        // A stall leaves the pipe halted for later submissions; a transaction error ends just this
        // URB.
        if (stall) t.pipe->halted = true;
        r.Hdr.Status = t.fault->usbdStatus.value_or(stall ? USBD_STATUS_STALL_PID : USBD_STATUS_XACT_ERROR);
        r.TransferBufferLength = t.moved;
        t.finalStatus = t.fault->status.value_or(nt::Unsuccessful);
        t.finished = true;
        t.completeAt = frame;
        return;
    }
    auto* buffer = static_cast<uint8_t*>(transferBuffer(r.TransferBuffer, r.TransferBufferMDL));
    // Read once at the start, because the field is overwritten with the bytes moved when the
    // transfer ends.
    const uint32_t length = r.TransferBufferLength;
    // At least 1: with a packet size of 0 the chunks would be empty and the transfer would make no
    // progress.
    const uint32_t mp = std::max<uint16_t>(1, e.maxPacket());
    // At full speed a 64-byte bulk packet costs 77, so an untouched budget of 1500 carries 19
    // packets, or 1216 bytes, in a frame.
    while (allowed > 0 && budget >= cost) {
        const uint32_t chunk = std::min(mp, length - t.moved);
        if (e.isIn()) {
            auto got = n.device->packetIn(e.address, std::span<uint8_t>(buffer + t.moved, chunk));
            // The device has nothing yet. No bus time is charged, and the transfer tries again in
            // a later frame.
            if (!got) break; // NAK
            budget -= cost;
            --allowed;
            const uint32_t g = static_cast<uint32_t>(std::min<size_t>(*got, chunk));
            t.moved += g;
            // A packet below the maximum size ends an IN transfer early: with 64-byte packets, 64
            // + 64 + 20 ends a 512-byte read at 148. That is an error unless the caller allowed
            // short transfers. A read of length 0 ends after one empty packet.
            if (g < mp || t.moved == length) {
                const bool shortOk = (r.TransferFlags & USBD_SHORT_TRANSFER_OK) != 0;
                r.TransferBufferLength = t.moved;
                if (t.moved < length && !shortOk) {
                    r.Hdr.Status = USBD_STATUS_ERROR_SHORT_TRANSFER;
                    t.finalStatus = nt::Unsuccessful;
                } else {
                    r.Hdr.Status = USBD_STATUS_SUCCESS;
                    t.finalStatus = nt::Success;
                }
                t.finished = true;
                break;
            }
        } else {
            // A refused packet leaves t.moved as it is, so the same bytes are offered again next
            // time.
            if (!n.device->packetOut(e.address, std::span<const uint8_t>(buffer + t.moved, chunk))) break;
            budget -= cost;
            --allowed;
            t.moved += chunk;
            if (t.moved == length) {
                r.Hdr.Status = USBD_STATUS_SUCCESS;
                t.finalStatus = nt::Success;
                t.finished = true;
                break;
            }
        }
    }
    if (t.finished)
        t.completeAt = frame + (t.fault && t.fault->kind == Fault::Kind::Late ? t.fault->frames : 0);
}

} // namespace

void Bus::runFrame() {
    // Lets one frame run at a time. It is held until the completions have been delivered, so a
    // completion must not run a frame itself.
    std::lock_guard<std::mutex> runLock(frameRunMutex_);
    Work work;
    // Arrivals and departures the devices asked for.
    std::vector<Scheduled> due;
    {
        // The due entries are moved out and this mutex released before the bus lock is taken,
        // since devices take the two in the opposite order.
        std::lock_guard<std::mutex> lk(state_->scheduledMutex);
        const int64_t now = Clock::get().nowNs();
        auto& s = state_->scheduled;
        for (auto it = s.begin(); it != s.end();) {
            if (it->dueNs <= now) {
                due.push_back(std::move(*it));
                it = s.erase(it);
            } else {
                ++it;
            }
        }
    }
    {
        Hold lk(*this);
        State& st = *state_;
        // Before the frame number goes up, so that URBs queued since the last frame still take
        // part in this one.
        takeDeferredLocked(work);
        for (auto& s : due) {
            if (!s.reappear) {
                Node* n = st.node(s.id);
                // The device has gone in the meantime, by an unplug or an earlier entry, and the
                // request lapses with its replacement.
                if (!n) continue;
                const DeviceId hub = n->parent;
                const uint8_t port = n->port;
                unplugLocked(st, s.id, work);
                if (s.replacement) {
                    if (s.gapNs <= 0) {
                        plugLocked(st, speed_, s.replacement, nullptr, hub, port, work);
                    } else {
                        Scheduled again;
                        again.reappear = true;
                        // The gap counts from the actual unplug, not from the time the departure
                        // was due.
                        again.dueNs = Clock::get().nowNs() + s.gapNs;
                        again.replacement = s.replacement;
                        again.hub = hub;
                        again.port = port;
                        std::lock_guard<std::mutex> sl(st.scheduledMutex);
                        st.scheduled.push_back(std::move(again));
                    }
                }
            } else {
                // If the hub has gone or the port was taken during the gap, plugLocked refuses and
                // the device stays unplugged.
                plugLocked(st, speed_, s.replacement, nullptr, s.hub, s.port, work);
            }
        }

        // Changed with the bus lock held, so a submission sees one frame number from start to end.
        // The devices hear of the frame before a packet of it moves.
        const uint64_t frame = frame_.fetch_add(1, std::memory_order_acq_rel) + 1;
        for (auto& [id, n] : st.nodes)
            if (n->device) n->device->frameStarted(frame);

        // Bulk and interrupt transfers share what the periodic reservations leave; isochronous
        // packets do not draw on it. With 3186 bytes reserved at high speed, 8 * (7500 - 3186) =
        // 34512 bytes remain for the frame.
        int64_t budgetFull = kFullSpeedFrameBytes - reservedLocked(st, Speed::Full);
        int64_t budgetHigh =
            8 * (static_cast<int64_t>(kHighSpeedMicroframeBytes) - reservedLocked(st, Speed::High));
        std::vector<const Pipe*> busyPipes;
        for (auto& tp : st.pending) {
            Transfer& t = *tp;
            // Passed over without marking the pipe busy, so younger transfers on the same pipe go
            // ahead of one that is held back or will not complete.
            if (t.finished || t.never) continue;
            Node* n = st.node(t.device);
            if (!n) continue;
            if (t.kind == Transfer::Kind::Isoch) {
                runIsochPackets(*n, t, frame);
            } else if (t.kind == Transfer::Kind::Bulk || t.kind == Transfer::Kind::Interrupt) {
                // One transfer at a time per pipe, oldest first.
                if (std::find(busyPipes.begin(), busyPipes.end(), t.pipe) != busyPipes.end()) continue;
                runBulkPackets(*n, t, frame, n->speed == Speed::High ? budgetHigh : budgetFull);
                // Only an unfinished transfer blocks its pipe; after one that finished, the next
                // on that pipe can still use the rest of this frame.
                if (!t.finished) busyPipes.push_back(t.pipe);
            }
        }
        // A second pass, after the packets have moved, so a transfer that finishes in this frame
        // completes in it too. Transfers that are due complete in the order they were submitted.
        for (auto it = st.pending.begin(); it != st.pending.end();) {
            Transfer& t = **it;
            if (t.finished && !t.never && t.completeAt <= frame) {
                // Present for control requests held back and for isochronous requests missed as a
                // whole, whose headers still say pending. For the others the header was written
                // when they finished.
                if (t.finalUsbd) t.urb->UrbHeader.Status = *t.finalUsbd;
                completeLocked(t, t.finalStatus, work);
                it = retireTransfer(st, it);
            } else {
                ++it;
            }
        }
    }
    deliver(work);
}

} // namespace platform::usb
