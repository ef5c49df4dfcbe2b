/*
 * Builds a table of 8 by 4 numbered cells with placeholder texts.
 */
#include "editor/ERemoteTemplateTable.h"

#include <cstdio>

ERemoteTemplateTable::ERemoteTemplateTable(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener,
                                           long tag, VSTGUI::CBitmap* background)
    : ETable(size, listener, tag, 8, 4, background) {
    setReserved(2);
    setTextLength(16);
    setLabelWidth(16);
    setTextWidth(96);
    // "%2d" pads to two places, so cell 5 gets the label " 5".
    for (int i = 0; i < 32; ++i) {
        char label[16], text[32];
        std::snprintf(label, sizeof label, "%2d", i);
        std::snprintf(text, sizeof text, "Entry %2d", i);
        setCellLabel(i, label);
        setCellText(i, text);
    }
    // Alpha 0 makes the grid colour fully transparent.
    setGridColour(VSTGUI::CColor{255, 255, 255, 0});
}
