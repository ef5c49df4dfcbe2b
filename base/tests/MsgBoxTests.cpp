/*
 * Shows message boxes against scripted dialogs, which record each request and supply the answer,
 * so no window needs a user. A test queues its answers before it calls execute() or display(),
 * then compares the recorded style, texts and captions, or the returned result. The scripted
 * dialogs must exist before the box is shown, and their records stand in the order of the
 * showings.
 */
#include "base/MsgBox.h"

#include "platform/win32/MessageBox.h"

#include <gtest/gtest.h>

#include <memory>

using Ardent::MsgBox;
using Ardent::MsgBoxTexts;

namespace {

struct CountingHelp : Ardent::HelpCallback {
    int opened = 0;
    void openHelp() override { ++opened; }
};

} // namespace

// Button kinds 2 and 5 both give Yes/No. Icon 0 and the unknown icon 9 add no icon bits, and the
// unknown button kind 3 falls back to a lone OK. Every style also carries MB_TOPMOST.
TEST(MsgBox, StyleTextAndCaptionsOfEachKind) {
    struct Case {
        int icon, buttons;
        UINT style;
    } cases[] = {{1, 0, MB_ICONINFORMATION | MB_OK},
                 {2, 2, MB_ICONWARNING | MB_YESNO},
                 {3, 5, MB_ICONERROR | MB_YESNO},
                 {4, 6, MB_USERICON | MB_YESNOCANCEL},
                 {0, 1, MB_OKCANCEL},
                 {9, 3, MB_OK}};
    for (const Case& c : cases) {
        // A fresh script for each case, so that shown() holds just this case's box and index 0 is
        // the right one.
        win32::ScriptedDialogs dialogs;
        MsgBox box("", "Message", "Do this.", c.icon, c.buttons, false, nullptr, nullptr, nullptr);
        box.execute();
        ASSERT_EQ(dialogs.shown().size(), 1u);
        const win32::MessageBoxRequest r = dialogs.shown()[0];
        EXPECT_EQ(r.style, c.style | MB_TOPMOST) << c.icon << " " << c.buttons;
        EXPECT_EQ(r.text, "Message\n\nHint: Do this.");
        EXPECT_EQ(r.caption, " ") << "an empty caption shows a single blank";
        EXPECT_TRUE(r.checkBoxText.empty());
    }
    win32::ScriptedDialogs dialogs;
    MsgBox plain("Title", "Only the message", nullptr, 0, 0, false, nullptr, nullptr, nullptr);
    plain.execute();
    EXPECT_EQ(dialogs.shown()[0].text, "Only the message");
    EXPECT_EQ(dialogs.shown()[0].caption, "Title");
}

// Bit 0 of the result is set for Yes or OK, and 0x400 is added for the tick: OK with a tick gives
// 1 + 0x400 = 0x401, No with a tick 0x400 alone.
TEST(MsgBox, ResultsOfButtonsAndCheckBox) {
    struct Case {
        int buttons;
        int pressed;
        bool ticked;
        int32_t result;
    } cases[] = {{2, IDYES, false, 1},   {2, IDNO, false, 0},     {2, IDNO, true, 0x400},
                 {0, IDOK, true, 0x401}, {1, IDCANCEL, false, 0}, {6, IDCANCEL, true, 0x400},
                 {2, IDOK, true, 0x400} /* no such button: the box fails, the tick stays */};
    for (const Case& c : cases) {
        win32::ScriptedDialogs dialogs;
        dialogs.answer(c.pressed, c.ticked);
        MsgBox box("Q", "Text", nullptr, 1, c.buttons, true, nullptr, nullptr, nullptr);
        EXPECT_EQ(box.execute(), c.result) << c.buttons << " " << c.pressed;
        EXPECT_EQ(box.getResult(), c.result);
        EXPECT_EQ(dialogs.shown()[0].checkBoxText, "Don't show again");
    }
}

// The same box is shown twice, and the queued answers are used up in order. The second result must
// replace the first, not be merged into it, or the 1 of the Yes would survive.
TEST(MsgBox, EveryShowingAnswersForItself) {
    win32::ScriptedDialogs dialogs;
    dialogs.answer(IDYES);
    dialogs.answer(IDNO);
    MsgBox box(nullptr, "Again?", nullptr, 1, 2, false, nullptr, nullptr, nullptr);
    EXPECT_EQ(box.execute(), 1);
    EXPECT_EQ(box.execute(), 0) << "a No after a Yes is a No";
    EXPECT_EQ(box.getResult(), 0);
}

