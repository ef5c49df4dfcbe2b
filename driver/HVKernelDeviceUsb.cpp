// The function device's requests to the USB stack below for everything but streaming: descriptors,
// selecting and deselecting the configuration, control transfers with retries, the audio-class
// sampling-frequency requests and the host controller's bus interface.
#include "driver/HVKernelDevice.h"
#include "driver/core/Irql.h"
#include "driver/core/KernelWait.h"
#include "driver/core/Pool.h"
#include "driver/core/Registry.h"
#include "driver/core/Trace.h"
#include "driver/core/UnicodeBuffer.h"
#include "driver/devices/DeviceTables.h"
#include "platform/usb/Usbd.h"

#include <cstring>
#include <memory>

namespace {

// Lets a unique_ptr own a pool block, so the early returns below release it.
struct PoolDeleter {
    void operator()(void* p) const { poolFree(p); }
};

// readDescriptors starts with this size and enlarges the buffer when the device claims more.
constexpr uint32_t kFirstConfigurationBuffer = 1033;
// configureDevice drops interfaces beyond this count. The list in selectConfiguration has one
// entry more, for its terminator.
constexpr uint32_t kMaxInterfaceEntries = 20;

// A GET_DESCRIPTOR from the device; `received` is what the stack moved.
NTSTATUS getDescriptor(PDEVICE_OBJECT lower, uint8_t type, uint8_t index, void* buffer, uint32_t length,
                       uint32_t& received, USBD_STATUS* usbd = nullptr) {
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, index, 0, buffer,
                                 nullptr, length, nullptr);
    const NTSTATUS status = USB::sendAndWait(&urb, lower);
    // A failed request counts as zero bytes, and a count above the buffer is cut, so callers can
    // use it as a limit for reading. The USBD status is handed out separately because it can hold
    // an error while the NTSTATUS reports success.
    received = NT_SUCCESS(status) ? urb.UrbControlDescriptorRequest.TransferBufferLength : 0;
    if (received > length) received = length;
    if (usbd) *usbd = urb.UrbHeader.Status;
    return status;
}

USHORT controlFunction(uint8_t type, uint8_t recipient) {
    // Both tables are indexed by the recipient: 0 device, 1 interface, 2 endpoint, 3 other. Type
    // 0x20 is a class request and 0x40 a vendor request, so 0x20 with recipient 2 gives
    // URB_FUNCTION_CLASS_ENDPOINT. Other combinations give 0, which deviceRequest rejects as an
    // invalid parameter.
    static constexpr USHORT kClass[4] = {URB_FUNCTION_CLASS_DEVICE, URB_FUNCTION_CLASS_INTERFACE,
                                         URB_FUNCTION_CLASS_ENDPOINT, URB_FUNCTION_CLASS_OTHER};
    static constexpr USHORT kVendor[4] = {URB_FUNCTION_VENDOR_DEVICE, URB_FUNCTION_VENDOR_INTERFACE,
                                          URB_FUNCTION_VENDOR_ENDPOINT, URB_FUNCTION_VENDOR_OTHER};
    if (recipient > 3) return 0;
    if (type == 0x20) return kClass[recipient];
    if (type == 0x40) return kVendor[recipient];
    return 0;
}

USBEndpoint* withPipe(USBEndpoint* endpoint, USBEndpoint* fallback) {
    // A pipe handle shows that the endpoint belongs to the selected configuration. The fallback is
    // tried when the first has none, and null means that neither can be used.
    if (endpoint && endpoint->mPipeHandle) return endpoint;
    if (fallback && fallback->mPipeHandle) return fallback;
    return nullptr;
}

} // namespace

// ---- Descriptors ------------------------------------------------------------------------------------

NTSTATUS HVKernelDevice::readDeviceDescriptor(uint8_t* descriptor) {
    // The caller must provide at least 18 bytes, the size of a device descriptor.
    if (!m_pLowerDriver) return STATUS_NO_SUCH_DEVICE;
    uint32_t received = 0;
    USBD_STATUS usbd = 0;
    NTSTATUS status =
        getDescriptor(m_pLowerDriver, USB_DEVICE_DESCRIPTOR_TYPE, 0, descriptor, 18, received, &usbd);
    // A transaction error on the bus can arrive with a successful NTSTATUS; it is turned into a
    // failure so that callers need to look at one value.
    if (NT_SUCCESS(status) && usbd == USBD_STATUS_XACT_ERROR) status = STATUS_IO_DEVICE_ERROR;
    if (!NT_SUCCESS(status))
        driverTrace("HVKernelDevice::readDeviceDescriptor get device descriptor returned %08X\n",
                    static_cast<unsigned>(status));
    return status;
}

