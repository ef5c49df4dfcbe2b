/*
 * Checks ShellExecuteA against a scripted shell that records requests and against the desktop
 * shell with no display set. Results above 32 mean success, and lower ones are error codes.
 */
#include "platform/win32/Shell.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {
intptr_t shellOpen(const std::string& file) {
    return reinterpret_cast<intptr_t>(
        ShellExecuteA(nullptr, "open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}
} // namespace

TEST(Shell, ScriptedShellRecordsRequestsAndGivesItsAnswers) {
    win32::ScriptedShell shell;
    shell.answer(SE_ERR_NOASSOC);
    EXPECT_EQ(shellOpen("C:\\Docs\\Manual.pdf"), SE_ERR_NOASSOC);
    // The one scripted answer was used up by the first call, so this request gets the default
    // success.
    EXPECT_GT(shellOpen("https://example.invalid/support"), 32);
    auto requests = shell.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].verb, "open");
    EXPECT_EQ(requests[0].file, "C:\\Docs\\Manual.pdf");
    EXPECT_EQ(requests[1].show, SW_SHOWNORMAL);
}

TEST(Shell, HeadlessDesktopShellFindsFilesButOpensNothing) {
    // Copied into a string before unsetenv, which may invalidate the pointer from getenv.
    const char* display = std::getenv("DISPLAY");
    const std::string keep = display ? display : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const std::string doc = testsupport::root() + "/Manual.pdf";
    std::ofstream(doc) << "%PDF-1.4\n";
    std::string backslashed = doc;
    for (auto& c : backslashed)
        if (c == '/') c = '\\';

    testing::internal::CaptureStderr();
    // The backslashed path is mapped back to the real file, so the error is a missing association,
    // not a missing file.
    EXPECT_EQ(shellOpen(backslashed), SE_ERR_NOASSOC);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(doc), std::string::npos);
    EXPECT_EQ(shellOpen(testsupport::root() + "/Missing.pdf"), SE_ERR_FNF);
    EXPECT_EQ(shellOpen(""), SE_ERR_FNF);
    if (!keep.empty()) setenv("DISPLAY", keep.c_str(), 1);
}
