// The records between the driver client's API and its ASIO driver object: the host's routines, and
// the two private future() requests, a stream format to apply and a control record through which a
// client lists and selects devices and reads or switches the performance mode. A control record
// arrives from outside the driver object: it is taken only when its size field says 816.
#pragma once

#include "device/HVDeviceProxy.h"
#include "platform/vst/Asio.h"

#include <cstddef>
#include <cstdint>

// The host's routines as the driver client calls them: ASIO's callbacks with the host's own pointer
// in front, so that one routine can serve many clients. Kept by pointer until disposeBuffers.
struct HostCallbacks {
    void* user;
    void (*bufferSwitch)(void* user, int32_t index, int32_t directProcess);
    void (*sampleRateDidChange)(void* user, double rate);
    int64_t (*asioMessage)(void* user, int32_t selector, int32_t value, void* message, double* option);
    ASIOTime* (*bufferSwitchTimeInfo)(void* user, ASIOTime* time, int32_t index, int32_t directProcess);
};
static_assert(sizeof(HostCallbacks) == 40);

// The driver object's own future() selectors.
enum : ASIOLong {
    kAsioApplyIoFormat = 4001,  // opt: IoFormatRequest*
    kAsioControlRecord = 4097,  // opt: ControlRecord*
};

// A stream format to apply (kAsioApplyIoFormat).
struct IoFormatRequest {
    int32_t rate;
    int32_t inChannels;
    int32_t inBits;
    int32_t outChannels;
    int32_t outBits;
    int32_t configuration;
};
static_assert(sizeof(IoFormatRequest) == 24 && offsetof(IoFormatRequest, configuration) == 20);

// Commands of a control record.
enum ControlCommand : int32_t {
    kControlDeviceCount = 1,          // result: the listed devices
    kControlDeviceInfoAt = 2,         // argument: list index; payload: its ControlDeviceInfo
    kControlCurrentDeviceInfo = 3,    // payload: the current device's ControlDeviceInfo
    kControlSelectDevice = 4,         // argument: device id
    kControlStoreValues = 5,          // keeps value0 and value1
    kControlReadInterruptIn = 6,      // data: the byte read
    kControlInterfaceVersion = 7,     // result: 4
    kControlModeBufferSize = 8,       // argument: performance mode 1-4; result: its buffer size
    kControlSetPerformanceMode = 9,   // argument: performance mode 1-4
    kControlGetTotalLatency = 10,     // result: the total latency
    kControlSetTotalLatency = 11,     // argument: the total latency
    kControlInterfaceGuid = 12,       // payload: the device interface class
    kControlNoOperation = 4711,
};

struct ControlRecord {
    static constexpr uint32_t kSize = 816;

    uint32_t size; // kSize
    int32_t command;
    int32_t argument;
    uint8_t reserved[4];
    uint64_t value0;
    uint64_t value1;
    int32_t result;
    uint8_t payload[776]; // a ControlDeviceInfo, or the interface GUID
    uint8_t data;
    uint8_t reserved2[3];
};
static_assert(sizeof(ControlRecord) == ControlRecord::kSize);
static_assert(offsetof(ControlRecord, value0) == 16 && offsetof(ControlRecord, value1) == 24);
static_assert(offsetof(ControlRecord, result) == 32 && offsetof(ControlRecord, payload) == 36);
static_assert(offsetof(ControlRecord, data) == 812);
static_assert(sizeof(ControlRecord::payload) == sizeof(ControlDeviceInfo));
