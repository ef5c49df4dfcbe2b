// The RTAS wrapper kit's side of a plug-in shell, standing in for the kit this build does not
// have. The kit asks the shell for its description through a handful of operations and turns the
// answers into what it registers with an RTAS host: one plug-in group with the two names, the
// three stream formats (stereo, mono, mono to stereo) with their type ids, MIDI input when the
// shell wants it, and a stereo output pair "Out n+m" for every two outputs beyond the main pair.
// Not built: the kit's own exports, the Plug-In Library, any RTAS host.
#pragma once

#include "platform/win32/Types.h"

#include <cstdint>
#include <string>
#include <vector>

// The shell's operations, as the kit binds them.
struct RtasDescriptionSource {
    const char* (*manufacturerName)();
    const char* (*productName)();
    uint32_t (*descriptionValue)(
        unsigned kind); // 0 manufacturer id, 1 product id, 2 mono, 3 mono to stereo, 4 stereo
    int32_t (*wantsMidi)();
    int32_t (*typeOption)();
    int32_t (*outputCount)();
    int32_t (*typeEnabled)(int32_t inputs, int32_t outputs);
};

struct RtasPlugInType {
    uint32_t typeId;
    int32_t inputs;
    int32_t outputs;
    bool enabled;
};

struct RtasPlugInGroup {
    std::string manufacturerName;
    std::string productName;
    uint32_t manufacturerId = 0;
    uint32_t productId = 0;
    std::vector<RtasPlugInType> types; // stereo, mono, mono to stereo
    bool wantsMidi = false;
    bool typeOption = false;
    std::vector<std::string> outputPairs; // beyond the main pair
};

// The group the kit registers for the shell's answers. An operation left null answers empty or 0.
RtasPlugInGroup RtasKitDescribePlugIn(const RtasDescriptionSource& source);

// The kit's DLL entry, which the shell's entry passes every notification on to: TRUE always.
BOOL RtasKitDllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
// How often the entry ran for a reason (0 detach, 1 attach, 2 thread attach, 3 thread detach).
int RtasKitDllMainCalls(DWORD reason);
