/*
 * Drives a small view tree with simulated mouse, wheel and key input and checks which views get
 * the events, at which coordinates and with what effect. Input enters through HeadlessInput in
 * frame coordinates, the frame picks the view, and the control logs the event in its parent's
 * coordinates while a shared listener collects value changes and edits. Views are handed over to
 * their container, so releasing the frame releases the tree, and a test that reads a view after
 * removing it must hold a reference of its own. Time is virtual, so double clicks depend on how
 * far a test advances the clock.
 */
#include "GuiTestSupport.h"

#include "platform/clock/Clock.h"
#include "platform/gui/HeadlessInput.h"

#include <gtest/gtest.h>

using namespace VSTGUI;
using namespace guitest;

namespace {

// A 300 x 200 frame holding container C at (50, 40); in C, control U (tag 4) lies under control
// A (tag 1) at (10, 10, 60, 110), i.e. frame (60, 50)-(110, 150); control B (tag 2) sits at
// frame (150, 50)-(200, 150); control D (tag 3) is a direct child of the frame at (0, 0, 40, 40).
class ViewTree : public testing::Test {
protected:
    // Later children lie on top: "under" is added before "a" with the same rectangle, so a point
    // in both belongs to "a" until it is hidden, disabled or removed.
    ViewTree() : input(*frame) {
        container = new CViewContainer(CRect(50, 40, 250, 190));
        under = new RecordingControl(CRect(10, 10, 60, 110), &listener, 4);
        a = new RecordingControl(CRect(10, 10, 60, 110), &listener, 1);
        b = new RecordingControl(CRect(100, 10, 150, 110), &listener, 2);
        d = new RecordingControl(CRect(0, 0, 40, 40), &listener, 3);
        container->addView(under);
        container->addView(a);
        container->addView(b);
        frame->addView(container);
        frame->addView(d);
    }
    // Releases the whole tree, because the containers took over the references made by new. The
    // body runs before the members are destroyed, so the listener is still there while the
    // controls go away.
    ~ViewTree() override { frame->forget(); }