NTSTATUS HVKernelDevice::readStringDescriptor(uint8_t index, char* destination, uint32_t capacity) {
    // Just these bad arguments are reported. A string that cannot be read or converted leaves an
    // empty text and STATUS_SUCCESS, so a missing name does not hold up the start.
    if (!destination || !m_pLowerDriver || !capacity) return STATUS_INVALID_PARAMETER;
    std::memset(destination, 0, capacity);
    // Two header bytes, two bytes per UTF-16 character and two for a terminator. A capacity of 64
    // gives 132 bytes, of which the device may fill 130.
    const uint32_t size = capacity * 2 + 4;
    std::unique_ptr<uint8_t, PoolDeleter> buffer(static_cast<uint8_t*>(poolAllocate(size)));
    if (!buffer) return STATUS_SUCCESS;
    uint8_t* bytes = buffer.get();
    std::memset(bytes, 0, size);
    uint32_t received = 0;
    if (!NT_SUCCESS(getDescriptor(m_pLowerDriver, USB_STRING_DESCRIPTOR_TYPE, index, bytes, capacity * 2 + 2,
                                  received)))
        return STATUS_SUCCESS;
    // The text ends at bLength or at the bytes received, whichever comes first.
    uint32_t end = received < 2 ? 0 : bytes[0];
    // bLength comes from the device and may claim more than was sent; the bytes behind the
    // received ones are not part of the text.
    if (end > received) end = received;
    if (end < 2) return STATUS_SUCCESS;
    // end is at most capacity * 2 + 2, so these two bytes still lie inside the buffer. They
    // terminate the text for the conversion.
    bytes[end] = 0;
    bytes[end + 1] = 0;
    uint32_t length = 0;
    char* text = unicodeToAnsi(reinterpret_cast<const WCHAR*>(bytes + 2), &length);
    if (!text) return STATUS_SUCCESS;
    size_t n = strnlen(text, length);
    // One byte is kept for the terminator, and the text is cut at 255 characters however large the
    // destination is: a capacity of 512 still gives 255.
    if (n > capacity - 1) n = capacity - 1;
    if (n > 255) n = 255;
    std::memcpy(destination, text, n);
    destination[n] = 0;
    // The converted text is a pool block of its own that the caller has to free.
    poolFree(text);
    return STATUS_SUCCESS;
}

NTSTATUS HVKernelDevice::readDescriptors() {
    // Runs after the device descriptor is known, since the string indexes and the number of
    // configurations come from it, and before configureDevice, which refuses until
    // mbDescriptorsRead is set.
    if (getCurrentIrql() > kPassiveLevel) return STATUS_INVALID_LEVEL;
    if (!mpDevice || !m_pLowerDriver) return STATUS_INVALID_DEVICE_STATE;
    HVDevice& device = *mpDevice;
    const USBDeviceDescriptor& dd = device.mDeviceDescriptor;
    readStringDescriptor(dd.iManufacturer, device.mManufacturer, HVDevice::kStringCapacity);
    readStringDescriptor(dd.iProduct, device.mProduct, HVDevice::kStringCapacity);
    readStringDescriptor(dd.iSerialNumber, device.mSerialNumber, HVDevice::kStringCapacity);
    // Every read starts from a fresh tree: the device is unconfigured, nothing points into it.
    device.mUSB.clear();
    device.mSupportedFormatCount = 0;
    // The size is kept from one configuration to the next, so a later one starts with the largest
    // buffer needed so far.
    uint32_t size = kFirstConfigurationBuffer;
    for (uint32_t c = 0; c < dd.bNumConfigurations; ++c) {
        std::unique_ptr<uint8_t, PoolDeleter> buffer;
        uint32_t received = 0, total = 0;
        // Each round asks for the size the previous answer claimed; the size only grows.
        for (int round = 0; round < 8; ++round) {
            // With the first 1033 bytes and a claimed total of 1500, the second round allocates
            // 1500 and ends because the size now suffices. reset frees the block of the round
            // before.
            buffer.reset(static_cast<uint8_t*>(poolAllocate(size)));
            if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
            getDescriptor(m_pLowerDriver, USB_CONFIGURATION_DESCRIPTOR_TYPE, static_cast<uint8_t>(c),
                          buffer.get(), size, received);
            // Nine bytes are the length of a configuration descriptor, and the total read next
            // lies inside them.
            if (received < 9) break; // empty, or too short to be a configuration
            // wTotalLength is little-endian: the bytes DC 05 give 0x05DC, which is 1500.
            total = buffer.get()[2] | buffer.get()[3] << 8;
            if (size >= total) break;
            size = total;
        }
        // A configuration that could not be read is left out, and the loop goes on with the next
        // one.
        if (received >= 9) {
            // What the device claims, but never past what it sent.
            ByteReader reader(buffer.get(), total < received ? total : received);
            device.parseConfigurationDescriptor(reader);
        }
    }
    mbDescriptorsRead = true;
    device.finishDescriptorRead(device.getDescriptorInfo());
    return STATUS_SUCCESS;
}

