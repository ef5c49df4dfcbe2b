/*
 * Answers what a device is, what it is called and which rates it can run from three sources: the
 * descriptor summary, the stored texts and the settings asked of the driver. The summary is
 * reached through descriptorInfo, so identity, the device lists and the format table agree on one
 * record, whether that record is shared or this proxy's own. The sold names are looked up by that
 * same identity and take the place of the stored texts.
 */
#include "device/HVDeviceProxy.h"

#include "device/AsioRegistry.h"
#include "device/ClientDeviceLists.h"
#include "device/DeviceDescriptorShare.h"

#include <cstring>

HVDeviceProxy::HVDeviceProxy(uint32_t deviceId) : mDeviceId(deviceId) {}

const DeviceDescriptorInfo& HVDeviceProxy::descriptorInfo() const {
    // A static record stands in until a descriptor is set, so callers can read the result without
    // a null check.
    static const DeviceDescriptorInfo none{};
    return descriptor ? *descriptor : none;
}

void HVDeviceProxy::setDescriptorInfo(const DeviceDescriptorInfo& read) {
    descriptor = DeviceDescriptorShare::share(read);
    // The line above may have released the record this pointed to; left set, ownDescriptorInfo
    // would hand out a dangling pointer.
    ownDescriptor = nullptr;
}

DeviceDescriptorInfo& HVDeviceProxy::ownDescriptorInfo() {
    if (!ownDescriptor) {
        auto own = std::make_shared<DeviceDescriptorInfo>(descriptorInfo());
        // The writable pointer has to be taken before the move empties own. descriptor then keeps
        // the copy alive, but only as const, which is why the raw pointer is kept beside it.
        ownDescriptor = own.get();
        descriptor = std::move(own);
    }
    return *ownDescriptor;
}

DeviceIdentity HVDeviceProxy::identity() const {
    const DeviceDescriptorInfo& d = descriptorInfo();
    return {d.vendorId, d.productId, d.bcdDevice};
}

bool HVDeviceProxy::isDevice(uint16_t vendorId, uint16_t productId) const {
    return identity().is(vendorId, productId);
}

bool HVDeviceProxy::isKnownDevice() const {
    return isListedDevice(kKnownDevices, identity());
}

void HVDeviceProxy::buildFormatTable(StreamFormatTable& table) const {
    ::buildFormatTable(descriptorInfo(), table);
}

bool HVDeviceProxy::supportsRate(int32_t rate) {
    DeviceSettingsHeader settings;
    // Unanswered settings refuse each rate, even for a device whose answer below would not use
    // them.
    if (!getStreamSettings(settings)) return false;
    const DeviceIdentity id = identity();
    // The order of the cases matters: a known device with a measured rate accepts its configured
    // rate alone. With config.rate 48000 and a non-zero measuredRate, 48000 gives true and 44100
    // false, whatever the table says.
    if (isKnownDevice() && settings.clock.measuredRate != 0) return rate == settings.config.rate;
    if (isListedDevice(kFixedRateDevices, id))
        return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
    // The table holds the listed rates only; any other rate would be answered for 44.1 kHz.
    if (!isListedRate(rate)) return false;
    StreamFormatTable table;
    buildFormatTable(table);
    return tableHasRate(table, indexForRate(rate));
}

bool HVDeviceProxy::saveFormatChoice(AsioRegistry& registry) const {
    return saveRememberedFormat(registry, currentConfig);
}

namespace {
struct SoldName {
    uint16_t vendorId;
    uint16_t productId;
    const char* manufacturer;
    const char* product;
};
constexpr SoldName kSoldNames[] = {
    {0x0C45, 0x17EF, "", "Digital Sound Station"},
    {0x0C45, 0x17FD, "Audiotrack", "Maya 5.1 USB"},
    {0x0C45, 0x167F, "Sitecom", "Sitecom 5.1 USB"},
    {0x0CCD, 0x0028, "TerraTec", "Aureon 5.1"},
};

const SoldName* soldNameOf(const HVDeviceProxy& device) {
    for (const SoldName& row : kSoldNames)
        if (device.isDevice(row.vendorId, row.productId)) return &row;
    // Null tells the callers to fall back on the stored text. A row with an empty manufacturer is
    // still a match, so its empty text is the answer.
    return nullptr;
}

void copyText(char (&to)[256], const HVString& from) {
    // The array reference makes sizeof 256, not the size of a pointer. strncpy adds no NUL when
    // the source fills its limit, so the zeroed last byte ends a cut text.
    std::memset(to, 0, sizeof to);
    std::strncpy(to, from.text() ? from.text() : "", sizeof to - 1);
}
} // namespace

const char* HVDeviceProxy::getManufacturerName() const {
    if (const SoldName* row = soldNameOf(*this)) return row->manufacturer;
    return manufacturerName.text() ? manufacturerName.text() : "";
}

const char* HVDeviceProxy::getProductName() const {
    if (const SoldName* row = soldNameOf(*this)) return row->product;
    return productName.text() ? productName.text() : "";
}

void HVDeviceProxy::getDeviceInfo(ControlDeviceInfo& info) const {
    info.deviceId = mDeviceId;
    info.vendorId = descriptorInfo().vendorId;
    info.productId = descriptorInfo().productId;
    copyText(info.manufacturer, manufacturerName);
    copyText(info.product, productName);
    copyText(info.serial, serialNumber);
}
