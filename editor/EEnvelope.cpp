/*
 * Draws a curve made of consecutive stages and lets the user drag the stage ends, each axis of
 * which can stand for a parameter. The factories describe a shape as rows of offsets and travel;
 * layout turns these and the current normalized values into pixel positions, which drawing and hit
 * testing share. Mouse handling therefore relies on the geometry of the latest draw. A drag writes
 * the stage's value, names the parameter in currentParameter_ and notifies, and getValue answers
 * for that parameter. Changes from outside arrive through the two parameter callbacks, and
 * contentDirty_ decides whether the cached picture is rendered again.
 */
#include "editor/EEnvelope.h"

#include "model/Parameter.h"
#include "platform/gui/COffscreenContext.h"

#include <algorithm>
#include <cmath>

using namespace VSTGUI;

namespace {

// Applied to the line colour's alpha for disabled stages: an opaque 255 becomes 95.
constexpr float kDisabledStageAlpha = 0.37255f;

// One stage of a factory's table. px and py are a fixed offset, ex and ey the distance travelled
// as the value goes from 0 to 1, and x, y and curve serve both as first value and as reset
// default.
struct Row {
    const char* bound; // "", "x", "y", "xy"
    int xMode, yMode;
    float px, py;
    int ex, ey;
    float x, y, curve;
};

// Sizes the stage list first, because the setters ignore an index outside it. No stage is given a
// curve parameter here, so the curve amounts in the tables are fixed shapes. The object passed in
// is the one returned.
EEnvelope* build(EEnvelope* e, const std::vector<Row>& rows) {
    e->setStageCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const Row& r = rows[static_cast<size_t>(i)];
        const std::string b = r.bound;
        e->setStageFlags(i, b.find('x') != std::string::npos, b.find('y') != std::string::npos, false);
        e->setStageModes(i, r.xMode, r.yMode);
        e->setStagePosition(i, EFloatPoint{r.px, r.py});
        e->setStageExtent(i, r.ex, r.ey);
        e->setStageValues(i, r.x, r.y, r.curve);
        e->setStageDefaults(i, r.x, r.y, r.curve);
    }
    return e;
}

// How layout places a stage end: relative adds to the previous end, absolute counts from the
// model's minimum, anchored does the same but pulls the previous end along, and limited is
// relative but clamped to the previous stage's span.
constexpr int R = kStageRelative, A = kStageAbsolute, N = kStageAnchored, L = kStageLimited;

CColor scaled(const CColor& c, float alpha) {
    CColor out = c;
    out.alpha = static_cast<unsigned char>(static_cast<float>(c.alpha) * alpha);
    return out;
}

// Cuts toward zero to whole pixels, so -0.5 becomes 0 and not -1.
CPoint truncated(float x, float y) {
    return CPoint(static_cast<CCoord>(static_cast<int>(x)), static_cast<CCoord>(static_cast<int>(y)));
}

} // namespace

// The rectangle is just a first filling for the bounds; computeBounds replaces them with model
// units on the first layout.
EEnvelope::EEnvelope(const CRect& size, CControlListener* listener, CBitmap* background)
    : EMultiControl(size, listener, kTag, background), xMin_(static_cast<float>(size.left)),
      yMin_(static_cast<float>(size.top)), xMax_(static_cast<float>(size.right)),
      yMax_(static_cast<float>(size.bottom)) {}

// The offscreen picture is not taken over, since each object releases its own; the copy is marked
// dirty and renders one when first drawn. The stages keep pointing to the same parameters.
EEnvelope::EEnvelope(const EEnvelope& other) : EMultiControl(other) {
    stages_ = other.stages_;
    lineColor_ = other.lineColor_;
    fillTop_ = other.fillTop_;
    fillBottom_ = other.fillBottom_;
    guideColor_ = other.guideColor_;
    backColor_ = other.backColor_;
    xMin_ = other.xMin_;
    yMin_ = other.yMin_;
    xMax_ = other.xMax_;
    yMax_ = other.yMax_;
    xScale_ = other.xScale_;
    yScale_ = other.yScale_;
    baseline_ = other.baseline_;
    leftEdge_ = other.leftEdge_;
    lowerEdge_ = other.lowerEdge_;
    rightEdge_ = other.rightEdge_;
    upperEdge_ = other.upperEdge_;
    useOffscreen_ = other.useOffscreen_;
    contentDirty_ = true;
}

EEnvelope::~EEnvelope() {
    if (offscreen_) offscreen_->forget();
}

