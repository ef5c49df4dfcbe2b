/*
 * Checks the folder macros, the existence test and the creation of folder paths against the real
 * file system below the test root. Expected folders come from the shell folder call itself, so the
 * tests hold wherever those folders lie. Several outputs start as "stale", which shows that a call
 * really sets them, on failure too where the table expects an empty string.
 */
#include "base/Paths.h"

#include "platform/win32/Folders.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in a function
// that returns one. After a failure the caller still gets what the buffer holds, which starts
// zeroed.
std::string shellFolder(int csidl) {
    char path[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK) << csidl;
    return path;
}

// Runs in a folder of the test's root, restoring the working folder afterwards.
struct InFolder {
    // `previous` is taken in the initialiser, before the body changes the folder. The working
    // folder belongs to the whole process, so other threads see the change too.
    explicit InFolder(const std::string& dir) : previous(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(previous); }
    fs::path previous;
};

} // namespace

TEST(FolderMacros, EveryNameOfTheTableNamesItsShellFolder) {
    struct Case {
        const char* name;
        int csidl;
    };
    const Case cases[] = {
        {"DOCUMENTS", CSIDL_PERSONAL},
        {"DESKTOP", CSIDL_DESKTOPDIRECTORY},
        {"APPDATA", CSIDL_APPDATA},
        {"COMMON_APPDATA", CSIDL_COMMON_APPDATA},
        {"COMMON_DOCUMENTS", CSIDL_COMMON_DOCUMENTS},
        {"PROGRAMS", CSIDL_PROGRAM_FILES},
        {"SYSTEM", CSIDL_WINDOWS},
    };
    for (const auto& c : cases) {
        std::string folder = "stale";
        ASSERT_TRUE(Ardent::getSpecialFolderPath(folder, c.name)) << c.name;
        // Without this, a folder missing on both sides would compare equal as two empty strings.
        EXPECT_FALSE(folder.empty()) << c.name;
        EXPECT_EQ(folder, shellFolder(c.csidl)) << c.name;
    }
    std::string folder;
    // Names must match as a whole: neither the shortened PROGRAM nor the lengthened APPDATAX is
    // taken, nor a blank in place of the underscore.
    for (const char* unknown : {"", "PROGRAM", "APPDATAX", "LOCAL_APPDATA", "common appdata"})
        EXPECT_FALSE(Ardent::getSpecialFolderPath(folder, unknown)) << unknown;
}

