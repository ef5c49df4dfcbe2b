/*
 * Shows a row of steps as bars and lets the mouse edit them. layout turns the step values into
 * pixel positions; drawSteps paints from these and hitTest looks the pointer up in them. A press
 * fixes the hovered step and its zones, moves change that step and report through
 * currentParameter_, and the release closes the edits the press opened. Values arriving from
 * parameters land in the same steps. The picture is kept in an offscreen context and repainted
 * when contentDirty_ is set; otherwise draw just copies it.
 */
#include "editor/EStepSequencer.h"

#include "model/Parameter.h"
#include "platform/gui/COffscreenContext.h"

#include <algorithm>

using namespace VSTGUI;

namespace {

// Opacity factor for a disabled step. A base alpha of 96 gives 96 * 0.37255 = 35.76, cut to 35.
constexpr float kDimmed = 0.37255f;
const CColor kGrey = {192, 192, 192, 255};
const CColor kOrange = {255, 164, 52, 255};
const CColor kShade = {0, 0, 0, 128};

CColor withAlpha(CColor c, unsigned char a) {
    c.alpha = a;
    return c;
}

CBitmap* filledImage(long w, long h, const CColor& colour) {
    auto* image = new CBitmap(static_cast<CCoord>(w), static_cast<CCoord>(h));
    COffscreenContext c(image);
    c.setFrameColor(colour);
    for (long row = 0; row < h; ++row) {
        c.moveTo(CPoint(0, row));
        c.lineTo(CPoint(w - 1, row));
    }
    return image;
}

} // namespace

EStepSequencer::EStepSequencer(const CRect& size, CControlListener* listener, CBitmap* background)
    : EMultiControl(size, listener, kTag, background) {}

// The copy takes steps, colours and layout, but not the offscreen context, the bar images or the
// drag state. Each object thus releases what it made itself, and contentDirty_ starts true, so the
// copy's first draw paints everything.
EStepSequencer::EStepSequencer(const EStepSequencer& other)
    : EMultiControl(other), steps_(other.steps_), hover_(other.hover_), zones_(other.zones_),
      useOffscreen_(other.useOffscreen_), colorA_(other.colorA_), colorB_(other.colorB_),
      backColor_(other.backColor_), cellWidth_(other.cellWidth_), layoutHeight_(other.layoutHeight_),
      bottomMargin_(other.bottomMargin_) {}

EStepSequencer::~EStepSequencer() {
    if (offscreen_) offscreen_->forget();
    releaseImages();
}

void EStepSequencer::releaseImages() {
    for (CBitmap** image : {&normalImage_, &hoverImage_, &disabledImage_}) {
        if (*image) (*image)->forget();
        *image = nullptr;
    }
}

// Builds 32 steps with a starting pattern that needs no parameters: odd steps are on, length rises
// and velocity falls with the index. Step 1 gets length 1/32 = 0.03125 and velocity 0.96875.
EStepSequencer* EStepSequencer::createArpEdit(const CRect& size, CControlListener* listener,
                                              CBitmap* background) {
    auto* s = new EStepSequencer(size, listener, background);
    s->setStepCount(32);
    for (int i = 0; i < 32; ++i) {
        s->setStepFlags(i, true, true, true, false);
        const float f = static_cast<float>(i) / 32.f;
        s->setStepValues(i, (i % 2) ? 1.f : 0.f, f, 1.f - f, 0.f);
    }
    return s;
}

// Both flags are needed: setDirty asks for a redraw, and contentDirty_ makes that redraw repaint
// the steps instead of copying the old picture.
void EStepSequencer::changed() {
    contentDirty_ = true;
    setDirty();
}

// The alpha of the given colour is dropped: normal bars get 96 and the hovered bar 150.
void EStepSequencer::setForeColor(const CColor& c) {
    colorA_ = withAlpha(c, 96);
    colorB_ = withAlpha(c, 150);
    releaseImages(); // painted in the old colours
    changed();
}

