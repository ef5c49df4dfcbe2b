// The program on a real X server, a child process driven by X events only: its window appears
// centred with the same pixels as headless (the menu bar above the page; what its own dialogs cover
// is not compared), and the window manager's close button ends it with exit code 0; with a virtual
// unit of its own, clicks, keys and its dialogs' windows take it from the selection through the
// reboot to a written backup.
#include "tests/support/TestSupport.h"

#include "controlcenter/ControlCenterWindow.h"
#include "controlcenter/ControlEx.h"
#include "platform/gui/CBitmap.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/gui/CViewContainer.h"
#include "platform/gui/MenuBar.h"
#include "platform/gui/OptionMenuPopup.h"
#include "platform/win32/Menu.h"
#include "platform/win32/StockObjects.h"
#include "tools/controlcenter/Pages.h"
#include "tools/firmware/GeneratedPackage.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "tests/support/XProgram.h" // after gtest: Xlib defines None and Bool

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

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

// Every file below `folder` whose name ends with `suffix`, as paths relative to it.
std::vector<std::string> filesEndingWith(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(std::filesystem::relative(it->path(), folder).string());
    }
    return out;
}

// Ctrl-C closes the window as its close button does, with a unit listed and with the dialog of a
// start without one open: the program ends with 130, what its close keeps is kept (the driver's
// flags under its Parameters key, written as the machine stops) and it holds no named object
// any more. SIGINT's own action would end it where it stands, with neither.
TEST(Program, CtrlCEndsItAsItsCloseButtonDoesWithOrWithoutADialogOpen) {
    for (const char* units : {"nx", ""}) {
        SCOPED_TRACE(std::string("ORVIX_UNITS=") + units);
        testsupport::XProgram program;
        std::string error;
        if (!program.startServer(error)) GTEST_SKIP() << "program not checked on X11: " << error;
        const std::string root = testsupport::root() + "/units-" + units;
        setenv("ORVIX_ROOT", root.c_str(), 1);
        const bool installed = firmware_package::installGenerated();
        setenv("ORVIX_ROOT", testsupport::root().c_str(), 1);
        ASSERT_TRUE(installed);
        const std::string log = root + "/program.log";
        ASSERT_TRUE(program.run(ORVIX_CONTROL_CENTER, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", units}}, log));
        const Window w = program.waitForWindow("Orvix Control Center", 30s);
        ASSERT_NE(w, 0u) << "no window appeared";
        if (*units) {
            // The unit is listed once the device manager holds its named objects.
            testsupport::pollUntil([&] { return !filesEndingWith(root + "/named", ".holders").empty(); },
                                   30s);
        } else {
            // The progress dialog of a start without a unit, an untitled window of its own.
            ASSERT_TRUE(testsupport::pollUntil([&] { return !program.shownWindows("").empty(); }, 30s))
                << "no dialog opened";
        }
        ASSERT_EQ(kill(program.pid(), SIGINT), 0);
        int status = 0;
        ASSERT_TRUE(program.waitForExit(status, 30s)) << "the program did not end after SIGINT";
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 130);
        std::ifstream said(log);
        const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
        EXPECT_NE(
            text.find("orvix-control-center: interrupted: its window closes as its close button closes it"),
            std::string::npos)
            << text;
        EXPECT_EQ(filesEndingWith(root + "/named", ".holders"), std::vector<std::string>{});
        if (*units)
            EXPECT_TRUE(std::filesystem::is_directory(
                root + "/registry/HKEY_LOCAL_MACHINE/system/currentcontrolset/services/orvixusb/parameters"));
    }
}

} // namespace

