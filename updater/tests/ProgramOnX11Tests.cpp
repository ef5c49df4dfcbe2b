// The reflash program as a process: on a real X server its dialog is a window with the headless
// pixels, and a click on Finish ends the program with 0; without a display it says its statuses
// and ends by itself. Without a firmware package the run ends at once with Finish shown; headless
// the program says where the package belongs and ends with 1.
#include "tests/support/TestSupport.h"

#include "platform/gui/CBitmap.h"

#include <gtest/gtest.h>

#include "tests/support/XProgram.h" // after gtest: Xlib defines None and Bool

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>

namespace {

using namespace std::chrono_literals;

TEST(ReflashOnX11, ShowsTheHeadlessPixelsAndAClickOnFinishEndsItWith0) {
    testsupport::XProgram program;
    std::string error;
    if (!program.startServer(error)) GTEST_SKIP() << "program not checked on X11: " << error;
    ASSERT_TRUE(program.run(ORVIX_REFLASH));
    // A separate process on a real server: real time, generous limits.
    const Window top = program.waitForWindow("Orvix NX Firmware Updater", 30s);
    ASSERT_NE(top, 0u) << "no window appeared";
    const XWindowAttributes a = program.attributes(top);
    EXPECT_EQ(a.width, 500);
    EXPECT_EQ(a.height, 192);
    EXPECT_EQ(a.x, (1024 - 506) / 2 + 3) << "centred with its frame";

    std::ifstream in(std::string(ORVIX_SOURCE_DIR) + "/updater/tests/golden/no-package.png", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    VSTGUI::CBitmap golden(0, 0);
    ASSERT_TRUE(golden.loadPNG(bytes.data(), bytes.size()));
    long diff = -1;
    testsupport::pollUntil([&] { return (diff = program.differing(top, golden)) == 0; }, 20s);
    EXPECT_EQ(diff, 0) << "the window does not show the headless pixels";

    // The dialog's frame is the first child of the top-level window.
    const Window frame = program.firstChild(top);
    ASSERT_NE(frame, 0u);
    program.click(frame, 450, 165); // Finish
    int status = 0;
    ASSERT_TRUE(program.waitForExit(status, 30s)) << "the program did not end after the click on Finish";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ReflashHeadless, WithoutAPackageSaysWhereItBelongsAndEndsWith1) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t child = fork();
    if (child == 0) {
        unsetenv("DISPLAY");
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execl(ORVIX_REFLASH, ORVIX_REFLASH, static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    close(err[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(said.rfind("reflash: firmware package ", 0), 0u) << said;
    EXPECT_NE(said.find("firmware.bin: No such file or directory\n"), std::string::npos) << said;
}

} // namespace
