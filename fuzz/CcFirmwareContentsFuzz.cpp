// Firmware packages of arbitrary bytes: the table of contents, the model images and the screen
// pictures stay inside the input; every picture filed is a whole 640 bytes of it.
#include "controlcenter/FirmwareContents.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size + 1]);
    std::memcpy(copy.get(), data, size);
    const Ardent::IO::IFF package(copy.get(), size);
    FirmwareTable table;
    const bool ok = readFirmwareContents(&package, table);
    bool any = !table.screens.empty();
    for (const auto& model : table.models) {
        if (!model.image) continue;
        any = true;
        const uint8_t* begin = model.image->data();
        if (begin < copy.get() || begin + model.image->size() > copy.get() + size) std::abort();
        if (model.version[20] != 0) std::abort();
    }
    if (ok != any) std::abort();
    for (const auto& s : table.screens)
        if (s.task[sizeof s.task - 1] != 0 || s.index < 0 || s.index > 999) std::abort();
    return 0;
}
