// The interpreter of the descriptor rewrite rules: each rule's steps on the parsed tree.
#include "driver/core/Trace.h"
#include "driver/devices/DeviceQuirkTables.h"
#include "driver/devices/DeviceSpecific.h"
#include "driver/devices/DummyDescriptorRules.h"
#include "driver/stream/USBDescriptors.h"

#include <cstring>

namespace {

// Resolves a rule's channel count for the attached device. A count of 8 marked kHighSpeedOr2 gives
// 8 at high speed and 2 otherwise; the firmware kinds use what the device reported.
uint32_t channelsOf(const DummyChannels& channels, const DeviceSpecific& specific) {
    switch (channels.kind) {
    case DummyChannels::kHighSpeedOr2:
        return specific.highSpeed ? channels.count : 2;
    case DummyChannels::kFirmwareIn:
        // A device that reported no count gets the default of the rules.
        return specific.maxInChannels > 0 ? static_cast<uint32_t>(specific.maxInChannels) : 2;
    case DummyChannels::kFirmwareOut:
        return specific.maxOutChannels > 0 ? static_cast<uint32_t>(specific.maxOutChannels) : 2;
    case DummyChannels::kFixed:
    default:
        return channels.count;
    }
}

// A null target is ignored, which lets callers pass the result of a lookup or an add without
// testing it.
void setFormat(USBAudioStreamingDescriptor* format, const USB::DummyFormat& f) {
    if (!format) return;
    format->initFormatTypeI(f.channels, f.bits);
    format->addRates(f.rates);
}

// Two kinds of rule take their devices from the quirk tables and ignore the rule's own list, so
// they are settled first. The others need the device in the list and may then set a further
// condition; a kind without one matches on the device alone.
bool ruleMatches(const DummyRule& rule, const DeviceSpecific& specific, const USB& usb) {
    const DeviceIdentity id = specific.identity();
    switch (rule.when) {
    case DummyRule::kAudioClassMarking:
        return DeviceQuirkTables::needsAudioClassMarking(id);
    case DummyRule::kVendorProtocol:
        return DeviceQuirkTables::isVendorProtocolDevice(id);
    default:
        break;
    }
    if (!listContains(rule.devices, id)) return false;
    switch (rule.when) {
    case DummyRule::kHighSpeed:
        return specific.highSpeed != 0;
    case DummyRule::kHighSpeedWithClockSource:
        return specific.highSpeed != 0 && specific.clockSourceId != 0;
    case DummyRule::kBulkStreaming:
        return specific.isBulkStreamingDevice();
    case DummyRule::kInterfacesZeroAndOne: {
        // Looks at the tree as it stands now, including the edits of rules that ran before.
        const USBConfiguration* first = usb.at(0);
        return first && first->findInterface(0) && first->findInterface(1);
    }
    default:
        return true;
    }
}

// Carries out one step of a matching rule. A step that names a missing configuration, interface or
// alternate does nothing. Trace steps need no interface and so are handled before the lookup.
void runStep(USB& usb, const DummyStep& step, const DeviceSpecific& specific) {
    if (step.kind == DummyStep::kTrace) {
        driverTrace("%s", step.trace);
        return;
    }
    USBConfiguration* configuration = usb.at(step.configuration);
    USBInterface* interface = configuration ? configuration->findInterface(step.interfaceNumber) : nullptr;
    if (!interface) return;
    // The rates are bit sets: 0x3 with high-speed rates 0xC gives 0xF at high speed and 0x3
    // otherwise.
    const USB::DummyFormat format{channelsOf(step.channels, specific), step.bits,
                                  static_cast<uint32_t>(step.rates) |
                                      (specific.highSpeed ? step.highSpeedRates : 0u)};
    if (step.kind == DummyStep::kDummyFormat) {
        USB::setDummyFormats(interface, step.alternate, format);
        return;
    }
    USBInterface* setting = interface->findAlternateSetting(step.alternate);
    if (!setting) return;
    switch (step.kind) {
    case DummyStep::kMark:
        setting->setAudioStreamingClass();
        break;
    case DummyStep::kSetClass:
        // For this kind of step, bits carries the interface class code, not a sample width.
        setting->bInterfaceClass = step.bits;
        break;
    case DummyStep::kWipe:
        setting->clear();
        break;
    case DummyStep::kSecondFormat:
        // Rewrites a second format that is already there; none is added.
        if (setting->mFormats.count() > 1) setFormat(setting->mFormats.at(1), format);
        break;
    case DummyStep::kFormat: {
        // Format n of a step is appended only while the alternate has n formats, so a rule run
        // again finds it in place instead of adding another.
        const int32_t index = step.formatIndex;
        const int32_t count = setting->mFormats.count();
        // With two formats present, index 1 reuses the second, index 2 appends a third, and index
        // 3 yields null, which setFormat skips.
        USBAudioStreamingDescriptor* target = index == 0      ? setting->getOrAddFormatDescriptor(0)
                                              : index < count ? setting->mFormats.at(index)
                                              : index == count ? setting->addFormatDescriptor()
                                                               : nullptr;
        setFormat(target, format);
        break;
    }
    case DummyStep::kFixedFormat:
        if (USBAudioStreamingDescriptor* target = setting->getOrAddFormatDescriptor(0)) {
            const auto bytes = DummyDescriptorRules::fixedStereo24();
            // Zeroing first removes whatever an earlier format left behind the fixed bytes, which
            // must be no longer than mData.
            std::memset(target->mData, 0, sizeof target->mData);
            std::memcpy(target->mData, bytes.data(), bytes.size());
        }
        break;
    default:
        break;
    }
}

} // namespace

// Marks the alternate as audio streaming and writes the first format, adding it if needed. The
// second is written only where the alternate already has one.
void USB::setDummyFormats(USBInterface* interface, uint32_t alternate, const DummyFormat& first,
                          const DummyFormat* second) {
    USBInterface* setting = interface ? interface->findAlternateSetting(alternate) : nullptr;
    if (!setting) return;
    setting->setAudioStreamingClass();
    setFormat(setting->getOrAddFormatDescriptor(0), first);
    if (second && setting->mFormats.count() > 1) setFormat(setting->mFormats.at(1), *second);
}

// Runs the rules in table order. The first match ends the walk unless it is marked fallsThrough,
// so the order decides which rule wins when a device fits several.
void USB::buildDummyDescriptor(const DeviceSpecific& specific) {
    driverTrace("USB::buildDummyDescriptor %04X %04X  %04X %d\n", specific.vendorId, specific.productId,
                specific.bcdDevice, specific.highSpeed);
    for (const DummyRule& rule : DummyDescriptorRules::rules()) {
        if (!ruleMatches(rule, specific, *this)) continue;
        for (const DummyStep& step : rule.steps)
            runStep(*this, step, specific);
        if (!rule.fallsThrough) return;
    }
}
