// The synthesizer under the kernel stand-in: a small test driver binds to it through the PnP
// manager and talks to it with URBs through its PDO, as the real driver does.
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Pool.h"
#include "platform/registry/Root.h"
#include "platform/usb/Machine.h"
#include "platform/usb/Usbd.h"
#include "platform/win32/DeviceBroker.h"
#include "sim/Synthesizer.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadCostWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

using namespace platform::usb;
using platform::Clock;

namespace {

// ---- The test driver ----

struct Seen {
    std::atomic<int> addDevice{0};
    std::vector<UCHAR> pnp; // minor codes, in order (PnP thread only)
    PDEVICE_OBJECT fdo = nullptr;
    PDEVICE_OBJECT lower = nullptr;
};
Seen* gSeen = nullptr;

struct FdoExtension {
    PDEVICE_OBJECT lower;
};

NTSTATUS testPnp(PDEVICE_OBJECT fdo, PIRP irp) {
    auto* ext = static_cast<FdoExtension*>(fdo->DeviceExtension);
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    if (gSeen) gSeen->pnp.push_back(minor);
    PDEVICE_OBJECT lower = ext->lower;
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS s = IoCallDriver(lower, irp);
    if (minor == IRP_MN_REMOVE_DEVICE) {
        IoDetachDevice(lower);
        IoDeleteDevice(fdo);
    }
    return s;
}

NTSTATUS testPower(PDEVICE_OBJECT fdo, PIRP irp) {
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(static_cast<FdoExtension*>(fdo->DeviceExtension)->lower, irp);
}

NTSTATUS testAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS s = IoCreateDevice(driver, sizeof(FdoExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(s)) return s;
    auto* ext = static_cast<FdoExtension*>(fdo->DeviceExtension);
    ext->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    if (gSeen) {
        gSeen->fdo = fdo;
        gSeen->lower = ext->lower;
        ++gSeen->addDevice;
    }
    return STATUS_SUCCESS;
}

NTSTATUS testDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_PNP] = testPnp;
    driver->MajorFunction[IRP_MJ_POWER] = testPower;
    driver->DriverExtension->AddDevice = testAddDevice;
    return STATUS_SUCCESS;
}

// ---- Sending requests down ----

struct Done {
    std::atomic<bool> done{false};
    NTSTATUS status = 0;
    KIRQL irql = 0;
    ULONG_PTR information = 0;
};

NTSTATUS recordCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* d = static_cast<Done*>(context);
    d->status = irp->IoStatus.Status;
    d->information = irp->IoStatus.Information;
    d->irql = KeGetCurrentIrql();
    IoFreeIrp(irp);
    d->done = true;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void sendDown(PDEVICE_OBJECT target, UCHAR major, UCHAR minor, Done& d,
              const std::function<void(PIO_STACK_LOCATION)>& setup) {
    PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
    ASSERT_TRUE(irp);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    setup(next);
    IoSetCompletionRoutine(irp, recordCompletion, &d, TRUE, TRUE, TRUE);
    IoCallDriver(target, irp);
}

// A submit request for `urb` that the caller sends and may cancel.
PIRP urbIrp(PDEVICE_OBJECT lower, URB* urb, Done& d) {
    PIRP irp = IoAllocateIrp(lower->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, recordCompletion, &d, TRUE, TRUE, TRUE);
    return irp;
}

void submitUrb(PDEVICE_OBJECT lower, URB* urb, Done& d) {
    sendDown(lower, IRP_MJ_INTERNAL_DEVICE_CONTROL, 0, d, [&](PIO_STACK_LOCATION st) {
        st->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        st->Parameters.Others.Argument1 = urb;
    });
}

class SynthUnderKernel : public ::testing::Test {
protected:
    void SetUp() override {
        allocationsBefore = platform::kernel::outstandingAllocations();
        gSeen = &seen;
        platform::kernel::registerDriver("synthtest", testDriverEntry, {"USB\\VID_133E&PID_0815"});
        machine = &platform::Machine::get();
    }
    void TearDown() override {
        clock.clock().settle();
        platform::Machine::shutdown();
        platform::kernel::unregisterDriver("synthtest");
        gSeen = nullptr;
        // Every PDO, id string and URB of the stack went back to the pool.
        EXPECT_EQ(platform::kernel::outstandingAllocations(), allocationsBefore);
    }
    void advanceMs(int ms) { clock.clock().advance(std::chrono::milliseconds(ms)); }

