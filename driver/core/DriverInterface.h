// Records that cross between the OrvixUSB driver and its user-mode clients. Header only, with no
// dependency on the kernel stand-in: the driver and the user-mode client both include it.
// All multi-byte fields are little-endian; every record is laid out naturally (no packing), and the
// static_asserts pin sizes and offsets.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Versions, device interface and file kinds

constexpr uint32_t kInterfaceVersion = 2096600; // 2.9.66.0 in decimal groups
constexpr uint32_t kDriverVersion = 0x02094200; // bytes 2, 9, 66, 0
constexpr const char* kHVDeviceInterfaceGuid = "{8002DBFF-C173-4BFF-80BE-6815D7E13071}";

enum DriverFileKind : uint32_t {
    kFileKindNone = 0,
    kFileKindSharedMemory = 1,   // no suffix
    kFileKindAsio = 2,           // "\IO_ASIO"
    kFileKindSingleInstance = 3, // "\IO_SINGLE_INSTANCE"
    kFileKindControl = 4,        // "\CONTROL"
    kFileKindFirmwareUpdate = 5, // "\FW_UPDATE"
};
constexpr const char* kFileSuffixAsio = "\\IO_ASIO";
constexpr const char* kFileSuffixSingleInstance = "\\IO_SINGLE_INSTANCE";
constexpr const char* kFileSuffixControl = "\\CONTROL";
constexpr const char* kFileSuffixFirmwareUpdate = "\\FW_UPDATE";

// ---------------------------------------------------------------------------------------------
// I/O-control codes: device type 0x22, METHOD_BUFFERED, any access: 0x220000 + 4 x function.

constexpr uint32_t hvIoctlCode(uint32_t function) {
    return 0x220000u + 4u * function;
}

enum HVIOCTL : uint32_t {
    HVIOCTL_GET_MANUFACTURER_STRING = hvIoctlCode(0),
    HVIOCTL_GET_PRODUCT_STRING = hvIoctlCode(1),
    HVIOCTL_STD_VENDOR_REQUEST = hvIoctlCode(2),
    HVIOCTL_GET_DESCRIPTOR_DUMP = hvIoctlCode(3),
    HVIOCTL_GENERIC_REQUEST = hvIoctlCode(4),
    HVIOCTL_GET_DEVICE_SETTINGS = hvIoctlCode(5),
    HVIOCTL_QUEUE_DPC = hvIoctlCode(6),
    HVIOCTL_RESET_DEVICE = hvIoctlCode(7),
    HVIOCTL_SET_CURRENT_CONFIG = hvIoctlCode(9),
    HVIOCTL_READ_MIXER_DATA = hvIoctlCode(10),
    HVIOCTL_WRITE_MIXER_DATA = hvIoctlCode(11),
    HVIOCTL_STREAM_CONTROL = hvIoctlCode(12),
    HVIOCTL_GET_NOTIFICATION = hvIoctlCode(14),
    HVIOCTL_GET_INTERFACE_VERSION = hvIoctlCode(19),
    HVIOCTL_SET_DEVICE_MIXER = hvIoctlCode(25),
    HVIOCTL_GET_DEVICE_MIXER = hvIoctlCode(26),
    HVIOCTL_REPORT_HUB_PORT = hvIoctlCode(28),
    HVIOCTL_DATAPIPE_GET_IN_PACKET_SIZE = hvIoctlCode(31),
    HVIOCTL_DATAPIPE_GET_OUT_PACKET_SIZE = hvIoctlCode(32),
    HVIOCTL_DATAPIPE_WRITE = hvIoctlCode(33),
    HVIOCTL_DATAPIPE_ATTACH_READER = hvIoctlCode(34),
    HVIOCTL_DATAPIPE_REARM_READ = hvIoctlCode(35),
    HVIOCTL_DATAPIPE_DETACH_READER = hvIoctlCode(36),
    HVIOCTL_DATAPIPE_RESUME_READ = hvIoctlCode(55),
    HVIOCTL_HALT_DEVICE = hvIoctlCode(37),
    HVIOCTL_GET_DEVICE_DESCRIPTOR = hvIoctlCode(38),
    HVIOCTL_GET_HIGH_SPEED = hvIoctlCode(39),
    HVIOCTL_RECONFIGURE_DEVICE = hvIoctlCode(40),
    HVIOCTL_GET_DRIVER_VERSION = hvIoctlCode(41),
    HVIOCTL_DATAPIPE_GET_FIFO_STATUS = hvIoctlCode(42),
    HVIOCTL_DATAPIPE_RESET = hvIoctlCode(43),
    HVIOCTL_SET_CLIENT_PROCESS_ID = hvIoctlCode(44),
    HVIOCTL_COUNT_PROCESS_CLIENTS = hvIoctlCode(45),
    HVIOCTL_GET_CLIENT_COUNT = hvIoctlCode(46),
    HVIOCTL_READ_INTERRUPT_IN = hvIoctlCode(47),
    HVIOCTL_MIDI_WRITE = hvIoctlCode(48),
    HVIOCTL_SET_SERIAL_VOLUME_PARAMS = hvIoctlCode(49),
    HVIOCTL_GET_SERIAL_VOLUME_PARAMS = hvIoctlCode(50),
    HVIOCTL_GET_LEVELS = hvIoctlCode(51),
    HVIOCTL_EPT_COMMAND = hvIoctlCode(52),
    HVIOCTL_EPT_FILE_COMMAND = hvIoctlCode(53),
    HVIOCTL_IoInvalidateDeviceRelations = hvIoctlCode(56),
    HVIOCTL_REGISTER_APC_BS = hvIoctlCode(57),
    HVIOCTL_REGISTER_APC_Notify = hvIoctlCode(58),
    HVIOCTL_LEVELINFOEX_ATTACH = hvIoctlCode(59),
    HVIOCTL_LEVELINFOEX_DETACH = hvIoctlCode(60),
    HVIOCTL_GET_LEVELINFOEX = hvIoctlCode(61),
    HVIOCTL_GET_LEVELINFOEX_TIMING = hvIoctlCode(62),
    HVIOCTL_WRITE_USER_FLASH = hvIoctlCode(63),
    HVIOCTL_READ_USER_FLASH = hvIoctlCode(64),
};
static_assert(HVIOCTL_GET_DESCRIPTOR_DUMP == 0x22000C && HVIOCTL_STREAM_CONTROL == 0x220030);
static_assert(HVIOCTL_EPT_COMMAND == 0x2200D0 && HVIOCTL_READ_USER_FLASH == 0x220100);

