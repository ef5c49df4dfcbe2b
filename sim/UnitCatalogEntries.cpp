// The synthesizer's models as kinds of ORVIX_UNITS: "nx", "nx2" and "brio", with the options
// serial, speed (full or high), ppm (the clock offset), name (the user-given name in flash) and
// mode (normal or boot: the unit starts in its boot loader).
#include "platform/usb/UnitCatalog.h"
#include "sim/Synthesizer.h"

#include <cstdlib>

extern "C" {
// Referenced by the link options of the library, so that this registration is always linked.
int orvix_sim_unit_catalog_anchor = 0;
}

namespace sim {
namespace {

std::shared_ptr<platform::usb::UsbDevice> makeUnit(Model model, const platform::usb::UnitSpec& spec, unsigned ordinal,
                                                   std::string* error) {
    UnitConfig c;
    c.model = model;
    c.serial = defaultSerial(model, ordinal);
    for (const auto& [key, value] : spec.options) {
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
        } else {
            if (error) *error = "option \"" + key + "=" + value + "\" not understood for \"" + spec.kind + "\"";
            return nullptr;
        }
    }
    return std::make_shared<Synthesizer>(c);
}

const bool kRegistered = [] {
    for (Model m : {Model::Nx, Model::Nx2, Model::Brio})
        platform::usb::UnitCatalog::add(modelInfo(m).key, [m](const auto& spec, unsigned n, std::string* e) {
            return makeUnit(m, spec, n, e);
        });
    return true;
}();

}  // namespace
}  // namespace sim