void EStepSequencer::setBackColor(const CColor& c) {
    backColor_ = c;
    changed();
}

// A negative count becomes 0. Remaining steps keep their values, added ones get the defaults of
// EStep and so are on. A hover index past the new end is cleared.
void EStepSequencer::setStepCount(int n) {
    steps_.resize(static_cast<size_t>(std::max(0, n)));
    if (hover_ >= stepCount()) hover_ = -1;
    contentDirty_ = true;
}

// Stores the pointers as given, without taking a reference. The step's values are not read from
// the parameters here.
void EStepSequencer::setStepParameters(int i, CParameter* bitfield, CParameter* length, CParameter* velocity,
                                       CParameter* fourth) {
    if (!valid(i)) return;
    at(i).bitfieldParameter = bitfield;
    at(i).lengthParameter = length;
    at(i).velocityParameter = velocity;
    at(i).fourthParameter = fourth;
}

void EStepSequencer::getStepParameters(int i, CParameter*& bitfield, CParameter*& length,
                                       CParameter*& velocity, CParameter*& fourth) const {
    if (!valid(i)) return;
    bitfield = step(i).bitfieldParameter;
    length = step(i).lengthParameter;
    velocity = step(i).velocityParameter;
    fourth = step(i).fourthParameter;
}

// The flags decide which zones hitTest may report. Painting does not use them, so nothing is
// marked for redraw.
void EStepSequencer::setStepFlags(int i, bool hasBitfield, bool hasLength, bool hasVelocity, bool hasFourth) {
    if (!valid(i)) return;
    at(i).hasBitfield = hasBitfield;
    at(i).hasLength = hasLength;
    at(i).hasVelocity = hasVelocity;
    at(i).hasFourth = hasFourth;
}

void EStepSequencer::setStepValues(int i, float on, float length, float velocity, float fourth) {
    if (!valid(i)) return;
    at(i).on = on >= 0.5f;
    at(i).length = length;
    at(i).velocity = velocity;
    at(i).fourth = fourth;
    contentDirty_ = true;
}

void EStepSequencer::setStepDefaults(int i, float on, float length, float velocity, float fourth) {
    if (!valid(i)) return;
    at(i).onDefault = on;
    at(i).lengthDefault = length;
    at(i).velocityDefault = velocity;
    at(i).fourthDefault = fourth;
}

// The context must match the view in whole pixels, so a resize discards it. A new one holds no
// picture yet, hence contentDirty_.
void EStepSequencer::ensureOffscreen() {
    const long w = static_cast<long>(size.width()), h = static_cast<long>(size.height());
    if (offscreen_ &&
        (static_cast<long>(offscreen_->getWidth()) != w || static_cast<long>(offscreen_->getHeight()) != h)) {
        offscreen_->forget();
        offscreen_ = nullptr;
    }
    if (!offscreen_) {
        offscreen_ = new COffscreenContext(nullptr, w, h, kTransparentCColor);
        offscreen_->setDrawMode(kAntiAliasing);
        contentDirty_ = true;
    }
}

// normalImage_ stands for all three images, as they are created and released together. They are
// one pixel wider and higher than the view, and the size test must use the same sums or they would
// be rebuilt on every draw.
void EStepSequencer::ensureStepImages() {
    const long w = static_cast<long>(size.width()) + 1, h = static_cast<long>(size.height()) + 1;
    if (normalImage_ && (static_cast<long>(normalImage_->getWidth()) != w ||
                         static_cast<long>(normalImage_->getHeight()) != h))
        releaseImages();
    if (normalImage_) return;
    hoverImage_ = filledImage(w, h, colorB_);
    normalImage_ = filledImage(w, h, colorA_);
    CColor disabled = colorA_;
    disabled.alpha = static_cast<unsigned char>(static_cast<float>(colorA_.alpha) * kDimmed);
    disabledImage_ = filledImage(w, h, disabled);
}