// Notification bits a file collects (answer of HnIOCTL kind 2 / HVIOCTL_GET_NOTIFICATION).
enum DriverNotification : uint32_t {
    kNotifyStreamStarted = 1,       // value: sample rate
    kNotifyStreamBroken = 2,        // value: 0
    kNotifyChannelModeChanged = 4,  // TEAC
    kNotifyPerformanceMode = 8,     // value: the new mode
    kNotifyDeviceMixerChanged = 16, // value: 0
    kNotifyOpenControlPanel = 0x1000,
    kNotifySwitchStateRead = 0x2000,
};

// ---------------------------------------------------------------------------------------------
// Generic request and vendor requests

struct HnIOCTL {
    uint32_t mSize; // must be 24
    uint32_t mKind; // 1 map the shared block, 2 read and clear the notification
    uint32_t mParam1;
    uint32_t mParam2;
    uint64_t mResult;
};
static_assert(sizeof(HnIOCTL) == 24 && offsetof(HnIOCTL, mResult) == 16);
constexpr uint32_t kHnIoctlMapSharedBlock = 1;
constexpr uint32_t kHnIoctlGetNotification = 2;

struct VENDOR_OR_CLASS_REQUEST {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength; // not read: the data length is the buffer length - 8
    // data follows
};
static_assert(sizeof(VENDOR_OR_CLASS_REQUEST) == 8 && offsetof(VENDOR_OR_CLASS_REQUEST, wIndex) == 4);

struct WakeupRegistration {
    uint64_t context;     // non-zero: APC mode
    uint64_t thread;      // client thread handle
    uint64_t eventOrProc; // APC routine or event handle
};
static_assert(sizeof(WakeupRegistration) == 24);

// HVIOCTL_GET_NOTIFICATION: the file's notification, read and cleared.
struct NotificationReply {
    uint32_t bits; // DriverNotification
    uint32_t value;
};
static_assert(sizeof(NotificationReply) == 8);

// HVIOCTL_DATAPIPE_GET_FIFO_STATUS.
struct DataPipeFifoStatus {
    int32_t queued;
    int32_t free;
};
static_assert(sizeof(DataPipeFifoStatus) == 8);