// Yes/No and Yes/No/Cancel take the first two captions for Yes and No, and the third, set
// separately, goes to Cancel. A lone OK takes the first.
TEST(MsgBox, ButtonCaptionsGoWhereTheKindAllows) {
    win32::ScriptedDialogs dialogs;
    MsgBox yesNo("C", "T", nullptr, 1, 2, false, "Use it", "Keep mine", nullptr);
    yesNo.execute();
    MsgBox yesNoCancel("C", "T", nullptr, 1, 6, false, "A", "B", nullptr);
    yesNoCancel.setThirdButtonCaption("Later");
    yesNoCancel.execute();
    MsgBox ok("C", "T", nullptr, 1, 0, false, "Fine", nullptr, nullptr);
    ok.execute();
    MsgBox okCancel("C", "T", nullptr, 1, 1, false, "Go", "Stop", nullptr);
    okCancel.execute();
    const auto shown = dialogs.shown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(win32::buttonCaption(shown[0], IDYES), "Use it");
    EXPECT_EQ(win32::buttonCaption(shown[0], IDNO), "Keep mine");
    EXPECT_EQ(win32::buttonCaption(shown[1], IDYES), "A");
    EXPECT_EQ(win32::buttonCaption(shown[1], IDNO), "B");
    EXPECT_EQ(win32::buttonCaption(shown[1], IDCANCEL), "Later");
    EXPECT_EQ(win32::buttonCaption(shown[2], IDOK), "Fine");
    EXPECT_EQ(win32::buttonCaption(shown[3], IDOK), "OK") << "an OK/Cancel box keeps its captions";
    EXPECT_EQ(win32::buttonCaption(shown[3], IDCANCEL), "Cancel");
}

TEST(MsgBox, HelpButtonTakesThePlaceOfTheCheckBox) {
    // The box is handed a plain pointer to this, so it is declared first and destroyed last.
    CountingHelp help;
    win32::ScriptedDialogs dialogs;
    dialogs.push({IDOK, false, true, nullptr});
    // A check box is asked for as well, but with a help callback given the request must carry
    // none. Pressing help once leaves the result at the 1 of OK.
    MsgBox box("C", "T", nullptr, 2, 0, true, nullptr, nullptr, &help);
    EXPECT_EQ(box.execute(), 1);
    EXPECT_EQ(help.opened, 1);
    ASSERT_TRUE(dialogs.shown()[0].help);
    EXPECT_TRUE(dialogs.shown()[0].checkBoxText.empty());
}

// A null text leaves the old "T" standing, whereas an empty hint does count: it removes "H", so
// the shown text has no "Hint:" part.
TEST(MsgBox, SettersChangeTheNextShowingAndNullTextsAreIgnored) {
    win32::ScriptedDialogs dialogs;
    MsgBox box("C", "T", "H", 1, 0, false, nullptr, nullptr, nullptr);
    box.setText(nullptr);
    box.setCaption("New");
    box.setHint("");
    box.setButtonKind(2);
    box.setIconKind(3);
    box.setCheckBox(true);
    box.display();
    const win32::MessageBoxRequest r = dialogs.shown()[0];
    EXPECT_EQ(r.text, "T");
    EXPECT_EQ(r.caption, "New");
    EXPECT_EQ(r.style, MB_TOPMOST | MB_ICONERROR | MB_YESNO);
    EXPECT_EQ(r.checkBoxText, "Don't show again");
}

TEST(MsgBox, DeletedWhileShownStaysSafe) {
    win32::ScriptedDialogs dialogs;
    auto box = std::make_unique<MsgBox>("C", "T", nullptr, 1, 2, false, nullptr, nullptr, nullptr);
    // Needed because the callback empties `box` during the call. Once execute() has returned, this
    // pointer dangles and just the returned value may be used.
    MsgBox* raw = box.get();
    // The callback runs while the dialog is up and destroys the box with its execute() still on
    // the stack. That call must nevertheless return the 1 of Yes.
    dialogs.push({IDYES, false, false, [&] {
                      EXPECT_TRUE(raw->isBusy());
                      box.reset();
                  }});
    EXPECT_EQ(raw->execute(), 1);
    EXPECT_EQ(box, nullptr);
}
