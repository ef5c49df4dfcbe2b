// The synthesizer's models as kinds of ORVIX_UNITS: "nx", "nx2" and "brio", with the options
// serial, speed (full or high), ppm (the clock offset), name (the user-given name in flash), mode
// (normal or boot: the unit starts in its boot loader), product (the USB product text), bcd (the
// device release number), info (where the information block is: both, old or none) and bl (the
// boot loader's version). Each unit answers the librarian through a SynthBrain of its model.
#include "platform/usb/UnitCatalog.h"
#include "sim/SynthBrain.h"
#include "sim/Synthesizer.h"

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

const bool kRegistered = [] {
    for (Model m : {Model::Nx, Model::Nx2, Model::Brio})
        platform::usb::UnitCatalog::add(modelInfo(m).key, [m](const auto& entry, unsigned n, std::string* e) {
            return makeUnit(m, entry, n, e);
        });
    return true;
}();

} // namespace
} // namespace sim
