// What the librarian parameters read of a part's patches in the synth model: the patch the part had
// before its last load (revert), the names of held dumps, and the link reset before a load.
#pragma once

#include "model/RemoteDevice.h"

#include <cstdint>
#include <string>

namespace PartPatches {

// Bytes 249..258 of a single dump.
constexpr int kNameAt = 249;
constexpr int kNameLength = 10;

// Before a patch is loaded into a part, the part's four link switches go off (forced), so that the
// loaded sound is not bent by links to other parts.
inline void resetLinks(CRemoteDevice& model, int part) {
    for (const char* link : {"OrvixControl Links/Filter Link", "OrvixControl Links/Vocoder Link",
                             "OrvixControl Links/LFO1 Mod Link", "OrvixControl Links/LFO2 Mod Link"})
        model.setParameterValue(link, part, 0, true);
}

// The ten name characters of a dump, ending early at a zero byte; empty for a dump too short.
inline std::string name(const uint8_t* dump, int length) {
    if (!dump || length < kNameAt + kNameLength) return {};
    std::string text;
    for (int i = 0; i < kNameLength && dump[kNameAt + i]; ++i)
        text += char(dump[kNameAt + i]);
    return text;
}

// The model holds the patch the part had before its last load (dump states 2 and 3).
inline bool hasPrevious(CRemoteDevice& model, int part) {
    const int32_t state = model.getDumpState(part);
    return state == 2 || state == 3;
}

inline std::string previousName(CRemoteDevice& model, int part) {
    return name(model.getPreviousSingleDump(part), CRemoteDevice::kDumpBytes);
}

} // namespace PartPatches