namespace {

VSTGUI::CBitmap* readPNG(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto* b = new VSTGUI::CBitmap(0, 0);
    if (bytes.empty() || !b->loadPNG(bytes.data(), bytes.size())) {
        b->forget();
        return nullptr;
    }
    return b;
}

// The visible controls bound to a parameter, in the order of the window's tree.
void collect(VSTGUI::CView* view, const Ardent::LogicEngine::Parameter* parameter, std::vector<VSTGUI::CView*>& out) {
    if (!view->isVisible()) return;
    if (auto* bound = dynamic_cast<Ardent::GUI::ControlEx*>(view); bound && bound->getParameter() == parameter)
        out.push_back(view);
    if (auto* container = dynamic_cast<VSTGUI::CViewContainer*>(view))
        for (long i = 0; i < container->getNbViews(); ++i)
            collect(container->getView(i), parameter, out);
}

// The window built headless from the same descriptions, on the page the settings bring up.
class HeadlessWindow {
public:
    // `texts`: parameters given a text ("Set/Parameter" := text): a string's text, or the list
    // entry of that name.
    explicit HeadlessWindow(const ccpages::Page& page,
                            const std::vector<std::pair<const char*, const char*>>& texts = {}) {
        opened_ = app_.boot(true) && app_.getWindow()->open();
        if (!opened_) return;
        ccpages::pump();
        ccpages::show(app_, page);
        for (const auto& [path, text] : texts)
            if (Ardent::LogicEngine::Parameter* p = app_.parameter(path)) {
                bool listed = false;
                for (int v = p->getMin(); p->getList() && v <= p->getMax() && !listed; ++v)
                    if (const char* entry = p->getListText(v); entry && std::strcmp(entry, text) == 0) {
                        p->set(0, v, 0);
                        listed = true;
                    }
                if (!listed) p->setText(0, text, 0);
            }
        platform::Clock::get().advance(std::chrono::milliseconds(Ardent::Window::kTimerMs));
        ccpages::pump();
    }
    ~HeadlessWindow() {
        if (opened_) app_.getWindow()->close();
        app_.shutdown();
    }
    // The window's image, the caller forgets it.
    VSTGUI::CBitmap* image() {
        if (!opened_) return nullptr;
        VSTGUI::CBitmap* b = app_.getWindow()->getFrame()->getBackBuffer()->getBitmap();
        b->remember();
        return b;
    }
    // The n-th visible control of the parameter in the frame's coordinates; empty when there is none.
    VSTGUI::CRect area(const char* path, size_t nth = 0) {
        std::vector<VSTGUI::CView*> views;
        if (opened_) collect(app_.getWindow()->getFrame(), app_.parameter(path), views);
        if (nth >= views.size()) return VSTGUI::CRect();
        const VSTGUI::CRect r = views[nth]->getViewSize();
        VSTGUI::CPoint topLeft(r.left, r.top);
        views[nth]->localToFrame(topLeft);
        return VSTGUI::CRect(topLeft.x, topLeft.y, topLeft.x + r.getWidth(), topLeft.y + r.getHeight());
    }
    // Its centre; (-1, -1) when there is none.
    VSTGUI::CPoint centre(const char* path, size_t nth = 0) {
        const VSTGUI::CRect r = area(path, nth);
        if (r.isEmpty()) return VSTGUI::CPoint(-1, -1);
        return VSTGUI::CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }

private:
    platform::Clock::VirtualScope clock_;
    Ardent::StartupApplication app_;
    bool opened_ = false;
};

// The whole window as the headless one shows it: the golden bar above the page's image.
VSTGUI::CBitmap* withMenuBar(VSTGUI::CBitmap* page) {
    VSTGUI::CBitmap* bar = readPNG(std::string(ORVIX_SOURCE_DIR) + "/controlcenter/tests/golden/window-menu-bar.png");
    if (!bar || !page) return nullptr;
    VSTGUI::COffscreenContext context(nullptr, static_cast<long>(page->getWidth()),
                                      static_cast<long>(page->getHeight() + 20));
    bar->draw(&context, VSTGUI::CRect(0, 0, bar->getWidth(), bar->getHeight()));
    page->draw(&context, VSTGUI::CRect(0, 20, page->getWidth(), 20 + page->getHeight()));
    bar->forget();
    VSTGUI::CBitmap* image = context.getBitmap();
    image->remember();
    return image;
}

void forget(VSTGUI::CBitmap* b) {
    if (b) b->forget();
}

// The program with a virtual Orvix NX of its own, driven by X events only: the selection lists the
// unit as "OK", its row and OK reboot it onto the backup page (the window equal to the headless
// one), Backup with a path typed into the save dialog's window and OK write the backup while the
// progress dialog is a window of its own; the success message is one too; File/Exit from the menu
// bar ends it. Real time, bounded polls.
TEST(ProgramOnX11, XEventsSelectTheUnitRebootItOntoTheBackupPageAndBackItUp) {
    testsupport::XProgram program;
    std::string error;
    if (!program.startServer(error)) GTEST_SKIP() << "program not checked on X11: " << error;
    ASSERT_TRUE(firmware_package::installGenerated());

    // Where the controls stand and what the pages show, from the window built headless.
    const auto pages = ccpages::pages();
    VSTGUI::CPoint row, select, backup, start;
    VSTGUI::CRect rowArea;
    VSTGUI::CBitmap *listed = nullptr, *backupPage = nullptr;
    {
        HeadlessWindow selection({"selection",
                                  {{"SelectOrvix/NumOrvixes", 1}, {"SelectOrvix/SelectedRow", 0}}},
                                 {{"SelectOrvix/Row0OrvixName", "Orvix NX"},
                                  {"SelectOrvix/Row0OrvixTypeName", "Orvix NX"},
                                  {"SelectOrvix/Row0NeedsUpdate", "OK"}});
        row = selection.centre("SelectOrvix/SelectedRow");
        rowArea = selection.area("SelectOrvix/SelectedRow");
        select = selection.centre("SelectOrvix/SelectOrvixOK");
        VSTGUI::CBitmap* client = selection.image();
        listed = withMenuBar(client);
        if (client) client->forget();
    }
    {
        HeadlessWindow page(pages[1]); // the Plinth's backup page
        backup = page.centre("OrvixNX/TriggerBackup");
        start = page.centre("OrvixNX/BackupRestoreOK");
        VSTGUI::CBitmap* client = page.image();
        backupPage = withMenuBar(client);
        if (client) client->forget();
    }
    // The bar's titles as the window lays them out.
    HMENU bar = LoadMenuA(nullptr, MAKEINTRESOURCEA(Ardent::ControlCenterWindow::kMenuId));
    ASSERT_NE(bar, nullptr);
    const VSTGUI::MenuBarLayout titles = VSTGUI::layoutMenuBar(bar);
    DestroyMenu(bar);
    ASSERT_EQ(titles.entries.size(), 3u);
    const VSTGUI::CRect fileTitle = titles.items[0];
    // Forgotten as the test ends, however it ends.
    const std::unique_ptr<VSTGUI::CBitmap, void (*)(VSTGUI::CBitmap*)> keepListed(listed, forget),
        keepBackupPage(backupPage, forget);
    ASSERT_EQ(pages[1].name, "backup-plinth");
    ASSERT_TRUE(listed && backupPage);
    if (std::getenv("ORVIX_KEEP_ROOT")) {
        listed->writePNG(testsupport::root() + "/expected-selection.png");
        backupPage->writePNG(testsupport::root() + "/expected-backup-page.png");
    }
    ASSERT_GE(row.x, 0);
    ASSERT_GE(backup.x, 0);
    const auto at = [](const VSTGUI::CPoint& p) { return std::make_pair(static_cast<int>(p.x), static_cast<int>(p.y)); };

    ASSERT_TRUE(program.run(ORVIX_CONTROL_CENTER, {{"ORVIX_UNITS", "nx"}}, testsupport::root() + "/program.log"));
    const Window main = program.waitForWindow("Orvix Control Center", 60s);
    ASSERT_NE(main, 0u) << "no window appeared";
    // The page's frame: in the client area below the bar.
    Window frame = 0;
    ASSERT_TRUE(testsupport::pollUntil([&] { return (frame = program.firstChild(program.firstChild(main))) != 0; }, 20s));
    // Leaves what the window shows in the test's folder when it is not what is expected.
    const auto keepShown = [&](const char* name) {
        if (VSTGUI::CBitmap* shown = program.capture(main)) {
            shown->writePNG(testsupport::root() + "/" + name + ".png");
            shown->forget();
        }
    };

    // Row 0 lists the unit as "OK".
    const XRectangle rowPixels{static_cast<short>(rowArea.left), static_cast<short>(rowArea.top + 20),
                               static_cast<unsigned short>(rowArea.getWidth()),
                               static_cast<unsigned short>(rowArea.getHeight())};
    long diff = -1;
    testsupport::pollUntil([&] { return (diff = program.differing(main, *listed, false, &rowPixels)) == 0; }, 60s);
    EXPECT_EQ(diff, 0) << "row 0 does not list the unit as OK";
    if (diff) keepShown("selection");
    const auto click = [&](const VSTGUI::CPoint& p) { program.click(frame, at(p).first, at(p).second); };
    click(row);
    click(select);
    // Rebooted onto its family's backup page: the window shows what the headless one shows.
    testsupport::pollUntil([&] { return (diff = program.differing(main, *backupPage)) == 0; }, 60s);
    EXPECT_EQ(diff, 0) << "the window does not show the headless backup page";
    if (diff) keepShown("backup-page");

    // Backup: the save dialog's window takes a path typed key by key.
    click(backup);
    const Window save = program.waitForWindow("Save File...", 20s);
    ASSERT_NE(save, 0u) << "no save dialog";
    for (size_t i = 0; i < std::strlen("Untitled"); ++i)
        program.pressKey(save, XK_BackSpace);
    const std::string target = testsupport::root() + "/unit.oqxbackup";
    program.type(save, testsupport::root() + "/unit");
    program.pressKey(save, XK_Return);
    ASSERT_TRUE(testsupport::pollUntil([&] { return !program.viewable(save); }, 20s)) << "the save dialog stays";

    // OK: the progress dialog (no caption) shows as a window of its own while the backup runs, then
    // the success message, another window titled like the main one.
    const std::unique_ptr<VSTGUI::CBitmap, void (*)(VSTGUI::CBitmap*)> progressGolden(
        readPNG(std::string(ORVIX_SOURCE_DIR) + "/controlcenter/tests/golden/dialog-progress.png"), forget);
    ASSERT_NE(progressGolden, nullptr);
    testsupport::pollUntil([&] { return program.differing(main, *backupPage) > 0; }, 20s); // the path is shown
    click(start);
    bool progressShown = false;
    std::vector<Window> boxes;
    testsupport::pollUntil(
        [&] {
            for (Window w : program.shownWindows("")) {
                const XWindowAttributes a = program.attributes(w);
                progressShown |= a.width == progressGolden->getWidth() && a.height == progressGolden->getHeight();
            }
            boxes = program.shownWindows("Orvix Control Center");
            return boxes.size() == 2;
        },
        60s);
    EXPECT_TRUE(progressShown) << "no progress dialog window";
    ASSERT_EQ(boxes.size(), 2u) << "no message window";
    const Window box = boxes[0] == main ? boxes[1] : boxes[0];
    std::error_code ec;
    EXPECT_EQ(std::filesystem::file_size(target, ec), 2162784u);
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    EXPECT_TRUE(testsupport::pollUntil([&] { return program.shownWindows("").empty(); }, 10s))
        << "the progress dialog stays";

    // Return answers the message; "Exit" of the bar's "File" pop-up (a click on its title, Down and
    // Return in the pop-up) ends the program with 0.
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            program.pressKey(program.firstChild(box), XK_Return);
            return testsupport::pollUntil([&] { return !program.viewable(box); }, 1s);
        },
        20s))
        << "the message stays";
    // The window takes clicks again only once the message's modal loop has given it back: a click
    // that came too early is repeated.
    Window popup = 0;
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            program.click(main, static_cast<int>(fileTitle.left) + 4, 8);
            return testsupport::pollUntil([&] { return (popup = program.shownPopup()) != 0; }, 2s);
        },
        20s))
        << "no File pop-up";
    program.pressKey(popup, XK_Down);
    program.pressKey(popup, XK_Return);
    int status = 0;
    ASSERT_TRUE(program.waitForExit(status, 60s)) << "the program did not end after File/Exit";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Ctrl-C with the backup's save dialog open (a window of its own that waits for the display alone):
