// Fuzz target: the USB configuration descriptor parser, the device-specific fixes, the descriptor
// summary and the format search. Byte 0 picks the device identity (several have fixes of their own),
// byte 1 the hooks; the rest is one configuration descriptor as a device would send it.
#include "driver/stream/DescriptorModel.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

struct Identity {
    uint16_t vendor, product;
};
constexpr Identity kIdentities[] = {
    {0x133E, 0x0815}, {0x0DBA, 0x1000}, {0x1604, 0x8006}, {0x03EB, 0x4308}, {0x0CCD, 0x0014},
    {0x041E, 0x3000}, {0x1654, 0x0104}, {0x0A92, 0x0111}, {0x0926, 0x0100}, {0x0644, 0x8017},
    {0x0644, 0x800E}, {0x0A4A, 0x6A02}, {0x1111, 0x2222},
};

class FuzzDevice : public DescriptorModel {
public:
    uint8_t flags = 0;
    CurrentConfig config{44100, 2, 2, 24, 24, 0};

protected:
    bool isHighSpeed() const override { return flags & 1; }
    bool hasMonoInput() const override { return flags & 2; }
    bool isVendorProtocolDevice() const override { return flags & 4; }
    void buildDummyDescriptor() override {
        // What synthetic descriptors do: add formats to the first streaming interface.
        USBConfiguration* c = getConfiguration(0);
        USBInterface* i = c ? c->getInterface(0) : nullptr;
        if (!i) return;
        i->setAudioStreamingClass();
        if (USBAudioStreamingDescriptor* f = i->getOrAddFormatDescriptor(0)) {
            f->initFormatTypeI(2, 24);
            f->addRates(0x1FF);
        }
    }
    CurrentConfig* currentConfig() override { return &config; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    FuzzDevice device;
    const Identity& id = kIdentities[data[0] % (sizeof kIdentities / sizeof kIdentities[0])];
    device.flags = data[1];
    device.mDeviceDescriptor.idVendor = id.vendor;
    device.mDeviceDescriptor.idProduct = id.product;
    device.mDeviceDescriptor.bNumConfigurations = static_cast<uint8_t>(1 + (data[1] >> 4));

    const uint32_t length = static_cast<uint32_t>(size - 2);
    // An exact-size heap copy, so that any read past the bytes received is caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(bytes.get(), data + 2, length);
    for (int pass = 0; pass < 2; ++pass) {
        ByteReader reader(bytes.get(), length);
        device.parseConfigurationDescriptor(reader);
    }

    auto info = std::make_unique<DeviceDescriptorInfo>();
    device.finishDescriptorRead(info.get());
    for (uint32_t config = 0; config < 2; ++config) {
        info->findFormat(config, 48000, 24, 2, false, true, false);
        info->findFormat(config, 44100, 16, 2, true, false, true);
    }
    for (int32_t c = 0; c < device.mUSB.count(); ++c) {
        USBConfiguration* config = device.getConfiguration(c);
        config->findAudioStreamingInInterface();
        if (USBInterface* out = config->findAudioStreamingOutInterface()) {
            out->findAlternateSettingForFormat(48000, 2, 24, device.identity());
        }
    }

    USBDeviceDescriptor descriptor{};
    ByteReader reader(bytes.get(), length);
    descriptor.parse(reader);
    return 0;
}
