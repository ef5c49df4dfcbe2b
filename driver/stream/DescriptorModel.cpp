/*
 * Turns raw configuration descriptor bytes into a tree of configurations, interfaces, alternate
 * settings and formats, then edits that tree for particular devices. A parse works on a pool copy
 * of the bytes, adds the result to mUSB and runs the fixes on the whole tree gathered so far, so
 * they run again for each further configuration. finishDescriptorRead then flattens the tree into
 * a DeviceDescriptorInfo, and findFormat searches that flat form without touching the tree. The
 * device descriptor must be filled in before parsing, since the id checks read the identity from
 * it.
 */
#include "driver/stream/DescriptorModel.h"

#include "driver/core/Pool.h"
#include "driver/core/Trace.h"
#include "driver/devices/DeviceQuirkTables.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Lets unique_ptr give memory back to the pool. No destructor runs, so it suits only raw buffers
// and plain structs.
struct PoolDeleter {
    void operator()(void* p) const { poolFree(p); }
};

bool isAny(const DeviceIdentity& id, uint16_t vendor, std::initializer_list<uint16_t> products) {
    if (id.vendorId != vendor) return false;
    for (uint16_t p : products) {
        if (id.productId == p) return true;
    }
    return false;
}

// Devices whose direction is told by the interface (output interface 0, input interface 1, both at
// alternate setting 1) rather than by the endpoint.
bool directionByInterface(const DeviceIdentity& id) {
    return isAny(id, 0x0644, {0x8017, 0x8030, 0x8034, 0x8035, 0x8025, 0x801E}) || id.is(0x0A4A, 0x0014) ||
           id.is(0x13B2, 0x0030) || isAny(id, 0x15E4, {0x0070, 0x0074, 0x0078, 0x0040}) ||
           id.is(0x09E8, 0x0010) || id.is(0x0763, 0x4002) || id.is(0x09E8, 0x207F) ||
           isAny(id, 0x1210, {0x001A, 0x0018, 0x0019});
}

} // namespace

// Walks interfaces and their formats in order and returns the first whose bits, channels and rate
// fit and which streams in the wanted direction. The slots in the result are array indexes, not
// the numbers from the descriptors. After a failed search they hold the last place looked at, so
// test found before using them.
FindFormatResult DeviceDescriptorInfo::findFormat(uint32_t configuration, uint32_t rate, uint8_t bits,
                                                  uint8_t channels, bool discreteOnly, bool output,
                                                  bool bulkStreamingInput) const {
    FindFormatResult result = {};
    result.rate = rate;
    result.bits = bits;
    result.channels = channels;
    // This count and the ones below are capped before they index the arrays, so a larger number in
    // the struct cannot push a loop past the last slot.
    const uint32_t configCount = configurationCount < 4 ? configurationCount : 4;
    if (configuration >= configCount) return result;
    result.configuration = static_cast<uint16_t>(configuration);
    const DeviceIdentity id{vendorId, productId, bcdDevice};
    const bool byInterface = directionByInterface(id);
    const ConfigInfo& config = configurations[configuration];
    const uint32_t interfaceCount = config.interfaceCount < 16 ? config.interfaceCount : 16;
    for (uint32_t i = 0; i < interfaceCount; ++i) {
        const InterfaceInfo& interface = config.interfaces[i];
        const uint32_t formatCount = interface.formatCount < 16 ? interface.formatCount : 16;
        result.interfaceSlot = static_cast<uint16_t>(i);
        for (uint32_t f = 0; f < formatCount; ++f) {
            const AltSettingFormat& format = interface.formats[f];
            result.formatSlot = static_cast<uint16_t>(f);
            if (format.bitResolution != bits || format.channels != channels) continue;
            bool rateMatches = false;
            if (format.continuous) {
                // With discreteOnly a continuous range is refused even when it covers the rate:
                // 48000 lies within 44100 to 96000, but matches only if discreteOnly is false.
                rateMatches = !discreteOnly && format.lowerRate <= rate && rate <= format.upperRate;
            } else {
                const uint32_t rateCount = format.rateCount < 16 ? format.rateCount : 16;
                for (uint32_t r = 0; r < rateCount && !rateMatches; ++r)
                    rateMatches = format.rates[r] == rate;
            }
            if (!rateMatches) continue;
            if (byInterface) {
                if (interface.bInterfaceNumber == (output ? 0 : 1) && format.bAlternateSetting == 1) {
                    result.found = 1;
                    return result;
                }
                continue;
            }
            // Bulk streaming input is accepted from interface 1 alone; output is not limited by
            // this.
            if (!output && bulkStreamingInput && interface.bInterfaceNumber != 1) continue;
            const uint32_t endpointCount = format.endpointCount < 4 ? format.endpointCount : 4;
            for (uint32_t e = 0; e < endpointCount; ++e) {
                const AltSettingEndpoint& endpoint = format.endpoints[e];
                // Bit 7 of an endpoint address is the USB direction bit: 0x81 is IN, 0x01 is OUT.
                const bool isOutput = (endpoint.bEndpointAddress & 0x80) == 0;
                // A 3-byte IN endpoint, the size of full-speed feedback, does not count as an
                // input stream.
                if (endpoint.wMaxPacketSize >= 4 && isOutput == output) {
                    result.found = 1;
                    return result;
                }
            }
        }
    }
    result.found = 0;
    return result;
}