    Clock::VirtualScope clock;
    Seen seen;
    platform::Machine* machine = nullptr;
    long allocationsBefore = 0;
};

TEST_F(SynthUnderKernel, ArrivalBindsTheDriverWhichTalksThroughThePdo) {
    sim::UnitConfig config;
    config.serial = "DR000000077";
    auto unit = std::make_shared<sim::Synthesizer>(config);
    const DeviceId id = machine->bus().plug(unit);
    ASSERT_NE(id, kNoDevice);
    clock.clock().settle();
    ASSERT_EQ(seen.addDevice.load(), 1);
    ASSERT_TRUE(seen.lower);

    platform::kernel::DeviceInfoView view;
    ASSERT_TRUE(platform::kernel::findDevice(machine->usbStack().pdoOf(id), &view));
    EXPECT_EQ(view.state, platform::kernel::DeviceState::Started);
    EXPECT_EQ(view.hardwareIds.at(0), "USB\\VID_133E&PID_0815&REV_0100");
    EXPECT_EQ(view.instanceId, "USB\\VID_133E&PID_0815\\DR000000077");
    EXPECT_EQ(view.description, "Orvix NX");
    platform::kernel::DeviceInfoView root;
    ASSERT_TRUE(platform::kernel::findDevice(machine->usbStack().pdoOf(kRootHub), &root));
    EXPECT_EQ(view.parentDevInst, root.devInst);

    // A device descriptor through the PDO.
    USB_DEVICE_DESCRIPTOR d{};
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0,
                                 0, &d, nullptr, sizeof d, nullptr);
    Done got;
    submitUrb(seen.lower, &urb, got);
    ASSERT_TRUE(got.done);
    EXPECT_EQ(got.status, STATUS_SUCCESS);
    EXPECT_EQ(d.idProduct, 0x0815);

    // The bus interface, version 1: high speed, and the frame moves with the clock.
    USB_BUS_INTERFACE_USBDI_V1 bi{};
    const GUID usbdi = {USB_BUS_INTERFACE_USBDI_GUID_VALUE.Data1,
                        USB_BUS_INTERFACE_USBDI_GUID_VALUE.Data2,
                        USB_BUS_INTERFACE_USBDI_GUID_VALUE.Data3,
                        {0x9B, 0x01, 0xC0, 0x8F, 0xEA, 0xB3, 0x18, 0xD6}};
    Done query;
    sendDown(seen.lower, IRP_MJ_PNP, IRP_MN_QUERY_INTERFACE, query, [&](PIO_STACK_LOCATION st) {
        st->Parameters.QueryInterface.InterfaceType = &usbdi;
        st->Parameters.QueryInterface.Size = 72;
        st->Parameters.QueryInterface.Version = 1;
        st->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&bi);
    });
    ASSERT_TRUE(query.done);
    ASSERT_EQ(query.status, STATUS_SUCCESS);
    ASSERT_TRUE(bi.QueryBusTime && bi.IsDeviceHighSpeed && bi.GetUSBDIVersion);
    EXPECT_TRUE(bi.IsDeviceHighSpeed(bi.BusContext));
    ULONG f0 = 0, f1 = 0;
    ASSERT_EQ(bi.QueryBusTime(bi.BusContext, &f0), STATUS_SUCCESS);
    advanceMs(10);
    bi.QueryBusTime(bi.BusContext, &f1);
    EXPECT_EQ(f1, f0 + 10);
    USBD_VERSION_INFORMATION v{};
    bi.GetUSBDIVersion(bi.BusContext, &v, nullptr);
    EXPECT_EQ(v.Supported_USB_Version, 0x200u);

    // Select the configuration through the USBD library, then read from the data pipe: the read
    // stays pending and completes, at DISPATCH_LEVEL, with the brain's bytes.
    std::vector<uint8_t> configBytes(512);
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, configBytes.data(), nullptr, 512,
                                 nullptr);
    Done cd;
    submitUrb(seen.lower, &urb, cd);
    ASSERT_EQ(cd.status, STATUS_SUCCESS);
    auto* c = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(configBytes.data());
    std::vector<USBD_INTERFACE_LIST_ENTRY> list;
    for (LONG i = 0; i < c->bNumInterfaces; ++i)
        list.push_back(
            USBD_INTERFACE_LIST_ENTRY{USBD_ParseConfigurationDescriptorEx(c, c, i, 0, -1, -1, -1), nullptr});
    list.push_back(USBD_INTERFACE_LIST_ENTRY{nullptr, nullptr});
    URB* select = USBD_CreateConfigurationRequestEx(c, list.data());
    ASSERT_TRUE(select);
    Done sel;
    submitUrb(seen.lower, select, sel);
    ASSERT_EQ(sel.status, STATUS_SUCCESS);
    USBD_PIPE_HANDLE dataIn = list[sim::kInterfaceDataPipe].Interface->Pipes[1].PipeHandle;
    ExFreePool(select);

    std::vector<uint8_t> buffer(512);
    URB read{};
    UsbBuildInterruptOrBulkTransferRequest(&read, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), dataIn,
                                           buffer.data(), nullptr, 512,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    Done r;
    submitUrb(seen.lower, &read, r);
    advanceMs(2);
    EXPECT_FALSE(r.done);
    const uint8_t note[] = {0x90, 0x40, 0x7F};
    unit->sendToHost(2, note);
    advanceMs(1);
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.irql, DISPATCH_LEVEL);
    EXPECT_EQ(read.UrbBulkOrInterruptTransfer.TransferBufferLength, 4u);
    EXPECT_EQ(buffer[0], 0x29);

    // A pending read at the unplug completes with STATUS_DEVICE_NOT_CONNECTED; then the driver
    // sees surprise removal and removal.
    Done lost;
    submitUrb(seen.lower, &read, lost);
    advanceMs(1);
    EXPECT_FALSE(lost.done);
    ASSERT_TRUE(machine->bus().unplug(id));
    ASSERT_TRUE(lost.done);
    EXPECT_EQ(lost.status, STATUS_DEVICE_NOT_CONNECTED);
    clock.clock().settle();
    ASSERT_GE(seen.pnp.size(), 2u);
    EXPECT_EQ(seen.pnp[seen.pnp.size() - 2], IRP_MN_SURPRISE_REMOVAL);
    EXPECT_EQ(seen.pnp.back(), IRP_MN_REMOVE_DEVICE);
    EXPECT_EQ(machine->usbStack().pdoOf(id), nullptr);
}