// Letter case does not matter and backslashes become slashes, with or without a macro. A macro
// further in stays as text, while an unknown, empty or unclosed one at the start fails and leaves
// the output empty.
TEST(FolderMacros, ExpandsOnlyALeadingKnownMacro) {
    const std::string appData = shellFolder(CSIDL_APPDATA);
    const std::string programs = shellFolder(CSIDL_PROGRAM_FILES);
    struct Case {
        std::string path;
        bool ok;
        std::string expanded;
    };
    const Case cases[] = {
        {"{APPDATA}", true, appData},
        {"{appdata}", true, appData},
        {"{AppData}/Ardent Derad\\Orvix NX\\", true, appData + "/Ardent Derad/Orvix NX/"},
        {"{PROGRAMS}/Ardent Derad/Orvix NX/Common/firmware.bin", true,
         programs + "/Ardent Derad/Orvix NX/Common/firmware.bin"},
        {"/opt/{APPDATA}/x", true, "/opt/{APPDATA}/x"},
        {"relative\\path", true, "relative/path"},
        {"{APPDATA}/{PROGRAMS}", true, appData + "/{PROGRAMS}"},
        {"{UNKNOWN}/x", false, ""},
        {"{}/x", false, ""},
        {"{APPDATA", false, ""},
        {"{APPDATA/x", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(Ardent::expandFolderMacros(out, c.path), c.ok) << c.path;
        EXPECT_EQ(out, c.expanded) << c.path;
    }
}

TEST(FolderMacros, LengthLimitIsTheSystemsNotTheOldBuffer) {
    std::string out;
    // Well beyond the 260 characters of the Windows form.
    const std::string longPath = "/" + std::string(600, 'a');
    EXPECT_TRUE(Ardent::expandFolderMacros(out, longPath));
    EXPECT_EQ(out, longPath);
    // The slash and kMaxExpandedPath - 2 letters make kMaxExpandedPath - 1 characters, the longest
    // path accepted; one more is refused.
    const std::string justFits = "/" + std::string(Ardent::kMaxExpandedPath - 2, 'a');
    EXPECT_TRUE(Ardent::expandFolderMacros(out, justFits));
    EXPECT_FALSE(Ardent::expandFolderMacros(out, justFits + "a"));
    // The limit applies to the result, folder included.
    const std::string appData = shellFolder(CSIDL_APPDATA);
    // Sized so that folder and tail together come to kMaxExpandedPath - 1. One more "b" is then
    // too long, while dropping a letter before adding it restores the limit. The subtraction needs
    // a folder shorter than the limit.
    const std::string tail(Ardent::kMaxExpandedPath - 1 - appData.size(), 'b');
    EXPECT_FALSE(Ardent::expandFolderMacros(out, "{APPDATA}" + tail + "b"));
    EXPECT_TRUE(Ardent::expandFolderMacros(out, "{APPDATA}" + tail.substr(1) + "b"));
}

TEST(FileExists, NeedsAKnownMacroAndAnExistingPath) {
    const std::string root = testsupport::root();
    std::ofstream(root + "/file.txt") << "x";
    EXPECT_TRUE(Ardent::fileExists(root + "/file.txt"));
    EXPECT_TRUE(Ardent::fileExists(root));
    EXPECT_FALSE(Ardent::fileExists(root + "/missing.txt"));
    EXPECT_FALSE(Ardent::fileExists(""));

    // A literal folder named like an unknown macro is still not found through it.
    fs::create_directories(root + "/{NOPE}/inside");
    InFolder here(root);
    // Proves that the relative path does exist, so the refusals below come from the unknown macro
    // and not from a missing folder.
    EXPECT_TRUE(fs::exists("{NOPE}/inside"));
    EXPECT_FALSE(Ardent::fileExists("{NOPE}/inside"));
    EXPECT_FALSE(Ardent::fileExists("{NOPE}"));
}

TEST(CreateDirectoryPath, CreatesEveryMissingLevel) {
    const std::string root = testsupport::root();
    // Existing: true, nothing touched.
    fs::create_directories(root + "/have");
    // Making an entry inside a folder changes its write time, so this is compared before a/b/c is
    // created in it.
    const auto before = fs::last_write_time(root + "/have");
    EXPECT_TRUE(Ardent::createDirectoryPath(root + "/have"));
    EXPECT_EQ(fs::last_write_time(root + "/have"), before);
    EXPECT_TRUE(fs::is_empty(root + "/have"));

    EXPECT_TRUE(Ardent::createDirectoryPath(root + "/have/a/b/c"));
    EXPECT_TRUE(fs::is_directory(root + "/have/a/b/c"));

    // Doubled and trailing separators, either kind.
    EXPECT_TRUE(Ardent::createDirectoryPath(root + "//x\\\\y/"));
    EXPECT_TRUE(fs::is_directory(root + "/x/y"));

    // Through a macro.
    EXPECT_TRUE(Ardent::createDirectoryPath("{COMMON_APPDATA}/Ardent Derad/Orvix NX/Common/"));
    EXPECT_TRUE(fs::is_directory(shellFolder(CSIDL_COMMON_APPDATA) + "/Ardent Derad/Orvix NX/Common"));

    // Relative paths are made below the working folder.
    {
        // In a block of its own, so that the old working folder is back before the result is
        // looked up from the root.
        InFolder here(root);
        EXPECT_TRUE(Ardent::createDirectoryPath("rel/one"));
    }
    EXPECT_TRUE(fs::is_directory(root + "/rel/one"));
}

TEST(CreateDirectoryPath, FailsWhenALevelCannotBeMade) {
    const std::string root = testsupport::root();
    // A plain file where a folder is needed: the level below it cannot be made.
    std::ofstream(root + "/plain") << "x";
    EXPECT_FALSE(Ardent::createDirectoryPath(root + "/plain/sub"));
    EXPECT_FALSE(fs::exists(root + "/plain/sub"));
    EXPECT_FALSE(Ardent::createDirectoryPath("{UNKNOWN}/x"));
    EXPECT_FALSE(Ardent::createDirectoryPath(""));
}
