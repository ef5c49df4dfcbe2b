// Setup diagnostics: the buffer checks of the audio path shown later by the editor's timer, the
// output mapping warning, the input/output configuration warnings, and the box they all use.
#include "base/MsgBox.h"
#include "editor/EPreferenceObject.h"
#include "model/Parameter.h"
#include "model/RemoteDevice.h"
#include "platform/clock/Clock.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Shell.h"
#include "plugin/CVSTEditor.h"
#include "plugin/PlugInServices.h"
#include "plugin/tests/PlugInTestHost.h"

#include <gtest/gtest.h>

using namespace plugtest;
using namespace std::chrono_literals;

namespace {

// Drives the plug-in through a recording host and checks which boxes its setup warnings raise. A
// rendered block leaves a numeric finding in the editor window, and its box appears once an open
// editor's timer ticks; the mapping and input/output warnings come at once, from a direct call or
// a parameter change. Scripted dialogs answer for the user and keep a list of what was shown, so
// they have to exist before the step that raises a box. For the buffer and input/output warnings a
// preference decides whether the box may appear.
struct Diagnostics : testing::Test {
    platform::Clock::VirtualScope clock;
    RecordingHost host;
};

// The audio path's finding for a block size and a block's frames, before and after the editor's
// timer showed it.
TEST_F(Diagnostics, BufferChecksOfTheAudioPathAreShownByTheEditorsTimer) {
    struct Case {
        VstInt32 blockSize, frames;
        int kind;
        const char* text;
    };
    // Both numbers count: a block size of 1024 is a finding when 1024 frames arrive but not when
    // 512 do, and 768 is reported as odd although its block has just 256 frames. A block size of 0
    // gives no finding.
    const Case cases[] = {
        {1024, 1024, 2,
         "Orvix NX has discovered a setup problem. The audio interface buffer size is too large. Please lower it "
         "to 512 samples or less."},
        {768, 256, 3,
         "Orvix NX has discovered a setup problem. The host is using an odd audio interface buffer size which "
         "causes communication problems. Please adjust the buffer size to any of the following sample values "
         "instead:\n64, 128, 256, 512."},
        {1024, 512, 0, nullptr},
        {512, 512, 0, nullptr},
        {0, 256, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.blockSize) + " / " + std::to_string(c.frames));
        PlugIn p;
        p.start(44100.0f, c.blockSize);
        Buffers out(6, c.frames);
        onAudioThread([&] { p.effect->processReplacing(p.effect, nullptr, out.get(), c.frames); });
        CVSTEditor* window = p->getEditorWindow();
        EXPECT_EQ(window->getDiagnosticKind(), c.kind);
        // A finding disarms the check, while a block without one leaves it armed.
        EXPECT_EQ(p->isBufferCheckArmed(), c.kind == 0);

        win32::ScriptedDialogs dialogs;
        win32::ScriptedShell shell;
        dialogs.push({IDOK, false, true, nullptr}); // the user asks for help, then closes the box
        EXPECT_EQ(p.call(effEditOpen), 1);
        // The editor's timer ticks every 20 ms of virtual time, so this step brings exactly the
        // first tick after the open.
        clock.clock().advance(20ms);
        clock.clock().settle();
        const auto shown = dialogs.shown();
        ASSERT_EQ(shown.size(), c.text ? 1u : 0u);
        // Showing the box resets the finding to 0, so later ticks have nothing left to show.
        EXPECT_EQ(window->getDiagnosticKind(), 0);
        if (!c.text) continue;
        EXPECT_EQ(shown[0].caption, "Orvix NX setup diagnostics");
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_EQ(shown[0].style & MB_ICONMASK, MB_ICONWARNING);
        EXPECT_TRUE(shown[0].checkBoxText.empty()); // the Help button takes its place
        EXPECT_EQ(shell.requests().size(), 1u);
        p.call(effEditClose);
    }
}

// The preference holds back the box, not the finding: kind 2 outlives three ticks (60 ms) unseen,
// and the first tick after the preference is turned on again shows it.
TEST_F(Diagnostics, ASilencedCheckStaysPending) {
    PlugIn p;
    p->getPreferences()->setBool("ShowLargeBufferWarning", false);
    p.start(44100.0f, 1024);
    Buffers out(6, 1024);
    onAudioThread([&] { p.effect->processReplacing(p.effect, nullptr, out.get(), 1024); });
    win32::ScriptedDialogs dialogs;
    p.call(effEditOpen);
    clock.clock().advance(60ms);
    clock.clock().settle();
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(p->getEditorWindow()->getDiagnosticKind(), 2);
    p->getPreferences()->setBool("ShowLargeBufferWarning", true);
    clock.clock().advance(20ms);
    clock.clock().settle();
    EXPECT_EQ(dialogs.shown().size(), 1u);
}

