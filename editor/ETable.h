// A grid of text cells (a short label and a text each), numbered column by column (cell = row +
// column x rows), bound to up to three parameters: a content parameter whose changes reload the
// texts, a selection parameter whose value is the selected cell and whose value texts are the cell
// texts, and an action parameter reported to the editor when the user activates a cell (double
// click, or moving the selection with the keys). Cells are selected by mouse (Shift a range,
// Control one more) and keys, renamed in place (Alt-click) and dragged out as text.
#pragma once

#include "editor/EMultiControl.h"
#include "platform/gui/CFontDesc.h"

#include <string>
#include <vector>

namespace VSTGUI {
class COffscreenContext;
class CTextEdit;
} // namespace VSTGUI

class EBitmapFont;

struct ETableEntry {
    std::string text;
    std::string label;
    bool selected = false;
};

class ETable : public EMultiControl, public VSTGUI::CControlListener {
public:
    ETable(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag, int rows, int columns,
           VSTGUI::CBitmap* background);
    ETable(const ETable& other);
    ~ETable() override;

    const char* getClassName() const override { return "ETable"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "ETable") == 0 || EMultiControl::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new ETable(*this); }

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const long& buttons) override;
    bool onDrop(VSTGUI::CDragContainer*, const VSTGUI::CPoint&) override { return false; }
    void onDragEnter(VSTGUI::CDragContainer*, const VSTGUI::CPoint&) override {}
    void onDragLeave(VSTGUI::CDragContainer*, const VSTGUI::CPoint&) override {}
    void onDragMove(VSTGUI::CDragContainer*, const VSTGUI::CPoint&) override {}
    long onKeyDown(VstKeyCode& keyCode) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    void takeFocus() override { invalid(); }
    void looseFocus() override { invalid(); }
    // The current cell as a number.
    float getValue() const override { return static_cast<float>(currentCell_); }
    // Tables get the parameter's integer value.
    void parameterValueChanged(CParameter* parameter, float value) override;
    void parameterEnabledChanged(CParameter*, bool) override {}
    bool isParameter(CNotificationCaster* parameter) const override;

    // The end of an in-place rename (its editor's value change).
    void valueChanged(VSTGUI::CControl* control) override;
    using EMultiControl::valueChanged; // the control's own report to its listener

    virtual void setContentParameter(CParameter* p) { content_ = p; }
    virtual void setSelectionParameter(CParameter* p) { selection_ = p; }
    virtual void setActionParameter(CParameter* p) { action_ = p; }
    virtual CParameter* getContentParameter() const { return content_; }
    virtual CParameter* getSelectionParameter() const { return selection_; }
    virtual CParameter* getActionParameter() const { return action_; }
    virtual void setColumnTitle(int column, const std::string& text);
    virtual void setCellText(int cell, const std::string& text);
    virtual void setCellTextAt(int row, int column, const std::string& text) {
        setCellText(cellIndex(row, column), text);
    }
    virtual void setCellLabel(int cell, const std::string& text);
    virtual void setCellLabelAt(int row, int column, const std::string& text) {
        setCellLabel(cellIndex(row, column), text);
    }
    virtual void setLabelWidth(int w) { labelWidth_ = w; }
    virtual void setTextWidth(int w) { textWidth_ = w; }
    virtual void setReserved(int r) { reserved_ = r; }
    virtual void setTextLength(int n) { textLength_ = n; }
    virtual void setHeaderFont(VSTGUI::CFontRef font, VSTGUI::CCoord size, long style,
                               const VSTGUI::CColor& colour);
    virtual void setCellFont(VSTGUI::CFontRef font, VSTGUI::CCoord size, long style,
                             const VSTGUI::CColor& colour);
    // The selection colour; the drop target's highlight becomes it with each channel doubled.
    virtual void setSelectionColour(const VSTGUI::CColor& colour);
    virtual void setGridColour(const VSTGUI::CColor& colour);
    virtual void startDrag(const VSTGUI::CPoint& where, long buttons);
    virtual void setDropHighlight(int cell);
    virtual void clearSelection();
    virtual void selectCell(int cell, bool keepOthers);
    virtual void toggleCell(int cell);
    virtual void selectRange(int from, int to, bool keepOthers);
    // The cell texts from the selection parameter's value texts for the part.
    virtual void refreshTexts(int part);
    virtual void drawHeader(VSTGUI::CDrawContext* context);
    virtual void drawColumnTitle(VSTGUI::CDrawContext* context, int column);
    virtual void drawCells(VSTGUI::CDrawContext* context);
    virtual void drawCell(VSTGUI::CDrawContext* context, int cell, const VSTGUI::CRect& rect,
                          EBitmapFont* font, EBitmapFont* selectedFont);
    virtual void drawGrid(VSTGUI::CDrawContext* context);
    virtual void drawExtra(VSTGUI::CDrawContext*) {}
    int columnOf(int cell) const { return rows_ > 0 ? cell / rows_ : 0; }
    int rowOf(int cell) const { return rows_ > 0 ? cell % rows_ : 0; }
    int cellIndex(int row, int column) const { return row + column * rows_; }
    VSTGUI::CRect cellRect(int cell) const;
    VSTGUI::CRect columnTitleRect(int column) const;
    VSTGUI::CRect tableRect() const;
    int rowAt(const VSTGUI::CPoint& where) const;
    int columnAt(const VSTGUI::CPoint& where) const;
    int cellAt(const VSTGUI::CPoint& where) const { return cellIndex(rowAt(where), columnAt(where)); }
    virtual void beginRename(const VSTGUI::CPoint& where);
    virtual bool canRename() const { return false; }
    virtual bool canDrag() const { return false; }
    virtual bool isCellDraggable(int) const { return false; }
    virtual std::string dragText(int) const { return {}; }

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    int cellCount() const { return rows_ * columns_; }
    int rowHeight() const { return rowHeight_; }
    int columnWidth() const { return columnWidth_; }
    int currentCell() const { return currentCell_; }
    int dropHighlight() const { return dropHighlight_; }
    const ETableEntry& cell(int i) const { return cells_[static_cast<size_t>(i)]; }
    const std::string& columnTitle(int c) const { return titles_[static_cast<size_t>(c)].text; }
    bool isSelected(int i) const { return validCell(i) && cells_[static_cast<size_t>(i)].selected; }
    const VSTGUI::CColor& selectionColour() const { return selectionColour_; }
    const VSTGUI::CColor& highlightColour() const { return highlightColour_; }
    const VSTGUI::CColor& gridColour() const { return gridColour_; }
    int labelWidth() const { return labelWidth_; }
    int textWidth() const { return textWidth_; }
    int textLength() const { return textLength_; }
    VSTGUI::CTextEdit* renameEditor() const { return renameEditor_; }
    bool hasInputFocus() const;

