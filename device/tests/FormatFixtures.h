// Descriptor summaries and a device without a driver, for the stream format tests.
#pragma once

#include "device/HVDeviceProxy.h"

#include <initializer_list>

namespace fixtures {

inline constexpr uint8_t kOut = 0x01; // endpoint address of an OUT endpoint
// The same endpoint number 1 with bit 7 set, which marks the IN direction in a USB endpoint
// address.
inline constexpr uint8_t kIn = 0x81;

struct FormatSpec {
    uint8_t interfaceNumber;
    uint8_t alternate;
    uint8_t bits;
    uint8_t channels;
    // Only refers to its elements: a copy of the spec does not keep them alive, so write specs
    // directly in the call.
    std::initializer_list<uint32_t> rates; // empty: continuous over [lower, upper]
    uint8_t endpointAddress;
    uint16_t packetSize = 200;
    uint32_t lower = 0, upper = 0;
};

// Appends an alternate setting to configuration `config`; interfaces sit in the slot of their number.
inline void addFormat(DeviceDescriptorInfo& d, uint32_t config, const FormatSpec& f) {
    // Counts only grow, up to the slot used: adding to configuration 1 of an empty descriptor
    // gives a count of 2, with configuration 0 left without interfaces.
    if (d.configurationCount < config + 1) d.configurationCount = static_cast<uint8_t>(config + 1);
    ConfigInfo& c = d.configurations[config];
    if (c.interfaceCount < f.interfaceNumber + 1)
        c.interfaceCount = static_cast<uint8_t>(f.interfaceNumber + 1);
    InterfaceInfo& i = c.interfaces[f.interfaceNumber];
    i.bInterfaceNumber = f.interfaceNumber;
    // Appends without looking for an equal alternate setting, so adding one twice gives two
    // entries.
    AltSettingFormat& a = i.formats[i.formatCount++];
    a.bAlternateSetting = f.alternate;
    a.bitResolution = f.bits;
    a.channels = f.channels;
    a.endpointCount = 1;
    a.endpoints[0] = {f.packetSize, f.endpointAddress, 0};
    if (f.rates.size() == 0) {
        // lower and upper count only here; with listed rates they are ignored.
        a.continuous = 1;
        a.lowerRate = f.lower;
        a.upperRate = f.upper;
    } else {
        for (uint32_t r : f.rates)
            a.rates[a.rateCount++] = r;
    }
}

class FakeDevice : public HVDeviceProxy {
public:
    FakeDevice(uint16_t vendor, uint16_t product, bool highSpeedBus = true) : HVDeviceProxy(1) {
        ownDescriptorInfo().vendorId = vendor;
        ownDescriptorInfo().productId = product;
        highSpeed = highSpeedBus ? 1 : 0;
        settings.config = {44100, 0, 0, 24, 24, 0};
    }
    void add(uint32_t config, const FormatSpec& f) { addFormat(ownDescriptorInfo(), config, f); }
    DeviceDescriptorInfo& raw() { return ownDescriptorInfo(); }
    // Goes through adoptStreamConfig, with the rest of the header zero, and leaves the answer of
    // getStreamSettings alone.
    void setCurrentConfig(const CurrentConfig& c) {
        DeviceSettingsHeader h{};
        h.config = c;
        adoptStreamConfig(h);
    }

    bool getStreamSettings(DeviceSettingsHeader& out) override {
        // Filled in even when settingsAnswer makes the call report failure.
        out = settings;
        return settingsAnswer;
    }

    DeviceSettingsHeader settings{};
    bool settingsAnswer = true;
};

} // namespace fixtures
