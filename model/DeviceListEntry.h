// One unit in the process-wide device list: what the device manager learnt about it (model, names,
// serial number, operating-system version, flash signature, bank counts), its state and who holds
// it. Zero at creation; a claimer gets a copy of the whole entry.
#pragma once

#include <cstddef>
#include <cstdint>

class HVDeviceProxy;
struct ModelDescriptor;

struct DeviceListEntry {
    enum Status : int32_t {
        kNotRecognised = 0, // or not supported
        kRebuild = 1,       // rebuilt at the next refresh
        kFirmwareTooOld = 3,
        kIdentifiedInBootLoader = 4,
        kReady = 5, // identified and ready
    };
    static constexpr size_t kKeyBytes = 16;
    static constexpr size_t kSerialBytes = 12; // 11 characters and a terminator
    static constexpr size_t kSignatureBytes = 32;
    static constexpr size_t kSignatureTextBytes = 18; // "FLSH..." text before the bank letters

    uint8_t key[kKeyBytes];       // a GUID made for the entry
    int32_t deviceId;             // the driver client's id of the unit
    const ModelDescriptor* model; // null when not recognised
    char modelName[40];
    char displayName[40];
    char serialNumber[kSerialBytes];
    char osVersionText[64];
    char message[64];
    uint8_t flashSignature[kSignatureBytes]; // begins "FLSH" when present
    uint16_t bcdDevice;
    int32_t osVersion;
    int32_t bootLoaderVersion;
    int32_t hardwareA;
    int32_t hardwareB;
    int32_t ramBankCount;
    int32_t romBankCount;
    bool inBootLoader;
    bool hasUserName;
    int32_t status;
    void* owner; // null: free
    bool stale;  // used during a refresh
    HVDeviceProxy* device;
};

static_assert(offsetof(DeviceListEntry, deviceId) == 16);
static_assert(sizeof(void*) != 8 || offsetof(DeviceListEntry, model) == 24);
static_assert(sizeof(void*) != 8 || offsetof(DeviceListEntry, serialNumber) == 112);
static_assert(sizeof(void*) != 8 || offsetof(DeviceListEntry, flashSignature) == 252);
static_assert(sizeof(void*) != 8 || sizeof(DeviceListEntry) == 344);
