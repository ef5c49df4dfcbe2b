/*
 * Checks that a sink receives text only while installed, that a null string adds nothing to it,
 * and that the previous sink can be put back.
 */
#include "platform/win32/Debug.h"

#include <gtest/gtest.h>

#include <string>

TEST(DebugOutput, GoesToTheInstalledSinkOnly) {
    std::string seen;
    auto previous = win32::setDebugSink([&](const std::string& s) { seen += s; });
    OutputDebugStringA("ASIO modify ThreadPrio to:15\n");
    OutputDebugStringA(nullptr);
    win32::setDebugSink(previous);
    OutputDebugStringA("not seen\n");
    EXPECT_EQ(seen, "ASIO modify ThreadPrio to:15\n");
}