    // Declaration order matters from here on: the virtual clock is in place before anything reads
    // the time, and the frame exists before input binds to it.
    platform::Clock::VirtualScope clock;
    RecordingListener listener;
    CFrame* frame = new CFrame(CRect(0, 0, 300, 200));
    HeadlessInput input;
    CViewContainer* container;
    RecordingControl* under;
    RecordingControl* a;
    RecordingControl* b;
    RecordingControl* d;
};

TEST_F(ViewTree, ClickReachesOnlyTheControlUnderThePointInItsOwnCoordinates) {
    input.click(CPoint(80, 100));

    ASSERT_EQ(a->events(), (std::vector<std::string>{"down", "up"}));
    // Frame point (80, 100) less the container's origin (50, 40) gives (30, 60). The control's own
    // corner is not subtracted.
    EXPECT_EQ(a->log[0].where, CPoint(30, 60)); // container coordinates
    EXPECT_EQ(a->log[0].buttons, kLButton);
    EXPECT_TRUE(under->log.empty());
    EXPECT_TRUE(b->log.empty());
    EXPECT_TRUE(d->log.empty());
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_EQ(listener.changes[0].tag, 1);
    // The control turns the height of the press into its value: y 60 is 50 below its top edge at
    // 10, and 50 of 100 pixels is 0.5.
    EXPECT_FLOAT_EQ(listener.changes[0].value, 0.5f);
    EXPECT_EQ(listener.edits, (std::vector<std::string>{"begin 1", "end 1"}));
}

TEST_F(ViewTree, HiddenControlGetsNothingAndTheViewBelowTakesTheClick) {
    a->setVisible(false);
    input.click(CPoint(80, 100));
    EXPECT_TRUE(a->log.empty());
    EXPECT_EQ(under->events(), (std::vector<std::string>{"down", "up"}));

    b->setVisible(false);
    // Nothing lies under B here, so this click changes no value. The single change checked below
    // is the one that the lower control, tag 4, made on the first click.
    input.click(CPoint(170, 100));
    EXPECT_TRUE(b->log.empty());
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_EQ(listener.changes[0].tag, 4);

    // Shown again, it takes clicks again.
    a->setVisible(true);
    input.click(CPoint(80, 100));
    EXPECT_EQ(a->events(), (std::vector<std::string>{"down", "up"}));
}

// A control that is still drawn but takes no mouse input behaves like a hidden one for clicks: the
// view below it gets them.
TEST_F(ViewTree, MouseDisabledControlIsSkipped) {
    a->setMouseEnabled(false);
    input.click(CPoint(80, 100));
    EXPECT_TRUE(a->log.empty());
    EXPECT_EQ(under->events(), (std::vector<std::string>{"down", "up"}));
}

TEST_F(ViewTree, MovesAndReleaseGoToTheControlThatTookThePressEvenOutsideIt) {
    input.mouseDown(CPoint(80, 100), kLButton | kShift);
    // This point lies outside A and above the container's top edge at y 40, so only the press
    // keeps the move going to A.
    input.mouseMoved(CPoint(200, 10));
    input.mouseUp(CPoint(250, 180));

    ASSERT_EQ(a->events(), (std::vector<std::string>{"down", "moved", "up"}));
    // Coordinates are not clamped while the button is held: (200, 10) less (50, 40) is (150, -30),
    // and a negative value is a valid result.
    EXPECT_EQ(a->log[1].where, CPoint(150, -30));
    EXPECT_EQ(a->log[1].buttons, kLButton | kShift);
    EXPECT_EQ(a->log[2].where, CPoint(200, 140));
    EXPECT_TRUE(b->log.empty());
    // The release clears the frame's button state, while the last location stays and is kept in
    // frame coordinates.
    EXPECT_EQ(frame->getCurrentMouseButtons(), 0);
    CPoint where;
    frame->getCurrentMouseLocation(where);
    EXPECT_EQ(where, CPoint(250, 180));

    // With no press, moves go to the view under the mouse.
    input.mouseMoved(CPoint(170, 60));
    EXPECT_EQ(b->events(), (std::vector<std::string>{"entered", "moved"}));
}

TEST_F(ViewTree, ControlClickAndModifierClicks) {
    struct Case {
        long buttons;
        bool listenerSwallows;
        std::vector<std::string> controlEvents;
        std::vector<float> values;
    };
    const Case cases[] = {
        {kLButton | kControl, false, {"down"}, {0.25f}},      // default value, no moves or up wanted
        {kLButton | kControl, true, {}, {}},                  // the listener took the click
        {kLButton | kShift, false, {"down", "up"}, {0.5f}},   // other modifiers: a normal click
        {kRButton | kControl, false, {"down", "up"}, {0.5f}}, // default only with the left button
    };
    // All cases share one control and one listener, so logs, value and listener answer are reset
    // in each round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons);
        a->log.clear();
        a->setDefaultValue(0.25f);
        // Starts from a value that differs from both possible results, 0.25 and 0.5, so that
        // either of them counts as a change.
        a->setValue(0.9f);
        listener.changes.clear();
        listener.modifierClicks.clear();
        listener.swallowModifierClicks = c.listenerSwallows;
        clock.clock().advance(platform::Millis(1000)); // no double clicks

        input.click(CPoint(80, 100), c.buttons);

        // The listener is asked first in all four cases, with the full button and modifier mask.
        // Only its answer decides whether the control sees the click at all.
        EXPECT_EQ(listener.modifierClicks, std::vector<long>{c.buttons});
        EXPECT_EQ(a->events(), c.controlEvents);
        std::vector<float> values;
        for (auto& ch : listener.changes)
            values.push_back(ch.value);
        EXPECT_EQ(values, c.values);
        // No edit may stay open, not even when the control answered the press in a way that stops
        // the release from reaching it.
        EXPECT_FALSE(a->isEditing());
    }
}

TEST_F(ViewTree, HandlerMayRemoveViewsWhileTheClickGoesDown) {
    // A transparent top view that removes itself and its neighbour below, then passes the click on.
    class Remover : public CView {
    public:
        Remover(const CRect& r, CViewContainer* c, CView* other) : CView(r), c_(c), other_(other) {
            setTransparency(true);
        }
        // The order matters: both pointers are members of this view, so the neighbour goes first.
        // After removeView(this) the container's reference is gone, and no member is read any
        // more.
        CMouseEventResult onMouseDown(CPoint&, const long&) override {
            c_->removeView(other_);
            c_->removeView(this);
            return kMouseEventNotHandled;
        }

    private:
        CViewContainer* c_;
        CView* other_;
    };
    // The container takes over the new view and now has four children. The press removes two of
    // them, which leaves the lower control and B.
    container->addView(new Remover(CRect(10, 10, 60, 110), container, a));
    input.click(CPoint(80, 100));
    EXPECT_EQ(container->getNbViews(), 2);
    // The lower control also gets the release, so the press was recorded for the view that finally
    // took it and not for the one first hit.
    EXPECT_EQ(under->events(), (std::vector<std::string>{"down", "up"}));
}

