/*
 * Works out in two steps which further parameters a control shows. siblingParameterNames turns the
 * control's type and path into full parameter names, each with a slot and an index, without
 * needing a model. resolveSiblings then looks each name up in a model, and find picks one result
 * by slot and index.
 */
#include "editor/ESiblingRules.h"

#include "editor/EditorTables.h"
#include "model/RemoteDevice.h"

ESiblingNames siblingParameterNames(int type, const std::string& path, int count) {
    // "A/B/Attack" gives the prefix "A/B/" and the leaf "Attack"; the prefix keeps its slash so
    // that a leaf can be appended directly.
    const size_t slash = path.rfind('/');
    const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    ESiblingNames out;
    auto add = [&](int index, const char* slot, const std::string& name) {
        out.names.push_back({index, slot, name});
    };
    switch (type) {
    case kTypeVUSlider:
        out.applies = true;
        add(-1, "main", path);
        add(-1, "meter", "OrvixControl/MIDI Indicator");
        break;
    case kTypePatchBrowser:
        if (leaf != "Selected Bank") break;
        out.applies = true;
        add(-1, "content", prefix + "Selected Bank");
        // Selection and action share one parameter but stay separate entries, because find looks
        // them up by slot.
        add(-1, "selection", prefix + "Current Bank Table");
        add(-1, "action", prefix + "Current Bank Table");
        break;
    case kTypeRemoteBrowser:
        out.applies = true;
        add(-1, "selection", path);
        add(-1, "action", path);
        break;
    case kTypeADSTREnvelope:
        if (leaf != "Attack") break;
        out.applies = true;
        add(1, "x", prefix + "Attack");
        add(2, "x", prefix + "Decay");
        add(3, "y", prefix + "Sustain");
        add(4, "y", prefix + "Sustain Time");
        add(5, "x", prefix + "Release");
        break;
    case kTypeLP4Response:
    case kTypeHP4Response:
    case kTypeBP4Response:
    case kTypeBS4Response:
        if ((leaf != "Cutoff" && leaf != "Offset for FilterLink") || count < 2) break;
        out.applies = true;
        // Stages start at 1, so a count of 3 adds stages 1 and 2, four entries in all; both stages
        // name the same two parameters.
        for (int stage = 1; stage < count; ++stage) {
            add(stage, "x", path);
            add(stage, "y", prefix + "Resonance");
        }
        break;
    case kTypeArpEdit:
        if (leaf != "Step 1 Length" && leaf != "Step 1 Velocity" && leaf != "Step 1 Bitfield") break;
        out.applies = true;
        for (int step = 0; step < count; ++step) {
            // The index counts from 0 and the name from 1: index 0 belongs to "Step 1".
            const std::string n = prefix + "Step " + std::to_string(step + 1);
            add(step, "bitfield", n + " Bitfield");
            add(step, "length", n + " Length");
            add(step, "velocity", n + " Velocity");
        }
        break;
    case kTypeOscClassicShape:
        if (leaf != "Pulsewidth") break;
        out.applies = true;
        add(-1, "x", path);
        add(-1, "y", prefix + "Shape");
        add(-1, "wave", prefix + "WaveSelect");
        break;
    case kTypeOscSwarmShape:
        // Either leaf gives the same pair, so x stays "DetuneSpread" even when the path names
        // "Density".
        if (leaf != "DetuneSpread" && leaf != "Density") break;
        out.applies = true;
        add(-1, "x", prefix + "DetuneSpread");
        add(-1, "y", prefix + "Density");
        break;
    default:
        break;
    }
    return out;
}

// A name that is not found, or a null model, still yields an entry, so the result keeps the order
// and length of the names.
EResolvedSiblings resolveSiblings(const ESiblingNames& names, const CRemoteDevice* model) {
    EResolvedSiblings out;
    out.applies = names.applies;
    for (const ESiblingName& n : names.names)
        out.parameters.push_back({n.index, n.slot, model ? model->findParameter(n.name) : nullptr});
    return out;
}

// Null means either no entry for this slot and index or an entry whose parameter was not found.
CParameter* EResolvedSiblings::find(const std::string& slot, int index) const {
    for (const EResolvedSibling& p : parameters)
        if (p.slot == slot && p.index == index) return p.parameter;
    return nullptr;
}
