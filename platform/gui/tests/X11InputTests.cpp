// The pieces that take the user's input on a real X server: choosing from a pop-up by clicking and
// by keys, typing into a text field, dragging between two views and the save window. Each test
// starts its own Xvfb; events are sent as a user's would arrive.
#include "GuiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

#include "platform/gui/CNewFileSelector.h"
#include "platform/gui/COptionMenu.h"
#include "platform/gui/CTextEdit.h"
#include "platform/gui/HeadlessInput.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <chrono>
#include <thread>

using namespace VSTGUI;
using namespace guitest;

namespace {

// Starts a server for each test and offers helpers that build and send pointer and key events. The
// fixture owns the frame made by openFrame(), so tests do not release it themselves.
class X11Input : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        if (!server_.start(error, "640x480x24")) GTEST_SKIP() << "X11 input not checked: " << error;
        viewer_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(viewer_, nullptr);
        config_.display = server_.display();
        config_.title = "input test";
    }
    // Runs after a skipped SetUp as well, when both pointers are still null.
    void TearDown() override {
        if (frame_) frame_->forget();
        if (viewer_) XCloseDisplay(viewer_);
    }

    CFrame* openFrame(long w = 300, long h = 200) {
        frame_ = new CFrame(CRect(0, 0, w, h));
        EXPECT_TRUE(frame_->open(nullptr, PlatformType::kX11, &config_));
        // Lets the new window settle and paint before a test sends it events.
        frame_->idle();
        return frame_;
    }
    Window frameWindow() const {
        return static_cast<Window>(reinterpret_cast<uintptr_t>(frame_->getSystemWindow()));
    }

    // A negative root position means "same as in the window", which is right for a frame at the
    // screen's top-left corner. A pop-up lies elsewhere, so its callers pass the screen position
    // as well.
    void button(Display* d, Window w, int type, int x, int y, unsigned state = 0, int rootX = -1,
                int rootY = -1) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = d;
        e.xbutton.window = w;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.x_root = rootX < 0 ? x : rootX;
        e.xbutton.y_root = rootY < 0 ? y : rootY;
        e.xbutton.button = Button1;
        e.xbutton.state = state;
        // With an empty mask the server delivers the event to the client that created the window,
        // whatever events it selected. The request stays in Xlib's buffer until the caller flushes
        // or syncs.
        XSendEvent(d, w, False, NoEventMask, &e);
    }
    void motion(Display* d, Window w, int x, int y, unsigned state, int rootX = -1, int rootY = -1) {
        XEvent e{};
        e.xmotion.type = MotionNotify;
        e.xmotion.display = d;
        e.xmotion.window = w;
        e.xmotion.x = x;
        e.xmotion.y = y;
        e.xmotion.x_root = rootX < 0 ? x : rootX;
        e.xmotion.y_root = rootY < 0 ? y : rootY;
        e.xmotion.state = state;
        XSendEvent(d, w, False, NoEventMask, &e);
    }
    void key(Display* d, Window w, KeySym sym, unsigned state = 0) {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.display = d;
        e.xkey.window = w;
        // The key code names only the physical key. Whether a letter arrives as upper or lower
        // case is decided by the state, as with Shift and "i" below.
        e.xkey.keycode = XKeysymToKeycode(d, sym);
        e.xkey.state = state;
        XSendEvent(d, w, False, NoEventMask, &e);
    }

    // A mapped top-level window of the display whose pick answers true; 0 after 10 s of waiting.
    template <class Pick> Window waitForWindow(Display* d, Pick pick) {
        for (int tries = 0; tries < 500; ++tries) {
            Window root, parent, *children = nullptr;
            unsigned n = 0;
            XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
            Window found = 0;
            for (unsigned i = 0; i < n && !found; ++i) {
                XWindowAttributes a;
                // The attributes are read first because pick receives them, so pick is not called
                // for a window whose attributes could not be had.
                if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
                    pick(children[i], a))
                    found = children[i];
            }
            if (children) XFree(children);
            if (found) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    testsupport::Xvfb server_;
    Display* viewer_ = nullptr;
    X11FrameConfig config_;
    CFrame* frame_ = nullptr;
};