// ---- Configuration ----------------------------------------------------------------------------------

NTSTATUS HVKernelDevice::configureDevice(bool forDescriptorUpdate) {
    // Works out which interfaces to select, has selectConfiguration do it, waits as long as the
    // device needs, and then sets up MIDI and streaming. Needs the tree built by readDescriptors.
    if (!mbDescriptorsRead || !mpDevice) return STATUS_INVALID_DEVICE_STATE;
    HVDevice& device = *mpDevice;
    if (device.hasHardwareFailure()) {
        // Listed devices count as configured although nothing is selected, so their start can go
        // on. A disconnected device stops here, and other failures are met again in
        // selectConfiguration.
        if (device.inList(DeviceTables::configuresNothingOnFailure())) return STATUS_SUCCESS;
        if (device.failureStatus() == STATUS_DEVICE_NOT_CONNECTED) return STATUS_DEVICE_NOT_CONNECTED;
    }
    // This chooses the role interfaces that are read into the roles array below, so it has to run
    // first.
    if (!device.findInterfacesInConfig()) return STATUS_INVALID_DEVICE_STATE;
    USBConfiguration* configuration = device.getConfiguration(device.getCurrentConfig()->configuration);
    if (!configuration) return STATUS_INVALID_DEVICE_STATE;

    InterfaceEntry entries[kMaxInterfaceEntries];
    uint32_t count = 0;
    auto add = [&](USBInterface* interface, bool role) {
        if (!interface || count >= kMaxInterfaceEntries) return;
        // One interface can serve several roles but may stand in the request just once. The first
        // entry wins, along with its role flag.
        for (uint32_t i = 0; i < count; ++i)
            if (entries[i].interface == interface) return;
        entries[count++] = {interface, role};
    };
    USBInterface* const roles[4] = {device.m_pcOutInterface, device.m_pcInInterface, device.m_pcHidInterface,
                                    device.m_pcMidiInterface};
    for (int32_t i = 0; i < configuration->mInterfaces.count(); ++i) {
        USBInterface* interface = configuration->mInterfaces.at(i);
        bool isRole = false;
        // The comparison goes by interface number, not by pointer, because a role may point to
        // another alternate setting of the same interface. Adding both would ask for two settings
        // of one interface in a single request.
        for (USBInterface* role : roles)
            isRole = isRole || (role && role->bInterfaceNumber == interface->bInterfaceNumber);
        if (!isRole) add(interface, false);
    }
    // Roles come after the other interfaces, each with the alternate setting that was chosen for
    // it.
    for (USBInterface* role : roles)
        add(role, true);

    const NTSTATUS status = selectConfiguration(configuration, entries, count);
    DeviceSpecific& specific = device.mDeviceSpecific;
    if (NT_SUCCESS(status)) {
        // The initial wait is used up by the first successful configuration, while the second one
        // is repeated each time. Both are cut at 2000 ms, so a value of 5000 waits two seconds,
        // and with both set the waits add up.
        if (specific.mMilliSecsWaitAfterConfigInitial) {
            uint32_t ms = specific.mMilliSecsWaitAfterConfigInitial;
            if (ms > 2000) ms = 2000;
            driverTrace("mMilliSecsWaitAfterConfigInitial:%d\n", static_cast<int>(ms));
            KeSleep(static_cast<int32_t>(ms));
            specific.mMilliSecsWaitAfterConfigInitial = 0;
        }
        if (specific.mMilliSecsWaitAfterConfig) {
            uint32_t ms = specific.mMilliSecsWaitAfterConfig;
            if (ms > 2000) ms = 2000;
            driverTrace("mMilliSecsWaitAfterConfig:%d\n", static_cast<int>(ms));
            KeSleep(static_cast<int32_t>(ms));
        }
    }
    if (!NT_SUCCESS(status)) {
        driverTrace("USB: Configuration failed %08X\n", static_cast<unsigned>(status));
        return status;
    }
    driverTrace("Configuration Done\n");
    if (status == STATUS_SUCCESS) KeSleep(50);
    // A descriptor update needs just the selected configuration, so the MIDI map, the streaming
    // setup and the client's notice are left out.
    if (forDescriptorUpdate) {
        driverTrace("Configuration Done for descriptor update\n");
        return status;
    }
    // Comes after the selection, which supplies the pipe handles, and before the client is told.
    buildMidiChildHandleMap();
    device.configurationDone(static_cast<CCHAR>(m_pLowerDriver->StackSize + 1));
    notifyMidiClient(2);
    return status;
}