TEST_F(SynthUnderKernel, CancellingASubmittedUrbCompletesItCancelled) {
    const DeviceId id = machine->bus().plug(std::make_shared<sim::Synthesizer>(sim::UnitConfig{}));
    clock.clock().settle();
    ASSERT_TRUE(seen.lower);
    Fault lost;
    lost.kind = Fault::Kind::NeverComplete;
    lost.endpoint = 0;
    machine->bus().injectFault(id, lost);
    USB_DEVICE_DESCRIPTOR d{};
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0,
                                 0, &d, nullptr, sizeof d, nullptr);
    Done done;
    PIRP irp = urbIrp(seen.lower, &urb, done);
    EXPECT_EQ(IoCallDriver(seen.lower, irp), STATUS_PENDING);
    advanceMs(5);
    EXPECT_FALSE(done.done);
    IoCancelIrp(irp);
    ASSERT_TRUE(done.done);
    EXPECT_EQ(done.status, STATUS_CANCELLED);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
}

TEST_F(SynthUnderKernel, CancelRacingTheSubmissionIsNeverLost) {
    const DeviceId id = machine->bus().plug(std::make_shared<sim::Synthesizer>(sim::UnitConfig{}));
    clock.clock().settle();
    ASSERT_TRUE(seen.lower);
    Fault lost;
    lost.kind = Fault::Kind::NeverComplete;
    lost.endpoint = 0;
    lost.count = -1;
    machine->bus().injectFault(id, lost);
    // The cancel starts a little later each round, so that some land while the stack is handing
    // the URB to the bus. A cancel lost there leaves the request pending for ever.
    for (int round = 0; round < 400; ++round) {
        USB_DEVICE_DESCRIPTOR d{};
        URB urb{};
        UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                                     USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &d, nullptr, sizeof d, nullptr);
        Done done;
        PIRP irp = urbIrp(seen.lower, &urb, done);
        std::atomic<bool> ready{false}, go{false};
        std::thread canceller([&] {
            ready = true;
            while (!go) {
            }
            for (int spin = 0; spin < round % 100 * 20; ++spin)
                __asm__ volatile("" ::: "memory");
            IoCancelIrp(irp);
        });
        while (!ready) {
        }
        go = true;
        IoCallDriver(seen.lower, irp);
        canceller.join();
        if (!done.done) {
            machine->bus().unplug(id); // completes the lost request while its URB still exists
            FAIL() << "cancel lost in round " << round;
        }
        EXPECT_EQ(done.status, STATUS_CANCELLED);
    }
}

