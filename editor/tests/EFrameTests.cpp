// The editor frame: the displays of the parameter under the mouse, the context menu, lookups by
// point and the second paint.
#include "editor/EContainer.h"
#include "editor/tests/EditorTestSupport.h"
#include "model/ValueList.h"
#include "platform/gui/HeadlessInput.h"

#include <gtest/gtest.h>

using namespace edtest;

namespace {

// Moves and clicks the mouse over a fixed set of controls and checks which parameter the frame
// takes to be under it. The frame writes that parameter's name, value, original value and part
// into four display parameters; the editor listens to them, so contentChanges counts every update.
// Five controls lie side by side along the top, and a panel below holds a sixth, which lets the
// tests cover bound, internal, unbound and nested targets. Member order matters: the editor opens
// the frame, and the input needs the frame.
struct FrameFixture : testing::Test {
    TestEditor editor;
    EFrame* frame = editor.openFrame();
    HeadlessInput input{*frame};
    EContainer* panel = nullptr;

    // The rectangle is relative to the parent. A null path leaves the control without a parameter,
    // and a part of -1 makes it follow the editor's current part.
    TestControl* add(CViewContainer* parent, const CRect& r, const char* path, int part = -1) {
        auto* c = new TestControl(r, &editor, 0);
        c->setParameter(path ? editor.model->findParameter(path) : nullptr);
        c->setPart(part);
        parent->addView(c);
        return c;
    }
    void SetUp() override {
        // As the text fields that show the displays would be.
        for (const char* name :
             {"Display Parameter", "Display Value", "Display Original Value", "Display Part"})
            editor.model->findParameter(std::string("OrvixControl/") + name)->addListener(&editor);
        // Must stay the first view added: several tests fetch it as getView(0).
        add(frame, CRect(0, 0, 20, 20), "Filter 1/Mode");
        add(frame, CRect(30, 0, 50, 20), "Internal MIDI Standard Parameters/01 Modulation Wheel", 4);
        add(frame, CRect(60, 0, 80, 20), "Internal Debug/Level");
        add(frame, CRect(90, 0, 110, 20), "OrvixControl/Volume");
        add(frame, CRect(120, 0, 140, 20), nullptr);
        panel = new EContainer(CRect(0, 50, 100, 100), frame, nullptr);
        frame->addView(panel);
        // With the panel's origin at (0, 50) this control covers 10, 60, 30, 80 in the frame.
        add(panel, CRect(10, 10, 30, 30), "Filter 1/Cutoff");
    }
    std::string shown(const char* name) {
        return editor.model->findParameter(std::string("OrvixControl/") + name)->getValueText(0);
    }
    // The order counts, since tests pick the name as entry 0 and the part as entry 3.
    std::vector<std::string> displays() {
        return {shown("Display Parameter"), shown("Display Value"), shown("Display Original Value"),
                shown("Display Part")};
    }
};

using Texts = std::vector<std::string>;

TEST_F(FrameFixture, DisplaysFollowTheParameterUnderTheMouse) {
    // Sets part 2 to value 1, which reads HP. The control has no part of its own, so currentPart 2
    // selects this value and is shown counted from 1, as Part 3.
    editor.model->findParameter("Filter 1/Mode")->setValue(2, 1, false);
    editor.currentPart = 2;
    input.mouseMoved(CPoint(5, 5));
    EXPECT_EQ(displays(), (Texts{"Filter 1 Mode", "HP", "[HP]", "Part 3"}));
    EXPECT_EQ(editor.contentChanges.size(), 4u);
    input.mouseMoved(CPoint(6, 6)); // same view: nothing again
    EXPECT_EQ(editor.contentChanges.size(), 4u);

    // This control has its own part 4, so the display says Part 5 although the current part is
    // still 2.
    input.mouseMoved(CPoint(35, 5)); // the standard MIDI controllers are shown
    EXPECT_EQ(displays()[0], "Internal MIDI Standard Parameters 01 Modulation Wheel");
    EXPECT_EQ(displays()[3], "Part 5");

    // Other internal sets, the plug-in's own set, unbound controls and plain containers clear the
    // displays once; moving on over more of them casts nothing.
    for (const CPoint& p : {CPoint(65, 5), CPoint(95, 5), CPoint(125, 5), CPoint(50, 90), CPoint(190, 140)}) {
        // Each round starts from filled displays, so that clearing them gives four changes again;
        // from empty ones there would be nothing to count.
        input.mouseMoved(CPoint(35, 5));
        const size_t before = editor.contentChanges.size();
        input.mouseMoved(p);
        EXPECT_EQ(displays(), (Texts{"", "", "", ""})) << p.x;
        EXPECT_EQ(editor.contentChanges.size(), before + 4) << p.x;
        // Bare frame between the top row and the panel: the displays are already empty, so no
        // further change is sent.
        input.mouseMoved(CPoint(55, 40));
        EXPECT_EQ(editor.contentChanges.size(), before + 4) << p.x;
    }
}

// The part is the largest 32-bit int. Adding 1 in that type would overflow, so the expected
// 2147483648 needs a wider type for the sum.
TEST_F(FrameFixture, APartNumberFromADamagedDescriptionIsShownWhole) {
    // A description may give any part; the display counts from 1 without wrapping.
    add(frame, CRect(150, 0, 170, 20), "Filter 1/Mode", 2147483647);
    input.mouseMoved(CPoint(155, 5));
    EXPECT_EQ(displays()[3], "Part 2147483648");
}

TEST_F(FrameFixture, ADragKeepsTheDisplaysOnItsControl) {
    auto* knob = dynamic_cast<TestControl*>(frame->getView(0));
    knob->setWantsFocus(true);
    input.mouseMoved(CPoint(5, 5));
    input.mouseDown(CPoint(5, 5));
    // This point lies over the Volume control, which would clear the displays if no button were
    // held.
    input.mouseMoved(CPoint(95, 5));
    EXPECT_EQ(displays()[0], "Filter 1 Mode");
    input.mouseUp(CPoint(95, 5));
    // After the release, the next move looks at the view under the mouse again and clears the
    // displays.
    input.mouseMoved(CPoint(96, 5));
    EXPECT_EQ(displays()[0], "");
}

TEST_F(FrameFixture, RightClickOpensTheContextMenuOfTheParameterUnderTheMouse) {
    struct Call {
        CParameter* target;
        int part;
    };
    std::vector<Call> calls;
    // The presenter is set on the class, not on one frame, and the lambda refers to the local list
    // of calls. It therefore has to be taken off again before the test ends.
    EFrame::setContextMenuPresenter(
        [&](EFrame&, const CPoint&, CParameter* menu, CParameter* target, int part) {
            EXPECT_EQ(menu, editor.model->findParameter("OrvixControl/Context Menu"));
            calls.push_back({target, part});
            // True tells the frame that the menu was handled: the press ends there, and the knob
            // counts no click.
            return true;
        });
    editor.currentPart = 6;
    auto* knob = dynamic_cast<TestControl*>(frame->getView(0));
    EXPECT_EQ(input.mouseDown(CPoint(5, 5), kRButton), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    input.mouseUp(CPoint(5, 5));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].target, editor.model->findParameter("Filter 1/Mode"));
    EXPECT_EQ(calls[0].part, 6);
    EXPECT_EQ(knob->clicks, 0);

