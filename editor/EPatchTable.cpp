/*
 * Shows a bank's patches as cells and turns renames and drops into repository and bank calls.
 * Whether an edit is allowed is asked of the repository through the bank table's watch slot, so
 * the table keeps no writable flag of its own. A patch drag leaves as the text dragText builds,
 * and onDrop has dropLines parse that same format back into target positions and paths. The
 * container beneath offers a drag to the views under the pointer and holds a reference to the one
 * that accepted it.
 */
#include "editor/EPatchTable.h"

#include "editor/EEditorInterface.h"
#include "editor/ELibrarianLink.h"
#include "editor/ENameEdit.h"
#include "librarian/Repository.h"
#include "model/Parameter.h"
#include "model/RemoteDevice.h"
#include "platform/gui/CDropSource.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/CTextEdit.h"

#include <algorithm>
#include <cstdio>
#include <deque>

using namespace VSTGUI;

namespace {

// The text of every text item of a drag, joined.
std::string dropText(CDragContainer* drag, bool& firstIsText) {
    std::string text;
    firstIsText = false;
    long size = 0, type = 0;
    bool first = true;
    for (void* data = drag->first(size, type); data; data = drag->next(size, type)) {
        if (first) firstIsText = type == CDragContainer::kUnicodeText;
        first = false;
        // Items of another type are skipped, but firstIsText has already recorded what the first
        // one was, and onDrop refuses the drop on that alone.
        if (type != CDragContainer::kUnicodeText || size <= 0) continue;
        const auto* bytes = static_cast<const char*>(data);
        // The item's size bounds the search for a terminating zero, so unterminated data is not
        // read past its end. The newline added below keeps the last line of one item from running
        // into the first line of the next.
        text.append(bytes, strnlen(bytes, static_cast<size_t>(size)));
        if (!text.empty() && text.back() != '\n') text += '\n';
    }
    return text;
}

// A decimal number of at most 6 digits at the start of `text`; false otherwise.
bool leadingNumber(const std::string& text, size_t from, size_t to, int& value) {
    // Six digits keep the value at 999999 or less, so neither the sum here nor the position
    // arithmetic in dropLines can overflow an int. An empty range, a sign or a blank also answers
    // false; after a false answer the value is not to be used.
    if (to <= from || to - from > 6) return false;
    value = 0;
    for (size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

EPatchTable::EPatchTable(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : ETable(size, listener, tag, 16, 8, background) {
    setWantsFocus(true);
    setReserved(3);
    setTextLength(10);
    setLabelWidth(18);
    setTextWidth(63);
    // One pass per cell of the 16 by 8 grid. The texts are placeholders until real names are set.
    for (long i = 0; i < 128; ++i) {
        char label[16], text[32];
        std::snprintf(label, sizeof label, "%3ld", i);
        std::snprintf(text, sizeof text, "Entry %3ld", i);
        setCellLabel(static_cast<int>(i), label);
        setCellText(static_cast<int>(i), text);
    }
    // Alpha 0 makes the grid lines fully transparent.
    setGridColour(CColor{255, 255, 255, 0});
}

// False as well when no bank table is bound or it has no repository, so callers need no null
// checks before asking.
bool EPatchTable::isWritable() const {
    EBankTable* bank = bankTableOf(selection_);
    CRepository* repository = bank ? bank->getTableRepository() : nullptr;
    return repository && repository->isWatchedBankWritable(bank->getWatchSlot());
}

bool EPatchTable::canRename() const {
    return isWritable();
}

// Weaker than canRename on purpose of the bank's role as a source: a read-only bank can still be
// dragged from. Whether a particular cell may go is decided by isCellDraggable, which wants its
// patch loaded.
bool EPatchTable::canDrag() const {
    return bankTableOf(selection_) != nullptr;
}

bool EPatchTable::isCellDraggable(int cell) const {
    EBankTable* bank = bankTableOf(selection_);
    CRepository* repository = bank ? bank->getTableRepository() : nullptr;
    return repository && repository->isWatchedPatchLoaded(bank->getWatchSlot(), cell);
}

// Cell 5 named "Lead" in bank "A/B" gives "5", a tab, then "A/B/005 Lead". The plain number before
// the tab is what dropLines measures distances with; the padded one belongs to the path.
std::string EPatchTable::dragText(int cell) const {
    char number[16];
    std::snprintf(number, sizeof number, "%03d ", cell);
    const std::string bank = content_ ? content_->getValueText(0) : std::string();
    return std::to_string(cell) + "\t" + bank + "/" + number + this->cell(cell).text;
}

void EPatchTable::valueChanged(CControl* control) {
    // Only the rename editor's change, with a current cell, is a rename; other controls and an
    // unbound table fall through to the base class.
    if (!control || control != renameEditor() || currentCell() < 0) return ETable::valueChanged(control);
    EBankTable* bank = bankTableOf(selection_);
    if (!bank) return ETable::valueChanged(control);
    std::string text = renameEditor()->getText();
    // Names are cut to 255 bytes before they reach the repository, and the cell shows the same cut
    // text.
    if (text.size() > 255) text.resize(255);
    if (CRepository* repository = bank->getTableRepository()) {
        bank->beginOperation();
        repository->renameWatchedPatch(bank->getWatchSlot(), currentCell(), text);
        bank->endOperation();
    }
    setCellText(currentCell(), text);
    closeRenameEditor();
}

void EPatchTable::onDragEnter(CDragContainer* drag, const CPoint&) {
    if (!drag || !bankTableOf(selection_)) return;
    // Text items are answered with an explicit kDropNone in a read-only bank, which
    // EPatchContainer reads as a refusal and moves on to the next view.
    const long op = isWritable() ? CDragContainer::kDropCopyOrMove : CDragContainer::kDropNone;
    for (long i = 0; i < drag->getCount(); ++i)
        if (drag->getType(i) == CDragContainer::kUnicodeText) drag->setDropOperation(op);
}

void EPatchTable::onDragMove(CDragContainer* drag, const CPoint& where) {
    if (!drag || !bankTableOf(selection_) || drag->getCount() == 0 ||
        drag->getType(0) != CDragContainer::kUnicodeText)
        return;
    const bool writable = isWritable();
    drag->setDropOperation(writable ? CDragContainer::kDropCopyOrMove : CDragContainer::kDropNone);
    if (writable) setDropHighlight(cellAt(where));
}

void EPatchTable::onDragLeave(CDragContainer* drag, const CPoint&) {
    setDropHighlight(-1);
    if (drag) drag->setDropOperation(CDragContainer::kDropNone);
}

// Keeps the spacing of the dragged patches: the first numbered line sets the source, and later
// ones land at the same distance from the target. Numbers 5, 6 and 8 dropped on 20 go to 20, 21
// and 23.
std::vector<EPatchTable::DropLine> EPatchTable::dropLines(const std::string& text, int target) {
    // Positions in the order of the lines first.
    std::vector<DropLine> lines;
    int source = 0;
    bool haveSource = false;
    // One before the target, so that a first line without a tab lands on the target itself.
    int previous = target - 1;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const size_t tab = line.find('\t');
        int position;
        std::string path;
        if (tab == std::string::npos) {
            position = previous + 1;
            path = line;
        } else {
            int number = 0;
            const bool known = leadingNumber(line, 0, tab, number);
            if (!haveSource) {
                // An unreadable first number fixes the source at 0, and later readable numbers are
                // then measured from there.
                source = known ? number : 0;
                haveSource = true;
            }
            // A number that cannot be read names no position.
            position = known ? target + (number - source) : -1;
            path = line.substr(tab + 1);
        }
        lines.push_back({position, path});
        // A line without a position leaves this alone, so a following line without a tab continues
        // from the last usable position.
        if (position >= 0) previous = position;
    }
    // Moving forward, the later lines first; moving back, in their order.
    std::deque<DropLine> ordered;
    // Patches 5, 6, 7 dropped on 6 come out as 8, 7, 6, so 7 has moved to 8 before 6 is written
    // over it. Dropped on 4 they come out as 4, 5, 6, for the same reason in the other direction.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 0 || target < source)
            ordered.push_back(lines[i]);
        else
            ordered.push_front(lines[i]);
    }
    return std::vector<DropLine>(ordered.begin(), ordered.end());
}

bool EPatchTable::onDrop(CDragContainer* drag, const CPoint& where) {
    setDropHighlight(-1);
    EBankTable* bank = bankTableOf(selection_);
    CRepository* repository = bank ? bank->getTableRepository() : nullptr;
    if (!bank || !repository || !drag || drag->getCount() == 0 || !isWritable()) return false;
    const int target = cellAt(where);
    bool firstIsText = false;
    const std::string text = dropText(drag, firstIsText);
    if (!firstIsText) return false;
    const int slot = bank->getWatchSlot();
    // Lines made by dragText begin with a digit, so a leading 'E' tells a name field's text apart
    // from a patch drag.
    if (!text.empty() && text[0] == 'E') {
        // A part's name field: that part's sound goes to the cell.
        EEditorInterface* editor = editorOf(this);
        CRemoteDevice* model = editor ? editor->getModel() : nullptr;
        if (!model) return false;
        const ENameDrop drop =
            readNameDrop(text.c_str(), static_cast<long>(text.size()), model->getPartCount());
        if (drop.kind != ENameDrop::kCopyPart) return false;
        const std::vector<uint8_t> dump = renderPartDump(*model, drop.sourcePart);
        // The dump is checked before the operation begins, so an incomplete one leaves the bank
        // untouched and no operation open.
        if (!isWholeSingleDump(dump)) return false;
        bank->beginOperation();
        repository->storeDumpInWatchedBank(slot, target, dump.data(), static_cast<uint32_t>(dump.size()));
        bank->endOperation();
    } else {
        // Read once, so that all lines of a drop are treated alike. It is cleared after the loop
        // and therefore holds for a single drop; the next one copies unless the flag is set again.
        const bool exchange = bank->getExchangeOnDrop();
        bank->beginOperation();
        for (const DropLine& line : dropLines(text, target)) {
            // Lines that would fall outside the bank are skipped while the rest still go in: three
            // patches dropped on 126 fill 126 and 127, and the one for 128 is left out.
            if (line.position < 0 || line.position > 127) continue;
            if (exchange)
                bank->exchangePatchWithSlot(line.position, line.path);
            else
                bank->copyPatchToSlot(line.position, line.path);
        }
        bank->endOperation();
        bank->setExchangeOnDrop(false);
    }
    setDropHighlight(-1);
    return true;
}

void EPatchTable::drawCell(CDrawContext* context, int cell, const CRect& rect, EBitmapFont* font,
                           EBitmapFont* selectedFont) {
    const CRect text = textArea(cell);
    // Slightly larger than the text area at the left and top, so the marking does not touch the
    // first letters.
    const CRect marking(text.left - 2, text.top - 1, text.right - 1, text.bottom);
    EBitmapFont* use = font;
    // The drop highlight wins over the selection, so the target stays visible on a selected cell.
    // A selected cell is filled while the table has the focus and only outlined, in the normal
    // font, without it.
    if (cell == dropHighlight()) {
        context->setFillColor(highlightColour());
        context->drawRect(marking, kDrawFilled);
        use = selectedFont;
    } else if (isSelected(cell)) {
        if (hasInputFocus()) {
            context->setFillColor(selectionColour());
            context->drawRect(marking, kDrawFilled);
            use = selectedFont;
        } else {
            context->setFrameColor(selectionColour());
            context->drawRect(marking);
        }
    }
    drawTextIn(context, this->cell(cell).text, text, 0, use);
}

EPatchContainer::EPatchContainer(const CRect& size, CFrame* frame, CBitmap* background)
    : EContainer(size, frame, background) {}

// The copy starts without a drag target. Copying the pointer would give it a reference it never
// took, which the destructor would then release.
EPatchContainer::EPatchContainer(const EPatchContainer& other) : EContainer(other) {}

EPatchContainer::~EPatchContainer() {
    setDragTarget(nullptr);
}

void EPatchContainer::setDragTarget(CView* view) {
    // The new view is retained before the old one is released, so setting the same view again
    // cannot drop its count to zero in between.
    if (view) view->remember();
    if (dragTarget_) dragTarget_->forget();
    dragTarget_ = view;
}

// Hidden views and those with the mouse disabled are left out. The result is a copy of the list,
// so a child's handler may change the container while a caller walks it, but the pointers carry no
// references.
std::vector<CView*> EPatchContainer::childrenAt(const CPoint& local) const {
    std::vector<CView*> out;
    for (long i = 0; i < getNbViews(); ++i) {
        CView* v = CViewContainer::getView(i);
        if (v->isVisible() && v->getMouseEnabled() && v->getMouseableArea().pointInside(local))
            out.push_back(v);
    }
    return out;
}

void EPatchContainer::onDragEnter(CDragContainer* drag, const CPoint& where) {
    CPoint local(where);
    toChildCoordinates(local);
    setDragTarget(nullptr);
    for (CView* child : childrenAt(local)) {
        // Reset before each child, so that one view's answer is not mistaken for the next one's. A
        // child accepts by setting another operation.
        drag->setDropOperation(CDragContainer::kDropNone);
        child->onDragEnter(drag, local);
        if (drag->getDropOperation() != CDragContainer::kDropNone) {
            setDragTarget(child);
            return;
        }
    }
}

void EPatchContainer::onDragMove(CDragContainer* drag, const CPoint& where) {
    if (dragTarget_) dragTarget_->onDragEnter(drag, where);
}

bool EPatchContainer::onDrop(CDragContainer* drag, const CPoint& where) {
    CPoint local(where);
    toChildCoordinates(local);
    for (CView* child : childrenAt(local)) {
        // Keeps the child alive until its onDrop has returned, even if handling the drop removes
        // it from the container.
        CBaseObjectGuard guard(child);
        // The views are asked afresh at the drop point, without regard to the drag target, and the
        // first to return true ends the search.
        if (child->onDrop(drag, local)) return true;
    }
    return false;
}