// Stage 3 sits at x 260, just beyond the farthest end of stage 2 (3 + 127 + 2 + 127 = 259). Being
// anchored in y, it lifts stage 2's end to its own level, which gives a flat line. Stage 4 moves
// up or down from that level: at 0.5 it adds 31.5 - 31 = 0.5 units. The full width is 260 + 63 + 2
// + 127 = 452.
EEnvelope* EEnvelope::createADSTREnvelope(const CRect& size, CControlListener* listener,
                                          CBitmap* background) {
    EEnvelope* e =
        build(new EEnvelope(size, listener, background), {{"", R, A, 0, 0, 0, 0, 0, 0, 0},
                                                          {"x", R, A, 3, 127, 127, 0, 0.5f, 0, 0},
                                                          {"x", R, A, 2, 0, 127, 0, 0.5f, 0, -0.5f},
                                                          {"y", A, N, 260, 0, 0, 127, 0, 0.5f, 0},
                                                          {"y", R, L, 63, -31, 0, 63, 0, 0.5f, 0},
                                                          {"x", R, A, 2, 0, 127, 0, 0.5f, 0, -0.5f}});
    e->setStageGuides(4, false, true);
    return e;
}

// Stage 2 carries both parameters and drags the flat part's end with it. At x = 0.5 the flat line
// ends at 63.5, the peak follows 10 units later at 73.5 and the curve reaches zero at 93.5.
EEnvelope* EEnvelope::createLP4Response(const CRect& size, CControlListener* listener, CBitmap* background) {
    return build(new EEnvelope(size, listener, background), {{"", R, A, 0, 70, 0, 0, 0, 0, 0},
                                                             {"", R, A, 0, 70, 0, 0, 0, 0, 0},
                                                             {"xy", N, R, 10, 0, 127, 57, 0.5f, 0, 0},
                                                             {"", R, A, 20, 0, 0, 0, 0, 0, 0}});
}

// The anchored stage 1 moves the end of stage 0, where drawing starts, so nothing is drawn left of
// the rise. The last stage's 157 is the farthest reach of the one before it: 20 + 127 + 10.
EEnvelope* EEnvelope::createHP4Response(const CRect& size, CControlListener* listener, CBitmap* background) {
    return build(new EEnvelope(size, listener, background), {{"", R, A, 0, 0, 0, 0, 0, 0, 0},
                                                             {"xy", N, R, 20, 70, 127, 57, 0.5f, 0, 0},
                                                             {"", R, A, 10, 70, 0, 0, 0, 0, 0},
                                                             {"", A, A, 157, 70, 0, 0, 0, 0, 0}});
}

// The whole peak moves with x: at 0.5 it starts at 63.5, tops out at 83.5 and is back at zero at
// 103.5.
EEnvelope* EEnvelope::createBP4Response(const CRect& size, CControlListener* listener, CBitmap* background) {
    return build(new EEnvelope(size, listener, background), {{"", R, A, 0, 0, 0, 0, 0, 0, 0},
                                                             {"xy", N, A, 20, 70, 127, 57, 0.5f, 0, 0},
                                                             {"", R, A, 20, 0, 0, 0, 0, 0, 0}});
}

// The dip at stage 2 keeps 10 units to either shoulder: at x = 0.5 the shoulders lie at 63.5 and
// 83.5 and the bottom at 73.5. The end at 147 leaves room for the dip's farthest position.
EEnvelope* EEnvelope::createBS4Response(const CRect& size, CControlListener* listener, CBitmap* background) {
    return build(new EEnvelope(size, listener, background), {{"", R, A, 0, 64, 0, 64, 0, 0, 0},
                                                             {"", R, A, 0, 64, 0, 0, 0, 0, 0},
                                                             {"x", N, A, 10, 0, 127, 0, 0.5f, 0, 0},
                                                             {"", R, A, 10, 64, 0, 0, 0, 0, 0},
                                                             {"", A, A, 147, 64, 0, 0, 0, 0, 0}});
}

// Marks the cached picture stale and asks for a redraw. Both are needed: setDirty alone would copy
// the old picture to the screen again.
void EEnvelope::changed() {
    contentDirty_ = true;
    setDirty();
}

// A negative count is taken as 0. Shrinking discards the last stages with their parameter
// pointers, so listeners have to be removed beforehand.
void EEnvelope::setStageCount(int n) {
    stages_.resize(static_cast<size_t>(std::max(0, n)));
    contentDirty_ = true;
}

void EEnvelope::setBackColor(const CColor& c) {
    backColor_ = c;
    changed();
}
void EEnvelope::setLineColor(const CColor& c) {
    lineColor_ = c;
    changed();
}
void EEnvelope::setFillColors(const CColor& top, const CColor& bottom) {
    fillTop_ = top;
    fillBottom_ = bottom;
    changed();
}
void EEnvelope::setGuideColor(const CColor& c) {
    guideColor_ = c;
    changed();
}

