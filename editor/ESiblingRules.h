// The further parameters of the controls that show several: fixed names next to the one the view
// names. The path splits at its last "/" into a prefix (up to and including the slash, empty
// without one) and a leaf; a sibling is the prefix followed by a fixed leaf.
//
//   VUSlider        main = the path, meter = "OrvixControl/MIDI Indicator" (always)
//   PatchBrowser    leaf "Selected Bank": content = prefix "Selected Bank",
//                   selection = action = prefix "Current Bank Table"
//   RemoteBrowser   selection = action = the path (always)
//   ADSTREnvelope   leaf "Attack": stage 1 x = "Attack", 2 x = "Decay", 3 y = "Sustain",
//                   4 y = "Sustain Time", 5 x = "Release"
//   filter displays leaf "Cutoff" or "Offset for FilterLink", at least 2 stages: every stage
//                   1 .. count-1 x = the path, y = prefix "Resonance"
//   ArpEdit         leaf "Step 1 Length", "Step 1 Velocity" or "Step 1 Bitfield": step i (from 0)
//                   bitfield/length/velocity = prefix "Step <i+1> Bitfield" / "Length" / "Velocity"
//   OscClassicShape leaf "Pulsewidth": x = the path, y = prefix "Shape", wave = prefix "WaveSelect"
//   OscSwarmShape   leaf "DetuneSpread" or "Density": x = prefix "DetuneSpread", y = prefix "Density"
#pragma once

#include <string>
#include <vector>

class CParameter;
class CRemoteDevice;

struct ESiblingName {
    int index;        // -1: a slot of the control; else the stage (from 1) or step (from 0)
    std::string slot; // "main", "meter", "content", "selection", "action", "x", "y", "wave",
                      // "bitfield", "length", "velocity"
    std::string name; // full parameter path
};

struct ESiblingNames {
    bool applies = false; // the type has a rule and the path meets it
    std::vector<ESiblingName> names;
};

// `count` is the number of stages of an envelope or filter display, or of steps of a sequencer.
ESiblingNames siblingParameterNames(int type, const std::string& path, int count);

struct EResolvedSibling {
    int index;
    std::string slot;
    CParameter* parameter; // null when the model has no such parameter
};

struct EResolvedSiblings {
    bool applies = false;
    std::vector<EResolvedSibling> parameters;
    // The parameter of a control-level slot or of a stage/step slot; null when absent.
    CParameter* find(const std::string& slot, int index = -1) const;
};

EResolvedSiblings resolveSiblings(const ESiblingNames& names, const CRemoteDevice* model);