// HVIOCTL_READ_INTERRUPT_IN: the status of one interrupt IN transfer and its data.
struct InterruptInReply {
    int32_t status; // NTSTATUS; 0xC0000120 when cancelled
    uint8_t data[4];
};
static_assert(sizeof(InterruptInReply) == 8);

// HVIOCTL_GET_LEVELS: the top byte of each channel's peak.
struct LevelsReply {
    uint8_t in[32];
    uint8_t out[32];
};
static_assert(sizeof(LevelsReply) == 64);

// HVIOCTL_GET_LEVELINFOEX and, followed by the extended record, HVIOCTL_GET_LEVELINFOEX_TIMING.
struct LevelInfoEx {
    uint32_t peakIn[32];
    uint32_t peakOut[32];
};
static_assert(sizeof(LevelInfoEx) == 256);
struct LevelInfoExTiming {
    LevelInfoEx levels;
    uint8_t record[64];
};
static_assert(sizeof(LevelInfoExTiming) == 320 && offsetof(LevelInfoExTiming, record) == 256);

struct PropertyCommand {
    uint32_t command;
    uint8_t payload[256];
};
static_assert(sizeof(PropertyCommand) == 260 && offsetof(PropertyCommand, payload) == 4);

// HVIOCTL_GET_SERIAL_VOLUME_PARAMS / HVIOCTL_SET_SERIAL_VOLUME_PARAMS: the volume and mute settings
// of a device programmed through serial control words. Mutes: non-zero = muted; volumes 0..127.
struct SerialVolumeSettings {
    uint32_t size; // 44
    uint32_t type; // 1
    uint32_t port; // low 5 bits go into every control byte
    uint32_t muteLIn;
    uint32_t muteRIn;
    uint32_t muteLOut;
    uint32_t muteROut;
    uint32_t volumeLIn;
    uint32_t volumeRIn;
    uint32_t volumeLOut;
    uint32_t volumeROut;
};
static_assert(sizeof(SerialVolumeSettings) == 44 && offsetof(SerialVolumeSettings, port) == 8);
static_assert(offsetof(SerialVolumeSettings, muteLIn) == 12 && offsetof(SerialVolumeSettings, muteROut) == 24);
static_assert(offsetof(SerialVolumeSettings, volumeLIn) == 28 &&
              offsetof(SerialVolumeSettings, volumeROut) == 40);
constexpr uint32_t kSerialVolumeSettingsType = 1;

// ---------------------------------------------------------------------------------------------
// Shared audio ring

constexpr uint32_t kAudioSMMaxSamples = 131072;

struct AudioSMTiming {
    uint32_t referenceFrame;
    uint32_t reserved0;
    uint64_t referenceTime;
    uint64_t reserved1;
    int64_t timeSpan;
    int64_t frameSpan; // 0: record not set
};
static_assert(sizeof(AudioSMTiming) == 40 && offsetof(AudioSMTiming, timeSpan) == 24);

// Copy routine handed to AudioSM::read: (destination, source, number of 32-bit samples).
using AudioSMCopyRoutine = uint32_t (*)(int32_t* destination, const int32_t* source, uint32_t samples);

struct AudioSM {
    int32_t samples[kAudioSMMaxSamples];
    uint32_t mChannelsPerFrame;
    uint32_t mMaxFrames;
    uint32_t reserved0[3];
    uint8_t reserved1[4116]; // in the driver's block its last 16 bytes hold the input owner
    uint32_t writeCount;
    uint32_t writeOffset;
    uint32_t sampleRate;
    uint32_t reserved2;
    AudioSMTiming timing[3];
    uint32_t sampleRateQuarter;
    uint32_t timingSelector; // not 0: record 0 is current, else record 1

