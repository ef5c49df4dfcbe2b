// Fuzz target: the descriptor rewrite of other makers' devices over descriptors as a device would
// send them. Byte 0 picks the rule and byte 1 one of its devices; byte 2 the speed (bit 0) and the
// channel counts the firmware reported (bits 1-4 and 5-7); byte 3 splits the rest into two
// configuration descriptors. The tree is then summarised as for clients.
#include "driver/devices/DeviceQuirkTables.h"
#include "driver/devices/DeviceSpecific.h"
#include "driver/devices/DummyDescriptorRules.h"
#include "driver/stream/DescriptorModel.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

class FuzzDevice : public DescriptorModel {
public:
    DeviceSpecific specific = {};

protected:
    bool isHighSpeed() const override { return specific.highSpeed != 0; }
    void buildDummyDescriptor() override { mUSB.buildDummyDescriptor(specific); }
};

bool parse(FuzzDevice& device, const uint8_t* data, size_t length) {
    // An exact-size heap copy, so that any read past the bytes received is caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(bytes.get(), data, length);
    ByteReader reader(bytes.get(), static_cast<uint32_t>(length));
    return device.parseConfigurationDescriptor(reader);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const auto rules = DummyDescriptorRules::rules();
    const DummyRule& rule = rules[data[0] % rules.size()];
    DeviceList devices = rule.devices;
    if (rule.when == DummyRule::kAudioClassMarking) devices = DeviceQuirkTables::audioClassMarkingList();
    if (rule.when == DummyRule::kVendorProtocol) devices = DeviceQuirkTables::vendorProtocolList();
    const DeviceRow& row = devices[data[1] % devices.size()];
    const uint16_t bcd = row.bcdDevice == DeviceRow::kAny ? 0x0100 : static_cast<uint16_t>(row.bcdDevice);

    FuzzDevice device;
    device.mDeviceDescriptor.idVendor = row.vendorId;
    device.mDeviceDescriptor.idProduct = static_cast<uint16_t>(row.productId);
    device.mDeviceDescriptor.bcdDevice = bcd;
    device.mDeviceDescriptor.bNumConfigurations = 2;
    device.specific.initDevSpec(row.vendorId, static_cast<uint16_t>(row.productId), bcd);
    if (data[2] & 1) device.specific.setUSB2();
    device.specific.setChannelLimits(((data[2] >> 1) & 15) * 2, (data[2] >> 5) * 2);

    const uint8_t* body = data + 4;
    const size_t length = size - 4;
    const size_t first = length ? (static_cast<size_t>(data[3]) * length) / 255 : 0;
    parse(device, body, first);
    parse(device, body + first, length - first);
    auto info = std::make_unique<DeviceDescriptorInfo>();
    device.finishDescriptorRead(info.get());
    return 0;
}
