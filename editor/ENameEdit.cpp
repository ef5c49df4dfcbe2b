/*
 * Makes a name field both ends of a text drag. A left press is remembered, a move far enough from
 * it sends out a tagged text for the shown part, and a drop parses such a text and acts on it
 * through the editor's model. Copying a part renders the source as a dump, checks it and
 * readdresses it to the target before anything is stored or routed. Loading a patch only hands the
 * path to a parameter as text.
 */
#include "editor/ENameEdit.h"

#include "editor/EEditorInterface.h"
#include "model/MidiMessage.h"
#include "model/Parameter.h"
#include "model/RemoteDevice.h"
#include "platform/gui/CBitmap.h"
#include "platform/gui/CDropSource.h"

#include <cstring>

using namespace VSTGUI;

namespace {

// Set to 0 for the target part when another part's patch is copied onto it.
const char* const kLinkParameters[] = {"OrvixControl Links/Filter Link", "OrvixControl Links/Vocoder Link",
                                       "OrvixControl Links/LFO1 Mod Link",
                                       "OrvixControl Links/LFO2 Mod Link"};

// Keeps the first block pushed into it.
class FirstBlock : public CMidiQueue {
public:
    // A null block does not count as the first. Later blocks are dropped but still reported as
    // accepted, so the sender sees no failure.
    bool push(const uint8_t* data, uint32_t length, int, int) override {
        if (!taken && data) {
            bytes.assign(data, data + length);
            taken = true;
        }
        return true;
    }
    std::vector<uint8_t> bytes;
    bool taken = false;
};

// The type of the first item alone decides.
bool acceptsText(CDragContainer* drag) {
    return drag && drag->getCount() > 0 && drag->getType(0) == CDragContainer::kUnicodeText;
}

} // namespace

ENameDrop readNameDrop(const void* data, long size, int partCount) {
    ENameDrop drop;
    if (!data || size <= 0) return drop;
    const auto* bytes = static_cast<const char*>(data);
    const std::string text(bytes, strnlen(bytes, static_cast<size_t>(size)));
    const size_t tab = text.find('\t');
    if (tab == std::string::npos) {
        drop.kind = ENameDrop::kNothing;
        return drop;
    }
    // A text starting with E is held to the part form and never falls through to a path. For E12,
    // a tab and a name, the tab is at 3 and the loop gives 1, then 1 * 10 + 2 = 12.
    if (text[0] == 'E') {
        // Digits only, and a part the model has.
        if (tab < 2 || tab > 4) return drop;
        int part = 0;
        for (size_t i = 1; i < tab; ++i) {
            if (text[i] < '0' || text[i] > '9') return drop;
            part = part * 10 + (text[i] - '0');
        }
        if (part >= partCount) return drop;
        drop.kind = ENameDrop::kCopyPart;
        drop.sourcePart = part;
        return drop;
    }
    drop.kind = ENameDrop::kLoadPatch;
    const size_t end = text.find_first_of("\r\n", tab + 1);
    // With 12, a tab, Bank/Lead and a line break, the tab is at 2 and the break at 12, so 12 - 2 -
    // 1 = 9 characters are taken.
    drop.path = text.substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1);
    return drop;
}

// The queue is local, so only what sendDump pushes before it returns is captured.
std::vector<uint8_t> renderPartDump(CRemoteDevice& model, int part) {
    FirstBlock first;
    if (CMidiMessage* message = model.findMidiMessage("OrvixNX_Singledump")) message->sendDump(&first, part);
    return first.bytes;
}

bool isWholeSingleDump(const std::vector<uint8_t>& dump) {
    static const uint8_t kHeader[] = {0xF0, 0x00, 0x20, 0x33, 0x01};
    // The size test must stay first: it keeps the fixed offsets after it within the data.
    return dump.size() == 524 && std::memcmp(dump.data(), kHeader, sizeof kHeader) == 0 && dump[6] == 0x10 &&
           dump.back() == 0xF7;
}

ENameEdit::ENameEdit(const CRect& size, CControlListener* listener, long tag, const char* text,
                     CBitmap* background, long style)
    : ETextEdit(size, listener, tag, text, background, style) {}

int ENameEdit::effectivePart() const {
    const int part = getPart();
    if (part != -1) return part;
    EEditorInterface* editor = editorOf(this);
    // Without an editor, part 0 stands in for -1.
    return editor ? editor->getCurrentPart() : 0;
}