    // Operations (defined in the driver's core library).
    void init(uint32_t channels, uint32_t rate);
    void clearSamples();
    void write(const int32_t* source, uint32_t frames, uint32_t offset);
    void read(uint32_t& position, int32_t* destination, uint32_t frames, uint64_t* time,
              AudioSMCopyRoutine copy) const;
    uint64_t timeOfPosition(uint32_t position) const;
};
static_assert(sizeof(AudioSM) == 528568);
static_assert(offsetof(AudioSM, mChannelsPerFrame) == 524288 && offsetof(AudioSM, mMaxFrames) == 524292);
static_assert(offsetof(AudioSM, reserved1) == 524308 && offsetof(AudioSM, writeCount) == 528424);
static_assert(offsetof(AudioSM, writeOffset) == 528428 && offsetof(AudioSM, sampleRate) == 528432);
static_assert(offsetof(AudioSM, timing) == 528440 && offsetof(AudioSM, sampleRateQuarter) == 528560);
static_assert(offsetof(AudioSM, timingSelector) == 528564);
// The write count and offset as one word (the offset high): the client publishes them in one
// release store; the driver reads them as one pair, and the samples below them only after it saw
// them. The word overlays the two fields, so it goes through a type that may alias them.
using AudioSMWritePosition = uint64_t __attribute__((may_alias));
static_assert(offsetof(AudioSM, writeOffset) == offsetof(AudioSM, writeCount) + 4);
static_assert(offsetof(AudioSM, writeCount) % alignof(uint64_t) == 0);
static_assert(std::endian::native == std::endian::little);
inline void publishWritePosition(AudioSM& ring, uint32_t count, uint32_t offset) {
    __atomic_store_n(reinterpret_cast<AudioSMWritePosition*>(&ring.writeCount),
                     uint64_t{offset} << 32 | count, __ATOMIC_RELEASE);
}
inline void loadWritePosition(const AudioSM& ring, uint32_t& count, uint32_t& offset) {
    const uint64_t both =
        __atomic_load_n(reinterpret_cast<const AudioSMWritePosition*>(&ring.writeCount), __ATOMIC_ACQUIRE);
    count = static_cast<uint32_t>(both);
    offset = static_cast<uint32_t>(both >> 32);
}
// Input owner token and file inside the reserved area (AudioSM offsets).
constexpr size_t kAudioSMInputOwnerToken = 528408;
constexpr size_t kAudioSMInputOwnerFile = 528416;

// The part of the driver's shared block that a client maps.
struct HvDriverSMClientView {
    uint32_t version; // kInterfaceVersion
    uint32_t reserved;
    AudioSM input;
};
static_assert(sizeof(HvDriverSMClientView) == 528576 && offsetof(HvDriverSMClientView, input) == 8);
constexpr uint32_t kHvDriverSMMappedSize = 528576;
constexpr uint32_t kHvDriverSMSize = 530760;

struct ClientAudioBuffer {
    AudioSM ring;            // the client's output: 24-bit samples right-justified in 32 bits
    uint32_t mTriggerFrames; // wake the client when this many input frames wait
    uint32_t triggerBase;    // client's input read position; 0xFFFFFFFF: none
    uint32_t armed;
    uint32_t reserved;
    uint64_t stamp; // performance counter of the first trigger since cleared
};
static_assert(sizeof(ClientAudioBuffer) == 528592);
static_assert(offsetof(ClientAudioBuffer, mTriggerFrames) == 528568 &&
              offsetof(ClientAudioBuffer, stamp) == 528584);

struct StreamControlRequest {
    uint32_t start; // low byte tested: non-zero attach, 0 detach
    uint32_t reserved;
    uint64_t buffer; // user address of the ClientAudioBuffer
};
static_assert(sizeof(StreamControlRequest) == 16 && offsetof(StreamControlRequest, buffer) == 8);

// ---------------------------------------------------------------------------------------------
// Data pipe

struct ByteRingHeader {
    uint32_t writeIndex;
    uint32_t readIndex;
    uint32_t fill;
    uint32_t capacity; // 16..32768
};
static_assert(sizeof(ByteRingHeader) == 16);

struct DataPipeReaderRing {
    ByteRingHeader header;
    uint8_t data[32768];
    uint64_t event; // client's event handle
    uint32_t detached;
    uint32_t reserved;
};
static_assert(sizeof(DataPipeReaderRing) == 32800);
static_assert(offsetof(DataPipeReaderRing, event) == 32784 &&
              offsetof(DataPipeReaderRing, detached) == 32792);

// ---------------------------------------------------------------------------------------------
// Device settings, stream configuration, mixer

struct CurrentConfig {
    int32_t rate;
    int32_t inChannels;
    int32_t outChannels;
    int32_t inBits;
    int32_t outBits;
    int32_t configuration; // position in the driver's configuration list
};
static_assert(sizeof(CurrentConfig) == 24 && offsetof(CurrentConfig, configuration) == 20);

