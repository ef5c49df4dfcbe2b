// The USBD library calls a client driver uses to build its configuration request, and helpers that
// fill the common URBs the way the platform's build macros do.
#pragma once

#include "platform/usb/Urb.h"

namespace platform::usb {
// Memory for URBs the library allocates (the caller frees them with the kernel's pool free). The
// kernel stand-in installs its pool here; until then malloc and free are used.
using UsbdAllocate = void* (*)(size_t bytes);
void setUsbdAllocator(UsbdAllocate allocate);
}  // namespace platform::usb

struct USBD_INTERFACE_LIST_ENTRY {
    USB_INTERFACE_DESCRIPTOR* InterfaceDescriptor;
    USBD_INTERFACE_INFORMATION* Interface;
};

// The first interface descriptor at or after `startPosition` that matches every field not -1.
USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol);

// A SELECT_CONFIGURATION URB with one interface record per list entry (up to the first entry
// without descriptor); each entry's Interface points at its record. Null when out of memory.
URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor,
                                       USBD_INTERFACE_LIST_ENTRY* interfaceList);

void UsbBuildGetDescriptorRequest(URB* urb, USHORT length, UCHAR descriptorType, UCHAR index, USHORT languageId,
                                  PVOID transferBuffer, MDL* transferBufferMdl, ULONG transferBufferLength,
                                  URB* link);
void UsbBuildVendorRequest(URB* urb, USHORT function, USHORT length, ULONG transferFlags, UCHAR reservedBits,
                           UCHAR request, USHORT value, USHORT index, PVOID transferBuffer, MDL* transferBufferMdl,
                           ULONG transferBufferLength, URB* link);
void UsbBuildInterruptOrBulkTransferRequest(URB* urb, USHORT length, USBD_PIPE_HANDLE pipeHandle,
                                            PVOID transferBuffer, MDL* transferBufferMdl,
                                            ULONG transferBufferLength, ULONG transferFlags, URB* link);
void UsbBuildSelectConfigurationRequest(URB* urb, USHORT length, USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor);
void UsbBuildFeatureRequest(URB* urb, USHORT function, USHORT featureSelector, USHORT index, URB* link);
