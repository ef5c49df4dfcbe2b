// Loading and saving the device settings and the per-device mixer values as REG_DWORD values.
#include "driver/core/DeviceSettings.h"
#include "driver/core/Irql.h"
#include "driver/core/Registry.h"
#include "driver/core/Trace.h"

#include <string>

namespace {

// Remainders come lowest digit first, so each goes in at the front. Nothing is padded: 0x0644 in
// base 16 gives "644". Zero needs its own case, as the loop would leave the string empty.
std::u16string number(uint32_t value, int base) {
    if (value == 0) return u"0";
    std::u16string digits;
    while (value) {
        const uint32_t d = value % base;
        digits.insert(digits.begin(), static_cast<char16_t>(d < 10 ? u'0' + d : u'A' + d - 10));
        value /= base;
    }
    return digits;
}

// Routing entries select a source channel of a 32-channel frame; anything else falls back to identity.
uint32_t routingEntry(RegistryReadGroup& key, const std::u16string& name, uint32_t index) {
    const uint32_t value = key.getLong(name.c_str(), index);
    // The comparison is unsigned, so a stored 0xFFFFFFFF also falls back to the channel's own
    // index.
    return value < ChannelMap::kMaxChannels ? value : index;
}

// The order must match group(), and the texts are part of the stored value names: changing one
// leaves values saved earlier unread.
const char16_t* const kGroupNames[3] = {u"Out", u"In", u"Monitor"};

// A template so that loading gets a writable group and saving, from a const mixer, a const one.
// Any g other than 0 or 1 selects Monitor.
template <class Mixer> auto& group(Mixer& mixer, int g) {
    return g == 0 ? mixer.Out : g == 1 ? mixer.In : mixer.Monitor;
}

} // namespace

std::u16string deviceMixerKeyPath(const char16_t* keyPath, uint16_t vendorId, uint16_t productId) {
    // Vendor 0x0644 with product 0x8041 gives the suffix "\_644_8041". keyPath must not be null
    // here; the mixer functions below check it before they call.
    return std::u16string(keyPath) + u"\\_" + number(vendorId, 16) + u"_" + number(productId, 16);
}

// Works on a group the caller has opened, so the clock values can be read along with the other
// device settings. The flags are taken as stored: bringing them into range is left to validate().
static void loadClock(ClockSettings& clock, RegistryReadGroup& key) {
    clock.setClockSource(key.getLong(u"ClockSource", 0));
    clock.USB1Mode = key.getLong(u"USB1Mode", 0);
    clock.DigitalOutMode = key.getLong(u"DigitalOutMode", 0);
    clock.DigitalOutSelector = key.getLong(u"DigitalOutSelector", 0);
    clock.UH7K_WVALUE = static_cast<uint16_t>(key.getLong(u"UH7K_WVALUE", 0));
    clock.UH7K_WINDEX = static_cast<uint16_t>(key.getLong(u"UH7K_WINDEX", 12));
}

void ClockSettings::load(const char16_t* keyPath) {
    RegistryReadGroup key(keyPath);
    loadClock(*this, key);
}

// The names must stay the same as in loadClock(). measuredRate is not among the saved values.
static void saveClock(const ClockSettings& clock, RegistryWriteGroup& key) {
    key.setLong(u"ClockSource", clock.ClockSource);
    key.setLong(u"USB1Mode", clock.USB1Mode);
    key.setLong(u"DigitalOutMode", clock.DigitalOutMode);
    key.setLong(u"DigitalOutSelector", clock.DigitalOutSelector);
    key.setLong(u"UH7K_WVALUE", clock.UH7K_WVALUE);
    key.setLong(u"UH7K_WINDEX", clock.UH7K_WINDEX);
}

void ClockSettings::save(const char16_t* keyPath) const {
    RegistryWriteGroup key(keyPath);
    saveClock(*this, key);
}