struct ClockSettings {
    uint32_t reserved;
    uint32_t measuredRate; // digital input rate, 0 when none
    uint32_t USB1Mode;
    uint32_t DigitalOutMode;
    uint32_t DigitalOutSelector;
    uint16_t UH7K_WVALUE;
    uint16_t UH7K_WINDEX;
    uint32_t ClockSource;

    // Operations (defined in the driver's core library).
    void setDefaults();
    void setClockSource(uint32_t value) { ClockSource = value > 1 ? 0 : value; }
    uint32_t getClockSource() const { return ClockSource; }
    void validate(bool noClockSelection);
    void load(const char16_t* keyPath);
    void save(const char16_t* keyPath) const;
};
static_assert(sizeof(ClockSettings) == 28 && offsetof(ClockSettings, UH7K_WINDEX) == 22);

struct DeviceSettingsHeader {
    uint32_t performanceMode;
    int32_t totalLatency;
    uint32_t bufferSize;
    int32_t bufferCount;
    uint32_t inputLatency;
    uint32_t outputLatency;
    CurrentConfig config;
    ClockSettings clock;
};
static_assert(sizeof(DeviceSettingsHeader) == 76);
static_assert(offsetof(DeviceSettingsHeader, config) == 24 && offsetof(DeviceSettingsHeader, clock) == 48);

struct MixerControl {
    char name[64];
    int16_t channels; // -1: one master value
    int16_t firstChannel;
    int32_t hasMute;
    uint16_t muteUnit;
    int8_t Mute;
    uint8_t pad0;
    int32_t hasVolume;
    int32_t NotGang;
    uint16_t volumeUnit;
    int16_t levels[8][3]; // {minimum, Volume, maximum}
    uint16_t pad1;
};
static_assert(sizeof(MixerControl) == 136 && offsetof(MixerControl, levels) == 86);
static_assert(offsetof(MixerControl, NotGang) == 80 && offsetof(MixerControl, Mute) == 74);

struct MixerControlGroup {
    int32_t count;
    int32_t mode;
    uint16_t selectorUnit;
    uint8_t selection;
    uint8_t pad;
    MixerControl controls[8];
};
static_assert(sizeof(MixerControlGroup) == 1100 && offsetof(MixerControlGroup, controls) == 12);

struct DeviceMixerInfo {
    MixerControlGroup Out;
    MixerControlGroup In;
    int32_t syncCount;
    uint8_t SyncSelection;
    char syncNames[8][64];
    uint8_t pad[3];
    MixerControlGroup Monitor;
    int32_t switchPresent;
    int32_t InputMonitoringASIOControlled;
    int32_t InputMonitoringOn;
    int32_t RoutingArdent;
    int32_t settingsLoaded;
    int32_t restartResult;
};
static_assert(sizeof(DeviceMixerInfo) == 3844);
static_assert(offsetof(DeviceMixerInfo, In) == 1100 && offsetof(DeviceMixerInfo, syncCount) == 2200);
static_assert(offsetof(DeviceMixerInfo, syncNames) == 2205 && offsetof(DeviceMixerInfo, Monitor) == 2720);
static_assert(offsetof(DeviceMixerInfo, switchPresent) == 3820 &&
              offsetof(DeviceMixerInfo, restartResult) == 3840);

// An extra format a device announces beyond its descriptors (property command 7).
struct SupportedFormat {
    int32_t rate;
    int32_t inChannels;
    int32_t inBits;
    int32_t outChannels;
    int32_t outBits;
};
static_assert(sizeof(SupportedFormat) == 20);

// HVIOCTL_READ_MIXER_DATA / HVIOCTL_WRITE_MIXER_DATA and the "US366_BIN" values: the TEAC US-3xx mixer
// and effect state. The driver reads and writes it field by field (never as its own memory); the
// owner and callback slots go out as zero and are never taken in.
struct US3xxStripRecord {
    uint8_t ownerSlot[8];
    int32_t values[7];
};
static_assert(sizeof(US3xxStripRecord) == 36 && offsetof(US3xxStripRecord, values) == 8);

