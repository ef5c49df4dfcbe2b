/*
 * Asks for the Windows special folders by number and checks the host directories they map to,
 * first under the test root and then under a home directory with XDG settings. Both tests go
 * through one helper that turns a failed call into an empty string. The second test steers the
 * lookup through environment variables, which belong to the whole process, so it puts HOME and
 * ORVIX_ROOT back at its end.
 */
#include "platform/win32/Folders.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {
// The buffer starts with a marker: a call that reports success without writing a path returns
// "unchanged" and fails the comparisons.
std::string folder(int csidl) {
    char path[MAX_PATH] = "unchanged";
    return SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK ? path : "";
}
} // namespace

TEST(SpecialFolders, EveryFolderIsDistinctExistsAndLiesUnderTheRoot) {
    const std::string root = testsupport::root();
    std::set<std::string> seen;
    for (int csidl :
         {CSIDL_PERSONAL, CSIDL_DESKTOPDIRECTORY, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_COMMON_APPDATA,
          CSIDL_COMMON_DOCUMENTS, CSIDL_WINDOWS, CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILES_COMMON}) {
        const std::string p = folder(csidl | CSIDL_FLAG_CREATE);
        ASSERT_FALSE(p.empty()) << csidl;
        // The slash is part of the comparison, so a sibling whose name merely begins like the root
        // does not pass.
        EXPECT_EQ(p.compare(0, root.size() + 1, root + "/"), 0) << p;
        EXPECT_TRUE(fs::is_directory(p)) << p;
        // insert reports false for a path already in the set, which catches two numbers sharing a
        // folder.
        EXPECT_TRUE(seen.insert(p).second) << p;
        char special[MAX_PATH];
        ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, special, csidl, FALSE));
        EXPECT_EQ(special, p);
    }
    EXPECT_EQ(folder(CSIDL_PROGRAM_FILES_COMMON).rfind(folder(CSIDL_PROGRAM_FILES) + "/", 0), 0u);
    char path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x7F, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, nullptr), E_INVALIDARG);
}

TEST(SpecialFolders, XdgUserFoldersCountOnlyWithoutAnExplicitRoot) {
    const std::string root = testsupport::root();
    const std::string home = root + "/home";
    fs::create_directories(home + "/.config");
    std::ofstream(home + "/.config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                    << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                    << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    const char* savedHome = std::getenv("HOME");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    const std::string keepHome = savedHome ? savedHome : "";
    setenv("HOME", home.c_str(), 1);
    // Without this variable the settings are looked for in .config under HOME, where the file was
    // just written. XDG_DOCUMENTS_DIR has to go too, since it outranks the file, as the last check
    // shows.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");

    EXPECT_EQ(folder(CSIDL_PERSONAL), root + "/user/Documents"); // ORVIX_ROOT given: stays inside
    unsetenv("ORVIX_ROOT");
    EXPECT_EQ(folder(CSIDL_PERSONAL), home + "/Dokumente");
    EXPECT_EQ(folder(CSIDL_DESKTOPDIRECTORY), home + "/Schreibtisch");
    EXPECT_EQ(folder(CSIDL_APPDATA), home + "/.local/share/orvix/user/AppData/Roaming");
    setenv("XDG_DOCUMENTS_DIR", (home + "/Elsewhere").c_str(), 1);
    EXPECT_EQ(folder(CSIDL_PERSONAL), home + "/Elsewhere");

    unsetenv("XDG_DOCUMENTS_DIR");
    setenv("ORVIX_ROOT", root.c_str(), 1);
    setenv("HOME", keepHome.c_str(), 1);
}
