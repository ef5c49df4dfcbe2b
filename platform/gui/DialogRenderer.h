// Draws the dialogs of platform/win32 (Dialog.h): the client area in a dark face, texts in the
// framework's bitmap font ("PNG/FNT_LCD_5x7_White.png" among the program's resources; without it,
// in the system font), bitmaps at their real size, push buttons framed (the default one twice, the
// focused one in white), progress bars filled from the left.
//
// Headless, `render` turns a dialog's present state into an image. With a window system that has
// native windows, the installed renderer opens a frame in the dialog's window, redraws it on
// WM_PAINT and turns clicks on enabled buttons and the Enter and Escape keys into the dialog's
// own presses; the frame idles every 20 ms from a timer of the dialog's thread.
#pragma once

#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"
#include "platform/win32/Dialog.h"

#include <map>
#include <memory>
#include <mutex>

namespace VSTGUI {

class CFrame;

class DialogRenderer : public win32::DialogPainter {
public:
    static constexpr const char* kFontResource = "FNT_LCD_5x7_White.png";
    static constexpr CColor kFace = {48, 48, 48, 255};

    // Installs itself as the dialog painter for its lifetime.
    DialogRenderer();
    ~DialogRenderer() override;
    DialogRenderer(const DialogRenderer&) = delete;
    DialogRenderer& operator=(const DialogRenderer&) = delete;

    // The dialog as it looks now, client area only; null when it is not open. The caller forgets it.
    static CBitmap* render(HWND dialog);
    static void draw(CDrawContext& context, const win32::DialogSnapshot& dialog);
    // Text as the dialogs draw it (align 0 left, 1 centre, 2 right; vertically centred), and its width.
    static void drawText(CDrawContext& context, const CRect& rect, const std::string& text, int align,
                         bool enabled);
    static CCoord textWidth(const std::string& text);

    void dialogOpened(HWND dialog) override;
    void paint(HWND dialog) override;
    void dialogClosed(HWND dialog) override;
    bool measureText(const std::string& text, int width, int& textWidth, int& textHeight) override;

private:
    static void idle(HWND dialog, UINT, UINT_PTR, DWORD);
    CFrame* frameOf(HWND dialog);

    std::mutex m_;
    std::map<HWND, CFrame*> frames_;
    win32::DialogPainter* previous_ = nullptr;
};

} // namespace VSTGUI