// A completion that stays until it is let go, on the thread that delivers it.
struct HeldCompletion {
    std::atomic<bool> inside{false}, release{false}, done{false};
    NTSTATUS status = 0;
};

NTSTATUS holdCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* h = static_cast<HeldCompletion*>(context);
    h->inside = true;
    while (!h->release)
        std::this_thread::yield();
    h->status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    h->done = true;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The host's audio thread submits through the stack: while another thread is inside the stack's
// cancel path, delivering a completion that takes its time, a submission neither waits for it nor
// loses either request.
TEST_F(SynthUnderKernel, ASubmissionNeverWaitsForAThreadInsideTheStacksCancel) {
    const DeviceId id = machine->bus().plug(std::make_shared<sim::Synthesizer>(sim::UnitConfig{}));
    clock.clock().settle();
    ASSERT_TRUE(seen.lower);
    Fault lost;
    lost.kind = Fault::Kind::NeverComplete;
    lost.endpoint = 0;
    machine->bus().injectFault(id, lost);
    USB_DEVICE_DESCRIPTOR first{};
    URB held{};
    UsbBuildGetDescriptorRequest(&held, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                                 &first, nullptr, sizeof first, nullptr);
    HeldCompletion h;
    PIRP irp = IoAllocateIrp(seen.lower->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = &held;
    IoSetCompletionRoutine(irp, holdCompletion, &h, TRUE, TRUE, TRUE);
    ASSERT_EQ(IoCallDriver(seen.lower, irp), STATUS_PENDING);
    std::thread canceller([&] { IoCancelIrp(irp); });
    while (!h.inside)
        std::this_thread::yield();

    // A wait lets the canceller go at once, so that a failure is a count, not a hang.
    testsupport::onLockWait([](void* release) { static_cast<std::atomic<bool>*>(release)->store(true); },
                            &h.release);
    testsupport::watchThisThread();
    USB_DEVICE_DESCRIPTOR d{};
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                                 &d, nullptr, sizeof d, nullptr);
    Done got;
    submitUrb(seen.lower, &urb, got);
    const testsupport::ThreadCosts costs = testsupport::stopWatchingThisThread();
    testsupport::onLockWait(nullptr, nullptr);
    h.release = true;
    canceller.join();

    EXPECT_EQ(costs.own.lockWaits, 0u);
    ASSERT_TRUE(got.done);
    EXPECT_EQ(got.status, STATUS_SUCCESS);
    EXPECT_EQ(d.idProduct, 0x0815);
    ASSERT_TRUE(h.done);
    EXPECT_EQ(h.status, STATUS_CANCELLED);
}