NTSTATUS HVKernelDevice::selectConfiguration(USBConfiguration* configuration, const InterfaceEntry* entries,
                                             uint32_t count) {
    // Builds the select-configuration request from the entries, sends it, and copies the returned
    // handles into the descriptor tree. The role and pipe pointers of the device are then set from
    // the interfaces that were really selected.
    if (getCurrentIrql() > kPassiveLevel) return STATUS_INVALID_LEVEL;
    if (!mpDevice || !configuration || !m_pLowerDriver) return STATUS_INVALID_DEVICE_STATE;
    HVDevice& device = *mpDevice;
    // The check may record a failure, so the failure state is asked after it.
    device.checkDeviceConnected();
    if (device.hasHardwareFailure()) {
        driverTrace("HVKernelDevice::selectConfiguration - STATUS_INVALID_DEVICE_STATE\n");
        return STATUS_INVALID_DEVICE_STATE;
    }
    // The old pipes end with the new selection. Clearing the pointers first means that a failed
    // attempt leaves no old pipe in use.
    mpCurrentConfiguration = nullptr;
    device.m_pcInInterface = device.m_pcOutInterface = nullptr;
    device.m_pcInPipeIsoc = device.m_pcOutPipe = device.m_pcInterruptInPipe = nullptr;
    device.m_pcInPipeBulk = device.m_pcOutPipeBulk = device.m_pcFeedbackPipe = device.m_pcOutPipeKeepAlive =
        nullptr;

    // The stored copy may be shorter than the device claimed; the parse must not pass its end.
    auto* descriptor = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(configuration->mRawData);
    if (!descriptor || configuration->mRawLength < sizeof(USB_CONFIGURATION_DESCRIPTOR))
        return STATUS_INVALID_DEVICE_STATE;
    // The stored copy itself is changed: with 500 bytes kept and 600 claimed, the total becomes
    // 500, and the USB library's search stops there.
    if (descriptor->wTotalLength > configuration->mRawLength)
        descriptor->wTotalLength = static_cast<USHORT>(configuration->mRawLength);

    // The list ends at an entry whose descriptor is null. The extra zeroed element provides that
    // end even when all 20 places are used.
    USBD_INTERFACE_LIST_ENTRY list[kMaxInterfaceEntries + 1] = {};
    for (uint32_t i = 0; i < count && i < kMaxInterfaceEntries; ++i) {
        // The search goes by interface number and alternate setting; -1 accepts any class,
        // subclass and protocol.
        list[i].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(
            descriptor, descriptor, entries[i].interface->bInterfaceNumber,
            entries[i].interface->bAlternateSetting, -1, -1, -1);
    }
    URB* urb = USBD_CreateConfigurationRequestEx(descriptor, list);
    if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = USB::sendAndWait(urb, m_pLowerDriver);
    // Written after success as well as failure, so the values describe the latest attempt.
    registrySetLong(gServiceKeyPath, u"LAST_CONFIG_RESULT", static_cast<uint32_t>(status));
    registrySetLong(gServiceKeyPath, u"LAST_CONFIG_RESULT_USBD",
                    static_cast<uint32_t>(urb->UrbHeader.Status));
    if (!NT_SUCCESS(status)) {
        driverTrace("Select configuration failed - ntStatus:%08X USBDStatus:%08X\n",
                    static_cast<unsigned>(status), static_cast<unsigned>(urb->UrbHeader.Status));
        // After a failure the settings return to their defaults, and the interface pointers
        // cleared above are chosen again from the descriptors.
        deviceSettingsSetDefaults(device.settings(), device.settingsTraits(), device.mInputMap,
                                  device.mOutputMap);
        device.findInterfacesInConfig();
    } else {
        configuration->mConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        mpCurrentConfiguration = configuration;
        for (uint32_t i = 0; i < count && i < kMaxInterfaceEntries; ++i) {
            const USBD_INTERFACE_INFORMATION* info = list[i].Interface;
            // The USB library fills in Interface for the entries it put into the request. One
            // without it turns the result into a failure, but the loop goes on so that the others
            // still receive their handles.
            if (!info) {
                status = STATUS_INVALID_PARAMETER;
                continue;
            }
            USBInterface* interface = entries[i].interface;
            // Interfaces without a role get their handles but do not become the device's input,
            // output or HID interface.
            if (entries[i].role) {
                if (interface->isAudioStreamingIn())
                    device.m_pcInInterface = interface;
                else if (interface->isAudioStreamingOut())
                    device.m_pcOutInterface = interface;
                else if (interface->isHid())
                    device.m_pcHidInterface = interface;
            }
            interface->mInterfaceHandle = info->InterfaceHandle;
            for (ULONG p = 0; p < info->NumberOfPipes; ++p) {
                // Pipes are matched by endpoint address, which includes the direction bit, so 0x01
                // and 0x81 are different endpoints. A pipe without a counterpart in the tree is
                // passed over.
                if (USBEndpoint* endpoint = interface->findEndpoint(info->Pipes[p].EndpointAddress))
                    endpoint->mPipeHandle = info->Pipes[p].PipeHandle;
            }
            // The interface pointers were set a few lines above in the same round, so the
            // comparison also holds for an interface that has just taken its role.
            if (interface == device.m_pcInInterface) device.m_pcInPipeIsoc = interface->findIsocInEndpoint();
            if (interface == device.m_pcOutInterface) device.m_pcOutPipe = interface->findIsocOutEndpoint();
        }
    }
    // The Interface pointers in the list point into this request, so it is freed after the loop
    // that reads them.
    ExFreePool(urb);

    // These devices do not follow the audio class, so the choice made above is replaced by a fixed
    // layout: alternate setting 1 of interface 0 is the output and alternate setting 1 of
    // interface 1 the input. A missing interface leaves its pointers null.
    if (mpCurrentConfiguration && (device.isVendorIsocDevice() || device.isBulkStreamingDevice())) {
        USBInterface* zero = configuration->findInterface(0);
        USBInterface* one = configuration->findInterface(1);
        device.m_pcOutInterface = zero ? zero->findAlternateSetting(1) : nullptr;
        device.m_pcInInterface = one ? one->findAlternateSetting(1) : nullptr;
        device.m_pcInPipeIsoc = device.m_pcOutPipe = nullptr;
        USBInterface* out = device.m_pcOutInterface;
        USBInterface* in = device.m_pcInInterface;
        // Input data comes over a bulk endpoint or, if there is none, over an interrupt endpoint.
        auto bulkIn = [&] {
            USBEndpoint* e = in ? in->findBulkInEndpoint() : nullptr;
            return e ? e : (in ? in->findInterruptInEndpoint() : nullptr);
        };
        if (device.isVendorIsocDevice()) {
            device.m_pcOutPipe = out ? out->findIsocOutEndpoint() : nullptr;
            // On these devices the isochronous IN endpoint serves as the feedback pipe, and
            // m_pcInPipeIsoc stays null.
            device.m_pcFeedbackPipe = in ? in->findIsocInEndpoint() : nullptr;
            if (!device.inList(DeviceTables::noBulkInPipe())) device.m_pcInPipeBulk = bulkIn();
        } else {
            device.m_pcOutPipeBulk = out ? out->findBulkOutEndpoint(0) : nullptr;
            device.m_pcOutPipeKeepAlive = out ? out->findIsocOutEndpointSized(4, 4) : nullptr;
            device.m_pcInPipeBulk = bulkIn();
        }
    }
    return status;
}

