// The demonstration's editor report: every page of both editors drawn headless into PNG files.
#pragma once

#include <string>

struct AEffect;

// The compact model's editor, on a model of its own (no unit of that model plays here).
void reportEditorPages(const std::string& outDir);
// The editor of the loaded plug-in `e`: connected to its unit, its pages show the unit's patch names
// and the parts' activity; without it they are drawn all the same. Through the calls a host makes,
// on the thread a host would make them from; the plug-in's own timer draws.
void reportConnectedEditorPages(AEffect* e, const std::string& outDir);
