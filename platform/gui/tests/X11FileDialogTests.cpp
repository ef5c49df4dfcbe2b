// The file dialog's path entry on a real X server (its own Xvfb): keys typed into the window make
// the path, a refused one comes back with its text, Escape cancels.
#include "platform/gui/X11FileDialog.h"
#include "platform/win32/MessageBox.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <chrono>
#include <cstring>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace {

// The shown window titled `title`, waiting up to 10 s.
Window waitForWindow(Display* d, const std::string& title) {
    // 500 tries with a pause of 20 ms make up the 10 s.
    for (int tries = 0; tries < 500; ++tries) {
        Window root, parent, *children = nullptr, found = 0;
        unsigned n = 0;
        XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
        for (unsigned i = 0; i < n && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes a;
            // XFetchName allocates the title, so it has to be freed for windows that do not match
            // as well.
            if (XFetchName(d, children[i], &name) && name) {
                if (title == name && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
                    found = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
        if (found) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// Sends key presses straight to the window, with no modifier state, so a key that needs Shift
// would arrive as its unshifted character.
void press(Display* d, Window w, std::vector<KeySym> keys) {
    for (KeySym k : keys) {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.window = w;
        e.xkey.display = d;
        e.xkey.keycode = XKeysymToKeycode(d, k);
        XSendEvent(d, w, False, KeyPressMask, &e);
    }
    // Xlib buffers requests, so without the flush the keys could stay in this process while the
    // test waits for their effect.
    XFlush(d);
}

TEST(X11FileDialog, TypedKeysMakeThePathAndARefusedOneComesBack) {
    testsupport::Xvfb server;
    std::string error;
    if (!server.start(error, "800x600x24")) GTEST_SKIP() << "file dialog not checked on X11: " << error;
    // A connection of the test's own, used to find the dialog's window and to send it keys from
    // outside.
    Display* viewer = XOpenDisplay(server.display().c_str());
    ASSERT_NE(viewer, nullptr);
    VSTGUI::X11FileDialogs dialogs(server.display());
    win32::ScriptedDialogs boxes;
    const std::string folder = testsupport::root() + "/picked";
    mkdir(folder.c_str(), 0755);

    char file[260] = "Untitled";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    // The list is made of pairs of label and pattern and ends with an empty string. The literal's
    // own terminator supplies that last zero.
    ofn.lpstrFilter = "Orvix NX Backup (*.oqxbackup)\0*.oqxbackup\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrInitialDir = folder.c_str();
    ofn.lpstrDefExt = "oqxbackup";
    ofn.lpstrTitle = "Save File...";
    // The call blocks until the dialog is answered, so it runs on another thread. It uses ofn and
    // file by reference, so neither may be touched before get() returns.
    auto saved = std::async(std::launch::async, [&] { return GetSaveFileNameA(&ofn); });
    Window w = waitForWindow(viewer, "Save File...");
    ASSERT_NE(w, 0u);
    // "Untitled" goes, "unit" comes.
    press(viewer, w, std::vector<KeySym>(8, XK_BackSpace));
    press(viewer, w, {XK_u, XK_n, XK_i, XK_t, XK_Return});
    ASSERT_TRUE(saved.get());
    // The typed name has no extension, so the default one is added: "unit" becomes
    // "unit.oqxbackup" in the initial folder.
    EXPECT_STREQ(file, (folder + "/unit.oqxbackup").c_str());

    // An open dialog refuses a missing file and asks again with the line as it was.
    file[0] = 0;
    ofn.lpstrTitle = "Open File...";
    ofn.Flags = OFN_FILEMUSTEXIST;
    auto opened = std::async(std::launch::async, [&] { return GetOpenFileNameA(&ofn); });
    w = waitForWindow(viewer, "Open File...");
    ASSERT_NE(w, 0u);
    press(viewer, w, {XK_x, XK_Return});
    // The refusal appears on the dialog's thread, so the test polls for it, again for up to 10 s.
    for (int tries = 0; tries < 500 && boxes.shown().empty(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(boxes.shown().empty()) << "no word of the missing file";
    EXPECT_EQ(boxes.shown().at(0).text, "x.oqxbackup\nFile not found.\nCheck the file name and try again.");
    // The window is looked up afresh, because the dialog asks again after the refusal and the
    // earlier handle may no longer be the right one.
    w = waitForWindow(viewer, "Open File...");
    press(viewer, w, {XK_Escape});
    EXPECT_FALSE(opened.get());
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    XCloseDisplay(viewer);
}

} // namespace