void HVKernelDevice::unconfigureDevice() {
    // The MIDI client is told before the interfaces and the handle map go. These steps run at any
    // IRQL, while the request to the device needs PASSIVE_LEVEL because it waits.
    notifyMidiClient(3);
    if (mpDevice) mpDevice->releaseInterfaces();
    clearMidiChildHandleMap();
    if (getCurrentIrql() > kPassiveLevel) return;
    // When the device was opened for reflashing and nothing is configured, there is nothing to
    // deselect and no request is sent.
    if (mReflashOpen && !mpCurrentConfiguration) return;
    mpCurrentConfiguration = nullptr;
    if (!m_pLowerDriver) return;
    auto* urb = static_cast<URB*>(poolNew(sizeof(_URB_SELECT_CONFIGURATION)));
    if (!urb) return;
    // A null descriptor selects no configuration at all and returns the device to its unconfigured
    // state.
    UsbBuildSelectConfigurationRequest(urb, sizeof(_URB_SELECT_CONFIGURATION), nullptr);
    USB::sendAndWait(urb, m_pLowerDriver);
    poolFree(urb);
}

// ---- Control requests -----------------------------------------------------------------------------

NTSTATUS HVKernelDevice::deviceRequest(uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request,
                                       uint16_t value, uint16_t index, void* data, uint32_t& length,
                                       bool suspendStreaming, int32_t retries, bool force) {
    // length carries the buffer size in and the number of bytes moved out. It is zeroed at once,
    // so the early returns report no data.
    const uint32_t requested = length;
    length = 0;
    if (getCurrentIrql() > kPassiveLevel) return STATUS_INVALID_LEVEL;
    // The first try is not counted as a retry: 5 allows six sends, and 0 is raised to 1, which
    // allows two.
    if (retries < 1) retries = 1;
    if (retries > 5) retries = 5;
    const USHORT function = controlFunction(type, recipient);
    if (!function) return STATUS_INVALID_PARAMETER;
    // Asked before the first send and again after a failed one, so a removal that begins meanwhile
    // ends the retries. force overrides a hardware failure but not a removal.
    auto refused = [&] {
        return isRemovalInProgress() || (mpDevice && mpDevice->hasHardwareFailure() && !force);
    };
    if (refused() || !m_pLowerDriver) return STATUS_UNSUCCESSFUL;
    const bool vendorProtocol = mpDevice && mpDevice->isVendorProtocolDevice();
    bool resume = false;
    // resume remembers whether suspendStreaming asks for a restart, so that the end of the method
    // does not start a stream it did not stop.
    if (suspendStreaming && vendorProtocol && !mpDevice->keepsStreamingDuringRequests())
        resume = mpDevice->suspendStreaming();

    URB urb{};
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    for (int32_t attempt = 0;; ++attempt) {
        // The USB stack writes its results into the URB, so it is built anew for the next attempt.
        std::memset(&urb, 0, sizeof urb);
        // A short answer counts as success; the caller sees from length how much arrived.
        UsbBuildVendorRequest(&urb, function, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              (direction ? USBD_TRANSFER_DIRECTION_IN : 0) | USBD_SHORT_TRANSFER_OK, 0,
                              request, value, index, data, nullptr, requested, nullptr);
        status = USB::sendAndWait(&urb, m_pLowerDriver);
        // The value has its top bits set, so as an NTSTATUS it is a failure and the attempt is
        // repeated.
        if (NT_SUCCESS(status) && urb.UrbHeader.Status == USBD_STATUS_XACT_ERROR)
            status = static_cast<NTSTATUS>(USBD_STATUS_XACT_ERROR);
        if (NT_SUCCESS(status)) break;
        driverTrace("   deviceRequest Callresult:%08X iRetry:%d URB-status:%08X",
                    static_cast<unsigned>(status), static_cast<int>(attempt),
                    static_cast<unsigned>(urb.UrbHeader.Status));
        if (attempt >= retries || status == STATUS_DEVICE_NOT_CONNECTED || refused()) break;
        if (urb.UrbHeader.Status == USBD_STATUS_HALTED) {
            URB clear{};
            UsbBuildFeatureRequest(&clear, URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE, 0, 0, nullptr);
            USB::sendAndWait(&clear, m_pLowerDriver);
        }
    }
    if (!NT_SUCCESS(status)) {
        // For a vendor-protocol device a request that failed after its retries marks the whole
        // device as failed, and later requests without force are refused.
        if (vendorProtocol) mpDevice->onHardwareDeviceFailure(status);
        length = 0;
    } else {
        // The count comes from the stack below and is cut to the buffer size, so callers cannot
        // read past their buffer.
        length = urb.UrbControlVendorClassRequest.TransferBufferLength;
        if (length > requested) {
            driverTrace("ALERT: pUrb->UrbControlVendorClassRequest.TransferBufferLength(%d) > uLength(%d)\n",
                        static_cast<int>(length), static_cast<int>(requested));
            length = requested;
        }
    }
    // After a successful vendor reset request, R or r with value and index 0, the stream is left
    // stopped even if it was suspended for the request.
    const bool deviceReset = NT_SUCCESS(status) && vendorProtocol && !direction && type == 0x40 &&
                             recipient == 0 && (request == 'R' || request == 'r') && value == 0 && index == 0;
    if (deviceReset) {
        driverTrace("RESET REQUEST TO DEVICE - from ASIO\n");
    } else if (resume) {
        mpDevice->startStream();
    }
    return status;
}