void deviceSettingsLoad(DeviceSettings& settings, const char16_t* keyPath, const DeviceSettingsTraits& device,
                        ChannelMap& inMap, ChannelMap& outMap) {
    if (keyPath) {
        // This return leaves the settings and both maps as they were, without validation, whereas
        // a null key path still validates.
        if (getCurrentIrql() > kPassiveLevel) return;
        DeviceSettingsHeader& h = settings.header;
        RegistryReadGroup key(keyPath);
        h.config.rate = static_cast<int32_t>(key.getLong(u"Frequency", 44100));
        h.config.outChannels = static_cast<int32_t>(key.getLong(u"OutChannels", 2));
        h.config.inChannels = static_cast<int32_t>(key.getLong(u"InChannels", 2));
        h.config.outBits = static_cast<int32_t>(key.getLong(u"OutResolution", 16));
        h.config.inBits = static_cast<int32_t>(key.getLong(u"InResolution", 16));
        h.performanceMode = key.getLong(u"PerformanceMode", 3);
        h.bufferSize = key.getLong(u"BufferSize", 256);
        h.config.configuration = static_cast<int32_t>(key.getLong(u"Configuration", 0));
        loadClock(h.clock, key);
        for (uint32_t i = 0; i < ChannelMap::kMaxChannels; ++i) {
            inMap.map[i] = routingEntry(key, u"ROUTING_IN_" + number(i, 10), i);
            outMap.map[i] = routingEntry(key, u"ROUTING_OUT_" + number(i, 10), i);
        }
    }
    // Must follow the reads: validation may replace the format, and it works out bufferSize again
    // from the loaded mode and rate, so the mode decides and not the stored BufferSize.
    deviceSettingsValidate(settings, device);
}

void deviceSettingsSave(DeviceSettings& settings, const char16_t* keyPath, const DeviceSettingsTraits& device,
                        const ChannelMap& inMap, const ChannelMap& outMap) {
    // Comes before the early return, so the caller's record is corrected even when nothing is
    // written. What is stored is the validated state; the latencies are not, since each load
    // derives them again.
    deviceSettingsValidate(settings, device);
    if (!keyPath || getCurrentIrql() > kPassiveLevel) return;
    const DeviceSettingsHeader& h = settings.header;
    // One write of the key for the whole group.
    RegistryWriteGroup key(keyPath);
    key.setLong(u"Frequency", static_cast<uint32_t>(h.config.rate));
    key.setLong(u"InChannels", static_cast<uint32_t>(h.config.inChannels));
    key.setLong(u"InResolution", static_cast<uint32_t>(h.config.inBits));
    key.setLong(u"OutChannels", static_cast<uint32_t>(h.config.outChannels));
    key.setLong(u"OutResolution", static_cast<uint32_t>(h.config.outBits));
    key.setLong(u"PerformanceMode", h.performanceMode);
    key.setLong(u"BufferSize", h.bufferSize);
    key.setLong(u"Configuration", static_cast<uint32_t>(h.config.configuration));
    // Uses the same group, so the clock values belong to the same write of the key.
    saveClock(h.clock, key);
    for (uint32_t i = 0; i < ChannelMap::kMaxChannels; ++i) {
        key.setLong((u"ROUTING_IN_" + number(i, 10)).c_str(), inMap.map[i]);
        key.setLong((u"ROUTING_OUT_" + number(i, 10)).c_str(), outMap.map[i]);
    }
}