TEST_F(X11Input, PopupEntryIsChosenByPointerAndClick) {
    CFrame* frame = openFrame();
    RecordingListener listener;
    auto* menu = new COptionMenu(CRect(10, 10, 110, 30), &listener, 1);
    menu->addEntry("First");
    menu->addEntry("Second");
    menu->addEntry("Third");
    frame->addView(menu);
    frame->idle();
    const std::string display = server_.display();
    // The pop-up is answered while click() is still running on the main thread, so the user's part
    // needs a thread. It opens a connection of its own instead of sharing viewer_ between threads.
    std::thread user([&] {
        Display* d = XOpenDisplay(display.c_str());
        Window popup =
            waitForWindow(d, [](Window, const XWindowAttributes& a) { return a.override_redirect; });
        XWindowAttributes a;
        XGetWindowAttributes(d, popup, &a);
        // The third entry's row, in screen coordinates.
        const int x = a.x + 30, y = a.y + 4 + 2 * 18 + 9;
        motion(d, popup, 30, y - a.y, 0, x, y);
        button(d, popup, ButtonPress, 30, y - a.y, 0, x, y);
        XFlush(d);
        XCloseDisplay(d);
    });
    HeadlessInput input(*frame);
    input.click(CPoint(20, 20));
    user.join();
    long index = -1;
    EXPECT_EQ(menu->getLastItemMenu(index), menu);
    // The index counts from 0, so the third entry is 2, and the control's value is the same
    // number.
    EXPECT_EQ(index, 2);
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_EQ(listener.changes[0].value, 2.f);
}

TEST_F(X11Input, PopupEntryIsChosenByKeysSkippingWhatCannotBeChosen) {
    CFrame* frame = openFrame();
    RecordingListener listener;
    auto* menu = new COptionMenu(CRect(10, 10, 110, 30), &listener, 1);
    menu->addEntry("First");
    menu->addEntry("Second", -1, CMenuItem::kDisabled);
    menu->addEntry("Third");
    frame->addView(menu);
    frame->idle();
    const std::string display = server_.display();
    auto user = [&](std::vector<KeySym> keys) {
        // The keys and the display name are captured by value, because the thread goes on after
        // this lambda has returned and its parameter is gone.
        return std::thread([this, display, keys] {
            Display* d = XOpenDisplay(display.c_str());
            Window popup =
                waitForWindow(d, [](Window, const XWindowAttributes& a) { return a.override_redirect; });
            for (KeySym k : keys)
                key(d, popup, k);
            XFlush(d);
            XCloseDisplay(d);
        });
    };
    HeadlessInput input(*frame);
    // Two steps down and Return choose "Third", since the disabled "Second" is passed over. It
    // still counts in the numbering, so the index is 2 and not 1.
    std::thread first = user({XK_Down, XK_Down, XK_Return});
    input.click(CPoint(20, 20));
    first.join();
    long index = -1;
    EXPECT_EQ(menu->getLastItemMenu(index), menu);
    EXPECT_EQ(index, 2);
    ASSERT_EQ(listener.changes.size(), 1u);
    // Escape closes it without a choice.
    std::thread second = user({XK_Up, XK_Escape});
    // Still inside the menu, but 40 pixels from the first click, too far away for the two to be
    // taken as a double click.
    input.click(CPoint(60, 20));
    second.join();
    EXPECT_EQ(listener.changes.size(), 1u);
}

