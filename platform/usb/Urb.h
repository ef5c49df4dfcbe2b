// USB request blocks (URBs) and the USBD records that a client driver hands to the USB stack, with
// the layouts of the 64-bit platform: the driver builds these in its own memory and sends them with
// IOCTL_INTERNAL_USB_SUBMIT_URB; the stack reads them and writes back status, lengths and handles.
#pragma once

#include "platform/usb/UsbDescriptors.h"
#include "platform/win32/Types.h"

#include <cstddef>
#include <cstdint>

using USBD_STATUS = LONG;
using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;

// ---- USBD status codes (URB header Status) ----
inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0x00000000;
// The top two bits are 01, so USBD_SUCCESS is true for this value as well. Code that needs to know
// whether a request has finished must compare with USBD_STATUS_PENDING itself.
inline constexpr USBD_STATUS USBD_STATUS_PENDING = 0x40000000;
// The halted state bit: a stalled endpoint reports this with the error code in the low bits; a
// stalled control request reports it alone.
inline constexpr USBD_STATUS USBD_STATUS_HALTED = static_cast<USBD_STATUS>(0xC0000000u);
// The literal does not fit a positive LONG, so these codes are built as unsigned and cast; the
// stored value is negative.
inline constexpr USBD_STATUS USBD_STATUS_CRC = static_cast<USBD_STATUS>(0xC0000001u);
inline constexpr USBD_STATUS USBD_STATUS_BTSTUFF = static_cast<USBD_STATUS>(0xC0000002u);
inline constexpr USBD_STATUS USBD_STATUS_DATA_TOGGLE_MISMATCH = static_cast<USBD_STATUS>(0xC0000003u);
// The halted bits with error code 4 in the low bits: 0xC0000000 | 0x4.
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = static_cast<USBD_STATUS>(0xC0000004u);
inline constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = static_cast<USBD_STATUS>(0xC0000005u);
inline constexpr USBD_STATUS USBD_STATUS_DATA_OVERRUN = static_cast<USBD_STATUS>(0xC0000008u);
inline constexpr USBD_STATUS USBD_STATUS_DATA_UNDERRUN = static_cast<USBD_STATUS>(0xC0000009u);
inline constexpr USBD_STATUS USBD_STATUS_BUFFER_OVERRUN = static_cast<USBD_STATUS>(0xC000000Cu);
inline constexpr USBD_STATUS USBD_STATUS_NOT_ACCESSED = static_cast<USBD_STATUS>(0xC000000Fu);
inline constexpr USBD_STATUS USBD_STATUS_XACT_ERROR = static_cast<USBD_STATUS>(0xC0000011u);
inline constexpr USBD_STATUS USBD_STATUS_BABBLE_DETECTED = static_cast<USBD_STATUS>(0xC0000012u);
inline constexpr USBD_STATUS USBD_STATUS_ENDPOINT_HALTED = static_cast<USBD_STATUS>(0xC0000030u);
// The codes that start with 0x8 have top bits 10 instead of 11: they are errors without the halted
// state. A test against the USBD_STATUS_HALTED bits has to compare both bits, since bit 31 alone
// is set here too.
inline constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = static_cast<USBD_STATUS>(0x80000200u);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = static_cast<USBD_STATUS>(0x80000300u);
inline constexpr USBD_STATUS USBD_STATUS_ERROR_BUSY = static_cast<USBD_STATUS>(0x80000400u);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = static_cast<USBD_STATUS>(0x80000600u);
inline constexpr USBD_STATUS USBD_STATUS_NO_BANDWIDTH = static_cast<USBD_STATUS>(0x80000700u);
inline constexpr USBD_STATUS USBD_STATUS_INTERNAL_HC_ERROR = static_cast<USBD_STATUS>(0x80000800u);
// Goes with USBD_SHORT_TRANSFER_OK: a transfer that ends early is an error only if the driver did
// not set that flag.
inline constexpr USBD_STATUS USBD_STATUS_ERROR_SHORT_TRANSFER = static_cast<USBD_STATUS>(0x80000900u);
inline constexpr USBD_STATUS USBD_STATUS_BAD_START_FRAME = static_cast<USBD_STATUS>(0xC0000A00u);
inline constexpr USBD_STATUS USBD_STATUS_ISOCH_REQUEST_FAILED = static_cast<USBD_STATUS>(0xC0000B00u);
inline constexpr USBD_STATUS USBD_STATUS_NOT_SUPPORTED = static_cast<USBD_STATUS>(0xC0000E00u);
inline constexpr USBD_STATUS USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR = static_cast<USBD_STATUS>(0xC0000F00u);
inline constexpr USBD_STATUS USBD_STATUS_INSUFFICIENT_RESOURCES = static_cast<USBD_STATUS>(0xC0001000u);
inline constexpr USBD_STATUS USBD_STATUS_SET_CONFIG_FAILED = static_cast<USBD_STATUS>(0xC0002000u);
inline constexpr USBD_STATUS USBD_STATUS_BUFFER_TOO_SMALL = static_cast<USBD_STATUS>(0xC0003000u);
inline constexpr USBD_STATUS USBD_STATUS_INTERFACE_NOT_FOUND = static_cast<USBD_STATUS>(0xC0004000u);
inline constexpr USBD_STATUS USBD_STATUS_TIMEOUT = static_cast<USBD_STATUS>(0xC0006000u);
inline constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = static_cast<USBD_STATUS>(0xC0007000u);
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = static_cast<USBD_STATUS>(0xC0010000u);
inline constexpr USBD_STATUS USBD_STATUS_ISO_NOT_ACCESSED_BY_HW = static_cast<USBD_STATUS>(0xC0020000u);
inline constexpr USBD_STATUS USBD_STATUS_ISO_NOT_ACCESSED_LATE = static_cast<USBD_STATUS>(0xC0050000u);