protected:
    bool validCell(int i) const { return i >= 0 && i < cellCount(); }
    void markSelected(int cell, bool on);
    // Ends an open rename editor: it leaves the frame and goes, its text taken or not.
    void closeRenameEditor();
    // The text area of a cell (its rightmost textWidth pixels).
    VSTGUI::CRect textArea(int cell) const;
    void drawTextIn(VSTGUI::CDrawContext* context, const std::string& text, const VSTGUI::CRect& rect,
                    int align, EBitmapFont* font);
    // Tells the editor of a user action on the action parameter.
    void reportAction();
    void computeGeometry();

    CParameter* content_ = nullptr;
    CParameter* selection_ = nullptr;
    CParameter* action_ = nullptr;

private:
    int rows_, columns_;
    std::vector<ETableEntry> titles_;
    std::vector<ETableEntry> cells_;
    int rowHeight_ = 0, columnWidth_ = 0;
    bool headerShown_ = false;
    int labelWidth_ = 18, textWidth_ = 60, textLength_ = 0, reserved_ = 0;
    VSTGUI::CFontRef headerFont_ = nullptr;
    VSTGUI::CCoord headerSize_ = 0;
    long headerStyle_ = VSTGUI::kBoldFace;
    VSTGUI::CColor headerColour_ = {255, 255, 255, 255};
    VSTGUI::CFontRef cellFont_ = nullptr;
    VSTGUI::CCoord cellSize_ = 0;
    long cellStyle_ = VSTGUI::kNormalFace;
    VSTGUI::CColor cellColour_ = {255, 255, 255, 255};
    VSTGUI::CColor selectionColour_ = {127, 127, 127, 255};
    VSTGUI::CColor highlightColour_ = {255, 255, 255, 63};
    VSTGUI::CColor gridColour_ = {127, 127, 127, 255};
    int currentCell_ = -1;
    int dropHighlight_ = -1;
    VSTGUI::CTextEdit* renameEditor_ = nullptr;
    VSTGUI::CPoint pressedAt_;
    bool dragFlag_ = false;
    VSTGUI::COffscreenContext* offscreen_ = nullptr;
};