// Goes from the last step to the first and collects in w the width of the off steps passed, so
// that an on step can span them. With four cells of 100 pixels and steps 0 and 3 on, step 3 covers
// 300 to 400, steps 2 and 1 raise w to 300, and step 0 covers 0 to 300. Off steps before the first
// on step belong to no block.
void EStepSequencer::layout(const CRect& rect) {
    const int n = stepCount();
    cellWidth_ = n > 0 ? static_cast<float>(rect.width()) / static_cast<float>(n) : 0.f;
    layoutHeight_ = static_cast<float>(rect.height());
    float w = cellWidth_;
    for (int i = n - 1; i >= 0; --i) {
        EStep& s = at(i);
        // Horizontal positions count from the left edge of the area, while the vertical ones below
        // already include rect.top and rect.bottom. drawSteps relies on this.
        const float left = static_cast<float>(i) * cellWidth_;
        if (s.on) {
            s.blockLeft = std::min(left, left + w);
            s.blockRight = std::max(left, left + w);
            s.blockTop = static_cast<float>(std::min(rect.top, rect.bottom));
            s.blockBottom = static_cast<float>(std::max(rect.top, rect.bottom));
            s.noteStart = (static_cast<float>(i) + s.fourth) * cellWidth_;
            s.barBottom = static_cast<float>(rect.bottom) - bottomMargin_;
            // At length 0 the note still ends 2 pixels into the block. In a block 300 wide at left
            // 0, length 0.5 gives 2 + 298 * 0.5 = 151.
            s.noteEnd = left + 2.f + (w - 2.f) * s.length;
            s.velocityY = static_cast<float>(rect.bottom) - s.velocity * layoutHeight_;
            w = cellWidth_;
        } else {
            // The note positions keep their old values, so readers must check s.on first, as
            // hitTest and drawSteps do.
            s.blockLeft = s.blockRight = s.blockTop = s.blockBottom = 0;
            w += cellWidth_;
        }
    }
}

// Finds the step under the pointer and the zones a press there would act on. index can be set
// although the result is false, when a block offers no enabled zone, so callers must go by the
// return value.
bool EStepSequencer::hitTest(const CPoint& where, long buttons, int& index, int& zones) {
    // Positions may be stale before the first draw or after a change. contentDirty_ stays set,
    // because the picture is still old.
    if (layoutHeight_ == 0 || contentDirty_) layout(CRect(0, 0, size.width(), size.height()));
    const float x = static_cast<float>(where.x - size.left), y = static_cast<float>(where.y - size.top);
    const float height = static_cast<float>(size.height());
    index = -1;
    zones = 0;
    // Toggling must reach off steps, which have no block, so the plain cell is tested here. On a
    // shared border the left step wins.
    if (buttons & kAlt) {
        for (int i = 0; i < stepCount(); ++i) {
            const EStep& s = step(i);
            const float left = static_cast<float>(i) * cellWidth_;
            if (x >= left && x <= left + cellWidth_ && y >= 0 && y <= height && s.hasBitfield &&
                s.bitfieldEnabled) {
                index = i;
                zones = kZoneToggle;
                return true;
            }
        }
        return false;
    }
    for (int i = 0; i < stepCount(); ++i) {
        const EStep& s = step(i);
        if (!s.on || x < s.blockLeft || x > s.blockRight || y < s.blockTop || y > s.blockBottom) continue;
        index = i;
        // Zones add up, so a corner can give several. Each reaches 8 pixels into the bar and
        // outwards to the edge of the block: with noteEnd at 151, any x in the block from 143 on
        // counts as length.
        if (s.hasFourth && s.fourthEnabled && x <= s.noteStart + 8) zones |= kZoneFourth;
        if (s.hasLength && s.lengthEnabled && x >= s.noteEnd - 8) zones |= kZoneLength;
        if (s.hasVelocity && s.velocityEnabled && y <= s.velocityY + 8) zones |= kZoneVelocity;
        if (zones == 0 && s.hasVelocity && s.velocityEnabled) zones = kZoneBar;
        return zones != 0;
    }
    return false;
}