// Parses one configuration from the reader's current position. Empty input, a failed allocation or
// a failed parse returns false with nothing added to the tree. The fixes that edit formats must
// come after the add, because they reach the new configuration through mUSB.
bool DescriptorModel::parseConfigurationDescriptor(ByteReader& source) {
    if (!source.data() || source.remaining() == 0) return false;
    const DeviceIdentity id = identity();

    // Work on a copy: some devices need byte patches before parsing.
    const uint32_t length = source.remaining();
    std::unique_ptr<uint8_t, PoolDeleter> bytes(static_cast<uint8_t*>(poolAllocate(length)));
    if (!bytes) return false;
    std::memcpy(bytes.get(), source.data() + source.position(), length);
    uint8_t* raw = bytes.get();
    auto patch = [&](uint32_t offset, uint8_t value) {
        // Offsets beyond the end are ignored, so a short descriptor is never written past its
        // copy.
        if (offset < length) raw[offset] = value;
    };
    if (id.is(0x0DBA, 0x1000)) {
        // With a 9-byte configuration header followed directly by 9-byte interface descriptors,
        // offsets 14 and 15 are the class and subclass of the first interface, and 23/24 and 32/33
        // those of the next two. Class 1 is audio; subclass 1 is control and 2 is streaming.
        patch(14, 1), patch(15, 1), patch(23, 1), patch(24, 2), patch(32, 1), patch(33, 2);
    } else if (id.is(0x1604, 0x8006)) {
        patch(14, 1), patch(15, 2);
    }

    if (id.is(0x0644, 0x800E) || id.is(0x0644, 0x8021)) {
        if (CurrentConfig* cfg = currentConfig()) {
            cfg->inChannels = 2;
            cfg->outChannels = 2;
        }
    }

    ByteReader reader(raw, length);
    auto* configuration = new (std::nothrow) USBConfiguration();
    if (!configuration) return false;
    // The tree owns the configuration only once add succeeds, so either failure leaves it to be
    // deleted here.
    if (!configuration->parse(reader, id) || !mUSB.add(configuration)) {
        delete configuration;
        return false;
    }
    // The inner reader started at 0 on the copy, so its position is the number of bytes consumed.
    source.skip(reader.position());

    if (id.is(0x03EB, 0x4308)) {
        if (USBConfiguration* first = mUSB.at(0)) {
            // Interfaces 1 and 2 get 8 channels at alternate setting 1, whatever their descriptors
            // said. A missing interface, alternate or format is skipped.
            for (uint32_t number : {1u, 2u}) {
                USBInterface* interface = first->findInterface(number);
                USBInterface* alternate = interface ? interface->findAlternateSetting(1) : nullptr;
                USBAudioStreamingDescriptor* format = alternate ? alternate->getFormatDescriptor(1) : nullptr;
                if (format) format->setChannels(8);
            }
        }
    }

    if (id.is(0x0CCD, 0x0014)) {
        std::unique_ptr<DeviceDescriptorInfo, PoolDeleter> info(
            static_cast<DeviceDescriptorInfo*>(poolNew(sizeof(DeviceDescriptorInfo))));
        if (info) {
            fillDescriptorInfo(*info);
            // The 16-bit formats go only if the first configuration lists 24-bit stereo input at
            // 96000 or 24-bit stereo output at 44100, both as discrete rates. If the summary
            // cannot be allocated they stay, and parsing still succeeds.
            if (info->findFormat(0, 96000, 24, 2, true, false, false).found ||
                info->findFormat(0, 44100, 24, 2, true, true, false).found) {
                removeFormatsWithBits(16);
            }
        }
        if (CurrentConfig* cfg = currentConfig()) {
            // A direction without channels takes over the other's layout: 0 in and 2 out at 24
            // bits becomes 2 in at 24 bits. If both are 0, both stay 0.
            if (cfg->inChannels == 0) {
                cfg->inChannels = cfg->outChannels;
                cfg->inBits = cfg->outBits;
            } else if (cfg->outChannels == 0) {
                cfg->outChannels = cfg->inChannels;
                cfg->outBits = cfg->inBits;
            }
        }
    }

    if (id.is(0x041E, 0x3000)) {
        for (int32_t c = 0; c < mUSB.count(); ++c) {
            USBConfiguration* config = mUSB.at(c);
            for (int32_t i = 0; i < config->mInterfaces.count(); ++i) {
                USBInterface* interface = config->mInterfaces.at(i);
                if (interface->isMidiStreaming()) {
                    // The MIDI interface is blanked but stays in the list, so the indexes of the
                    // others do not shift.
                    interface->bNumEndpoints = 0;
                    interface->bInterfaceClass = 0;
                    interface->bInterfaceSubClass = 0;
                    interface->bInterfaceProtocol = 0;
                }
            }
        }
        forEachStreamingFormat([](USBAudioStreamingDescriptor& format) {
            if (format.getChannels() > 2) format.clear();
        });
    }

    driverTrace("CHECK USB::buildDummyDescriptor\n");
    if (DeviceQuirkTables::needsDummyDescriptor(id)) {
        driverTrace("ENTER USB::buildDummyDescriptor\n");
        // This is the model's own virtual hook, empty in the base class; the tree changes only if
        // the device object overrides it.
        buildDummyDescriptor();
    }
    driverTrace("DONE USB::buildDummyDescriptor\n");

    // Runs after the dummy formats are built, so mono formats from that step are widened too.
    if (hasMonoInput()) fixMonoFormats();

    if (id.is(0x1654, 0x0104)) {
        removeRate(32000);
        removeRate(88200);
        removeRate(96000);
        removeFormatsWithChannels(1);
    }
    return true;
}

