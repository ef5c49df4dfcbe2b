// Knobs and sliders: the strip image a value shows, the masked hit test, the straight drags of
// the linear knobs and sliders, the keys, the inverted knobs and hidden knobs.
#include "editor/EKnob.h"
#include "editor/tests/ControlTestSupport.h"

using namespace edtest;

namespace {

// Puts knobs and sliders on a stage inherited from ControlStage and checks them from outside.
// Values are set directly or through simulated mouse and key input, and the results are read back
// from the control, from a drawn pixel or from the changes and edits the listener recorded. Drags
// depend on order: a press fixes the starting point and each later move builds on the value
// reached so far.
class Knobs : public ControlStage {};

TEST_F(Knobs, StripOfTenShowsTheImageOfTheValue) {
    CBitmap* ten = strip(10, 20, 20, 20);
    auto* knob = add(withBack(new EKnob(CRect(10, 10, 30, 30), &listener, 1, 10, 20, ten), ten));
    auto* inverse = add(withBack(new EInverseVerticalKnob(CRect(40, 10, 60, 30), &listener, 2, 10, 20, ten), ten));
    // The image is the value times ten, cut to a whole number and held within 0 to 9: 0.95 gives
    // 9, and 1 gives 10, which is held at 9. Image n is painted grey 20 * (n + 1), so 0.5 must
    // read 120.
    struct Case {
        float value;
        int image;
    } cases[] = {{0.f, 0}, {0.5f, 5}, {0.95f, 9}, {1.f, 9}, {-0.2f, 0}, {0.09f, 0}, {0.1f, 1}};
    for (const Case& c : cases) {
        knob->setValue(c.value);
        EXPECT_EQ(grey(15, 15), 20 * (c.image + 1)) << c.value;
    }
    // An inverted knob given 0.2 shows the image of 0.8 and reads back 0.2.
    inverse->setValue(0.2f);
    // Image 8 of the strip has grey 20 * 9 = 180.
    EXPECT_EQ(grey(45, 15), 20 * 9);
    EXPECT_FLOAT_EQ(inverse->getValue(), 0.2f);
    ten->forget();
}

TEST_F(Knobs, MaskedKnobLetsClicksThroughTransparentAndGreenPixelsOfItsFirstImage) {
    // Two images of 20 x 20: the first one's left half clear, its pixel (15, 2) pure green.
    auto* mask = new CBitmap(20, 40);
    {
        // The inner block ends the drawing context before any knob reads the bitmap.
        COffscreenContext c(mask);
        c.setFillColor(CColor{90, 90, 90, 255});
        c.drawRect(CRect(10, 0, 20, 40), kDrawFilled);
        // The second image is opaque on its left too, so a hit test reading the wrong image would
        // accept (5, 10) and fail the case.
        c.drawRect(CRect(0, 20, 10, 40), kDrawFilled);
        c.drawPoint(CPoint(15, 2), CColor{0, 255, 0, 255});
    }
    auto* masked = add(new EKnob(CRect(0, 0, 20, 20), &listener, 1, 2, 20, mask));
    masked->setPixelHitTest(true);
    auto* plain = add(new EKnob(CRect(100, 0, 120, 20), &listener, 2, 2, 20, mask));
    struct Case {
        CPoint where;
        bool hits;
    } cases[] = {{CPoint(15, 10), true}, {CPoint(5, 10), false}, {CPoint(15, 2), false},
                 {CPoint(19, 19), true}, {CPoint(21, 10), false}};
    for (const Case& c : cases)
        EXPECT_EQ(masked->hitTest(c.where), c.hits) << c.where.x << "," << c.where.y;
    // This is the same clear pixel (5, 10) of the shared bitmap, but without the pixel hit test
    // the rectangle alone decides.
    EXPECT_TRUE(plain->hitTest(CPoint(105, 10)));
    mask->forget();
}

TEST_F(Knobs, SliderJumpsToTheClickAndDragsByItsLength) {
    auto* slider = add(new EVerticalSlider(CRect(10, 0, 30, 100), &listener, 1, 1, 100, nullptr));
    slider->setZoomFactor(4);
    input.mouseDown(CPoint(20, 75)); // 25 pixels above the bottom
    EXPECT_FLOAT_EQ(slider->getValue(), 0.25f);
    // The slider is 100 pixels long, so 10 pixels up add 0.1.
    input.mouseMoved(CPoint(20, 65));
    EXPECT_FLOAT_EQ(slider->getValue(), 0.35f);
    input.mouseMoved(CPoint(20, 65), kLButton | kShift); // pressing Shift moves nothing
    EXPECT_FLOAT_EQ(slider->getValue(), 0.35f);
    // With Shift the zoom factor 4 stretches the travel to 400 pixels: 10 pixels add 0.025 to
    // 0.35.
    input.mouseMoved(CPoint(20, 55), kLButton | kShift);
    EXPECT_FLOAT_EQ(slider->getValue(), 0.375f);
    input.mouseUp(CPoint(20, 55));
    EXPECT_FLOAT_EQ(listener.changes.back().value, 0.375f);

    // In the linear knob mode a slider does not jump.
    frame->setKnobMode(kLinearMode);
    // A jump to this point would give 0.9.
    input.mouseDown(CPoint(20, 10));
    EXPECT_FLOAT_EQ(slider->getValue(), 0.375f);
    input.mouseUp(CPoint(20, 10));
}

TEST_F(Knobs, KnobCoversItsRangeInTwoPixelsPerStepAndShiftContinuesFromWhereItIs) {
    auto* knob = add(new EHorizontalKnob(CRect(10, 10, 40, 40), &listener, 1, 1, 30, nullptr));
    // The increment sets the drag length: 127 steps of two pixels make 254 pixels for the full
    // range, so 127 pixels reach 0.5.
    knob->setWheelInc(1.f / 127);
    knob->setZoomFactor(4);
    input.mouseDown(CPoint(20, 20));
    input.mouseMoved(CPoint(20 + 127, 20));
    EXPECT_NEAR(knob->getValue(), 0.5f, 1e-5);
    // Shift goes down without movement first, so the finer scale starts from 0.5. The full range
    // then takes 4 * 254 = 1016 pixels, and the next 508 add the other half.
    input.mouseMoved(CPoint(20 + 127, 20), kLButton | kShift);
    input.mouseMoved(CPoint(20 + 127 + 4 * 127, 20), kLButton | kShift);
    EXPECT_NEAR(knob->getValue(), 1.f, 1e-5);
    // Releasing far outside the knob must still close the edit.
    input.mouseUp(CPoint(0, 0));
    EXPECT_EQ(listener.edits.front(), "begin 1");
    EXPECT_EQ(listener.edits.back(), "end 1");
}

TEST_F(Knobs, ArrowKeysStepByTheWheelIncrement) {
    auto* knob = add(new EKnob(CRect(10, 10, 40, 40), &listener, 1, 1, 30, nullptr));
    knob->setWheelInc(1.f / 127);
    // Starting in the middle keeps every step below clear of both ends of the range.
    knob->setValue(0.5f);
    struct Case {
        unsigned char key;
        unsigned char modifier;
        float change;
        long result;
    } cases[] = {{VKEY_UP, 0, 1.f / 127, kKeyHandled},          {VKEY_RIGHT, 0, 1.f / 127, kKeyHandled},
                 {VKEY_UP, MODIFIER_SHIFT, 0.1f / 127, kKeyHandled}, {VKEY_DOWN, 0, -1.f / 127, kKeyHandled},
                 {VKEY_LEFT, 0, -1.f / 127, kKeyHandled},        {VKEY_HOME, 0, 0.f, kKeyNotHandled}};
    for (const Case& c : cases) {
        // Steps add up from case to case, so each change is measured from the value just before
        // its key.
        const float before = knob->getValue();
        VstKeyCode key{0, c.key, c.modifier};
        EXPECT_EQ(knob->onKeyDown(key), c.result);
        EXPECT_NEAR(knob->getValue() - before, c.change, 1e-6) << int(c.key);
    }
    knob->setValue(1.f);
    VstKeyCode up{0, VKEY_UP, 0};
    // Counted after setValue, so only a change told by the key itself could alter it.
    const size_t told = listener.changes.size();
    knob->onKeyDown(up); // held at the maximum: nothing to tell
    EXPECT_EQ(listener.changes.size(), told);
}

TEST_F(Knobs, HiddenKnobNeitherDrawsNorTakesClicks) {
    CBitmap* two = strip(2, 20, 20, 100);
    auto* knob = add(withBack(new EKnob(CRect(10, 10, 30, 30), &listener, 1, 2, 20, two), two));
    // Seeing the first image here proves that the black read later comes from hiding the knob.
    EXPECT_EQ(grey(15, 15), 100);
    knob->EControlEx::setVisible(false);
    EXPECT_EQ(grey(15, 15), 0); // the frame's black
    input.click(CPoint(15, 15));
    EXPECT_TRUE(listener.changes.empty());
    // The click must not even open an edit, which would be recorded here without any value change.
    EXPECT_TRUE(listener.edits.empty());
    two->forget();
}

} // namespace
