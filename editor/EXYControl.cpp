/*
 * Implements a control that edits two parameters with one drag, and two oscillator pictures built
 * on it. The mouse handlers turn pointer offsets into axis values and announce them with
 * valueChanged(), while incoming parameter changes write the same xValue_ and yValue_. Dragging
 * and incoming changes both call changed(), which marks the cached image stale; draw() then lets
 * drawContent() rebuild it before copying it to the screen. getValue() answers for
 * currentParameter_ alone, so that field is set to an axis's parameter before each edit call for
 * the axis.
 */
#include "editor/EXYControl.h"

#include "editor/EWaveTable.h"
#include "model/Parameter.h"
#include "platform/gui/COffscreenContext.h"

#include <algorithm>

using namespace VSTGUI;

namespace {

constexpr float kDisabledAlpha37 = 0.37255f;

// Scales only the alpha and truncates it, so an opaque 255 becomes 95 and the colour channels stay
// as they are.
CColor dimmed(CColor c) {
    c.alpha = static_cast<unsigned char>(static_cast<float>(c.alpha) * kDisabledAlpha37);
    return c;
}

} // namespace

EXYControl::EXYControl(const CRect& size, CControlListener* listener, CBitmap* background)
    : EMultiControl(size, listener, kTag, background) {}

// The offscreen image is left out on purpose of ownership: each control releases its own in the
// destructor, so a copy starts with null and a dirty content flag and makes its image on its first
// draw.
EXYControl::EXYControl(const EXYControl& other)
    : EMultiControl(other), xParameter_(other.xParameter_), yParameter_(other.yParameter_),
      xEnabled_(other.xEnabled_), yEnabled_(other.yEnabled_), useOffscreen_(other.useOffscreen_),
      xValue_(other.xValue_), yValue_(other.yValue_), xDefault_(other.xDefault_), yDefault_(other.yDefault_),
      fineDivisor_(other.fineDivisor_), foreColor_(other.foreColor_), backColor_(other.backColor_) {}

EXYControl::~EXYControl() {
    if (offscreen_) offscreen_->forget();
}

void EXYControl::changed() {
    contentDirty_ = true;
    setDirty();
}

void EXYControl::setForeColor(const CColor& c) {
    if (c == foreColor_) return;
    foreColor_ = c;
    changed();
}

void EXYControl::setBackColor(const CColor& c) {
    if (c == backColor_) return;
    backColor_ = c;
    changed();
}

void EXYControl::ensureOffscreen() {
    const long w = static_cast<long>(size.width()), h = static_cast<long>(size.height());
    // The view size is cut to whole pixels before comparing, as the image was made with whole
    // pixels. A transparent control gets a fresh image on each call, which also forces its content
    // to be redrawn.
    if (offscreen_ && (getTransparency() || static_cast<long>(offscreen_->getWidth()) != w ||
                       static_cast<long>(offscreen_->getHeight()) != h)) {
        offscreen_->forget();
        offscreen_ = nullptr;
    }
    if (!offscreen_) {
        offscreen_ = new COffscreenContext(nullptr, w, h, kTransparentCColor);
        offscreen_->setDrawMode(kAntiAliasing);
        contentDirty_ = true;
    }
}

void EXYControl::drawContent(CDrawContext* context, const CRect& rect) {
    if (CBitmap* b = getBackground()) b->draw(context, rect, CPoint(0, 0), 1.f);
}

void EXYControl::draw(CDrawContext* context) {
    if (!EControlEx::isVisible()) return;
    CDrawContext* target = context;
    CRect rect(size);
    if (useOffscreen_) {
        ensureOffscreen();
        target = offscreen_;
        // The image has its own origin, so content is drawn from 0, 0 there; without the image,
        // the rectangle stays at the view's place in the target context.
        rect = CRect(0, 0, offscreen_->getWidth(), offscreen_->getHeight());
    }
    beginDraw(context);
    if (contentDirty_ || !useOffscreen_) {
        if (useOffscreen_) {
            // The image keeps its old pixels, so without clearing, translucent fills would build
            // up over earlier pictures.
            offscreen_->clear(kTransparentCColor);
            offscreen_->resetClipRect();
        }
        drawContent(target, rect);
    }
    if (useOffscreen_) offscreen_->copyFrom(context, size, CPoint(0, 0));
    endDraw(context);
    contentDirty_ = false;
    setDirty(false);
}

