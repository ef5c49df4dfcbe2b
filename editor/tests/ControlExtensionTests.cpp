// The toolkit's part of every control: visibility, state backgrounds, bitmap roles; and the
// container's own visibility.
#include "editor/EBitmap.h"
#include "editor/EContainer.h"
#include "editor/tests/EditorTestSupport.h"
#include "platform/gui/HeadlessInput.h"

#include <gtest/gtest.h>

using namespace edtest;

namespace {

// Checks the state that controls carry beyond the plain view: their visibility and mouse area, the
// background and alpha picked for drawing, and the references held on role bitmaps. The container
// tests then read the painted frame and count clicks to show how hiding or disabling a parent acts
// on what lies in it and behind it. A bitmap from solid is a small one-colour image whose first
// reference belongs to the caller, so the tests end by forgetting their bitmaps, and the frames
// they made as well.
CBitmap* solid(CColor c) {
    auto* b = new CBitmap(4, 4);
    COffscreenContext(b).clear(c);
    return b;
}

TEST(EControlEx, HidingMovesTheMouseAreaAwayAndShowingBringsItBackAtTheCurrentSize) {
    auto* frame = new CFrame(CRect(0, 0, 100, 100));
    auto* c = new TestControl(CRect(10, 10, 30, 30), nullptr, 1);
    frame->addView(c);
    c->EControlEx::setVisible(false);
    EXPECT_FALSE(c->CView::isVisible());
    EXPECT_EQ(c->getMouseableArea(), CRect(-1000, -1000, -1000, -1000));
    // A marker area: if hiding an already hidden control did its work again, this rectangle would
    // be replaced by the one at -1000.
    c->setMouseableArea(CRect(1, 1, 2, 2));
    c->EControlEx::setVisible(false); // unchanged: nothing happens
    EXPECT_EQ(c->getMouseableArea(), CRect(1, 1, 2, 2));
    // Moved while hidden. Showing takes the mouse area from the view size at that moment, so
    // neither the old 10..30 square nor the marker returns.
    c->setViewSize(CRect(50, 50, 60, 70));
    c->EControlEx::setVisible(true);
    EXPECT_EQ(c->getMouseableArea(), CRect(50, 50, 60, 70));
    EXPECT_TRUE(c->CView::isVisible());
    frame->forget();
}

// The table fixes the order of choice. Focus wins over hover, a state without a bitmap gives way
// to another active state that has one, and the normal background comes last. Disabled overrides
// the other states: it uses its own bitmap at full alpha, or else the normal one at the reduced
// alpha, even when pressed and hover bitmaps exist.
TEST(EControlEx, BackgroundAndAlphaFollowTheControlState) {
    enum State { kPressed = 1, kFocus = 2, kHover = 4, kDisabled = 8 };
    struct Case {
        int state;
        std::vector<int> roles; // roles that have a bitmap
        int chosen;             // -1: none
        float alpha;
    } cases[] = {
        {0, {kRoleNormalBack}, kRoleNormalBack, 1.f},
        {kPressed, {kRoleNormalBack, kRolePressedBack}, kRolePressedBack, 1.f},
        {kPressed | kFocus, {kRoleNormalBack, kRoleFocusBack}, kRoleFocusBack, 1.f},
        {kPressed | kHover, {kRoleNormalBack, kRoleHoverBack}, kRoleHoverBack, 1.f},
        {kPressed | kHover, {kRoleNormalBack}, kRoleNormalBack, 1.f},
        {kFocus | kHover, {kRoleFocusBack, kRoleHoverBack}, kRoleFocusBack, 1.f},
        {kDisabled | kPressed | kHover,
         {kRoleNormalBack, kRolePressedBack, kRoleHoverBack},
         kRoleNormalBack,
         EControlEx::kDisabledAlpha},
        {kDisabled, {kRoleNormalBack, kRoleDisabledBack}, kRoleDisabledBack, 1.f},
        {kDisabled, {}, -1, EControlEx::kDisabledAlpha},
    };
    // Roles 0 to 4 get a bitmap each and the others stay null, which is why the clean-up loop
    // tests the pointer. The choice is compared by pointer, so the colours play no part in the
    // result.
    CBitmap* bitmaps[kRoleCount] = {};
    for (int role = 0; role < 5; ++role)
        bitmaps[role] = solid(MakeCColor(static_cast<unsigned char>(role * 40), 0, 0));
    for (const Case& c : cases) {
        // A new frame for each case, so that no focus, hover or press carries over from the one
        // before.
        auto* frame = new CFrame(CRect(0, 0, 100, 100));
        HeadlessInput input(*frame);
        auto* control = new TestControl(CRect(10, 10, 30, 30), nullptr, 1);
        frame->addView(control);
        for (int role : c.roles)
            control->setBitmap(role, bitmaps[role]);
        input.mouseMoved(c.state & kHover ? CPoint(30, 30) : CPoint(31, 30)); // edges count as inside
        if (c.state & kFocus) frame->setFocusView(control);
        if (c.state & kPressed) control->beginInteraction();
        if (c.state & kDisabled) control->setMouseEnabled(false);
        // The background and alpha are read after beginDraw, so the whole state has to be in place
        // before this call.
        control->beginDraw(frame->getBackBuffer());
        EXPECT_EQ(control->getBackground(), c.chosen < 0 ? nullptr : bitmaps[c.chosen]) << c.state;
        EXPECT_FLOAT_EQ(control->getDrawAlpha(), c.alpha) << c.state;
        frame->forget();
    }
    for (CBitmap* b : bitmaps)
        if (b) b->forget();
}

// Follows the count through one control's life, starting from the 1 the test owns: 2 once a role
// is set, 3 while a copy exists, 1 when the role is cleared, and 1 again after the control that
// held it for hover is gone.
TEST(EControlEx, RolesRetainTheirBitmapsOnce) {
    CBitmap* b = solid(kRedCColor);
    {
        TestControl c(CRect(0, 0, 10, 10), nullptr, 0);
        c.setBitmap(kRoleNormalBack, b);
        c.setBitmap(kRoleNormalBack, b); // the same again: no extra reference
        EXPECT_EQ(b->getNbReference(), 2);
        EXPECT_EQ(c.getBitmap(kRolePressedFore), nullptr);
        {
            // A copied control takes a reference of its own and gives it back at the end of this
            // block. Sharing the pointer without one would release the bitmap twice.
            TestControl copy(c);
            EXPECT_EQ(b->getNbReference(), 3);
            EXPECT_EQ(copy.getBitmap(kRoleNormalBack), b);
        }
        c.setBitmap(kRoleNormalBack, nullptr);
        EXPECT_EQ(b->getNbReference(), 1);
        EXPECT_EQ(c.getBitmap(kRoleNormalBack), nullptr);
        c.setBitmap(kRoleHoverBack, b);
    }
    EXPECT_EQ(b->getNbReference(), 1);
    b->forget();
}

TEST(EContainer, HiddenContainerDrawsNothingAndLetsClicksThrough) {
    auto* frame = new CFrame(CRect(0, 0, 100, 100));
    frame->setBackgroundColor(kBlueCColor);
    HeadlessInput input(*frame);
    auto* behind = new TestControl(CRect(0, 0, 100, 100), nullptr, 1, kGreenCColor);
    frame->addView(behind);
    auto* panel = new EContainer(CRect(20, 20, 80, 80), frame, nullptr);
    panel->setTransparency(false);
    panel->setBackgroundColor(kYellowCColor);
    frame->addView(panel);
    auto* knob = new TestControl(CRect(10, 10, 30, 30), nullptr, 2, kRedCColor); // 30..50 in the frame
    panel->addView(knob);
    frame->idle();
    EXPECT_EQ(frame->getBackBuffer()->getPixel(40, 40), kRedCColor);
    EXPECT_EQ(frame->getBackBuffer()->getPixel(25, 25), kYellowCColor);

    // Hiding the container leaves the flags of its child alone, and even the container's own view
    // flag stays true. Code that asks CView::isVisible therefore can't tell that the panel is
    // hidden.
    static_cast<EControlEx*>(panel)->setVisible(false);
    EXPECT_TRUE(knob->CView::isVisible());
    EXPECT_TRUE(knob->EControlEx::isVisible());
    EXPECT_TRUE(panel->CView::isVisible());
    frame->idle();
    EXPECT_EQ(frame->getBackBuffer()->getPixel(40, 40), kGreenCColor);
    EXPECT_EQ(frame->getBackBuffer()->getPixel(25, 25), kGreenCColor);

    // The point lies in both the knob and the control behind the panel; with the panel hidden the
    // latter gets the click.
    input.click(CPoint(40, 40));
    EXPECT_EQ(knob->clicks, 0);
    EXPECT_EQ(behind->clicks, 1);

    // Changes inside the hidden container are not painted until it shows again.
    knob->color = kMagentaCColor;
    // The dirty child is not passed on by the hidden panel, so the frame sees no reason to
    // repaint. The new colour appears only once the panel is shown.
    knob->setDirty();
    EXPECT_FALSE(panel->isDirty());
    frame->idle();
    EXPECT_EQ(frame->getBackBuffer()->getPixel(40, 40), kGreenCColor);

    static_cast<CView*>(panel)->setVisible(true); // through the view layer's setter as well
    frame->idle();
    EXPECT_EQ(frame->getBackBuffer()->getPixel(40, 40), kMagentaCColor);
    input.click(CPoint(40, 40));
    EXPECT_EQ(knob->clicks, 1);
    frame->forget();
}

// Unlike a plain control with just a normal background, which dims when disabled, a container
// keeps full alpha. The exact red at (2, 2), inside the 4 by 4 bitmap, would be a blend otherwise.
TEST(EContainer, DisabledContainerDrawsItsBackgroundAtFullAlpha) {
    auto* frame = new CFrame(CRect(0, 0, 40, 40));
    CBitmap* back = solid(kRedCColor);
    auto* panel = new EContainer(CRect(0, 0, 40, 40), frame, nullptr);
    panel->setBitmap(kRoleNormalBack, back);
    panel->setBackground(back);
    panel->setMouseEnabled(false);
    frame->addView(panel);
    frame->idle();
    EXPECT_EQ(frame->getBackBuffer()->getPixel(2, 2), kRedCColor);
    back->forget();
    frame->forget();
}

} // namespace
