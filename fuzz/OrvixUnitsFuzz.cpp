// The ORVIX_UNITS setting as a user may write it: parsed, and every entry it names made into a
// device whose descriptors must say their own lengths truly, whatever the options held.
#include "platform/usb/UnitCatalog.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::usb;
    if (size > 4096) return 0;
    std::string error;
    const auto units = parseUnits(std::string(reinterpret_cast<const char*>(data), size), &error);
    if (!units) {
        if (error.empty()) std::abort(); // a refusal always says why
        return 0;
    }
    unsigned ordinal = 0;
    for (const UnitEntry& entry : *units) {
        if (entry.kind.empty()) std::abort();
        if (++ordinal > 4) break; // making units is the costly part; four show every option
        std::string why;
        const auto device = UnitCatalog::make(entry, ordinal, &why);
        if (!device) {
            if (why.empty()) std::abort();
            continue;
        }
        const USB_DEVICE_DESCRIPTOR d = device->deviceDescriptor();
        if (d.bLength != sizeof d) std::abort();
        for (uint8_t c = 0; c < d.bNumConfigurations && c < 4; ++c) {
            const auto config = device->configurationDescriptor(c);
            if (config.empty()) continue;
            if (config.size() < 4) std::abort();
            uint16_t total;
            std::memcpy(&total, config.data() + 2, 2);
            if (total != config.size()) std::abort();
        }
        for (uint8_t i = 0; i < 4; ++i) {
            const auto text = device->stringDescriptor(i, 0x0409);
            if (!text.empty() && (text.size() > 255 || text[0] != text.size() || text.size() % 2)) std::abort();
        }
    }
    return 0;
}
