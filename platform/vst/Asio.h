// The records of the ASIO driver interface, declared from the published ABI in its Windows form:
// the interface's `long` is 32 bits and its records are packed to 4 bytes, so the time record is
// 148 bytes on every platform. A host hands a driver its callbacks and buffer requests in these
// records; the driver answers with the error numbers below and reports time in ASIOTime.
#pragma once

#include <cstddef>
#include <cstdint>

using ASIOLong = int32_t; // the interface's `long`
using ASIOBool = ASIOLong;
using ASIOError = ASIOLong;
using ASIOSampleRate = double;
using ASIOSampleType = ASIOLong;

inline constexpr ASIOBool ASIOFalse = 0;
inline constexpr ASIOBool ASIOTrue = 1;

// ---- error numbers ----
enum : ASIOError {
    ASE_OK = 0,               // also "no error" of operations without an answer
    ASE_SUCCESS = 0x3f4847a0, // answer of a supported future() selector
    ASE_NotPresent = -1000,   // hardware or operation not there
    ASE_HWMalfunction = -999,
    ASE_InvalidParameter = -998,
    ASE_InvalidMode = -997,
    ASE_SPNotAdvancing = -996, // the sample position does not move
    ASE_NoClock = -995,        // sample rate or clock source not found
    ASE_NoMemory = -994,
};

// ---- sample types (ASIOChannelInfo::type) ----
enum : ASIOSampleType {
    ASIOSTInt16MSB = 0,
    ASIOSTInt24MSB = 1,
    ASIOSTInt32MSB = 2,
    ASIOSTFloat32MSB = 3,
    ASIOSTFloat64MSB = 4,
    ASIOSTInt32MSB16 = 8,
    ASIOSTInt32MSB18 = 9,
    ASIOSTInt32MSB20 = 10,
    ASIOSTInt32MSB24 = 11,
    ASIOSTInt16LSB = 16,
    ASIOSTInt24LSB = 17,
    ASIOSTInt32LSB = 18, // 32-bit integer, least significant byte first
    ASIOSTFloat32LSB = 19,
    ASIOSTFloat64LSB = 20,
    ASIOSTInt32LSB16 = 24,
    ASIOSTInt32LSB18 = 25,
    ASIOSTInt32LSB20 = 26,
    ASIOSTInt32LSB24 = 27,
    ASIOSTDSDInt8LSB1 = 32,
    ASIOSTDSDInt8MSB1 = 33,
    ASIOSTDSDInt8NER8 = 40,
    ASIOSTLastEntry
};

// ---- selectors of the host's asioMessage callback ----
enum : ASIOLong {
    kAsioSelectorSupported = 1, // value: the selector asked about
    kAsioEngineVersion,
    kAsioResetRequest,     // 3: the driver needs the host to stop, dispose and recreate buffers
    kAsioBufferSizeChange, // 4: value: the new buffer size
    kAsioResyncRequest,
    kAsioLatenciesChanged, // 6
    kAsioSupportsTimeInfo, // 7: the host takes bufferSwitchTimeInfo
    kAsioSupportsTimeCode,
    kAsioMMCCommand,
    kAsioSupportsInputMonitor,
    kAsioSupportsInputGain,
    kAsioSupportsInputMeter,
    kAsioSupportsOutputGain,
    kAsioSupportsOutputMeter,
    kAsioOverload,
    kAsioNumMessageSelectors
};

// ---- selectors of the driver's future() ----
enum : ASIOLong {
    kAsioEnableTimeCodeRead = 1,
    kAsioDisableTimeCodeRead,
    kAsioSetInputMonitor, // 3: opt: ASIOInputMonitor*
    kAsioTransport,
    kAsioSetInputGain,
    kAsioGetInputMeter,
    kAsioSetOutputGain,
    kAsioGetOutputMeter,
    kAsioCanInputMonitor, // 9
    kAsioCanTimeInfo,     // 10
    kAsioCanTimeCode,     // 11
    kAsioCanTransport,
    kAsioCanInputGain,
    kAsioCanInputMeter,
    kAsioCanOutputGain,
    kAsioCanOutputMeter,
    kAsioOptionalOne,
};

