// The X11 back end against a real X server: each test starts its own Xvfb on a free display.
#include "GuiTestSupport.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace VSTGUI;
using namespace guitest;
using testsupport::Xvfb;

namespace {

// Gives each test a private X server and a second connection, viewer_, that looks at the result
// from outside. What the tests check is therefore the state of the server and not what the back
// end believes it has drawn.
class X11FrameTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A machine without a usable Xvfb skips the test instead of failing it. viewer_ is then
        // still null, which is why TearDown checks it.
        if (!server_.start(error)) GTEST_SKIP() << "X11 back end not checked: " << error;
        viewer_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(viewer_, nullptr);
        config_.display = server_.display();
        config_.title = "gui test";
    }
    void TearDown() override {
        if (viewer_) XCloseDisplay(viewer_);
    }

    // A screenshot pixel of the whole display as 0xRRGGBB.
    unsigned long screenPixel(int x, int y) {
        // Reading from the root window includes the windows visible on top of it, so this returns
        // what a user would see at that point.
        XImage* img = XGetImage(viewer_, DefaultRootWindow(viewer_), x, y, 1, 1, AllPlanes, ZPixmap);
        // The value lies above 0xffffff, so a failed read cannot pass for a colour.
        if (!img) return 0xdeadbeef;
        unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
        XDestroyImage(img);
        return p;
    }

    Window windowOf(CFrame* frame) {
        // The frame hands out its window as a pointer-sized value. It carries the X window id and
        // must not be dereferenced.
        return static_cast<Window>(reinterpret_cast<uintptr_t>(frame->getSystemWindow()));
    }

    Window parentOf(Window w) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(viewer_, w, &root, &parent, &children, &n)) return 0;
        // XQueryTree allocates the list of children even though only the parent is wanted here.
        if (children) XFree(children);
        return parent;
    }

    void send(Window w, XEvent e, long mask) {
        XSendEvent(viewer_, w, False, mask, &e);
        // Waits until the server has handled the request, so the event is already on its way to
        // the frame's connection when the test goes on to idle().
        XSync(viewer_, False);
    }

    Xvfb server_;
    Display* viewer_ = nullptr;
    X11FrameConfig config_;
};

// A frame of 100 x 60 with a blue background and a red control at (10, 10, 40, 40).
CFrame* makeFrame(RecordingListener& listener, RecordingControl*& control) {
    // The frame owns the control, and the caller gets a plain pointer to it for watching. The
    // control keeps the listener's address, so the listener must live until the frame is released.
    auto* frame = new CFrame(CRect(0, 0, 100, 60));
    frame->setBackgroundColor(kBlueCColor);
    control = new RecordingControl(CRect(10, 10, 40, 40), &listener, 1, kRedCColor);
    frame->addView(control);
    return frame;
}

TEST_F(X11FrameTest, TopLevelWindowShowsWhatTheFrameDrew) {
    RecordingListener listener;
    RecordingControl* control = nullptr;
    CFrame* frame = makeFrame(listener, control);
    ASSERT_TRUE(frame->open(nullptr, PlatformType::kX11, &config_));
    EXPECT_EQ(frame->getPlatformType(), PlatformType::kX11);
    Window w = windowOf(frame);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(parentOf(w), DefaultRootWindow(viewer_));
    // Drawing happens in idle(), so the screen is read only after it.
    frame->idle();

    // No window manager: the window sits at the screen's top-left corner.
    EXPECT_EQ(screenPixel(20, 20), 0xff0000u);
    // Right and bottom edges are exclusive: 39 is the last red pixel of a control that ends at 40,
    // and (99, 59) is the last pixel of the 100 x 60 window.
    EXPECT_EQ(screenPixel(39, 39), 0xff0000u);
    EXPECT_EQ(screenPixel(50, 50), 0x0000ffu);
    EXPECT_EQ(screenPixel(99, 59), 0x0000ffu);
    EXPECT_EQ(screenPixel(150, 100), 0x000000u); // outside the window

    // A change is shown at the next idle.
    control->color = kGreenCColor;
    control->setDirty();
    frame->idle();
    EXPECT_EQ(screenPixel(20, 20), 0x00ff00u);
    frame->forget();
}

