// Windows with geometry: frames, client areas, visibility, the update area and WM_PAINT, and what
// the window system is told.
#include "platform/win32/Windows.h"
#include "platform/win32/tests/Win32TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// RECT is a plain C struct with no equality of its own, so the tests compare with this inside
// EXPECT_TRUE and stream str(r) to show the actual rectangle on failure.
bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string str(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

constexpr DWORD kMainStyle = WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kMainExStyle = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;

// Each case grows a 100 by 50 client rectangle at the origin. The first adds 3 for the dialog
// frame and 2 for the client edge on every side, and 22 more on top for the caption: -(3 + 2 + 22)
// = -27. A menu bar takes another 20, giving -47. The thick frame counts 4, so its top is -(4 +
// 22) = -26.
TEST(WindowGeometry, FrameSizesFollowTheStyles) {
    struct Case {
        const char* name;
        DWORD style, exStyle;
        BOOL menu;
        RECT grown;
    } cases[] = {
        {"caption, dialog frame and client edge", kMainStyle, kMainExStyle, FALSE, {-5, -27, 105, 55}},
        {"the same with a menu bar", kMainStyle, kMainExStyle, TRUE, {-5, -47, 105, 55}},
        {"overlapped window: thick frame", WS_OVERLAPPEDWINDOW, 0, FALSE, {-4, -26, 104, 54}},
        {"border only", WS_POPUP | WS_BORDER, 0, FALSE, {-1, -1, 101, 51}},
        {"modal dialog frame", WS_POPUP, WS_EX_DLGMODALFRAME, FALSE, {-3, -3, 103, 53}},
        {"plain child", WS_CHILD, 0, FALSE, {0, 0, 100, 50}},
    };
    for (const Case& c : cases) {
        RECT r{0, 0, 100, 50};
        ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, c.menu, c.exStyle));
        EXPECT_TRUE(r == c.grown) << c.name << ": " << str(r);
    }
    EXPECT_FALSE(AdjustWindowRectEx(nullptr, 0, FALSE, 0));
}

class Painting : public testing::Test {
protected:
    // Being static, the procedure finds its fixture through the window's user data, filled at
    // WM_NCCREATE from the pointer that create() passes last. Messages before that, and windows
    // created with a null pointer, find no fixture and go to DefWindowProcA unlogged.
    static LRESULT proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_NCCREATE)
            SetWindowLongPtrA(
                hwnd, GWLP_USERDATA,
                reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams));
        auto* self = reinterpret_cast<Painting*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (self && message == WM_ERASEBKGND) self->log.push_back("erase");
        if (self && message == WM_PAINT && !self->ignorePaint) {
            PAINTSTRUCT ps;
            // BeginPaint sends WM_ERASEBKGND to this same procedure when an erase is due, so
            // "erase" lands in the log before "paint". It also validates the update area;
            // otherwise the window would be asked to paint again and pump() would not end.
            HDC dc = BeginPaint(hwnd, &ps);
            self->log.push_back("paint " + str(ps.rcPaint) + (ps.fErase ? " erase" : ""));
            EndPaint(hwnd, &ps);
            return dc ? 0 : 1;
        }
        return DefWindowProcA(hwnd, message, w, l);
    }
    void SetUp() override {
        WNDCLASSA wc{};
        wc.lpfnWndProc = proc;
        wc.lpszClassName = "PaintingTest";
        ASSERT_NE(RegisterClassA(&wc), 0);
    }
    // The message queue belongs to the thread and outlives the window, so it is drained before the
    // next test can see leftovers. The class goes last because it can't be unregistered while a
    // window of it exists.
    void TearDown() override {
        if (window) DestroyWindow(window);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        UnregisterClassA("PaintingTest", nullptr);
    }
    // With the frame of kMainStyle and kMainExStyle this outer size leaves a round client area:
    // 210 - 5 - 5 = 200 wide and 132 - 27 - 5 = 100 high.
    HWND create(DWORD style = kMainStyle, HWND parent = nullptr) {
        window = CreateWindowExA(kMainExStyle, "PaintingTest", "Title", style, 100, 50, 210, 132, parent,
                                 nullptr, nullptr, this);
        return window;
    }
    // Dispatches what is waiting; answers the messages seen.
    std::vector<UINT> pump() {
        std::vector<UINT> seen;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            seen.push_back(msg.message);
            // WM_QUIT has no window to be dispatched to. Stopping here leaves whatever is still
            // pending for a later call.
            if (msg.message == WM_QUIT) break;
            DispatchMessageA(&msg);
        }
        return seen;
    }

    HWND window = nullptr;
    std::vector<std::string> log;
    bool ignorePaint = false;
};

