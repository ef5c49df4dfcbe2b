// The arpeggiator's pattern of 32 steps. A step that is on shows a bar whose width is its note
// length and whose height its velocity; its column extends over the following steps that are off.
// Dragging the right edge of a bar changes the length, the top the velocity; Alt-clicking a step
// turns it on or off. Hovering shows grips for what a drag there would change.
#pragma once

#include "editor/EMultiControl.h"
#include "platform/gui/CColor.h"

#include <vector>

namespace VSTGUI {
class COffscreenContext;
class CBitmap;
} // namespace VSTGUI

// One step: its values, what may be edited, the parameters behind the values and the positions
// computed by layout.
struct EStep {
    virtual ~EStep() = default;
    // Whether the step offers the value at all, while the enabled flags below follow the state of
    // the parameter. hitTest needs both for a zone.
    bool hasBitfield = true, hasLength = true, hasVelocity = true, hasFourth = true;
    bool bitfieldEnabled = true, lengthEnabled = true, velocityEnabled = true, fourthEnabled = true;
    bool on = true;
    float length = 1.f, velocity = 1.f, fourth = 0.f;
    float onDefault = 0.f, lengthDefault = 0.f, velocityDefault = 0.f, fourthDefault = 0.f;
    // Not owned by the step. Bitfield and velocity may point to the same parameter, a case
    // getValue handles.
    CParameter* bitfieldParameter = nullptr;
    CParameter* lengthParameter = nullptr;
    CParameter* velocityParameter = nullptr;
    CParameter* fourthParameter = nullptr;
    // In pixels, filled by layout. The block is the whole span of the step, including the off
    // steps after it; the bar inside runs from noteStart to noteEnd and from velocityY to
    // barBottom.
    float blockLeft = 0, blockTop = 0, blockRight = 0, blockBottom = 0;
    float noteStart = 0, barBottom = 0, noteEnd = 0, velocityY = 0;
};

// Up to four parameters belong to each step, so the inherited currentParameter_ has to say which
// one an edit or a getValue call is about.
class EStepSequencer : public EMultiControl {
public:
    static constexpr long kTag = static_cast<long>(0x80000003u);
    // Bits, so that a corner can hold several: 6 means a drag changes length and velocity at once.
    // hitTest reports kZoneBar alone, when no other zone was hit.
    enum Zones { kZoneToggle = 1, kZoneLength = 2, kZoneVelocity = 4, kZoneFourth = 8, kZoneBar = 16 };

    EStepSequencer(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener,
                   VSTGUI::CBitmap* background);
    EStepSequencer(const EStepSequencer& other);
    ~EStepSequencer() override;
    static EStepSequencer* createArpEdit(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener,
                                         VSTGUI::CBitmap* background);

    const char* getClassName() const override { return "EStepSequencer"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EStepSequencer") == 0 || EMultiControl::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new EStepSequencer(*this); }

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const long& buttons) override;
    float getValue() const override;
    void parameterValueChanged(CParameter* parameter, float value) override;
    void parameterEnabledChanged(CParameter* parameter, bool enabled) override;
    // The step sequencer has no main parameter.
    void setParameter(CNotificationCaster*) override {}

    virtual void setForeColor(const VSTGUI::CColor& c);
    virtual void setBackColor(const VSTGUI::CColor& c);
    virtual void setStepCount(int n);
    virtual int stepCount() const { return static_cast<int>(steps_.size()); }
    virtual void setStepParameters(int i, CParameter* bitfield, CParameter* length, CParameter* velocity,
                                   CParameter* fourth);
    virtual void getStepParameters(int i, CParameter*& bitfield, CParameter*& length, CParameter*& velocity,
                                   CParameter*& fourth) const;
    virtual void setStepFlags(int i, bool hasBitfield, bool hasLength, bool hasVelocity, bool hasFourth);
    virtual void setStepValues(int i, float on, float length, float velocity, float fourth);
    virtual void setStepDefaults(int i, float on, float length, float velocity, float fourth);
    virtual void ensureOffscreen();
    virtual void ensureStepImages();
    virtual bool hitTest(const VSTGUI::CPoint& where, long buttons, int& index, int& zones);
    using CView::hitTest;
    virtual int cursorForPoint(const VSTGUI::CPoint& where, long buttons);
    virtual void layout(const VSTGUI::CRect& rect);
    virtual void drawSteps(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect);

    // Unchecked: i must be at least 0 and less than stepCount().
    const EStep& step(int i) const { return steps_[static_cast<size_t>(i)]; }
    int hoverStep() const { return hover_; }
    int hoverZones() const { return zones_; }
    float cellWidth() const { return cellWidth_; }
    bool isContentDirty() const { return contentDirty_; }
    void setContentDirty() { contentDirty_ = true; }
    const VSTGUI::CColor& barColor() const { return colorA_; }
    const VSTGUI::CColor& hoverColor() const { return colorB_; }

private:
    bool valid(int i) const { return i >= 0 && i < stepCount(); }
    EStep& at(int i) { return steps_[static_cast<size_t>(i)]; }
    void changed();
    void releaseImages();

    std::vector<EStep> steps_;
    // The step under the pointer, or the one being dragged; -1 for none.
    int hover_ = -1;
    // Sum of Zones bits for hover_; 0 when nothing is hovered.
    int zones_ = 0;
    VSTGUI::CPoint press_, last_;
    // Unclamped values of a running drag, which let the pointer overshoot the range and come back
    // without the bar moving too early.
    float runningLength_ = 0.f, runningVelocity_ = 0.f;
    // Set when the offscreen picture no longer matches the steps; draw clears it after painting.
    bool contentDirty_ = true;
    bool useOffscreen_ = true;
    VSTGUI::COffscreenContext* offscreen_ = nullptr;
    // The three images are built together by ensureStepImages and dropped when the size or the
    // fore colour changes.
    VSTGUI::CBitmap* normalImage_ = nullptr;
    VSTGUI::CBitmap* hoverImage_ = nullptr;
    VSTGUI::CBitmap* disabledImage_ = nullptr;
    VSTGUI::CColor colorA_ = {255, 255, 255, 255};
    VSTGUI::CColor colorB_ = {127, 127, 127, 255};
    VSTGUI::CColor backColor_ = {0, 0, 0, 255};
    float cellWidth_ = 0.f;
    // 0 before the first layout, which tells hitTest that there are no positions yet.
    float layoutHeight_ = 0.f;
    // Distance by which the foot of the bars is raised above the bottom of the area.
    float bottomMargin_ = 0.f;
};