struct US3xx_UI {
    int32_t changeFlags; // written: 1 values, 2 premixer, 4 mixer data, 8 effects
    uint8_t group1Owner[8];
    int32_t group1[7];
    uint8_t group2Owner[8];
    int32_t group2[2];
    uint8_t group3Owner[8];
    int32_t group3[2];
    uint8_t group4Owner[8];
    int32_t group4[4];
    uint8_t group5Owner[8];
    int32_t group5[5];
    uint8_t group6Owner[8];
    int32_t group6[3];
    uint8_t group7Owner[8];
    int32_t group7[1];
    int32_t updating;
    int32_t header1;
    int32_t header2;
    int32_t header3;
    int32_t rateModeA;
    int32_t rateModeB;
    int32_t header4;
    int32_t header5;
    US3xxStripRecord strips[4];
    US3xxStripRecord master;
    int32_t exclusiveOptionA;
    int32_t exclusiveOptionB;
    int32_t header6;
    uint8_t premixer[512]; // 8 x 8 int64 gains, row-major, unity 0x400000
    uint8_t mixerData[64];
    uint8_t effectData[256]; // send-effect type: int32 at 144, dynamics type: int32 at 148
    int32_t tail1;
    int32_t tail2[4];
    int64_t outputGains[16];
    uint8_t changeCallback[8];
    uint8_t changeCallbackContext[8];
};
static_assert(sizeof(US3xx_UI) == 1376);
static_assert(offsetof(US3xx_UI, group1Owner) == 4 && offsetof(US3xx_UI, group1) == 12);
static_assert(offsetof(US3xx_UI, group2Owner) == 40 && offsetof(US3xx_UI, group2) == 48);
static_assert(offsetof(US3xx_UI, group3Owner) == 56 && offsetof(US3xx_UI, group3) == 64);
static_assert(offsetof(US3xx_UI, group4Owner) == 72 && offsetof(US3xx_UI, group4) == 80);
static_assert(offsetof(US3xx_UI, group5Owner) == 96 && offsetof(US3xx_UI, group5) == 104);
static_assert(offsetof(US3xx_UI, group6Owner) == 124 && offsetof(US3xx_UI, group6) == 132);
static_assert(offsetof(US3xx_UI, group7Owner) == 144 && offsetof(US3xx_UI, group7) == 152);
static_assert(offsetof(US3xx_UI, updating) == 156 && offsetof(US3xx_UI, header1) == 160);
static_assert(offsetof(US3xx_UI, rateModeA) == 172 && offsetof(US3xx_UI, header5) == 184);
static_assert(offsetof(US3xx_UI, strips) == 188 && offsetof(US3xx_UI, master) == 332);
static_assert(offsetof(US3xx_UI, exclusiveOptionA) == 368 && offsetof(US3xx_UI, header6) == 376);
static_assert(offsetof(US3xx_UI, premixer) == 380 && offsetof(US3xx_UI, mixerData) == 892);
static_assert(offsetof(US3xx_UI, effectData) == 956 && offsetof(US3xx_UI, tail1) == 1212);
static_assert(offsetof(US3xx_UI, tail2) == 1216 && offsetof(US3xx_UI, outputGains) == 1232);
static_assert(offsetof(US3xx_UI, changeCallback) == 1360 && offsetof(US3xx_UI, changeCallbackContext) == 1368);
constexpr uint32_t kUs3xxChangeValues = 1;
constexpr uint32_t kUs3xxChangePremixer = 2;
constexpr uint32_t kUs3xxChangeMixerData = 4;
constexpr uint32_t kUs3xxChangeEffects = 8;
constexpr uint32_t kUs3xxApplyAtConfiguration = 0x80000000u;
constexpr uint32_t kUs3xxNeedsInit = 0x40000000u;

// ---------------------------------------------------------------------------------------------
// USB descriptors as handed to user mode

class ByteReader;

// The device descriptor from bcdUSB on (HVIOCTL_GET_DEVICE_DESCRIPTOR, property command 22).
struct USBDeviceDescriptor {
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;

    // Defined in the driver's stream library.
    void parse(ByteReader& reader);
};
static_assert(sizeof(USBDeviceDescriptor) == 16 && offsetof(USBDeviceDescriptor, idVendor) == 6);
static_assert(offsetof(USBDeviceDescriptor, bNumConfigurations) == 15);

struct AltSettingEndpoint {
    uint16_t wMaxPacketSize;
    uint8_t bEndpointAddress;
    uint8_t reserved;
};

