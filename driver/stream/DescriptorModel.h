// The device-level side of the descriptor tree: parsing each configuration descriptor with the
// fixes some devices need, the extra formats a device announces, and the flat summary handed to user
// mode. The device object derives from it and supplies the device-specific hooks.
#pragma once

#include "driver/stream/USBDescriptors.h"

class DescriptorModel {
public:
    static constexpr uint32_t kMaxSupportedFormats = 32;

    DescriptorModel() = default;
    virtual ~DescriptorModel() = default;
    DescriptorModel(const DescriptorModel&) = delete;
    DescriptorModel& operator=(const DescriptorModel&) = delete;

    DeviceIdentity identity() const {
        return DeviceIdentity{mDeviceDescriptor.idVendor, mDeviceDescriptor.idProduct,
                              mDeviceDescriptor.bcdDevice};
    }
    USBConfiguration* getConfiguration(int32_t index) const { return mUSB.at(index); }

    bool parseConfigurationDescriptor(ByteReader& reader);
    bool finishDescriptorRead(DeviceDescriptorInfo* info);
    void fillDescriptorInfo(DeviceDescriptorInfo& info) const;
    bool addSupportedFormat(int32_t rate, int32_t inChannels, int32_t inBits, int32_t outChannels,
                            int32_t outBits);

    void removeFormatsWithBits(uint32_t bits);
    void removeRate(uint32_t rate);
    void fixMonoFormats();
    void removeFormatsWithChannels(uint32_t channels);

    USBDeviceDescriptor mDeviceDescriptor = {};
    USB mUSB;
    SupportedFormat mSupportedFormats[kMaxSupportedFormats] = {};
    uint32_t mSupportedFormatCount = 0;

protected:
    // Device-specific hooks, supplied by the device object.
    virtual bool isHighSpeed() const { return false; }
    virtual bool isVendorProtocolDevice() const { return false; }
    virtual bool hasMonoInput() const { return false; }
    virtual bool isBulkStreamingDeviceAtHighSpeed() const { return false; }
    virtual void buildDummyDescriptor() {}
    virtual void setDefaultDeviceStrings() {}
    // The stream configuration in the device settings, when the device has one.
    virtual CurrentConfig* currentConfig() { return nullptr; }

private:
    template <class Fix> void forEachStreamingFormat(Fix fix);
};
