// Two-parameter controls: dragging horizontally changes the x parameter and vertically the y
// parameter (one wheel increment per pixel, a tenth with Shift); a Control-click restores the
// defaults of the enabled axes. The picture is drawn by a subclass into a cached image, redrawn
// only when its content changed.
//
// EOscClassicShape draws one period of the classic oscillator: the selected waveform morphing
// through a falling sawtooth (shape 0.5) to a pulse (shape 1) whose high part covers (p + 1) / 2
// of the period. EOscSwarmShape draws the swarm oscillator's detuned voices as vertical lines, as
// many as the density asks, spaced by the detune spread.
#pragma once

#include "editor/EMultiControl.h"
#include "platform/gui/CColor.h"

namespace VSTGUI {
class COffscreenContext;
}

class EXYControl : public EMultiControl {
public:
    static constexpr long kTag = static_cast<long>(0x80000001u);

    EXYControl(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, VSTGUI::CBitmap* background);
    EXYControl(const EXYControl& other);
    ~EXYControl() override;

    const char* getClassName() const override { return "EXYControl"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EXYControl") == 0 || EMultiControl::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new EXYControl(*this); }

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const long& buttons) override;
    float getValue() const override;
    void parameterValueChanged(CParameter* parameter, float value) override;
    void parameterEnabledChanged(CParameter* parameter, bool enabled) override;

    virtual void setXParameter(CParameter* p) { xParameter_ = p; }
    virtual void setYParameter(CParameter* p) { yParameter_ = p; }
    virtual CParameter* getXParameter() const { return xParameter_; }
    virtual CParameter* getYParameter() const { return yParameter_; }
    virtual void setXDefault(float v) { xDefault_ = v; }
    virtual void setYDefault(float v) { yDefault_ = v; }
    virtual void setForeColor(const VSTGUI::CColor& c);
    virtual void setBackColor(const VSTGUI::CColor& c);
    // Keeps an image of the view's size (a new one when the size changed or the control is
    // transparent).
    virtual void ensureOffscreen();
    // The picture into `rect` of the image; the base draws the background bitmap.
    virtual void drawContent(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect);

    float getXValue() const { return xValue_; }
    float getYValue() const { return yValue_; }
    float getXDefault() const { return xDefault_; }
    float getYDefault() const { return yDefault_; }
    bool isXEnabled() const { return xEnabled_; }
    bool isYEnabled() const { return yEnabled_; }
    bool isContentDirty() const { return contentDirty_; }

protected:
    void changed();

    CParameter* xParameter_ = nullptr;
    CParameter* yParameter_ = nullptr;
    bool xEnabled_ = true, yEnabled_ = true;
    bool contentDirty_ = true;
    bool useOffscreen_ = true;
    float xValue_ = 0.f, yValue_ = 0.f;
    float xDefault_ = 0.5f, yDefault_ = 0.5f;
    float fineDivisor_ = 10.f;
    VSTGUI::COffscreenContext* offscreen_ = nullptr;
    VSTGUI::CColor foreColor_ = {255, 255, 255, 255};
    VSTGUI::CColor backColor_ = {0, 0, 0, 255};

private:
    VSTGUI::CPoint anchor_, last_;
    float startX_ = 0.f, startY_ = 0.f;
    long buttons_ = 0;
};

class EOscClassicShape : public EXYControl {
public:
    EOscClassicShape(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener,
                     VSTGUI::CBitmap* background);
    EOscClassicShape(const EOscClassicShape& other) = default;

    const char* getClassName() const override { return "EOscClassicShape"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EOscClassicShape") == 0 || EXYControl::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new EOscClassicShape(*this); }

    void parameterValueChanged(CParameter* parameter, float value) override;
    void drawContent(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect) override;

    virtual void setWaveParameter(CParameter* p) { waveParameter_ = p; }
    virtual CParameter* getWaveParameter() const { return waveParameter_; }
    int getWaveIndex() const { return waveIndex_; }
    // The 66 outline points of the picture for `rect` (inside the image, its left is 0).
    void shapePoints(const VSTGUI::CRect& rect, VSTGUI::CPoint points[66]) const;
    float sawAt(int j) const { return sawTable_[j]; }

private:
    CParameter* waveParameter_ = nullptr;
    int waveIndex_ = 0;
    bool fillShape_ = true;
    bool outlineShape_ = true;
    float sawTable_[64];
};

class EOscSwarmShape : public EXYControl {
public:
    EOscSwarmShape(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener,
                   VSTGUI::CBitmap* background);
    EOscSwarmShape(const EOscSwarmShape& other) = default;

    const char* getClassName() const override { return "EOscSwarmShape"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EOscSwarmShape") == 0 || EXYControl::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new EOscSwarmShape(*this); }

    void drawContent(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect) override;

    int voiceCount(int index) const { return voiceCount_[index]; }
    float lastVoiceFraction(int index) const { return lastVoiceFraction_[index]; }

private:
    int voiceCount_[129];
    float lastVoiceFraction_[129];
};