TEST_F(X11FrameTest, WindowEventsReachTheViews) {
    RecordingListener listener;
    RecordingControl* control = nullptr;
    CFrame* frame = makeFrame(listener, control);
    ASSERT_TRUE(frame->open(nullptr, PlatformType::kX11, &config_));
    Window w = windowOf(frame);
    frame->idle();

    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.display = viewer_;
    e.xbutton.window = w;
    e.xbutton.x = 20;
    e.xbutton.y = 35;
    e.xbutton.button = Button1;
    // X reports the state as it was just before the event, so the press carries only Shift while
    // the release also carries Button1Mask.
    e.xbutton.state = ShiftMask;
    send(w, e, ButtonPressMask);
    e.xbutton.type = ButtonRelease;
    e.xbutton.state = ShiftMask | Button1Mask;
    send(w, e, ButtonReleaseMask);
    e.xbutton.type = ButtonPress;
    // X has no wheel event in its core protocol: a wheel step up arrives as a press of button 4.
    e.xbutton.button = Button4; // wheel up
    e.xbutton.state = 0;
    send(w, e, ButtonPressMask);

    XEvent k{};
    k.xkey.type = KeyPress;
    k.xkey.display = viewer_;
    k.xkey.window = w;
    k.xkey.keycode = XKeysymToKeycode(viewer_, XK_Up);
    k.xkey.state = ControlMask;
    send(w, k, KeyPressMask);

    // The events are still queued at this point and are handled in idle(), so the control already
    // has the focus when the key is dispatched.
    frame->setFocusView(control);
    frame->idle();

    ASSERT_GE(control->log.size(), 3u);
    // Index 0 is the "takeFocus" from setFocusView, so the mouse events start at 1.
    EXPECT_EQ(control->log[1].event, "down");
    EXPECT_EQ(control->log[1].where, CPoint(20, 35));
    EXPECT_EQ(control->log[1].buttons, kLButton | kShift);
    EXPECT_EQ(control->log[2].event, "up");
    EXPECT_EQ(control->log[3].event, "wheel");
    ASSERT_EQ(listener.changes.size(), 2u);
    // The press at y 35 is 25 below the control's top at 10, in a control 30 high. The second
    // change comes from the wheel.
    EXPECT_FLOAT_EQ(listener.changes[0].value, 25.f / 30.f);
    ASSERT_EQ(control->keys.size(), 1u);
    EXPECT_EQ(control->keys[0].virt, VKEY_UP);
    EXPECT_EQ(control->keys[0].modifier, MODIFIER_CONTROL);
    frame->forget();
}

TEST_F(X11FrameTest, FrameOpensInsideAParentWindowAndMovesToAnother) {
    const int screen = DefaultScreen(viewer_);
    auto makeParent = [&](int x, int y) {
        // The parent is white and larger than the 100 x 60 frame, so its own background stays
        // visible beside the frame and shows where the frame ends.
        Window p = XCreateSimpleWindow(viewer_, DefaultRootWindow(viewer_), x, y, 140, 90, 0, 0,
                                       WhitePixel(viewer_, screen));
        XMapWindow(viewer_, p);
        XSync(viewer_, False);
        return p;
    };
    // The two parents do not overlap: the second spans x 10 to 150, and the first begins at 150. A
    // pixel can thus be assigned to one of them.
    Window first = makeParent(150, 100), second = makeParent(10, 120);

    RecordingListener listener;
    RecordingControl* control = nullptr;
    CFrame* frame = makeFrame(listener, control);
    ASSERT_TRUE(
        frame->open(reinterpret_cast<void*>(static_cast<uintptr_t>(first)), PlatformType::kX11, &config_));
    EXPECT_EQ(parentOf(windowOf(frame)), first);
    frame->idle();
    EXPECT_EQ(screenPixel(150 + 20, 100 + 20), 0xff0000u);
    EXPECT_EQ(screenPixel(150 + 120, 100 + 80), 0xffffffu); // the parent's own background

    // Opening the same frame again puts the same views into the new parent.
    ASSERT_TRUE(
        frame->open(reinterpret_cast<void*>(static_cast<uintptr_t>(second)), PlatformType::kX11, &config_));
    EXPECT_EQ(parentOf(windowOf(frame)), second);
    EXPECT_EQ(control->getFrame(), frame);
    frame->idle();
    EXPECT_EQ(screenPixel(10 + 20, 120 + 20), 0xff0000u);
    // When the frame's window leaves, the server fills the uncovered area with the parent's white
    // background.
    EXPECT_EQ(screenPixel(150 + 20, 100 + 20), 0xffffffu); // gone from the first parent

    frame->close();
    EXPECT_FALSE(frame->isOpen());
    XSync(viewer_, False);
    EXPECT_EQ(screenPixel(10 + 20, 120 + 20), 0xffffffu);
    frame->forget();
}

