// Fuzz target: the output and trigger path over client rings as a client may leave them. Two attached
// files; the input bytes set each ring's header (write count and offset, channels and size words,
// trigger frames, trigger base, armed, stamp), each file's channels, the input ring's position and the
// read position and length. The rings are read, mixed and triggered as the OUT completions and the
// input path do; nothing may be read or written outside the rings and the scratch buffer.
#include "driver/stream/HVDevice.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(at < size ? data[at++] : 0) << (8 * i);
        return v;
    }
};

constexpr uint32_t kScratchWords = HVDevice::kOutScratchBytes / 4;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* rings = new ClientAudioBuffer[2];
    static auto* scratch = new int32_t[kScratchWords];
    static AudioSM* input = new AudioSM;
    Reader in{data, size};
    const uint32_t channels = 1 + in.u32() % 32; // the device's client-side channels
    std::unique_ptr<HVDeviceFile> files[2];
    TypedObjectList<HVDeviceFile> list;
    for (int i = 0; i < 2; ++i) {
        ClientAudioBuffer& r = rings[i];
        r.ring.writeCount = in.u32();
        r.ring.writeOffset = in.u32();
        r.ring.mChannelsPerFrame = in.u32();
        r.ring.mMaxFrames = in.u32();
        r.mTriggerFrames = in.u32();
        r.triggerBase = in.u32();
        r.armed = in.u32();
        r.stamp = in.u32();
        files[i] = std::make_unique<HVDeviceFile>(nullptr, nullptr);
        files[i]->mBuffer.mapSystem(&r);
        // What initAudioBuffer would have set from the configuration (one of the two may differ).
        files[i]->mOutChannels = (in.u32() & 1) ? channels : 1 + in.u32() % 32;
        files[i]->mMaxFrames = kAudioSMMaxSamples / files[i]->mOutChannels;
        files[i]->m_bIsFileReady = (in.u32() & 1) != 0;
        list.add(files[i].get());
    }
    input->writeCount = in.u32();
    input->writeOffset = in.u32();
    const uint32_t position = in.u32();
    // A chunk as the OUT path cuts it: at most the scratch's room for these channels.
    const uint32_t frames = in.u32() % (kScratchWords / channels + 1);

    uint32_t smallest = 1024;
    for (auto& f : files) {
        f->checkTrigger(*input, smallest);
        (void)f->framesAvailable(position);
        (void)f->rtsAttach(input->writeCount);
    }
    mixFileOutputs(list, scratch, position, frames, channels, nullptr);
    mixFileOutputs(list, scratch, position, frames, channels, files[1].get());
    if (files[0]->isReady()) files[0]->readAudio(scratch, position, frames, shiftSamples24To32, channels);
    for (auto& f : files)
        list.remove(f.get());
    return 0;
}