// Visits the formats of every alternate setting under audio streaming interfaces, in all
// configurations. The class test is made on the interface, not on each alternate. A fix may change
// or clear a format but must not remove it from its list, as the loops go by index.
template <class Fix> void DescriptorModel::forEachStreamingFormat(Fix fix) {
    for (int32_t c = 0; c < mUSB.count(); ++c) {
        USBConfiguration* config = mUSB.at(c);
        for (int32_t i = 0; i < config->mInterfaces.count(); ++i) {
            USBInterface* interface = config->mInterfaces.at(i);
            if (!interface->isAudioStreamingIn() && !interface->isAudioStreamingOut()) continue;
            for (int32_t a = 0; a < interface->mAlternateSettings.count(); ++a) {
                USBInterface* setting = interface->mAlternateSettings.at(a);
                for (int32_t f = 0; f < setting->mFormats.count(); ++f)
                    fix(*setting->mFormats.at(f));
            }
        }
    }
}

void DescriptorModel::removeFormatsWithBits(uint32_t bits) {
    forEachStreamingFormat([bits](USBAudioStreamingDescriptor& format) {
        if (format.getBits() == bits) format.clear();
    });
}

// A continuous range cannot have a hole cut in it, so one that covers the rate is cleared whole:
// removing 88200 from 44100 to 96000 loses 48000 as well. In a discrete list the first equal entry
// is cleared and the others remain.
void DescriptorModel::removeRate(uint32_t rate) {
    forEachStreamingFormat([rate](USBAudioStreamingDescriptor& format) {
        if (!format.isFormatTypeI()) return;
        if (format.isContinuous()) {
            if (format.getLowerRate() <= rate && rate <= format.getUpperRate()) format.clear();
            return;
        }
        for (uint32_t i = 0; i < format.getRateCount(); ++i) {
            if (format.getRate(i) == rate) {
                format.clearRate(i);
                return;
            }
        }
    });
}

