/*
 * Shows a grid of text cells with optional column titles, and handles selecting, renaming and
 * dragging them. Mouse and keys change the selection through selectCell, toggleCell and
 * selectRange, which mirror it into a bank table if selection_ has one; reportAction then sends a
 * change for action_. A change of content_ refills the texts, one of selection_ moves the
 * selection. Renaming puts a text editor over a cell, whose text comes back through valueChanged.
 * Painting goes through an offscreen context and uses rectangles derived from the rounded row and
 * column sizes.
 */
#include "editor/ETable.h"

#include "editor/EBitmapFont.h"
#include "editor/ELibrarianLink.h"
#include "model/Parameter.h"
#include "model/ValueList.h"
#include "platform/gui/CBitmap.h"
#include "platform/gui/CDropSource.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/gui/CTextEdit.h"

#include <algorithm>
#include <cmath>

using namespace VSTGUI;

ETable::ETable(const CRect& size, CControlListener* listener, long tag, int rows, int columns,
               CBitmap* background)
    : EMultiControl(size, listener, tag, background), rows_(std::max(0, rows)),
      columns_(std::max(0, columns)) {
    // Both members share one font object and are released separately, hence two references.
    headerFont_ = cellFont_ = kNormalFontSmall;
    headerFont_->remember();
    cellFont_->remember();
    for (int c = 0; c < columns_; ++c)
        titles_.push_back({"Col " + std::to_string(c + 1), "", false});
    for (int i = 0; i < cellCount(); ++i)
        cells_.push_back({"Entry " + std::to_string(i + 1), "", false});
    computeGeometry();
}

// The fonts are shared, so the copy takes its own references. The offscreen context and the rename
// editor are left out, because each table releases its own.
ETable::ETable(const ETable& other)
    : EMultiControl(other), CControlListener(other), content_(other.content_), selection_(other.selection_),
      action_(other.action_), rows_(other.rows_), columns_(other.columns_), titles_(other.titles_),
      cells_(other.cells_), rowHeight_(other.rowHeight_), columnWidth_(other.columnWidth_),
      headerShown_(other.headerShown_), labelWidth_(other.labelWidth_), textWidth_(other.textWidth_),
      textLength_(other.textLength_), reserved_(other.reserved_), headerFont_(other.headerFont_),
      headerSize_(other.headerSize_), headerStyle_(other.headerStyle_), headerColour_(other.headerColour_),
      cellFont_(other.cellFont_), cellSize_(other.cellSize_), cellStyle_(other.cellStyle_),
      cellColour_(other.cellColour_), selectionColour_(other.selectionColour_),
      highlightColour_(other.highlightColour_), gridColour_(other.gridColour_),
      currentCell_(other.currentCell_), dropHighlight_(other.dropHighlight_) {
    if (headerFont_) headerFont_->remember();
    if (cellFont_) cellFont_->remember();
}

ETable::~ETable() {
    // Goes first, because the editor has this table as its listener.
    closeRenameEditor();
    if (offscreen_) offscreen_->forget();
    if (headerFont_) headerFont_->forget();
    if (cellFont_) cellFont_->forget();
}

bool ETable::isParameter(CNotificationCaster* parameter) const {
    return parameter && (parameter == content_ || parameter == selection_ || parameter == action_);
}

bool ETable::hasInputFocus() const {
    CFrame* frame = getFrame();
    return frame && frame->getFocusView() == this;
}

// Sizes are rounded to whole pixels, with the header as one more row. A height of 100 with 3 rows
// and a header gives 25 each; a width of 101 with 2 columns gives 51, so the table is 1 pixel
// wider than the view. Without rows or columns the size is 0 and nothing is divided.
void ETable::computeGeometry() {
    const int lines = rows_ + (headerShown_ ? 1 : 0);
    rowHeight_ = lines > 0 ? static_cast<int>(std::lround(size.height() / lines)) : 0;
    columnWidth_ = columns_ > 0 ? static_cast<int>(std::lround(size.width() / columns_)) : 0;
}

void ETable::setViewSize(const CRect& rect, bool invalid) {
    EMultiControl::setViewSize(rect, invalid);
    computeGeometry();
}

CRect ETable::tableRect() const {
    CRect r(size.left, size.top, size.left + columns_ * columnWidth_, size.top + rows_ * rowHeight_);
    if (headerShown_) r.offset(0, rowHeight_);
    return r;
}

