// The application frame and main window, headless on the virtual clock, and the shipped window
// description with its images.
#include "base/Resource.h"
#include "base/System.h"
#include "controlcenter/Bitmap.h"
#include "controlcenter/Buttons.h"
#include "controlcenter/Core.h"
#include "controlcenter/Displays.h"
#include "controlcenter/Manager.h"
#include "controlcenter/Parameter.h"
#include "controlcenter/StartupApplication.h"
#include "controlcenter/Window.h"
#include "platform/gui/HeadlessInput.h"
#include "tests/support/TestSupport.h"
#include "tools/controlcenter/Pages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

using namespace Ardent;
using namespace VSTGUI;

namespace {

// Holds the clock in virtual time for the whole test. The member is built before the test body and
// destroyed after it, so an application local to a test lives entirely inside the scope, and time
// moves only where a test advances it.
class WindowFrame : public testing::Test {
protected:
    platform::Clock::VirtualScope clock;
};

TEST_F(WindowFrame, ClientAreaIsTheDescriptionsFrameLessOnePixelCentredOnTheScreen) {
    StartupApplication app;
    ASSERT_TRUE(app.boot(true));
    Window* w = app.getWindow();
    // The description counts one pixel more each way than the client area that results: 687 x 463
    // becomes 686 x 462, and the frame view must have that same smaller size.
    EXPECT_EQ(w->getManager()->getWidth(), 687);
    EXPECT_EQ(w->getManager()->getHeight(), 463);
    ASSERT_TRUE(w->open());
    RECT client, outer;
    GetClientRect(w->getWindow(), &client);
    GetWindowRect(w->getWindow(), &outer);
    EXPECT_EQ(client.right, 686);
    EXPECT_EQ(client.bottom, 462);
    // The client area sits at ((1920 - 686) / 2, (1080 - 462) / 2) of the headless screen.
    EXPECT_EQ(outer.left + 5, 617);
    // The 5 and 27 are the distances from the outer window's corner to its client area, so the
    // window itself starts at (612, 282).
    EXPECT_EQ(outer.top + 27, 309);
    char title[64];
    GetWindowTextA(w->getWindow(), title, sizeof title);
    EXPECT_STREQ(title, "Orvix Control Center");
    EXPECT_EQ(w->getFrame()->getViewSize(), CRect(0, 0, 686, 462));
    // A second window cannot register the class while the first has it.
    Window second(&app, app.getCore());
    EXPECT_FALSE(second.open());
    w->close();
    EXPECT_EQ(w->getWindow(), nullptr);
    app.shutdown();
}

TEST_F(WindowFrame, DescriptionsComeFromResourcesOrFiles) {
    StartupApplication app;
    ASSERT_TRUE(app.boot(true));
    {
        // Bound to the engine: it goes before the engine does.
        Window fromFile(&app, app.getCore());
        // Both failing loads come first on the same object, so the good load after them also shows
        // that a failed one leaves the window able to load again.
        EXPECT_FALSE(fromFile.loadEditor(IO::Resource("XML/NoSuchEditor.xml")));
        EXPECT_FALSE(fromFile.loadEditorFile(testsupport::root() + "/missing.xml"));
        EXPECT_TRUE(
            fromFile.loadEditorFile(std::string(ORVIX_SOURCE_DIR) + "/resources/controlcenter/XML/Editor.xml"));
        EXPECT_EQ(fromFile.getManager()->getWidth(), 687);
        EXPECT_EQ(fromFile.getManager()->getRoot()->getNbViews(), 3);
    }
    app.shutdown();
}

// An application whose idle work runs a nested message loop, as a long task does.
class NestedIdle : public StartupApplication {
public:
    void idle() override {
        ++idles;
        // The flag is cleared before pumping, so the nested loop is run once only. Were it cleared
        // afterwards, a tick let through by mistake would recurse without end instead of just
        // raising the count.
        if (nest) {
            nest = false;
            platform::Clock::get().advance(std::chrono::milliseconds(Window::kTimerMs));
            ccpages::pump(); // the next tick arrives in here
        }
    }
    int idles = 0;
    bool nest = true;
};

TEST_F(WindowFrame, ATickArrivingWhileTheLastOneRunsDoesNothing) {
    NestedIdle app;
    ASSERT_TRUE(app.boot(true));
    ASSERT_TRUE(app.getWindow()->open());
    // Handles whatever opening the window queued, before the clock moves, so that the count below
    // comes from the timer alone.
    ccpages::pump();
    clock.clock().advance(std::chrono::milliseconds(Window::kTimerMs));
    ccpages::pump();
    // The count is 1 and not 2 although a second timer period passed inside idle(): the tick that
    // the nested pump delivered was dropped, not queued for later.
    EXPECT_EQ(app.idles, 1);
    clock.clock().advance(std::chrono::milliseconds(Window::kTimerMs));
    ccpages::pump();
    // Once the outer tick has returned, the next one runs idle() again, so the block lasts only as
    // long as the tick that set it.
    EXPECT_EQ(app.idles, 2);
    app.getWindow()->close();
    app.shutdown();
}

TEST_F(WindowFrame, ClosingTheWindowEndsRunWithZero) {
    TraceCapture trace;
    StartupApplication app;
    std::atomic<HWND> made{nullptr};
    // Another thread closes the window once it is there, as a user would.
    std::thread closer = platform::startRegisteredThread([&] {
        // Polls for about two seconds at most. The window object can exist before its handle does,
        // so a null handle keeps the loop going.
        for (int i = 0; i < 2000 && !made; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (app.getWindow()) made = app.getWindow()->getWindow();
        }
        // The message is posted because this is not the window's thread: it lands in that thread's
        // queue and is handled by the loop inside run().
        if (made) PostMessageA(made, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(app.run(nullptr), 0);
    closer.join();
    EXPECT_NE(made.load(), nullptr);
    EXPECT_FALSE(IsWindow(made));
    EXPECT_EQ(app.getWindow(), nullptr);
    EXPECT_EQ(app.getCore(), nullptr);
    EXPECT_TRUE(app.isFinished());
    app.terminate(); // already finished: no wait
    const std::vector<std::string> expected = {
        // The start-up application makes its window itself before the frame's boot.
        "CArdentApp booting up\n",
        "CArdentApp booting complete\n",
        "CArdentApp entering main runloop\n",
        "CArdentApp exiting runloop\n",
        "CArdentApp shutting down\n",
        "Shutting down GUI\n",
        "Shutting down parameter engine\n",
        "CArdentApp shutdown complete\n",
        "CArdentApp termination signalled\n"};
    std::vector<std::string> seen;
    // Only the life-cycle lines are compared, in order. "Creating" and "Waiting" are let through
    // the filter although none is expected, so a window made by the frame's boot, or a wait in
    // terminate(), would show up as an extra line.
    for (const std::string& line : trace.lines())
        if (line.rfind("CArdentApp", 0) == 0 || line.rfind("Shutting", 0) == 0 ||
            line.rfind("Creating", 0) == 0 || line.rfind("Waiting", 0) == 0)
            seen.push_back(line);
    EXPECT_EQ(seen, expected);
}

TEST_F(WindowFrame, ABootThatCannotOpenItsWindowEndsAtOnce) {
    // Takes the class name first so that the application's own registration fails and its window
    // cannot open. run() must then come back by itself, as nobody is there to close a window.
    WNDCLASSA taken{};
    taken.lpfnWndProc = DefWindowProcA;
    taken.lpszClassName = Window::kClassName;
    ASSERT_NE(RegisterClassA(&taken), 0);
    StartupApplication app;
    EXPECT_EQ(app.run(nullptr), 0);
    EXPECT_TRUE(app.isFinished());
    // Class names last for the whole process, so leaving this one registered would make later
    // tests in the same run fail to open their windows.
    UnregisterClassA(Window::kClassName, nullptr);
}

// The shipped description: every name resolves and every image fits its control.
TEST_F(WindowFrame, DescriptionNamesResolveAndImagesFitTheirControls) {
    // Capturing has to start before boot(), since the messages searched below are written while
    // the description loads.
    TraceCapture trace;
    StartupApplication app;
    ASSERT_TRUE(app.boot(true));
    for (const std::string& line : trace.lines()) {
        EXPECT_EQ(line.find("not found"), std::string::npos) << line;
        EXPECT_EQ(line.find("Unknown control"), std::string::npos) << line;
        EXPECT_EQ(line.find("Error"), std::string::npos) << line;
    }
    for (const char* own : {"ROMTargetPatchSelect", "InstallText", "InstallTextOCCVersion",
                            "InstallTextUserVersion", "VersionText"})
        EXPECT_NE(app.parameter((std::string("OrvixNX/") + own).c_str()), nullptr) << own;
    int controls = 0, containers = 0, images = 0;
    // A std::function rather than auto, because the lambda has to name itself to descend into
    // nested containers.
    std::function<void(CViewContainer*)> walk = [&](CViewContainer* c) {
        for (long i = 0; i < c->getNbViews(); ++i) {
            CView* v = c->getView(i);
            const CRect r = v->getViewSize();
            const int w = static_cast<int>(r.width()), h = static_cast<int>(r.height());
            // Frames are stacked vertically in one bitmap: a control 20 pixels high with 3 frames
            // needs an image 60 high and exactly as wide as the control. A failed ASSERT leaves
            // only this lambda, so the walk goes on with the next check.
            auto fits = [&](CBitmap* b, int frames, const char* what) {
                ASSERT_NE(b, nullptr) << what;
                EXPECT_TRUE(dynamic_cast<GUI::Bitmap*>(b)->isLoaded()) << what;
                EXPECT_EQ(b->getWidth(), w) << what;
                EXPECT_EQ(b->getHeight(), h * frames) << what;
                ++images;
            };
            auto* binding = dynamic_cast<GUI::ControlEx*>(v);
            // Containers have to carry a binding as well as controls, which is why this check
            // stands before the two are told apart.
            ASSERT_NE(binding, nullptr);
            if (auto* sub = dynamic_cast<GUI::Container*>(v)) {
                ++containers;
                // A container may do without a background; if it has one, it is a single frame of
                // the container's size.
                if (sub->getBackground()) fits(sub->getBackground(), 1, "container background");
                walk(sub);
                continue;
            }
            ++controls;
            EXPECT_NE(binding->getParameter(), nullptr);
            // Values run from 0 to the maximum, so a maximum of 4 means five values and, for an
            // animation, five frames.
            const int values = binding->getParameter()->getMax() + 1;
            // Both button kinds need two frames whatever their parameter's range; only animations
            // need one per value. A control of no kind listed here is still counted, but no image
            // is checked for it.
            if (auto* anim = dynamic_cast<GUI::AnimButton*>(v)) {
                fits(anim->getBackground(), 2, "still image");
                EXPECT_EQ(anim->getHeightOfOneImage(), h);
            } else if (auto* button = dynamic_cast<GUI::Button*>(v)) {
                fits(button->getBackground(), 2, "button");
            } else if (auto* animation = dynamic_cast<GUI::Animation*>(v)) {
                fits(animation->getBackground(), values, "animation");
                EXPECT_EQ(animation->getNumSubPixmaps(), values);
            }
        }
    };
    // The root itself is not counted, only what lies below it.
    walk(app.getWindow()->getManager()->getRoot());
    // Header, footer, the page area and its eight pages, the rows' container, seven rows, details.
    EXPECT_EQ(containers, 3 + 8 + 1 + 7 + 1);
    // The sum is 124. Adding or removing a control in the description means changing the matching
    // term here.
    EXPECT_EQ(controls, 3 + 4 * 4 + (1 + 26 + 4 + 4 + 26 + 1 + 1 + 1) + 5 + 1 + (7 * 4 + 6 + 1));
    // A loose lower bound that catches a walk which finds the controls but skips their image
    // checks.
    EXPECT_GT(images, 60);
    app.shutdown();
}

// The caller owns the returned reference and must forget() it. A file that is missing, empty or
// not decodable gives null.
CBitmap* readPNG(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto* b = new CBitmap(0, 0);
    if (bytes.empty() || !b->loadPNG(bytes.data(), bytes.size())) {
        b->forget();
        return nullptr;
    }
    return b;
}

// Pixels that differ between two images of one size (every pixel when the sizes differ).
long differing(const CBitmap* a, const CBitmap* b) {
    // The extra one keeps the result above zero even when the first image has no pixels at all.
    if (a->getWidth() != b->getWidth() || a->getHeight() != b->getHeight())
        return static_cast<long>(a->getWidth() * a->getHeight()) + 1;
    long n = 0;
    for (int y = 0; y < a->getHeight(); ++y)
        for (int x = 0; x < a->getWidth(); ++x)
            if (a->getPixel(x, y) != b->getPixel(x, y)) ++n;
    return n;
}

// One test instance per page, under virtual time so that the rendering does not depend on how fast
// the machine is.
class Pages : public testing::TestWithParam<ccpages::Page> {
protected:
    platform::Clock::VirtualScope clock;
};

// Golden images of the window on each page. ORVIX_UPDATE_GOLDEN=1 writes them anew.
TEST_P(Pages, WindowMatchesItsGoldenImage) {
    const ccpages::Page& page = GetParam();
    CBitmap* image = ccpages::renderPage(page);
    ASSERT_NE(image, nullptr);
    const std::string golden =
        std::string(ORVIX_SOURCE_DIR) + "/controlcenter/tests/golden/" + page.name + ".png";
    // Writing comes before reading, so an updating run compares the image with the file it has
    // just written. Only the first character of the variable is looked at.
    if (const char* update = std::getenv("ORVIX_UPDATE_GOLDEN"); update && *update == '1')
        image->writePNG(golden);
    CBitmap* expected = readPNG(golden);
    ASSERT_NE(expected, nullptr) << golden;
    EXPECT_EQ(differing(image, expected), 0) << page.name;
    // Keeps the actual image of a failed page under the test root, so that it can be set beside
    // the golden one.
    if (differing(image, expected)) image->writePNG(testsupport::root() + "/" + page.name + ".png");
    image->forget();
    expected->forget();
}

INSTANTIATE_TEST_SUITE_P(Window, Pages, testing::ValuesIn(ccpages::pages()),
                         [](const testing::TestParamInfo<ccpages::Page>& info) {
                             // Test names may hold only letters, digits and underscores, so dashes
                             // are dropped: "a-b" becomes "ab". Page names must therefore differ
                             // in more than their dashes.
                             std::string n;
                             for (char c : info.param.name)
                                 if (c != '-') n += c;
                             return n;
                         });

TEST_F(WindowFrame, PageSwitchesRedrawOnlyThroughTheEngine) {
    // A page hidden by its expression takes no click: on the selection page the ROM page's bank
    // buttons lie underneath and must not react.
    StartupApplication app;
    ASSERT_TRUE(app.boot(true));
    ASSERT_TRUE(app.getWindow()->open());
    ccpages::pump();
    clock.clock().advance(std::chrono::milliseconds(Window::kTimerMs));
    ccpages::pump();
    CFrame* frame = app.getWindow()->getFrame();
    HeadlessInput input(*frame);
    LogicEngine::Parameter* target = app.parameter("OrvixNX/ROMTarget");
    target->getInstance(0); // enabled or not, a hidden page gives it no click
    app.parameter("OrvixNX/ROMSource")->set(0, 1, 0);
    // The buttons are 25 pixels apart starting at x = 18, so the fourth one begins at 93; five
    // pixels further in gives the point (98, 137).
    input.click(CPoint(18 + 25 * 3 + 5, 42 + 90 + 5)); // bank D of the hidden ROM page
    EXPECT_EQ(target->get(0), 0);
    app.parameter("SelectOrvix/OrvixSelected")->set(0, 1, 0);
    app.parameter("Tabs/ActiveTab")->set(0, 1, 0);
    // Lets one timer tick run after the parameters change, before the same point is clicked again.
    clock.clock().advance(std::chrono::milliseconds(Window::kTimerMs));
    ccpages::pump();
    input.click(CPoint(18 + 25 * 3 + 5, 42 + 90 + 5));
    // The very same click now reaches the button and stores 4, the fourth bank; 0 above meant that
    // nothing had been chosen.
    EXPECT_EQ(target->get(0), 4);
    app.getWindow()->close();
    app.shutdown();
}

} // namespace
