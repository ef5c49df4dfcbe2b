// The child devices with outside drivers loaded on them: ids and texts, the MIDI client's
// registration and request function, the emulated configuration requests and the forwarding of the
// child's transfers to the unit, MIDI input to the client, and the audio bridge's requests and
// callbacks.
#include "DriverFixture.h"
#include "PeerDrivers.h"

#include "driver/core/tests/Worker.h"
#include "sim/MidiBrain.h"

#include <algorithm>
#include <cstring>

namespace drivertest {
namespace {

// A URB of exactly `bytes` bytes (so that a write past its end is caught).
struct UrbBuffer {
    explicit UrbBuffer(size_t bytes) : data(bytes, 0) {}
    URB* urb() { return reinterpret_cast<URB*>(data.data()); }
    std::vector<uint8_t> data;
};

UrbBuffer selectConfiguration(uint8_t interfaceNumber, uint32_t room, uint32_t numberOfPipes) {
    const size_t recordLength = usbdInterfaceInformationLength(room);
    UrbBuffer b(offsetof(_URB_SELECT_CONFIGURATION, Interface) + recordLength);
    auto& select = b.urb()->UrbSelectConfiguration;
    select.Hdr.Length = static_cast<USHORT>(b.data.size());
    select.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    select.Interface.Length = static_cast<USHORT>(recordLength);
    select.Interface.InterfaceNumber = interfaceNumber;
    select.Interface.NumberOfPipes = numberOfPipes;
    return b;
}

class Children : public DriverTest {
protected:
    void SetUp() override {
        PeerDrivers::install();
        DriverTest::SetUp();
        unit = makeUnit();
        brain = std::dynamic_pointer_cast<sim::RecordingBrain>(unit->brain());
        unitId = plug(unit);
        kd = functionDevice();
        ASSERT_NE(kd, nullptr);
        ASSERT_NE(PeerDrivers::midiChild(), nullptr);
        ASSERT_NE(PeerDrivers::audioChild(), nullptr);
    }
    // An internal request sent from a client thread while virtual time moves (forwarded transfers
    // complete in the bus frames).
    NTSTATUS internal(PDEVICE_OBJECT child, ULONG code, void* userBuffer, void* argument1 = nullptr) {
        NTSTATUS status = STATUS_PENDING;
        std::atomic<bool> done{false};
        Worker sender([&] {
            status = sendInternal(child, code, userBuffer, argument1);
            done = true;
        });
        runUntil([&] { return done.load(); }, 5000ms);
        return status;
    }
    NTSTATUS submit(URB* urb) { return internal(PeerDrivers::midiChild(), IOCTL_INTERNAL_USB_SUBMIT_URB, nullptr, urb); }
    NTSTATUS bridge(ULONG code, MmeAttachRequest* request = nullptr) {
        return internal(PeerDrivers::audioChild(), code, request);
    }
    // The peer registers its own record, which receives the driver's answers.
    NTSTATUS registerMidiClient() {
        MidiClientInterface& record = PeerDrivers::midiClient();
        record = PeerDrivers::validRegistration();
        return internal(PeerDrivers::midiChild(), kMidiChildRegister, &record);
    }
    uint32_t callRequestFunction(uint32_t code, uint32_t argument, void* data) {
        const MidiClientInterface& client = PeerDrivers::midiClient();
        return reinterpret_cast<MidiClientRequestFunction>(static_cast<uintptr_t>(client.requestFunction))(
            reinterpret_cast<void*>(static_cast<uintptr_t>(client.kernelDevice)), code, argument, data);
    }

