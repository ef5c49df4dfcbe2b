// The device's descriptors as a small object tree: configurations, interfaces with their alternate
// settings, endpoints, HID and class-specific audio descriptors.
#pragma once

#include "driver/core/ByteReader.h"
#include "driver/core/DeviceIdentity.h"
#include "driver/core/DriverInterface.h"
#include "driver/core/ObjectList.h"
#include "platform/kernel/Io.h"
#include "platform/usb/Urb.h"

#include <cstdint>

class USBInterface;
class USBConfiguration;
struct DeviceSpecific;

// bits -> bytes per sample: 16 -> 2, 20 and 24 -> 3, 32 -> 4, anything else 0.
uint32_t bitsToBytes(uint32_t bits);

class USBEndpoint : public RefCountedObject {
public:
    explicit USBEndpoint(USBInterface* owner) : mOwner(owner) {}
    virtual bool parse(ByteReader& reader);

    bool isIsocAudioIn() const {
        return (bEndpointAddress & 0x80) && transferType() == 1 && mMaxPacketSize > 32;
    }
    bool isIsocAudioOut() const {
        return !(bEndpointAddress & 0x80) && transferType() == 1 && mMaxPacketSize > 32;
    }
    bool isInterruptIn() const { return (bEndpointAddress & 0x80) && transferType() == 3; }
    bool isInterruptOut() const { return !(bEndpointAddress & 0x80) && transferType() == 3; }
    bool isBulkIn() const { return (bEndpointAddress & 0x80) && transferType() == 2; }
    bool isBulkOut() const { return !(bEndpointAddress & 0x80) && transferType() == 2; }
    uint8_t transferType() const { return bmAttributes & 3; }
    // Aborts the pipe, then resets it and clears a stall; 0 without a target or a pipe handle.
    NTSTATUS resetPipe(PDEVICE_OBJECT target);

    uint8_t bEndpointAddress = 0;
    uint8_t mNumber = 0;
    uint8_t bmAttributes = 0;
    uint16_t wMaxPacketSize = 0;
    uint16_t mTransactions = 0;
    uint16_t mMaxPacketSize = 0;
    uint8_t bInterval = 0;
    uint8_t bRefresh = 0;
    uint8_t bSynchAddress = 0;
    uint32_t mSyncType = 0;       // 0 none, 1 asynchronous, 2 adaptive, 3 synchronous
    uint8_t mClassAttributes = 0; // sampling-frequency and pitch control
    bool MaxPacketsOnly = false;
    uint8_t bLockDelayUnits = 0;
    uint16_t wLockDelay = 0;
    USBInterface* mOwner;
    uint32_t mPacketSize = 0; // in use, set when streaming is configured
    uint32_t mMaxPacketSize32 = 0;
    void* mPipeHandle = nullptr; // set when the configuration is selected
};

class USBHidDescriptor : public RefCountedObject {
public:
    virtual bool parse(ByteReader& reader);

    uint16_t bcdHID = 0;
    uint8_t bCountryCode = 0;
    uint8_t bNumDescriptors = 0;
    uint8_t bDescriptorType = 0; // of the first class descriptor
    uint16_t wDescriptorLength = 0;
};

// A copy of one class-specific AudioControl interface descriptor (at most 128 bytes are kept).
class USBAudioControlDescriptor : public RefCountedObject {
public:
    uint8_t mData[128] = {};
};

// A copy of one class-specific AudioStreaming interface descriptor, with the format queries.
class USBAudioStreamingDescriptor : public RefCountedObject {
public:
    bool isFormatTypeI() const { return mData[2] == 2 && mData[3] == 1; }
    uint32_t getChannels() const { return isFormatTypeI() ? mData[4] : 0; }
    uint32_t getBits() const { return isFormatTypeI() ? mData[6] : 0; }
    bool isContinuous() const { return isFormatTypeI() && mData[7] == 0; }
    uint32_t getRateCount() const { return isFormatTypeI() ? mData[7] : 0; }
    uint32_t getLowerRate() const { return isContinuous() ? rateAt(8) : 0; }
    uint32_t getUpperRate() const { return isContinuous() ? rateAt(11) : 0; }
    uint32_t getRate(uint32_t index) const;
    void clearRate(uint32_t index);
    void setChannels(uint32_t channels) { mData[4] = static_cast<uint8_t>(channels); }
    void clear();
    bool listsRate(uint32_t rate) const;
    bool supports(uint32_t rate, uint32_t channels, uint32_t bits) const;

    void initFormatTypeI(uint32_t channels, uint32_t bits);
    bool addRate(uint32_t rate);
    void addRates(uint32_t mask);

    uint8_t mData[256] = {};

private:
    uint32_t rateAt(uint32_t offset) const;
};

class USBInterface : public RefCountedObject {
public:
    USBInterface(USBConfiguration* configuration, USBInterface* parent)
        : mConfiguration(configuration), mParent(parent) {}
    ~USBInterface() override;

    bool parse(ByteReader& reader, const DeviceIdentity& identity);

    // Class predicates of the interface itself (streaming directions look at every setting).
    bool isAudioControl() const { return bInterfaceClass == 1 && bInterfaceSubClass == 1; }
    bool isAudioStreaming() const { return bInterfaceClass == 1 && bInterfaceSubClass == 2; }
    bool isAudioStreamingIn() const;
    bool isAudioStreamingOut() const;
    bool isMidiStreaming() const { return bInterfaceClass == 1 && bInterfaceSubClass == 3; }
    bool isHid() const { return bInterfaceClass == 3 && bInterfaceSubClass == 0; }
    bool isVendorSpecific() const { return bInterfaceClass == 0xFF; }