void EEnvelope::setStageFlags(int i, bool hasX, bool hasY, bool hasCurve) {
    if (!valid(i)) return;
    at(i).hasXParameter = hasX;
    at(i).hasYParameter = hasY;
    at(i).hasCurveParameter = hasCurve;
}

void EEnvelope::setStageModes(int i, int xMode, int yMode) {
    if (!valid(i)) return;
    at(i).xMode = xMode;
    at(i).yMode = yMode;
}

void EEnvelope::setStageGuides(int i, bool horizontal, bool vertical) {
    if (!valid(i)) return;
    at(i).horizontalGuide = horizontal;
    at(i).verticalGuide = vertical;
}

void EEnvelope::setStagePosition(int i, EFloatPoint position) {
    if (valid(i)) at(i).position = position;
}

void EEnvelope::setStageExtent(int i, int x, int y) {
    if (valid(i)) at(i).extent = EFloatPoint{static_cast<float>(x), static_cast<float>(y)};
}

// Marks the content stale but requests no redraw, which suits the factories that call it before
// the control is shown.
void EEnvelope::setStageValues(int i, float x, float y, float curve) {
    if (!valid(i)) return;
    at(i).xValue = x;
    at(i).yValue = y;
    at(i).curve = curve;
    contentDirty_ = true;
}

void EEnvelope::setStageDefaults(int i, float x, float y, float curve) {
    if (!valid(i)) return;
    at(i).xDefault = x;
    at(i).yDefault = y;
    at(i).curveDefault = curve;
}

// Stores the pointers without adding or removing listeners; whoever binds the stage has to do that
// around this call.
void EEnvelope::setStageParameters(int i, CParameter* x, CParameter* y, CParameter* curve) {
    if (!valid(i)) return;
    at(i).xParameter = x;
    at(i).yParameter = y;
    at(i).curveParameter = curve;
}

// With an index out of range the references are left as they were, so callers should start them at
// null.
void EEnvelope::getStageParameters(int i, CParameter*& x, CParameter*& y, CParameter*& curve) const {
    if (!valid(i)) return;
    x = stage(i).xParameter;
    y = stage(i).yParameter;
    curve = stage(i).curveParameter;
}

// Walks the stages with an interval lo..hi that the current stage end can reach. Relative and
// anchored stages shift and widen it; limited ones cannot leave the previous span and are skipped.
// The bounds start at 0, so the origin is part of them.
void EEnvelope::computeBounds() {
    auto axis = [&](bool isX, float& outMin, float& outMax) {
        int lo = 0, hi = 0, mn = 0, mx = 0;
        for (const EEnvelopeStage& s : stages_) {
            const int mode = isX ? s.xMode : s.yMode;
            const int pos = static_cast<int>(isX ? s.position.x : s.position.y);
            const int ext = static_cast<int>(isX ? s.extent.x : s.extent.y);
            if (mode == kStageAbsolute) {
                // An absolute stage starts a new interval, so the one reached so far is folded
                // into the bounds before it is overwritten. In the ADSTR shape this saves 259
                // before x restarts at 260.
                mn = std::min(mn, lo);
                mx = std::max(mx, hi);
                lo = pos;
                hi = pos + ext;
            } else if (mode != kStageLimited) {
                lo = lo + pos;
                hi = (hi + pos) + ext;
            }
        }
        // The last interval has no absolute stage after it to fold it in, so that happens here.
        mn = std::min(mn, lo);
        mx = std::max(mx, hi);
        outMin = static_cast<float>(std::min(mn, mx));
        outMax = static_cast<float>(std::max(mn, mx));
    };
    axis(true, xMin_, xMax_);
    axis(false, yMin_, yMax_);
}

void EEnvelope::handleSize(int& w, int& h) const {
    if (CBitmap* b = EControlEx::getBitmap(kRoleNormalHandle)) {
        w = static_cast<int>(b->getWidth());
        h = static_cast<int>(b->getHeight());
    } else {
        // Matches the 4-pixel square that drawHandles paints when there is no handle bitmap.
        w = h = 4;
    }
}

