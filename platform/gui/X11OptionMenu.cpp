// The X11 pop-up of an option menu: one override-redirect window per open menu level, a pointer and
// keyboard grab, and a nested event loop until an entry is chosen or the menu is dismissed.
#include "platform/gui/OptionMenuPopup.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <ctime>
#include <memory>
#include <vector>

namespace VSTGUI {
namespace {

// One open menu. x and y are screen coordinates, the layout is computed once on opening, and
// highlighted is -1 while no entry is marked.
struct Level {
    COptionMenu* menu = nullptr;
    OptionMenuLayout layout;
    Window window = 0;
    int x = 0, y = 0;
    long highlighted = -1;
};

// A stack of open menus: the first is the root menu, and each later one is the submenu of an entry
// in the level before it. The connection is borrowed, so the object must be destroyed before the
// display is closed.
class Popup {
public:
    Popup(Display* d) : d_(d), root_(DefaultRootWindow(d)) {}
    ~Popup() {
        while (!levels_.empty())
            closeLevel();
    }

    // Appending may move the stored levels, so a Level reference taken before this call must not
    // be used after it.
    void openLevel(COptionMenu* menu, int x, int y) {
        Level l;
        l.menu = menu;
        l.layout = layoutOptionMenu(*menu);
        // Keep the level on the screen.
        const int sw = DisplayWidth(d_, DefaultScreen(d_)), sh = DisplayHeight(d_, DefaultScreen(d_));
        // On a screen 1920 wide, a menu 200 wide asked for at 1800 opens at 1720. For a menu wider
        // than the screen the inner result is negative and the outer max gives 0, so its start
        // stays visible.
        l.x = std::max(0, std::min(x, sw - static_cast<int>(l.layout.width)));
        l.y = std::max(0, std::min(y, sh - static_cast<int>(l.layout.height)));
        XSetWindowAttributes a{};
        // Keeps the window manager from placing or framing the window. Only Expose is selected,
        // since pointer and key events come through the grabs.
        a.override_redirect = True;
        a.event_mask = ExposureMask;
        l.window =
            XCreateWindow(d_, root_, l.x, l.y, static_cast<unsigned>(std::max<CCoord>(1, l.layout.width)),
                          static_cast<unsigned>(std::max<CCoord>(1, l.layout.height)), 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
        XMapRaised(d_, l.window);
        levels_.push_back(l);
        paint(levels_.back());
    }

    // Removes the deepest level; the stack must not be empty.
    void closeLevel() {
        XDestroyWindow(d_, levels_.back().window);
        levels_.pop_back();
    }

    // Draws the whole menu afresh and copies it to the window. The image must live until the copy
    // is done, because the XImage only points into its pixels.
    void paint(Level& l) {
        CBitmap* image = renderOptionMenu(*l.menu, l.highlighted);
        cairo_surface_t* s = image->getPlatformBitmap();
        if (s) {
            cairo_surface_flush(s);
            const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
            const int screen = DefaultScreen(d_);
            XImage* img = XCreateImage(
                d_, DefaultVisual(d_, screen), static_cast<unsigned>(DefaultDepth(d_, screen)), ZPixmap, 0,
                reinterpret_cast<char*>(cairo_image_surface_get_data(s)), static_cast<unsigned>(w),
                static_cast<unsigned>(h), 32, cairo_image_surface_get_stride(s));
            if (img) {
                img->byte_order = (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) ? LSBFirst : MSBFirst;
                XInitImage(img);
                GC gc = XCreateGC(d_, l.window, 0, nullptr);
                XPutImage(d_, l.window, gc, img, 0, 0, 0, 0, static_cast<unsigned>(w),
                          static_cast<unsigned>(h));
                XFreeGC(d_, gc);
                // XDestroyImage would otherwise free memory that belongs to the cairo surface.
                img->data = nullptr;
                XDestroyImage(img);
            }
        }
        image->forget();
        XFlush(d_);
    }

    // The level and entry at a screen point; false outside every level.
    bool hit(int x, int y, size_t& level, long& item) const {
        // Searched from the deepest level up, because a submenu lies over its parent where they
        // overlap. Being inside a level does not mean being on an entry, so callers also test that
        // item is not negative.
        for (size_t i = levels_.size(); i-- > 0;) {
            const Level& l = levels_[i];
            CPoint p(x - l.x, y - l.y);
            if (p.x < 0 || p.y < 0 || p.x >= l.layout.width || p.y >= l.layout.height) continue;
            level = i;
            item = l.layout.itemAt(p);
            return true;
        }
        return false;
    }

    // Accepts null, so the result of getEntry can be passed in unchecked.
    static bool selectable(const CMenuItem* item) {
        return item && !item->isSeparator() && item->isEnabled() && !item->isTitle();
    }

    // Highlights `item` of `level`, opening its submenu and closing deeper levels.
    void highlight(size_t level, long item) {
        // Closed before the reference below is taken, and each pass removes only levels deeper
        // than `level`.
        while (levels_.size() > level + 1)
            closeLevel();
        Level& l = levels_[level];
        if (l.highlighted == item) return;
        l.highlighted = item;
        paint(l);
        const CMenuItem* entry = l.menu->getEntry(item);
        if (entry && selectable(entry) && entry->getSubmenu()) {
            const CRect& r = l.layout.items[static_cast<size_t>(item)];
            // The submenu starts at the entry's right edge, level with its top: a menu at x 100
            // with an entry ending at 150 opens it at 250, before openLevel fits it to the screen.
            // The arguments are computed before the call, and l and r are not used after it.
            openLevel(entry->getSubmenu(), l.x + static_cast<int>(r.right), l.y + static_cast<int>(r.top));
        }
    }

    // Moves the highlight of the deepest level to the next selectable entry, wrapping at the ends,
    // without opening a submenu. If nothing is selectable, nothing changes.
    void step(int direction) {
        Level& l = levels_.back();
        const long n = l.menu->getNbEntries();
        for (long k = 1; k <= n; ++k) {
            // With five entries and none highlighted, down gives (-1 + 1 + 10) % 5 = 0 and up
            // gives (5 - 1 + 10) % 5 = 4; down from 4 wraps to 0. Adding 2 * n keeps the sum from
            // going negative, where % would give a negative index.
            const long i =
                ((l.highlighted < 0 ? (direction > 0 ? -1 : n) : l.highlighted) + direction * k + 2 * n) % n;
            if (selectable(l.menu->getEntry(i))) {
                l.highlighted = i;
                paint(l);
                return;
            }
        }
    }

    // An entry with a submenu is no answer. The choice is written only on success, and it names
    // the menu as well because the index counts within that level.
    bool choose(size_t level, long item, OptionMenuChoice& choice) {
        const CMenuItem* entry = levels_[level].menu->getEntry(item);
        if (!selectable(entry) || entry->getSubmenu()) return false;
        choice.menu = levels_[level].menu;
        choice.index = item;
        return true;
    }

    // Runs until answered: true with `choice` set when an entry was chosen.
    bool run(OptionMenuChoice& choice) {
        // Stays false until the pointer first moves, which tells the opening click's release from
        // one that ends a drag to an entry.
        bool moved = false;
        for (;;) {
            XEvent e;
            XNextEvent(d_, &e);
            switch (e.type) {
            case Expose:
                for (Level& l : levels_)
                    if (l.window == e.xexpose.window) paint(l);
                break;
            case MotionNotify: {
                moved = true;
                size_t level;
                long item;
                // Over a part without an entry, or outside the menus, the highlight and the open
                // submenus stay as they are.
                if (hit(e.xmotion.x_root, e.xmotion.y_root, level, item) && item >= 0) highlight(level, item);
                break;
            }
            case ButtonPress:
            case ButtonRelease: {
                size_t level;
                long item;
                if (!hit(e.xbutton.x_root, e.xbutton.y_root, level, item)) {
                    if (e.type == ButtonPress) return false; // a click outside dismisses
                    break;
                }
                // The release of the click that opened the menu chooses nothing.
                if (e.type == ButtonRelease && !moved) break;
                if (item >= 0 && choose(level, item, choice)) return true;
                break;
            }
            case KeyPress: {
                const KeySym sym = XLookupKeysym(&e.xkey, 0);
                // Refers to the deepest level and dies when Left closes it; the test after that
                // compares sym first, so l is not read again.
                Level& l = levels_.back();
                if (sym == XK_Escape) return false;
                if (sym == XK_Down) step(1);
                if (sym == XK_Up) step(-1);
                if (sym == XK_Left && levels_.size() > 1) closeLevel();
                if ((sym == XK_Right || sym == XK_Return || sym == XK_KP_Enter) && l.highlighted >= 0) {
                    const CMenuItem* entry = l.menu->getEntry(l.highlighted);
                    if (entry && entry->getSubmenu() && selectable(entry)) {
                        const long keep = l.highlighted;
                        // highlight returns early for an entry that is already marked, so the mark
                        // is cleared to make it open the submenu. step(1) then acts on the new
                        // deepest level and marks its first selectable entry.
                        l.highlighted = -1;
                        highlight(levels_.size() - 1, keep);
                        step(1);
                    } else if (sym != XK_Right && choose(levels_.size() - 1, l.highlighted, choice)) {
                        return true;
                    }
                }
                break;
            }
            default:
                break;
            }
        }
    }

    // Valid for the whole run, since the root level is closed only by the destructor; that makes
    // it a stable window for the grabs.
    Window firstWindow() const { return levels_.front().window; }

private:
    Display* d_;
    Window root_;
    std::vector<Level> levels_;
};

// The click that opened the menu may still hold the pointer: until its button is released, the
// frame's connection has it (an implicit grab) and the grab here is refused. Asked again until it is
// given, for at most two seconds; without it no pointer event would reach the pop-up.
void grabPointer(Display* d, Window w) {
    const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    // 200 tries with pauses of 10 ms make up the two seconds.
    for (int i = 0; i < 200; ++i) {
        if (XGrabPointer(d, w, False, mask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess)
            return;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

} // namespace

// Blocks until the menu is answered. The result tells whether the pop-up could be handled and is
// false only if the display cannot be opened; `chosen` tells whether an entry was picked. An empty
// menu counts as handled with nothing chosen.
bool x11PopupOptionMenu(const std::string& display, void* frameWindow, const CRect& controlRect,
                        COptionMenu& menu, OptionMenuChoice& choice, bool& chosen) {
    chosen = false;
    if (menu.getNbEntries() == 0) return true;
    Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!d) return false;
    int x = 0, y = 0;
    Window child;
    // Window ids are valid across the server, so the frame's window can be named on this second
    // connection. The control's top left corner becomes a screen position.
    XTranslateCoordinates(d, static_cast<Window>(reinterpret_cast<uintptr_t>(frameWindow)),
                          DefaultRootWindow(d), static_cast<int>(controlRect.left),
                          static_cast<int>(controlRect.top), &x, &y, &child);
    // Without kPopupStyle the menu opens under the control: a top at 40 and a height of 20 give
    // 60.
    if (!(menu.getStyle() & kPopupStyle)) y += static_cast<int>(controlRect.height());
    {
        Popup popup(d);
        popup.openLevel(&menu, x, y);
        // The level has to be open first, as X refuses a grab on a window that is not viewable.
        grabPointer(d, popup.firstWindow());
        XGrabKeyboard(d, popup.firstWindow(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        chosen = popup.run(choice);
        XUngrabKeyboard(d, CurrentTime);
        XUngrabPointer(d, CurrentTime);
    }
    XCloseDisplay(d);
    return true;
}

} // namespace VSTGUI