CRect ETable::columnTitleRect(int column) const {
    const CCoord left = size.left + column * columnWidth_;
    return CRect(left, size.top, left + columnWidth_, size.top + rowHeight_);
}

CRect ETable::cellRect(int cell) const {
    const CRect t = tableRect();
    const CCoord left = t.left + columnOf(cell) * columnWidth_, top = t.top + rowOf(cell) * rowHeight_;
    return CRect(left, top, left + columnWidth_, top + rowHeight_);
}

// Clamped, so a point on the titles gives the first row and one below the table the last. With
// rows of 20 pixels, y 45 gives row 2. An empty table also gives 0, so callers still have to check
// the cell.
int ETable::rowAt(const CPoint& where) const {
    if (rowHeight_ <= 0 || rows_ <= 0) return 0;
    const int y = static_cast<int>(where.y - tableRect().top);
    return std::clamp(y / rowHeight_, 0, rows_ - 1);
}

int ETable::columnAt(const CPoint& where) const {
    if (columnWidth_ <= 0 || columns_ <= 0) return 0;
    const int x = static_cast<int>(where.x - tableRect().left);
    return std::clamp(x / columnWidth_, 0, columns_ - 1);
}

// The text takes the right part of the cell: with a width of 100 and textWidth_ 70 it starts at
// 30. A textWidth_ larger than the cell gives the whole cell.
CRect ETable::textArea(int cell) const {
    CRect r = cellRect(cell);
    r.left = std::max(r.left, r.right - textWidth_);
    return r;
}

void ETable::setColumnTitle(int column, const std::string& text) {
    if (column < 0 || column >= columns_) return;
    titles_[static_cast<size_t>(column)].text = text;
    setDirty();
}

void ETable::setCellText(int cell, const std::string& text) {
    if (!validCell(cell)) return;
    std::string t = text;
    // Pads with blanks or cuts to a fixed length: with 8, "Bass" gets four blanks. 0 leaves the
    // text as it is.
    if (textLength_ > 0) t.resize(static_cast<size_t>(textLength_), ' ');
    cells_[static_cast<size_t>(cell)].text = t;
    setDirty();
}

void ETable::setCellLabel(int cell, const std::string& text) {
    if (!validCell(cell)) return;
    cells_[static_cast<size_t>(cell)].label = text;
    setDirty();
}

void ETable::setHeaderFont(CFontRef font, CCoord fontSize, long style, const CColor& colour) {
    // The new font is remembered before the old one is released, since both may be the same
    // object, which forget() could otherwise destroy.
    if (font) font->remember();
    if (headerFont_) headerFont_->forget();
    headerFont_ = font;
    headerSize_ = fontSize;
    headerStyle_ = style;
    headerColour_ = colour;
    setDirty();
}

void ETable::setCellFont(CFontRef font, CCoord fontSize, long style, const CColor& colour) {
    if (font) font->remember();
    if (cellFont_) cellFont_->forget();
    cellFont_ = font;
    cellSize_ = fontSize;
    cellStyle_ = style;
    cellColour_ = colour;
    setDirty();
}

void ETable::setSelectionColour(const CColor& colour) {
    selectionColour_ = colour;
    // The drop highlight doubles each channel up to 255: 100 becomes 200, 180 becomes 255.
    auto twice = [](unsigned char c) { return static_cast<unsigned char>(std::min(255, c * 2)); };
    highlightColour_ = CColor{twice(colour.red), twice(colour.green), twice(colour.blue), colour.alpha};
    setDirty();
}

void ETable::setGridColour(const CColor& colour) {
    gridColour_ = colour;
    setDirty();
}

void ETable::setDropHighlight(int cell) {
    dropHighlight_ = cell;
    setDirty();
}

// Keeps the cell and the bank slot of the same index in step, so a change to one cell goes through
// here.
void ETable::markSelected(int cell, bool on) {
    if (!validCell(cell)) return;
    cells_[static_cast<size_t>(cell)].selected = on;
    if (EBankTable* bank = bankTableOf(selection_)) bank->setSlotSelected(cell, on);
}

void ETable::clearSelection() {
    for (int i = 0; i < cellCount(); ++i)
        cells_[static_cast<size_t>(i)].selected = false;
    // All 128 slots are cleared, not just those with a cell, so no slot stays marked that this
    // table cannot show.
    if (EBankTable* bank = bankTableOf(selection_))
        for (int slot = 0; slot < 128; ++slot)
            bank->setSlotSelected(slot, false);
    setDirty();
}