// Places the stages in model units first and converts to pixels in a second loop. The split
// matters, because a stage reads and may rewrite its neighbours, which must all still be in the
// same units. Y is negative upward, measured from the bottom of the rectangle.
void EEnvelope::layout(const CRect& rect) {
    computeBounds();
    const int n = stageCount();
    for (int c = 0; c < n; ++c) {
        EEnvelopeStage& s = at(c);
        // The part that depends on the value: an extent of 127 at 0.5 gives 63.5 in x, or -63.5 in
        // y. The fixed offset is added further down.
        s.end = EFloatPoint{s.extent.x * s.xValue, -(s.extent.y * s.yValue)};
        if (c == 0) {
            s.start = EFloatPoint{0, 0};
        } else {
            s.start = at(c - 1).end;
            if (s.xMode == kStageAbsolute || s.xMode == kStageAnchored) {
                s.end.x -= xMin_;
                if (s.xMode == kStageAnchored)
                    for (int j = c; j >= 1 && at(j).xMode == kStageAnchored; --j) {
                        const float v = at(j).end.x - (j == c ? 0.f : at(j).position.x);
                        at(j).start.x = v;
                        at(j - 1).end.x = v;
                    }
            } else {
                s.end.x += s.start.x;
            }
            if (s.yMode == kStageAbsolute || s.yMode == kStageAnchored) {
                s.end.y += yMin_;
                // The same walk for y; the offset is added rather than subtracted because y runs
                // negative upward.
                if (s.yMode == kStageAnchored)
                    for (int j = c; j >= 1 && at(j).yMode == kStageAnchored; --j) {
                        const float v = at(j).end.y + (j == c ? 0.f : at(j).position.y);
                        at(j).start.y = v;
                        at(j - 1).end.y = v;
                    }
            } else {
                s.end.y += s.start.y;
            }
        }
        // Must come after the anchoring, which relies on the offset of stage c still being absent.
        s.end.x += s.position.x;
        s.end.y -= s.position.y;
        if (c > 0) {
            const EEnvelopeStage& p = at(c - 1);
            if (s.xMode == kStageLimited) {
                const float lo = p.position.x - xMin_;
                s.end.x = std::clamp(s.end.x, lo, lo + std::max(0.f, p.extent.x));
            }
            // Keeps the end within the previous stage's travel. In the ADSTR shape, with stages 3
            // and 4 both at 1, the end would be at -127 - 63 + 31 = -159 and is held at -127.
            if (s.yMode == kStageLimited) {
                const float q = yMin_ - p.position.y;
                s.end.y = std::clamp(s.end.y, q - std::max(0.f, p.extent.y), q);
            }
        }
    }
    int w, h;
    handleSize(w, h);
    // An axis the model does not span gets no scale.
    xScale_ = xMax_ != xMin_ ? static_cast<float>(rect.width() - w) / (xMax_ - xMin_) : 0.f;
    yScale_ = yMax_ != yMin_ ? static_cast<float>(rect.height() - h) / (yMax_ - yMin_) : 0.f;
    const float hw = static_cast<float>(w / 2);
    // Half the height rounded up, so a 5-pixel handle gives 3, while the half width above rounds
    // down to 2.
    const float hh = static_cast<float>(h / 2 + (h % 2));
    for (EEnvelopeStage& s : stages_) {
        s.start = EFloatPoint{hw + s.start.x * xScale_, s.start.y * yScale_ - hh};
        s.end = EFloatPoint{hw + s.end.x * xScale_, s.end.y * yScale_ - hh};
    }
    // The bounds in pixels, used as end points of the guide lines; the lower one, cut to a whole
    // pixel, is also the line the fill reaches down to.
    leftEdge_ = hw + xScale_ * xMin_;
    rightEdge_ = hw + xScale_ * xMax_;
    lowerEdge_ = -(yScale_ * yMin_) - hh;
    upperEdge_ = -(yScale_ * yMax_) - hh;
    baseline_ = static_cast<int>(lowerEdge_);
}

// Starts at 1 because stage 0 is the starting point and has neither a segment nor a handle.
bool EEnvelope::anyEnabled() const {
    bool any = false;
    for (int i = 1; i < stageCount(); ++i) {
        const EEnvelopeStage& s = stage(i);
        any = any || (s.hasXParameter && s.xEnabled) || (s.hasYParameter && s.yEnabled);
    }
    return any;
}

// The x parameter decides when a stage has both. A stage without parameters follows the rest of
// the curve, so connecting pieces fade once nothing is enabled.
bool EEnvelope::stageEnabled(const EEnvelopeStage& s, bool any) const {
    if (s.hasXParameter) return s.xEnabled;
    if (s.hasYParameter) return s.yEnabled;
    return any;
}

