// Reads arbitrary bytes as a MidiBlob into a queue that already holds a block; a refused blob
// must leave that block in place, an accepted one must write back to the same bytes.
#include "model/MidiMemoryQueue.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMidiMemoryQueue q;
    const uint8_t marker[] = {0xB0, 0x07, 0x64};
    q.push(marker, sizeof marker, 0, 2);
    // Copy into an exact-size buffer so that any read past the end is caught.
    std::vector<uint8_t> blob(data, data + size);
    if (!q.readBlob(blob.data(), blob.size())) {
        if (q.count() != 1 || q.blockLength(0) != 3) std::abort();
        return 0;
    }
    std::vector<uint8_t> out(q.blobSize());
    if (q.writeBlob(out.data(), out.size()) != q.count()) std::abort();
    CMidiMemoryQueue again;
    if (!again.readBlob(out.data(), out.size()) || again.totalBytes() != q.totalBytes()) std::abort();
    return 0;
}
