// The envelope and filter response editor: a curve of stages, each ending at a point placed by
// its values along x and y (normalized parameter values times the stage's extent, plus its
// position), where a stage's mode says how: Relative after the previous stage's end, Absolute
// from the model's origin, Anchored absolute and pulling the previous stages' ends along, Limited
// relative but held within the previous stage's span. Dragging a handle or a segment changes the
// bound parameters of the stages it picks; a Control-click restores their defaults; Shift drags
// at a quarter of the speed.
//
// Each segment is drawn per pixel column: the area below it filled (from the "NormalFore" bitmap
// or a gradient derived from the line colour) and the line emitted only where the step direction
// changes. The picture is kept in an image and redrawn only when its content changed.
#pragma once

#include "editor/EMultiControl.h"
#include "platform/gui/CColor.h"

#include <vector>

namespace VSTGUI {
class COffscreenContext;
}

struct EFloatPoint {
    float x = 0.f;
    float y = 0.f;
};

enum StageMode { kStageRelative = 0, kStageAbsolute = 1, kStageAnchored = 2, kStageLimited = 3 };

struct EEnvelopeStage {
    virtual ~EEnvelopeStage() = default;
    bool hasXParameter = true, hasYParameter = true, hasCurveParameter = true;
    bool xEnabled = true, yEnabled = true, curveEnabled = true;
    float xValue = 0.f, yValue = 0.f, curve = 0.f;
    float xDefault = 0.f, yDefault = 0.f, curveDefault = 0.f;
    CParameter* xParameter = nullptr;
    CParameter* yParameter = nullptr;
    CParameter* curveParameter = nullptr;
    int xMode = kStageAbsolute, yMode = kStageAbsolute;
    bool horizontalGuide = false, verticalGuide = false;
    EFloatPoint position;
    EFloatPoint extent{10.f, 10.f};
    EFloatPoint start, end; // pixels from the drawing origin (left, bottom)
    float stepFactor = 1.f, stepOffset = 0.f;
};

class EEnvelope : public EMultiControl {
public:
    static constexpr long kTag = static_cast<long>(0x80000002u);

    EEnvelope(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, VSTGUI::CBitmap* background);
    EEnvelope(const EEnvelope& other);
    ~EEnvelope() override;

    static EEnvelope* createADSTREnvelope(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener,
                                          VSTGUI::CBitmap* background);
    static EEnvelope* createLP4Response(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener,
                                        VSTGUI::CBitmap* background);
    static EEnvelope* createHP4Response(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener,
                                        VSTGUI::CBitmap* background);
    static EEnvelope* createBP4Response(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener,
                                        VSTGUI::CBitmap* background);
    static EEnvelope* createBS4Response(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener,
                                        VSTGUI::CBitmap* background);

    const char* getClassName() const override { return "EEnvelope"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EEnvelope") == 0 || EMultiControl::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new EEnvelope(*this); }

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const long& buttons) override;
    float getValue() const override;
    void parameterValueChanged(CParameter* parameter, float value) override;
    void parameterEnabledChanged(CParameter* parameter, bool enabled) override;

    // Stage operations; an index out of range does nothing.
    virtual void setStageCount(int n);
    virtual int stageCount() const { return static_cast<int>(stages_.size()); }
    virtual void setBackColor(const VSTGUI::CColor& c);
    virtual void setLineColor(const VSTGUI::CColor& c);
    virtual void setFillColors(const VSTGUI::CColor& top, const VSTGUI::CColor& bottom);
    virtual void setGuideColor(const VSTGUI::CColor& c);
    virtual void setStageFlags(int i, bool hasX, bool hasY, bool hasCurve);
    virtual void setStageModes(int i, int xMode, int yMode);
    virtual void setStageGuides(int i, bool horizontal, bool vertical);
    virtual void setStagePosition(int i, EFloatPoint position);
    virtual void setStageExtent(int i, int x, int y);
    virtual void setStageValues(int i, float x, float y, float curve);
    virtual void setStageDefaults(int i, float x, float y, float curve);
    virtual void setStageParameters(int i, CParameter* x, CParameter* y, CParameter* curve);
    virtual void getStageParameters(int i, CParameter*& x, CParameter*& y, CParameter*& curve) const;
    virtual void computeBounds();
    virtual void layout(const VSTGUI::CRect& rect);
    virtual void drawCurve(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect);
    virtual void drawHandles(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect);
    // The stage under the point (view coordinates) and the stages a drag there moves along x, y
    // and the curve; false when nothing is hit.
    virtual bool hitTest(const VSTGUI::CPoint& where, long buttons, int& xStage, int& yStage,
                         int& curveStage);
    using CView::hitTest;

    const EEnvelopeStage& stage(int i) const { return stages_[static_cast<size_t>(i)]; }
    float xMin() const { return xMin_; }
    float xMax() const { return xMax_; }
    float yMin() const { return yMin_; }
    float yMax() const { return yMax_; }
    float xScale() const { return xScale_; }
    float yScale() const { return yScale_; }
    int baseline() const { return baseline_; }
    bool isContentDirty() const { return contentDirty_; }
    const VSTGUI::CColor& getLineColor() const { return lineColor_; }
    const VSTGUI::CColor& getBackColor() const { return backColor_; }
    const VSTGUI::CColor& getFillTopColor() const { return fillTop_; }

private:
    bool valid(int i) const { return i >= 0 && i < stageCount(); }
    EEnvelopeStage& at(int i) { return stages_[static_cast<size_t>(i)]; }
    void handleSize(int& w, int& h) const;
    // The handle bitmap of a stage by the axes it is bound in (null: the 4 x 4 square).
    VSTGUI::CBitmap* handleFor(const EEnvelopeStage& s) const;
    bool stageEnabled(const EEnvelopeStage& s, bool anyEnabled) const;
    bool anyEnabled() const;
    void changed();
    void takeStartValues();
    void dragStage(int i, int axis, float value);

    std::vector<EEnvelopeStage> stages_;
    VSTGUI::CColor lineColor_ = {255, 95, 95, 255};
    VSTGUI::CColor fillTop_ = {255, 95, 0, 255};
    VSTGUI::CColor fillBottom_ = {0, 0, 0, 255};
    VSTGUI::CColor guideColor_ = {255, 95, 47, 255};
    VSTGUI::CColor backColor_ = {0, 0, 0, 255};
    float xMin_, yMin_, xMax_, yMax_;
    float xScale_ = 1.f, yScale_ = 1.f;
    int baseline_ = 0;
    float leftEdge_ = 0.f, lowerEdge_ = 0.f, rightEdge_ = 0.f, upperEdge_ = 0.f;
    int dragX_ = -1, dragY_ = -1, dragCurve_ = -1, currentStage_ = -1;
    float startX_ = 0.f, startY_ = 0.f, startCurve_ = 0.f;
    VSTGUI::CPoint anchor_, last_;
    long buttons_ = 0;
    bool contentDirty_ = true;
    bool useOffscreen_ = true;
    VSTGUI::COffscreenContext* offscreen_ = nullptr;
};