// An index out of range still clears the old selection unless keepOthers is set, but leaves
// currentCell_ alone.
void ETable::selectCell(int cell, bool keepOthers) {
    if (!keepOthers) clearSelection();
    if (validCell(cell)) {
        currentCell_ = cell;
        markSelected(cell, true);
    }
    setDirty();
}

void ETable::toggleCell(int cell) {
    if (validCell(cell)) markSelected(cell, !cells_[static_cast<size_t>(cell)].selected);
    currentCell_ = cell;
    setDirty();
}

void ETable::selectRange(int from, int to, bool keepOthers) {
    if (!keepOthers) clearSelection();
    // Works in both directions: from 5 to 2 marks 2 to 5. The end becomes current, so the next
    // range begins where this one stopped.
    for (int i = std::min(from, to); i <= std::max(from, to); ++i)
        if (validCell(i)) markSelected(i, true);
    currentCell_ = to;
    setDirty();
}

void ETable::refreshTexts(int part) {
    if (!selection_) return;
    const int min = selection_->getMin(part), max = selection_->getMax(part);
    // Stops at the end of the values or of the cells: min 10, max 20 and 8 cells run v from 10 to
    // 17 and fill cells 0 to 7.
    for (int v = min; v <= max && v - min < cellCount(); ++v)
        setCellText(v - min, selection_->textForValue(part, v - min));
    setDirty();
}

void ETable::parameterValueChanged(CParameter* parameter, float value) {
    if (!parameter) return;
    bool matched = false;
    // content_ serves as a signal here: its value is not used, and the texts come from selection_.
    // One parameter may have both roles, so both tests run.
    if (parameter == content_) {
        refreshTexts(0);
        matched = true;
    }
    if (parameter == selection_) {
        selectCell(static_cast<int>(value), false);
        matched = true;
    }
    if (matched) setDirty();
}

// Sends a complete edit in one go. The qualified call picks the control's own notification, not
// the listener method of the same name that serves the rename editor.
void ETable::reportAction() {
    currentParameter_ = action_;
    beginEdit();
    CControl::valueChanged();
    endEdit();
}

void ETable::closeRenameEditor() {
    CTextEdit* editor = renameEditor_;
    if (!editor) return;
    // Cleared before the view is removed, so a valueChanged arriving meanwhile finds no match and
    // a nested call returns at once. The guard keeps the editor alive until the table's own
    // reference is given back at the end.
    renameEditor_ = nullptr;
    CBaseObjectGuard guard(editor);
    editor->setListener(nullptr); // its text is not taken
    if (auto* parent = dynamic_cast<CViewContainer*>(editor->getParentView()))
        parent->removeView(editor, true);
    editor->forget();
}

CMouseEventResult ETable::onMouseDown(CPoint& where, const long& buttons) {
    if (!EControlEx::isVisible()) return kMouseEventNotHandled;
    closeRenameEditor();
    beginInteraction();
    if (CFrame* frame = getFrame()) frame->setFocusView(this);
    dragFlag_ = false;
    pressedAt_ = where;
    if (!(buttons & kLButton)) return kMouseEventHandled;
    const int cell = cellAt(where);
    if (buttons & kDoubleClick) {
        selectCell(cell, false);
        reportAction();
    } else if (buttons & kAlt) {
        beginRename(where);
    } else if (isSelected(cell) && !(buttons & (kShift | kControl))) {
        // The press leaves the selection alone, so several selected cells can be dragged together.
        // If the pointer stays within 2 pixels, onMouseUp reduces the selection to the cell under
        // it; a real drag clears the flag first.
        dragFlag_ = true;
    } else if (buttons & kShift) {
        selectRange(currentCell_, cell, true);
    } else if (buttons & kControl) {
        toggleCell(cell);
    } else {
        selectCell(cell, false);
    }
    return kMouseEventHandled;
}