CMouseEventResult ENameEdit::onMouseDown(CPoint& where, const long& buttons) {
    if (!EControlEx::isVisible()) return kMouseEventNotHandled;
    if (buttons & kDoubleClick) return ETextEdit::onMouseDown(where, buttons);
    if (!(buttons & kLButton)) return kMouseEventNotHandled;
    beginInteraction();
    ETextEdit::onMouseDown(where, buttons);
    // The origin from which onMouseMoved measures the drag distance.
    press_ = where;
    return kMouseEventHandled;
}

CMouseEventResult ENameEdit::onMouseMoved(CPoint& where, const long& buttons) {
    if (!(buttons & kLButton)) return kMouseEventHandled;
    // One axis is enough: a move of 2 by 2 still counts as a click, 3 by 0 starts the drag.
    if (std::abs(where.x - press_.x) <= 2 && std::abs(where.y - press_.y) <= 2) return kMouseEventHandled;
    startDrag(where);
    return kMouseEventHandled;
}

void ENameEdit::startDrag(const CPoint& where) {
    if (!dragEnabled_) return;
    const std::string text = "E" + std::to_string(effectivePart()) + "\t" + getDisplayText();
    // The extra byte sends the closing zero, at which readNameDrop stops.
    auto* source =
        new CDropSource(text.c_str(), static_cast<long>(text.size() + 1), CDropSource::kUnicodeText);
    auto* image = new CBitmap(size.width(), size.height());
    // The offset runs from the pointer to the field's top left corner, so the image lies where the
    // field is.
    doDrag(source, CPoint(size.left - where.x, size.top - where.y), image);
    // Gives up the references taken by the two new calls, once doDrag has returned.
    image->forget();
    source->forget();
}

void ENameEdit::onDragEnter(CDragContainer* drag, const CPoint&) {
    if (acceptsText(drag)) drag->setDropOperation(CDragContainer::kDropCopyOrMove);
}

void ENameEdit::onDragMove(CDragContainer* drag, const CPoint&) {
    if (acceptsText(drag)) drag->setDropOperation(CDragContainer::kDropCopyOrMove);
}

void ENameEdit::onDragLeave(CDragContainer* drag, const CPoint&) {
    if (drag) drag->setDropOperation(CDragContainer::kDropNone);
}

void ENameEdit::setValue(float value) {
    // Goes straight to CTextEdit, past ETextEdit, and marks the field for redraw even when the
    // value is unchanged.
    CTextEdit::setValue(value);
    setDirty();
}

bool ENameEdit::onDrop(CDragContainer* drag, const CPoint&) {
    if (!acceptsText(drag)) return false;
    long size = 0, type = 0;
    const void* data = drag->first(size, type);
    EEditorInterface* editor = editorOf(this);
    CRemoteDevice* model = editor ? editor->getModel() : nullptr;
    // Without a model the count is 0, so readNameDrop refuses every E text.
    const int partCount = model ? model->getPartCount() : 0;
    const ENameDrop drop = readNameDrop(data, size, partCount);
    switch (drop.kind) {
    case ENameDrop::kRefused:
        return false;
    case ENameDrop::kNothing:
        return true;
    case ENameDrop::kCopyPart: {
        const int target = effectivePart();
        if (!model || target < 0 || target >= partCount) return false;
        std::vector<uint8_t> dump = renderPartDump(*model, drop.sourcePart);
        if (!isWholeSingleDump(dump)) return false;
        dump[10] = 0x20; // before the checksums are made again
        // The last step that can refuse; the links, recent patches and routing below are touched
        // only after it.
        if (!retargetSingleDump(dump.data(), static_cast<int>(dump.size()), target)) return false;
        for (const char* link : kLinkParameters)
            model->setParameterValue(link, target, 0, true);
        // The copied sound can be recalled from the target's recent patches.
        model->addRecentPatch(target, dump.data(), static_cast<int>(dump.size()));
        model->routeMidi(dump.data(), static_cast<int>(dump.size()), true, 0, 2);
        return true;
    }
    case ENameDrop::kLoadPatch:
        if (CParameter* current = model ? model->findParameter("Repository Actions/Current Patch") : nullptr)
            current->setValueFromTextUser(effectivePart(), drop.path);
        return true;
    }
    return true;
}
