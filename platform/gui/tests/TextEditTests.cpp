// The text field and its line editor, headless with scripted clicks and keys.
#include "GuiTestSupport.h"

#include "platform/gui/CTextEdit.h"
#include "platform/gui/HeadlessInput.h"
#include "platform/gui/PlatformTextEdit.h"

#include <gtest/gtest.h>

using namespace VSTGUI;
using namespace guitest;

namespace {

class TextEdits : public testing::Test {
protected:
    void SetUp() override {
        frame->setBackgroundColor(kBlueCColor);
        field = new CTextEdit(CRect(20, 20, 120, 40), &listener, 7, "old");
        field->setBackColor(kBlackCColor);
        frame->addView(field);
        behind = new RecordingControl(CRect(150, 20, 190, 60), &listener, 8);
        frame->addView(behind);
    }
    void TearDown() override { frame->forget(); }

    void type(const char* text) {
        for (const char* c = text; *c; ++c)
            input.keyDown(0, *c);
    }

    CFrame* frame = new CFrame(CRect(0, 0, 200, 100));
    RecordingListener listener;
    HeadlessInput input{*frame};
    CTextEdit* field = nullptr;
    RecordingControl* behind = nullptr;
};

TEST_F(TextEdits, ReturnCommitsTheTypedTextOnceAndIsRemembered) {
    input.click(CPoint(30, 30));
    ASSERT_TRUE(field->isEditing());
    EXPECT_EQ(field->getPlatformControl()->getText(), "old");
    input.keyDown(VKEY_BACK);
    input.keyDown(VKEY_HOME);
    type("b");
    input.keyDown(VKEY_RIGHT, 0, MODIFIER_SHIFT);
    type("X"); // replaces the selected "o"
    EXPECT_EQ(field->getPlatformControl()->getText(), "bXl");
    EXPECT_TRUE(listener.changes.empty()); // nothing is committed while typing
    input.keyDown(VKEY_RETURN);
    EXPECT_FALSE(field->isEditing());
    EXPECT_STREQ(field->getText(), "bXl");
    EXPECT_TRUE(field->wasReturnPressed());
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_EQ(listener.edits, (std::vector<std::string>{"begin 7", "end 7"}));
    EXPECT_EQ(frame->getFocusView(), nullptr);
    // The editor is gone from the frame.
    EXPECT_EQ(frame->getNbViews(), 2);
}

TEST_F(TextEdits, EscapeRestoresAndFocusLossCommits) {
    input.click(CPoint(30, 30));
    type("zz");
    input.keyDown(VKEY_ESCAPE);
    EXPECT_FALSE(field->isEditing());
    EXPECT_STREQ(field->getText(), "old");
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_FALSE(field->wasReturnPressed());

    input.click(CPoint(30, 30));
    type("!");
    input.click(CPoint(160, 30)); // another view takes the click; the editing ends with the text
    EXPECT_FALSE(field->isEditing());
    EXPECT_STREQ(field->getText(), "old!");
    EXPECT_FALSE(field->wasReturnPressed());
    ASSERT_EQ(listener.changes.size(), 2u); // the commit, then the other view's click
    EXPECT_EQ(listener.changes[0].tag, 7);
}

TEST_F(TextEdits, EditorIsDrawnOverTheFieldAndKeepsItsOwnClicks) {
    frame->idle();
    EXPECT_EQ(frame->getBackBuffer()->getPixel(60, 30), kBlackCColor);
    input.click(CPoint(30, 30));
    frame->idle();
    EXPECT_EQ(frame->getBackBuffer()->getPixel(100, 30), kWhiteCColor); // the editor's field
    // A double click inside the editor selects all instead of ending the editing.
    input.click(CPoint(60, 30));
    input.click(CPoint(60, 30));
    ASSERT_TRUE(field->isEditing());
    EXPECT_EQ(field->getPlatformControl()->getSelectionStart(), 0);
    EXPECT_EQ(field->getPlatformControl()->getSelectionEnd(), 3);
    type("new");
    input.keyDown(VKEY_RETURN);
    EXPECT_STREQ(field->getText(), "new");
}

TEST_F(TextEdits, DoubleClickStyleAndStringToValue) {
    field->setStyle(kDoubleClickStyle);
    field->setStringToValueProc([](const char* text, float& value, void*) {
        value = static_cast<float>(std::atof(text)) / 100.f;
        return true;
    });
    input.click(CPoint(30, 30));
    EXPECT_FALSE(field->isEditing()); // a single click does not open it
    input.click(CPoint(30, 30));
    ASSERT_TRUE(field->isEditing());
    input.keyDown(VKEY_END);
    input.keyDown(VKEY_BACK, 0, 0);
    input.keyDown(VKEY_BACK);
    input.keyDown(VKEY_BACK);
    type("25");
    input.keyDown(VKEY_ENTER);
    EXPECT_FLOAT_EQ(field->getValue(), 0.25f);
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_FLOAT_EQ(listener.changes[0].value, 0.25f);
}

TEST_F(TextEdits, FieldLeavingTheTreeWhileEditingTakesItsEditorAlong) {
    input.click(CPoint(30, 30));
    ASSERT_TRUE(field->isEditing());
    frame->removeView(field, true);
    EXPECT_EQ(frame->getNbViews(), 1); // only the other view remains
    EXPECT_TRUE(listener.changes.empty());
    input.keyDown(0, 'x'); // no focus view any more: nothing happens
}

} // namespace