void EEnvelope::drawCurve(CDrawContext* context, const CRect& rect) {
    CBitmap* fore = EControlEx::getBitmap(kRoleNormalFore);
    CBitmap* gradient = nullptr;
    const int height = static_cast<int>(rect.height());
    // Without a fill bitmap the fill and guide colours are derived from the line colour, replacing
    // what the setters stored. A channel of 200 gives 150 at the top and 37 at the bottom.
    if (!fore) {
        fillTop_ = CColor{static_cast<unsigned char>(lineColor_.red * 3 / 4),
                          static_cast<unsigned char>(lineColor_.green * 3 / 4),
                          static_cast<unsigned char>(lineColor_.blue * 3 / 4), lineColor_.alpha};
        fillBottom_ = CColor{static_cast<unsigned char>(fillTop_.red / 4),
                             static_cast<unsigned char>(fillTop_.green / 4),
                             static_cast<unsigned char>(fillTop_.blue / 4), fillTop_.alpha};
        guideColor_ = lineColor_;
        // One pixel wide, since it is drawn column by column, and one row taller than the control
        // to match the loop that runs up to and including height.
        gradient = new CBitmap(1, height + 1);
        COffscreenContext g(gradient);
        g.setDrawMode(kAntiAliasing);
        // Kept as floats so that fractions add up over the rows: 150 to 37 over 100 rows is a step
        // of 1.13, which whole numbers would lose.
        float r = fillTop_.red, gr = fillTop_.green, b = fillTop_.blue;
        const float dr = height > 0
                             ? static_cast<float>(fillTop_.red - fillBottom_.red) / static_cast<float>(height)
                             : 0.f;
        const float dg =
            height > 0 ? static_cast<float>(fillTop_.green - fillBottom_.green) / static_cast<float>(height)
                       : 0.f;
        const float db =
            height > 0 ? static_cast<float>(fillTop_.blue - fillBottom_.blue) / static_cast<float>(height)
                       : 0.f;
        for (int row = 0; row <= height; ++row) {
            g.setFillColor(CColor{static_cast<unsigned char>(r), static_cast<unsigned char>(gr),
                                  static_cast<unsigned char>(b), fillTop_.alpha});
            g.drawRect(CRect(0, row, 1, row + 1), kDrawFilled);
            r -= dr;
            gr -= dg;
            b -= db;
        }
    }
    const int n = stageCount();
    if (n > 0)
        context->moveTo(truncated(static_cast<float>(rect.left) + stage(0).end.x,
                                  static_cast<float>(rect.bottom) + stage(0).end.y));
    const bool any = anyEnabled();
    const float base = static_cast<float>(rect.bottom) + static_cast<float>(baseline_);
    for (int i = 1; i < n; ++i) {
        EEnvelopeStage& s = at(i);
        const CColor colour = stageEnabled(s, any) ? lineColor_ : scaled(lineColor_, kDisabledStageAlpha);
        float d = s.end.x - s.start.x;
        // A vertical stage has no width, and the divisions by d below need one.
        if (d == 0) d = 0.1f;
        // Near zero the exponential form would divide by 1 - e with e close to 1. The straight
        // line is used instead: over 50 pixels g drops by 0.02 per pixel, from 1 to 0.
        if (s.curve > -0.001f && s.curve < 0.001f) {
            s.stepFactor = 1.f;
            s.stepOffset = -1.f / d;
        } else {
            // Chosen so that repeating g = g * factor + offset leads from 1 to 0 in d steps along
            // an exponential. With a curve of -0.5, g is about 0.15 halfway, so 85 percent of the
            // height change is already done.
            const float e = std::pow(1000.f, s.curve);
            s.stepFactor = std::pow(1000.f, s.curve / d);
            s.stepOffset = (s.stepFactor - 1.f) * e / (1.f - e);
        }
        const int step = d >= 0 ? 1 : -1;
        int x = static_cast<int>(s.start.x);
        float g = 1.f;
        CPoint previous = context->getPenLocation();
        // A step that no neighbouring pixel produces, so the first point is not skipped.
        CPoint previousStep(1000, -1000);
        for (;;) {
            const float y = s.start.y + (s.end.y - s.start.y) * (1.f - g);
            const float px = static_cast<float>(rect.left) + static_cast<float>(x);
            const float py = static_cast<float>(rect.bottom) + y;
            // Fills one pixel column between the curve and the base line, on whichever side the
            // curve lies.
            if (!getTransparency()) {
                const float top = std::min(py, base), bottom = std::max(py, base);
                const CRect column(px, static_cast<int>(top), px + 1, static_cast<int>(bottom));
                if (fore)
                    fore->draw(context, column, CPoint(x, column.top - rect.top), 1.f);
                else if (gradient)
                    gradient->draw(context, column, CPoint(0, column.top - rect.top), 1.f);
            }
            const CPoint p = truncated(px, py);
            const CPoint moved(p.x - previous.x, p.y - previous.y);
            // Points that continue with the same pixel step are left out, and the next differing
            // point draws one line across the run.
            if (!(moved == previousStep)) {
                context->setFrameColor(colour);
                context->lineTo(p);
                previousStep = moved;
            }
            previous = p;
            g = g * s.stepFactor + s.stepOffset;
            // Tested after drawing, so a stage gets at least one column. From 10.7 to 12.2 the
            // columns are 10, 11, 12 and 13.
            const bool passed =
                step > 0 ? static_cast<float>(x) >= s.end.x : static_cast<float>(x) <= s.end.x;
            if (passed) break;
            x += step;
        }
        context->setFrameColor(colour);
        // Finishes at the stage's own end, whatever the last column was, so that the pen is where
        // the next stage begins.
        context->lineTo(
            truncated(static_cast<float>(rect.left) + s.end.x, static_cast<float>(rect.bottom) + s.end.y));
    }
    // Releases this call's gradient; a new one is made at the next rendering, which lets it follow
    // a changed colour or height.
    if (gradient) gradient->forget();
}

