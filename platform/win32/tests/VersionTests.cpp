#include "platform/win32/Version.h"

#include "platform/win32/Module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string programPath() {
    char path[4096];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, n);
}

} // namespace

TEST(FileVersion, AFileWithoutVersionAnswersNone) {
    DWORD handle = 7;
    EXPECT_EQ(GetFileVersionInfoSizeA(programPath().c_str(), &handle), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(GetFileVersionInfoSizeA("/no/such/file", nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::vector<BYTE> block(256);
    EXPECT_FALSE(GetFileVersionInfoA(programPath().c_str(), 0, DWORD(block.size()), block.data()));
}

TEST(FileVersion, ARegisteredVersionIsReadThroughTheFixedInformation) {
    const std::string path = programPath();
    win32::setFileVersion(path, win32::fixedFileInfo(10, 2, 3, 4));
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_GT(size, sizeof(VS_FIXEDFILEINFO));
    std::vector<BYTE> block(size);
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
    std::vector<BYTE> other(size);
    EXPECT_FALSE(VerQueryValueA(other.data(), "\\", &value, &length)) << "not a version block";

    win32::clearFileVersion(path);
    EXPECT_EQ(GetFileVersionInfoSizeA(path.c_str(), nullptr), 0u);
}
