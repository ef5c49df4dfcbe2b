/*
 * Holds the fixed word lists for view types, label positions and font styles, and converts between
 * type names, type codes and table positions. Each list becomes a table on its first request, and
 * later calls return that same object. A type's position and its code are different numbers, so
 * callers go through the two conversion functions at the end.
 */
#include "editor/EditorTables.h"

namespace {

// Row order sets the prototype index, so moving a row moves its prototype: "Knob" has code 1 but
// position 3. The 37 named rows match kControlTypeCount, and the empty text closes the list, which
// is passed on without a length.
const TextValuePair kControlTypes[] = {
    {"Container", 0},
    {"PatchContainer", 34},
    {"StaticText", 26},
    {"Knob", 1},
    {"MaskedKnob", 2},
    {"VerticalKnob", 3},
    {"HorizontalKnob", 4},
    {"InverseVerticalKnob", 5},
    {"InverseHorizontalKnob", 6},
    {"VerticalSlider", 7},
    {"HorizontalSlider", 8},
    {"VUSlider", 9},
    {"Button", 10},
    {"KickButton", 11},
    {"DblClkButton", 12},
    {"URLButton", 33},
    {"RadioButton", 23},
    {"IncButton", 13},
    {"DecButton", 14},
    {"Menu", 15},
    {"HierarchicMenu", 16},
    {"TextEdit", 17},
    {"TextSlider", 18},
    {"NameEdit", 19},
    {"SearchEdit", 20},
    {"PatchBrowser", 21},
    {"RemoteBrowser", 22},
    {"ADSTREnvelope", 24},
    {"ArpEdit", 25},
    {"OscClassicShape", 27},
    {"OscSwarmShape", 28},
    {"LP4Response", 29},
    {"HP4Response", 30},
    {"BP4Response", 31},
    {"BS4Response", 32},
    {"WebDisplay", 35},
    {"PatchSaveMenu", 36},
    {"", 0},
};

// Each value is a sum of edge bits, and a centred direction adds none: "Top Left" is 32 + 8 = 40,
// "Middle Center" is 0.
const TextValuePair kLabelPositions[] = {
    {"No Label", 2048},
    {"Top Left", 40},
    {"Middle Left", 8},
    {"Bottom Left", 72},
    {"Top Center", 32},
    {"Middle Center", 0},
    {"Bottom Center", 64},
    {"Top Right", 48},
    {"Middle Right", 16},
    {"Bottom Right", 80},
    {"", 0},
};

const TextValuePair kFontStyles[] = {{"Normal", 0}, {"Bold", 1}, {"Italic", 2}, {"Bold Italic", 3}, {"", 0}};

// Built on first use and never destroyed: a description parsed ahead on a worker may still read them
// while a process that ends with an instance open destroys its statics.
const CTextValueTable& table(const char* name, const TextValuePair* pairs) {
    return *new CTextValueTable(name, pairs);
}

} // namespace

const CTextValueTable& controlTypeTable() {
    // The local static is initialized once, even if several threads make the first call together.
    static const CTextValueTable& types = table("Control Type Table", kControlTypes);
    return types;
}
const CTextValueTable& labelPosTable() {
    static const CTextValueTable& positions = table("Label Pos Table", kLabelPositions);
    return positions;
}
const CTextValueTable& labelFontStyleTable() {
    static const CTextValueTable& styles = table("Label Font Style Table", kFontStyles);
    return styles;
}

int controlTypeCode(const std::string& typeName) {
    int value = -1;
    return controlTypeTable().valueForText(typeName, value) ? value : -1;
}

int controlTypePosition(int code) {
    // Tests the code, not a position; codes 0 to 36 each have a row in the table.
    if (code < 0 || code >= kControlTypeCount) return -1;
    return controlTypeTable().positionOfValue(code);
}