// A stage that moves along one axis prefers the bitmap for that direction and falls back to the
// normal one. The result may be null, which the callers answer with a 4-pixel size.
CBitmap* EEnvelope::handleFor(const EEnvelopeStage& s) const {
    CBitmap* normal = EControlEx::getBitmap(kRoleNormalHandle);
    if (s.hasXParameter && !s.hasYParameter) {
        CBitmap* b = EControlEx::getBitmap(kRoleHorizontalHandle);
        return b ? b : normal;
    }
    if (s.hasYParameter && !s.hasXParameter) {
        CBitmap* b = EControlEx::getBitmap(kRoleVerticalHandle);
        return b ? b : normal;
    }
    return normal;
}

void EEnvelope::drawHandles(CDrawContext* context, const CRect& rect) {
    for (int i = 1; i < stageCount(); ++i) {
        const EEnvelopeStage& s = stage(i);
        const float px = static_cast<float>(rect.left) + s.end.x;
        const float py = static_cast<float>(rect.bottom) + s.end.y;
        context->setFrameColor(guideColor_);
        // Guides are drawn before the checks below, so a stage without parameters or with a
        // disabled one still shows them.
        if (s.horizontalGuide) {
            context->moveTo(truncated(static_cast<float>(rect.left) + leftEdge_, py));
            context->lineTo(truncated(static_cast<float>(rect.left) + rightEdge_, py));
        }
        if (s.verticalGuide) {
            context->moveTo(truncated(px, static_cast<float>(rect.bottom) + lowerEdge_));
            context->lineTo(truncated(px, static_cast<float>(rect.bottom) + upperEdge_));
        }
        if (!s.hasXParameter && !s.hasYParameter) continue;
        if (!(s.hasXParameter ? s.xEnabled : s.yEnabled)) continue;
        if (CBitmap* b = handleFor(s)) {
            const float w = static_cast<float>(b->getWidth()), h = static_cast<float>(b->getHeight());
            // Centres the bitmap and rounds to the nearest pixel: at 20.3 with a width of 7 the
            // left edge is 17.3, cut to 17.
            const int left = static_cast<int>(px - w / 2 + 0.5f), top = static_cast<int>(py - h / 2 + 0.5f);
            b->draw(context, CRect(left, top, left + w, top + h), CPoint(0, 0), 1.f);
        } else {
            const CRect square(static_cast<int>(px - 2 + 0.5f), static_cast<int>(py - 2 + 0.5f),
                               static_cast<int>(px + 2 + 0.5f), static_cast<int>(py + 2 + 0.5f));
            context->setFillColor(fillTop_);
            context->setFrameColor(lineColor_);
            context->drawRect(square, kDrawFilledAndStroked);
        }
    }
}

// Looks for a handle first and for a segment second, so a handle wins over any segment under it.
// Both searches run from the last stage down, as later handles are painted over earlier ones.
bool EEnvelope::hitTest(const CPoint& where, long, int& xStage, int& yStage, int& curveStage) {
    const int n = stageCount();
    int hit = -1;
    for (int i = n - 1; i >= 1 && hit < 0; --i) {
        const EEnvelopeStage& s = stage(i);
        float w = 4, h = 4;
        if (CBitmap* b = handleFor(s)) {
            w = static_cast<float>(b->getWidth());
            h = static_cast<float>(b->getHeight());
        }
        const float px = static_cast<float>(size.left) + s.end.x,
                    py = static_cast<float>(size.bottom) + s.end.y;
        if (where.x >= px - w / 2 && where.x <= px + w / 2 && where.y >= py - h / 2 && where.y <= py + h / 2)
            hit = i;
    }
    for (int i = n - 1; i >= 1 && hit < 0; --i) {
        const EEnvelopeStage& s = stage(i);
        float l = static_cast<float>(size.left) + std::min(s.start.x, s.end.x);
        float r = static_cast<float>(size.left) + std::max(s.start.x, s.end.x);
        float t = static_cast<float>(size.bottom) + std::min(s.start.y, s.end.y);
        float b = static_cast<float>(size.bottom) + std::max(s.start.y, s.end.y);
        // Gives flat or steep segments some room for the mouse: a horizontal line with no height
        // becomes a band 4 pixels high.
        if (r - l < 4) l -= 2, r += 2;
        if (b - t < 4) t -= 2, b += 2;
        if (where.x >= l && where.x <= r && where.y >= t && where.y <= b) hit = i;
    }
    if (hit < 0) return false;
    curveStage = xStage = yStage = hit;
    // The end of a stage followed by an anchored one is governed by that successor, so the hit is
    // passed on, per axis. Pressing stage 2 of the ADSTR shape drags stage 2 in x but stage 3 in
    // y.
    while (xStage + 1 < n && stage(xStage + 1).xMode == kStageAnchored)
        ++xStage;
    while (yStage + 1 < n && stage(yStage + 1).yMode == kStageAnchored)
        ++yStage;
    return true;
}

