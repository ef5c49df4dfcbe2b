// The kinds of virtual units the ORVIX_UNITS setting can name, and its parser:
//   ORVIX_UNITS = entry { "," entry }
//   entry       = kind { ":" option "=" value { ":" more } }
// for example "nx,brio" or "nx2:serial=DP0000001:speed=full"; a value may hold colons
// ("vendor:id=0A4A:5B01"). Kinds and option names are read in any letter case ("NX:Serial=..." is
// "nx:serial=..."); values are taken as written. The kind "hub" plugs an external hub
// (options speed and ports); the units after it sit on its ports.
#pragma once

#include "platform/usb/UsbDevice.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::usb {

struct UnitEntry {
    std::string kind;
    std::map<std::string, std::string> options;
};

// Parses the setting; nullopt and a message in `error` for a malformed one.
std::optional<std::vector<UnitEntry>> parseUnits(const std::string& text, std::string* error);

class UnitCatalog {
public:
    // Makes a device from a entry; `ordinal` counts the units of that kind from 1. Null and a
    // message for options it does not accept.
    using Factory = std::function<std::shared_ptr<UsbDevice>(const UnitEntry& entry, unsigned ordinal,
                                                             std::string* error)>;

    static void add(const std::string& kind, Factory factory);
    static bool has(const std::string& kind);
    static std::shared_ptr<UsbDevice> make(const UnitEntry& entry, unsigned ordinal, std::string* error);
};

} // namespace platform::usb