// Looks only at the top two bits: 0 is success and 1 is pending. The cast to ULONG matters:
// 0xC0000004 shifted as unsigned gives 3, but as a signed value it would give -1, which passes the
// "<= 1" test.
inline constexpr bool USBD_SUCCESS(USBD_STATUS s) { return static_cast<ULONG>(s) >> 30 <= 1; }
// Accepts the two states USBD_SUCCESS rejects, so exactly one of the pair is true for any status.
// For example 0x80000200 >> 30 is 2 and 0xC0000004 >> 30 is 3.
inline constexpr bool USBD_ERROR(USBD_STATUS s) { return static_cast<ULONG>(s) >> 30 == 3 || static_cast<ULONG>(s) >> 30 == 2; }

// ---- URB function codes ----
inline constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
inline constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
// Abort and the reset and clear-stall functions name only a pipe and use _URB_PIPE_REQUEST.
inline constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
inline constexpr USHORT URB_FUNCTION_GET_CURRENT_FRAME_NUMBER = 0x0007;
inline constexpr USHORT URB_FUNCTION_CONTROL_TRANSFER = 0x0008;
inline constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
inline constexpr USHORT URB_FUNCTION_ISOCH_TRANSFER = 0x000A;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
inline constexpr USHORT URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE = 0x000C;
inline constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_DEVICE = 0x000D;
inline constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_INTERFACE = 0x000E;
inline constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_ENDPOINT = 0x000F;
inline constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE = 0x0010;
inline constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE = 0x0011;
inline constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT = 0x0012;
inline constexpr USHORT URB_FUNCTION_GET_STATUS_FROM_DEVICE = 0x0013;
inline constexpr USHORT URB_FUNCTION_GET_STATUS_FROM_INTERFACE = 0x0014;
inline constexpr USHORT URB_FUNCTION_GET_STATUS_FROM_ENDPOINT = 0x0015;
// For vendor and class requests the recipient (device, interface, endpoint or other) is part of
// the function code; the request record has no field of its own for it.
inline constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;
inline constexpr USHORT URB_FUNCTION_VENDOR_INTERFACE = 0x0018;
inline constexpr USHORT URB_FUNCTION_VENDOR_ENDPOINT = 0x0019;
inline constexpr USHORT URB_FUNCTION_CLASS_DEVICE = 0x001A;
inline constexpr USHORT URB_FUNCTION_CLASS_INTERFACE = 0x001B;
inline constexpr USHORT URB_FUNCTION_CLASS_ENDPOINT = 0x001C;
inline constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;
inline constexpr USHORT URB_FUNCTION_CLASS_OTHER = 0x001F;
inline constexpr USHORT URB_FUNCTION_VENDOR_OTHER = 0x0020;
inline constexpr USHORT URB_FUNCTION_GET_STATUS_FROM_OTHER = 0x0021;
inline constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_OTHER = 0x0022;
inline constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_OTHER = 0x0023;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT = 0x0024;
inline constexpr USHORT URB_FUNCTION_GET_CONFIGURATION = 0x0026;
inline constexpr USHORT URB_FUNCTION_GET_INTERFACE = 0x0027;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE = 0x0028;
inline constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE = 0x0030;
inline constexpr USHORT URB_FUNCTION_SYNC_CLEAR_STALL = 0x0031;
// The same value as the line it refers to, so a switch cannot have a case for both names.
inline constexpr USHORT URB_FUNCTION_RESET_PIPE = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;