TEST_F(ViewTree, ModalViewAloneTakesTheMouse) {
    // B stays a child of the container while it is modal, so its events keep the container's
    // coordinates: (170, 60) arrives as (120, 20) and (5, 5) as (-45, -35).
    ASSERT_TRUE(frame->setModalView(b));
    EXPECT_FALSE(frame->setModalView(a)); // one at a time
    input.click(CPoint(80, 100));
    input.click(CPoint(15, 15));
    EXPECT_TRUE(a->log.empty());
    EXPECT_TRUE(d->log.empty());
    input.mouseDown(CPoint(170, 60));
    input.mouseMoved(CPoint(5, 5));
    input.mouseUp(CPoint(5, 5));
    EXPECT_EQ(b->events(), (std::vector<std::string>{"down", "moved", "up"}));
    EXPECT_EQ(b->log[0].where, CPoint(120, 20));
    EXPECT_EQ(b->log[1].where, CPoint(-45, -35));

    // Removing the modal view ends it.
    container->removeView(b);
    EXPECT_EQ(frame->getModalView(), nullptr);
    input.click(CPoint(80, 100));
    EXPECT_EQ(a->events(), (std::vector<std::string>{"down", "up"}));
}

TEST_F(ViewTree, ModalViewLeavingTheTreeWhileHeldGetsNoMoreMouseEvents) {
    ASSERT_TRUE(frame->setModalView(b));
    input.mouseDown(CPoint(170, 60));
    ASSERT_EQ(b->events(), std::vector<std::string>{"down"});
    container->removeView(b); // the last reference: b is gone
    // The object has been deleted, so the fixture's pointer is cleared to keep later code from
    // reading it.
    b = nullptr;
    // The move and the release find no press to follow and go where they would without one.
    input.mouseMoved(CPoint(80, 100));
    input.mouseUp(CPoint(80, 100));
    // There is no "up" in the list: a release without a recorded press is delivered to no control,
    // while the move still counts as hovering.
    EXPECT_EQ(a->events(), (std::vector<std::string>{"entered", "moved"}));
}

TEST_F(ViewTree, PressedViewThatEndsItsModalStateKeepsItsCoordinates) {
    ASSERT_TRUE(frame->setModalView(b));
    // The modal state ends inside the handler of the press, so the frame's way of finding B
    // changes between the press and the moves that follow it.
    b->onDown = [this] { frame->setModalView(nullptr); };
    input.mouseDown(CPoint(170, 60));
    input.mouseMoved(CPoint(175, 65));
    input.mouseUp(CPoint(180, 70));
    ASSERT_EQ(b->events(), (std::vector<std::string>{"down", "entered", "moved", "up"}));
    // The "entered" event that follows the end of the modal state takes index 1, so the move is at
    // index 2: (175, 65) less (50, 40) is (125, 25).
    EXPECT_EQ(b->log[2].where, CPoint(125, 25)); // container coordinates, not the frame's
    EXPECT_EQ(b->log[3].where, CPoint(130, 30));
    EXPECT_FALSE(b->isEditing());
}

TEST_F(ViewTree, KeysGoToTheFocusViewWithTheirModifiers) {
    EXPECT_EQ(input.keyDown(VKEY_UP), kKeyNotHandled); // no focus view
    frame->setFocusView(a);
    EXPECT_EQ(a->events(), std::vector<std::string>{"takeFocus"});
    EXPECT_EQ(input.keyDown(VKEY_UP, 0, MODIFIER_SHIFT | MODIFIER_CONTROL), kKeyHandled);
    // The key is passed to the control and recorded although the control declines it, which is why
    // two keys are expected below.
    EXPECT_EQ(input.keyDown(0, 'x'), kKeyNotHandled);
    ASSERT_EQ(a->keys.size(), 2u);
    EXPECT_EQ(a->keys[0].modifier, MODIFIER_SHIFT | MODIFIER_CONTROL);
    EXPECT_EQ(a->keys[1].character, 'x');

    frame->setFocusView(b);
    EXPECT_EQ(a->events(), (std::vector<std::string>{"takeFocus", "looseFocus"}));

    // A view that wants the focus takes it when clicked.
    d->setWantsFocus(true);
    input.click(CPoint(10, 10));
    EXPECT_EQ(frame->getFocusView(), d);

    // A focused view that leaves the tree loses the focus and the frame forgets it.
    d->remember();
    frame->removeView(d);
    EXPECT_EQ(frame->getFocusView(), nullptr);
    EXPECT_EQ(d->events().back(), "looseFocus");
    d->forget();
}