TEST_F(Painting, ClientAreaAndScreen) {
    HWND w = create();
    ASSERT_NE(w, nullptr);
    RECT r;
    ASSERT_TRUE(GetWindowRect(w, &r));
    EXPECT_TRUE(r == (RECT{100, 50, 310, 182})) << str(r);
    ASSERT_TRUE(GetClientRect(w, &r));
    EXPECT_TRUE(r == (RECT{0, 0, 200, 100})) << str(r);
    ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &r));
    EXPECT_TRUE(r == (RECT{0, 0, 1920, 1080}));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    // There is room for three characters and the zero, so "Title" is cut to "Tit" and the returned
    // count leaves out the zero.
    char title[4];
    EXPECT_EQ(GetWindowTextA(w, title, sizeof title), 3);
    EXPECT_STREQ(title, "Tit");
    // SWP_NOMOVE makes the 0, 0 position ignored, so left stays 100 while the client width becomes
    // 110 - 10 = 100.
    ASSERT_TRUE(SetWindowPos(w, nullptr, 0, 0, 110, 132, SWP_NOMOVE | SWP_NOZORDER));
    ASSERT_TRUE(GetClientRect(w, &r));
    EXPECT_TRUE(r == (RECT{0, 0, 100, 100})) << str(r);
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(GetMenu(w), nullptr);
    HWND messageOnly =
        CreateWindowExA(0, "PaintingTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    EXPECT_FALSE(GetClientRect(messageOnly, &r)); // a message target has no area
    DestroyWindow(messageOnly);
}

TEST_F(Painting, ShownWindowsPaintTheirUpdateAreaOnce) {
    HWND w = create();
    EXPECT_TRUE(pump().empty()); // hidden: nothing to paint
    // The result is the previous visibility, hence false for a window created without WS_VISIBLE.
    EXPECT_FALSE(ShowWindow(w, SW_SHOWDEFAULT));
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(pump(), std::vector<UINT>{WM_PAINT});
    EXPECT_EQ(log, (std::vector<std::string>{"erase", "paint (0,0,200,100)"}));
    log.clear();
    // Two invalidations, one paint of their union clipped to the client area.
    RECT a{10, 10, 20, 20}, b{150, 90, 400, 400};
    // The union runs from (10,10) to (400,400), and clipping it to the 200 by 100 client area
    // gives (10,10,200,100). Both calls pass FALSE for erasing, so the log then holds no "erase".
    InvalidateRect(w, &a, FALSE);
    InvalidateRect(w, &b, FALSE);
    RECT u;
    EXPECT_TRUE(GetUpdateRect(w, &u, FALSE));
    EXPECT_TRUE(u == (RECT{10, 10, 200, 100})) << str(u);
    EXPECT_EQ(pump(), std::vector<UINT>{WM_PAINT});
    EXPECT_EQ(log, std::vector<std::string>{"paint (10,10,200,100)"});
    EXPECT_FALSE(GetUpdateRect(w, &u, FALSE));
    // A partial validation leaves the area; a covering one clears it.
    InvalidateRect(w, &a, FALSE);
    RECT part{10, 10, 15, 15};
    ValidateRect(w, &part);
    EXPECT_TRUE(GetUpdateRect(w, nullptr, FALSE));
    ValidateRect(w, nullptr);
    EXPECT_TRUE(pump().empty());
    // Hidden windows keep their area without painting; UpdateWindow paints at once.
    ShowWindow(w, SW_HIDE);
    InvalidateRect(w, nullptr, FALSE);
    EXPECT_TRUE(pump().empty());
    log.clear();
    // Showing the window marks the whole client area for erasing, so "erase" is logged although
    // the invalidation above passed FALSE.
    ShowWindow(w, SW_SHOW);
    // UpdateWindow calls the procedure directly instead of going through the queue, so the pump()
    // below finds nothing left.
    UpdateWindow(w);
    EXPECT_EQ(log, (std::vector<std::string>{"erase", "paint (0,0,200,100)"}));
    EXPECT_TRUE(pump().empty());
}

