// USB descriptors and the setup packet as they travel on the wire (USB 2.0 chapter 9, USB Audio
// Device Class 1.0). Little-endian, packed; every record checks its size against the wire length.
#pragma once

#include "platform/win32/Types.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Standard request codes (bRequest).
inline constexpr UCHAR USB_REQUEST_GET_STATUS = 0x00;
inline constexpr UCHAR USB_REQUEST_CLEAR_FEATURE = 0x01;
inline constexpr UCHAR USB_REQUEST_SET_FEATURE = 0x03;
inline constexpr UCHAR USB_REQUEST_SET_ADDRESS = 0x05;
inline constexpr UCHAR USB_REQUEST_GET_DESCRIPTOR = 0x06;
inline constexpr UCHAR USB_REQUEST_SET_DESCRIPTOR = 0x07;
inline constexpr UCHAR USB_REQUEST_GET_CONFIGURATION = 0x08;
inline constexpr UCHAR USB_REQUEST_SET_CONFIGURATION = 0x09;
inline constexpr UCHAR USB_REQUEST_GET_INTERFACE = 0x0A;
inline constexpr UCHAR USB_REQUEST_SET_INTERFACE = 0x0B;
inline constexpr UCHAR USB_REQUEST_SYNC_FRAME = 0x0C;

// Descriptor types.
inline constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 0x01;
inline constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 0x02;
inline constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 0x03;
inline constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 0x04;
inline constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 0x05;
inline constexpr UCHAR USB_DEVICE_QUALIFIER_DESCRIPTOR_TYPE = 0x06;
inline constexpr UCHAR USB_INTERFACE_ASSOCIATION_DESCRIPTOR_TYPE = 0x0B;
inline constexpr UCHAR USB_HID_DESCRIPTOR_TYPE = 0x21;
// Class-specific types are the standard type plus 0x20: interface 0x04 becomes 0x24, endpoint 0x05
// becomes 0x25.
inline constexpr UCHAR USB_AUDIO_CS_INTERFACE = 0x24;
inline constexpr UCHAR USB_AUDIO_CS_ENDPOINT = 0x25;
inline constexpr UCHAR USB_HUB_DESCRIPTOR_TYPE = 0x29;

// Feature selectors.
inline constexpr USHORT USB_FEATURE_ENDPOINT_STALL = 0x0000;
// Selectors are read together with the recipient: this one is sent to the device, the stall
// selector to an endpoint.
inline constexpr USHORT USB_FEATURE_REMOTE_WAKEUP = 0x0001;

// bmAttributes of an endpoint: transfer type in bits 0-1, synchronisation in bits 2-3.
inline constexpr UCHAR USB_ENDPOINT_TYPE_MASK = 0x03;
inline constexpr UCHAR USB_ENDPOINT_TYPE_CONTROL = 0x00;
inline constexpr UCHAR USB_ENDPOINT_TYPE_ISOCHRONOUS = 0x01;
inline constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 0x02;
inline constexpr UCHAR USB_ENDPOINT_TYPE_INTERRUPT = 0x03;
// Applies to bEndpointAddress, not to bmAttributes: 0x81 is IN endpoint 1, 0x01 is OUT endpoint 1.
inline constexpr UCHAR USB_ENDPOINT_DIRECTION_MASK = 0x80;

// Device classes.
inline constexpr UCHAR USB_DEVICE_CLASS_AUDIO = 0x01;
inline constexpr UCHAR USB_DEVICE_CLASS_HUMAN_INTERFACE = 0x03;
inline constexpr UCHAR USB_DEVICE_CLASS_HUB = 0x09;
inline constexpr UCHAR USB_DEVICE_CLASS_VENDOR_SPECIFIC = 0xFF;

// bmRequestType parts.
inline constexpr UCHAR BMREQUEST_HOST_TO_DEVICE = 0x00;
// Direction, type and recipient are combined with OR: a class request that reads from an interface
// is 0x80 | 0x20 | 0x01 = 0xA1. The parts that are zero cannot be tested with a mask.
inline constexpr UCHAR BMREQUEST_DEVICE_TO_HOST = 0x80;
inline constexpr UCHAR BMREQUEST_STANDARD = 0x00;
inline constexpr UCHAR BMREQUEST_CLASS = 0x20;
inline constexpr UCHAR BMREQUEST_VENDOR = 0x40;
inline constexpr UCHAR BMREQUEST_TO_DEVICE = 0x00;
inline constexpr UCHAR BMREQUEST_TO_INTERFACE = 0x01;
inline constexpr UCHAR BMREQUEST_TO_ENDPOINT = 0x02;
inline constexpr UCHAR BMREQUEST_TO_OTHER = 0x03;

// The first stage of every control transfer. wLength is the most the data stage may carry; zero
// means there is none. Reading the device descriptor is bmRequestType 0x80, bRequest 0x06, wValue
// 0x0100 (type in the high byte, index in the low), wIndex 0, wLength 18.
struct USB_DEFAULT_PIPE_SETUP_PACKET {
    UCHAR bmRequestType;
    UCHAR bRequest;
    USHORT wValue;
    USHORT wIndex;
    USHORT wLength;
};
static_assert(sizeof(USB_DEFAULT_PIPE_SETUP_PACKET) == 8);

struct USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    // This and the next two are string descriptor indexes; 0 means there is no such string.
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
};
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, idVendor) == 8);
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, bNumConfigurations) == 17);

