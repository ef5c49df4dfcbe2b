/*
 * Turns a shell's callbacks into one plug-in group and counts the DLL notifications by reason. The
 * description is built afresh on each call and checks every callback for null before using it. The
 * counters are the only shared state: the entry raises them and RtasKitDllMainCalls reads them.
 */
#include "platform/vst/RtasKit.h"

#include <algorithm>
#include <atomic>

namespace {

// More outputs than any RTAS plug-in format has; a wild count costs nothing beyond it.
constexpr int32_t kMostOutputs = 64;

// Atomic, so a count can be read while another thread is in the entry.
std::atomic<int> entryCalls[4];

} // namespace

RtasPlugInGroup RtasKitDescribePlugIn(const RtasDescriptionSource& source) {
    RtasPlugInGroup group;
    auto text = [](const char* (*get)()) {
        const char* t = get ? get() : nullptr;
        return std::string(t ? t : "");
    };
    auto value = [&](unsigned kind) { return source.descriptionValue ? source.descriptionValue(kind) : 0u; };
    group.manufacturerName = text(source.manufacturerName);
    group.productName = text(source.productName);
    group.manufacturerId = value(0);
    group.productId = value(1);
    struct Format {
        unsigned kind;
        int32_t inputs, outputs;
    };
    // The order here is the order of group.types, and each kind selects the type id asked of the
    // shell. A disabled format is still listed, with enabled false.
    for (Format f : {Format{4, 2, 2}, Format{2, 1, 1}, Format{3, 1, 2}}) {
        bool enabled = source.typeEnabled && source.typeEnabled(f.inputs, f.outputs) != 0;
        group.types.push_back({value(f.kind), f.inputs, f.outputs, enabled});
    }
    group.wantsMidi = source.wantsMidi && source.wantsMidi() != 0;
    group.typeOption = source.typeOption && source.typeOption() != 0;
    // A null callback gives 2, as does any count below 2; 1000 becomes 64.
    int32_t outputs = std::clamp(source.outputCount ? source.outputCount() : 2, 2, kMostOutputs);
    // Five outputs give only "Out 3+4": at first = 5 the pair would need a sixth, so an odd last
    // output gets no entry.
    for (int32_t first = 3; first + 1 <= outputs; first += 2)
        group.outputPairs.push_back("Out " + std::to_string(first) + "+" + std::to_string(first + 1));
    return group;
}

BOOL RtasKitDllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason < 4) ++entryCalls[reason];
    return TRUE;
}

int RtasKitDllMainCalls(DWORD reason) {
    return reason < 4 ? entryCalls[reason].load() : 0;
}
