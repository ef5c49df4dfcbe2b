// The function device of one USB audio/MIDI device: the extension of the device object the driver
// attaches above the USB stack's PDO. It routes every request to its handler by the kind of device
// object that received it, serialises passive-level work with its dispatch mutex, counts outstanding
// I/O for removal, serves the private I/O-control interface, handles PnP and power, and talks to the
// USB stack below for descriptors, configuration and control requests. It owns the USB audio device
// object (HVDevice), the shared block, the two child devices with the registration of the outside
// MIDI driver and the bridge to the outside audio driver, and the worker thread.
//
// Lifetime: AddDevice constructs it in the device extension; IRP_MN_REMOVE_DEVICE terminates it and
// deletes the device object. The memory stays until the kernel drops the last reference, so a request
// that still reaches it after its end finds its flags and touches nothing freed.
#pragma once

#include "driver/HVSubDeviceExtension.h"
#include "driver/IrpPool.h"
#include "driver/KeDispatchLock.h"
#include "driver/MmeBridge.h"
#include "driver/core/EntryGate.h"
#include "driver/core/HvDriverSM.h"
#include "driver/core/InterlockedCounter.h"
#include "driver/core/WorkQueueThread.h"
#include "driver/stream/HVDevice.h"
#include "driver/stream/KernelDevice.h"
#include "platform/kernel/Wdm.h"
#include "platform/usb/Urb.h"

#include <atomic>

// {8002DBFF-C173-4BFF-80BE-6815D7E13071}
inline constexpr GUID kHVDeviceInterfaceGuidValue = {
    0x8002DBFF, 0xC173, 0x4BFF, {0x80, 0xBE, 0x68, 0x15, 0xD7, 0xE1, 0x30, 0x71}};

// The driver's service key path as DriverEntry received it (UTF-16, NUL-terminated, 2048 bytes).
extern char16_t gServiceKeyPath[1024];

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

class HVKernelDevice final : public KernelDevice {
public:
    static constexpr uint32_t kSymbolicLinkCapacity = 256;
    static constexpr uint32_t kRemoveWaitRounds = 10;
    static constexpr int32_t kRemoveWaitMs = 2000;

    // ---- Frame ----
    void init(const char16_t* serviceKeyPath);
    void term();
    bool isReady() const;
    int32_t ioIncrement(IoTag tag = {}, CallSite site = CallSite::here()) override;
    int32_t ioDecrement(IoTag tag = {}, CallSite site = CallSite::here()) override;
    int32_t getIoCount() const { return mIoCount.value(); }
    DeviceDescriptorInfo* getDescriptorInfo() const;
    void setInterfaceState(bool enable, bool forget);

    static NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
    static NTSTATUS DISPCreate(PDEVICE_OBJECT device, PIRP irp);
    static NTSTATUS DISPClose(PDEVICE_OBJECT device, PIRP irp);
    static NTSTATUS DISPIOCTL(PDEVICE_OBJECT device, PIRP irp);
    static NTSTATUS DISPInternalDeviceControl(PDEVICE_OBJECT device, PIRP irp);
    static NTSTATUS DISPProcessPnPIrp(PDEVICE_OBJECT device, PIRP irp);
    static NTSTATUS DISPProcessPowerIrp(PDEVICE_OBJECT device, PIRP irp);
    static NTSTATUS DISPProcessSysControlIrp(PDEVICE_OBJECT device, PIRP irp);
    static void dpcRoutine(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2);
    // The function device's extension, or null for any other device object.
    static HVKernelDevice* fromDevice(PDEVICE_OBJECT device);

    // ---- Private I/O-control interface ----
    NTSTATUS onGenericRequest(KeFile* file, HnIOCTL* request);

    // ---- PnP and power ----
    NTSTATUS startDevice();
    NTSTATUS restartDevice() override;
    NTSTATUS unconfigureAndStop();
    NTSTATUS stopAndAbortPipes();
    NTSTATUS getPortStatus(ULONG& status);
    NTSTATUS resetPort();
    NTSTATUS cyclePort();
    NTSTATUS resetAndReconfigure() override;
    bool setDevicePowerState(DEVICE_POWER_STATE state);

