/*
 * Checks the module calls against two modules: the running program, whose path is compared with
 * /proc/self/exe, and a test library loaded from ORVIX_TEST_MODULE. Both tests read paths back
 * through moduleFileName. The second follows the library from loading through export lookups to
 * its release, after which its handle is refused.
 */
#include "platform/win32/Module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <unistd.h>

namespace {
std::string moduleFileName(HMODULE m) {
    char buf[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(m, buf, sizeof buf);
    return std::string(buf, n);
}
} // namespace

TEST(Modules, TheProgramIsFoundFromItsOwnCode) {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
    ASSERT_GT(n, 0);
    const std::string self(exe, static_cast<size_t>(n));
    EXPECT_EQ(moduleFileName(nullptr), self);
    EXPECT_EQ(win32::thisModule(), GetModuleHandleA(nullptr));
    EXPECT_EQ(moduleFileName(win32::thisModule()), self);

    char tiny[8];
    // A path that does not fit returns the buffer size, and tiny keeps the first seven characters
    // and a terminator.
    EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, sizeof tiny), sizeof tiny);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(tiny), self.substr(0, sizeof tiny - 1));
}

TEST(Modules, LoadLibraryBindsExportsAndKnowsTheLibrarysPath) {
    const std::string path = ORVIX_TEST_MODULE;
    std::string windowsStyle = path;
    // Loading takes backslashes, while the path read back below has its slashes again.
    std::replace(windowsStyle.begin(), windowsStyle.end(), '/', '\\');
    HMODULE m = LoadLibraryA(windowsStyle.c_str());
    ASSERT_NE(m, nullptr);
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(m, "orvixTestModuleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    HMODULE holder = nullptr;
    // The unchanged-refcount flag adds no reference, so one FreeLibrary below is enough and the
    // second fails.
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCSTR>(answer), &holder));
    EXPECT_EQ(holder, m);
    EXPECT_NE(m, GetModuleHandleA(nullptr));
    EXPECT_EQ(moduleFileName(m), path);
    EXPECT_EQ(GetModuleHandleA("orvix test module"), m);

    EXPECT_EQ(GetProcAddress(m, "missingExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(m, "malloc"), nullptr); // imported, not its own
    EXPECT_EQ(GetProcAddress(m, reinterpret_cast<LPCSTR>(1)), nullptr);

    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_FALSE(FreeLibrary(m));
    EXPECT_EQ(LoadLibraryA("/no/such/library.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}
