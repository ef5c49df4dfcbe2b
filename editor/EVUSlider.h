// A horizontal fader over a level meter: the background is a film strip whose image follows the
// meter parameter (the part's MIDI activity), and the handle (role 10) slides along it for the
// main parameter. A click jumps the handle to the pointer in the circular knob mode; a drag moves
// it by view width per range (finer by the zoom factor 1.5 with Shift). A drag started with Alt
// is an all-parts drag: the editor applies each step's movement (the all-parts delta) to all
// sixteen parts.
#pragma once

#include "editor/EMultiControl.h"

class EVUSlider : public EMultiControl {
public:
    EVUSlider(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag,
              VSTGUI::CBitmap* background, long subPixmaps, VSTGUI::CCoord imageHeight);
    EVUSlider(const EVUSlider& other) = default;

    const char* getClassName() const override { return "EVUSlider"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EVUSlider") == 0 || EMultiControl::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new EVUSlider(*this); }

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const long& buttons) override;
    float getValue() const override;
    void parameterValueChanged(CParameter* parameter, float value) override;
    void parameterEnabledChanged(CParameter* parameter, bool enabled) override;

    // Main parameter of the extension and the current parameter at once.
    void setParameter(CNotificationCaster* parameter) override;
    CParameter* getMainParameter() const;
    virtual CParameter* getMeterParameter() const { return meter_; }
    virtual void setMeterParameter(CParameter* parameter) { meter_ = parameter; }

    float getMeterValue() const { return meterValue_; }
    bool isAllPartsDrag() const { return allParts_; }
    float getAllPartsDelta() const { return allPartsDelta_; }
    long imageFor(float meter) const;
    // The left edge of the handle for a value, relative to the view.
    VSTGUI::CCoord handleLeft(float value) const;

private:
    float pixelsInUse(long buttons) const;

    bool slider_ = true;
    float pixelsPerRange_ = 0.f;
    float pixelsInUse_ = 0.f;
    long subPixmaps_;
    VSTGUI::CCoord imageHeight_;
    bool inverse_ = false;
    float zoomFactor_ = 1.5f;
    long buttons_ = 0;
    float entryValue_ = 0.f;
    VSTGUI::CPoint press_, last_;
    bool allParts_ = false;
    float allPartsDelta_ = 0.f;
    CParameter* meter_ = nullptr;
    float meterValue_ = 0.f;
};
