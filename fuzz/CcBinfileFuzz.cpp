// Binfiles of arbitrary bytes: the reader and the version reader stay inside the input, and a slot
// is marked present only when a whole chunk was unpacked into it.
#include "controlcenter/Binfile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One image set for every input: it is 8 MiB.
    static binfile::FlashImageSet set;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size + 1]);
    std::memcpy(copy.get(), data, size);
    const Ardent::IO::IFF iff(copy.get(), size);
    int flash = 0, sram = 0;
    const bool ok = readBinfile(&iff, set.data.data(), set.present, flash, sram);
    int marked = 0;
    for (uint8_t p : set.present)
        marked += p ? 1 : 0;
    if (marked > flash + sram || set.present[254] || set.present[255]) std::abort();
    if (ok && !iff.isComplete() && size >= Ardent::IO::IFF::kHeaderSize) std::abort();
    char record[binfile::kVersionRecordSize];
    int version = -1;
    if (readBinfileVersion(&iff, record, &version) && (record[20] != 0 || version < 0 || version > 255 * 128 + 255))
        std::abort();
    return 0;
}