TEST_F(X11FrameTest, HostDestroyingTheParentFirstDoesNotEndTheProcess) {
    Window parent = XCreateSimpleWindow(viewer_, DefaultRootWindow(viewer_), 0, 0, 140, 90, 0, 0,
                                        WhitePixel(viewer_, DefaultScreen(viewer_)));
    XMapWindow(viewer_, parent);
    XSync(viewer_, False);
    RecordingListener listener;
    RecordingControl* control = nullptr;
    CFrame* frame = makeFrame(listener, control);
    ASSERT_TRUE(
        frame->open(reinterpret_cast<void*>(static_cast<uintptr_t>(parent)), PlatformType::kX11, &config_));
    frame->idle();

    // Hosts often destroy their editor window before they close the editor, here while an
    // expose is still queued ahead of the news of the destruction.
    XEvent expose{};
    expose.xexpose.type = Expose;
    expose.xexpose.display = viewer_;
    expose.xexpose.window = windowOf(frame);
    expose.xexpose.width = 50;
    expose.xexpose.height = 50;
    // Sent before the parent is destroyed, so the frame reads a request to paint a window that no
    // longer exists before it learns that the window is gone.
    send(windowOf(frame), expose, ExposureMask);
    // Destroying a window destroys its children too, so the frame's own window id is invalid from
    // here on. Xlib's default error handler ends the process on such an id, so merely getting past
    // the calls below is part of the check.
    XDestroyWindow(viewer_, parent);
    XSync(viewer_, False);
    // Marks something to draw, so that idle() has a reason to use the lost window. The resize and
    // the full invalidation below do the same along other paths.
    control->setDirty();
    frame->idle();
    frame->setSize(120, 70);
    frame->invalid();
    frame->idle();
    frame->close();
    EXPECT_FALSE(frame->isOpen());
    frame->forget();
}

TEST_F(X11FrameTest, ViewMayCloseTheWindowFromItsClick) {
    RecordingListener listener;
    RecordingControl* control = nullptr;
    CFrame* frame = makeFrame(listener, control);
    ASSERT_TRUE(frame->open(nullptr, PlatformType::kX11, &config_));
    Window w = windowOf(frame);
    frame->idle();
    // The window closes while its own event is being dispatched, so the event loop must not go on
    // using it when the handler returns.
    control->onDown = [frame] { frame->close(); };

    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.display = viewer_;
    e.xbutton.window = w;
    e.xbutton.x = 20;
    e.xbutton.y = 20;
    e.xbutton.button = Button1;
    send(w, e, ButtonPressMask);
    e.xbutton.type = ButtonRelease;
    send(w, e, ButtonReleaseMask);
    // Both events are already queued when this runs, so the release is waiting behind the press
    // that closes the window.
    frame->idle();

    EXPECT_FALSE(frame->isOpen());
    EXPECT_EQ(control->events(), std::vector<std::string>{"down"}); // the release went with the window
    // Black is the bare root window, so the closed window has really left the screen.
    EXPECT_EQ(screenPixel(20, 20), 0x000000u);
    frame->forget();
}

TEST_F(X11FrameTest, MissingParentOrDisplayFailsCleanly) {
    RecordingListener listener;
    RecordingControl* control = nullptr;
    CFrame* frame = makeFrame(listener, control);
    // The id names no window on this server. The failed call must leave the frame closed and still
    // usable, since the same frame is opened again below.
    EXPECT_FALSE(frame->open(reinterpret_cast<void*>(static_cast<uintptr_t>(0x7ffffff)), PlatformType::kX11,
                             &config_));
    EXPECT_FALSE(frame->isOpen());

    X11FrameConfig nowhere;
    nowhere.display = ":9999";
    EXPECT_FALSE(frame->open(nullptr, PlatformType::kX11, &nowhere));
    // The default type falls back to drawing headless.
    EXPECT_TRUE(frame->open(nullptr, PlatformType::kDefault, &nowhere));
    EXPECT_EQ(frame->getPlatformType(), PlatformType::kHeadless);
    frame->idle();
    // With no window to look at, the result is read from the frame's back buffer. Point (20, 20)
    // lies in the red control.
    EXPECT_EQ(frame->getBackBuffer()->getPixel(20, 20), kRedCColor);
    frame->forget();
}

} // namespace
