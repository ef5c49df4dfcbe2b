// Buttons: the strip images and the bitmap-less look, the style bits, the momentary, double-click
// and link buttons, the radio button and the spin buttons.
#include "editor/EButton.h"
#include "editor/ERadioButton.h"
#include "editor/ESpinButton.h"
#include "editor/tests/ControlTestSupport.h"
#include "model/Parameter.h"
#include "platform/win32/Shell.h"

using namespace edtest;

namespace {

// Drives buttons with scripted input or setValue and checks the outcome from three sides: the
// value the button holds, the changes its listener received and the pixels it painted. The stage
// is made anew for every test. A button joins the frame through add, input is given in frame
// coordinates, and grey and pixel let the frame draw before they read it. Listener entries pile up
// within a test, so a test clears them or compares counts where only the latest ones matter.
class Buttons : public ControlStage {};

// At 0.5 the two looks part: the strip stays on its off image, grey 100, while the bitmap-less
// button already fills with the on colour. Of the three values tried, 0 alone gives the white
// fill.
TEST_F(Buttons, StripShowsOnOnlyAtTheMaximumAndBitmaplessButtonsFillWithTheOnColour) {
    CBitmap* pair = strip(2, 20, 20, 100); // off 100, on 200
    auto* button = add(withBack(new EButton(CRect(10, 10, 30, 30), &listener, 1, pair), pair));
    auto* plain = add(new EButton(CRect(50, 10, 70, 30), &listener, 2, nullptr));
    plain->setTransparency(false);
    plain->setOnColor(CColor{0, 0, 200, 255});
    plain->setFrameColor(CColor{200, 0, 0, 255});
    struct Case {
        float value;
        int strip;        // grey of the strip button
        CColor plainFill; // inside the bitmap-less one
    } cases[] = {{1.f, 200, {0, 0, 200, 255}}, {0.5f, 100, {0, 0, 200, 255}}, {0.f, 100, {255, 255, 255, 255}}};
    for (const Case& c : cases) {
        button->setValue(c.value);
        plain->setValue(c.value);
        EXPECT_EQ(grey(15, 15), c.strip) << c.value;
        EXPECT_EQ(pixel(60, 20), c.plainFill) << c.value;
        EXPECT_EQ(pixel(50, 20), (CColor{200, 0, 0, 255})) << c.value; // the frame
    }
    // 4096 draws nothing at all, yet the button still takes clicks.
    button->setStyle(EButton::kDrawNothing);
    // Back to 0, so that the click below must really switch the button on to reach 1.
    button->setValue(0);
    EXPECT_EQ(grey(15, 15), 0);
    input.click(CPoint(15, 15));
    EXPECT_EQ(button->getValue(), 1.f);
    // Drops the reference the test got from strip; the button keeps its own for the role it was
    // given.
    pair->forget();
}

TEST_F(Buttons, LabelShowsUnlessTheStyleHidesIt) {
    auto* button = add(new EButton(CRect(10, 10, 110, 30), &listener, 1, nullptr));
    button->setTransparency(false);
    button->setOffText("Off");
    button->setOnText("On");
    button->setTextColor(CColor{0, 0, 0, 255});
    // Counts dark pixels two pixels in from the button's edges, so that a frame line is not taken
    // for ink. The idle call comes first because the count would otherwise read the previous
    // painting.
    auto inked = [&] {
        int n = 0;
        frame->idle();
        for (int x = 12; x < 108; ++x)
            for (int y = 12; y < 28; ++y)
                n += frame->getBackBuffer()->getPixel(x, y).red < 128;
        return n;
    };
    // Ink with the label shown gives the later zero its meaning: a button that never drew a label
    // would pass that check too.
    const int offInk = inked();
    EXPECT_GT(offInk, 0);
    button->setStyle(EButton::kNoText);
    EXPECT_EQ(inked(), 0); // 2048: no label
}

// Both reports of a completed click come with the release: first 1, then 0. A release outside
// reports a single 0, so a listener that acts on 1 is not triggered by an abandoned press.
TEST_F(Buttons, KickButtonSendsOneThenZeroOnlyWhenReleasedInside) {
    auto* kick = add(new EKickButton(CRect(10, 10, 30, 30), &listener, 7, nullptr));
    input.mouseDown(CPoint(15, 15));
    EXPECT_TRUE(listener.changes.empty()); // nothing while pressed
    input.mouseUp(CPoint(15, 15));
    ASSERT_EQ(listener.changes.size(), 2u);
    EXPECT_EQ(listener.changes[0].value, 1.f);
    EXPECT_EQ(listener.changes[1].value, 0.f);
    // Emptied so that the count below covers the second press alone.
    listener.changes.clear();
    input.mouseDown(CPoint(15, 15));
    input.mouseMoved(CPoint(50, 50));
    input.mouseUp(CPoint(50, 50));
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_EQ(listener.changes[0].value, 0.f);
    EXPECT_EQ(kick->getValue(), 0.f);
}

TEST_F(Buttons, DoubleClickButtonIgnoresSingleClicks) {
    auto* button = add(new EDblClkButton(CRect(10, 10, 30, 30), &listener, 1, nullptr));
    input.click(CPoint(15, 15));
    EXPECT_EQ(button->getValue(), 0.f);
    EXPECT_TRUE(listener.changes.empty());
    input.click(CPoint(15, 15)); // the second press of a double click
    EXPECT_EQ(button->getValue(), 1.f);
    EXPECT_EQ(listener.changes.size(), 1u);
}

TEST_F(Buttons, LinkButtonOpensItsValueTextWhenReleasedInside) {
    win32::ScriptedShell shell;
    CParameter* mode = editor.model->findParameter("Filter 1/Mode"); // LP, HP, BP, BS
    auto* link = add(new EURLButton(CRect(10, 10, 30, 30), &listener, 1, nullptr));
    link->setParameter(mode);
    // The pressed button stands at its maximum. With 1 that is the second of the mode texts,
    // counted from 0, hence the HP expected below; LP would mean the text was read at the resting
    // value.
    link->setMax(1);
    // A press dragged off the button asks the shell for nothing, so the request counted after the
    // next click is the first.
    input.mouseDown(CPoint(15, 15));
    input.mouseMoved(CPoint(50, 50));
    input.mouseUp(CPoint(50, 50));
    EXPECT_TRUE(shell.requests().empty());
    input.click(CPoint(15, 15));
    ASSERT_EQ(shell.requests().size(), 1u);
    EXPECT_EQ(shell.requests()[0].file, "HP");
    EXPECT_EQ(shell.requests()[0].verb, "open");
    EXPECT_EQ(link->getValue(), 0.f); // back where it was
    // Without a parameter the on text is the target.
    link->setParameter(nullptr);
    link->setOnText("https://example.invalid/orvix");
    input.click(CPoint(15, 15));
    ASSERT_EQ(shell.requests().size(), 2u);
    EXPECT_EQ(shell.requests()[1].file, "https://example.invalid/orvix");
}

TEST_F(Buttons, RadioButtonIsOnOnlyAtItsValueAndAPressReleasedOutsideChangesNothing) {
    CBitmap* pair = strip(2, 20, 20, 100);
    auto* radio = add(withBack(new ERadioButton(CRect(10, 10, 30, 30), &listener, 1, pair), pair));
    // The maximum is the value this radio button stands for. It is compared for equality: 3 shows
    // the on image, while 5 shows the off image although it is larger.
    radio->setMax(3);
    struct Case {
        float value;
        int grey;
    } cases[] = {{3.f, 200}, {5.f, 100}, {0.f, 100}};
    for (const Case& c : cases) {
        radio->setValue(c.value);
        EXPECT_EQ(radio->getValue(), c.value); // not held within the range
        EXPECT_EQ(grey(15, 15), c.grey) << c.value;
    }
    // Starts at a value that belongs to another choice. The press takes it to 3 at once, and the
    // release outside restores the 1 from before the press and reports it, so the listener does
    // not stay at 3.
    radio->setValue(1);
    input.mouseDown(CPoint(15, 15));
    EXPECT_EQ(radio->getValue(), 3.f);
    input.mouseMoved(CPoint(50, 50));
    input.mouseUp(CPoint(50, 50));
    EXPECT_EQ(radio->getValue(), 1.f);
    EXPECT_EQ(listener.changes.back().value, 1.f);
    pair->forget();
}

TEST_F(Buttons, SpinButtonsStepOncePerPressAndStopAtTheEnds) {
    auto* up = add(new ESpinButton(CRect(10, 10, 30, 30), &listener, 1, nullptr));
    auto* down = add(new ESpinButton(CRect(40, 10, 60, 30), &listener, 2, nullptr));
    down->setStepDirection(-1);
    up->setWheelInc(0.1f);
    down->setWheelInc(0.1f);
    up->setValue(0.5f);
    input.click(CPoint(15, 15));
    EXPECT_FLOAT_EQ(up->getValue(), 0.6f);
    // Shift makes the step one and a half times as large: 0.6 + 1.5 * 0.1 = 0.75.
    input.click(CPoint(15, 15), kLButton | kShift);
    EXPECT_FLOAT_EQ(up->getValue(), 0.75f); // 1.5 increments
    up->setValue(1.f);
    // Setting the value may or may not have told the listener, so the count is taken after it and
    // just before the click.
    const size_t told = listener.changes.size();
    input.click(CPoint(15, 15));
    EXPECT_EQ(listener.changes.size(), told); // at the maximum nothing changes
    // A full step would give 0.05 - 0.1 = -0.05; the value stops at the minimum 0 instead.
    down->setValue(0.05f);
    input.click(CPoint(45, 15));
    EXPECT_FLOAT_EQ(down->getValue(), 0.f);
    // The up key raises the value even on a button whose clicks step down: direction -1 applies to
    // the click, not to the key. The wheel goes by its own sign too, so -1 takes 0.1 back to 0.
    VstKeyCode key{0, VKEY_UP, 0};
    EXPECT_EQ(down->onKeyDown(key), kKeyHandled);
    EXPECT_FLOAT_EQ(down->getValue(), 0.1f);
    EXPECT_TRUE(down->onWheel(CPoint(45, 15), -1.f, 0));
    EXPECT_FLOAT_EQ(down->getValue(), 0.f);
}

} // namespace