void deviceSettingsLoadMixer(DeviceMixerInfo& mixer, const char16_t* keyPath, uint16_t vendorId,
                             uint16_t productId) {
    if (!keyPath || getCurrentIrql() > kPassiveLevel) return;
    const std::u16string key = deviceMixerKeyPath(keyPath, vendorId, productId);
    // Points into key's storage. As key is declared before the group, it is destroyed after it,
    // and the path stays valid for the group's whole life.
    const char16_t* path = key.c_str();
    RegistryReadGroup values(path);
    mixer.settingsLoaded = 1;
    // Values stored under another interface version are not used: settingsLoaded goes back to 0
    // and the other mixer fields keep what they held. The early return at the top does not touch
    // settingsLoaded at all.
    if (values.getLong(u"Version", 0) != kInterfaceVersion) {
        mixer.settingsLoaded = 0;
        return;
    }
    mixer.Out.selection = static_cast<uint8_t>(values.getLong(u"OutSelection", 0));
    mixer.In.selection = static_cast<uint8_t>(values.getLong(u"InSelection", 0));
    mixer.SyncSelection = static_cast<uint8_t>(values.getLong(u"SyncSelection", 0));
    mixer.Monitor.selection = static_cast<uint8_t>(values.getLong(u"MonitorSelection", 0));
    mixer.InputMonitoringASIOControlled =
        static_cast<int32_t>(values.getLong(u"InputMonitoringASIOControlled", 0));
    mixer.InputMonitoringOn = static_cast<int32_t>(values.getLong(u"InputMonitoringOn", 0));
    for (int g = 0; g < 3; ++g) {
        for (uint32_t i = 0; i < 8; ++i) {
            MixerControl& control = group(mixer, g).controls[i];
            // Group 2, control 3 gives "Monitor3", and from it names such as "Monitor3Mute" and
            // "Monitor3Volume5".
            const std::u16string prefix = kGroupNames[g] + number(i, 10);
            // Only a stored 1 mutes; a 2, for example, loads as 0.
            control.Mute = values.getLong((prefix + u"Mute").c_str(), 0) == 1 ? 1 : 0;
            control.NotGang = static_cast<int32_t>(values.getLong((prefix + u"NotGang").c_str(), 0));
            for (uint32_t j = 0; j < 8; ++j) {
                // Only element [1] of each level pair is stored, so loading leaves [0] as it was.
                control.levels[j][1] =
                    static_cast<int16_t>(values.getLong((prefix + u"Volume" + number(j, 10)).c_str(), 0));
            }
        }
    }
    mixer.RoutingArdent = static_cast<int32_t>(values.getLong(u"RoutingArdent", 0));
}

void deviceSettingsSaveMixer(const DeviceMixerInfo& mixer, const char16_t* keyPath, uint16_t vendorId,
                             uint16_t productId) {
    if (!keyPath || getCurrentIrql() > kPassiveLevel) return;
    const std::u16string key = deviceMixerKeyPath(keyPath, vendorId, productId);
    const char16_t* path = key.c_str();
    RegistryWriteGroup values(path);
    // Loading compares this value first, so a changed kInterfaceVersion makes the mixer values
    // saved before it count as not loaded until the next save.
    values.setLong(u"Version", kInterfaceVersion);
    values.setLong(u"OutSelection", mixer.Out.selection);
    values.setLong(u"InSelection", mixer.In.selection);
    values.setLong(u"SyncSelection", mixer.SyncSelection);
    values.setLong(u"MonitorSelection", mixer.Monitor.selection);
    values.setLong(u"InputMonitoringASIOControlled",
                   static_cast<uint32_t>(mixer.InputMonitoringASIOControlled));
    values.setLong(u"InputMonitoringOn", static_cast<uint32_t>(mixer.InputMonitoringOn));
    for (int g = 0; g < 3; ++g) {
        for (uint32_t i = 0; i < 8; ++i) {
            const MixerControl& control = group(mixer, g).controls[i];
            const std::u16string prefix = kGroupNames[g] + number(i, 10);
            values.setLong((prefix + u"Mute").c_str(), static_cast<uint32_t>(control.Mute));
            values.setLong((prefix + u"NotGang").c_str(), static_cast<uint32_t>(control.NotGang));
            for (uint32_t j = 0; j < 8; ++j) {
                // Widening through int32_t keeps the sign: -100 is stored as 0xFFFFFF9C, and the
                // cast to int16_t on loading gives -100 again.
                values.setLong((prefix + u"Volume" + number(j, 10)).c_str(),
                               static_cast<uint32_t>(static_cast<int32_t>(control.levels[j][1])));
            }
        }
    }
    values.setLong(u"RoutingArdent", static_cast<uint32_t>(mixer.RoutingArdent));
}