TEST_F(X11Input, TypingIntoATextFieldCommitsOnReturn) {
    CFrame* frame = openFrame();
    RecordingListener listener;
    auto* field = new CTextEdit(CRect(20, 20, 200, 40), &listener, 5, "");
    frame->addView(field);
    const Window w = frameWindow();
    // The press gives the field the editing focus, so it has to be queued ahead of the keys.
    // Nothing is handled until the loop below calls idle().
    button(viewer_, w, ButtonPress, 30, 30);
    button(viewer_, w, ButtonRelease, 30, 30, Button1Mask);
    key(viewer_, w, XK_h);
    key(viewer_, w, XK_i, ShiftMask);
    key(viewer_, w, XK_Return);
    XSync(viewer_, False);
    // Handles the queued events until the text is committed, or gives up after 200 rounds of 10
    // ms, about 2 s.
    for (int tries = 0; tries < 200 && listener.changes.empty(); ++tries) {
        frame->idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_STREQ(field->getText(), "hI");
    EXPECT_TRUE(field->wasReturnPressed());
    EXPECT_FALSE(field->isEditing());
    // The listener hears of the commit once, not of each typed character.
    EXPECT_EQ(listener.changes.size(), 1u);
}

TEST_F(X11Input, DragBetweenTwoViewsUnderAPointerGrab) {
    CFrame* frame = openFrame();
    auto* source = new DragSource(CRect(0, 0, 40, 40), "line");
    auto* target = new DropTarget(CRect(100, 100, 160, 160), true);
    frame->addView(source);
    frame->addView(target);
    frame->idle();
    const Window w = frameWindow();
    button(viewer_, w, ButtonPress, 10, 10);
    motion(viewer_, w, 20, 12, Button1Mask); // starts the drag
    motion(viewer_, w, 110, 120, Button1Mask);
    motion(viewer_, w, 120, 130, Button1Mask);
    // The release is queued before the drag has even begun, so the drag must find its end in the
    // events already waiting.
    button(viewer_, w, ButtonRelease, 120, 130, Button1Mask);
    XSync(viewer_, False);
    // Waits for the source's release instead of the drop, because it is the last thing expected to
    // happen.
    for (int tries = 0; tries < 200 && source->ups == 0; ++tries) {
        frame->idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(target->log.empty());
    // Movements that queued up while the drag ran are taken as one.
    EXPECT_EQ(target->log.front().rfind("enter ", 0), 0u);
    EXPECT_EQ(target->log.back(), "drop 120,130 line 5");
    EXPECT_EQ(source->result, kDragCopied);
    EXPECT_EQ(source->ups, 1);
}

// Receives the selector's end message and keeps the chosen path. done is set apart from path, so a
// window closed without a file can be told from one that is still open.
class SaveDelegate : public CBaseObject {
public:
    CMessageResult notify(CBaseObject* sender, const char* message) override {
        auto* s = dynamic_cast<CNewFileSelector*>(sender);
        // The message is compared by address, so only the selector's own constant matches and not
        // a copy of its text.
        if (!s || message != CNewFileSelector::kSelectEndMessage) return kMessageUnknown;
        done = true;
        if (s->getNumSelectedFiles() == 1) path = s->getSelectedFile(0);
        return kMessageNotified;
    }
    bool done = false;
    std::string path;
};

TEST_F(X11Input, SaveWindowNamesTheTypedFile) {
    CFrame* frame = openFrame();
    auto* delegate = new SaveDelegate;
    CNewFileSelector* selector = CNewFileSelector::create(frame, CNewFileSelector::kSelectSaveFile);
    selector->setTitle("Save empty library as...");
    selector->setInitialDirectory(testsupport::root().c_str());
    selector->setDefaultSaveName("New Library.mid");
    selector->setDefaultExtension(CFileExtension("Orvix NX Patch Libraries", "mid"));
    // run() returns while the window is still open, and the answer comes later through notify(),
    // out of frame->idle(). That is why this test needs no second thread.
    ASSERT_TRUE(selector->run(delegate));
    // Gives up only the test's own reference. The open window has to keep the selector alive until
    // the end message is sent.
    selector->forget();
    frame->idle();
    Window saveWindow = waitForWindow(viewer_, [&](Window candidate, const XWindowAttributes&) {
        char* name = nullptr;
        bool match =
            XFetchName(viewer_, candidate, &name) && name && std::string(name) == "Save empty library as...";
        // XFetchName allocates the title, so it is freed whether it matches or not.
        if (name) XFree(name);
        return match;
    });
    ASSERT_NE(saveWindow, 0u);
    // The default name is selected: typing replaces it.
    key(viewer_, saveWindow, XK_m);
    key(viewer_, saveWindow, XK_y);
    key(viewer_, saveWindow, XK_Return);
    XSync(viewer_, False);
    // Keeps the frame's events going for up to 300 rounds of 10 ms, about 3 s, until the delegate
    // has been told.
    for (int tries = 0; tries < 300 && !delegate->done; ++tries) {
        frame->idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(delegate->done);
    // "my" is typed without an extension, so the default "mid" is added and the name is joined to
    // the initial directory.
    EXPECT_EQ(delegate->path, testsupport::root() + "/my.mid");
    delegate->forget();
}

} // namespace