TEST_F(ViewTree, ViewMayLeaveTheTreeWhenItLosesTheFocus) {
    // Like an inline text editor that closes itself when the focus moves on.
    class ClosesOnFocusLoss : public CView {
    public:
        using CView::CView;
        // The cast holds because the test puts this view directly into a CViewContainer. Removing
        // the view here can delete it while the frame is still changing the focus, so nothing may
        // touch it after the call.
        void looseFocus() override { static_cast<CViewContainer*>(getParentView())->removeView(this); }
    };
    auto* editor = new ClosesOnFocusLoss(CRect(0, 0, 10, 10));
    container->addView(editor);
    frame->setFocusView(editor);
    frame->setFocusView(a); // the container's reference was the editor's last
    // The three fixture controls in the container remain. A must end up with the focus, taken
    // exactly once, although the old focus view disappeared during the change.
    EXPECT_EQ(container->getNbViews(), 3);
    EXPECT_EQ(frame->getFocusView(), a);
    EXPECT_EQ(a->events(), std::vector<std::string>{"takeFocus"});
}

// Each move leaves the view entered before it, so a control logs "entered", "moved" and "exited"
// once. The frame itself is not reported as a view under the mouse, hence the null.
TEST_F(ViewTree, HoverFollowsTheInnermostViewUnderTheMouse) {
    input.mouseMoved(CPoint(80, 100));
    EXPECT_EQ(frame->getMouseOverView(), a);
    input.mouseMoved(CPoint(170, 100));
    EXPECT_EQ(frame->getMouseOverView(), b);
    input.mouseMoved(CPoint(240, 180)); // inside C, over no control
    EXPECT_EQ(frame->getMouseOverView(), container);
    input.mouseMoved(CPoint(290, 10)); // over the frame only
    EXPECT_EQ(frame->getMouseOverView(), nullptr);

    EXPECT_EQ(a->events(), (std::vector<std::string>{"entered", "moved", "exited"}));
    EXPECT_EQ(b->events(), (std::vector<std::string>{"entered", "moved", "exited"}));
    EXPECT_TRUE(under->log.empty());

    input.mouseMoved(CPoint(10, 10));
    // No move to another place follows, so the hover state has to be ended by the exit event
    // alone.
    input.mouseExited();
    EXPECT_EQ(d->events(), (std::vector<std::string>{"entered", "moved", "exited"}));
    EXPECT_EQ(frame->getMouseOverView(), nullptr);
}

TEST_F(ViewTree, WheelReachesTheControlUnderTheMouse) {
    a->setValue(0.5f);
    a->setWheelInc(0.1f);
    EXPECT_TRUE(input.wheel(CPoint(80, 100), 1.f));
    EXPECT_FLOAT_EQ(a->getValue(), 0.6f);
    // Shift makes the wheel step ten times finer: 0.1 becomes 0.01, and 0.6 goes down to 0.59.
    EXPECT_TRUE(input.wheel(CPoint(80, 100), -1.f, kShift));
    EXPECT_FLOAT_EQ(a->getValue(), 0.59f);
    // Twenty steps of 0.1 would add 2.0 and reach 2.59, so the result is cut to the maximum of 1.
    EXPECT_TRUE(input.wheel(CPoint(80, 100), 20.f));
    EXPECT_FLOAT_EQ(a->getValue(), 1.f); // held at the maximum
    EXPECT_FALSE(input.wheel(CPoint(290, 190), 1.f));
    EXPECT_TRUE(b->log.empty());
}

