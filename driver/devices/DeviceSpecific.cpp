/*
 * Turns a device's USB ids into its capability record: initDevSpec wipes the record, stores the
 * ids and lets the static rows set flags, waits and counts. The bus speed and the firmware's
 * channel counts are added afterwards by setUSB2 and setChannelLimits. That order matters, because
 * initDevSpec resets the speed flag and setChannelLimits caps by it. The predicates and traits()
 * store nothing; they work from the ids and the speed flag at each call.
 */
#include "driver/devices/DeviceSpecific.h"

#include "driver/devices/DeviceQuirkTables.h"

#include <cstring>

namespace {

// What a row of the capability table sets; every other field keeps its value.
enum DevSpecField : uint32_t {
    kDigital192k = 1,
    kCapabilities = 2, // the first two capability bytes
    kRequiresHighSpeed = 4,
    kHideMidi = 8,
    kNoClockSelection = 16,
    kMonoInput = 32,
};

// One treatment shared by a list of devices. Since 0 means unchanged in the two numeric columns, a
// row can set a wait or a count but cannot put it back to 0.
struct DevSpecRow {
    DeviceList devices;
    uint32_t fields;
    uint32_t waitAfterConfigInitial; // 0: unchanged
    int32_t wm8776Count;             // 0: unchanged
};

constexpr DeviceRow kRow1[] = {{0x0644, 0x8041}, {0x0644, 0x8048}};
constexpr DeviceRow kRow2[] = {{0x0644, 0x8046}, {0x0644, 0x8048}};
constexpr DeviceRow kRow3[] = {{0x09E8, 0x207F}};
// Five of these devices, such as 0x0A4A:0xC150, are in kRow9 too, so they end up with digital192k,
// the two capability bytes and requiresHighSpeed.
constexpr DeviceRow kRow4[] = {{0x0A4A, 0xD064}, {0x0A4A, 0x6A02}, {0x0A4A, 0xF1A0},
                               {0x0926, 0x0202}, {0x0A4A, 0xA192}, {0x0A4A, 0xD192},
                               {0x0A4A, 0x1015}, {0x0A4A, 0x1016}, {0x0A4A, 0xC150}};
constexpr DeviceRow kRow5[] = {{0x0644, 0x8021}, {0x0644, 0x8020}};
constexpr DeviceRow kRow6[] = {{0x0644, 0x800F}, {0x0644, 0x8020}};
constexpr DeviceRow kRow7[] = {{0x0A4A, 0x5B01}};
constexpr DeviceRow kRow8[] = {{0x1210, 0x0018}, {0x1210, 0x0019}};
constexpr DeviceRow kRow9[] = {{0x0644, 0x8017}, {0x0644, 0x8030}, {0x0644, 0x8025}, {0x0A4A, 0x0014},
                               {0x0A4A, 0xA192}, {0x0A4A, 0xD192}, {0x22F0, 0x0008}, {0x0A4A, 0x1015},
                               {0x0A4A, 0x1016}, {0x0A4A, 0xA188}, {0x0A4A, 0xC150}};
constexpr DeviceRow kRow10[] = {{0x0644, 0x801E}, {0x0644, 0x8034}, {0x0644, 0x8040}, {0x0644, 0x8035}};
constexpr DeviceRow kRow11[] = {{0x0A92, 0x0111}};
constexpr DeviceRow kRow12[] = {{0x0D8C, 0x000E}, {0xCCE8, 0xAA00}};

// Applied in this order; every matching row applies.
constexpr DevSpecRow kDevSpecRows[] = {
    {kRow1, kDigital192k | kCapabilities | kRequiresHighSpeed, 0, 0},
    {kRow2, kRequiresHighSpeed | kHideMidi, 0, 0},
    {kRow3, kHideMidi, 0, 0},
    {kRow4, kDigital192k, 0, 0},
    {kRow5, 0, 150, 0},
    {kRow6, kCapabilities, 0, 0},
    {kRow7, kCapabilities, 600, 2},
    {kRow8, kNoClockSelection, 0, 0},
    {kRow9, kCapabilities | kRequiresHighSpeed, 0, 0},
    {kRow10, kRequiresHighSpeed, 0, 0},
    {kRow11, kCapabilities, 0, 0},
    {kRow12, kMonoInput, 0, 0},
};

// Audio-class 2.0 clock source entity of the sampling-frequency requests at high speed.
struct ClockSourceRow {
    DeviceRow device;
    int32_t clockSourceId;
};
constexpr ClockSourceRow kClockSources[] = {
    {{0x20B1, 0x0002}, 41},
    {{0x20B1, 0x8254}, 41},
    {{0x0C60, 0x0016}, 40},
};

// Firmware counts overridden: both become 4.
constexpr DeviceRow kFourChannels[] = {{0x09E8, 0x0010}, {0x09E8, 0x207F}, {0x0763, 0x4002}};
// A reported 4 inputs means 2.
constexpr DeviceRow kFourInputsAreTwo[] = {{0x15E4, 0x0071}, {0x15E4, 0x0079}, {0x15E4, 0x0026}, {0x15E4, 0x0075}};

} // namespace

