#include "editor/EditorTables.h"

namespace {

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

// Built in this order when the library starts; nothing changes them afterwards.
const CTextValueTable gControlTypes("Control Type Table", kControlTypes);
const CTextValueTable gLabelPositions("Label Pos Table", kLabelPositions);
const CTextValueTable gFontStyles("Label Font Style Table", kFontStyles);

} // namespace

const CTextValueTable& controlTypeTable() {
    return gControlTypes;
}
const CTextValueTable& labelPosTable() {
    return gLabelPositions;
}
const CTextValueTable& labelFontStyleTable() {
    return gFontStyles;
}

int controlTypeCode(const std::string& typeName) {
    int value = -1;
    return gControlTypes.valueForText(typeName, value) ? value : -1;
}

int controlTypePosition(int code) {
    if (code < 0 || code >= kControlTypeCount) return -1;
    return gControlTypes.positionOfValue(code);
}
