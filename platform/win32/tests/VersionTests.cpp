/*
 * Checks file version queries and the two directory calls. Version data comes from a registration
 * made with setFileVersion, which the queries find by path until clearFileVersion removes it.
 * Reading follows the Win32 sequence: ask for the size, fetch a block of that size, then query the
 * block for the fixed information. Each test that registers a version clears it again, because the
 * registration outlasts the calls that use it.
 */
#include "platform/win32/Version.h"

#include "platform/win32/Folders.h"
#include "platform/win32/Module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Builds the string from the returned length, so it does not rely on a terminator in the buffer.
std::string programPath() {
    char path[4096];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, n);
}

} // namespace

TEST(FileVersion, AFileWithoutVersionAnswersNone) {
    // Starts non-zero so that the check below can see the call write 0, even though it fails.
    DWORD handle = 7;
    EXPECT_EQ(GetFileVersionInfoSizeA(programPath().c_str(), &handle), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(GetFileVersionInfoSizeA("/no/such/file", nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::vector<BYTE> block(256);
    // 256 bytes are supplied, but with no version there is nothing to fill them with and the call
    // fails.
    EXPECT_FALSE(GetFileVersionInfoA(programPath().c_str(), 0, DWORD(block.size()), block.data()));
}

TEST(FileVersion, ARegisteredVersionIsReadThroughTheFixedInformation) {
    const std::string path = programPath();
    win32::setFileVersion(path, win32::fixedFileInfo(10, 2, 3, 4));
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_GT(size, sizeof(VS_FIXEDFILEINFO));
    std::vector<BYTE> block(size);
    // One byte short is refused outright, with its own error code.
    EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(info->dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(info->dwProductVersionMS, 0x000A0002u);
    EXPECT_EQ(info->dwProductVersionLS, 0x00030004u);
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\ProductVersion", &value, &length));
    // A block of the right size that GetFileVersionInfoA never filled has to be told apart from a
    // real one.
    std::vector<BYTE> other(size);
    EXPECT_FALSE(VerQueryValueA(other.data(), "\\", &value, &length)) << "not a version block";

    win32::clearFileVersion(path);
    EXPECT_EQ(GetFileVersionInfoSizeA(path.c_str(), nullptr), 0u);
}

// A driver file is found the way Windows programs build its path: the system folder, then
// backslashes. The answer tells a missing file from one without a version.
TEST(FileVersion, ADriverFileUnderTheSystemFolderIsReadThroughABackslashPath) {
    char system[MAX_PATH];
    const UINT n = GetSystemDirectoryA(system, sizeof system);
    ASSERT_GT(n, 0u);
    const std::string driverPath = std::string(system, n) + "\\drivers\\oqxmidi.sys";
    EXPECT_EQ(GetFileVersionInfoSizeA(driverPath.c_str(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The same file as driverPath, spelled with forward slashes for the standard library calls
    // below.
    const std::string file = std::string(system, n) + "/drivers/oqxmidi.sys";
    // An ofstream does not create missing folders, so they have to exist first.
    std::filesystem::create_directories(std::string(system, n) + "/drivers");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next query.
    std::ofstream(file) << "driver";
    EXPECT_EQ(GetFileVersionInfoSizeA(driverPath.c_str(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND) << "the file is there, without a version";

    // Registered under the slash path and read back through the backslash path, so both spellings
    // must lead to the same entry.
    win32::setFileVersion(file, win32::fixedFileInfo(1, 0, 64, 0));
    const DWORD size = GetFileVersionInfoSizeA(driverPath.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(driverPath.c_str(), 0, size, block.data()));
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    EXPECT_EQ(static_cast<const VS_FIXEDFILEINFO*>(value)->dwFileVersionLS, 0x00400000u);
    win32::clearFileVersion(driverPath);
    EXPECT_EQ(GetFileVersionInfoSizeA(file.c_str(), nullptr), 0u) << "cleared under either separator";
}

// Both directory calls: the length without the NUL when the path fits, else the size it needs.
TEST(Directories, AnswerTheLengthOrTheSizeNeeded) {
    struct Call {
        const char* name;
        // The two calls take size and buffer in opposite orders, so small lambdas give them one
        // signature. A lambda converts to this pointer type only if it returns exactly DWORD.
        DWORD (*call)(DWORD size, LPSTR buffer);
    };
    const Call calls[] = {
        {"system", [](DWORD size, LPSTR buffer) -> DWORD { return GetSystemDirectoryA(buffer, size); }},
        {"current", [](DWORD size, LPSTR buffer) { return GetCurrentDirectoryA(size, buffer); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        // The size needed includes the NUL. For a path of 20 characters it is 21: a buffer of 20
        // gets the answer 21 and stays untouched, while a buffer of 21 gets the path and the
        // answer 20.
        const DWORD needed = c.call(0, nullptr);
        ASSERT_GT(needed, 1u);
        std::string buffer(needed + 4, 'x');
        EXPECT_EQ(c.call(needed - 1, buffer.data()), needed) << "one short";
        EXPECT_EQ(buffer[0], 'x') << "nothing copied when it does not fit";
        EXPECT_EQ(c.call(needed, buffer.data()), needed - 1);
        EXPECT_EQ(std::strlen(buffer.c_str()), needed - 1);
        // Passing c_str() stops at the NUL. The string itself still carries the x filler after it.
        EXPECT_TRUE(std::filesystem::is_directory(buffer.c_str()));
    }
    char current[4096];
    ASSERT_GT(GetCurrentDirectoryA(sizeof current, current), 0u);
    EXPECT_EQ(std::filesystem::current_path().string(), current);
    char system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
    char windows[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_WINDOWS, nullptr, SHGFP_TYPE_CURRENT, windows), S_OK);
    EXPECT_EQ(std::string(system), std::string(windows) + "/System32");
}