CMouseEventResult EXYControl::onMouseDown(CPoint& where, const long& buttons) {
    if (!EControlEx::isVisible() || (!xEnabled_ && !yEnabled_)) return kMouseEventNotHandled;
    beginInteraction();
    if (xEnabled_) {
        currentParameter_ = xParameter_;
        beginEdit();
    }
    if (yEnabled_) {
        currentParameter_ = yParameter_;
        beginEdit();
    }
    // Double-click is masked out so that a quick second Control-click resets too; any further
    // modifier makes this an ordinary drag.
    if ((buttons & ~kDoubleClick) == (kLButton | kControl)) {
        if (xEnabled_) {
            xValue_ = xDefault_;
            currentParameter_ = xParameter_;
            valueChanged();
            endEdit();
        }
        if (yEnabled_) {
            yValue_ = yDefault_;
            currentParameter_ = yParameter_;
            valueChanged();
            endEdit();
        }
        endInteraction();
        setDirty();
        // No mouse-up follows this result, so the edits and the interaction begun above have to be
        // closed before returning.
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    anchor_ = where;
    // Set apart from the press position so that the onMouseMoved() call below does not return
    // early. That call sees a zero offset and so announces the starting values. buttons_ must be
    // stored before it, or the drag would be rebased onto this placeholder.
    last_ = CPoint(-1, -1);
    startX_ = xValue_;
    startY_ = yValue_;
    buttons_ = buttons;
    return onMouseMoved(where, buttons);
}

CMouseEventResult EXYControl::onMouseMoved(CPoint& where, const long& buttons) {
    if (!(buttons & kLButton)) return kMouseEventHandled;
    // Pressing or releasing Shift in mid-drag changes the step, so the drag restarts from the last
    // point and the current values. With a step of 0.01, 30 pixels have added 0.3; without the
    // restart, Shift would recompute them as 0.03 and the value would jump.
    if (buttons != buttons_) {
        anchor_ = last_;
        startX_ = xValue_;
        startY_ = yValue_;
        buttons_ = buttons;
    }
    if (where == last_) return kMouseEventHandled;
    const float increment = (buttons & kShift) ? getWheelInc() / fineDivisor_ : getWheelInc();
    if (where.x != last_.x && xEnabled_) {
        xValue_ =
            std::clamp(static_cast<float>(where.x - anchor_.x) * increment + startX_, getMin(), getMax());
        currentParameter_ = xParameter_;
        valueChanged();
        changed();
    }
    if (where.y != last_.y && yEnabled_) {
        // Screen y grows downwards, so the difference is reversed to make an upward drag raise the
        // value.
        yValue_ =
            std::clamp(static_cast<float>(anchor_.y - where.y) * increment + startY_, getMin(), getMax());
        currentParameter_ = yParameter_;
        valueChanged();
        changed();
    }
    last_ = where;
    return kMouseEventHandled;
}

CMouseEventResult EXYControl::onMouseUp(CPoint&, const long&) {
    if (xEnabled_) {
        currentParameter_ = xParameter_;
        endEdit();
    }
    if (yEnabled_) {
        currentParameter_ = yParameter_;
        endEdit();
    }
    endInteraction();
    return kMouseEventHandled;
}

// With no current parameter, or one that belongs to neither axis, the result is 0. If both axes
// share a parameter, x answers.
float EXYControl::getValue() const {
    if (currentParameter_ && currentParameter_ == xParameter_) return xValue_;
    if (currentParameter_ && currentParameter_ == yParameter_) return yValue_;
    return 0.f;
}

void EXYControl::parameterValueChanged(CParameter* parameter, float value) {
    if (!parameter) return;
    bool matched = false;
    // Both axes are tested independently, so a parameter assigned to both updates both.
    if (parameter == xParameter_) xValue_ = value, matched = true;
    if (parameter == yParameter_) yValue_ = value, matched = true;
    if (matched) changed();
}

void EXYControl::parameterEnabledChanged(CParameter* parameter, bool enabled) {
    if (!parameter) return;
    if (parameter == xParameter_) xEnabled_ = enabled;
    if (parameter == yParameter_) yEnabled_ = enabled;
}

EOscClassicShape::EOscClassicShape(const CRect& size, CControlListener* listener, CBitmap* background)
    : EXYControl(size, listener, background) {
    // Falls in a straight line from 1 at sample 0 through 0 at sample 32 to -0.96875 at sample 63.
    for (int j = 0; j < 64; ++j)
        sawTable_[j] = 1.f - static_cast<float>(j) / 32.f;
}

void EOscClassicShape::parameterValueChanged(CParameter* parameter, float value) {
    if (parameter && parameter == waveParameter_) {
        // Rounds the normalized value to the nearest of 64 rows: 0.5 gives 31.5 + 0.5, row 32. The
        // clamp keeps the table index valid for values outside 0 to 1.
        waveIndex_ = std::clamp(static_cast<int>(value * 63.f + 0.5f), 0, 63);
        changed();
    }
    EXYControl::parameterValueChanged(parameter, value);
}

void EOscClassicShape::shapePoints(const CRect& rect, CPoint points[66]) const {
    const float p = xValue_, s = yValue_;
    // t, w and u weight the waveform, the sawtooth and the pulse, and add up to 1 for s within 0
    // to 1. At s = 0.25 they are 0.5, 0.5, 0; at s = 0.75 they are 0, 0.5, 0.5.
    const float t = s < 0.5f ? 1.f - 2.f * s : 0.f;
    const float w = s < 0.5f ? 2.f * s : 2.f - 2.f * s;
    const float u = s > 0.5f ? 2.f * s - 1.f : 0.f;
    // The number of samples in the pulse's high part: p = 0 gives 32 of 64, p = 0.5 gives 48 and p
    // = 1 gives all 64.
    const int n = static_cast<int>((p + 1.f) * 0.5f * 64.f);
    const int h = static_cast<int>(rect.height() * 0.5);
    const int c = static_cast<int>(h + rect.top);
    const float a = static_cast<float>(rect.width()) / 64.f;
    // The first and last points lie on the centre line, so the filled area is bounded by the curve
    // and that line.
    points[0] = CPoint(rect.left, c);
    for (int j = 0; j < 64; ++j) {
        const float v =
            std::clamp(t * waveTable[waveIndex_][j] + w * sawTable_[j] + (j < n ? u : -u), -1.f, 1.f);
        points[j + 1] =
            CPoint(static_cast<CCoord>(static_cast<float>(j) * a), static_cast<CCoord>(c - h * v));
    }
    points[65] = CPoint(rect.right - 1, c);
}

void EOscClassicShape::drawContent(CDrawContext* context, const CRect& rect) {
    EXYControl::drawContent(context, rect);
    CColor line = foreColor_, fill = backColor_;
    if (!xEnabled_ && !yEnabled_) {
        line = dimmed(line);
        fill = dimmed(fill);
    }
    CPoint points[66];
    shapePoints(rect, points);
    context->setFrameColor(line);
    context->setFillColor(fill);
    context->setLineWidth(1);
    // The fill goes first so that it does not cover the outline.
    if (fillShape_) context->drawPolygon(points, 66, kDrawFilled);
    if (outlineShape_) context->drawPolygon(points, 66, kDrawStroked);
}

// Splits indexes 0 to 127 into eight ranges showing 2 to 9 voices; within a range the fraction
// climbs from 0 towards 1. Index 40 is the ninth of the 32 entries from 32 to 63, so it has 3
// voices and a fraction of 8 / 32 = 0.25. Entry 128 repeats 127, because drawing clamps its index
// to 128.
EOscSwarmShape::EOscSwarmShape(const CRect& size, CControlListener* listener, CBitmap* background)
    : EXYControl(size, listener, background) {
    static const int kEnds[] = {32, 64, 80, 96, 104, 112, 120, 128};
    int a = 0;
    for (int j = 0; j < 8; ++j) {
        const int b = kEnds[j];
        float fraction = 0.f;
        const float step = 1.f / static_cast<float>(b - a);
        for (int i = a; i < b; ++i) {
            voiceCount_[i] = j + 2;
            lastVoiceFraction_[i] = fraction;
            fraction += step;
        }
        a = b;
    }
    voiceCount_[128] = voiceCount_[127];
    lastVoiceFraction_[128] = lastVoiceFraction_[127];
}

void EOscSwarmShape::drawContent(CDrawContext* context, const CRect& rect) {
    EXYControl::drawContent(context, rect);
    const int index = std::clamp(static_cast<int>(yValue_ * 127.f + 0.5f), 0, 128);
    const int count = voiceCount_[index];
    const float fraction = lastVoiceFraction_[index];
    CColor colour = foreColor_;
    if (!xEnabled_ && !yEnabled_) colour = dimmed(colour);
    context->setFrameColor(colour);
    // Runs from 2 pixels at x = 0 to a ninth of the width at x = 1. At a width of 180 that is 20
    // pixels, so nine voices reach 80 pixels to either side of the centre and stay inside.
    const float spacing = (static_cast<float>(rect.width()) * (1.f / 9.f) - 2.f) * xValue_ + 2.f;
    const float centre = static_cast<float>(rect.width()) * 0.5f + static_cast<float>(rect.left);
    for (int i = 0; i < count; ++i) {
        // Voices alternate around the centre: i = 0 sits on it, 1 and 2 are one spacing right and
        // left, 3 and 4 two spacings.
        const int k = (i + 1) / 2;
        const float offset = static_cast<float>(k) * spacing * ((i % 2) ? 1.f : -1.f);
        const CCoord x = static_cast<int>(centre + offset);
        // Only the newest voice is shortened, rising from the bottom edge: a fraction of 0.25
        // covers the lowest quarter. It reaches full height once the next voice appears.
        const CCoord top =
            i == count - 1 ? static_cast<int>(rect.bottom - rect.height() * fraction) : rect.top;
        context->moveTo(CPoint(x, static_cast<int>(rect.bottom)));
        context->lineTo(CPoint(x, top));
    }
}
