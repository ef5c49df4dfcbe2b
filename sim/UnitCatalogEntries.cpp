// The kinds of ORVIX_UNITS. The synthesizer's models "nx", "nx2" and "brio", with the options
// serial, speed (full or high), ppm (the clock offset), name (the user-given name in flash), mode
// (normal or boot: the unit starts in its boot loader), product (the USB product text), bcd (the
// device release number), info (where the information block is: both, old or none), bl (the
// boot loader's version) and signal (voice, the default: its parts play the notes it receives;
// ramp: the predictable ramp of TestSignal.h). Each unit answers the librarian through a SynthBrain of its model.
// Other makers' devices: "uac" (UacDevice.h), "vendor" (VendorDevice.h) and "bulk"
// (BulkAudioDevice.h), with the options their headers list.
#include "platform/usb/UnitCatalog.h"
#include "sim/BulkAudioDevice.h"
#include "sim/SynthBrain.h"
#include "sim/Synthesizer.h"
#include "sim/UacDevice.h"
#include "sim/VendorDevice.h"

#include <cstdlib>
#include <optional>

extern "C" {
// Referenced by the link options of the library, so that this registration is always linked.
int orvix_sim_unit_catalog_anchor = 0;
}

namespace sim {
namespace {

// A number of up to 16 bits, decimal or with 0x hexadecimal.
std::optional<uint16_t> number16(const std::string& text) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end || v > 0xFFFF || text[0] == '-') return std::nullopt;
    return static_cast<uint16_t>(v);
}

std::shared_ptr<platform::usb::UsbDevice> makeUnit(Model model, const platform::usb::UnitEntry& entry,
                                                   unsigned ordinal, std::string* error) {
    UnitConfig c;
    c.model = model;
    c.serial = defaultSerial(model, ordinal);
    c.inputSignal = InputSignal::Voice;
    for (const auto& [key, value] : entry.options) {
        if (key == "serial" && !value.empty() && value.size() <= 11) {
            c.serial = value;
        } else if (key == "speed" && (value == "full" || value == "high")) {
            c.speed = value == "full" ? platform::usb::Speed::Full : platform::usb::Speed::High;
        } else if (key == "ppm") {
            char* end = nullptr;
            const long ppm = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || ppm < -1000 || ppm > 1000) {
                if (error) *error = "ppm \"" + value + "\" is not a whole number from -1000 to 1000";
                return nullptr;
            }
            c.clockOffsetPpm = static_cast<int32_t>(ppm);
        } else if (key == "name" && value.size() <= 31) {
            c.userName = value;
        } else if (key == "mode" && (value == "normal" || value == "boot")) {
            c.mode = value == "boot" ? Mode::BootLoader : Mode::Normal;
        } else if (key == "product" && !value.empty()) {
            c.product = value;
        } else if (key == "bcd" && number16(value)) {
            c.bcdDevice = number16(value);
        } else if (key == "bl" && number16(value)) {
            c.bootLoaderVersion = *number16(value);
        } else if (key == "signal" && (value == "voice" || value == "ramp")) {
            c.inputSignal = value == "voice" ? InputSignal::Voice : InputSignal::Ramp;
        } else if (key == "os" && value == "old") {
            // The release before the package's, which the plug-in does not accept.
            c.osVersion = kOldOsVersion;
            c.osText = kOldOsText;
        } else if (key == "info" && (value == "both" || value == "old" || value == "none")) {
            c.infoBlock = value == "both" ? InfoBlock::Both : value == "old" ? InfoBlock::OlderOnly : InfoBlock::None;
        } else {
            if (error)
                *error = "option \"" + key + "=" + value + "\" not understood for \"" + entry.kind + "\"";
            return nullptr;
        }
    }
    return std::make_shared<Synthesizer>(c, std::make_shared<SynthBrain>(modelInfo(model).packageModel));
}

// The options every other maker's device takes; false for one it does not know.
bool otherDeviceOption(OtherDeviceConfig& c, const std::string& key, const std::string& value) {
    if (key == "id") return parseDeviceId(value, c.vendorId, c.productId);
    if (key == "bcd" && number16(value)) {
        c.bcdDevice = *number16(value);
        return true;
    }
    if (key == "speed" && (value == "full" || value == "high")) {
        c.speed = value == "full" ? platform::usb::Speed::Full : platform::usb::Speed::High;
        return true;
    }
    if (key == "product") {
        c.product = value;
        return true;
    }
    if (key == "manufacturer") {
        c.manufacturer = value;
        return true;
    }
    return false;
}

