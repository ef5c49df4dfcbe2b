// Units: the tree of parts of a plug-in (here the synthesizer's parts) that hosts show and
// select, the plug-in's view of them (IUnitInfo) and the host's (IUnitHandler).
#pragma once

#include "platform/vst/IBStream.h"
#include "platform/vst/VstTypes.h"

#include <cstddef>

namespace Steinberg::Vst {

// Plain record handed across the plug-in boundary, so field order and sizes are part of the binary
// contract. A zero-filled one is not neutral: parentUnitId 0 is the root unit, and only -1 means
// no parent or no list.
struct UnitInfo {
    UnitID id;
    UnitID parentUnitId; // kNoParentUnitId for the root
    String128 name;
    ProgramListID programListId; // kNoProgramListId when none
};

struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};

// String128 is 128 UTF-16 units, 256 bytes. UnitInfo is then 4 + 4 + 256 = 264 up to programListId
// and 268 in all; ProgramListInfo is 4 + 256 + 4 = 264. A changed field or packing stops the build
// here.
static_assert(sizeof(UnitInfo) == 268);
static_assert(offsetof(UnitInfo, programListId) == 264);
static_assert(sizeof(ProgramListInfo) == 264);

class IUnitHandler : public FUnknown {
public:
    virtual tresult PLUGIN_API notifyUnitSelection(UnitID unitId) = 0;
    virtual tresult PLUGIN_API notifyProgramListChange(ProgramListID listId, int32 programIndex) = 0;

    static constexpr FUID iid{0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56};
};

// Callers reach these methods by their place in the virtual table, so reordering, inserting or
// removing one breaks every binary built against the interface.
class IUnitInfo : public FUnknown {
public:
    virtual int32 PLUGIN_API getUnitCount() = 0;
    virtual tresult PLUGIN_API getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
    virtual int32 PLUGIN_API getProgramListCount() = 0;
    virtual tresult PLUGIN_API getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
    // As a parameter, String128 decays to a plain pointer. An implementation must pass 128 to
    // copyString16 itself, because the overload that deduces the array size cannot bind.
    virtual tresult PLUGIN_API getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
    virtual tresult PLUGIN_API getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                              String128 attributeValue) = 0;
    virtual tresult PLUGIN_API hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult PLUGIN_API getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                                   String128 name) = 0;
    virtual UnitID PLUGIN_API getSelectedUnit() = 0;
    virtual tresult PLUGIN_API selectUnit(UnitID unitId) = 0;
    virtual tresult PLUGIN_API getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                            UnitID& unitId) = 0;
    // UnitID and ProgramListID are both int32, so the compiler does not catch one passed for the
    // other.
    virtual tresult PLUGIN_API setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;

    static constexpr FUID iid{0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1};
};

} // namespace Steinberg::Vst