// ---- Transfer flags ----
inline constexpr ULONG USBD_TRANSFER_DIRECTION_OUT = 0x0;
// Direction is bit 0 alone. OUT is zero and cannot be found with a mask, so test for this bit and
// take its absence as OUT.
inline constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 0x1;
// The flags are separate bits and are combined with OR: an IN transfer that may end early carries
// 0x1 | 0x2 = 0x3.
inline constexpr ULONG USBD_SHORT_TRANSFER_OK = 0x2;
// With this flag the stack picks the start frame itself and the driver's StartFrame is not a
// request.
inline constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 0x4;
inline constexpr ULONG USBD_DEFAULT_PIPE_TRANSFER = 0x8;

// Largest start-frame distance into the future an isochronous request may ask for.
inline constexpr ULONG USBD_ISO_START_FRAME_RANGE = 1024;

// The order gives the values 0 to 3, the same as the transfer type in bits 0-1 of an endpoint's
// bmAttributes, so it must not change. The fixed 32-bit type keeps PipeType at four bytes in
// USBD_PIPE_INFORMATION.
enum USBD_PIPE_TYPE : int32_t { UsbdPipeTypeControl, UsbdPipeTypeIsochronous, UsbdPipeTypeBulk, UsbdPipeTypeInterrupt };

// The records hold only pointers to it, so a declaration is enough here.
struct MDL;

// Stops the build when a record's size drifts from the one drivers are built with. It cannot see
// two fields of equal size change places, which is why some records also check an offset.
// Undefined again near the end of this header.
#define USBD_URB_LAYOUT(type, size) static_assert(sizeof(type) == (size), #type " layout")

// Starts every URB record at offset 0, so Function can be read through it before the record type
// is known. The fields end at byte 20; the pointer's alignment pads the record to 24, and the next
// field of each record starts there.
struct _URB_HEADER {
    // Bytes of the whole URB, including interface records or packets that run past the declared
    // struct. Being 16 bits wide, it can state at most 65535.
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};
USBD_URB_LAYOUT(_URB_HEADER, 24);

// Eight pointers, 64 bytes, that fill offsets 64 to 127 of the transfer and control records.
// Shrinking it would move the fields that follow, such as SetupPacket at 128.
struct _URB_HCD_AREA {
    PVOID Reserved8[8];
};

// One endpoint of a selected interface. PipeHandle is the value the driver puts in later transfer
// and pipe requests, so it must stay meaningful to the stack for as long as the interface setting
// is selected.
struct USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};
USBD_URB_LAYOUT(USBD_PIPE_INFORMATION, 24);

// A record of variable length: Pipes is declared with one element, but NumberOfPipes elements
// follow in memory. With no pipes the record is 24 bytes, shorter than sizeof, so it must not be
// copied as a whole struct.
struct USBD_INTERFACE_INFORMATION {
    USHORT Length;  // of this record with all its pipes
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
};
USBD_URB_LAYOUT(USBD_INTERFACE_INFORMATION, 48);
// NumberOfPipes ends at byte 20 and four bytes of padding follow, because a pipe record holds a
// pointer and needs 8-byte alignment.
static_assert(offsetof(USBD_INTERFACE_INFORMATION, Pipes) == 24);

