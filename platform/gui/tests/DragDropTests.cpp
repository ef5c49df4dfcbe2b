// Drag and drop inside a frame, headless with scripted drags: routing through containers, the drop
// operation, the release and the drag image.
#include "GuiTestSupport.h"

#include "platform/gui/HeadlessInput.h"

#include <gtest/gtest.h>

using namespace VSTGUI;
using namespace guitest;

namespace {

// The panel starts at (100, 0), so in the frame the accepting view covers (110, 10)-(150, 50) and
// the refusing one (160, 10)-(190, 50); the scripted points are chosen from these.
class DragDrop : public testing::Test {
protected:
    void SetUp() override {
        frame->setBackgroundColor(kBlackCColor);
        source = new DragSource(CRect(0, 0, 30, 30), "E3\tName");
        frame->addView(source);
        auto* panel = new CViewContainer(CRect(100, 0, 200, 100));
        frame->addView(panel);
        taker = new DropTarget(CRect(10, 10, 50, 50), true);
        panel->addView(taker);
        refuser = new DropTarget(CRect(60, 10, 90, 50), false);
        panel->addView(refuser);
    }
    void TearDown() override { frame->forget(); }

    CFrame* frame = new CFrame(CRect(0, 0, 200, 100));
    HeadlessInput input{*frame};
    ScriptedDrags drags;
    DragSource* source = nullptr;
    DropTarget* taker = nullptr;
    DropTarget* refuser = nullptr;
};

TEST_F(DragDrop, DropReachesTheAcceptingViewInItsOwnCoordinatesAndEndsTheClick) {
    CColor underImage{};
    // The script is set before the press because the whole drag runs inside the mouse move that
    // starts it. The function is called while the drag is still going on, when the image is under
    // the pointer.
    drags.drag({CPoint(120, 20), CPoint(125, 25)}, true,
               [&] { underImage = frame->getBackBuffer()->getPixel(122, 23); });
    input.mouseDown(CPoint(10, 10));
    input.mouseMoved(CPoint(15, 10));
    // Positions are counted from the panel's corner: frame (120, 20) less (100, 0) is (20, 20).
    // The text has seven characters, and the drag carries eight bytes.
    EXPECT_EQ(taker->log, (std::vector<std::string>{"enter 20,20", "move 25,25", "drop 25,25 E3\tName 8"}));
    EXPECT_EQ(source->result, kDragCopied);
    EXPECT_EQ(source->ups, 1); // the release ended the click that started the drag
    ASSERT_EQ(drags.shown().size(), 1u);
    EXPECT_EQ(drags.shown()[0].types, std::vector<long>{CDropSource::kUnicodeText});
    EXPECT_EQ(drags.shown()[0].items[0].size(), 8u);
    EXPECT_EQ(drags.shown()[0].imageWidth, 10);
    // The image followed the pointer at its offset while dragging, and is gone after.
    EXPECT_GT(underImage.green, 100);
    // Idling redraws what the image covered, so the black background is back.
    frame->idle();
    EXPECT_EQ(frame->getBackBuffer()->getPixel(122, 23), kBlackCColor);
    // The drag has already given the source its release, so this one does not reach it.
    input.mouseUp(CPoint(125, 25));
    EXPECT_EQ(source->ups, 1);
}

TEST_F(DragDrop, RefusingViewGetsNoDropAndMovingOnLeavesTheFirst) {
    // Frame (170, 20) is (70, 20) in the panel, over the refusing view: it hears of the drag but
    // gets a leave in place of a drop.
    drags.drag({CPoint(120, 20), CPoint(170, 20)});
    input.mouseDown(CPoint(10, 10));
    input.mouseMoved(CPoint(15, 10));
    EXPECT_EQ(taker->log, (std::vector<std::string>{"enter 20,20", "leave"}));
    EXPECT_EQ(refuser->log, (std::vector<std::string>{"enter 70,20", "leave"}));
    EXPECT_EQ(source->result, kDragRefused);
}

TEST_F(DragDrop, CancelledOrUnscriptedDragsDropNothing) {
    drags.drag({CPoint(120, 20)}, false);
    input.mouseDown(CPoint(10, 10));
    input.mouseMoved(CPoint(15, 10));
    EXPECT_EQ(taker->log, (std::vector<std::string>{"enter 20,20", "leave"}));
    EXPECT_EQ(source->result, kDragRefused);
    input.mouseDown(CPoint(10, 10));
    input.mouseMoved(CPoint(15, 10)); // no step left: cancelled at once
    // Still the two entries of the first drag; the source nevertheless gets a release for each of
    // the two clicks.
    EXPECT_EQ(taker->log.size(), 2u);
    EXPECT_EQ(source->ups, 2);
}

TEST_F(DragDrop, HiddenViewTakesNoDrag) {
    taker->setVisible(false);
    drags.drag({CPoint(120, 20)});
    input.mouseDown(CPoint(10, 10));
    input.mouseMoved(CPoint(15, 10));
    EXPECT_TRUE(taker->log.empty());
    EXPECT_EQ(source->result, kDragRefused);
}

} // namespace