// Zeroes the object bytewise, which works only while the struct holds plain numbers; a virtual
// function or an owning member would be overwritten by it.
void DeviceSpecific::clear() {
    std::memset(this, 0, sizeof *this);
}

void DeviceSpecific::initDevSpec(uint16_t vendor, uint16_t product, uint16_t bcd) {
    clear();
    vendorId = vendor;
    productId = product;
    bcdDevice = bcd;
    highSpeed = 0;
    const DeviceIdentity id = identity();
    for (const DevSpecRow& row : kDevSpecRows) {
        // The loop goes on after a match: 0x0644:0x8020 takes the 150 ms wait from kRow5 and the
        // capability bytes from kRow6.
        if (!listContains(row.devices, id)) continue;
        if (row.fields & kDigital192k) digital192k = 1;
        if (row.fields & kCapabilities) capabilityFlags[0] = capabilityFlags[1] = 1;
        if (row.fields & kRequiresHighSpeed) requiresHighSpeed = 1;
        if (row.fields & kHideMidi) hideMidiInterface = 1;
        if (row.fields & kNoClockSelection) noClockSelection = 1;
        if (row.fields & kMonoInput) monoInput = 1;
        if (row.waitAfterConfigInitial) mMilliSecsWaitAfterConfigInitial = row.waitAfterConfigInitial;
        if (row.wm8776Count) wm8776Count = row.wm8776Count;
    }
}

// Call after initDevSpec, which would wipe both fields again. The lookup needs the stored ids; an
// unlisted device keeps its clockSourceId.
void DeviceSpecific::setUSB2() {
    highSpeed = 1;
    if (const ClockSourceRow* row = findRow(std::span<const ClockSourceRow>(kClockSources), identity()))
        clockSourceId = row->clockSourceId;
}

// Later steps override earlier ones. At high speed 0x15E4:0x0071 reporting 4 in and 4 out ends at
// 2 in and 4 out. 0x09E8:0x0010 ends at 4 and 4 whatever it reports, but at 2 and 2 at full speed,
// because the speed cap comes last.
void DeviceSpecific::setChannelLimits(int32_t inputs, int32_t outputs) {
    maxInChannels = inputs;
    maxOutChannels = outputs;
    if (maxOutChannels > 16) maxOutChannels = 16;
    if (maxInChannels > 32) maxInChannels = 32;
    const DeviceIdentity id = identity();
    if (listContains(kFourChannels, id)) maxInChannels = maxOutChannels = 4;
    if (listContains(kFourInputsAreTwo, id) && maxInChannels == 4) maxInChannels = 2;
    if (!highSpeed) {
        if (maxInChannels > 2) maxInChannels = 2;
        if (maxOutChannels > 2) maxOutChannels = 2;
    }
}

// The release is compared in 16 bits, so -1 and 0xFFFF both act as the wildcard.
bool DeviceSpecific::matches(uint16_t vendor, uint16_t product, int32_t bcd) const {
    return vendorId == vendor && productId == product &&
           (static_cast<uint16_t>(bcd) == 0xFFFF || bcdDevice == static_cast<uint16_t>(bcd));
}

bool DeviceSpecific::isBulkStreamingDevice() const {
    return DeviceQuirkTables::isBulkStreamingDevice(identity(), highSpeed != 0);
}

bool DeviceSpecific::isVendorIsocDevice() const {
    return DeviceQuirkTables::isVendorIsocDevice(identity(), highSpeed != 0);
}

bool DeviceSpecific::isVendorProtocolDevice() const {
    return DeviceQuirkTables::isVendorProtocolDevice(identity());
}

// Take this after setUSB2: until the speed flag is set, both streaming traits are false even for a
// listed device.
DeviceSettingsTraits DeviceSpecific::traits() const {
    DeviceSettingsTraits t;
    t.identity = identity();
    t.vendorIsoc = isVendorIsocDevice();
    t.bulkStreaming = isBulkStreamingDevice();
    t.noClockSelection = noClockSelection != 0;
    return t;
}
