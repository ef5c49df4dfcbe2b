/*
 * Keeps the toolkit's state for a control and applies it to the view that the same object also is.
 * getView finds that view, and the interaction, drawing and visibility methods work through it,
 * doing little or nothing when there is none. Mouse handlers set the pressed flag, which beginDraw
 * later weighs with focus and pointer position to choose a background. Bitmaps and fonts are
 * reference counted: each map entry owns one reference until it is replaced, removed or destroyed.
 */
#include "editor/EControlEx.h"

#include "editor/EBitmapFont.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/CView.h"

using namespace VSTGUI;

// The position is the role number, so the order must match EBitmapRole: index 13, for example, is
// both "ControlFont" and kRoleControlFont.
const char* const kBitmapRoleNames[kRoleCount] = {
    "NormalBack",     "DisabledBack", "PressedBack",  "FocusBack",    "HoverBack",    "NormalFore",
    "DisabledFore",   "PressedFore",  "FocusFore",    "HoverFore",    "NormalHandle", "HorizontalHandle",
    "VerticalHandle", "ControlFont",  "DisabledFont", "SelectedFont",
};

EControlEx::EControlEx(const EControlEx& other)
    : CNotificationListener(other), parameter_(other.parameter_), userData_(other.userData_),
      part_(other.part_), visible_(other.visible_), pressed_(other.pressed_), active_(other.active_),
      bitmaps_(other.bitmaps_), fonts_(other.fonts_), alpha_(other.alpha_),
      integerSetting_(other.integerSetting_), floatSetting_(other.floatSetting_) {
    for (auto& [role, bitmap] : bitmaps_)
        bitmap->remember();
    for (auto& [role, font] : fonts_)
        font->remember();
}

EControlEx::~EControlEx() {
    for (auto& [role, bitmap] : bitmaps_)
        bitmap->forget();
    for (auto& [role, font] : fonts_)
        font->forget();
}

CView* EControlEx::getView() const {
    if (!viewKnown_) {
        // The cast crosses from this base to the view base of the complete object, so it must not
        // run in this class's constructor, where the view part is not reachable yet and null would
        // be cached.
        view_ = dynamic_cast<CView*>(const_cast<EControlEx*>(this));
        viewKnown_ = true;
    }
    return view_;
}

void EControlEx::beginInteraction() {
    CView* view = getView();
    if (!view || !view->getMouseEnabled()) return;
    pressed_ = true;
    if (getBitmap(kRolePressedBack)) view->setDirty();
}

void EControlEx::endInteraction() {
    CView* view = getView();
    if (!view || !view->getMouseEnabled()) return;
    pressed_ = false;
    if (getBitmap(kRolePressedBack)) view->setDirty();
}

void EControlEx::beginDraw(CDrawContext*) {
    CView* view = getView();
    if (!view) return;
    CPoint mouse(-1, -1);
    CFrame* frame = view->getFrame();
    if (frame) {
        frame->getCurrentMouseLocation(mouse);
        view->frameToLocal(mouse);
    }
    CBitmap* chosen = getBitmap(kRoleNormalBack);
    alpha_ = 1.f;
    if (view->getMouseEnabled()) {
        const CRect& r = view->getViewSize();
        const bool inside =
            mouse.x >= r.left && mouse.x <= r.right && mouse.y >= r.top && mouse.y <= r.bottom;
        // The first state that has a bitmap wins: pressed, then focused, then hovered. A pressed
        // control without a pressed bitmap can still show its focus or hover one.
        if (pressed_ && getBitmap(kRolePressedBack))
            chosen = getBitmap(kRolePressedBack);
        else if (frame && frame->getFocusView() == view && getBitmap(kRoleFocusBack))
            chosen = getBitmap(kRoleFocusBack);
        else if (inside && getBitmap(kRoleHoverBack))
            chosen = getBitmap(kRoleHoverBack);
    } else if (getBitmap(kRoleDisabledBack)) {
        chosen = getBitmap(kRoleDisabledBack);
    } else {
        alpha_ = kDisabledAlpha;
    }
    // This may set null when no bitmap fits, and EButton then draws its rectangle.
    view->setBackground(chosen);
}

void EControlEx::setVisible(bool visible) {
    if (visible == visible_) return;
    // The flag is stored before the view is called. EContainer::setVisible calls back into this
    // method when the flag differs, so a later store would make the two call each other endlessly.
    visible_ = visible;
    CView* view = getView();
    if (!view) return;
    view->setVisible(visible);
    if (visible) {
        view->setMouseableArea(view->getViewSize());
        view->setDirty();
    } else {
        view->setMouseableArea(CRect(kHiddenEdge, kHiddenEdge, kHiddenEdge, kHiddenEdge));
    }
}

void EControlEx::setBitmap(int role, CBitmap* bitmap) {
    auto it = bitmaps_.find(role);
    // Retaining before releasing keeps a bitmap alive when it is set again for the same role.
    // setFont follows the same order.
    if (bitmap) bitmap->remember();
    if (it != bitmaps_.end()) {
        it->second->forget();
        if (bitmap)
            it->second = bitmap;
        else
            bitmaps_.erase(it);
    } else if (bitmap) {
        bitmaps_[role] = bitmap;
    }
}

CBitmap* EControlEx::getBitmap(int role) const {
    auto it = bitmaps_.find(role);
    return it == bitmaps_.end() ? nullptr : it->second;
}

void EControlEx::setFont(int role, EBitmapFont* font) {
    auto it = fonts_.find(role);
    if (font) font->remember();
    if (it != fonts_.end()) {
        it->second->forget();
        if (font)
            it->second = font;
        else
            fonts_.erase(it);
    } else if (font) {
        fonts_[role] = font;
    }
}

EBitmapFont* EControlEx::getFont(int role) const {
    auto it = fonts_.find(role);
    return it == fonts_.end() ? nullptr : it->second;
}
