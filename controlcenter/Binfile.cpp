/*
 * Unpacks chunk files into bank images and reads the version data of an operating-system image.
 * readBinfile checks each chunk's header, length and type before it touches the output, turns the
 * id into a slot and strips the record headers while copying. The version reader works on the raw
 * chunk instead, so its offsets still count those headers.
 */
#include "controlcenter/Binfile.h"

#include "base/System.h"

#include <algorithm>
#include <cstring>

using namespace binfile;

namespace {

// Reads the low three bytes of the id as decimal digits, highest first: "F012" gives 0, 1, then
// 12.
int slotNumber(uint32_t id) {
    int n = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((id >> shift) & 0xFF);
        // A non-digit cannot name a slot of 000..253; the chunk is skipped like an out-of-range one.
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

} // namespace

bool readBinfile(const Ardent::IO::IFF* binfile, uint8_t* images, uint8_t* present, int& flashCount,
                 int& sramCount) {
    if (!images || !present) return false;
    std::memset(present, 0, kSlotCount);
    // Tested after the clearing, so a missing reader still leaves an empty presence table. The two
    // counts are only added to, so the caller sets their start values.
    if (!binfile) return true;
    const size_t count = binfile->chunkCount();
    for (size_t i = 0; i < count; ++i) {
        Ardent::IO::IFF::Chunk chunk;
        if (!binfile->getChunk(i, chunk)) {
            Ardent::traceMessage("ERROR: Chunk %d has bad header pointer\n", static_cast<int>(i));
            return false;
        }
        if (chunk.length == 0) {
            Ardent::traceMessage("ERROR: Chunk %d has zero size!\n", static_cast<int>(i));
            return false;
        }
        if (!chunk.data) {
            Ardent::traceMessage("ERROR: Chunk %d has bad data pointer\n", static_cast<int>(i));
            return false;
        }
        // Only these two lengths pass, so the 1,024 record copies below stay inside the chunk; the
        // spare bytes are not copied.
        if (chunk.length != kChunkSize && chunk.length != kChunkSizeWithSpare) {
            Ardent::traceMessage("ERROR: Chunk %d is corrupt!\n", static_cast<int>(i));
            return false;
        }
        const char type = static_cast<char>(chunk.id >> 24);
        switch (type) {
        case 'F': Ardent::traceMessage("Chunk %d: Firmware\n", static_cast<int>(i)); break;
        case 'P': Ardent::traceMessage("Chunk %d: Sound Bank\n", static_cast<int>(i)); break;
        case 'S': Ardent::traceMessage("Chunk %d: SRAM Bank\n", static_cast<int>(i)); break;
        default:
            Ardent::traceMessage("ERROR: Chunk %d has unidentified type '%c'\n", static_cast<int>(i), type);
            return false;
        }
        // For an 'S' chunk, 005 becomes slot 133, while 126 would become 254 and is dropped.
        // Numbers from 128 up are taken as they are.
        int slot = slotNumber(chunk.id);
        // A working-memory bank numbered by its own bank (000..125) must not land in flash.
        if (type == 'S' && slot >= 0 && slot < 128) slot = slot + 128 <= kLastSlot ? slot + 128 : -1;
        if (slot < 0 || slot > kLastSlot) continue;
        if (slot < 128)
            ++flashCount;
        else
            ++sramCount;
        uint8_t* out = images + static_cast<size_t>(slot) * kSlotSize;
        // Record r is read from r x 35 + 3 and written to r x 32, so record 1 moves chunk bytes
        // 38..69 to bank bytes 32..63.
        for (size_t r = 0; r < kRecordCount; ++r)
            std::memcpy(out + r * (kRecordSize - kRecordHeader), chunk.data + r * kRecordSize + kRecordHeader,
                        kRecordSize - kRecordHeader);
        present[slot] = 1;
        Ardent::traceMessage("Successfully extracted chunk %d (%d bytes)\n", static_cast<int>(i),
                             static_cast<int>(chunk.length));
    }
    // A chunk cut short by the end of the file would drop its bank silently.
    if (!binfile->isComplete()) {
        Ardent::traceMessage("ERROR: Chunk %d has bad data pointer\n", static_cast<int>(count));
        return false;
    }
    return true;
}

bool readBinfile(const Ardent::IO::IFF* binfile, FlashImageSet& set) {
    return readBinfile(binfile, set.data.data(), set.present, set.flashCount, set.sramCount);
}

bool readBinfileVersion(const Ardent::IO::IFF* image, char* record, int* version) {
    if (!image || !record) return false;
    for (const auto& chunk : image->chunks()) {
        if (chunk.id != 0x46303030u) continue; // "F000"
        // The last byte read below is at offset 74.
        if (chunk.length < 75) return false;
        const uint8_t* raw = chunk.data;
        // The final two-byte values are neighbours in the bank but not here: bytes 68 and 69 end
        // the second record, 70 to 72 are the third one's header, and the data goes on at 73.
        std::memcpy(record, raw + 52, 8);
        std::memcpy(record + 8, raw + 60, 8);
        std::memcpy(record + 16, raw + 68, 2);
        std::memcpy(record + 18, raw + 73, 2);
        record[20] = 0;
        // Two base-128 digits, high one first: 2 and 5 give 261.
        if (version) *version = raw[12] * 128 + raw[13];
        return true;
    }
    return false;
}