TEST_F(Diagnostics, OutputMappingDetailsNameThePartsAndTheSurround) {
    const std::string intro = "This project makes use of the optional third USB output which is currently configured "
                              "to be disabled. You might enable the third output in the Utility/Config Tab within "
                              "Orvix Control.\n\nDetails:\n";
    struct Case {
        uint32_t mask;
        bool surround;
        std::string details;
    };
    // Bit n of the mask stands for part n + 1, so bits 0, 1 and 9 read as parts 1, 2 and 10. A
    // single part takes "Part ... is", several take "Parts ... are", and the surround line follows
    // the parts or stands alone when the mask is 0.
    const Case cases[] = {
        {(1u << 0) | (1u << 1) | (1u << 9), false, "- Parts 1, 2, 10 are mapped to the 3rd USB output.\n"},
        {1u << 15, false, "- Part 16 is mapped to the 3rd USB output.\n"},
        {1u << 15, true, "- Part 16 is mapped to the 3rd USB output.\n- The global surround requires the 3rd USB output.\n"},
        {0, true, "- The global surround requires the 3rd USB output.\n"},
        // Sixteen parts do not fit one detail line of 127 characters.
        {0xFFFF, false,
         std::string("- Parts 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 are mapped to the 3rd USB output.\n")
             .substr(0, 127)},
    };
    PlugIn p;
    for (const Case& c : cases) {
        // A new script for each case starts with an empty list, so the count below covers one call
        // although the plug-in is shared.
        win32::ScriptedDialogs dialogs;
        p->showOutputMappingWarning(c.mask, c.surround);
        const auto shown = dialogs.shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, "Invalid Output Mapping");
        EXPECT_EQ(shown[0].text, "An output configuration problem in Orvix Control occurred.\n\nHint: " + intro +
                                     c.details);
        EXPECT_EQ(shown[0].style & MB_ICONMASK, MB_ICONERROR);
        EXPECT_TRUE(shown[0].checkBoxText.empty());
    }
}

TEST_F(Diagnostics, InputOutputConfigurationWarnings) {
    struct Case {
        const char* product;
        VstInt32 version;
        const char* text;
    };
    const char* unsupported = "This input/output configuration is not supported.";
    const char* notice = "About the 3 Outs / 1 Input mode\n\nThis configuration disables the Orvix' ability to act "
                         "as the system sound card.";
    // 8999 and 9000 sit on either side of the version limit. "Cubase 7" shows that text after the
    // name does not stop the match, and "cubase" at 5000 gets the notice despite its low version
    // because the match is case-sensitive.
    for (const Case& c : {Case{"Cubase", 8999, unsupported}, Case{"Cubase 7", 7000, unsupported},
                          Case{"Cubase", 9000, notice}, Case{"cubase", 5000, notice}}) {
        SCOPED_TRACE(std::string(c.product) + " " + std::to_string(c.version));
        host.product = c.product;
        host.vendorVersion = c.version;
        PlugIn p;
        // Preferences outlive a plug-in object, and each case ends with one of these switched off
        // by the tick. Without setting both again, a later case could start silenced.
        p->getPreferences()->setBool("ShowIOConfigWarning", true);
        p->getPreferences()->setBool("ShowInputWarning", true);
        p.call(effOpen);
        CParameter* io = p->getRemoteDevice()->findParameter("Global USB/Orvix Control USB IO Configuration");
        win32::ScriptedDialogs dialogs;
        dialogs.answer(IDOK, true);
        io->setPosition(0, 2, true);
        io->setPosition(0, 2, true); // no change: nothing new
        // Comparing pointers is enough here, because the cases copy the pointer held in
        // unsupported rather than a text of their own.
        const bool first = c.text == unsupported;
        auto shown = dialogs.shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, "Warning");
        EXPECT_EQ(shown[0].text.substr(0, std::strlen(c.text)), c.text);
        EXPECT_EQ(shown[0].checkBoxText, "Don't show again");
        EXPECT_EQ(shown[0].style & MB_ICONMASK, first ? MB_ICONWARNING : MB_ICONINFORMATION);
        // The tick turns off the preference of the box that was shown; the other warning keeps its
        // own.
        EXPECT_FALSE(p->getPreferences()->getBool(first ? "ShowIOConfigWarning" : "ShowInputWarning"));
        // 2, 0, 2 asks again; the silenced box gives way to the notice, which was never ticked.
        io->setPosition(0, 0, true);
        io->setPosition(0, 2, true);
        shown = dialogs.shown();
        // After an unsupported box the second change to 2 adds the notice, making two. Where the
        // notice itself came first and was ticked, nothing is left to show and the count stays at
        // one.
        ASSERT_EQ(shown.size(), first ? 2u : 1u);
        if (first) {
            EXPECT_EQ(shown[1].text.substr(0, std::strlen(notice)), notice);
        }
        io->setPosition(0, 0, true);
    }
}

TEST_F(Diagnostics, ABoxAnswersWithItsCheckBoxAndButton) {
    struct Case {
        int button;
        bool ticked;
        int32_t result;
    };
    // The result joins two answers: 0x400 for the tick and 1 for Yes, so a ticked Yes is 0x401. A
    // button value of 0 counts as not Yes but still keeps the tick.
    for (const Case& c : {Case{IDNO, true, 0x400}, Case{IDYES, true, 0x401}, Case{IDYES, false, 1}, Case{IDNO, false, 0},
                          Case{0, true, 0x400}}) {
        win32::ScriptedDialogs dialogs;
        dialogs.answer(c.button, c.ticked);
        Ardent::MsgBoxTexts box;
        box.caption = "";
        box.text = "Question";
        box.buttonKind = Ardent::MsgBoxTexts::kYesNo;
        box.checkBox = true;
        EXPECT_EQ(box.show(), c.result) << c.button << " " << c.ticked;
        EXPECT_EQ(dialogs.shown()[0].caption, " ");
    }
}

} // namespace