#pragma pack(push, 4)

// 64-bit values as two 32-bit halves, high first.
struct ASIOSamples {
    uint32_t hi;
    uint32_t lo;
};
struct ASIOTimeStamp { // nanoseconds
    uint32_t hi;
    uint32_t lo;
};

constexpr uint64_t asio64(const ASIOSamples& v) {
    return (uint64_t{v.hi} << 32) | v.lo;
}
constexpr uint64_t asio64(const ASIOTimeStamp& v) {
    return (uint64_t{v.hi} << 32) | v.lo;
}
constexpr ASIOSamples asioSamples(uint64_t v) {
    return {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}
constexpr ASIOTimeStamp asioTimeStamp(uint64_t v) {
    return {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

struct ASIOClockSource {
    ASIOLong index;             // passed to setClockSource
    ASIOLong associatedChannel; // -1 for none
    ASIOLong associatedGroup;   // -1 for none
    ASIOBool isCurrentSource;
    char name[32];
};

struct ASIOChannelInfo {
    ASIOLong channel;  // in: channel number
    ASIOBool isInput;  // in
    ASIOBool isActive; // out
    ASIOLong channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOBufferInfo {
    ASIOBool isInput;
    ASIOLong channelNum;
    void* buffers[2]; // out: the two halves of the double buffer
};

enum : uint32_t {
    kSystemTimeValid = 1,
    kSamplePositionValid = 1 << 1,
    kSampleRateValid = 1 << 2,
    kSpeedValid = 1 << 3,
    kSampleRateChanged = 1 << 4,
    kClockSourceChanged = 1 << 5,
};

struct AsioTimeInfo {
    double speed;             // 1.0 at nominal rate
    ASIOTimeStamp systemTime; // of the first sample of the current half
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    uint32_t flags; // the k...Valid bits above
    char reserved[12];
};

enum : uint32_t {
    kTcValid = 1,
    kTcRunning = 1 << 1,
    kTcReverse = 1 << 2,
    kTcOnspeed = 1 << 3,
    kTcStill = 1 << 4,
    kTcSpeedValid = 1 << 8,
};

struct ASIOTimeCode {
    double speed;
    ASIOSamples timeCodeSamples;
    uint32_t flags; // kTc... bits
    char future[64];
};

struct ASIOTime {
    ASIOLong reserved[4]; // zero
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

struct ASIOInputMonitor {
    ASIOLong input; // -1: all
    ASIOLong output;
    ASIOLong gain;  // 0 .. 0x7fffffff, 0x20000000 = 0 dB
    ASIOBool state; // on or off
    ASIOLong pan;   // 0 left .. 0x7fffffff right
};

// What the host gives createBuffers: its four routines, called on the driver's audio thread.
struct ASIOCallbacks {
    void (*bufferSwitch)(ASIOLong doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate sRate);
    ASIOLong (*asioMessage)(ASIOLong selector, ASIOLong value, void* message, double* opt);
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, ASIOLong doubleBufferIndex, ASIOBool directProcess);
};

#pragma pack(pop)

static_assert(sizeof(AsioTimeInfo) == 48);
static_assert(offsetof(AsioTimeInfo, samplePosition) == 16);
static_assert(offsetof(AsioTimeInfo, flags) == 32);
static_assert(sizeof(ASIOTimeCode) == 84);
static_assert(sizeof(ASIOTime) == 148);
static_assert(offsetof(ASIOTime, timeInfo) == 16);
static_assert(offsetof(ASIOTime, timeCode) == 64);
static_assert(sizeof(ASIOClockSource) == 48);
static_assert(sizeof(ASIOChannelInfo) == 52);
static_assert(offsetof(ASIOChannelInfo, name) == 20);
static_assert(sizeof(ASIOBufferInfo) == 24);
static_assert(offsetof(ASIOBufferInfo, buffers) == 8);
static_assert(sizeof(ASIOInputMonitor) == 20);
static_assert(sizeof(ASIOCallbacks) == 32);