// Length of an interface record with n pipes.
inline constexpr USHORT usbdInterfaceInformationLength(ULONG pipes) {
    // Counts from the offset of Pipes because sizeof already includes one pipe: 0 pipes give 24, 1
    // gives 48, 2 give 72. The result is cut to 16 bits, so it is right only up to 2729 pipes.
    return static_cast<USHORT>(offsetof(USBD_INTERFACE_INFORMATION, Pipes) + sizeof(USBD_PIPE_INFORMATION) * pipes);
}

// Selects a configuration and carries one interface record for each interface the driver wants.
// Only the first is declared. The next starts Interface.Length bytes further on: after a first
// record with 2 pipes (72 bytes) it is at offset 40 + 72 = 112. The URB's end comes from
// Hdr.Length, not from sizeof.
struct _URB_SELECT_CONFIGURATION {
    _URB_HEADER Hdr;
    USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor;  // null: unconfigure
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;  // first of the interface records, back to back
};
static_assert(offsetof(_URB_SELECT_CONFIGURATION, Interface) == 40);

// Holds a single interface record, naming the interface and the alternate setting to switch to.
// There is no descriptor pointer, so Interface starts at 32 here and at 40 in the configuration
// request; the two cannot be read through each other.
struct _URB_SELECT_INTERFACE {
    _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};
static_assert(offsetof(_URB_SELECT_INTERFACE, Interface) == 32);

// The fields end at byte 36 and alignment pads the record to 40.
struct _URB_PIPE_REQUEST {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};
USBD_URB_LAYOUT(_URB_PIPE_REQUEST, 40);

// The driver sends only the header; FrameNumber is the answer.
struct _URB_GET_CURRENT_FRAME_NUMBER {
    _URB_HEADER Hdr;
    ULONG FrameNumber;
};
USBD_URB_LAYOUT(_URB_GET_CURRENT_FRAME_NUMBER, 32);

// From the header to hca this record matches the bulk and isochronous ones, with the buffer fields
// at the same offsets. The setup packet follows at 128.
struct _URB_CONTROL_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;  // null with USBD_DEFAULT_PIPE_TRANSFER
    ULONG TransferFlags;
    // Holds the size of the buffer on submission and the number of bytes moved on completion, so a
    // driver that reuses the URB must set it again.
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    // Used only when TransferBuffer is null; transferBuffer() makes that choice.
    MDL* TransferBufferMDL;
    void* UrbLink;
    _URB_HCD_AREA hca;
    // The eight bytes as sent on the wire, the size of USB_DEFAULT_PIPE_SETUP_PACKET.
    UCHAR SetupPacket[8];
};
USBD_URB_LAYOUT(_URB_CONTROL_TRANSFER, 136);

// One record for both transfer kinds: the pipe behind PipeHandle tells which it is. It ends where
// the control record has its setup packet, at byte 128.
struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    void* UrbLink;
    _URB_HCD_AREA hca;
};
USBD_URB_LAYOUT(_URB_BULK_OR_INTERRUPT_TRANSFER, 128);
// TransferFlags and TransferBufferLength are both ULONG, so swapping them would pass the size
// check; this offset catches it.
static_assert(offsetof(_URB_BULK_OR_INTERRUPT_TRANSFER, TransferBufferLength) == 36);

// One packet of an isochronous transfer. Offset counts from the start of the transfer buffer, and
// each packet has its own Status, so one can fail while the others arrive.
struct USBD_ISO_PACKET_DESCRIPTOR {
    ULONG Offset;
    ULONG Length;  // IN: bytes received
    USBD_STATUS Status;
};
USBD_URB_LAYOUT(USBD_ISO_PACKET_DESCRIPTOR, 12);