// The cases are sums of zone bits: 6 is length with velocity, 12 velocity with fourth, 14 all
// three. A miss, a toggle and the bar body give 0.
int EStepSequencer::cursorForPoint(const CPoint& where, long buttons) {
    int index, zones;
    if (!hitTest(where, buttons, index, zones)) return 0;
    switch (zones) {
    case 2:
        return 2;
    case 6:
        return 5;
    case 12:
        return 6;
    case 14:
        return 4;
    case 4:
        return 3;
    default:
        return 0;
    }
}

void EStepSequencer::drawSteps(CDrawContext* context, const CRect& rect) {
    CBitmap* fore = EControlEx::getBitmap(kRoleNormalFore);
    CBitmap* disabledFore = EControlEx::getBitmap(kRoleDisabledFore);
    for (int i = 0; i < stepCount(); ++i) {
        const EStep& s = step(i);
        if (!s.on) continue;
        const float x0 = static_cast<float>(rect.left);
        // min and max keep the rectangle upright when noteStart lies right of noteEnd, as a large
        // fourth with a short length can cause.
        const CRect bar(x0 + std::min(s.noteStart, s.noteEnd), std::min(s.velocityY, s.barBottom),
                        x0 + std::max(s.noteStart, s.noteEnd), std::max(s.velocityY, s.barBottom));
        const CPoint offset(s.noteStart, std::min(s.barBottom, s.velocityY));
        // A disabled step gets no frame and no grips, as the branch ends with continue. Without a
        // bitmap of its own it uses the normal one at reduced opacity.
        if (!s.bitfieldEnabled) {
            if (disabledFore)
                disabledFore->draw(context, bar, offset, 1.f);
            else if (fore)
                fore->draw(context, bar, offset, kDimmed);
            else if (disabledImage_)
                disabledImage_->draw(context, bar, offset, 1.f);
            continue;
        }
        if (fore)
            fore->draw(context, bar, offset, 1.f);
        else if (CBitmap* image = i == hover_ ? hoverImage_ : normalImage_)
            image->draw(context, bar, offset, 1.f);
        context->setFrameColor(kGrey);
        context->drawRect(bar);
        if (i != hover_) continue;
        CPoint triangle[3] = {CPoint(std::max(bar.right - 8, bar.left), bar.top), CPoint(bar.right, bar.top),
                              CPoint(bar.right, std::min(bar.top + 8, bar.bottom))};
        context->setFillColor(withAlpha(colorA_, 128));
        context->drawPolygon(triangle, 3, kDrawFilled);
        // Velocity and length together light the corner alone, so past this test at most one of
        // the two strips below is drawn.
        if ((zones_ & kZoneFourth) || ((zones_ & kZoneVelocity) && (zones_ & kZoneLength))) {
            context->setFillColor(kOrange);
            context->drawPolygon(triangle, 3, kDrawFilled);
            context->setFrameColor(kShade);
            context->moveTo(triangle[0]);
            context->lineTo(triangle[2]);
        } else {
            if (zones_ & kZoneVelocity) {
                context->setFrameColor(kOrange);
                for (int k = 0; k < 3; ++k) {
                    context->moveTo(CPoint(static_cast<int>(bar.left), static_cast<int>(bar.top) + k));
                    context->lineTo(CPoint(static_cast<int>(bar.right), static_cast<int>(bar.top) + k));
                }
                context->setFrameColor(kShade);
                context->moveTo(CPoint(static_cast<int>(bar.left), static_cast<int>(bar.top) + 3));
                context->lineTo(CPoint(static_cast<int>(bar.right), static_cast<int>(bar.top) + 3));
            }
            if (zones_ & kZoneLength) {
                context->setFrameColor(kOrange);
                for (int k = 1; k <= 3; ++k) {
                    context->moveTo(CPoint(static_cast<int>(bar.right) - k, static_cast<int>(bar.top)));
                    context->lineTo(CPoint(static_cast<int>(bar.right) - k, static_cast<int>(bar.bottom)));
                }
                context->setFrameColor(kShade);
                context->moveTo(CPoint(static_cast<int>(bar.right) - 4, static_cast<int>(bar.top)));
                context->lineTo(CPoint(static_cast<int>(bar.right) - 4, static_cast<int>(bar.bottom)));
            }
        }
    }
}