void EEnvelope::draw(CDrawContext* context) {
    if (!EControlEx::isVisible()) return;
    beginDraw(context);
    const long w = static_cast<long>(size.width()), h = static_cast<long>(size.height());
    // The picture is tied to the control's size; after a resize it is released and made again
    // below.
    if (offscreen_ &&
        (static_cast<long>(offscreen_->getWidth()) != w || static_cast<long>(offscreen_->getHeight()) != h)) {
        offscreen_->forget();
        offscreen_ = nullptr;
    }
    if (!offscreen_) {
        offscreen_ = new COffscreenContext(nullptr, w, h, kTransparentCColor);
        offscreen_->setDrawMode(kAntiAliasing);
        // A new picture is empty, so it has to be rendered even when no value has changed.
        contentDirty_ = true;
    }
    const CRect rect(0, 0, static_cast<CCoord>(w), static_cast<CCoord>(h));
    if (contentDirty_) {
        offscreen_->clear(kTransparentCColor);
        offscreen_->resetClipRect();
        if (CBitmap* b = getBackground()) {
            b->draw(offscreen_, rect, CPoint(0, 0), 1.f);
        } else if (!getTransparency()) {
            offscreen_->setFillColor(backColor_);
            offscreen_->drawRect(rect, kDrawFilled);
        }
        // Has to precede both drawing calls, which read the pixel positions it computes; hitTest
        // uses them later as well.
        layout(rect);
        drawCurve(offscreen_, rect);
        drawHandles(offscreen_, rect);
        contentDirty_ = false;
    }
    // Done on each draw, also when the cached content was still valid.
    offscreen_->copyFrom(context, size, CPoint(0, 0));
    endDraw(context);
    setDirty(false);
}

void EEnvelope::takeStartValues() {
    if (valid(dragX_)) startX_ = stage(dragX_).xValue;
    if (valid(dragY_)) startY_ = stage(dragY_).yValue;
    if (valid(dragCurve_)) startCurve_ = stage(dragCurve_).curve;
}