// The bulk layout up to byte 128, then the frame and packet fields. IsoPacket is declared with one
// element, but NumberOfPackets elements follow, so the URB must be at least
// isochUrbLength(NumberOfPackets) bytes long.
struct _URB_ISOCH_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    void* UrbLink;
    _URB_HCD_AREA hca;
    ULONG StartFrame;
    ULONG NumberOfPackets;
    // Number of packets that completed with an error; their own Status fields say which.
    ULONG ErrorCount;
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};
static_assert(offsetof(_URB_ISOCH_TRANSFER, StartFrame) == 128);
// Three ULONGs after 128 give 140. That is no multiple of 8, which is fine because a packet
// descriptor needs only 4-byte alignment.
static_assert(offsetof(_URB_ISOCH_TRANSFER, IsoPacket) == 140);

// Smallest URB length that holds n packets.
inline constexpr ULONG isochUrbLength(ULONG packets) {
    // One packet gives 140 + 12 = 152, eight give 140 + 96 = 236. The header's Length has 16 bits,
    // so the largest count it can describe is 5449 packets (65528 bytes).
    return static_cast<ULONG>(offsetof(_URB_ISOCH_TRANSFER, IsoPacket) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * packets);
}

// The last eight bytes lie where SetupPacket lies in _URB_CONTROL_TRANSFER, and each field has the
// place of its setup counterpart: Index and DescriptorType are the low and high byte of wValue,
// LanguageId is wIndex. The reserved fields cover the parts that follow from the function code and
// the buffer length.
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    void* UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};
USBD_URB_LAYOUT(_URB_CONTROL_DESCRIPTOR_REQUEST, 136);

// Index is at offset 132, the place of wIndex in a setup packet. The reserved bytes before it
// stand where the request type, request and wValue would be.
struct _URB_CONTROL_GET_STATUS_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    void* UrbLink;
    _URB_HCD_AREA hca;
    UCHAR Reserved1[4];
    USHORT Index;
    USHORT Reserved2;
};
USBD_URB_LAYOUT(_URB_CONTROL_GET_STATUS_REQUEST, 136);

// A feature request has no data stage, so the fields that hold length, buffer and MDL in the other
// control records are reserved. They still take up their space, which keeps FeatureSelector at 130
// (wValue) and Index at 132 (wIndex).
struct _URB_CONTROL_FEATURE_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved2;
    ULONG Reserved3;
    PVOID Reserved4;
    MDL* Reserved5;
    void* UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved0;
    USHORT FeatureSelector;
    USHORT Index;
    USHORT Reserved1;
};
USBD_URB_LAYOUT(_URB_CONTROL_FEATURE_REQUEST, 136);

// The only named control request here, apart from the raw control transfer, with TransferFlags: a
// vendor or class request can go either way, so the driver has to state the direction.
struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    void* UrbLink;
    _URB_HCD_AREA hca;
    UCHAR RequestTypeReservedBits;
    // Together with Value and Index these are the setup packet's bRequest, wValue and wIndex. The
    // request type byte follows from the function code and direction:
    // URB_FUNCTION_VENDOR_INTERFACE with an IN transfer is 0x80 | 0x40 | 0x01 = 0xC1.
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};
USBD_URB_LAYOUT(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST, 136);
static_assert(offsetof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST, Request) == 129);

// The request takes no parameters, so all eight bytes after hca are reserved and the answer goes
// to the transfer buffer.
struct _URB_CONTROL_GET_CONFIGURATION_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    void* UrbLink;
    _URB_HCD_AREA hca;
    UCHAR Reserved1[8];
};
USBD_URB_LAYOUT(_URB_CONTROL_GET_CONFIGURATION_REQUEST, 136);

// Read UrbHeader.Function first and use the member that belongs to it. The driver may allocate
// only the record it needs, for example 40 bytes for a pipe request, while the union is as large
// as its biggest member (152). Copying a whole URB by value can therefore read past the driver's
// memory; work through the pointer instead.
union URB {
    _URB_HEADER UrbHeader;
    _URB_SELECT_INTERFACE UrbSelectInterface;
    _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    _URB_PIPE_REQUEST UrbPipeRequest;
    _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
    _URB_CONTROL_TRANSFER UrbControlTransfer;
    _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
    _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    _URB_CONTROL_GET_STATUS_REQUEST UrbControlGetStatusRequest;
    _URB_CONTROL_FEATURE_REQUEST UrbControlFeatureRequest;
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    _URB_CONTROL_GET_CONFIGURATION_REQUEST UrbControlGetConfigurationRequest;
};
using PURB = URB*;