// A unit whose vendor requests stay inside the bus, on their submitter's thread, while `pause` is
// set: a request the bus finishes at once is then held between its dispatch and its finishing.
class PausingUnit : public UsbDevice {
public:
    Speed speed() const override { return Speed::High; }
    USB_DEVICE_DESCRIPTOR deviceDescriptor() const override {
        USB_DEVICE_DESCRIPTOR d{};
        d.bLength = sizeof d;
        d.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
        d.bcdUSB = 0x0200;
        d.bMaxPacketSize0 = 64;
        d.idVendor = 0x133E;
        d.idProduct = 0x0815;
        d.bcdDevice = 0x0100;
        d.bNumConfigurations = 1;
        return d;
    }
    std::vector<uint8_t> configurationDescriptor(uint8_t) const override { return {}; }
    std::vector<uint8_t> stringDescriptor(uint8_t, uint16_t) const override { return {}; }
    ControlResult control(const USB_DEFAULT_PIPE_SETUP_PACKET&, std::span<uint8_t> data) override {
        if (pause) {
            inside = true;
            while (pause)
                std::this_thread::yield();
        }
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(0xA0 + i);
        return ControlResult::ok(uint32_t(data.size()));
    }
    std::atomic<bool> pause{false}, inside{false};
};

// Stands in for IoCancelIrp stopped where it has taken the IRP's cancel routine under the cancel spin
// lock and not yet called it; the routine runs, and lets the lock go, once `release` is set.
class HeldCancel {
public:
    HeldCancel(PIRP irp, std::atomic<bool>& release)
        : thread_([this, irp, &release] {
              KIRQL irql;
              IoAcquireCancelSpinLock(&irql);
              irp->Cancel = TRUE;
              const PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
              taken_ = true;
              while (!release)
                  std::this_thread::yield();
              irp->CancelIrql = irql;
              if (routine)
                  routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
              else
                  IoReleaseCancelSpinLock(irql);
          }) {
        while (!taken_)
            std::this_thread::yield();
    }
    ~HeldCancel() { thread_.join(); }

private:
    std::atomic<bool> taken_{false};
    std::thread thread_;
};

struct CountedCompletion {
    std::atomic<int> calls{0};
    NTSTATUS status = 0;
};

NTSTATUS countCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* c = static_cast<CountedCompletion*>(context);
    c->status = irp->IoStatus.Status;
    ++c->calls;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// A submission that finishes while a cancel is under way, on either side of the cancel marking