// the dialog is cancelled as its Escape cancels it, the main window closes as its close button
// closes it, and the program ends with 130 at once, having written no backup. On b559efb it ran on
// until a second Ctrl-C.
TEST(ProgramOnX11, CtrlCEndsItWithTheBackupsSaveDialogOpen) {
    testsupport::XProgram program;
    std::string error;
    if (!program.startServer(error)) GTEST_SKIP() << "program not checked on X11: " << error;
    ASSERT_TRUE(firmware_package::installGenerated());
    VSTGUI::CPoint row, select, backup;
    VSTGUI::CRect rowArea;
    VSTGUI::CBitmap *listed = nullptr, *backupPage = nullptr;
    {
        HeadlessWindow selection(
            {"selection", {{"SelectOrvix/NumOrvixes", 1}, {"SelectOrvix/SelectedRow", 0}}},
            {{"SelectOrvix/Row0OrvixName", "Orvix NX"},
             {"SelectOrvix/Row0OrvixTypeName", "Orvix NX"},
             {"SelectOrvix/Row0NeedsUpdate", "OK"}});
        row = selection.centre("SelectOrvix/SelectedRow");
        rowArea = selection.area("SelectOrvix/SelectedRow");
        select = selection.centre("SelectOrvix/SelectOrvixOK");
        VSTGUI::CBitmap* client = selection.image();
        listed = withMenuBar(client);
        if (client) client->forget();
    }
    {
        HeadlessWindow page(ccpages::pages()[1]); // the Plinth's backup page
        backup = page.centre("OrvixNX/TriggerBackup");
        VSTGUI::CBitmap* client = page.image();
        backupPage = withMenuBar(client);
        if (client) client->forget();
    }
    const std::unique_ptr<VSTGUI::CBitmap, void (*)(VSTGUI::CBitmap*)> keepListed(listed, forget),
        keepBackupPage(backupPage, forget);
    ASSERT_TRUE(listed && backupPage);
    ASSERT_GE(backup.x, 0);

    const std::string log = testsupport::root() + "/program.log";
    ASSERT_TRUE(program.run(ORVIX_CONTROL_CENTER, {{"ORVIX_UNITS", "nx"}}, log));
    const Window main = program.waitForWindow("Orvix Control Center", 60s);
    ASSERT_NE(main, 0u) << "no window appeared";
    Window frame = 0;
    ASSERT_TRUE(testsupport::pollUntil(
        [&] { return (frame = program.firstChild(program.firstChild(main))) != 0; }, 20s));
    const XRectangle rowPixels{static_cast<short>(rowArea.left), static_cast<short>(rowArea.top + 20),
                               static_cast<unsigned short>(rowArea.getWidth()),
                               static_cast<unsigned short>(rowArea.getHeight())};
    ASSERT_TRUE(
        testsupport::pollUntil([&] { return program.differing(main, *listed, false, &rowPixels) == 0; }, 60s))
        << "the unit is not listed";
    const auto click = [&](const VSTGUI::CPoint& p) {
        program.click(frame, static_cast<int>(p.x), static_cast<int>(p.y));
    };
    click(row);
    click(select);
    ASSERT_TRUE(testsupport::pollUntil([&] { return program.differing(main, *backupPage) == 0; }, 60s))
        << "not rebooted onto the backup page";
    click(backup);
    const Window save = program.waitForWindow("Save File...", 20s);
    ASSERT_NE(save, 0u) << "no save dialog";

    const auto interrupted = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(program.pid(), SIGINT), 0);
    int status = 0;
    ASSERT_TRUE(program.waitForExit(status, 30s))
        << "the program did not end after SIGINT with the dialog open";
    const auto took = std::chrono::steady_clock::now() - interrupted;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // A second or so; the bound is wide for a sanitized build on a busy machine.
    EXPECT_LT(took, 10s);
    std::ifstream said(log);
    const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("orvix-control-center: interrupted: its window closes as its close button closes it"),
              std::string::npos)
        << text;
    EXPECT_EQ(filesEndingWith(testsupport::root(), ".oqxbackup"), std::vector<std::string>{});
}