// ---- Internal I/O controls of the hub driver (METHOD_NEITHER, FILE_DEVICE_USB) ----
inline constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = 0x00220003;
// The codes hold the device type 0x22 in the upper half, the function number from bit 2 and the
// method 3 in bits 0-1: 0x07 is function 1, 0x13 function 4 and 0x1F function 7.
inline constexpr ULONG IOCTL_INTERNAL_USB_RESET_PORT = 0x00220007;
inline constexpr ULONG IOCTL_INTERNAL_USB_GET_PORT_STATUS = 0x00220013;
inline constexpr ULONG IOCTL_INTERNAL_USB_CYCLE_PORT = 0x0022001F;

// Port status bits answered by IOCTL_INTERNAL_USB_GET_PORT_STATUS.
inline constexpr ULONG USBD_PORT_ENABLED = 0x00000001;
// A separate bit from USBD_PORT_ENABLED: a connected port that is enabled answers 0x3, one that is
// not enabled 0x2.
inline constexpr ULONG USBD_PORT_CONNECTED = 0x00000002;

// ---- Bus interface (IRP_MN_QUERY_INTERFACE with USB_BUS_INTERFACE_USBDI_GUID) ----
struct USBD_VERSION_INFORMATION {
    ULONG USBDI_Version;
    ULONG Supported_USB_Version;
};

using PINTERFACE_REFERENCE_ROUTINE = void (*)(PVOID Context);
using PUSB_BUSIFFN_GETUSBDI_VERSION = void (*)(PVOID BusContext, USBD_VERSION_INFORMATION* VersionInformation,
                                                ULONG* HcdCapabilities);
using PUSB_BUSIFFN_QUERY_BUS_TIME = LONG (*)(PVOID BusContext, ULONG* CurrentUsbFrame);
using PUSB_BUSIFFN_SUBMIT_ISO_OUT_URB = LONG (*)(PVOID BusContext, URB* Urb);
using PUSB_BUSIFFN_QUERY_BUS_INFORMATION = LONG (*)(PVOID BusContext, ULONG Level, PVOID BusInformationBuffer,
                                                    ULONG* BusInformationBufferLength,
                                                    ULONG* BusInformationActualLength);
using PUSB_BUSIFFN_IS_DEVICE_HIGH_SPEED = BOOLEAN (*)(PVOID BusContext);

inline constexpr USHORT USB_BUSIF_USBDI_VERSION_0 = 0x0000;
// Version 1 adds IsDeviceHighSpeed, so the table grows from 72 to 80 bytes. A caller that asks for
// version 0 may have room for only 72.
inline constexpr USHORT USB_BUSIF_USBDI_VERSION_1 = 0x0001;

// The version answered by GetUSBDIVersion: USBDI of the USB 2.0 stack, USB 2.0 controller.
inline constexpr ULONG USBDI_VERSION = 0x00000600;
// Binary-coded decimal: 0x0200 reads as 2.00.
inline constexpr ULONG USB_SUPPORTED_VERSION_2_0 = 0x00000200;

// A table of functions the driver calls directly, without an IRP. Size and Version are followed by
// four bytes of padding, then eight pointers: 8 + 64 = 72.
struct USB_BUS_INTERFACE_USBDI_V0 {
    USHORT Size;
    USHORT Version;
    // Passed to the two reference routines; the bus functions take BusContext instead.
    PVOID Context;
    PINTERFACE_REFERENCE_ROUTINE InterfaceReference;
    PINTERFACE_REFERENCE_ROUTINE InterfaceDereference;
    PVOID BusContext;
    PUSB_BUSIFFN_GETUSBDI_VERSION GetUSBDIVersion;
    PUSB_BUSIFFN_QUERY_BUS_TIME QueryBusTime;
    PUSB_BUSIFFN_SUBMIT_ISO_OUT_URB SubmitIsoOutUrb;
    PUSB_BUSIFFN_QUERY_BUS_INFORMATION QueryBusInformation;
};
USBD_URB_LAYOUT(USB_BUS_INTERFACE_USBDI_V0, 72);