uint32_t HVKernelDevice::xmosGetFrequency(USBEndpoint* endpoint, USBEndpoint* fallback,
                                          const DeviceSpecific& specific) {
    // A rate of 0 means that it could not be found out. Devices fixed at 48 kHz are answered
    // without a request, even when no pipe is configured.
    if (mpDevice && mpDevice->inList(DeviceTables::fixedRate48k())) return 48000;
    USBEndpoint* target = withPipe(endpoint, fallback);
    if (!target) return 0;
    uint8_t answer[4] = {};
    uint32_t length = 0;
    NTSTATUS status;
    // With a clock source the request goes to the interface, with the source's id in the high byte
    // of the index, so id 0x29 gives 0x2900, and the rate takes four bytes. Without one it goes to
    // the endpoint, and the rate takes three.
    if (specific.clockSourceId) {
        driverTrace("calling xmos get frequency\n");
        length = 4;
        status =
            deviceRequest(0x80, 0x20, 1, 0x81, 0x0100, static_cast<uint16_t>(specific.clockSourceId * 256),
                          answer, length, false, 5, false);
        driverTrace("...xmos get frequency returns:%08X\n", static_cast<unsigned>(status));
    } else {
        length = 3;
        status = deviceRequest(0x80, 0x20, 2, 0x81, 0x0100, target->bEndpointAddress, answer, length, false,
                               5, false);
    }
    if (!NT_SUCCESS(status)) return 0;
    // The rate is little-endian: 80 BB 00 gives 0xBB80, which is 48000. After a three-byte answer
    // the fourth byte is still zero from the initialization.
    const uint32_t rate =
        answer[0] | answer[1] << 8 | answer[2] << 16 | static_cast<uint32_t>(answer[3]) << 24;
    // 96000 is 0x17700 and 88200 is 0x15888. An answer holding just the low 16 bits gives 0x7700
    // or 0x5888, and both are put right here.
    if (rate == 0x7700) return 96000;
    if (rate == 0x5888) return 88200;
    return rate;
}

