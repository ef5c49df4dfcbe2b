// The remembered audio settings read back from a key anyone may have written: values of any type
// and size under the names read, or a key file of arbitrary bytes (fuzz/FuzzRegistryKey.h). A number
// is taken only from a REG_DWORD of exactly 4 bytes (a 4-byte value of another type lands but is
// not taken), a text only from a REG_BINARY of at most 2,048 bytes, ending at its first NUL; every
// other value leaves the fallback (a number) or what was there (a text).
#include "device/AsioRegistry.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzRegistryKey.h"
#include "fuzz/FuzzRoot.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using fuzzing::check;

namespace {

constexpr const char* kPath = "SOFTWARE\\ASIO\\Orvix NX Fuzz";
constexpr uint32_t kFallback = 0xA5A5A5A5u;
constexpr const char* kBefore = "before";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzzing::usePrivateRoot("device_asio_registry");
        return true;
    }();
    (void)ready;
    static const std::vector<std::string> names = {
        "LastVendor", "LastProduct", "BufferSize", "SampleRate", "ClockSource", "", "Wide"};
    std::vector<std::optional<fuzzing::StoredValue>> values;
    bool rawFile = false;
    fuzzing::fillRegistryKey(kPath, names, data, size, values, rawFile);

    const AsioRegistry registry(kPath);
    for (size_t i = 0; i < names.size(); ++i) {
        uint32_t number = 0;
        const bool isNumber = registry.readDword(names[i].c_str(), number, kFallback);
        HVString text(kBefore);
        const bool isText = registry.readText(names[i].c_str(), text, "fallback");
        check(text.length() >= 0 && size_t(text.length()) <= 2048);
        check(std::strlen(text.text()) == size_t(text.length()));
        if (rawFile) continue;
        const auto& v = values[i];
        const bool fourBytes = v && v->data.size() == 4;
        uint32_t stored = kFallback;
        if (fourBytes) std::memcpy(&stored, v->data.data(), 4);
        check(isNumber == (fourBytes && v->type == REG_DWORD));
        check(number == stored);
        const bool textual = v && v->type == REG_BINARY && v->data.size() <= 2048;
        check(isText == textual);
        if (textual) {
            const std::string expected(v->data.begin(),
                                       std::find(v->data.begin(), v->data.end(), uint8_t(0)));
            check(text.text() == expected);
        } else {
            check(std::strcmp(text.text(), kBefore) == 0);
        }
    }
    // A sub-key nobody made reads as missing.
    uint32_t number = 0;
    check(!registry.subKey("Nobody")->readDword("BufferSize", number, 7) && number == 7);
    return 0;
}