// File, Exit with the mouse alone, as the pointer's own events (no key, no event sent to a window):
// the press on the title opens the pop-up while the button is still down, as a user's click does;
// once released, the pop-up holds the pointer, so the click on Exit reaches it; the program ends
// with 0.
TEST(ProgramOnX11, FileExitChosenWithThePointerAloneEndsTheProgramWith0) {
    testsupport::XProgram program;
    std::string error;
    if (!program.startServer(error)) GTEST_SKIP() << "program not checked on X11: " << error;
    ASSERT_TRUE(firmware_package::installGenerated());
    HMENU bar = LoadMenuA(nullptr, MAKEINTRESOURCEA(Ardent::ControlCenterWindow::kMenuId));
    ASSERT_NE(bar, nullptr);
    const VSTGUI::MenuBarLayout titles = VSTGUI::layoutMenuBar(bar);
    const std::vector<win32::MenuItemView> fileItems = win32::menuItems(titles.entries.at(0).popup);
    DestroyMenu(bar);
    ASSERT_FALSE(fileItems.empty());
    ASSERT_EQ(win32::menuTextWithoutMarks(fileItems.back().text), "Exit");

    ASSERT_TRUE(program.run(ORVIX_CONTROL_CENTER, {{"ORVIX_UNITS", "nx"}}, testsupport::root() + "/program.log"));
    const Window main = program.waitForWindow("Orvix Control Center", 60s);
    ASSERT_NE(main, 0u) << "no window appeared";
    const std::pair<int, int> title = program.onScreen(main, static_cast<int>(titles.items[0].left) + 4, 8);
    // A press before the window takes them (while it starts up) is repeated.
    Window popup = 0;
    bool pressed = true;
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            pressed = pressed && program.pointerPress(title.first, title.second);
            if (!pressed) return true;
            if (testsupport::pollUntil([&] { return (popup = program.shownPopup()) != 0; }, 2s)) return true;
            program.pointerRelease(title.first, title.second);
            return false;
        },
        30s));
    if (!pressed) GTEST_SKIP() << "no XTEST extension library to move the pointer with";
    ASSERT_NE(popup, 0u) << "no File pop-up";
    ASSERT_TRUE(program.pointerRelease(title.first, title.second));
    const XWindowAttributes a = program.attributes(popup);
    const int exitY = a.y + a.height - static_cast<int>(VSTGUI::OptionMenuLayout::kPadding) -
                      static_cast<int>(VSTGUI::OptionMenuLayout::kItemHeight) / 2;
    ASSERT_TRUE(program.pointerClick(a.x + a.width / 2, exitY));
    int status = 0;
    ASSERT_TRUE(program.waitForExit(status, 60s)) << "the program did not end after File/Exit by the pointer";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
