// The driver client's picture of one device that the kernel driver exposes: its identity and
// descriptor summary (read once when it starts), its current stream configuration, and what it can
// stream. The I/O controls that fill these belong to the concrete class; what is derived from them
// (which rates the device supports, which stream format to run) is decided here.
#pragma once

#include "device/HVObject.h"
#include "device/HVString.h"
#include "device/StreamFormatChoice.h"
#include "driver/core/DeviceIdentity.h"
#include "driver/core/DriverInterface.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class AsioRegistry;
class HVAsioDriver;

// What getDeviceInfo answers: id, identity and the three texts as read from the device.
struct ControlDeviceInfo {
    uint32_t deviceId;
    uint16_t vendorId;
    uint16_t productId;
    char manufacturer[256];
    char product[256];
    char serial[256];
};
static_assert(sizeof(ControlDeviceInfo) == 776 && offsetof(ControlDeviceInfo, manufacturer) == 8);

class HVDeviceProxy : public HVObject {
public:
    explicit HVDeviceProxy(uint32_t deviceId);
    ~HVDeviceProxy() override = default;

    // The device's operations; a proxy without a driver behind it answers each with its failure value.
    // Frames of extra delay behind an external hub: rate x hub latency / 1000 for direction 1, else 0.
    virtual int32_t getHubLatency(int32_t /*rate*/, int32_t /*direction*/) { return 0; }
    virtual bool getMixer(DeviceMixerInfo& /*mixer*/) { return false; }
    virtual bool setMixer(const DeviceMixerInfo& /*mixer*/) { return false; }
    virtual bool StartDevice(const char* /*text*/, AsioRegistry& /*registry*/) { return false; }
    virtual uint32_t getMidiInPacketSize() { return 0; }
    virtual uint32_t getMidiOutPacketSize() { return 0; }
    // A write of at most kMidiWriteRecord bytes goes from a record on the caller's stack: the kernel
    // neither checks the caller's pages nor takes its pool for it.
    static constexpr uint32_t kMidiWriteRecord = 1024;
    virtual bool writeMidi(const void* /*bytes*/, uint32_t /*length*/) { return false; }
    virtual bool attachMidiReader(DataPipeReaderRing* /*ring*/, uint32_t /*length*/) { return false; }
    virtual bool rearmMidiRead() { return false; }
    // After the reader made room in a ring that was full: the driver goes on reading.
    virtual bool resumeMidiRead() { return false; }
    virtual bool detachMidiReader() { return false; }
    virtual bool getMidiFifoStatus(int32_t& /*queued*/, int32_t& /*free*/) { return false; }
    virtual bool resetMidiFifo() { return false; }
    virtual bool open(bool /*withStream*/) { return false; }
    virtual bool isOpen(bool /*withStream*/) const { return false; }
    virtual void* getHandle() const { return nullptr; }
    virtual uint32_t countProcessClients() { return 0; }
    virtual uint32_t getClientCount() { return 0; }
    // 0, -998 (no out byte), -1000 (closed), -999 (failed), -2000 (cancelled).
    virtual int32_t readInterruptIn(uint8_t* /*data*/) { return -1000; }
    virtual uint32_t getHubCount() const { return 0; }
    virtual void close(bool /*keepMain*/) {}
    // Starts (settings given) or stops this client's stream for `driver`; true when the driver accepted.
    virtual bool setStreaming(HVAsioDriver* /*driver*/, const DeviceSettingsHeader* /*settings*/,
                              bool /*clearNotifications*/) { return false; }

    // The driver's device settings (76 bytes); false when the driver did not answer all of them.
    virtual bool getStreamSettings(DeviceSettingsHeader& settings) = 0;

    uint32_t getDeviceId() const { return mDeviceId; }
    uint32_t getKernelDriverVersion() const { return kernelDriverVersion; }
    // The texts, with the names four devices of other makers are sold under.
    const char* getManufacturerName() const;
    const char* getProductName() const;
    // Id, identity and the stored texts, each cut to 255 characters.
    void getDeviceInfo(ControlDeviceInfo& info) const;
    // From the first three words of the descriptor summary.
    DeviceIdentity identity() const;
    bool isDevice(uint16_t vendorId, uint16_t productId) const;
    bool isKnownDevice() const;
    bool isHighSpeed() const { return highSpeed != 0; }
    // All zero until the device started.
    const DeviceDescriptorInfo& descriptorInfo() const;
    const CurrentConfig& getCurrentConfig() const { return currentConfig; }
    void adoptStreamConfig(const DeviceSettingsHeader& settings) { currentConfig = settings.config; }

    // Which formats each configuration streams, per rate, resolution and channel count.
    void buildFormatTable(StreamFormatTable& table) const;
    bool supportsRate(int32_t rate);
    // Remembers the current configuration as the choice for its rate ("Last_<rate>").
    bool saveFormatChoice(AsioRegistry& registry) const;

protected:
    HVString manufacturerName;
    HVString productName;
    HVString serialNumber;
    // As read from the driver; shared with the other records of the process that read the same.
    void setDescriptorInfo(const DeviceDescriptorInfo& read);
    // A copy of this record's own, to write into (devices made up by tests).
    DeviceDescriptorInfo& ownDescriptorInfo();

    std::shared_ptr<const DeviceDescriptorInfo> descriptor;
    DeviceDescriptorInfo* ownDescriptor = nullptr;
    uint32_t mDeviceId;
    CurrentConfig currentConfig{};
    uint32_t hubLatency = 0;
    uint8_t behindHub = 0;
    uint8_t highSpeed = 0;
    uint32_t kernelDriverVersion = 0;
};