// Affects output formats as well as input ones, since the walk covers both directions.
void DescriptorModel::fixMonoFormats() {
    forEachStreamingFormat([](USBAudioStreamingDescriptor& format) {
        if (format.getChannels() == 1) format.setChannels(2);
    });
}

void DescriptorModel::removeFormatsWithChannels(uint32_t channels) {
    forEachStreamingFormat([channels](USBAudioStreamingDescriptor& format) {
        if (format.isFormatTypeI() && format.getChannels() == channels) format.clear();
    });
}

// Returns false and leaves the table unchanged once it is full. Duplicates are not looked for, so
// repeated calls list a format again.
bool DescriptorModel::addSupportedFormat(int32_t rate, int32_t inChannels, int32_t inBits,
                                         int32_t outChannels, int32_t outBits) {
    if (mSupportedFormatCount >= kMaxSupportedFormats) return false;
    mSupportedFormats[mSupportedFormatCount++] =
        SupportedFormat{rate, inChannels, inBits, outChannels, outBits};
    return true;
}

// Last step of the descriptor read. With a null info it returns false, but the extra formats and
// the device strings have been set by then.
bool DescriptorModel::finishDescriptorRead(DeviceDescriptorInfo* info) {
    if (identity().is(0x0A92, 0x0111)) {
        if (isHighSpeed()) {
            // Two input counts times four rates make eight entries, each with 8 output channels.
            for (int32_t inChannels : {16, 18}) {
                for (int32_t rate : {44100, 48000, 88200, 96000})
                    addSupportedFormat(rate, inChannels, 24, 8, 24);
            }
        } else {
            addSupportedFormat(44100, 2, 24, 2, 24);
            addSupportedFormat(48000, 2, 24, 2, 24);
        }
    }
    setDefaultDeviceStrings();
    if (!info) return false;
    fillDescriptorInfo(*info);
    return true;
}

void DescriptorModel::fillDescriptorInfo(DeviceDescriptorInfo& info) const {
    // Reserved bytes and unused slots go out zeroed rather than as stale memory.
    std::memset(&info, 0, sizeof info);
    info.vendorId = mDeviceDescriptor.idVendor;
    info.productId = mDeviceDescriptor.idProduct;
    info.bcdDevice = mDeviceDescriptor.bcdDevice;
    info.configurationCount =
        mDeviceDescriptor.bNumConfigurations > 4 ? 4 : mDeviceDescriptor.bNumConfigurations;
    const DeviceIdentity id = identity();
    for (int32_t c = 0; c < info.configurationCount; ++c) {
        // A device can announce more configurations than were parsed; the slots of those stay
        // zero.
        if (const USBConfiguration* config = mUSB.at(c)) config->fillConfigInfo(info.configurations[c], id);
    }
}
