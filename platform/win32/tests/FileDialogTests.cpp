// The common file dialogs: the request as the service sees it, the checks before a pick is taken
// (default extension, a file that must exist, the overwrite question), and the result in Windows'
// form, several names included.
#include "platform/win32/FileDialog.h"
#include "platform/win32/MessageBox.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

// The filter list of a backup file, two entries.
const char kFilter[] = "Orvix NX Backup (*.oqxbackup)\0*.oqxbackup\0All Files (*.*)\0*.*\0";

class FileDialogs : public testing::Test {
protected:
    void SetUp() override {
        folder = testsupport::root() + "/dialogs";
        mkdir(folder.c_str(), 0755);
        std::ofstream(folder + "/kept.oqxbackup") << "x";
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFilter = kFilter;
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file;
        ofn.nMaxFile = sizeof file;
        ofn.lpstrDefExt = "oqxbackup";
    }
    // The result up to its double NUL.
    std::string raw() const {
        std::string out;
        for (size_t i = 0; i + 1 < sizeof file && !(file[i] == 0 && file[i + 1] == 0); ++i)
            out.push_back(file[i] ? file[i] : '|');
        return out;
    }

    std::string folder;
    char file[260] = {};
    OPENFILENAMEA ofn{};
    win32::ScriptedFileDialogs picks;
    win32::ScriptedDialogs boxes;
};

TEST_F(FileDialogs, OpenAddsTheDefaultExtensionAndKeepsAskingUntilTheFileExists) {
    ofn.lpstrTitle = "Open File...";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_DONTADDTORECENT;
    picks.choose(folder + "/missing");
    picks.choose(folder + "/nowhere/kept");
    picks.choose(folder + "/kept");
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_STREQ(file, (folder + "/kept.oqxbackup").c_str());
    EXPECT_EQ(ofn.nFileOffset, folder.size() + 1);
    EXPECT_STREQ(file + ofn.nFileExtension, "oqxbackup");

    ASSERT_EQ(picks.shown().size(), 1u) << "one dialog, asked three times";
    const auto request = picks.shown()[0];
    EXPECT_FALSE(request.save);
    EXPECT_EQ(request.title, "Open File...");
    ASSERT_EQ(request.filters.size(), 2u);
    EXPECT_EQ(request.filters[0].first, "Orvix NX Backup (*.oqxbackup)");
    EXPECT_EQ(request.filters[1].second, "*.*");
    EXPECT_EQ(request.defaultExtension, "oqxbackup");
    EXPECT_EQ(picks.refusals(), (std::vector<std::string>{"file not found", "path does not exist"}));
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[0].text, "missing.oqxbackup\nFile not found.\nCheck the file name and try again.");

    // Cancelling is no failure.
    picks.cancel();
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(FileDialogs, SaveAsksBeforeReplacingAFileAndANoLeavesTheDialogOpen) {
    std::strcpy(file, "Untitled");
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_SHOWHELP;
    picks.choose(folder + "/kept");
    picks.choose(folder + "/kept");
    boxes.answer(IDNO);
    boxes.answer(IDYES);
    ASSERT_TRUE(GetSaveFileNameA(&ofn));
    EXPECT_STREQ(file, (folder + "/kept.oqxbackup").c_str());
    EXPECT_EQ(picks.shown()[0].initialName, "Untitled");
    EXPECT_TRUE(picks.shown()[0].flags & OFN_SHOWHELP);
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[0].text, "kept.oqxbackup already exists.\nDo you want to replace it?");
    EXPECT_EQ(boxes.shown()[0].style & MB_TYPEMASK, static_cast<UINT>(MB_YESNO));
    EXPECT_EQ(picks.refusals(), std::vector<std::string>{"not replaced"});

    // A new name is not asked about; a name with its own extension keeps it.
    picks.choose(folder + "/new.bak");
    ASSERT_TRUE(GetSaveFileNameA(&ofn));
    EXPECT_STREQ(file, (folder + "/new.bak").c_str());
    EXPECT_EQ(boxes.shown().size(), 2u);
}

TEST_F(FileDialogs, SeveralNamesComeAsFolderAndNamesEachNulEnded) {
    ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST;
    ofn.lpstrDefExt = nullptr;
    std::ofstream(folder + "/b001.bin") << "x";
    picks.chooseSeveral(folder, {"kept.oqxbackup", "b001.bin"});
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(raw(), folder + "|kept.oqxbackup|b001.bin");
    EXPECT_EQ(ofn.nFileOffset, folder.size() + 1);

    // One name in a multi-select dialog is a whole path, still ended by two NULs.
    std::memset(file, 'z', sizeof file);
    picks.choose(folder + "/b001.bin");
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(raw(), folder + "/b001.bin");

    // A result longer than the buffer fails and says how much it needs.
    ofn.nMaxFile = 8;
    picks.chooseSeveral(folder, {"kept.oqxbackup", "b001.bin"});
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    WORD needed;
    std::memcpy(&needed, file, sizeof needed);
    EXPECT_EQ(needed, folder.size() + 1 + 15 + 9 + 1);

    // Several names where one is allowed are refused, and a dialog without answers is cancelled.
    ofn.nMaxFile = sizeof file;
    ofn.Flags = 0;
    picks.chooseSeveral(folder, {"kept.oqxbackup", "b001.bin"});
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(picks.refusals().back(), "one file only");
}

TEST(FileDialogsHeadless, TheDefaultServicePrintsTheDialogAndCancels) {
    char file[260] = "";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = kFilter;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrTitle = "Save File...";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(GetSaveFileNameA(&ofn));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("\"Save File...\" (Orvix NX Backup (*.oqxbackup), All Files (*.*))"), std::string::npos)
        << printed;
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    ofn.lStructSize = 12;
    EXPECT_FALSE(GetSaveFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

} // namespace
