/*
 * Looks up resources by a "type/name" path with findResource and by separate name and type with
 * FindResourceA, checking the bytes and how unknown names fail.
 */
#include "platform/win32/Handles.h"
#include "platform/win32/Resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Resources, ReadBackByteForByteUnderAnyLetterCase) {
    const char expected[] = "Hello\x00\x01\x02 resource bytes\n";
    // The data has a zero after "Hello", so strlen would stop at 5; sizeof counts it all, less the
    // literal's own terminator.
    const size_t expectedSize = sizeof(expected) - 1;
    for (const char* name : {"TEST/Sample.bin", "test/sample.BIN", "TeSt/SAMPLE.bin"}) {
        auto d = win32::findResource(nullptr, name);
        ASSERT_TRUE(d) << name;
        ASSERT_EQ(d.size, expectedSize) << name;
        EXPECT_EQ(std::memcmp(d.data, expected, expectedSize), 0) << name;
    }
    HRSRC r = FindResourceA(nullptr, "SAMPLE.BIN", "test");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, r), expectedSize);
    EXPECT_EQ(std::memcmp(LockResource(LoadResource(nullptr, r)), expected, expectedSize), 0);
}

TEST(Resources, UnknownNamesAreNotFound) {
    EXPECT_FALSE(win32::findResource(nullptr, "TEST/Missing.bin"));
    // A type alone or a name alone matches nothing.
    EXPECT_FALSE(win32::findResource(nullptr, "TEST"));
    EXPECT_FALSE(win32::findResource(nullptr, "Sample.bin"));
    EXPECT_EQ(FindResourceA(nullptr, "Sample.bin", "OTHER"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}
