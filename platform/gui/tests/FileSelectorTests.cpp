// The file selector headless: scripted answers arrive at the frame's next idle through the end
// message; a save selector asks before naming a file that exists.
#include "GuiTestSupport.h"

#include "platform/gui/CNewFileSelector.h"
#include "platform/win32/MessageBox.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace VSTGUI;
using namespace guitest;

namespace {

class Delegate : public CBaseObject {
public:
    CMessageResult notify(CBaseObject* sender, const char* message) override {
        auto* selector = dynamic_cast<CNewFileSelector*>(sender);
        // Returning kMessageUnknown leaves answers untouched, so only an end message from a
        // selector adds an entry.
        if (!selector || message != CNewFileSelector::kSelectEndMessage) return kMessageUnknown;
        std::vector<std::string> files;
        for (long i = 0; i < selector->getNumSelectedFiles(); ++i)
            files.push_back(selector->getSelectedFile(i));
        // A selector with no files still appends an empty list, so the size of answers counts the
        // replies and an empty entry stands for a cancelled or refused one.
        answers.push_back(files);
        return kMessageNotified;
    }
    std::vector<std::vector<std::string>> answers;
};

class FileSelectors : public testing::Test {
protected:
    void TearDown() override {
        // A test may have released the frame itself and set the pointer to null. The delegate goes
        // last, so it is still there for whatever the frame does while it is torn down.
        if (frame) frame->forget();
        delegate->forget();
    }
    // Runs a save selector and lets it go, as its users do.
    void runSave() {
        CNewFileSelector* s = CNewFileSelector::create(frame, CNewFileSelector::kSelectSaveFile);
        s->setTitle("Save empty library as...");
        s->addFileExtension(CFileExtension("Orvix NX Patch Libraries", "mid"));
        s->setDefaultExtension(CFileExtension("Orvix NX Patch Libraries", "mid"));
        s->setInitialDirectory(dir.path().c_str());
        s->setDefaultSaveName("New Library.mid");
        EXPECT_TRUE(s->run(delegate));
        // The caller's reference is given up before the answer has arrived. The tests still get
        // their answer at the next idle, so a selector that is running must not depend on this
        // reference.
        s->forget();
    }
    struct {
        std::string path() const { return testsupport::root(); }
    } dir;
    CFrame* frame = new CFrame(CRect(0, 0, 50, 50));
    Delegate* delegate = new Delegate;
    ScriptedFileSelectors script;
};

TEST_F(FileSelectors, AnswerComesAtTheNextIdleWithTheDefaultExtension) {
    // Answers are scripted up front and used in order: the first runSave gets this path, the
    // second gets the cancel. The path has no extension, so "/Mine" has to come back as
    // "/Mine.mid".
    script.choose(dir.path() + "/Mine");
    script.cancel();
    runSave();
    EXPECT_TRUE(delegate->answers.empty()); // later, not inside run
    frame->idle();
    ASSERT_EQ(delegate->answers.size(), 1u);
    EXPECT_EQ(delegate->answers[0], std::vector<std::string>{dir.path() + "/Mine.mid"});
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(script.shown()[0].title, "Save empty library as...");
    EXPECT_EQ(script.shown()[0].initialDirectory, dir.path());
    EXPECT_EQ(script.shown()[0].defaultSaveName, "New Library.mid");
    EXPECT_EQ(script.shown()[0].defaultExtension, "mid");
    ASSERT_EQ(script.shown()[0].extensions.size(), 1u);
    EXPECT_STREQ(script.shown()[0].extensions[0].getDescription(), "Orvix NX Patch Libraries");

    runSave(); // cancelled
    frame->idle();
    ASSERT_EQ(delegate->answers.size(), 2u);
    EXPECT_TRUE(delegate->answers[1].empty());
    frame->idle();
    EXPECT_EQ(delegate->answers.size(), 2u); // each answer once
}

TEST_F(FileSelectors, ExistingFileIsNamedOnlyWhenTheUserAgreesToReplaceIt) {
    const std::string taken = dir.path() + "/Taken.mid";
    // The temporary stream is destroyed at the end of this statement, which closes the file, so it
    // exists on disk before the first selector runs.
    std::ofstream(taken) << "keep";
    win32::ScriptedDialogs dialogs;
    // The No belongs to the first run and gives an empty answer; the Yes belongs to the second and
    // lets the path through.
    dialogs.answer(IDNO);
    dialogs.answer(IDYES);
    script.choose(taken);
    script.choose(dir.path() + "/Taken"); // the same file once its extension is added
    runSave();
    frame->idle();
    runSave();
    frame->idle();
    ASSERT_EQ(delegate->answers.size(), 2u);
    EXPECT_TRUE(delegate->answers[0].empty());
    EXPECT_EQ(delegate->answers[1], std::vector<std::string>{taken});
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[0].text, "Taken.mid already exists.\nDo you want to replace it?");
    // The mask cuts the default-button bits out of the style, so the check does not depend on the
    // buttons or icon combined with them.
    EXPECT_EQ(dialogs.shown()[0].style & MB_DEFMASK, MB_DEFBUTTON2); // No unless told otherwise
}

TEST_F(FileSelectors, FrameGoingFirstTellsNobodyAndWithoutFrameNothingRuns) {
    script.choose(dir.path() + "/Gone");
    // No idle follows, so the answer is still pending when the frame goes.
    runSave();
    frame->forget();
    // Without this, TearDown would release the frame a second time.
    frame = nullptr;
    EXPECT_TRUE(delegate->answers.empty());
    CNewFileSelector* s = CNewFileSelector::create(nullptr, CNewFileSelector::kSelectSaveFile);
    EXPECT_FALSE(s->run(delegate));
    // A selector that refused to run still belongs to its creator and has to be released.
    s->forget();
}

} // namespace