CMouseEventResult EEnvelope::onMouseDown(CPoint& where, const long& buttons) {
    if (!EControlEx::isVisible()) return kMouseEventNotHandled;
    dragX_ = dragY_ = dragCurve_ = -1;
    int xs, ys, cs;
    if (!hitTest(where, buttons, xs, ys, cs)) return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    beginInteraction();
    // Control with the left button resets to the default. The double-click bit is masked out so
    // that the second of two quick clicks counts too.
    const bool reset = (buttons & ~kDoubleClick) == (kLButton | kControl);
    EEnvelopeStage& sx = at(xs);
    if (sx.hasXParameter && sx.xEnabled) {
        dragX_ = xs;
        // Set before beginEdit, so that anything asking the control during the notifications finds
        // the right parameter.
        currentParameter_ = sx.xParameter;
        startX_ = sx.xValue;
        beginEdit();
        if (reset) {
            sx.xValue = sx.xDefault;
            valueChanged();
            endEdit();
        }
    }
    EEnvelopeStage& sy = at(ys);
    if (sy.hasYParameter && sy.yEnabled) {
        dragY_ = ys;
        currentParameter_ = sy.yParameter;
        startY_ = sy.yValue;
        beginEdit();
        if (reset) {
            sy.yValue = sy.yDefault;
            valueChanged();
            endEdit();
        }
    }
    EEnvelopeStage& sc = at(cs);
    if (sc.hasCurveParameter && sc.curveEnabled) {
        dragCurve_ = cs;
        currentParameter_ = sc.curveParameter;
        startCurve_ = sc.curve;
        beginEdit();
        if (reset) {
            sc.curve = sc.curveDefault;
            valueChanged();
            endEdit();
        }
    }
    // The edits of a reset were already closed above. Clearing the drag stages keeps a later
    // mouse-up from ending them a second time.
    if (reset) {
        changed();
        endInteraction();
        dragX_ = dragY_ = dragCurve_ = -1;
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    // Differs from the click position, so the first move handles both axes. The buttons are stored
    // as well, or that move would see a change and take this point as its anchor.
    last_ = CPoint(-1, -1);
    buttons_ = buttons;
    anchor_ = where;
    return onMouseMoved(where, buttons);
}

CMouseEventResult EEnvelope::onMouseMoved(CPoint& where, const long& buttons) {
    if (!(buttons & kLButton)) return kMouseEventHandled;
    // When Shift or another button changes during a drag, the drag restarts from the last point
    // and the current values. Otherwise the new divisor would apply to the whole distance and make
    // the value jump.
    if (buttons != buttons_) {
        anchor_ = last_;
        buttons_ = buttons;
        takeStartValues();
    }
    const float f = (buttons & kShift) ? 4.f : 1.f;
    if (where.x != last_.x && valid(dragX_)) {
        EEnvelopeStage& s = at(dragX_);
        // The pixels needed for the full value range. With a scale of 0.5 and an extent of 127
        // that is 63.5, so 12.7 pixels change the value by 0.2, or by 0.05 with Shift. An axis
        // without travel gives 0 and is skipped.
        const float divisor = f * xScale_ * s.extent.x;
        if (divisor != 0) {
            s.xValue =
                std::clamp(static_cast<float>(where.x - anchor_.x) / divisor + startX_, getMin(), getMax());
            // Stage, parameter and value are in place before valueChanged, because getValue reads
            // them to report the edit.
            currentStage_ = dragX_;
            currentParameter_ = s.xParameter;
            valueChanged();
            changed();
        }
    }
    if (where.y != last_.y && valid(dragY_)) {
        EEnvelopeStage& s = at(dragY_);
        const float divisor = f * yScale_ * s.extent.y;
        if (divisor != 0) {
            s.yValue =
                std::clamp(static_cast<float>(anchor_.y - where.y) / divisor + startY_, getMin(), getMax());
            currentStage_ = dragY_;
            currentParameter_ = s.yParameter;
            valueChanged();
            changed();
        }
    }
    last_ = where;
    return kMouseEventHandled;
}

// Closes one edit for each axis that mouse-down opened, naming its parameter first so that the end
// is reported for the right one.
CMouseEventResult EEnvelope::onMouseUp(CPoint&, const long&) {
    if (valid(dragX_)) {
        currentParameter_ = stage(dragX_).xParameter;
        endEdit();
    }
    if (valid(dragY_)) {
        currentParameter_ = stage(dragY_).yParameter;
        endEdit();
    }
    if (valid(dragCurve_)) {
        currentParameter_ = stage(dragCurve_).curveParameter;
        endEdit();
    }
    endInteraction();
    return kMouseEventHandled;
}

// The value of the parameter being edited, not of the control as a whole; 0 when none is current
// or no stage holds it.
float EEnvelope::getValue() const {
    if (!currentParameter_) return 0.f;
    auto valueIn = [&](const EEnvelopeStage& s, float& out) {
        if (s.xParameter == currentParameter_) return out = s.xValue, true;
        if (s.yParameter == currentParameter_) return out = s.yValue, true;
        if (s.curveParameter == currentParameter_) return out = s.curve, true;
        return false;
    };
    float v = 0.f;
    // The stage last dragged is asked first, so with a parameter shared by several stages the
    // value just set is the one returned.
    if (valid(currentStage_) && valueIn(stage(currentStage_), v)) return v;
    for (const EEnvelopeStage& s : stages_)
        if (valueIn(s, v)) return v;
    return 0.f;
}

// Takes the normalized value into each stage that uses the parameter, as one parameter may serve
// several. An unrelated parameter causes no redraw.
void EEnvelope::parameterValueChanged(CParameter* parameter, float value) {
    if (!parameter) return;
    bool any = false;
    for (EEnvelopeStage& s : stages_) {
        if (s.xParameter == parameter) s.xValue = value, any = true;
        if (s.yParameter == parameter) s.yValue = value, any = true;
        if (s.curveParameter == parameter) s.curve = value, any = true;
    }
    if (any) changed();
}

// A redraw is needed here too, because a disabled stage is drawn fainter and loses its handle.
void EEnvelope::parameterEnabledChanged(CParameter* parameter, bool enabled) {
    if (!parameter) return;
    bool any = false;
    for (EEnvelopeStage& s : stages_) {
        if (s.xParameter == parameter) s.xEnabled = enabled, any = true;
        if (s.yParameter == parameter) s.yEnabled = enabled, any = true;
        if (s.curveParameter == parameter) s.curveEnabled = enabled, any = true;
    }
    if (any) changed();
}