struct AltSettingFormat {
    uint8_t bAlternateSetting;
    uint8_t reserved0;
    uint8_t endpointCount; // at most 4
    uint8_t reserved1;
    uint8_t bitResolution;
    uint8_t channels;
    uint8_t continuous;
    uint8_t rateCount; // at most 16
    uint32_t lowerRate;
    uint32_t upperRate;
    uint32_t rates[16];
    AltSettingEndpoint endpoints[4];
};
static_assert(sizeof(AltSettingFormat) == 96 && offsetof(AltSettingFormat, lowerRate) == 8);
static_assert(offsetof(AltSettingFormat, rates) == 16 && offsetof(AltSettingFormat, endpoints) == 80);

struct InterfaceInfo {
    uint8_t bInterfaceNumber;
    uint8_t bInterfaceSubClass;
    uint8_t formatCount; // at most 16
    uint8_t reserved;
    AltSettingFormat formats[16];
};
static_assert(sizeof(InterfaceInfo) == 1540 && offsetof(InterfaceInfo, formats) == 4);

struct ConfigInfo {
    uint8_t iConfiguration;
    uint8_t bConfigurationValue;
    uint8_t interfaceCount; // at most 16
    uint8_t reserved;
    InterfaceInfo interfaces[16]; // slot n: bInterfaceNumber n
};
static_assert(sizeof(ConfigInfo) == 24644 && offsetof(ConfigInfo, interfaces) == 4);

// Result of DeviceDescriptorInfo::findFormat.
struct FindFormatResult {
    uint8_t found;
    uint8_t reserved0;
    uint16_t configuration;
    uint16_t interfaceSlot;
    uint16_t formatSlot;
    uint32_t rate;
    uint8_t bits;
    uint8_t channels;
    uint8_t reserved1[2];
};
static_assert(sizeof(FindFormatResult) == 16 && offsetof(FindFormatResult, rate) == 8);

struct DeviceDescriptorInfo {
    uint16_t vendorId;
    uint16_t productId;
    uint16_t bcdDevice;
    uint8_t configurationCount; // at most 4
    uint8_t reserved;
    ConfigInfo configurations[4];

    // Defined in the driver's stream library. bulkStreamingInput: the device streams in bulk blocks
    // at high speed, so that only interface 1 carries input.
    FindFormatResult findFormat(uint32_t configuration, uint32_t rate, uint8_t bits, uint8_t channels,
                                bool discreteOnly, bool output, bool bulkStreamingInput) const;
};
static_assert(sizeof(DeviceDescriptorInfo) == 98584 && offsetof(DeviceDescriptorInfo, configurations) == 8);

// ---------------------------------------------------------------------------------------------
// Child devices: the records the outside MIDI and audio drivers exchange with the driver through
// internal device-control requests on the child devices. Pointers are 8 bytes.

// MidiChildDevice. Internal control code 1 registers a MidiClientInterface (the IRP's user buffer);
// the USB requests (IOCTL_INTERNAL_USB_*) are answered or forwarded to the device.
constexpr uint32_t kMidiChildRegister = 1;

// Callbacks of the MIDI client; the first argument is its client handle.
using MidiClientEventCallback = void (*)(void* client, uint32_t event, uint32_t zero);
using MidiClientPacketCallback = void (*)(void* client, const uint8_t* packet);
using MidiClientCountedCallback = void (*)(void* client, const uint8_t* bytes, uint32_t count);
// The driver's request function handed to the client (see MidiClientRequest).
using MidiClientRequestFunction = uint32_t (*)(void* kernelDevice, uint32_t code, uint32_t argument, void* data);

enum MidiClientEvent : uint32_t {
    kMidiClientDeviceGone = 1,
    kMidiClientConfigured = 2,
    kMidiClientDeconfiguring = 3,
};

enum MidiClientRequest : uint32_t {
    kMidiRequestClientReady = 1,  // data: the client handle
    kMidiRequestRelease = 2,
    kMidiRequestPipeInformation = 3, // argument: endpoint x 65536 + interface x 256 + alternate
    kMidiRequestWriteCable1 = 4,     // data: bytes, argument: count
    kMidiRequestWriteCable2 = 5,
};