// Head of a block that also holds the interface, endpoint and class descriptors; wTotalLength
// covers them all, bLength only these 9 bytes. Without the packing the struct would be padded to
// 10.
struct USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    // The value SET_CONFIGURATION carries, which is not the index used to fetch the descriptor. 0
    // stands for unconfigured.
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    // In units of 2 mA for USB 2.0: 50 means 100 mA.
    UCHAR MaxPower;
};
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);

// Appears once per alternate setting, so several can share one bInterfaceNumber. bNumEndpoints
// does not count endpoint 0.
struct USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
};
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);

struct USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    // Bits 0-10 are the packet size; at high speed bits 11-12 add transactions per microframe for
    // isochronous and interrupt endpoints. 0x1400 is 1024 bytes with 2 extra transactions, 3072
    // bytes in all.
    USHORT wMaxPacketSize;
    // For high-speed isochronous and interrupt endpoints the period is 2^(bInterval-1)
    // microframes: 4 gives 8, which is 1 ms.
    UCHAR bInterval;
};
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

// The audio class's endpoint descriptor: the standard one plus bRefresh and bSynchAddress.
struct USB_AUDIO_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    USHORT wMaxPacketSize;
    UCHAR bInterval;
    UCHAR bRefresh;
    UCHAR bSynchAddress;
};
// Two bytes longer than the standard record under the same descriptor type, so code that walks a
// configuration must step by bLength, not by sizeof.
static_assert(sizeof(USB_AUDIO_ENDPOINT_DESCRIPTOR) == 9);

// bLength includes these two bytes and the UTF-16 text after them: four characters give 2 + 8 =
// 10.
struct USB_STRING_DESCRIPTOR_HEADER {
    UCHAR bLength;
    UCHAR bDescriptorType;
};
static_assert(sizeof(USB_STRING_DESCRIPTOR_HEADER) == 2);

// Groups consecutive interfaces into one function: first 1 with count 2 covers interfaces 1 and 2.
struct USB_INTERFACE_ASSOCIATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bFirstInterface;
    UCHAR bInterfaceCount;
    UCHAR bFunctionClass;
    UCHAR bFunctionSubClass;
    UCHAR bFunctionProtocol;
    UCHAR iFunction;
};
static_assert(sizeof(USB_INTERFACE_ASSOCIATION_DESCRIPTOR) == 8);

// Hub class descriptor with room for up to 7 ports (one byte of DeviceRemovable and of the
// legacy PortPwrCtrlMask).
struct USB_HUB_DESCRIPTOR {
    UCHAR bDescriptorLength;
    UCHAR bDescriptorType;
    UCHAR bNumberOfPorts;
    // Lies at the odd offset 3, which only the packing makes possible.
    USHORT wHubCharacteristics;
    // In units of 2 ms: 50 means 100 ms.
    UCHAR bPowerOnToPowerGood;
    UCHAR bHubControlCurrent;
    UCHAR bRemoveAndPowerMask[64];
};
static_assert(sizeof(USB_HUB_DESCRIPTOR) == 71);
static_assert(offsetof(USB_HUB_DESCRIPTOR, bNumberOfPorts) == 2);

#pragma pack(pop)

// Audio class 1.0 codes used in class-specific descriptors and requests.
namespace usbaudio {
inline constexpr UCHAR SUBCLASS_AUDIOCONTROL = 0x01;
inline constexpr UCHAR SUBCLASS_AUDIOSTREAMING = 0x02;
inline constexpr UCHAR SUBCLASS_MIDISTREAMING = 0x03;

// Subtype values repeat between the groups: AC_HEADER, AS_GENERAL and MS_HEADER are all 0x01. The
// subclass of the interface they follow decides which is meant.
inline constexpr UCHAR AC_HEADER = 0x01;
inline constexpr UCHAR AC_INPUT_TERMINAL = 0x02;
inline constexpr UCHAR AC_OUTPUT_TERMINAL = 0x03;
inline constexpr UCHAR AS_GENERAL = 0x01;
inline constexpr UCHAR AS_FORMAT_TYPE = 0x02;
inline constexpr UCHAR FORMAT_TYPE_I = 0x01;
inline constexpr USHORT FORMAT_PCM = 0x0001;
inline constexpr UCHAR EP_GENERAL = 0x01;

inline constexpr UCHAR MS_HEADER = 0x01;
inline constexpr UCHAR MIDI_IN_JACK = 0x02;
inline constexpr UCHAR MIDI_OUT_JACK = 0x03;
inline constexpr UCHAR MS_GENERAL = 0x01;
inline constexpr UCHAR JACK_EMBEDDED = 0x01;
inline constexpr UCHAR JACK_EXTERNAL = 0x02;

inline constexpr UCHAR SET_CUR = 0x01;
// Bit 7 marks the GET form: 0x80 | SET_CUR.
inline constexpr UCHAR GET_CUR = 0x81;
inline constexpr UCHAR GET_MIN = 0x82;
inline constexpr UCHAR GET_MAX = 0x83;
inline constexpr UCHAR GET_RES = 0x84;
// Goes in the high byte of wValue with the endpoint address in wIndex. The rate is three bytes,
// low byte first: 48000 is 80 BB 00.
inline constexpr UCHAR SAMPLING_FREQ_CONTROL = 0x01;
}  // namespace usbaudio
