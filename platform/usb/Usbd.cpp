/*
 * Client-side helpers that prepare URBs but send nothing; submitting them is up to the caller. A
 * search through a configuration descriptor yields interface descriptors, which the caller gathers
 * in a list. From that list a select-configuration URB is sized, allocated and filled, and each
 * entry gets a pointer to its record inside the URB. The remaining builders fill URBs the caller
 * already owns. The only shared state is the allocator pointer.
 */
#include "platform/usb/Usbd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace platform::usb {
namespace {
// Null until an allocator is installed, and malloc serves until then. The release store pairs with
// the acquire load in usbdAllocate, so a thread that sees the function also sees what was written
// before it was installed.
std::atomic<UsbdAllocate> gAllocate{nullptr};
}
void setUsbdAllocator(UsbdAllocate allocate) { gAllocate.store(allocate, std::memory_order_release); }
}  // namespace platform::usb

namespace {
// Memory comes back zeroed, so URB fields the creator leaves alone read as zero or null. Whoever
// frees it must use the routine that matches the allocator in force at the time.
void* usbdAllocate(size_t bytes) {
    auto a = platform::usb::gAllocate.load(std::memory_order_acquire);
    void* p = a ? a(bytes) : std::malloc(bytes);
    if (p) std::memset(p, 0, bytes);
    return p;
}
}  // namespace

// Walks the descriptors by their length bytes and returns the first interface that meets every
// criterion, where -1 matches anything. The result points into the caller's buffer, which must
// really hold wTotalLength bytes. To go on after a match, start beyond it, since a search started
// on a match returns it again.
USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(USB_CONFIGURATION_DESCRIPTOR* config, PVOID startPosition,
                                                              LONG interfaceNumber, LONG alternateSetting,
                                                              LONG interfaceClass, LONG interfaceSubClass,
                                                              LONG interfaceProtocol) {
    if (!config || config->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return nullptr;
    auto* base = reinterpret_cast<uint8_t*>(config);
    auto* end = base + config->wTotalLength;
    auto* pos = static_cast<uint8_t*>(startPosition);
    // A null or outside start, including one exactly at the end, falls back to the beginning, so a
    // caller looping over matches must check for the end itself.
    if (pos < base || pos >= end) pos = base;
    if (pos == base) pos += config->bLength < 2 ? 2 : config->bLength;
    while (pos + 2 <= end) {
        const uint8_t len = pos[0];
        // A zero length would keep the walk in place forever, and an overlong one would read past
        // the end. With wTotalLength 32, a 7-byte descriptor at offset 27 would end at 34, so the
        // search gives up.
        if (len < 2 || pos + len > end) return nullptr;
        if (pos[1] == USB_INTERFACE_DESCRIPTOR_TYPE && len >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            auto* d = reinterpret_cast<USB_INTERFACE_DESCRIPTOR*>(pos);
            if ((interfaceNumber == -1 || d->bInterfaceNumber == interfaceNumber) &&
                (alternateSetting == -1 || d->bAlternateSetting == alternateSetting) &&
                (interfaceClass == -1 || d->bInterfaceClass == interfaceClass) &&
                (interfaceSubClass == -1 || d->bInterfaceSubClass == interfaceSubClass) &&
                (interfaceProtocol == -1 || d->bInterfaceProtocol == interfaceProtocol))
                return d;
        }
        pos += len;
    }
    return nullptr;
}

// The list ends at the entry whose InterfaceDescriptor is null. The first pass adds up the record
// sizes, the second fills the records. The URB keeps the config pointer itself, so that descriptor
// must outlive its use.
URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* config, USBD_INTERFACE_LIST_ENTRY* list) {
    if (!config || !list) return nullptr;
    size_t size = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    for (auto* e = list; e->InterfaceDescriptor; ++e) size += usbdInterfaceInformationLength(e->InterfaceDescriptor->bNumEndpoints);
    // An empty list adds nothing beyond the offset of Interface, so the size is raised to cover
    // the whole struct.
    if (size < sizeof(_URB_SELECT_CONFIGURATION)) size = sizeof(_URB_SELECT_CONFIGURATION);
    // Hdr.Length is a USHORT; a larger size would be cut off when stored.
    if (size > 0xFFFF) return nullptr;
    auto* urb = static_cast<URB*>(usbdAllocate(size));
    if (!urb) return nullptr;
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = config;
    // Records lie back to back and vary with the endpoint count, so the step is each record's own
    // Length, not sizeof.
    auto* rec = reinterpret_cast<uint8_t*>(&urb->UrbSelectConfiguration.Interface);
    for (auto* e = list; e->InterfaceDescriptor; ++e) {
        auto* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(rec);
        info->Length = usbdInterfaceInformationLength(e->InterfaceDescriptor->bNumEndpoints);
        info->InterfaceNumber = e->InterfaceDescriptor->bInterfaceNumber;
        info->AlternateSetting = e->InterfaceDescriptor->bAlternateSetting;
        info->NumberOfPipes = e->InterfaceDescriptor->bNumEndpoints;
        for (ULONG i = 0; i < info->NumberOfPipes; ++i) info->Pipes[i].MaximumTransferSize = 0x10000;
        // Points into the URB, so it is valid only as long as the URB is.
        e->Interface = info;
        rec += info->Length;
    }
    return urb;
}