TEST_F(Painting, PaintComesAfterPostedMessagesAndQuitBeforeTimers) {
    // Virtual time makes the 10 ms timer due without sleeping. The clock is advanced just once, so
    // WM_TIMER does not turn up in the later lists.
    platform::Clock::VirtualScope clock;
    HWND w = create(kMainStyle | WS_VISIBLE);
    SetTimer(w, 1, 10, nullptr);
    clock.clock().advance(std::chrono::milliseconds(10));
    PostMessageA(w, WM_USER, 0, 0);
    EXPECT_EQ(pump(), (std::vector<UINT>{WM_USER, WM_PAINT, WM_TIMER}));
    // A procedure that leaves WM_PAINT to the default one is not asked again.
    ignorePaint = true;
    InvalidateRect(w, nullptr, FALSE);
    EXPECT_EQ(pump(), std::vector<UINT>{WM_PAINT});
    EXPECT_TRUE(pump().empty());
    InvalidateRect(w, nullptr, FALSE);
    // The quit is retrieved ahead of the pending update area, and pump() stops at it, so no
    // WM_PAINT is seen.
    PostQuitMessage(3);
    EXPECT_EQ(pump(), std::vector<UINT>{WM_QUIT});
    KillTimer(w, 1);
}

TEST_F(Painting, AnInvalidationFromAnotherThreadWakesTheLoop) {
    HWND w = create(kMainStyle | WS_VISIBLE);
    pump();
    log.clear();
    HANDLE t = win32test::startThread([w]() -> DWORD {
        // The delay gives the main thread time to block in GetMessageA, so the invalidation has to
        // wake it rather than be found waiting.
        Sleep(20);
        RECT r{1, 2, 3, 4};
        return InvalidateRect(w, &r, FALSE) ? 0 : 1;
    });
    MSG msg;
    ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_PAINT);
    DispatchMessageA(&msg);
    EXPECT_EQ(log, std::vector<std::string>{"paint (1,2,3,4)"});
    EXPECT_EQ(win32test::join(t), 0u);
}

// Installs itself for its own lifetime, so it must be constructed before the windows whose events
// are wanted. While it is installed, screen() supplies the size that GetSystemMetrics reports.
class RecordingWindowSystem : public win32::WindowSystem {
public:
    RecordingWindowSystem() { win32::setWindowSystem(this); }
    ~RecordingWindowSystem() override { win32::setWindowSystem(nullptr); }
    RECT screen() const override { return RECT{0, 0, 800, 600}; }
    void windowCreated(const win32::TopLevelWindow& w) override { add("created", w); }
    void windowChanged(const win32::TopLevelWindow& w) override { add("changed", w); }
    void windowDestroyed(HWND) override { events.push_back("destroyed"); }
    void add(const char* what, const win32::TopLevelWindow& w) {
        events.push_back(std::string(what) + " " + w.title + " " + str(w.window) + " client " +
                         str(w.client) + (w.visible ? " visible" : ""));
    }
    std::vector<std::string> events;
};

TEST_F(Painting, TheWindowSystemHearsOfTopLevelWindowsOnly) {
    RecordingWindowSystem system;
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
    HWND w = create();
    HWND child =
        CreateWindowExA(0, "PaintingTest", "child", WS_CHILD, 0, 0, 5, 5, w, nullptr, nullptr, nullptr);
    HWND messageOnly =
        CreateWindowExA(0, "PaintingTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ShowWindow(w, SW_SHOWDEFAULT);
    ShowWindow(child, SW_SHOW);
    SetWindowTextA(w, "Renamed");
    ShowWindow(w, SW_HIDE);
    DestroyWindow(child);
    DestroyWindow(messageOnly);
    DestroyWindow(w);
    // The window is already gone, and clearing the member keeps TearDown from destroying it a
    // second time.
    window = nullptr;
    // The client rectangle is in screen coordinates: 100 + 5 = 105, 50 + 27 = 77, 310 - 5 = 305
    // and 182 - 5 = 177. Creating, showing and destroying the child and the message-only window
    // adds no entry.
    EXPECT_EQ(system.events, (std::vector<std::string>{
                                 "created Title (100,50,310,182) client (105,77,305,177)",
                                 "changed Title (100,50,310,182) client (105,77,305,177) visible",
                                 "changed Renamed (100,50,310,182) client (105,77,305,177) visible",
                                 "changed Renamed (100,50,310,182) client (105,77,305,177)",
                                 "destroyed",
                             }));
}

} // namespace
