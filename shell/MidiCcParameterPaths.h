// The synthesizer parameter each MIDI control change drives, by controller number: the full name
// (section, a slash, parameter) the base library looks parameters up by, or an empty text.
#pragma once

extern const char* const MidiCcParameterPaths[128];