// itself, and whether the bus finished it at once (on its submitter's thread, as the host's audio
// thread sends MIDI) or in a frame: the finishing thread never waits on the cancel spin lock, the
// request completes exactly once, and with the outcome of whichever came first to the URB.
TEST_F(SynthUnderKernel, ASubmissionFinishingWhileACancelRunsNeitherWaitsNorCompletesTwice) {
    struct Case {
        const char* name;
        bool atOnce;     // the bus finishes it on its submitter's thread, else a frame does
        bool cancelHeld; // the cancel has taken the routine, not yet run it; else it ran before
        NTSTATUS status;
        USBD_STATUS usbd;
    };
    const Case cases[] = {
        {"at once, routine taken", true, true, STATUS_SUCCESS, USBD_STATUS_SUCCESS},
        {"in a frame, routine taken", false, true, STATUS_SUCCESS, USBD_STATUS_SUCCESS},
        // The cancel came before the bus held the URB: left to the submitter, which finishes it.
        {"at once, cancel ran", true, false, STATUS_SUCCESS, USBD_STATUS_SUCCESS},
        // The cancel takes the URB from the bus; the bus's completion comes inside the cancel.
        {"in a frame, cancel ran", false, false, STATUS_CANCELLED, USBD_STATUS_CANCELED},
    };
    auto unit = std::make_shared<PausingUnit>();
    const DeviceId id = machine->bus().plug(unit);
    clock.clock().settle();
    ASSERT_TRUE(seen.lower);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t data[4] = {};
        URB urb{};
        UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, 7, 0, 0, data, nullptr,
                              sizeof data, nullptr);
        CountedCompletion done;
        PIRP irp = IoAllocateIrp(seen.lower->StackSize, FALSE);
        ASSERT_TRUE(irp);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = &urb;
        IoSetCompletionRoutine(irp, countCompletion, &done, TRUE, TRUE, TRUE);

        // The finishing thread lets a held cancel go when it finds the cancel spin lock held, so
        // that a wait shows as a count, not a hang.
        std::atomic<bool> release{!c.cancelHeld};
        auto waitHook = [](void* r) { static_cast<std::atomic<bool>*>(r)->store(true); };
        std::optional<HeldCancel> cancel;
        testsupport::ThreadCosts finisher;
        if (c.atOnce) {
            unit->pause = true;
            unit->inside = false;
            std::thread submitter([&] {
                testsupport::onLockWait(waitHook, &release);
                testsupport::watchThisThread();
                IoCallDriver(seen.lower, irp);
                finisher = testsupport::stopWatchingThisThread();
                testsupport::onLockWait(nullptr, nullptr);
            });
            while (!unit->inside)
                std::this_thread::yield();
            if (c.cancelHeld)
                cancel.emplace(irp, release);
            else
                EXPECT_TRUE(IoCancelIrp(irp));
            unit->pause = false;
            submitter.join();
        } else {
            Fault late;
            late.kind = Fault::Kind::Late;
            late.endpoint = 0;
            late.frames = 2;
            machine->bus().injectFault(id, late);
            ASSERT_EQ(IoCallDriver(seen.lower, irp), STATUS_PENDING);
            if (c.cancelHeld) cancel.emplace(irp, release);
            testsupport::onLockWait(waitHook, &release);
            testsupport::watchThisThread();
            if (!c.cancelHeld) EXPECT_TRUE(IoCancelIrp(irp));
            advanceMs(3);
            finisher = testsupport::stopWatchingThisThread();
            testsupport::onLockWait(nullptr, nullptr);
        }
        EXPECT_EQ(finisher.own.spinWaits, 0u);
        if (c.cancelHeld) {
            // The outcome is in; the cancel that took the routine completes the request.
            EXPECT_EQ(done.calls.load(), 0);
            release = true;
            cancel.reset();
        }
        EXPECT_EQ(done.calls.load(), 1);
        EXPECT_EQ(done.status, c.status);
        EXPECT_EQ(urb.UrbHeader.Status, c.usbd);
        if (c.usbd == USBD_STATUS_SUCCESS) {
            EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, sizeof data);
            EXPECT_EQ(data[3], 0xA3);
        }
        advanceMs(3);
        EXPECT_EQ(done.calls.load(), 1) << "completed again";
        IoFreeIrp(irp);
    }
}