TEST_F(ViewTree, ViewLookupByPoint) {
    // Without the second argument the search stops at the frame's direct children. With true it
    // goes down to the innermost view.
    EXPECT_EQ(frame->getViewAt(CPoint(80, 100)), container);
    EXPECT_EQ(frame->getViewAt(CPoint(80, 100), true), a);
    // A deep search that ends in a container's empty area finds no view, while getContainerAt
    // answers with that container.
    EXPECT_EQ(frame->getViewAt(CPoint(240, 180), true), nullptr);
    EXPECT_EQ(frame->getContainerAt(CPoint(240, 180)), container);
    EXPECT_EQ(frame->getContainerAt(CPoint(290, 190)), frame);
    EXPECT_EQ(frame->getViewAt(CPoint(290, 190)), nullptr);
    a->setVisible(false);
    EXPECT_EQ(frame->getViewAt(CPoint(80, 100), true), under);
    // A view whose mouse area was moved away is not found at its drawn place.
    under->setMouseableArea(CRect(-1000, -1000, -1000, -1000));
    EXPECT_EQ(frame->getViewAt(CPoint(80, 100), true), nullptr);

    // Nested containers convert the point on the way down and back up.
    auto* inner = new CViewContainer(CRect(100, 120, 190, 150));
    auto* e = new RecordingControl(CRect(5, 5, 20, 20), &listener, 5);
    inner->addView(e);
    container->addView(inner);
    EXPECT_EQ(frame->getViewAt(CPoint(160, 170), true), e);
    EXPECT_EQ(frame->getContainerAt(CPoint(160, 170)), inner);
    EXPECT_EQ(e->getFrameRect(), CRect(155, 165, 170, 180));
    CPoint p(7, 9);
    // Local coordinates are those of the control's parent: (7, 9) plus (150, 160) is (157, 169).
    // The control's own offset of (5, 5) plays no part.
    e->localToFrame(p);
    EXPECT_EQ(p, CPoint(157, 169));
    e->frameToLocal(p);
    EXPECT_EQ(p, CPoint(7, 9));
    input.click(CPoint(160, 170));
    ASSERT_EQ(e->events(), (std::vector<std::string>{"down", "up"}));
    EXPECT_EQ(e->log[0].where, CPoint(10, 10));
}

TEST_F(ViewTree, ClassTestAndNamedMessages) {
    EXPECT_TRUE(frame->isTypeOf("CFrame"));
    EXPECT_TRUE(frame->isTypeOf("CViewContainer"));
    EXPECT_TRUE(frame->isTypeOf("CBaseObject"));
    EXPECT_FALSE(frame->isTypeOf("CControl"));
    EXPECT_TRUE(a->isTypeOf("CControl"));
    EXPECT_TRUE(a->isTypeOf("CView"));
    EXPECT_FALSE(a->isTypeOf("CViewContainer"));
    EXPECT_STREQ(container->getClassName(), "CViewContainer");

    // The message is recognised by its text, not only by the constant's address.
    const std::string name = "kMsgCheckIfViewContainer";
    EXPECT_EQ(container->notify(nullptr, name.c_str()), kMessageNotified);
    EXPECT_EQ(frame->notify(nullptr, kMsgCheckIfViewContainer), kMessageNotified);
    EXPECT_EQ(a->notify(nullptr, name.c_str()), kMessageUnknown);
}

TEST_F(ViewTree, ContainersOwnOneReferenceOfEachChild) {
    // This second reference belongs to the test. It lets the control outlive its removal, and
    // addView hands it on to the frame below, so the count stays at 1.
    a->remember();
    EXPECT_EQ(a->getNbReference(), 2);
    EXPECT_TRUE(container->removeView(a));
    EXPECT_EQ(a->getNbReference(), 1);
    EXPECT_EQ(a->getParentView(), nullptr);
    EXPECT_EQ(a->getFrame(), nullptr);

    // A view that already has a parent is refused by another container.
    EXPECT_FALSE(frame->addView(b));
    EXPECT_EQ(b->getParentView(), container);

    EXPECT_TRUE(frame->addView(a));
    EXPECT_EQ(a->getFrame(), frame);
    EXPECT_EQ(a->getNbReference(), 1);

    // Removing a container takes its children out of the frame with it.
    container->remember();
    frame->removeView(container);
    EXPECT_EQ(b->getFrame(), nullptr);
    // Only the link to the frame is cut. The children keep their parent, so the whole branch can
    // be put back in one step.
    EXPECT_EQ(b->getParentView(), container);
    frame->addView(container);
    EXPECT_EQ(b->getFrame(), frame);

    // A copy of a container copies its children.
    CView* copy = container->newCopy();
    auto* c = dynamic_cast<CViewContainer*>(copy);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getNbViews(), container->getNbViews());
    // The copy has to hold views of its own, not share the originals. A now sits in the frame, so
    // index 1 is B in the container.
    EXPECT_NE(c->getView(0), container->getView(0));
    EXPECT_EQ(c->getView(1)->getViewSize(), container->getView(1)->getViewSize());
    copy->forget();
}

