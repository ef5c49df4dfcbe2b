// The level meter's fader and the envelope and filter response editor.
#include "editor/EEnvelope.h"
#include "editor/EVUSlider.h"
#include "editor/tests/ControlTestSupport.h"
#include "model/Parameter.h"

using namespace edtest;

namespace {

class Fader : public ControlStage {
protected:
    // A 110 x 20 fader over an 8-image meter, with a 10 x 20 handle.
    EVUSlider* make() {
        // Image n of the strip has a red of 20 * (n + 1), from 20 for image 0 to 160 for image 7,
        // so one pixel tells which image is shown.
        meter = strip(8, 110, 20, 20);
        handle = new CBitmap(10, 20);
        // The handle is one flat blue that the meter images do not have, which makes its position
        // easy to find.
        COffscreenContext(handle).clear(CColor{0, 0, 250, 255});
        auto* f = add(withBack(new EVUSlider(CRect(0, 0, 110, 20), &listener, 1, meter, 8, 20), meter));
        f->setBitmap(kRoleNormalHandle, handle);
        // The fader has two parameters: Volume moves the handle and is the control's value, Cutoff
        // just selects the meter image.
        f->setParameter(editor.model->findParameter("OrvixControl/Volume"));
        f->setMeterParameter(editor.model->findParameter("Filter 1/Cutoff"));
        return f;
    }
    // The fixture holds its own references to both bitmaps and gives them back here; the checks
    // cover a test that never called make().
    void TearDown() override {
        if (meter) meter->forget();
        if (handle) handle->forget();
    }
    CBitmap* meter = nullptr;
    CBitmap* handle = nullptr;
};

TEST_F(Fader, MeterImageAndHandleFollowTheirParameters) {
    EVUSlider* f = make();
    CParameter* volume = editor.model->findParameter("OrvixControl/Volume");
    CParameter* cutoff = editor.model->findParameter("Filter 1/Cutoff");
    f->parameterValueChanged(cutoff, 1.f);
    f->parameterValueChanged(volume, 0.5f);
    EXPECT_EQ(pixel(2, 10).red, 160); // image 7 of 8
    // The handle is 10 wide, so its left edge travels 110 - 10 = 100 pixels and stands at 50 for
    // 0.5. It covers x = 50 to 59, hence the probes at 55 and 45.
    EXPECT_EQ(f->handleLeft(0.5f), 50);
    EXPECT_EQ(pixel(55, 10), (CColor{0, 0, 250, 255}));
    EXPECT_NE(pixel(45, 10), (CColor{0, 0, 250, 255}));
    // A value below 0 is held at the first image.
    f->parameterValueChanged(cutoff, -0.5f);
    EXPECT_EQ(pixel(2, 10).red, 20);
    // A parameter that is none of its own changes nothing.
    f->parameterValueChanged(editor.model->findParameter("Filter 1/Mode"), 0.9f);
    EXPECT_FLOAT_EQ(f->getValue(), 0.5f);
}

TEST_F(Fader, ClickJumpsDragsMoveByTheWidthAndAltDragsReportEveryStep) {
    EVUSlider* f = make();
    EXPECT_EQ(f->getParameter(), editor.model->findParameter("OrvixControl/Volume"));
    input.mouseDown(CPoint(55, 10));
    EXPECT_FLOAT_EQ(f->getValue(), 0.5f);
    // Moving 11 pixels over a width of 110 adds 0.1.
    input.mouseMoved(CPoint(66, 10));
    EXPECT_FLOAT_EQ(f->getValue(), 0.6f);
    // Pressing Shift without moving starts the slow drag from here. The next 11 pixels then count
    // for 0.1 / 1.5, about 0.067, and the value does not jump.
    input.mouseMoved(CPoint(66, 10), kLButton | kShift);
    input.mouseMoved(CPoint(77, 10), kLButton | kShift);
    EXPECT_NEAR(f->getValue(), 0.6f + 0.1f / 1.5f, 1e-6);
    input.mouseUp(CPoint(77, 10));
    EXPECT_FALSE(f->isAllPartsDrag());

    // With Alt the drag covers all parts and reports its distance as a difference, here 3 of 110
    // pixels; releasing the button clears both the flag and the difference.
    input.mouseDown(CPoint(20, 15), kLButton | kAlt);
    EXPECT_TRUE(f->isAllPartsDrag());
    input.mouseMoved(CPoint(23, 15));
    EXPECT_FLOAT_EQ(f->getAllPartsDelta(), 3.f / 110);
    input.mouseUp(CPoint(23, 15));
    EXPECT_FALSE(f->isAllPartsDrag());
    EXPECT_EQ(f->getAllPartsDelta(), 0.f);
}

TEST_F(Fader, DisabledMainParameterDimsTheMeterAndTakesNoClicks) {
    EVUSlider* f = make();
    f->parameterEnabledChanged(editor.model->findParameter("OrvixControl/Volume"), false);
    // Image 0 at 95/255 over the black frame, right of the handle.
    EXPECT_EQ(pixel(80, 10).red, static_cast<int>(20 * 95 / 255));
    input.click(CPoint(80, 10));
    EXPECT_TRUE(listener.changes.empty());
}

class Envelopes : public ControlStage {
protected:
    CParameter* p(const char* path) { return editor.model->findParameter(path); }
};

TEST_F(Envelopes, StagesAreLaidOutByTheirModes) {
    auto* e = add(EEnvelope::createADSTREnvelope(CRect(0, 0, 456, 131), &listener, nullptr));
    e->computeBounds();
    // Half a handle is kept free on each side, so 456 and 131 pixels leave 452 and 127 for the
    // curve.
    EXPECT_EQ(e->xMax() - e->xMin(), 452.f);
    EXPECT_EQ(e->yMax() - e->yMin(), 127.f);
    // With 4 x 4 handles both scales are 1 pixel per unit, 2 pixels in from the left and bottom.
    struct Case {
        float attack, decay, sustain, time, release;
        float sustainTimeLevel; // the end level of stage 4, in units
    } cases[] = {{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 63.5f + 31.5f - 31.f},
                 {0, 0, 1.f, 1.f, 0, 127.f},  // held at the top
                 {0, 0, 0.f, 0.f, 0, 0.f}};   // and at the bottom
    for (const Case& c : cases) {
        // The same envelope serves the three cases, so the values of its five stages are set anew
        // and layout runs before their ends are read.
        e->setStageValues(1, c.attack, 0, 0);
        e->setStageValues(2, c.decay, 0, -0.5f);
        e->setStageValues(3, 0, c.sustain, 0);
        e->setStageValues(4, 0, c.time, 0);
        e->setStageValues(5, c.release, 0, -0.5f);
        e->layout(CRect(0, 0, 456, 131));
        EXPECT_FLOAT_EQ(e->xScale(), 1.f);
        EXPECT_FLOAT_EQ(e->yScale(), 1.f);
        // For an attack of 0.5 the stage ends at 2 + 3 + 63.5 = 68.5, and a decay of 0.5 then ends
        // at 68.5 + 2 + 63.5 = 134.
        EXPECT_FLOAT_EQ(e->stage(1).end.x, 2 + 3 + 127 * c.attack);
        // Heights are negative and count upwards from the bottom edge: -2 is the baseline and -129
        // the top. Adding the control's height of 131 gives the pixel row.
        EXPECT_FLOAT_EQ(e->stage(1).end.y, -127 - 2);
        EXPECT_FLOAT_EQ(e->stage(2).end.x, e->stage(1).end.x + 2 + 127 * c.decay);
        EXPECT_FLOAT_EQ(e->stage(2).end.y, -127 * c.sustain - 2); // decay ends at the sustain level
        // From here the x positions no longer depend on attack and decay; the sustain ends at 260
        // units in the three cases.
        EXPECT_FLOAT_EQ(e->stage(3).end.x, 2 + 260);
        EXPECT_FLOAT_EQ(e->stage(4).end.x, 2 + 323);
        // The sustain level moves by 63 units times the time value, less 31. In the first case
        // that is 63.5 + 31.5 - 31 = 64; in the second 127 + 63 - 31 = 159 is held at 127, and in
        // the third -31 is held at 0.
        EXPECT_FLOAT_EQ(e->stage(4).end.y, -c.sustainTimeLevel - 2) << c.time;
        EXPECT_FLOAT_EQ(e->stage(5).end.x, 2 + 325 + 127 * c.release);
        EXPECT_FLOAT_EQ(e->stage(5).end.y, -2);
    }
    EXPECT_EQ(e->baseline(), -2);
}

TEST_F(Envelopes, ResponsesAnchorTheirCutoffAndEmptyAxesGetNoScale) {
    auto* lp = add(EEnvelope::createLP4Response(CRect(0, 0, 161, 131), &listener, nullptr));
    lp->setStageValues(2, 0.5f, 1.f, 0);
    lp->layout(CRect(0, 0, 161, 131));
    EXPECT_FLOAT_EQ(lp->stage(1).end.x, 2 + 63.5f); // the flat part runs to the cutoff
    EXPECT_FLOAT_EQ(lp->stage(1).end.y, -70 - 2);
    // The peak lies 10 units right of the cutoff and the slope ends 20 further on: 63.5 + 10 =
    // 73.5, then 93.5.
    EXPECT_FLOAT_EQ(lp->stage(2).end.x, 2 + 73.5f);
    EXPECT_FLOAT_EQ(lp->stage(2).end.y, -127 - 2); // peak 70 + 57 x resonance
    EXPECT_FLOAT_EQ(lp->stage(3).end.x, 2 + 93.5f);

    auto* flat = add(new EEnvelope(CRect(0, 0, 50, 50), &listener, nullptr));
    flat->setStageCount(2);
    // With no extent in either direction there is nothing to divide the size by, and the scale
    // must become 0, not infinity.
    flat->setStageExtent(0, 0, 0);
    flat->setStageExtent(1, 0, 0);
    flat->layout(CRect(0, 0, 50, 50));
    EXPECT_EQ(flat->xScale(), 0.f);
    EXPECT_EQ(flat->yScale(), 0.f);
    EXPECT_EQ(pixel(25, 25).alpha, 255); // and it still draws
}

TEST_F(Envelopes, CurvesAreStraightBelowOneThousandthAndZeroWidthStagesStillDraw) {
    auto* e = add(new EEnvelope(CRect(0, 0, 100, 50), &listener, nullptr));
    e->setStageCount(3);
    for (int i = 0; i < 3; ++i) {
        e->setStageModes(i, kStageRelative, kStageAbsolute);
        e->setStageExtent(i, 40, 40);
        e->setStageFlags(i, true, true, false);
    }
    struct Case {
        float curve;
        bool straight;
    } cases[] = {{0.f, true}, {0.0009f, true}, {-0.0009f, true}, {0.001f, false}, {-0.5f, false}};
    for (const Case& c : cases) {
        // The limit is on the curve's magnitude and excludes 0.001 itself: 0.0009 of either sign
        // is drawn as a line, 0.001 already bends.
        e->setStageValues(1, 0.5f, 0.5f, c.curve);
        e->setStageValues(2, 0.f, 1.f, 0); // zero width
        frame->idle();
        frame->invalid();
        e->setDirty();
        // Called for its drawing and not for the colour; the step values checked next are worked
        // out while the curve is drawn.
        pixel(0, 0);
        // A step factor of 1 leaves the step size unchanged along the stage, which gives a
        // straight line.
        EXPECT_EQ(e->stage(1).stepFactor == 1.f, c.straight) << c.curve;
        // The zero-width stage took 0.1 pixel and ended after one step.
        EXPECT_FLOAT_EQ(e->stage(2).stepOffset, -1.f / 0.1f);
    }
}

TEST_F(Envelopes, DraggingPicksAnchoredStagesAndShiftSlowsItDown) {
    auto* e = add(EEnvelope::createADSTREnvelope(CRect(0, 0, 456, 131), &listener, nullptr));
    // Decay is bound along x on stage 2 and Cutoff along y on stage 3, so one drag can move two
    // stages.
    e->setStageParameters(2, p("Filter Envelope/Decay"), nullptr, nullptr);
    e->setStageParameters(3, nullptr, p("Filter 1/Cutoff"), nullptr);
    pixel(0, 0); // laid out
    int xs, ys, cs;
    // The middle of the decay segment: Decay along x, Sustain (anchored after it) along y.
    const CPoint decay((e->stage(2).start.x + e->stage(2).end.x) / 2, 131 + (e->stage(2).start.y + e->stage(2).end.y) / 2);
    // The three results are the stages that a drag would change in x, in y and in curve.
    ASSERT_TRUE(e->hitTest(decay, kLButton, xs, ys, cs));
    EXPECT_EQ(xs, 2);
    EXPECT_EQ(ys, 3);
    EXPECT_EQ(cs, 2);
    input.mouseDown(decay);
    input.mouseMoved(CPoint(decay.x + 127, decay.y));
    // One unit is one pixel here, so 127 pixels add a full 1.0 to the 0.5, and the value is held
    // at 1.
    EXPECT_NEAR(e->stage(2).xValue, 1.f, 1e-5);
    EXPECT_EQ(e->getParameter(), p("Filter Envelope/Decay"));
    EXPECT_NEAR(e->getValue(), 1.f, 1e-5);
    input.mouseMoved(CPoint(decay.x + 127, decay.y - 127), kLButton | kShift); // rebased
    // Shift makes the drag four times slower: 127 pixels add 0.25 instead of 1, giving 0.75.
    EXPECT_NEAR(e->stage(3).yValue, 0.5f + 127.f / (4 * 127), 1e-5);
    input.mouseUp(decay);
    // Decay and Cutoff each report one begin and one end, although the drag changed them one after
    // the other.
    EXPECT_EQ(listener.edits.size(), 4u); // two begins, two ends

    // A Control-click restores the defaults and takes no drag.
    input.click(decay, kLButton | kControl);
    // This is the default of the stage and not of the bound parameter; Cutoff's own 64 in the
    // range 0 to 127 would be about 0.504.
    EXPECT_FLOAT_EQ(e->stage(2).xValue, 0.5f);
    EXPECT_FLOAT_EQ(e->stage(3).yValue, 0.5f);
}

TEST_F(Envelopes, UnboundStagesSelectAndDisabledParametersDimAndStopDrags) {
    auto* lp = add(EEnvelope::createLP4Response(CRect(0, 0, 161, 131), &listener, nullptr));
    CParameter* cutoff = p("Filter 1/Cutoff");
    CParameter* resonance = p("Filter 1/Resonance");
    for (int i = 1; i < 4; ++i)
        lp->setStageParameters(i, cutoff, resonance, nullptr);
    pixel(0, 0);
    int xs, ys, cs;
    // Stage 1 is bound in neither axis, yet a click on its end drags the cutoff of stage 2.
    const CPoint end1(lp->stage(1).end.x, 131 + lp->stage(1).end.y);
    ASSERT_TRUE(lp->hitTest(end1, kLButton, xs, ys, cs));
    EXPECT_EQ(xs, 2);
    // With both parameters disabled, stages dim, no handle shows and no drag starts.
    const CPoint handle(lp->stage(2).end.x, 131 + lp->stage(2).end.y);
    // Checked first with the parameters enabled, to prove that the handle is painted at this pixel
    // and that the later difference comes from disabling them.
    EXPECT_EQ(pixel(static_cast<int>(handle.x), static_cast<int>(handle.y)), lp->getFillTopColor());
    lp->parameterEnabledChanged(cutoff, false);
    lp->parameterEnabledChanged(resonance, false);
    EXPECT_NE(pixel(static_cast<int>(handle.x), static_cast<int>(handle.y)), lp->getFillTopColor());
    input.mouseDown(handle);
    input.mouseMoved(CPoint(handle.x + 20, handle.y));
    input.mouseUp(CPoint(handle.x + 20, handle.y));
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_FLOAT_EQ(lp->stage(2).xValue, 0.5f);
}

TEST_F(Envelopes, ParameterChangesReachOnlyTheirStages) {
    auto* e = add(EEnvelope::createADSTREnvelope(CRect(0, 0, 456, 131), &listener, nullptr));
    e->setStageParameters(1, p("Filter Envelope/Attack"), nullptr, nullptr);
    pixel(0, 0);
    // The envelope has many parameters and names the one last touched, so there is none before the
    // first drag.
    EXPECT_EQ(e->getParameter(), nullptr); // nothing touched yet
    e->parameterValueChanged(p("Filter 1/Mode"), 0.9f);
    // The drawing above cleared the dirty mark. Mode is bound to no stage here, so its change must
    // not ask for a redraw.
    EXPECT_FALSE(e->isContentDirty());
    e->parameterValueChanged(p("Filter Envelope/Attack"), 0.9f);
    EXPECT_TRUE(e->isContentDirty());
    EXPECT_FLOAT_EQ(e->stage(1).xValue, 0.9f);
}

} // namespace