void EStepSequencer::draw(CDrawContext* context) {
    if (!EControlEx::isVisible()) return;
    beginDraw(context);
    ensureStepImages();
    CDrawContext* target = context;
    CRect rect(size);
    if (useOffscreen_) {
        // Must come before the test of contentDirty_, since a new context sets it. The picture has
        // its origin at 0, 0, wherever the view lies.
        ensureOffscreen();
        target = offscreen_;
        rect = CRect(0, 0, size.width(), size.height());
    }
    if (contentDirty_ || !useOffscreen_) {
        if (useOffscreen_) {
            offscreen_->clear(kTransparentCColor);
            offscreen_->resetClipRect();
        }
        if (CBitmap* b = getBackground()) {
            b->draw(target, rect, CPoint(0, 0), 1.f);
        } else {
            target->setFillColor(backColor_);
            target->drawRect(rect, kDrawFilled);
        }
        layout(rect);
        drawSteps(target, rect);
        contentDirty_ = false;
    }
    if (useOffscreen_) offscreen_->copyFrom(context, size, CPoint(0, 0));
    endDraw(context);
    setDirty(false);
}

// A press that hits nothing returns before beginInteraction, and its result asks for no moves or
// release, so there is nothing to close later.
CMouseEventResult EStepSequencer::onMouseDown(CPoint& where, const long& buttons) {
    if (!EControlEx::isVisible()) return kMouseEventNotHandled;
    int index, zones;
    if (!hitTest(where, buttons, index, zones)) return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    // Moves with the left button held keep these two instead of testing again, so the drag stays
    // with this step when the pointer leaves it.
    zones_ = zones;
    hover_ = index;
    press_ = last_ = where;
    EStep& s = at(index);
    runningLength_ = s.length;
    runningVelocity_ = s.velocity;
    beginInteraction();
    if (zones & kZoneToggle) {
        currentParameter_ = s.bitfieldParameter;
        beginEdit();
        // Flipped before valueChanged, so that getValue already gives the new state.
        s.on = !s.on;
        valueChanged();
        changed();
    }
    // Each zone hit opens its own edit, several at a corner; onMouseUp ends them by the same bits.
    if (zones & kZoneFourth) {
        currentParameter_ = s.fourthParameter;
        beginEdit();
    }
    if (zones & kZoneLength) {
        currentParameter_ = s.lengthParameter;
        beginEdit();
    }
    if (zones & kZoneVelocity) {
        currentParameter_ = s.velocityParameter;
        beginEdit();
    }
    return onMouseMoved(where, buttons);
}

CMouseEventResult EStepSequencer::onMouseMoved(CPoint& where, const long& buttons) {
    if (!(buttons & kLButton)) {
        int index, zones;
        if (hitTest(where, buttons, index, zones)) {
            if (zones != zones_) {
                zones_ = zones;
                changed();
            }
            if (index != hover_) {
                hover_ = index;
                changed();
            }
        } else if (hover_ >= 0) {
            zones_ = 0;
            hover_ = -1;
            changed();
        }
        return kMouseEventHandled;
    }
    if (!valid(hover_)) return kMouseEventHandled;
    EStep& s = at(hover_);
    if ((zones_ & kZoneLength) && where.x != last_.x) {
        const float width = s.blockRight - s.blockLeft;
        // The running value is not clamped, only the stored one. In a block 300 wide, 30 pixels
        // add 0.1. A drag past the end to 1.2 must come back by 0.2 before the bar shrinks, which
        // keeps its edge near the pointer.
        if (width > 0) runningLength_ += static_cast<float>(where.x - last_.x) / width;
        s.length = std::clamp(runningLength_, 0.f, 1.f);
        currentParameter_ = s.lengthParameter;
        valueChanged();
        changed();
    }
    if ((zones_ & kZoneVelocity) && where.y != last_.y) {
        const float height = s.blockBottom - s.blockTop;
        if (height > 0) runningVelocity_ -= static_cast<float>(where.y - last_.y) / height;
        s.velocity = std::clamp(runningVelocity_, 0.f, 1.f);
        // One move can change both length and velocity, so the current parameter is set anew
        // before each report.
        currentParameter_ = s.velocityParameter;
        valueChanged();
        changed();
    }
    last_ = where;
    return kMouseEventHandled;
}

