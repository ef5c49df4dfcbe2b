// Key files are read back from disk, where anything may have been written to them: parsing must
// never read out of bounds, and whatever parses must survive being written and read again.
#include "platform/registry/KeyFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using platform::registry::KeyFile;
    KeyFile kf;
    if (!KeyFile::parse(std::string_view(reinterpret_cast<const char*>(data), size), &kf)) return 0;
    const std::string text = kf.serialize();
    KeyFile again;
    if (!KeyFile::parse(text, &again) || again.serialize() != text) std::abort();
    return 0;
}