    std::shared_ptr<sim::Synthesizer> unit;
    std::shared_ptr<sim::RecordingBrain> brain;
    platform::usb::DeviceId unitId = 0;
    HVKernelDevice* kd = nullptr;
};

TEST_F(Children, IdsTextsAndTheDriversThatBoundToThem) {
    const auto children = childrenOf(kd->mpPhysicalDeviceObject);
    ASSERT_EQ(children.size(), 2u);
    const struct {
        const char* instance;
        const char* description;
        const char* driver;
    } expected[] = {{"USB\\VID_133E&PID_0815&MI_01\\ID01", "Midi Device", "PEERMIDI"},
                    {"MEDIA\\OQXAUDIOADAPTER\\ID01", "Orvix NX Audio", "PEERAUDIO"}};
    for (const auto& e : expected) {
        auto it = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.instanceId == e.instance; });
        ASSERT_NE(it, children.end()) << e.instance;
        EXPECT_EQ(it->description, e.description);
        EXPECT_EQ(it->driverName, e.driver);
        EXPECT_EQ(it->state, platform::kernel::DeviceState::Started);
    }
    // Device control is not the children's; port status is answered by the MIDI child itself.
    ULONG port = 0;
    EXPECT_EQ(internal(PeerDrivers::midiChild(), IOCTL_INTERNAL_USB_GET_PORT_STATUS, nullptr, &port), STATUS_SUCCESS);
    EXPECT_EQ(port, USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
    EXPECT_EQ(internal(PeerDrivers::midiChild(), 0x220777, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(Children, MidiClientRegistrationAndRequestFunction) {
    const int32_t base = kd->getIoCount();
    const struct {
        const char* what;
        void (*spoil)(MidiClientInterface&);
        NTSTATUS status;
    } refused[] = {
        {"no client handle", [](MidiClientInterface& r) { r.clientHandle = 0; }, STATUS_INVALID_PARAMETER},
        {"no event callback", [](MidiClientInterface& r) { r.eventCallback = 0; }, STATUS_INVALID_PARAMETER},
        {"another version", [](MidiClientInterface& r) { r.interfaceVersion = 2096599; }, STATUS_INVALID_PARAMETER},
        {"no record for the answers", [](MidiClientInterface& r) { r.record = 0; }, STATUS_INVALID_PARAMETER},
    };
    for (const auto& r : refused) {
        MidiClientInterface registration = PeerDrivers::validRegistration();
        r.spoil(registration);
        EXPECT_EQ(internal(PeerDrivers::midiChild(), kMidiChildRegister, &registration), r.status) << r.what;
    }
    EXPECT_EQ(kd->getIoCount(), base);

    ASSERT_EQ(registerMidiClient(), STATUS_SUCCESS);
    const MidiClientInterface& client = PeerDrivers::midiClient();
    EXPECT_EQ(client.kernelDevice, reinterpret_cast<uintptr_t>(kd));
    EXPECT_EQ(client.lowerDevice, reinterpret_cast<uintptr_t>(kd->m_pLowerDriver));
    EXPECT_EQ(client.vendorId, 0x133E);
    EXPECT_EQ(client.productId, 0x0815);
    EXPECT_EQ(client.interfaceNumber, 1u);
    EXPECT_EQ(client.inEndpoint, 0x81u);
    EXPECT_EQ(client.outEndpoint, 0x01u);
    EXPECT_EQ(kd->getIoCount(), base + 1) << "the registration holds the device";
    MidiClientInterface another = PeerDrivers::validRegistration();
    another.record = reinterpret_cast<uintptr_t>(&another);
    EXPECT_EQ(internal(PeerDrivers::midiChild(), kMidiChildRegister, &another), STATUS_UNSUCCESSFUL);

    // Request 1 with the client's handle: the client hears "configured" first.
    EXPECT_EQ(callRequestFunction(kMidiRequestClientReady, 0, reinterpret_cast<void*>(client.clientHandle)), 1u);
    EXPECT_EQ(PeerDrivers::midiEvents(), std::vector<uint32_t>{kMidiClientConfigured});
    MidiPipeInformation pipe{};
    EXPECT_EQ(callRequestFunction(kMidiRequestPipeInformation, 0x01u << 16 | 1u << 8 | 0, &pipe), 1u);
    EXPECT_EQ(pipe.endpointAddress, 0x01);
    EXPECT_EQ(pipe.packetSize, 512);
    EXPECT_NE(pipe.pipeHandle, 0u);
    EXPECT_EQ(pipe.maxTransferSize, 4096u);
    EXPECT_EQ(pipe.bmAttributes, 2u);
    EXPECT_EQ(callRequestFunction(kMidiRequestPipeInformation, 0x05u << 16 | 1u << 8, &pipe), 1u);
    EXPECT_EQ(pipe.pipeHandle, 0u) << "no such endpoint: zeroed";
    EXPECT_EQ(callRequestFunction(kMidiRequestWriteCable1, 3, pipe.reserved1 ? nullptr : &pipe), 0u)
        << "no MIDI engine on the synthesizer";

    // Filler bytes are not MIDI: an all-filler packet reaches nobody.
    const uint8_t packet[8] = {0xFD, 0x90, 0x3C, 0x7F, 0xFD, 0xFD, 0xFD, 0xFD};
    const uint8_t filler[8] = {0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD};
    kd->forwardMidiInFiltered(packet);
    kd->forwardMidiInFiltered(filler);
    EXPECT_EQ(PeerDrivers::countedPackets(), (std::vector<std::vector<uint8_t>>{{0x90, 0x3C, 0x7F}}));

    EXPECT_EQ(callRequestFunction(kMidiRequestRelease, 0, nullptr), 1u);
    EXPECT_EQ(kd->getIoCount(), base);
    EXPECT_EQ(registerMidiClient(), STATUS_SUCCESS) << "free again after the release";
}

TEST_F(Children, MidiChildConfigurationAnswersAndForwarding) {
    // Room for 16 pipes: at most 10 answered, here the interface's two, with the child's handles.
    UrbBuffer select = selectConfiguration(1, 16, 16);
    ASSERT_EQ(submit(select.urb()), STATUS_SUCCESS);
    const auto& answer = select.urb()->UrbSelectConfiguration;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(answer.ConfigurationHandle), 1u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(answer.Interface.InterfaceHandle), 2u);
    EXPECT_EQ(answer.Interface.Class, 1);
    EXPECT_EQ(answer.Interface.SubClass, 3);
    ASSERT_EQ(answer.Interface.NumberOfPipes, 2u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(answer.Interface.Pipes[0].PipeHandle), 3u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(answer.Interface.Pipes[1].PipeHandle), 4u);
    EXPECT_EQ(answer.Interface.Pipes[0].EndpointAddress, 0x01);
    EXPECT_EQ(answer.Interface.Pipes[1].EndpointAddress, 0x81);
    EXPECT_EQ(answer.Interface.Pipes[1].PipeType, UsbdPipeTypeBulk);

    // A URB with room for one pipe that asks for five gets one: nothing is written past its end.
    UrbBuffer small = selectConfiguration(1, 1, 5);
    ASSERT_EQ(submit(small.urb()), STATUS_SUCCESS);
    EXPECT_EQ(small.urb()->UrbSelectConfiguration.Interface.NumberOfPipes, 1u);

    // A bulk transfer on the child's pipe handle 3 reaches the unit's USB-MIDI OUT endpoint.
    uint8_t notes[8] = {0x09, 0x90, 0x3C, 0x7F, 0x08, 0x80, 0x3C, 0x00};
    URB bulk{};
    auto& transfer = bulk.UrbBulkOrInterruptTransfer;
    transfer.Hdr.Length = sizeof transfer;
    transfer.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    transfer.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(3);
    transfer.TransferBuffer = notes;
    transfer.TransferBufferLength = sizeof notes;
    ASSERT_EQ(submit(&bulk), STATUS_SUCCESS);
    ASSERT_TRUE(runUntil([&] { return brain->events().size() >= 2; }, 1000ms));
    EXPECT_EQ(brain->events()[0].path, sim::MidiPath::MidiInterface);
    EXPECT_EQ(brain->bytes(0), (std::vector<uint8_t>{0x90, 0x3C, 0x7F, 0x80, 0x3C, 0x00}));
    // A handle whose map entry is empty names no pipe.
    transfer.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(9);
    EXPECT_EQ(submit(&bulk), STATUS_INVALID_PARAMETER);

    // The configuration descriptor of the MIDI interface alone; 9 bytes get only its header.
    uint8_t descriptor[256] = {};
    URB get{};
    auto& request = get.UrbControlDescriptorRequest;
    request.Hdr.Length = sizeof request;
    request.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    request.DescriptorType = USB_CONFIGURATION_DESCRIPTOR_TYPE;
    request.TransferBuffer = descriptor;
    request.TransferBufferLength = 9;
    ASSERT_EQ(submit(&get), STATUS_SUCCESS);
    EXPECT_EQ(request.TransferBufferLength, 9u);
    const uint32_t total = descriptor[2] | descriptor[3] << 8;
    EXPECT_GT(total, 9u + 9u);
    EXPECT_EQ(descriptor[4], 1) << "one interface";
    EXPECT_EQ(descriptor[9], 0) << "nothing after the header";
    request.TransferBufferLength = sizeof descriptor;
    ASSERT_EQ(submit(&get), STATUS_SUCCESS);
    EXPECT_EQ(request.TransferBufferLength, total);
    EXPECT_EQ(descriptor[10], USB_INTERFACE_DESCRIPTOR_TYPE);
    EXPECT_EQ(descriptor[11], 1) << "interface 1";
    EXPECT_EQ(descriptor[14], 1);
    EXPECT_EQ(descriptor[15], 3) << "MIDI streaming";

    // Interface selection: a streaming audio interface is not the child's; the MIDI one is emulated.
    UrbBuffer pick(offsetof(_URB_SELECT_INTERFACE, Interface) + usbdInterfaceInformationLength(2));
    auto& selectInterface = pick.urb()->UrbSelectInterface;
    selectInterface.Hdr.Length = static_cast<USHORT>(pick.data.size());
    selectInterface.Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
    selectInterface.Interface.Length = usbdInterfaceInformationLength(2);
    selectInterface.Interface.InterfaceNumber = 2;
    EXPECT_EQ(submit(pick.urb()), STATUS_NOINTERFACE);
    selectInterface.Interface.InterfaceNumber = 1;
    ASSERT_EQ(submit(pick.urb()), STATUS_SUCCESS);
    EXPECT_EQ(selectInterface.Interface.NumberOfPipes, 2u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(selectInterface.Interface.Pipes[1].PipeHandle), 4u);

    URB other{};
    other.UrbHeader.Length = sizeof(_URB_HEADER);
    other.UrbHeader.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
    EXPECT_EQ(submit(&other), STATUS_INVALID_PARAMETER);
}

TEST_F(Children, SuspendingTheMidiChildCancelsItsForwardedRequests) {
    // A read on the MIDI IN pipe waits for data that never comes.
    uint8_t buffer[64];
    URB read{};
    auto& transfer = read.UrbBulkOrInterruptTransfer;
    transfer.Hdr.Length = sizeof transfer;
    transfer.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    transfer.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(4);
    transfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    transfer.TransferBuffer = buffer;
    transfer.TransferBufferLength = sizeof buffer;
    NTSTATUS status = STATUS_SUCCESS;
    Worker reader([&] { status = sendInternal(PeerDrivers::midiChild(), IOCTL_INTERNAL_USB_SUBMIT_URB, nullptr, &read); });
    run(50ms);
    EXPECT_FALSE(reader.done);
    const int32_t pendingCount = kd->getIoCount();
    Worker suspender([&] { kd->suspendMidiChild(); });
    run(50ms);
    EXPECT_TRUE(suspender.done);
    EXPECT_TRUE(reader.done);
    EXPECT_EQ(status, STATUS_CANCELLED);
    EXPECT_EQ(kd->getIoCount(), pendingCount - 1) << "the forwarded request's reference is given back";
    kd->resumeMidiChild();
}

// A forwarded request whose cancel was taken may still end with success: the cancel stops waiting
// for it all the same.
TEST(IrpPoolTest, ACancelEndsWhenTheRequestCompletesWithSuccess) {
    platform::Clock::VirtualScope clock;
    static IrpPool pool;
    static KEVENT asked;
    KeInitializeEvent(&asked, NotificationEvent, FALSE);
    ASSERT_TRUE(pool.allocate(4, 2));
    PIRP irp = pool.take();
    ASSERT_NE(irp, nullptr);
    // As a lower driver that, asked to cancel, finishes the transfer normally a moment later.
    IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP cancelled) {
        IoReleaseCancelSpinLock(cancelled->CancelIrql);
        KeSetEvent(&asked, 0, FALSE);
    });
    Worker canceller([&] { pool.cancel(0); });
    KeWaitForSingleObject(&asked, Executive, KernelMode, FALSE, nullptr);
    platform::Clock::get().settle();
    EXPECT_FALSE(canceller.done);
    irp->IoStatus.Status = STATUS_SUCCESS;
    pool.release(irp); // the completion routine's part
    platform::Clock::get().settle();
    EXPECT_TRUE(canceller.done);
    EXPECT_EQ(pool.inUseCount(), 0u);
    pool.free();
}

TEST_F(Children, BridgeRequestsAndCallbacks) {
    MmeAttachRequest wrong = PeerDrivers::audioRegistration(2096599);
    wrong.settings = wrong.descriptorInfo = 0x1234;
    EXPECT_EQ(bridge(kMmeRegister, &wrong), STATUS_SUCCESS);
    EXPECT_EQ(wrong.settings, 0u);
    EXPECT_EQ(wrong.descriptorInfo, 0u);
    MmeAttachRequest request = PeerDrivers::audioRegistration();
    EXPECT_EQ(bridge(kMmeAttachWithConfig, &request), STATUS_INVALID_DEVICE_STATE) << "nothing registered";

    ASSERT_EQ(bridge(kMmeRegister, &request), STATUS_SUCCESS);
    EXPECT_EQ(request.descriptorInfo, reinterpret_cast<uintptr_t>(kd->mpDevice->getDescriptorInfo()));
    EXPECT_EQ(request.settings, reinterpret_cast<uintptr_t>(&kd->mpDevice->settings()));
    EXPECT_EQ(request.vendorId, 0x133Eu);
    EXPECT_EQ(request.configuration.rate, kd->mpDevice->getCurrentConfig()->rate);

    const uint32_t files = kd->mpDevice->getFileCount();
    const uint32_t slots = kd->mpDriverSM->usedSlots();
    ASSERT_EQ(bridge(kMmeAttachWithConfig, &request), STATUS_SUCCESS);
    ASSERT_EQ(bridge(kMmeAttachWithConfig, &request), STATUS_SUCCESS) << "attached already";
    EXPECT_EQ(kd->mpDevice->getFileCount(), files + 1);
    EXPECT_EQ(kd->mpDriverSM->usedSlots(), slots + 1);
    EXPECT_EQ(PeerDrivers::clientCodes(), std::vector<uint32_t>{kMmeAttached});
    EXPECT_EQ(PeerDrivers::lastPublishedBuffer(), kd->mMmeBridge.mpBridgeBuffer);
    EXPECT_EQ(kd->mMmeBridge.mpBridgeBuffer->armed, 1u);

    // Alone in the stream, the bridge sets the trigger size and gets the period.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const uint32_t trigger = kd->triggerClients(&kd->mpDriverSM->mInput);
    KeLowerIrql(old);
    EXPECT_EQ(trigger, 256u);
    EXPECT_EQ(PeerDrivers::periodCalls(), 1);

    EXPECT_EQ(bridge(kMmeChangeConfig, &request), STATUS_SUCCESS);
    EXPECT_EQ(bridge(kMmeAttachLater), STATUS_SUCCESS);
    run(100ms);
    EXPECT_EQ(PeerDrivers::clientCodes(), (std::vector<uint32_t>{kMmeAttached, kMmeAttachNow}));
    EXPECT_EQ(bridge(9), STATUS_INVALID_PARAMETER);

    // The unit goes while attached: "going away", then "detached", and the callbacks are forgotten.
    PeerDrivers::clearRecords();
    platform::Machine::get().bus().unplug(unitId);
    ASSERT_TRUE(runUntil([] { return functionDeviceObject() == nullptr; }, 5000ms));
    EXPECT_EQ(PeerDrivers::clientCodes(), (std::vector<uint32_t>{kMmeGoingAway, kMmeDetached}));
}

TEST_F(Children, AttachAndDetachCyclesGiveTheirSlotsBack) {
    const uint32_t slots = kd->mpDriverSM->usedSlots();
    for (int i = 0; i < 20; ++i) {
        MmeAttachRequest request = PeerDrivers::audioRegistration();
        ASSERT_EQ(bridge(kMmeRegister, &request), STATUS_SUCCESS);
        ASSERT_EQ(bridge(kMmeAttachCurrent), STATUS_SUCCESS);
        ASSERT_TRUE(kd->mMmeBridge.isAttached()) << i;
        ASSERT_EQ(bridge(kMmeUnregister), STATUS_SUCCESS);
    }
    EXPECT_FALSE(kd->mMmeBridge.isAttached());
    EXPECT_EQ(kd->mpDriverSM->usedSlots(), slots);
}

} // namespace
} // namespace drivertest

namespace drivertest {

// The boot loader's one interface has no endpoints: no MIDI child, so nothing carries the parent's
// own hardware id and the driver is bound to the unit once.
TEST_F(DriverTest, BootLoaderGetsNoMidiChild) {
    plug(makeUnit(platform::usb::Speed::High, sim::Mode::BootLoader));
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    const auto children = childrenOf(kd->mpPhysicalDeviceObject);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].instanceId, "MEDIA\\OQXAUDIOADAPTER\\ID01");
}

} // namespace drivertest
