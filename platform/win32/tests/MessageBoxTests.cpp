/*
 * Shows message boxes without a screen and checks the answer, the printed text and the recorded
 * request. With no script in place a box is printed to standard error and answers with its default
 * button. While a ScriptedDialogs object lives, boxes take its answers in the order they were
 * queued and are kept for inspection. The console name used for the printed lines is shared by the
 * whole process, so the test that sets it clears it again.
 */
#include "platform/win32/MessageBox.h"

#include "platform/win32/Console.h"

#include <gtest/gtest.h>

TEST(MessageBoxes, HeadlessBoxPrintsToStandardErrorAndTakesTheDefaultButton) {
    testing::internal::CaptureStderr();
    // The second button of a Yes/No box is No, so the answer must be IDNO; without MB_DEFBUTTON2
    // the first button would be the default.
    int answer = MessageBoxA(nullptr, "already exists. Do you want to replace it?", "Orvix NX",
                             MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, IDNO);
    EXPECT_NE(printed.find("\"Orvix NX\""), std::string::npos) << printed;
    EXPECT_NE(printed.find("already exists. Do you want to replace it?"), std::string::npos);
    EXPECT_NE(printed.find("[Yes/No]"), std::string::npos);
    // No button style is given, which means a box with OK alone.
    EXPECT_EQ(MessageBoxA(nullptr, "Patch bank successfully installed.", "Orvix NX", MB_ICONINFORMATION),
              IDOK);
}

// In a program's terminal every line of a box says whose it is, a text of several lines too; no
// empty line is left under the name alone.
TEST(MessageBoxes, HeadlessBoxLinesCarryTheProgramsName) {
    win32::setConsoleName("orvix-control-center");
    testing::internal::CaptureStderr();
    MessageBoxA(nullptr, "The operation was interrupted.\n\nPlease perform it again.", "Operation Failed",
                MB_ICONERROR);
    const std::string printed = testing::internal::GetCapturedStderr();
    // Cleared before anything else is shown, or later boxes would print under this name.
    win32::setConsoleName("");
    EXPECT_EQ(
        printed,
        "orvix-control-center: message box \"Operation Failed\" (error): The operation was interrupted.\n"
        "orvix-control-center: Please perform it again. [OK] -> OK\n");
}

TEST(MessageBoxes, ScriptedBoxesAnswerInOrderAndAreRecorded) {
    win32::ScriptedDialogs dialogs;
    int helpCalls = 0;
    bool openSeen = false;
    dialogs.answer(IDYES);
    // Answers No with the check box ticked, uses the help once and runs the callback while the box
    // is open. The checks on the second box look for each of these.
    dialogs.push({IDNO, true, true, [&] { openSeen = true; }});
    dialogs.answer(IDRETRY); // not a button of an OK box: the box fails

    win32::MessageBoxRequest question;
    question.text = "Load the patch?";
    question.caption = "Orvix";
    question.style = MB_YESNO | MB_TOPMOST;
    // Only the captions change. The answers are still the ids IDYES and IDNO.
    question.buttonCaptions = {{IDYES, "Load"}, {IDNO, "Keep"}};
    question.checkBoxText = "Don't show again";
    question.help = [&] { helpCalls++; };

    auto first = win32::showMessageBox(question);
    EXPECT_EQ(first.button, IDYES);
    EXPECT_FALSE(first.checked);
    auto second = win32::showMessageBox(question);
    EXPECT_EQ(second.button, IDNO);
    EXPECT_TRUE(second.checked);
    EXPECT_TRUE(openSeen);
    EXPECT_EQ(helpCalls, 1);
    // Takes the queued IDRETRY, which an OK box does not have, and returns 0, the value for a
    // failed box.
    EXPECT_EQ(MessageBoxA(nullptr, "Fatal", "Fatal Error!", MB_OK), 0);
    // The queue is empty now, so the box falls back to its default button, the second of OK and
    // Cancel.
    EXPECT_EQ(MessageBoxA(nullptr, "Unscripted", nullptr, MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);

    auto shown = dialogs.shown();
    // All four boxes are recorded, including the one that failed and the one without a queued
    // answer.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].text, "Load the patch?");
    EXPECT_EQ(win32::buttonCaption(shown[0], IDYES), "Load");
    EXPECT_EQ(shown[2].caption, "Fatal Error!");
    EXPECT_EQ(shown[3].caption, "Error"); // the default title
    EXPECT_EQ(win32::messageBoxButtons(MB_YESNOCANCEL), (std::vector<int>{IDYES, IDNO, IDCANCEL}));
}