// Repeats the version 0 fields in the same order and adds one at the end, so its first 72 bytes
// can be read as the older table. A change to the shared part must be made in both structs.
struct USB_BUS_INTERFACE_USBDI_V1 {
    USHORT Size;
    USHORT Version;
    PVOID Context;
    PINTERFACE_REFERENCE_ROUTINE InterfaceReference;
    PINTERFACE_REFERENCE_ROUTINE InterfaceDereference;
    PVOID BusContext;
    PUSB_BUSIFFN_GETUSBDI_VERSION GetUSBDIVersion;
    PUSB_BUSIFFN_QUERY_BUS_TIME QueryBusTime;
    PUSB_BUSIFFN_SUBMIT_ISO_OUT_URB SubmitIsoOutUrb;
    PUSB_BUSIFFN_QUERY_BUS_INFORMATION QueryBusInformation;
    PUSB_BUSIFFN_IS_DEVICE_HIGH_SPEED IsDeviceHighSpeed;
};
USBD_URB_LAYOUT(USB_BUS_INTERFACE_USBDI_V1, 80);

// {B1A96A13-3DE0-4574-9B01-C08FEAB318D6}
struct UsbGuid {
    // The first three groups of a GUID's text are numbers, stored in the machine's byte order. The
    // last two groups are plain bytes in reading order, so "9B01" becomes 0x9B, 0x01 at the start
    // of Data4.
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
inline constexpr UsbGuid USB_BUS_INTERFACE_USBDI_GUID_VALUE = {
    0xB1A96A13, 0x3DE0, 0x4574, {0x9B, 0x01, 0xC0, 0x8F, 0xEA, 0xB3, 0x18, 0xD6}};
// {F18A0E88-C30C-11D0-8815-00A0C906BED8}: the device interface class of hubs seen from user mode.
inline constexpr UsbGuid GUID_DEVINTERFACE_USB_HUB_VALUE = {
    0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};

#undef USBD_URB_LAYOUT

// NTSTATUS values the stack answers with, for code that does not see the kernel's own list.
namespace platform::usb {
using NtStatus = int32_t;
namespace nt {
inline constexpr NtStatus Success = 0x00000000;
// Positive, so a test for "not negative" counts it as success. Code that must wait for completion
// has to compare with it explicitly.
inline constexpr NtStatus Pending = 0x00000103;
// The same number as USBD_STATUS_CRC. Both status types are plain 32-bit integers, so the compiler
// does not notice when one is used for the other; convert between them on purpose.
inline constexpr NtStatus Unsuccessful = static_cast<NtStatus>(0xC0000001u);
inline constexpr NtStatus InvalidParameter = static_cast<NtStatus>(0xC000000Du);
inline constexpr NtStatus NoSuchDevice = static_cast<NtStatus>(0xC000000Eu);
inline constexpr NtStatus InvalidDeviceRequest = static_cast<NtStatus>(0xC0000010u);
inline constexpr NtStatus NotSupported = static_cast<NtStatus>(0xC00000BBu);
inline constexpr NtStatus InsufficientResources = static_cast<NtStatus>(0xC000009Au);
inline constexpr NtStatus DeviceDataError = static_cast<NtStatus>(0xC000009Cu);
inline constexpr NtStatus DeviceNotConnected = static_cast<NtStatus>(0xC000009Du);
inline constexpr NtStatus IoDeviceError = static_cast<NtStatus>(0xC0000185u);
inline constexpr NtStatus Cancelled = static_cast<NtStatus>(0xC0000120u);
inline constexpr NtStatus BufferTooSmall = static_cast<NtStatus>(0xC0000023u);
}  // namespace nt
}  // namespace platform::usb