bool HVKernelDevice::xmosSetFrequency(USBEndpoint* endpoint, USBEndpoint* fallback, uint32_t rate,
                                      const DeviceSpecific& specific) {
    // A configured pipe is needed even for the devices that are answered below without a request.
    USBEndpoint* target = withPipe(endpoint, fallback);
    if (!target) return false;
    // These devices are not asked, and every rate counts as set. Devices fixed at 48 kHz accept
    // that one rate and refuse the others.
    if (mpDevice && mpDevice->inList(DeviceTables::rateNeverAsked())) return true;
    if (mpDevice && mpDevice->inList(DeviceTables::fixedRate48k())) return rate == 48000;
    // Listed devices get up to 302 rounds, ending with the first success. Since deviceRequest
    // itself sends up to six times, that can reach 1812 transfers.
    const int sends = mpDevice && mpDevice->inList(DeviceTables::rateRetriedUntilSet()) ? 302 : 1;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    for (int i = 0; i < sends; ++i) {
        // Least significant byte first: 96000 becomes 00 77 01 00. The endpoint request sends the
        // first three bytes, enough for rates below 16777216.
        uint8_t bytes[4] = {static_cast<uint8_t>(rate), static_cast<uint8_t>(rate >> 8),
                            static_cast<uint8_t>(rate >> 16), static_cast<uint8_t>(rate >> 24)};
        uint32_t length;
        if (specific.clockSourceId) {
            driverTrace("calling xmos set frequency\n");
            // Set again in each round, because deviceRequest overwrites it with the number of
            // bytes moved.
            length = 4;
            status = deviceRequest(0x00, 0x20, 1, 0x01, 0x0100,
                                   static_cast<uint16_t>(specific.clockSourceId * 256), bytes, length, false,
                                   5, false);
            driverTrace("...xmos set frequency returns:%08X\n", static_cast<unsigned>(status));
        } else {
            length = 3;
            status = deviceRequest(0x00, 0x20, 2, 0x01, 0x0100, target->bEndpointAddress, bytes, length,
                                   false, 5, false);
        }
        if (NT_SUCCESS(status)) break;
    }
    return NT_SUCCESS(status);
}

void HVKernelDevice::setInterfaceActive(bool active, USBInterface*, USBEndpoint* endpoint) {
    if (!endpoint || !mpDevice) return;
    // Activation leaves the packet size to the device object, while deactivation stores 0 in the
    // endpoint.
    if (active)
        mpDevice->setPacketSize(endpoint, 0);
    else
        setPipePacketSize(endpoint, 0);
}

bool HVKernelDevice::setPipePacketSize(USBEndpoint* endpoint, uint32_t size) {
    // The size is just stored in the endpoint, with no request sent. A null endpoint is accepted
    // and also returns true.
    if (endpoint) endpoint->mPacketSize = size;
    return true;
}

// ---- Bus interface ----------------------------------------------------------------------------------