// User mode finds hubs through their interface class and asks them about their ports.
TEST_F(SynthUnderKernel, HubsAnswerTheNodeConnectionRequestsFromUserMode) {
    Bus::HubConfig hubConfig;
    hubConfig.ports = 4;
    const DeviceId hub = machine->bus().plugHub(hubConfig);
    const DeviceId id = machine->bus().plug(std::make_shared<sim::Synthesizer>(sim::UnitConfig{}), hub, 3);
    ASSERT_NE(id, kNoDevice);
    clock.clock().settle();
    auto broker = win32::deviceBroker();
    ASSERT_TRUE(broker);
    const GUID hubClass = {GUID_DEVINTERFACE_USB_HUB_VALUE.Data1,
                           GUID_DEVINTERFACE_USB_HUB_VALUE.Data2,
                           GUID_DEVINTERFACE_USB_HUB_VALUE.Data3,
                           {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
    const auto hubs = broker->presentInterfaces(hubClass);
    ASSERT_EQ(hubs.size(), 2u); // the root hub and the external one

    // The unit's devnode's parent is the external hub, whose parent is the root hub.
    platform::kernel::DeviceInfoView unitView, hubView;
    ASSERT_TRUE(platform::kernel::findDevice(machine->usbStack().pdoOf(id), &unitView));
    ASSERT_TRUE(platform::kernel::findDevice(machine->usbStack().pdoOf(hub), &hubView));
    DWORD parent = 0;
    ASSERT_TRUE(broker->parentDevInst(unitView.devInst, parent));
    EXPECT_EQ(parent, hubView.devInst);

    const auto it =
        std::find_if(hubs.begin(), hubs.end(), [&](auto& h) { return h.devInst == hubView.devInst; });
    ASSERT_NE(it, hubs.end());
    std::string upper = it->path;
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_NE(upper.find("VID_05E3&PID_0610"), std::string::npos) << it->path;
    uint64_t file = 0;
    ASSERT_EQ(broker->openFile(it->path, file), STATUS_SUCCESS);

    uint8_t node[76] = {};
    LONG status = -1;
    ULONG_PTR info = 0;
    win32::IoCompletionFn done([&](LONG s, ULONG_PTR i) {
        status = s;
        info = i;
    });
    broker->deviceIoControl(file, IOCTL_USB_GET_NODE_INFORMATION, node, 76, node, 76, done);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(info, 76u);
    EXPECT_EQ(node[6], 4);

    for (ULONG port : {3u, 2u}) {
        uint8_t request[30] = {};
        std::memcpy(request, &port, 4);
        request[4 + 3] = 1; // wValue 0x0100
        request[4 + 6] = 18;
        broker->deviceIoControl(file, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request, 30, request, 30,
                                done);
        if (port == 3) {
            EXPECT_EQ(status, STATUS_SUCCESS);
            EXPECT_EQ(info, 30u);
            EXPECT_EQ(request[12], 18);
            EXPECT_EQ(request[12 + 10] | request[12 + 11] << 8, 0x0815);
        } else {
            EXPECT_NE(status, STATUS_SUCCESS); // nothing on port 2
        }
    }
    broker->closeFile(file);
}

} // namespace

namespace {

// ORVIX_UNITS plugs its units when the machine starts; a malformed setting plugs none.
TEST(MachineStart, OrvixUnitsPlugsTheNamedUnits) {
    struct Case {
        const char* setting;
        std::vector<std::string> serials;
        bool error;
    };
    for (const Case& c :
         {Case{"nx,brio:serial=DS000000042:speed=full", {"DR000000001", "DS000000042"}, false},
          Case{"nx2,nx2:ppm=-20", {"ER000000001", "ER000000002"}, false},
          Case{"NX,Brio:Serial=DS000000043", {"DR000000001", "DS000000043"}, false},
          Case{"nx,brio:colour=red", {}, true}, Case{"nx,,brio", {}, true}, Case{"nxx", {}, true},
          Case{"nx,foo", {}, true}, Case{"nx:serail=DR000000001", {}, true}}) {
        SCOPED_TRACE(c.setting);
        std::string why;
        EXPECT_EQ(platform::Machine::checkUnits(c.setting, &why), !c.error) << why;
        Clock::VirtualScope clock;
        setenv("ORVIX_UNITS", c.setting, 1);
        platform::Machine& m = platform::Machine::get();
        unsetenv("ORVIX_UNITS");
        EXPECT_EQ(!m.startError().empty(), c.error);
        std::vector<std::string> serials;
        for (DeviceId id : m.bus().devices())
            if (auto unit = std::dynamic_pointer_cast<sim::Synthesizer>(m.bus().device(id)))
                serials.push_back(unit->config().serial);
        EXPECT_EQ(serials, c.serials);
        clock.clock().settle();
        platform::Machine::shutdown();
    }
}

// Where no named object can be made (their folder's file system is full), the units cannot be used:
// each is named with the reason, and the root is not usable for the programs.
TEST(MachineStart, UnitsAreNamedWithTheReasonWhenNoNamedObjectCanBeMade) {
    const std::string named = testsupport::root() + "/named";
    Clock::VirtualScope clock;
    {
        testsupport::SmallDisk disk(named, 16 * 1024);
        ASSERT_TRUE(disk.ready());
        disk.fill();
        std::string error;
        EXPECT_FALSE(platform::checkRootUsable(&error));
        EXPECT_EQ(error.rfind(named + ": ", 0), 0u) << error;
        setenv("ORVIX_UNITS", "nx,brio", 1);
        platform::Machine& m = platform::Machine::get();
        unsetenv("ORVIX_UNITS");
        for (const char* unit : {"nx", "brio"})
            EXPECT_NE(m.startError().find(std::string("unit \"") + unit +
                                          "\" did not start: no named object can be made in " + named + ": "),
                      std::string::npos)
                << m.startError();
    }
    clock.clock().settle();
    platform::Machine::shutdown();
    std::string error;
    EXPECT_TRUE(platform::checkRootUsable(&error)) << error;
}

} // namespace