// Writes only the fields below; others, such as the header's Status, keep their old contents. The
// length is stored unchecked.
void UsbBuildGetDescriptorRequest(URB* urb, USHORT length, UCHAR descriptorType, UCHAR index, USHORT languageId,
                                  PVOID transferBuffer, MDL* transferBufferMdl, ULONG transferBufferLength, URB* link) {
    auto& r = urb->UrbControlDescriptorRequest;
    r.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    r.Hdr.Length = length;
    r.TransferBufferLength = transferBufferLength;
    r.TransferBufferMDL = transferBufferMdl;
    r.TransferBuffer = transferBuffer;
    r.DescriptorType = descriptorType;
    r.Index = index;
    r.LanguageId = languageId;
    r.UrbLink = link;
}

void UsbBuildVendorRequest(URB* urb, USHORT function, USHORT length, ULONG transferFlags, UCHAR reservedBits,
                           UCHAR request, USHORT value, USHORT index, PVOID transferBuffer, MDL* transferBufferMdl,
                           ULONG transferBufferLength, URB* link) {
    auto& r = urb->UrbControlVendorClassRequest;
    r.Hdr.Function = function;
    r.Hdr.Length = length;
    r.TransferBufferLength = transferBufferLength;
    r.TransferBufferMDL = transferBufferMdl;
    r.TransferBuffer = transferBuffer;
    r.RequestTypeReservedBits = reservedBits;
    r.Request = request;
    r.Value = value;
    r.Index = index;
    r.TransferFlags = transferFlags;
    r.UrbLink = link;
}

void UsbBuildInterruptOrBulkTransferRequest(URB* urb, USHORT length, USBD_PIPE_HANDLE pipeHandle, PVOID transferBuffer,
                                            MDL* transferBufferMdl, ULONG transferBufferLength, ULONG transferFlags,
                                            URB* link) {
    auto& r = urb->UrbBulkOrInterruptTransfer;
    r.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    r.Hdr.Length = length;
    r.PipeHandle = pipeHandle;
    r.TransferBufferLength = transferBufferLength;
    r.TransferBufferMDL = transferBufferMdl;
    r.TransferBuffer = transferBuffer;
    r.TransferFlags = transferFlags;
    r.UrbLink = link;
}

// Fills no interface records; the caller supplies them, and length must cover them.
void UsbBuildSelectConfigurationRequest(URB* urb, USHORT length, USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor) {
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbHeader.Length = length;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = configurationDescriptor;
}

// Takes no buffer or length, because the request has no data stage and its struct size is fixed.
void UsbBuildFeatureRequest(URB* urb, USHORT function, USHORT featureSelector, USHORT index, URB* link) {
    auto& r = urb->UrbControlFeatureRequest;
    r.Hdr.Function = function;
    r.Hdr.Length = sizeof(_URB_CONTROL_FEATURE_REQUEST);
    r.FeatureSelector = featureSelector;
    r.Index = index;
    r.UrbLink = link;
}
