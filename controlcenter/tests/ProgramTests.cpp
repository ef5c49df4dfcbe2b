// The program on a real X server: its window appears centred with the same pixels as headless (the
// menu bar above the page; what its own dialogs cover is not compared), and the window manager's
// close button ends it with exit code 0.
#include "tests/support/TestSupport.h"

#include "platform/gui/CBitmap.h"
#include "tools/firmware/GeneratedPackage.h"

#include <gtest/gtest.h>

#include "tests/support/XProgram.h" // after gtest: Xlib defines None and Bool

#include <chrono>
#include <fstream>
#include <iterator>

namespace {

using namespace std::chrono_literals;

TEST(Program, ShowsItsWindowCentredOnTheDisplayAndEndsWhenClosed) {
    testsupport::XProgram program;
    std::string error;
    if (!program.startServer(error)) GTEST_SKIP() << "program not checked on X11: " << error;
    ASSERT_TRUE(firmware_package::installGenerated()); // the program needs its package
    ASSERT_TRUE(program.run(ORVIX_CONTROL_CENTER));
    // A separate process on a real server: real time, generous limits.
    const Window w = program.waitForWindow("Orvix Control Center", 30s);
    ASSERT_NE(w, 0u) << "no window appeared";
    const XWindowAttributes a = program.attributes(w);
    // The window keeps its centred place; the menu bar pushes the page down.
    EXPECT_EQ(a.x, (1024 - 686) / 2);
    EXPECT_EQ(a.y, (768 - 462) / 2);
    EXPECT_EQ(a.width, 686);
    EXPECT_EQ(a.height, 20 + 462);

    std::ifstream in(std::string(ORVIX_SOURCE_DIR) + "/controlcenter/tests/golden/window-menu-bar.png",
                     std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    VSTGUI::CBitmap golden(0, 0);
    ASSERT_TRUE(golden.loadPNG(bytes.data(), bytes.size()));
    long diff = -1;
    testsupport::pollUntil([&] { return (diff = program.differing(w, golden, true)) == 0; }, 20s);
    EXPECT_EQ(diff, 0) << "the window does not show the headless pixels";

    program.pressCloseButton(w);
    int status = 0;
    ASSERT_TRUE(program.waitForExit(status, 30s)) << "the program did not end after the close button";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