    input.mouseDown(CPoint(5, 5), kRButton | kShift); // a modifier: no menu, the control gets the click
    input.mouseUp(CPoint(5, 5));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(knob->clicks, 1);
    // A left click with kApple opens the menu like a right click. The part passed on is the
    // control's own 4, not the current part 6.
    input.click(CPoint(35, 5), kLButton | kApple);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].part, 4);
    input.click(CPoint(125, 5), kRButton); // no parameter: no menu
    EXPECT_EQ(calls.size(), 2u);
    EFrame::setContextMenuPresenter(nullptr);
    // With no presenter the right click falls through to the control, which raises its count from
    // 1 to 2.
    input.click(CPoint(5, 5), kRButton);
    EXPECT_EQ(knob->clicks, 2);
}

TEST_F(FrameFixture, LooksViewsUpByPoint) {
    CView* inner = panel->getView(0L);
    EXPECT_EQ(frame->getViewAt(CPoint(15, 65)), inner);
    EXPECT_EQ(frame->getViewAt(CPoint(50, 90)), panel);
    EXPECT_EQ(frame->getViewAt(CPoint(190, 140)), nullptr);
    // The lookup also rewrites the point it is given, from frame to container coordinates: (15,
    // 65) less the panel's origin (0, 50) is (15, 15). Callers that still need the frame position
    // must keep a copy.
    CPoint p(15, 65);
    EXPECT_EQ(frame->getContainerAt(p), panel);
    EXPECT_EQ(p, CPoint(15, 15));
    // Where no container lies under the point, the frame itself is returned rather than null,
    // unlike getViewAt on bare frame.
    CPoint outside(150, 10);
    EXPECT_EQ(frame->getContainerAt(outside), frame);
    EXPECT_EQ(frame->getAbsoluteViewRect(inner), CRect(10, 60, 30, 80));
    EXPECT_EQ(frame->getAbsoluteViewRect(nullptr), CRect(0, 0, 0, 0));
    // Hiding the panel takes its child out of the lookup as well, though the child was not hidden
    // itself.
    static_cast<EControlEx*>(panel)->setVisible(false);
    EXPECT_EQ(frame->getViewAt(CPoint(15, 65)), nullptr);
}

TEST_F(FrameFixture, TheFirstPaintIsFollowedByASecondOne) {
    auto* knob = dynamic_cast<TestControl*>(frame->getView(0));
    // Three rounds but two draws: the second repeats the first paint and the third finds nothing
    // left to do.
    frame->idle();
    frame->idle();
    frame->idle();
    EXPECT_EQ(knob->draws, 2);
    // A new offset makes the next idle draw the control once more.
    frame->setFrameOffset(12);
    EXPECT_EQ(frame->getFrameOffset(), 12);
    frame->idle();
    EXPECT_EQ(knob->draws, 3);
}

} // namespace