std::optional<uint8_t> channels(const std::string& value) {
    const auto n = number16(value);
    if (!n || *n > 32) return std::nullopt;
    return static_cast<uint8_t>(*n);
}

std::shared_ptr<platform::usb::UsbDevice> refuse(const platform::usb::UnitEntry& entry, const std::string& key,
                                                 const std::string& value, std::string* error) {
    if (error) *error = "option \"" + key + "=" + value + "\" not understood for \"" + entry.kind + "\"";
    return nullptr;
}

std::shared_ptr<platform::usb::UsbDevice> makeUac(const platform::usb::UnitEntry& entry, std::string* error) {
    UacConfig c;
    c.device.vendorId = 0x0D8C;
    c.device.productId = 0x0102;
    c.device.manufacturer = "Generic";
    c.device.product = "USB Audio";
    for (const auto& [key, value] : entry.options) {
        if (otherDeviceOption(c.device, key, value)) continue;
        if (key == "in" && channels(value)) {
            c.inChannels = *channels(value);
        } else if (key == "out" && channels(value)) {
            c.outChannels = *channels(value);
        } else if (key == "hbw" && (value == "0" || value == "1")) {
            c.highBandwidthIn = value == "1";
        } else {
            return refuse(entry, key, value, error);
        }
    }
    return std::make_shared<UacDevice>(c);
}

// An option of the vendor device's kinds; false when not one.
bool vendorOption(VendorConfig& c, const std::string& key, const std::string& value) {
    if (otherDeviceOption(c.device, key, value)) return true;
    if (key == "in" && channels(value)) {
        c.inChannels = *channels(value);
    } else if (key == "out" && channels(value)) {
        c.outChannels = *channels(value);
    } else if (key == "switches" && number16(value) && *number16(value) <= 0xFF) {
        c.switches = static_cast<uint8_t>(*number16(value));
    } else if (key == "lock" && (value == "0" || value == "1")) {
        c.locked = value == "1";
    } else if (key == "rate" && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos &&
               value.size() <= 6) {
        c.reportedRate = static_cast<uint32_t>(std::stoul(value));
    } else {
        return false;
    }
    return true;
}

std::shared_ptr<platform::usb::UsbDevice> makeVendor(const platform::usb::UnitEntry& entry, std::string* error) {
    VendorConfig c;
    c.device.vendorId = 0x0A4A;
    c.device.productId = 0x5B01;
    c.device.manufacturer = "Vendor";
    c.device.product = "Vendor Audio";
    for (const auto& [key, value] : entry.options)
        if (!vendorOption(c, key, value)) return refuse(entry, key, value, error);
    return std::make_shared<VendorDevice>(c);
}

std::shared_ptr<platform::usb::UsbDevice> makeBulk(const platform::usb::UnitEntry& entry, std::string* error) {
    VendorConfig c;
    c.device.vendorId = 0x0A4A;
    c.device.productId = 0xFFDB;
    c.device.manufacturer = "Vendor";
    c.device.product = "Bulk Audio";
    c.inChannels = 8;
    c.outChannels = 8;
    for (const auto& [key, value] : entry.options)
        if (!vendorOption(c, key, value)) return refuse(entry, key, value, error);
    return std::make_shared<BulkAudioDevice>(c);
}

const bool kRegistered = [] {
    platform::usb::UnitCatalog::add("uac", [](const auto& entry, unsigned, std::string* e) { return makeUac(entry, e); });
    platform::usb::UnitCatalog::add("vendor",
                                    [](const auto& entry, unsigned, std::string* e) { return makeVendor(entry, e); });
    platform::usb::UnitCatalog::add("bulk",
                                    [](const auto& entry, unsigned, std::string* e) { return makeBulk(entry, e); });
    for (Model m : {Model::Nx, Model::Nx2, Model::Brio})
        platform::usb::UnitCatalog::add(modelInfo(m).key, [m](const auto& entry, unsigned n, std::string* e) {
            return makeUnit(m, entry, n, e);
        });
    return true;
}();

} // namespace
} // namespace sim
