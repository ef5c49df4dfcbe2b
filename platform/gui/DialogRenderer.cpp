/*
 * Paints snapshots of dialogs and their controls, either into a bitmap on request or into a frame
 * inside a native dialog window. The renderer installs itself as the dialog painter. When a dialog
 * with a native window opens, it builds a frame with one view, keeps it by window handle under a
 * mutex and starts a timer that drives the frame's idle(). The view takes a fresh snapshot for a
 * draw, click or key and hands input on to the controls, so no control state is kept here.
 */
#include "platform/gui/DialogRenderer.h"

#include "platform/gui/BitmapFont.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/gui/CView.h"
#include "platform/gui/PluginGUIEditor.h"
#include "platform/gui/VstKeyCode.h"
#include "platform/win32/DialogControls.h"

#include <algorithm>
#include <atomic>

namespace VSTGUI {
namespace {

constexpr UINT_PTR kIdleTimer = 0x4449; // the renderer's own timer on the dialog window
constexpr CColor kText = kWhiteCColor;
constexpr CColor kButtonFace = {72, 72, 72, 255};
constexpr CColor kEdge = {160, 160, 160, 255};
constexpr CColor kDisabledEdge = {96, 96, 96, 255};
constexpr CColor kTrough = {24, 24, 24, 255};
constexpr CColor kBar = {0, 150, 230, 255};
constexpr int kDisabledOpacity = 100;

// The timer callback is static and finds the renderer here; null while there is none.
std::atomic<DialogRenderer*> gRenderer{nullptr};

// The font bitmap once per process; null when the program has none.
Ardent::GUI::BitmapFont* font() {
    // Runs on the first call only, and a failed load is kept as null and not tried again.
    static Ardent::GUI::BitmapFont* f = [] {
        auto* bitmap = new CBitmap(CResourceDescription(DialogRenderer::kFontResource));
        Ardent::GUI::BitmapFont* made = bitmap->isLoaded() ? new Ardent::GUI::BitmapFont(bitmap) : nullptr;
        bitmap->forget();
        return made;
    }();
    return f;
}

CRect toRect(const RECT& r) {
    return CRect(r.left, r.top, r.right, r.bottom);
}

// align is 0 for left, 1 for centre and 2 for right. vertical counts only for the bitmap font; the
// system font fallback does not use it.
void drawLabel(CDrawContext& context, const CRect& rect, const std::string& text, int align, int vertical,
               bool enabled) {
    if (auto* f = font()) {
        f->drawText(&context, rect, text.c_str(), align, vertical, enabled ? 255 : kDisabledOpacity);
        return;
    }
    context.setFont(kSystemFont);
    context.setFontColor(enabled ? kText : kEdge);
    context.drawString(text.c_str(), rect, align == 1 ? kCenterText : align == 2 ? kRightText : kLeftText);
}

// A title in a large bold font is drawn twice as large where it fits on one line so; else, to be
// read whole, at the font's own size, made bold by a second pass a pixel to the right.
void drawLarge(CDrawContext& context, const CRect& rect, const std::string& text, bool enabled) {
    Ardent::GUI::BitmapFont* f = font();
    if (!f) {
        drawLabel(context, rect, text, 0, Ardent::GUI::BitmapFont::kTop, enabled);
        return;
    }
    // The title is first drawn at normal size into a bitmap of half the area. An area of 200 by 40
    // gives 100 by 20, so the text may be at most 99 wide and its glyphs 20 high.
    const long width = static_cast<long>(rect.getWidth() / 2), height = static_cast<long>(rect.getHeight() / 2);
    if (width <= 0 || height <= 0) return;
    if (text.find('\n') != std::string::npos || f->getTextWidth(text.c_str()) + 1 > width ||
        f->getGlyphHeight() > height) {
        drawLabel(context, rect, text, 0, Ardent::GUI::BitmapFont::kTop, enabled);
        drawLabel(context, CRect(rect.left + 1, rect.top, rect.right, rect.bottom), text, 0,
                  Ardent::GUI::BitmapFont::kTop, enabled);
        return;
    }
    COffscreenContext small(nullptr, width, height, CColor{0, 0, 0, 0});
    f->drawText(&small, CRect(0, 0, width, height), text.c_str(), 0, Ardent::GUI::BitmapFont::kTop,
                enabled ? 255 : kDisabledOpacity);
    CBitmap* image = small.getBitmap();
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            const CColor p = image->getPixel(static_cast<int>(x), static_cast<int>(y));
            if (p.alpha == 0) continue;
            // One pixel becomes a block of 2 by 2: (3, 1) fills (6, 2) to (8, 4) from the area's
            // corner. The colour keeps its alpha, so disabled text stays faint.
            context.setFillColor(p);
            context.drawRect(CRect(rect.left + 2 * x, rect.top + 2 * y, rect.left + 2 * x + 2, rect.top + 2 * y + 2),
                             kDrawFilled);
        }
}

void drawEdit(CDrawContext& context, const win32::ControlSnapshot& c) {
    const CRect rect = toRect(c.rect);
    context.setFillColor(kTrough);
    context.drawRect(rect, kDrawFilled);
    context.setFrameColor(c.focused ? kText : kEdge);
    context.setLineWidth(1);
    context.drawRect(rect, kDrawStroked);
    CRect inner = rect;
    inner.inset(3, 2);
    // The selection behind its text.
    if (c.selEnd > c.selStart) {
        // The widths of the text up to both ends of the selection give its edges. At 6 pixels a
        // character, a selection from 2 to 5 starts at 12 and ends at 31, cut at the inner right
        // edge.
        const CCoord from = DialogRenderer::textWidth(c.text.substr(0, static_cast<size_t>(c.selStart)));
        const CCoord to = DialogRenderer::textWidth(c.text.substr(0, static_cast<size_t>(c.selEnd)));
        context.setFillColor(kBar);
        context.drawRect(CRect(inner.left + from, inner.top, std::min(inner.left + to + 1, inner.right), inner.bottom),
                         kDrawFilled);
    }
    DialogRenderer::drawText(context, inner, c.text, 0, c.enabled);
}

void drawStatic(CDrawContext& context, const win32::ControlSnapshot& c) {
    const CRect rect = toRect(c.rect);
    if ((c.style & SS_TYPEMASK) == SS_BITMAP) {
        if (c.image.empty()) return;
        CBitmap bitmap{CResourceDescription(c.image)};
        if (!bitmap.isLoaded()) return;
        // Shown at its real size from the control's corner.
        context.drawBitmap(&bitmap, CRect(rect.left, rect.top, rect.left + bitmap.getWidth(),
                                          rect.top + bitmap.getHeight()));
        return;
    }
    const DWORD type = c.style & SS_TYPEMASK;
    // drawLarge() draws from the left only, so centred and right-aligned texts keep the normal
    // size whatever their font.
    if (c.fontHeight >= 14 && type == SS_LEFT) {
        drawLarge(context, rect, c.text, c.enabled);
        return;
    }
    drawLabel(context, rect, c.text, type == SS_CENTER ? 1 : type == SS_RIGHT ? 2 : 0,
              Ardent::GUI::BitmapFont::kTop, c.enabled);
}

void drawButton(CDrawContext& context, const win32::ControlSnapshot& c) {
    CRect rect = toRect(c.rect);
    context.setFillColor(kButtonFace);
    context.drawRect(rect, kDrawFilled);
    context.setFrameColor(!c.enabled ? kDisabledEdge : c.focused ? kText : kEdge);
    context.setLineWidth(1);
    context.drawRect(rect, kDrawStroked);
    if ((c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON || c.focused) {
        CRect inner = rect;
        inner.inset(1, 1);
        context.drawRect(inner, kDrawStroked);
    }
    drawLabel(context, rect, c.text, 1, 0, c.enabled);
}

void drawProgress(CDrawContext& context, const win32::ControlSnapshot& c) {
    const CRect rect = toRect(c.rect);
    context.setFillColor(kTrough);
    context.drawRect(rect, kDrawFilled);
    context.setFrameColor(kEdge);
    context.setLineWidth(1);
    context.drawRect(rect, kDrawStroked);
    CRect inner = rect;
    inner.inset(2, 2);
    if (c.marquee) {
        // A block a quarter of the bar wide runs from left to right.
        const CCoord block = static_cast<CCoord>(static_cast<long>(inner.getWidth() / 4));
        // With an inner width of 100 the block is 25 and has 75 to travel: position 0 puts it at
        // the left edge, position kMarqueeSteps - 1 against the right one.
        const CCoord span = inner.getWidth() - block;
        const CCoord left = inner.left + static_cast<CCoord>(static_cast<long>(span * c.marqueePosition /
                                                                                (win32::detail::kMarqueeSteps - 1)));
        context.setFillColor(kBar);
        context.drawRect(CRect(left, inner.top, left + block, inner.bottom), kDrawFilled);
        return;
    }
    // An empty range would divide by zero below; it leaves the trough bare.
    if (c.high <= c.low) return;
    // For a range of 0 to 200 at position 50 the share is 0.25, which fills 24 of 96 pixels.
    const double share = static_cast<double>(c.position - c.low) / (c.high - c.low);
    const CCoord filled = static_cast<CCoord>(static_cast<long>(inner.getWidth() * share));
    if (filled <= 0) return;
    context.setFillColor(kBar);
    context.drawRect(CRect(inner.left, inner.top, inner.left + filled, inner.bottom), kDrawFilled);
}

// The whole client area of one dialog inside a frame of the window's size.
class DialogView : public CView {
public:
    DialogView(const CRect& size, HWND dialog) : CView(size), dialog_(dialog) {}

    void draw(CDrawContext* context) override {
        win32::DialogSnapshot s;
        if (context && win32::describeDialog(dialog_, s)) DialogRenderer::draw(*context, s);
        setDirty(false);
    }

    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override {
        if (!(buttons & kLButton)) return kMouseEventNotHandled;
        win32::DialogSnapshot s;
        if (!win32::describeDialog(dialog_, s)) return kMouseEventNotHandled;
        for (auto& c : s.controls)
            if (c.className == WC_BUTTON && c.enabled && toRect(c.rect).pointInside(where)) {
                // Posted and not sent, so the click is handled after this method has returned; a
                // button that closes the dialog would otherwise take down the frame during the
                // view's own mouse handler.
                PostMessageA(c.hwnd, BM_CLICK, 0, 0);
                return kMouseEventHandled;
            } else if (c.className == WC_EDIT && c.enabled && toRect(c.rect).pointInside(where)) {
                SetFocus(c.hwnd);
                return kMouseEventHandled;
            }
        return kMouseEventHandled;
    }

    long onKeyDown(VstKeyCode& key) override {
        // Characters and backspaces go to the edit that has the focus.
        win32::DialogSnapshot s;
        if (win32::describeDialog(dialog_, s))
            for (auto& c : s.controls)
                if (c.focused && c.className == WC_EDIT) {
                    if (key.virt == VKEY_BACK) return win32::typeIntoControl(c.hwnd, "\b") ? 1 : -1;
                    // Only printable ASCII is typed. Return and Escape go on to the dialog below
                    // even while an edit has the focus.
                    if (key.character >= 32 && key.character < 127)
                        return win32::typeIntoControl(c.hwnd, std::string(1, static_cast<char>(key.character))) ? 1 : -1;
                }
        if (key.virt == VKEY_RETURN || key.virt == VKEY_ENTER) return win32::pressDialogKey(dialog_, VK_RETURN);
        if (key.virt == VKEY_ESCAPE) return win32::pressDialogKey(dialog_, VK_ESCAPE);
        return -1;
    }

private:
    HWND dialog_;
};

} // namespace

// The painter in place is read before this one replaces it, so that the destructor can put it
// back.
DialogRenderer::DialogRenderer() : previous_(win32::dialogPainter()) {
    win32::setDialogPainter(this);
    gRenderer = this;
}

DialogRenderer::~DialogRenderer() {
    // Cleared first, so that a timer tick from now on finds no renderer. The frames still in the
    // map are released last, after the previous painter is back in place.
    gRenderer = nullptr;
    win32::setDialogPainter(previous_);
    std::lock_guard<std::mutex> lk(m_);
    for (auto& [hwnd, frame] : frames_)
        frame->forget();
    frames_.clear();
}

void DialogRenderer::draw(CDrawContext& context, const win32::DialogSnapshot& dialog) {
    context.setFillColor(kFace);
    context.drawRect(CRect(0, 0, dialog.width, dialog.height), kDrawFilled);
    // Controls are painted in snapshot order, so a later one covers an earlier; other classes are
    // left out.
    for (auto& c : dialog.controls) {
        if (c.className == WC_STATIC)
            drawStatic(context, c);
        else if (c.className == WC_BUTTON)
            drawButton(context, c);
        else if (c.className == PROGRESS_CLASS)
            drawProgress(context, c);
        else if (c.className == WC_EDIT)
            drawEdit(context, c);
    }
}

void DialogRenderer::drawText(CDrawContext& context, const CRect& rect, const std::string& text, int align,
                              bool enabled) {
    drawLabel(context, rect, text, align, 0, enabled);
}

CCoord DialogRenderer::textWidth(const std::string& text) {
    if (auto* f = font()) return f->getTextWidth(text.c_str());
    return static_cast<CCoord>(text.size() * 6);
}

bool DialogRenderer::measureText(const std::string& text, int width, int& textWidth, int& textHeight) {
    Ardent::GUI::BitmapFont* f = font();
    // The results are left untouched when there is no font to measure with.
    if (!f) return false;
    const std::vector<std::string> lines = f->breakLines(text.c_str(), width);
    textWidth = 0;
    for (const std::string& line : lines)
        textWidth = std::max(textWidth, f->getTextWidth(line.c_str()) + 1);
    // Two pixels are added per line: three lines of glyphs 8 high make 30.
    textHeight = static_cast<int>(lines.size()) * (f->getGlyphHeight() + 2);
    return true;
}

CBitmap* DialogRenderer::render(HWND dialog) {
    win32::DialogSnapshot s;
    if (!win32::describeDialog(dialog, s) || s.width <= 0 || s.height <= 0) return nullptr;
    COffscreenContext context(nullptr, s.width, s.height, kFace);
    draw(context, s);
    CBitmap* image = context.getBitmap();
    // The context goes away on return; this extra reference keeps its bitmap alive and is the
    // caller's to forget.
    image->remember();
    return image;
}

void DialogRenderer::dialogOpened(HWND dialog) {
    if (!win32::windowSystem().nativeWindow(dialog)) return; // headless: images on request only
    RECT client{};
    GetClientRect(dialog, &client);
    auto* frame = new CFrame(CRect(0, 0, client.right, client.bottom));
    auto* view = new DialogView(CRect(0, 0, client.right, client.bottom), dialog);
    // The frame takes over the view's creation reference, so releasing the frame on failure below
    // gives up the view too.
    frame->addView(view);
    // The keys of the window go to the dialog.
    frame->setFocusView(view);
    if (!openFrameInWindow(*frame, dialog)) {
        frame->forget();
        return;
    }
    {
        std::lock_guard<std::mutex> lk(m_);
        frames_[dialog] = frame;
    }
    // Paints the first picture at once instead of waiting for the timer, which then calls idle()
    // about every 20 ms.
    frame->invalid();
    frame->idle();
    SetTimer(dialog, kIdleTimer, 20, idle);
}

CFrame* DialogRenderer::frameOf(HWND dialog) {
    std::lock_guard<std::mutex> lk(m_);
    auto it = frames_.find(dialog);
    return it == frames_.end() ? nullptr : it->second;
}

void DialogRenderer::paint(HWND dialog) {
    if (CFrame* frame = frameOf(dialog)) {
        frame->invalid();
        frame->idle();
    }
}

void DialogRenderer::idle(HWND dialog, UINT, UINT_PTR, DWORD) {
    // A tick that comes after the renderer or the frame has gone finds null and does nothing.
    if (DialogRenderer* self = gRenderer.load())
        if (CFrame* frame = self->frameOf(dialog)) frame->idle();
}

void DialogRenderer::dialogClosed(HWND dialog) {
    CFrame* frame = nullptr;
    {
        std::lock_guard<std::mutex> lk(m_);
        auto it = frames_.find(dialog);
        // Headless dialogs and those whose frame failed to open have no entry.
        if (it == frames_.end()) return;
        frame = it->second;
        // Out of the map first, so that paint() and idle() no longer find the frame while it
        // closes. close() runs after the unlock because a call back into them would lock the mutex
        // again.
        frames_.erase(it);
    }
    KillTimer(dialog, kIdleTimer);
    frame->close();
    frame->forget();
}

} // namespace VSTGUI