    USBInterface* findAlternateSetting(uint32_t alternate);
    USBInterface* getAlternateSetting(int32_t index) const { return mAlternateSettings.at(index); }
    USBEndpoint* getEndpoint(int32_t index) const { return mEndpoints.at(index); }
    USBAudioStreamingDescriptor* getFormatDescriptor(int32_t index) const { return mFormats.at(index); }
    USBEndpoint* findEndpoint(uint8_t address) const;
    USBAudioStreamingDescriptor* getOrAddFormatDescriptor(int32_t index);
    USBAudioStreamingDescriptor* addFormatDescriptor();
    void setAudioStreamingClass() {
        bInterfaceClass = 1;
        bInterfaceSubClass = 2;
    }

    USBEndpoint* findIsocInEndpoint() const;
    USBEndpoint* findIsocOutEndpoint() const;
    USBEndpoint* findIsocOutEndpointSized(uint32_t minimum, uint32_t maximum) const;
    USBEndpoint* findInterruptInEndpoint() const;
    USBEndpoint* findInterruptOutEndpoint() const;
    USBEndpoint* findBulkInEndpoint() const;
    USBEndpoint* findBulkOutEndpoint(uint32_t number) const;

    int32_t getFormat(AltSettingFormat& out, const DeviceIdentity& identity, int32_t start) const;
    void collectFormats(InterfaceInfo& out, const DeviceIdentity& identity) const;
    USBInterface* findAlternateSettingForFormat(uint32_t rate, uint32_t channels, uint32_t bits,
                                                const DeviceIdentity& identity);
    USBAudioStreamingDescriptor* firstFormatTypeI() const;
    bool supportsFormat(uint32_t rate, uint32_t channels, uint32_t bits) const;
    // Wipes the setting: numbers, class, endpoints, formats (and a main setting's alternates), so
    // that no later search finds it.
    void clear();

    USBConfiguration* mConfiguration;
    USBInterface* mParent; // null for a main setting
    TypedObjectList<USBAudioControlDescriptor> mAudioControl;
    TypedObjectList<USBAudioStreamingDescriptor> mFormats;
    TypedObjectList<USBInterface> mAlternateSettings;
    TypedObjectList<USBEndpoint> mEndpoints;
    TypedObjectList<USBHidDescriptor> mHid;
    ByteReader mRaw;
    uint8_t* mRawData = nullptr;
    uint32_t mRawLength = 0;
    uint8_t bInterfaceNumber = 0;
    uint8_t bAlternateSetting = 0;
    uint8_t bNumEndpoints = 0;
    uint8_t bInterfaceClass = 0;
    uint8_t bInterfaceSubClass = 0;
    uint8_t bInterfaceProtocol = 0;
    uint8_t iInterface = 0;
    DeviceIdentity mIdentity;
    void* mInterfaceHandle = nullptr; // set when the configuration is selected

private:
    void applyDuplicateRule(USBInterface* added);
};

class USBConfiguration : public RefCountedObject {
public:
    ~USBConfiguration() override;

    bool parse(ByteReader& reader, const DeviceIdentity& identity);

    USBInterface* getInterface(int32_t index) const { return mInterfaces.at(index); }
    USBInterface* findInterface(uint32_t number) const;
    USBInterface* findAudioControlInterface() const;
    USBInterface* findAudioStreamingInInterface() const;
    USBInterface* findAudioStreamingOutInterface() const;
    USBInterface* findHidInterface() const;
    USBInterface* findVendorSpecificInterface() const;
    USBInterface* findMidiStreamingInterface() const;
    void fillConfigInfo(ConfigInfo& out, const DeviceIdentity& identity) const;

    TypedObjectList<USBInterface> mInterfaces;
    uint8_t bNumInterfaces = 0;
    uint8_t bConfigurationValue = 0;
    uint8_t iConfiguration = 0;
    uint8_t bmAttributes = 0;
    uint8_t bMaxPower = 0;
    uint8_t* mRawData = nullptr;
    uint32_t mRawLength = 0;
    void* mConfigurationHandle = nullptr; // set when the configuration is selected
};

// The tree: the configurations in the order they were read; a configuration's number elsewhere is
// its position here.
class USB : public TypedObjectList<USBConfiguration> {
public:
    struct DummyFormat {
        uint32_t channels;
        uint32_t bits;
        uint32_t rates; // rate bits: 0 32 kHz, 1 44.1, 2 48, 3 88.2, 4 96, 5 176.4, 6 192, 7 352.8, 8 384
    };
    // Rewrites the tree of a device whose streaming interfaces are described incompletely or with
    // vendor class codes (the rules of DummyDescriptorRules, first matching rule). Safe to run again
    // after every parsed configuration: each step gives the same tree when repeated.
    void buildDummyDescriptor(const DeviceSpecific& specific);
    // Alternate `alternate` of `interface` becomes audio streaming and its format 0 (created when
    // missing) carries `first`; with `second`, a format 1 already there carries it. A missing
    // interface or alternate changes nothing.
    static void setDummyFormats(USBInterface* interface, uint32_t alternate, const DummyFormat& first,
                                const DummyFormat* second = nullptr);

    // Sends one request block down to `lowerDevice` and waits for it (PASSIVE_LEVEL only): up to
    // twice 1000 ms, then the request is cancelled and its own status answered.
    static NTSTATUS sendAndWait(URB* urb, PDEVICE_OBJECT lowerDevice);
};