CMouseEventResult EStepSequencer::onMouseUp(CPoint&, const long&) {
    if (valid(hover_)) {
        const EStep& s = step(hover_);
        const std::pair<int, CParameter*> order[] = {{kZoneToggle, s.bitfieldParameter},
                                                     {kZoneFourth, s.fourthParameter},
                                                     {kZoneLength, s.lengthParameter},
                                                     {kZoneVelocity, s.velocityParameter}};
        for (const auto& [zone, parameter] : order)
            if (zones_ & zone) {
                currentParameter_ = parameter;
                endEdit();
            }
    }
    endInteraction();
    return kMouseEventHandled;
}

CMouseEventResult EStepSequencer::onMouseEntered(CPoint&, const long&) {
    return kMouseEventHandled;
}

CMouseEventResult EStepSequencer::onMouseExited(CPoint&, const long&) {
    if (hover_ >= 0) {
        // The hover marks are part of the offscreen picture, so it must be repainted to lose them.
        contentDirty_ = true;
        hover_ = -1;
        zones_ = 0;
        invalid();
    }
    return kMouseEventHandled;
}

// Answers for the current parameter on the hovered step. The bitfield is compared first because it
// may share its parameter with velocity: such a step gives 0 when off and its velocity, say 0.8,
// when on.
float EStepSequencer::getValue() const {
    if (!currentParameter_ || !valid(hover_)) return 0.f;
    const EStep& s = step(hover_);
    if (currentParameter_ == s.bitfieldParameter) {
        if (!s.on) return 0.f;
        return s.bitfieldParameter == s.velocityParameter ? s.velocity : 1.f;
    }
    if (currentParameter_ == s.lengthParameter) return s.length;
    if (currentParameter_ == s.velocityParameter) return s.velocity;
    if (currentParameter_ == s.fourthParameter) return s.fourth;
    return 0.f;
}

// One parameter may serve several steps or roles, so all are compared. Null is refused because
// steps without a parameter hold null and would match it.
void EStepSequencer::parameterValueChanged(CParameter* parameter, float value) {
    if (!parameter) return;
    for (EStep& s : steps_) {
        if (s.bitfieldParameter == parameter) s.on = value >= 0.5f, contentDirty_ = true;
        if (s.lengthParameter == parameter) s.length = value, contentDirty_ = true;
        if (s.velocityParameter == parameter) s.velocity = value, contentDirty_ = true;
        if (s.fourthParameter == parameter) s.fourth = value, contentDirty_ = true;
    }
    if (contentDirty_) setDirty();
}

void EStepSequencer::parameterEnabledChanged(CParameter* parameter, bool enabled) {
    if (!parameter) return;
    for (EStep& s : steps_) {
        if (s.bitfieldParameter == parameter) s.bitfieldEnabled = enabled, contentDirty_ = true;
        if (s.lengthParameter == parameter) s.lengthEnabled = enabled, contentDirty_ = true;
        if (s.velocityParameter == parameter) s.velocityEnabled = enabled, contentDirty_ = true;
        if (s.fourthParameter == parameter) s.fourthEnabled = enabled, contentDirty_ = true;
    }
    if (contentDirty_) setDirty();
}
