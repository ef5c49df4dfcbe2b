// Reads arbitrary bytes as a remote template file (".vrt"): whatever records it yields must write
// back into an image that reads the same records again.
#include "librarian/RemoteSetFile.h"
#include "model/MidiCollector.h"
#include "model/MidiMemoryQueue.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<std::vector<uint8_t>> blocksOf(CMidiMemoryQueue& queue) {
    CMidiCollector out;
    queue.copyAllTo(&out, -1);
    return out.blocks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> image(data, data + size); // exact size: a read past the end is caught
    CMidiMemoryQueue records;
    const bool any = CRemoteSetFile::parseImage(image.data(), image.size(), records);
    if (any != (records.count() > 0)) std::abort();
    if (!any) return 0;
    const std::vector<uint8_t> written = CRemoteSetFile::buildImage(records);
    CMidiMemoryQueue again;
    if (!CRemoteSetFile::parseImage(written.data(), written.size(), again)) std::abort();
    if (blocksOf(again) != blocksOf(records)) std::abort();
    return 0;
}