    // ---- USB configuration and control requests ----
    NTSTATUS readDeviceDescriptor(uint8_t* descriptor) override;
    NTSTATUS readStringDescriptor(uint8_t index, char* destination, uint32_t capacity);
    NTSTATUS readDescriptors();
    NTSTATUS configureDevice(bool forDescriptorUpdate) override;
    struct InterfaceEntry {
        USBInterface* interface;
        bool role; // one of the IN, OUT, HID and MIDI interfaces (not an "other" interface)
    };
    NTSTATUS selectConfiguration(USBConfiguration* configuration, const InterfaceEntry* entries,
                                 uint32_t count);
    void unconfigureDevice() override;
    NTSTATUS deviceRequest(uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request,
                           uint16_t value, uint16_t index, void* data, uint32_t& length,
                           bool suspendStreaming, int32_t retries, bool force) override;
    uint32_t xmosGetFrequency(USBEndpoint* endpoint, USBEndpoint* fallback,
                              const DeviceSpecific& specific) override;
    bool xmosSetFrequency(USBEndpoint* endpoint, USBEndpoint* fallback, uint32_t rate,
                          const DeviceSpecific& specific) override;
    void setInterfaceActive(bool active, USBInterface* interface, USBEndpoint* endpoint) override;
    bool setPipePacketSize(USBEndpoint* endpoint, uint32_t size) override;
    void queryControllerInterface();
    uint32_t getCurrentFrame() override;
    USBConfiguration* currentConfiguration() const { return mpCurrentConfiguration; }

    // ---- Worker, stream-broken handling and client triggering ----
    bool postWork(uint8_t code) override;
    void onDoThreadedWork(uint8_t code);
    void handleStreamBroken();
    void dispatchHandleStreamBroken(KernelThreadBank& bank) override;
    uint32_t triggerClients(AudioSM* ring) override;

