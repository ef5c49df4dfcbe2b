// The editor description's words for view types, label positions and font styles, as fixed
// tables of the library. The control type table's order is also the order of the prototypes.
#pragma once

#include "model/TextValueTable.h"

// Control type codes (the values of the control type table).
enum EControlType {
    kTypeContainer = 0,
    kTypeKnob = 1,
    kTypeMaskedKnob = 2,
    kTypeVerticalKnob = 3,
    kTypeHorizontalKnob = 4,
    kTypeInverseVerticalKnob = 5,
    kTypeInverseHorizontalKnob = 6,
    kTypeVerticalSlider = 7,
    kTypeHorizontalSlider = 8,
    kTypeVUSlider = 9,
    kTypeButton = 10,
    kTypeKickButton = 11,
    kTypeDblClkButton = 12,
    kTypeIncButton = 13,
    kTypeDecButton = 14,
    kTypeMenu = 15,
    kTypeHierarchicMenu = 16,
    kTypeTextEdit = 17,
    kTypeTextSlider = 18,
    kTypeNameEdit = 19,
    kTypeSearchEdit = 20,
    kTypePatchBrowser = 21,
    kTypeRemoteBrowser = 22,
    kTypeRadioButton = 23,
    kTypeADSTREnvelope = 24,
    kTypeArpEdit = 25,
    kTypeStaticText = 26,
    kTypeOscClassicShape = 27,
    kTypeOscSwarmShape = 28,
    kTypeLP4Response = 29,
    kTypeHP4Response = 30,
    kTypeBP4Response = 31,
    kTypeBS4Response = 32,
    kTypeURLButton = 33,
    kTypePatchContainer = 34,
    kTypeWebDisplay = 35,
    kTypePatchSaveMenu = 36,
};
inline constexpr int kControlTypeCount = 37;

// "Control Type Table": element names to type codes, in prototype order.
const CTextValueTable& controlTypeTable();
// "Label Pos Table": the "Align" words; bit 8 left, 16 right, 32 top, 64 bottom, 2048 no text.
const CTextValueTable& labelPosTable();
// "Label Font Style Table": the "FontStyle" words.
const CTextValueTable& labelFontStyleTable();

// The type code of an element name (exact match); -1 when it is no view type.
int controlTypeCode(const std::string& typeName);
// The table position of a type code; -1 outside 0..36.
int controlTypePosition(int code);
