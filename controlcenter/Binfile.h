// Binfiles: flash images of the unit as chunk files. Each chunk is one 32 KiB bank: its id is a type
// letter ('F' firmware, 'P' sound bank, 'S' working memory) and a three-digit slot, its data 1,024
// records of 35 bytes (3 header bytes, then 32 bank bytes), optionally followed by 2 spare bytes.
// Slots 0..127 are flash banks (the bank of flash byte address slot x 32,768), 128..253 working-
// memory banks (slot - 128). An 'S' chunk numbered 000..125 is working-memory bank n (slot 128 + n):
// it never lands in flash.
#pragma once

#include "base/IFF.h"
#include "model/ZeroedPages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace binfile {

inline constexpr size_t kSlotCount = 256;
inline constexpr size_t kSlotSize = 32768;
inline constexpr size_t kRecordCount = 1024;
inline constexpr size_t kRecordSize = 35;
inline constexpr size_t kRecordHeader = 3;
inline constexpr size_t kChunkSize = kRecordCount * kRecordSize; // 35,840
inline constexpr size_t kChunkSizeWithSpare = kChunkSize + 2;
inline constexpr int kLastSlot = 253;
inline constexpr size_t kVersionRecordSize = 21;
static_assert(kRecordCount * (kRecordSize - kRecordHeader) == kSlotSize);

// The flash image set an installation takes: 256 slots of 32 KiB and a presence byte per slot.
// Every slot holds `fill` until a chunk lands in it; with a zero fill a slot no chunk fills costs
// no memory (an install usually brings a few of the 256).
struct FlashImageSet {
    explicit FlashImageSet(uint8_t fill = 0xFF) {
        if (fill) std::memset(data.data(), fill, data.size());
    }
    ZeroedPages<uint8_t> data{kSlotCount * kSlotSize};
    uint8_t present[kSlotCount] = {};
    int flashCount = 0; // chunks read into slots 0..127
    int sramCount = 0;  // chunks read into slots 128..253
    uint8_t* slot(size_t n) { return data.data() + n * kSlotSize; }
    const uint8_t* slot(size_t n) const { return data.data() + n * kSlotSize; }
};

} // namespace binfile

// Clears the presence table, then unpacks every chunk into its slot, counting it and marking it
// present; a later chunk of the same slot overwrites (and counts) again. A slot past 253 is skipped.
// False at the first malformed chunk (zero or wrong length, unknown type letter, a chunk cut short
// by the end of the file), with its trace; banks unpacked before it stay. `images` holds
// 256 x 32 KiB, `present` 256 bytes. A missing reader is a binfile without chunks.
bool readBinfile(const Ardent::IO::IFF* binfile, uint8_t* images, uint8_t* present, int& flashCount,
                 int& sramCount);
bool readBinfile(const Ardent::IO::IFF* binfile, binfile::FlashImageSet& set);

// The 21-byte version record and the version number of an operating-system image, from its first
// chunk "F000": two 8-byte texts (raw chunk offsets 52, 60), two 16-bit values as stored (68, 73)
// and a terminating zero; number = raw byte 12 x 128 + raw byte 13. False without a reader, a
// record, or such a chunk long enough to hold them.
bool readBinfileVersion(const Ardent::IO::IFF* image, char* record, int* version);