struct MidiClientInterface {
    uint64_t record;                 // client: the record that receives the answers (this one)
    uint64_t clientHandle;           // client: non-null while registered
    uint64_t eventCallback;          // client: MidiClientEventCallback
    uint32_t interfaceVersion;       // client: kInterfaceVersion
    uint32_t reserved0;
    uint64_t twoCablePacketCallback; // client: MidiClientPacketCallback with a 9-byte packet
    uint64_t eventBytesCallback;     // client: MidiClientPacketCallback with the event's bytes
    uint64_t packetCallback;         // client: MidiClientPacketCallback
    uint64_t countedPacketCallback;  // client: MidiClientCountedCallback
    uint64_t streamCallback;         // client: MidiClientCountedCallback with a buffer and its length
    uint64_t kernelDevice;           // driver
    uint64_t lowerDevice;            // driver
    uint64_t requestFunction;        // driver: MidiClientRequestFunction
    uint16_t vendorId;               // driver
    uint16_t productId;
    uint32_t interfaceNumber;
    uint32_t alternateSetting;
    uint32_t inEndpoint;
    uint32_t outEndpoint;
    uint32_t reserved1;
};
static_assert(sizeof(MidiClientInterface) == 120 && offsetof(MidiClientInterface, interfaceVersion) == 24);
static_assert(offsetof(MidiClientInterface, twoCablePacketCallback) == 32 &&
              offsetof(MidiClientInterface, kernelDevice) == 72);
static_assert(offsetof(MidiClientInterface, vendorId) == 96 && offsetof(MidiClientInterface, outEndpoint) == 112);

// Answer of kMidiRequestPipeInformation.
struct MidiPipeInformation {
    uint16_t packetSize; // wMaxPacketSize bits 0-10
    uint8_t endpointAddress;
    uint8_t reserved0;
    uint32_t reserved1;
    uint64_t pipeHandle;
    uint32_t maxTransferSize; // 4096
    uint32_t bmAttributes;
};
static_assert(sizeof(MidiPipeInformation) == 24 && offsetof(MidiPipeInformation, pipeHandle) == 8);

// MmeChildDevice. The IoControlCode of an internal request is the MmeBridgeRequest.
enum MmeBridgeRequest : uint32_t {
    kMmeRegister = 0,          // buffer: MmeAttachRequest
    kMmeUnregister = 1,
    kMmeAttachCurrent = 2,
    kMmeAttachWithConfig = 3,  // buffer: MmeAttachRequest (configuration)
    kMmeChangeConfig = 4,      // buffer: MmeAttachRequest (configuration, answered)
    kMmeAttachLater = 5,
};

// Client callback codes, notify callback codes.
enum MmeClientCode : uint32_t { kMmeAttached = 0, kMmeDetached = 1, kMmeGoingAway = 2, kMmeAttachNow = 5 };
enum MmeNotifyCode : uint32_t { kMmeStreamRebuilt = 2, kMmeSettingsChanged = 4 };

// (context, code, bridge); (context, code, value) -> 1 asks for a fresh attach after code 2;
// (context, bridge) once per audio period at DISPATCH_LEVEL.
using MmeClientCallback = void (*)(void* context, uint32_t code, void* bridge);
using MmeNotifyCallback = int32_t (*)(void* context, uint32_t code, uint32_t value);
using MmePeriodCallback = void (*)(void* context, void* bridge);

// The buffer of requests 0, 3 and 4, and the first 112 bytes of the bridge that the callbacks get.
struct MmeAttachRequest {
    uint64_t context;          // in
    uint64_t clientCallback;   // in: MmeClientCallback
    uint64_t notifyCallback;   // in: MmeNotifyCallback
    uint64_t periodCallback;   // in: MmePeriodCallback
    uint32_t interfaceVersion; // in: kInterfaceVersion
    uint32_t reserved0;
    uint64_t descriptorInfo;   // out: DeviceDescriptorInfo*
    uint64_t sharedBlock;      // bridge only: the device's shared block
    uint8_t attached;          // out: 0; bridge: the stream is attached
    uint8_t reserved1[7];
    uint64_t publishedBuffer;  // bridge only: the ClientAudioBuffer, set before every client callback
    uint64_t settings;         // out: the device settings
    uint32_t vendorId;         // out
    uint32_t productId;        // out
    CurrentConfig configuration; // in (3, 4) and out (0, 4)
};
static_assert(sizeof(MmeAttachRequest) == 112 && offsetof(MmeAttachRequest, interfaceVersion) == 32);
static_assert(offsetof(MmeAttachRequest, descriptorInfo) == 40 && offsetof(MmeAttachRequest, attached) == 56);
static_assert(offsetof(MmeAttachRequest, settings) == 72 && offsetof(MmeAttachRequest, configuration) == 88);
