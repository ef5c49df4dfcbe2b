// Fixtures shared by the view layer tests: a control that records what reaches it and a
// listener that records what the controls report.
#pragma once

#include "platform/gui/CControl.h"
#include "platform/gui/CDropSource.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/COffscreenContext.h"

#include <functional>
#include <string>
#include <vector>

namespace guitest {

using namespace VSTGUI;

// One logged event. Events that carry no position, such as focus changes, are stored with a
// default point and zero buttons.
struct Recorded {
    std::string event;
    CPoint where;
    long buttons = 0;
};

// Takes a click by setting its value to the click's height within the control (top 0, bottom 1);
// a Control-click goes to the default value instead. Draws itself filled with `color`.
class RecordingControl : public CControl {
public:
    RecordingControl(const CRect& size, CControlListener* listener, long tag, CColor color = kRedCColor)
        : CControl(size, listener, tag), color(color) {}

    // The event is logged before onDown runs, so the hook already finds it in the log. The value
    // is the click's distance from the top divided by the height: a control from y 20 to 60
    // clicked at y 30 gets (30 - 20) / 40 = 0.25. The edit begins before the value changes and
    // stays open until onMouseUp.
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override {
        log.push_back({"down", where, buttons});
        if (onDown) onDown();
        // This return happens before beginEdit, and its result asks for no moved or up events, so
        // no endEdit arrives without its beginning.
        if (checkDefaultValue(buttons)) return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
        beginEdit();
        setValue(static_cast<float>((where.y - size.top) / size.height()));
        valueChanged();
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override {
        log.push_back({"moved", where, buttons});
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override {
        log.push_back({"up", where, buttons});
        // Closes the edit that onMouseDown opened, which gives the listener one begin and end pair
        // per ordinary click.
        endEdit();
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseEntered(CPoint& where, const long& buttons) override {
        log.push_back({"entered", where, buttons});
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseExited(CPoint& where, const long& buttons) override {
        log.push_back({"exited", where, buttons});
        return kMouseEventHandled;
    }
    // Shift cuts the step to a tenth: with an increment of 0.1 and a distance of 2 the value moves
    // by 0.2, or by 0.02 with Shift. The sum may leave the control's range, so bounceValue comes
    // before valueChanged and the listener sees the corrected value. The handler itself opens no
    // edit.
    bool onWheel(const CPoint& where, const float& distance, const long& buttons) override {
        log.push_back({"wheel", where, buttons});
        float step = (buttons & kShift) ? getWheelInc() * 0.1f : getWheelInc();
        setValue(getValue() + distance * step);
        bounceValue();
        valueChanged();
        return true;
    }
    long onKeyDown(VstKeyCode& key) override {
        keys.push_back(key);
        // The key is recorded either way, but only VKEY_UP is claimed, so a test can follow both a
        // handled and an unhandled key.
        return key.virt == VKEY_UP ? kKeyHandled : kKeyNotHandled;
    }
    void takeFocus() override { log.push_back({"takeFocus", {}, 0}); }
    void looseFocus() override { log.push_back({"looseFocus", {}, 0}); }
    void draw(CDrawContext* context) override {
        ++draws;
        context->setFillColor(color);
        context->drawRect(size, kDrawFilled);
    }

    // Reduces the log to its event names in order of arrival, so a test can compare a whole
    // sequence without spelling out points and buttons.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (auto& r : log)
            out.push_back(r.event);
        return out;
    }

    CColor color;
    // Optional hook run inside onMouseDown. The handler goes on using the control afterwards, so
    // the hook must not destroy it.
    std::function<void()> onDown;
    std::vector<Recorded> log;
    std::vector<VstKeyCode> keys;
    int draws = 0;
};

// Stores tags and values rather than control pointers, so the records can still be read after the
// controls are gone.
class RecordingListener : public CControlListener {
public:
    void valueChanged(CControl* control) override {
        changes.push_back({control->getTag(), control->getValue()});
    }
    // The buttons are logged in either case; swallowModifierClicks only switches the result
    // between 0 and 1.
    long controlModifierClicked(CControl* control, long buttons) override {
        modifierClicks.push_back(buttons);
        return swallowModifierClicks ? 1 : 0;
    }
    void controlBeginEdit(CControl* control) override {
        edits.push_back("begin " + std::to_string(control->getTag()));
    }
    void controlEndEdit(CControl* control) override {
        edits.push_back("end " + std::to_string(control->getTag()));
    }

    struct Change {
        long tag;
        float value;
    };
    std::vector<Change> changes;
    std::vector<long> modifierClicks;
    // Begins and ends share one list, so their order across controls can be checked, as in "begin
    // 7", "end 7".
    std::vector<std::string> edits;
    bool swallowModifierClicks = false;
};

// A film strip of `n` opaque images of w x h, image i filled with grey level step * (i + 1). The
// caller forgets it.
inline CBitmap* strip(int n, int w, int h, int step = 10) {
    COffscreenContext c(nullptr, w, h * n);
    for (int i = 0; i < n; ++i) {
        // The level has to fit in a byte: with the default step of 10, image 24 gets 250, while
        // image 25 would get 260 and wrap to 4.
        const unsigned char g = static_cast<unsigned char>(step * (i + 1));
        c.setFillColor(CColor{g, g, g, 255});
        // Images are stacked downwards: with h = 5, image 2 fills the rows from 10 up to, but not
        // including, 15.
        c.drawRect(CRect(0, h * i, w, h * (i + 1)), kDrawFilled);
    }
    CBitmap* b = c.getBitmap();
    // This extra reference keeps the bitmap alive once the local context is gone, and it is the
    // one the caller gives back.
    b->remember();
    return b;
}

// Starts a drag of one text item (its zero byte counted) when the pointer moves with the button.
class DragSource : public CView {
public:
    DragSource(const CRect& size, std::string text) : CView(size), text_(std::move(text)) {}
    CMouseEventResult onMouseDown(CPoint&, const long&) override { return kMouseEventHandled; }
    // Every move with the left button held starts a drag of its own, and result keeps the outcome
    // of the latest.
    CMouseEventResult onMouseMoved(CPoint&, const long& buttons) override {
        if (!(buttons & kLButton)) return kMouseEventHandled;
        auto* source =
            new CDropSource(text_.c_str(), static_cast<long>(text_.size() + 1), CDropSource::kUnicodeText);
        auto* image = new CBitmap(10, 6);
        {
            // The inner block ends the context before the bitmap is handed to doDrag, so drawing
            // is finished by then.
            COffscreenContext c(image);
            c.setFillColor(kGreenCColor);
            c.drawRect(CRect(0, 0, 10, 6), kDrawFilled);
        }
        // The offset is minus half the 10 x 6 image, which puts its middle at the pointer. Both
        // objects are released only after doDrag has returned.
        result = doDrag(source, CPoint(-5, -3), image);
        image->forget();
        source->forget();
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseUp(CPoint&, const long&) override {
        ++ups;
        return kMouseEventHandled;
    }
    // Stays kDragError until a drag has returned.
    DragResult result = kDragError;
    int ups = 0;

private:
    std::string text_;
};

// Accepts text items (operation 3) unless told to refuse; records what reaches it.
class DropTarget : public CView {
public:
    DropTarget(const CRect& size, bool accepts) : CView(size), accepts_(accepts) {}
    void onDragEnter(CDragContainer* drag, const CPoint& where) override {
        log.push_back("enter " + point(where));
        decide(drag);
    }
    void onDragMove(CDragContainer* drag, const CPoint& where) override {
        log.push_back("move " + point(where));
        decide(drag);
    }
    void onDragLeave(CDragContainer*, const CPoint&) override { log.push_back("leave"); }
    bool onDrop(CDragContainer* drag, const CPoint& where) override {
        long size = 0, type = 0;
        // The size is filled in by this call, so it has to come before the log entry is built. The
        // text is read up to its zero byte while the size counts that byte too: "abc" dropped at
        // (5, 7) logs "drop 5,7 abc 4".
        auto* data = static_cast<const char*>(drag->first(size, type));
        log.push_back("drop " + point(where) + " " + std::string(data ? data : "") + " " +
                      std::to_string(size));
        return true;
    }
    std::vector<std::string> log;

private:
    // Called on enter and again on each move, so the operation is set afresh every time. Only the
    // first item's type is looked at; a refusal leaves the drag's operation as it was.
    void decide(CDragContainer* drag) {
        if (accepts_ && drag->getCount() > 0 && drag->getType(0) == CDragContainer::kUnicodeText)
            drag->setDropOperation(CDragContainer::kDropCopyOrMove);
    }
    static std::string point(const CPoint& p) {
        // Coordinates are cut to whole numbers, so 12.7 is logged as 12.
        return std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y));
    }
    bool accepts_;
};

} // namespace guitest
