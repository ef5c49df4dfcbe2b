// The driver's record of its last configuration read from its service key, as anyone may have
// written it: values of any type and size, or a key file of arbitrary bytes
// (fuzz/FuzzRegistryKey.h). The result is taken only from a 4-byte value, the USB stack's status
// only beside a non-zero result and only from a 4-byte value; anything else reads as 0.
#include "device/LastConfigResult.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzRegistryKey.h"
#include "fuzz/FuzzRoot.h"

#include <cstring>
#include <string>
#include <vector>

using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzzing::usePrivateRoot("device_last_config_result");
        return true;
    }();
    (void)ready;
    static const std::vector<std::string> names = {"LAST_CONFIG_RESULT", "LAST_CONFIG_RESULT_USBD", "Other"};
    std::vector<std::optional<fuzzing::StoredValue>> values;
    bool rawFile = false;
    fuzzing::fillRegistryKey(kDriverServiceKey, names, data, size, values, rawFile);

    uint32_t value = 0xEEEEEEEEu, usb = 0xEEEEEEEEu;
    const bool read = readLastConfigResult(&value, &usb);
    if (!read) check(value == 0 && usb == 0);
    if (value == 0) check(usb == 0);
    if (rawFile) return 0;
    const auto number = [&](size_t i, bool& present) {
        uint32_t n = 0;
        present = values[i] && values[i]->data.size() == 4;
        if (present) std::memcpy(&n, values[i]->data.data(), 4);
        return n;
    };
    bool present = false, usbPresent = false;
    const uint32_t expected = number(0, present);
    const uint32_t expectedUsb = number(1, usbPresent);
    check(read == present);
    check(value == expected);
    check(usb == (expected != 0 && usbPresent ? expectedUsb : 0));
    return 0;
}