CMouseEventResult ETable::onMouseMoved(CPoint& where, const long& buttons) {
    if (!(buttons & kLButton)) return kMouseEventHandled;
    if (std::abs(where.x - pressedAt_.x) <= 2 && std::abs(where.y - pressedAt_.y) <= 2)
        return kMouseEventHandled;
    dragFlag_ = false;
    startDrag(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult ETable::onMouseUp(CPoint& where, const long&) {
    if (dragFlag_) {
        dragFlag_ = false;
        selectCell(cellAt(where), false);
    }
    endInteraction();
    return kMouseEventHandled;
}

void ETable::startDrag(const CPoint& where, long) {
    if (!canDrag()) return;
    EBankTable* bank = bankTableOf(selection_);
    if (bank) bank->setExchangeOnDrop(true);
    std::string text;
    for (int i = 0; i < cellCount(); ++i)
        if (isSelected(i) && isCellDraggable(i)) text += dragText(i) + "\n";
    auto* source =
        new CDropSource(text.c_str(), static_cast<long>(text.size() + 1), CDropSource::kUnicodeText);
    auto* image = new CBitmap(size.width(), size.height());
    // Handling the drop may release this table, and the lines after doDrag still use its members,
    // so the guard holds a reference.
    CBaseObjectGuard guard(this);
    doDrag(source, CPoint(size.left - where.x, size.top - where.y), image);
    image->forget();
    source->forget();
    if (bank) bank->setExchangeOnDrop(false);
    setDropHighlight(-1);
}

long ETable::onKeyDown(VstKeyCode& keyCode) {
    int next;
    switch (keyCode.virt) {
    case VKEY_END:
        next = cellCount() - 1;
        break;
    case VKEY_HOME:
        next = 0;
        break;
    case VKEY_UP:
        next = currentCell_ - 1;
        break;
    case VKEY_DOWN:
        next = currentCell_ + 1;
        break;
    case VKEY_LEFT:
        // A column is rows_ cells, as the cells count down each column. With 2 columns of 8 rows,
        // Right goes from 3 to 11, and from 11 to 19, which is clamped to 15.
        next = currentCell_ - rows_;
        break;
    case VKEY_RIGHT:
        next = currentCell_ + rows_;
        break;
    default:
        return kKeyNotHandled;
    }
    // The inner max keeps the bounds of clamp in order for an empty table, where the count minus 1
    // is negative.
    if (next != currentCell_) next = std::clamp(next, 0, std::max(0, cellCount() - 1));
    // Only a plain move reports the action; with Shift or Control just the selection changes.
    if (keyCode.modifier & MODIFIER_SHIFT) {
        selectRange(currentCell_, next, true);
    } else if (keyCode.modifier & MODIFIER_CONTROL) {
        selectCell(next, true);
    } else {
        selectCell(next, false);
        reportAction();
    }
    return kKeyHandled;
}

void ETable::beginRename(const CPoint& where) {
    if (!canRename()) return;
    const int cell = cellAt(where);
    if (!validCell(cell)) return;
    CFrame* frame = getFrame();
    if (!frame) return;
    clearSelection();
    // Also makes the cell current, which is where valueChanged will store the text.
    selectCell(cell, false);
    CRect r = textArea(cell);
    r.top -= 1;
    r.bottom += 1;
    CPoint origin(r.left, r.top);
    // The editor becomes a child of the frame, not of this table, so its rectangle must be in
    // frame coordinates.
    localToFrame(origin);
    r.moveTo(origin.x, origin.y);
    closeRenameEditor();
    renameEditor_ =
        new CTextEdit(r, this, 0, cells_[static_cast<size_t>(cell)].text.c_str(), nullptr, kNoFrame);
    renameEditor_->remember(); // ours while it is open
    renameEditor_->setFont(kNormalFontSmall);
    renameEditor_->setFontColor(kBlackCColor);
    renameEditor_->setBackColor(kWhiteCColor);
    renameEditor_->setHoriAlign(kLeftText);
    frame->addView(renameEditor_);
    frame->setFocusView(renameEditor_);
    CPoint at(where);
    localToFrame(at);
    renameEditor_->onMouseDown(at, kLButton | kDoubleClick);
}

void ETable::valueChanged(CControl* control) {
    if (!control || control != renameEditor_) return;
    // Copied first, since closeRenameEditor releases the editor.
    std::string text = renameEditor_->getText();
    if (text.size() > 255) text.resize(255);
    closeRenameEditor();
    // With an action parameter of its own, the text goes there and is reported. Otherwise it
    // replaces the entry in the value list of selection_, which then announces the change.
    if (action_ && action_ != selection_) {
        action_->setValueFromText(0, text, true);
        reportAction();
    } else if (selection_) {
        if (CValueListInstance* list = selection_->getValueList(0)) {
            list->setEntry(currentCell_, text, currentCell_);
            selection_->castParameterValueListChanged(selection_, 0, currentCell_);
        }
    }
    setCellText(currentCell_, text);
}

void ETable::drawTextIn(CDrawContext* context, const std::string& text, const CRect& rect, int align,
                        EBitmapFont* font) {
    if (text.empty()) return;
    // A bitmap font wins over cellFont_. For align, 0 is left, 1 centre and 2 right.
    if (font) {
        font->drawString(context, rect, text.c_str(), align, 0, 1.f);
        return;
    }
    context->setFont(cellFont_, cellSize_, cellStyle_);
    context->setFontColor(cellColour_);
    context->drawString(text.c_str(), rect,
                        align == 2   ? kRightText
                        : align == 1 ? kCenterText
                                     : kLeftText,
                        true);
}

void ETable::drawColumnTitle(CDrawContext* context, int column) {
    context->setFont(headerFont_, headerSize_, headerStyle_);
    context->setFontColor(headerColour_);
    context->drawString(titles_[static_cast<size_t>(column)].text.c_str(), columnTitleRect(column),
                        kCenterText, true);
}

void ETable::drawHeader(CDrawContext* context) {
    if (!headerShown_) return;
    for (int c = 0; c < columns_; ++c)
        drawColumnTitle(context, c);
}

void ETable::drawCell(CDrawContext* context, int cell, const CRect& rect, EBitmapFont* font,
                      EBitmapFont* selectedFont) {
    EBitmapFont* use = font;
    // The drop target wins over the selection. A selected cell is filled when the table has the
    // focus and just framed when not; the selected font goes with the filled backgrounds.
    if (cell == dropHighlight_) {
        context->setFillColor(highlightColour_);
        context->drawRect(rect, kDrawFilled);
        use = selectedFont;
    } else if (isSelected(cell)) {
        if (hasInputFocus()) {
            context->setFillColor(selectionColour_);
            context->drawRect(rect, kDrawFilled);
            use = selectedFont;
        } else {
            context->setFrameColor(selectionColour_);
            context->drawRect(rect);
        }
    }
    const ETableEntry& e = cells_[static_cast<size_t>(cell)];
    CRect label(rect);
    label.right = std::min(rect.right, rect.left + labelWidth_);
    drawTextIn(context, e.label, label, 2, use);
    drawTextIn(context, e.text, textArea(cell), 0, use);
}

void ETable::drawCells(CDrawContext* context) {
    EBitmapFont* font = EControlEx::getFont(kRoleControlFont);
    EBitmapFont* selected = EControlEx::getFont(kRoleSelectedFont);
    // Both fonts may be null, and drawTextIn then falls back to cellFont_.
    if (!selected) selected = font;
    for (int i = 0; i < cellCount(); ++i)
        drawCell(context, i, cellRect(i), font, selected);
}

void ETable::drawGrid(CDrawContext* context) {
    // An alpha of 0 turns the grid off. Otherwise each title gets a frame, but the cells share one
    // outer frame without lines between them.
    if (gridColour_.alpha == 0) return;
    context->setFrameColor(gridColour_);
    if (headerShown_)
        for (int c = 0; c < columns_; ++c)
            context->drawRect(columnTitleRect(c));
    context->drawRect(tableRect());
}

void ETable::draw(CDrawContext* context) {
    if (!EControlEx::isVisible()) return;
    beginDraw(context);
    const long w = static_cast<long>(size.width()), h = static_cast<long>(size.height());
    if (offscreen_ &&
        (static_cast<long>(offscreen_->getWidth()) != w || static_cast<long>(offscreen_->getHeight()) != h)) {
        offscreen_->forget();
        offscreen_ = nullptr;
    }
    if (!offscreen_) offscreen_ = new COffscreenContext(nullptr, w, h, kTransparentCColor);
    offscreen_->clear(kTransparentCColor);
    // The drawing methods use view coordinates, while the context starts at 0, 0. For a view at
    // left 40 the offset moves x 40 to 0.
    offscreen_->setOffset(CPoint(-size.left, -size.top));
    offscreen_->resetClipRect();
    if (CBitmap* b = getBackground()) b->draw(offscreen_, size, CPoint(0, 0), getDrawAlpha());
    drawHeader(offscreen_);
    drawCells(offscreen_);
    drawGrid(offscreen_);
    drawExtra(offscreen_);
    endDraw(context);
    offscreen_->copyFrom(context, size, CPoint(0, 0));
    setDirty(false);
}