void HVKernelDevice::queryControllerInterface() {
    driverTrace("HVKernelDevice::queryControllerInterface()\n");
    // A set context means the interfaces are already held, as after a restart. Asking again would
    // take a second reference, while releaseBusInterfaces gives back one.
    if (m_cBusInterface0.BusContext) {
        driverTrace("HVKernelDevice::queryControllerInterface() m_cBusInterface0.BusContext already known\n");
        return;
    }
    if (!m_pLowerDriver) return;
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(m_pLowerDriver->StackSize + 1), FALSE);
    if (!irp) return;
    // The stack location stores a pointer to this copy, which therefore has to live until both
    // queries are done.
    const GUID guid = [] {
        GUID g;
        g.Data1 = USB_BUS_INTERFACE_USBDI_GUID_VALUE.Data1;
        g.Data2 = USB_BUS_INTERFACE_USBDI_GUID_VALUE.Data2;
        g.Data3 = USB_BUS_INTERFACE_USBDI_GUID_VALUE.Data3;
        std::memcpy(g.Data4, USB_BUS_INTERFACE_USBDI_GUID_VALUE.Data4, 8);
        return g;
    }();
    auto query = [&](USHORT size, USHORT version, void* target) {
        // Resetting the IRP lets the same one serve both queries. A PnP request must start with
        // STATUS_NOT_SUPPORTED, so a stack that does not know the interface leaves a failure
        // behind.
        IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_PNP;
        next->MinorFunction = IRP_MN_QUERY_INTERFACE;
        next->Parameters.QueryInterface.InterfaceType = &guid;
        next->Parameters.QueryInterface.Size = size;
        next->Parameters.QueryInterface.Version = version;
        next->Parameters.QueryInterface.Interface = static_cast<PINTERFACE>(target);
        next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IoSetCompletionRoutine(
            irp,
            [](PDEVICE_OBJECT, PIRP, PVOID context) -> NTSTATUS {
                KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
                // This stops the I/O manager from finishing the IRP, so it stays ours: its status
                // can be read after the wait, it can be used again, and it is freed at the end.
                return STATUS_MORE_PROCESSING_REQUIRED;
            },
            &done, TRUE, TRUE, TRUE);
        // The routine sets the event in either case, but waiting is needed just when the IRP was
        // still pending. The status is then read from the IRP itself.
        if (IoCallDriver(m_pLowerDriver, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        return irp->IoStatus.Status;
    };
    // Version 1 is asked for once version 0 has been granted. The 8 bytes more in its size are its
    // one additional function pointer, IsDeviceHighSpeed.
    if (NT_SUCCESS(query(64, USB_BUSIF_USBDI_VERSION_0, &m_cBusInterface0))) {
        USBD_VERSION_INFORMATION version{};
        ULONG capabilities = 0;
        if (m_cBusInterface0.GetUSBDIVersion)
            m_cBusInterface0.GetUSBDIVersion(m_cBusInterface0.BusContext, &version, &capabilities);
        if (NT_SUCCESS(query(72, USB_BUSIF_USBDI_VERSION_1, &m_cBusInterface1))) {
            if (m_cBusInterface1.GetUSBDIVersion)
                m_cBusInterface1.GetUSBDIVersion(m_cBusInterface1.BusContext, &version, &capabilities);
            // High speed can be learned from version 1 alone. Without it mbHighSpeed keeps its
            // value, and startDevice treats a device that needs high speed accordingly.
            if (m_cBusInterface1.IsDeviceHighSpeed &&
                m_cBusInterface1.IsDeviceHighSpeed(m_cBusInterface1.BusContext)) {
                if (mpDevice) mpDevice->setUSB2Device();
                mbHighSpeed = 1;
            }
        }
    }
    IoFreeIrp(irp);
}

void HVKernelDevice::releaseBusInterfaces() {
    // Gives back the reference that each successful query took. The function pointers are tested
    // because an interface that was not granted has none.
    if (m_cBusInterface0.InterfaceDereference)
        m_cBusInterface0.InterfaceDereference(m_cBusInterface0.BusContext);
    if (m_cBusInterface1.InterfaceDereference)
        m_cBusInterface1.InterfaceDereference(m_cBusInterface1.BusContext);
    // Zeroing leaves the context null, so getCurrentFrame reports no frame instead of calling into
    // a released interface, and a later query can run again.
    std::memset(&m_cBusInterface0, 0, sizeof m_cBusInterface0);
    std::memset(&m_cBusInterface1, 0, sizeof m_cBusInterface1);
}

uint32_t HVKernelDevice::getCurrentFrame() {
    // 0xFFFFFFFF stands for no frame number, and callers have to test for it before calculating
    // with the result.
    if ((mpDevice && mpDevice->hasHardwareFailure()) || !m_cBusInterface0.BusContext ||
        !m_cBusInterface0.QueryBusTime)
        return 0xFFFFFFFF;
    ULONG frame = 0;
    const NTSTATUS status = m_cBusInterface0.QueryBusTime(m_cBusInterface0.BusContext, &frame);
    if (!NT_SUCCESS(status)) {
        // A failed bus time query marks the device as failed, so later calls return at the first
        // test without asking again.
        if (mpDevice) mpDevice->onHardwareDeviceFailure(status);
        return 0xFFFFFFFF;
    }
    return frame;
}