TEST_F(ViewTree, MovingAViewMovesItsMouseArea) {
    a->setViewSize(CRect(20, 20, 70, 120));
    EXPECT_EQ(a->getMouseableArea(), CRect(20, 20, 70, 120));
    a->setMouseableArea(CRect(20, 20, 30, 30));
    a->setViewSize(CRect(30, 20, 80, 120));
    // The area is shifted by as much as the view and keeps its own size: the view moves 10 to the
    // right, so (20, 20, 30, 30) becomes (30, 20, 40, 30).
    EXPECT_EQ(a->getMouseableArea(), CRect(30, 20, 40, 30));
}

// Plays the editor behind a frame: it supplies a knob mode and records the edits the frame passes
// on. A mode of -1 leaves the choice to the frame's own setting, and a real mode overrides it.
class EditorStub : public VSTGUIEditorInterface {
public:
    long getKnobMode() const override { return mode; }
    void beginEdit(long index) override { calls.push_back("begin " + std::to_string(index)); }
    void endEdit(long index) override { calls.push_back("end " + std::to_string(index)); }
    long mode = -1;
    std::vector<std::string> calls;
};

TEST(Frame, KnobModeAndEditsReachTheEditor) {
    EditorStub editor;
    auto* frame = new CFrame(CRect(0, 0, 100, 100), nullptr, &editor);
    // The control has no listener, so the edits recorded below can reach the editor only through
    // the frame.
    auto* control = new RecordingControl(CRect(0, 0, 50, 50), nullptr, 7);
    frame->addView(control);
    EXPECT_EQ(frame->getKnobMode(), kCircularMode);
    frame->setKnobMode(kLinearMode);
    EXPECT_EQ(frame->getKnobMode(), kLinearMode);
    editor.mode = kRelativCircularMode;
    EXPECT_EQ(frame->getKnobMode(), kRelativCircularMode);

    HeadlessInput input(*frame);
    input.click(CPoint(10, 10));
    EXPECT_EQ(editor.calls, (std::vector<std::string>{"begin 7", "end 7"}));
    frame->forget();
}

TEST(HeadlessInputTest, DoubleClicksOnTheClock) {
    platform::Clock::VirtualScope scope;
    auto* frame = new CFrame(CRect(0, 0, 100, 100));
    auto* control = new RecordingControl(CRect(0, 0, 100, 100), nullptr, 1);
    frame->addView(control);
    HeadlessInput input(*frame);

    // One click: how long after the previous one it comes, where, with which button, and whether
    // it must count as the second half of a double click.
    struct Step {
        int afterMs;
        CPoint where;
        long button;
        bool doubleClick;
    };
    const Step steps[] = {
        {0, {10, 10}, kLButton, false},   {100, {12, 11}, kLButton, true},  // close in time and place
        {100, {12, 11}, kLButton, false},                                   // a third press starts over
        {500, {12, 11}, kLButton, false}, {600, {12, 11}, kLButton, false}, // too slow
        {100, {30, 30}, kLButton, false},                                   // too far
        {100, {30, 30}, kRButton, false},                                   // another button
        {100, {30, 30}, kRButton, true},
    };
    // The steps build on each other, since each click is judged against the one before it.
    // Changing or moving a row alters what the following rows mean.
    for (const Step& s : steps) {
        scope.clock().advance(platform::Millis(s.afterMs));
        control->log.clear();
        input.click(s.where, s.button);
        ASSERT_FALSE(control->log.empty());
        EXPECT_EQ((control->log[0].buttons & kDoubleClick) != 0, s.doubleClick) << s.afterMs;
        // The double-click flag travels in the same mask as the buttons, so it is masked out
        // before the button is compared.
        EXPECT_EQ(control->log[0].buttons & kMouseButtons, s.button);
    }
    frame->forget();
}

} // namespace