    // ---- Isochronous requests ----
    bool submitIsoc(IsocSubmit kind, HVIsocRB* rb, USBEndpoint* endpoint) override;
    bool submitIsocIn(HVIsocRB* rb, USBEndpoint* endpoint) { return submitIsoc(IsocSubmit::In, rb, endpoint); }
    bool submitIsocInElektron(HVIsocRB* rb, USBEndpoint* endpoint) {
        return submitIsoc(IsocSubmit::InElektron, rb, endpoint);
    }
    bool submitIsocOut(HVIsocRB* rb, USBEndpoint* endpoint) { return submitIsoc(IsocSubmit::Out, rb, endpoint); }
    bool submitIsocOutPure(HVIsocRB* rb, USBEndpoint* endpoint) {
        return submitIsoc(IsocSubmit::OutPure, rb, endpoint);
    }
    bool submitIsocOutCallbackBased(HVIsocRB* rb, USBEndpoint* endpoint) {
        return submitIsoc(IsocSubmit::OutCallbackBased, rb, endpoint);
    }
    bool submitKeepAlive(HVIsocRB* rb, USBEndpoint* endpoint) {
        return submitIsoc(IsocSubmit::KeepAlive, rb, endpoint);
    }
    bool submitFeedbackIn(HVIsocRB* rb, USBEndpoint* endpoint) {
        return submitIsoc(IsocSubmit::FeedbackIn, rb, endpoint);
    }
    // Completion routines: DISPATCH_LEVEL, the block as context; the IRP is the driver's own.
    static NTSTATUS isocReadComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS isocReadCompleteElektron(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS isocWriteComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS isocWriteComplete_Pure(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS isocWriteComplete_CallbackBased(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS isocWriteCompleteKeepAlive(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS isocReadFeedbackComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context);

    // ---- MIDI child device ----
    // The request function of the registered MIDI client (the MidiClientRequest codes); 0 when no
    // client is registered.
    static uint32_t midiClientRequest(void* kernelDevice, uint32_t code, uint32_t argument, void* data);
    // A map index (0..31) becomes its entry; any other value stays as it is.
    uint64_t translateHandle(uint64_t handle) const;
    void buildMidiChildHandleMap();
    void clearMidiChildHandleMap();
    void cancelChildRequests();
    // MIDI input from the MIDI engine to the registered client (nothing without one or its callback).
    void forwardMidiInTwoCable(const uint8_t* packet);
    void forwardMidiInEvent(const uint8_t* bytes);
    void forwardMidiInBulk(const uint8_t* packet);
    // Of an 8-byte packet, the bytes other than the filler 0xFD, when there is one.
    void forwardMidiInFiltered(const uint8_t* packet);
    void forwardMidiInStream(const uint8_t* buffer, uint32_t length);
    void notifyMidiClientGone() { notifyMidiClient(kMidiClientDeviceGone); }
    MidiInClient* midiInClient() override { return &mMidiForwarder; }
    bool hasMidiClient() const;

    // ---- Audio child device and bridge ----
    bool attachWDM(CurrentConfig& config);
    // False only when not waiting and the bridge was busy.
    bool detachWDM(bool notify, bool wait);
    bool changeWDMConfig(CurrentConfig& config);

    // ---- KernelDevice ----
    bool isRemovalInProgress() const override;
    bool isDriverSetupActive() const override { return mDriverSetupActive != 0; }
    PDEVICE_OBJECT lowerDevice() const override { return m_pLowerDriver; }
    void suspendMidiChild() override;
    void resumeMidiChild() override;
    void notifyBridgeClient(uint32_t code, uint32_t value) override;
    void buildDeviceMixer(uint16_t vendorId, uint16_t productId, DeviceMixerInfo& block) override;
    bool applyDeviceMixer(uint16_t vendorId, uint16_t productId, DeviceMixerInfo& current,
                          DeviceMixerInfo& fresh, bool& restartNeeded) override;

    // ---- Members ----
    HvDriverSM* mpDriverSM = nullptr;
    KDPC mDpc{};
    KMUTEX mDispatchMutex{};
    uint64_t mMidiChildHandleMap[32] = {};
    PDEVICE_OBJECT m_pLowerDriver = nullptr;
    HVDevice* mpDevice = nullptr;
    USB_BUS_INTERFACE_USBDI_V0 m_cBusInterface0{};
    USB_BUS_INTERFACE_USBDI_V1 m_cBusInterface1{};
    uint8_t mbHighSpeed = 0;
    int32_t mSharedFileCount = 0;
    HVKernelDevice* mpSelf = nullptr;
    PMDL mpExtensionMdl = nullptr;
    PDRIVER_OBJECT mpDriverObject = nullptr;
    PDEVICE_OBJECT mpPhysicalDeviceObject = nullptr;
    PDEVICE_OBJECT mpDeviceObject = nullptr;
    std::atomic<bool> m_bSurpriseRemovalCalled{false};
    bool mbDescriptorsRead = false;
    std::atomic<bool> mbStarted{false};
    std::atomic<bool> mbRemoved{false};
    std::atomic<bool> mbRemoving{false};
    bool mbPoweredDown = false;
    InterlockedCounter mIoCount;
    KEVENT mStopEvent{};
    KEVENT mRemoveEvent{};
    std::atomic<bool> mbRemovePending{false};
    std::atomic<bool> mbStopPending{false};
    uint32_t mDevicePowerState = 0;
    int32_t mPowerDownCount = 0;
    PIRP mpPendingSystemPowerIrp = nullptr;
    char16_t mSymbolicLinkName[kSymbolicLinkCapacity] = {};
    MmeBridge mMmeBridge{};
    InterlockedCounter mBridgeUseCount;
    HVSubDeviceExtension* mpMmeChild = nullptr;
    HVSubDeviceExtension* mpMidiChild = nullptr;
    MidiClientInterface mMidiClient{};
    KSPIN_LOCK mMidiClientLock = 0; // the copy of the registration against its readers at DISPATCH_LEVEL
    IrpPool mIrpPool;
    WorkQueueThread mWorkQueue;
    uint32_t mReflashOpen = 0;
    uint32_t mDriverSetupActive = 0;
    // The configuration the stack selected, with its handle in it; null when unconfigured.
    USBConfiguration* mpCurrentConfiguration = nullptr;
    // Set by term: the device object outlives its state only for requests still on their way.
    bool mbTerminated = false;
    // Requests that pass the dispatch mutex by (the data pipe's writes); term closes it before the
    // device object goes.
    EntryGate mUnlockedRequests;

private:
    // The MIDI engine's input, handed to the registered client's callbacks.
    class MidiForwarder final : public MidiInClient {
    public:
        explicit MidiForwarder(HVKernelDevice* device) : mDevice(device) {}
        void forwardMidiInTwoCable(const uint8_t* packet) override { mDevice->forwardMidiInTwoCable(packet); }
        void forwardMidiInEvent(const uint8_t* bytes, uint32_t) override { mDevice->forwardMidiInEvent(bytes); }
        void forwardMidiInBulk(const uint8_t* packet) override { mDevice->forwardMidiInBulk(packet); }
        // The engine hands on the MIDI bytes already; the function device takes a filler-padded packet.
        void forwardMidiInFiltered(const uint8_t* bytes, uint32_t count) override {
            uint8_t packet[9];
            for (uint32_t i = 0; i < sizeof packet; ++i)
                packet[i] = i < count ? bytes[i] : 0xFD;
            mDevice->forwardMidiInFiltered(packet);
        }
        void forwardMidiInStream(const uint8_t* buffer, uint32_t length) override {
            mDevice->forwardMidiInStream(buffer, length);
        }

    private:
        HVKernelDevice* mDevice;
    };
    MidiForwarder mMidiForwarder{this};

    friend class KeDispatchLock;
    friend class KeDispatchIOIncDec;

    static NTSTATUS completeRequest(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);
    NTSTATUS onCreate(PIRP irp);
    NTSTATUS onClose(PIRP irp);
    NTSTATUS onIoControl(PIRP irp, KeDispatchLock& lock, ULONG_PTR& information);
    // HVIOCTL_DATAPIPE_WRITE, without the dispatch mutex: the host's audio thread sends it, and a
    // reconfiguration holding the mutex must not make it wait.
    NTSTATUS onDataPipeWrite(PIRP irp);
    // HVIOCTL_DATAPIPE_GET_FIFO_STATUS, the same way: the host's audio thread asks it before each write.
    NTSTATUS onDataPipeFifoStatus(PIRP irp);
    NTSTATUS onPnp(PIRP irp, KeDispatchLock& lock);
    NTSTATUS onRemoveDevice(PIRP irp, KeDispatchLock& lock);
    NTSTATUS onQueryDeviceRelations(PIRP irp);
    NTSTATUS onPower(PIRP irp);
    NTSTATUS forwardSynchronously(PIRP irp);
    NTSTATUS passDown(PIRP irp);
    NTSTATUS internalPortRequest(ULONG code, ULONG* argument);
    NTSTATUS createChildDevice(ULONG type, HVSubDeviceExtension*& child);
    void removeChildDevices();
    void releaseBusInterfaces();
    static void onDevicePowerIrpDone(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state, PVOID context,
                                     PIO_STATUS_BLOCK status);
    static NTSTATUS PwrPowerIrp_CompletionToD0(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static void cyclePortWork(PDEVICE_OBJECT device, PVOID context);

    void freeIrpPool();
    void notifyMidiClient(uint32_t event);
    static void doThreadedWork(uint8_t code, void* context);
    void startWorkQueue();
    void stopWorkQueue();
    void initBridge();
    void freeBridgeBuffer();
    void dpcWork();
    NTSTATUS onChildPnp(HVSubDeviceExtension* child, PIRP irp);
    NTSTATUS onChildPower(HVSubDeviceExtension* child, PIRP irp);
    NTSTATUS onMidiChildRequest(HVSubDeviceExtension* child, PIRP irp);
    NTSTATUS onMidiChildUrb(HVSubDeviceExtension* child, PIRP irp, URB* urb);
    NTSTATUS registerMidiClient(PIRP irp);
    NTSTATUS forwardMidiChildUrb(HVSubDeviceExtension* child, URB* urb, PIRP irp);
    static NTSTATUS onForwardedUrbDone(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    uint32_t onMidiClientRequest(uint32_t code, uint32_t argument, void* data);
    // A snapshot of the registration (clientHandle 0 when none).
    MidiClientInterface midiClient() const;
    NTSTATUS onMmeBridgeRequest(HVSubDeviceExtension* child, PIRP irp);
    void registerBridge(MmeAttachRequest& request);
};
