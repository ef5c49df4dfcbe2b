// Dialogs: a template is a table of controls (id, class, text, place, style) in dialog units; a
// dialog is a top-level window of the dialog class whose controls are child windows of the
// built-in classes "STATIC", "BUTTON" and "msctls_progress32" (DialogControls.h).
//
// A dialog's procedure sees WM_INITDIALOG once its controls exist, then every message of the
// dialog window (WM_COMMAND from its buttons, WM_TIMER, WM_CLOSE, ...); a FALSE answer leaves the
// message to the dialog manager, which turns WM_CLOSE into IDCANCEL (not while a disabled IDCANCEL
// button is there) and Enter into a click on the default button. DialogBoxParamA runs the modal
// loop on the calling thread until EndDialog or a quit message; the quit message is posted again
// for the loop outside, as on Windows.
//
// Nothing is drawn here. The dialog manager hands WM_PAINT to the painter in force (platform/gui's
// draws the controls on the window system's native window); headless there is none. Any thread
// may read a dialog's state as a snapshot (describeDialog) and press its buttons by posting.
#pragma once

#include "platform/win32/MessageBox.h"
#include "platform/win32/StockObjects.h"
#include "platform/win32/Window.h"

#include <string>
#include <vector>

using DLGPROC = intptr_t (*)(HWND, UINT, WPARAM, LPARAM);
using INT_PTR = intptr_t;
using HBITMAP = void*;
using HFONT = void*;

#define MAKEWPARAM(l, h) (static_cast<WPARAM>((static_cast<DWORD>(static_cast<WORD>(l))) | (static_cast<DWORD>(static_cast<WORD>(h)) << 16)))
#define MAKELPARAM(l, h) (static_cast<LPARAM>((static_cast<DWORD>(static_cast<WORD>(l))) | (static_cast<DWORD>(static_cast<WORD>(h)) << 16)))

inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETHOTKEY = 0x0032;
inline constexpr UINT WM_GETHOTKEY = 0x0033;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT DM_GETDEFID = WM_USER + 0;

inline constexpr WORD VK_BACK = 0x08;
inline constexpr WORD VK_RETURN = 0x0D;
inline constexpr WORD VK_ESCAPE = 0x1B;

// Dialog styles
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD DS_CENTER = 0x800;
inline constexpr DWORD DS_SHELLFONT = DS_SETFONT | 0x8;

// Control styles
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_RIGHT = 0x2;
inline constexpr DWORD SS_BITMAP = 0xE;
inline constexpr DWORD SS_TYPEMASK = 0x1F;
inline constexpr DWORD SS_REALSIZEIMAGE = 0x800;
inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_TYPEMASK = 0xF;
inline constexpr DWORD PBS_SMOOTH = 0x1;
inline constexpr DWORD PBS_MARQUEE = 0x8;
inline constexpr DWORD ES_LEFT = 0x0;
inline constexpr DWORD ES_AUTOHSCROLL = 0x80;

// Control messages and notifications
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT STM_SETIMAGE = 0x0172;
inline constexpr UINT STM_GETIMAGE = 0x0173;
inline constexpr WPARAM IMAGE_BITMAP = 0;
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;
inline constexpr UINT PBM_SETPOS = WM_USER + 2;
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
inline constexpr UINT PBM_GETRANGE = WM_USER + 7;
inline constexpr UINT PBM_GETPOS = WM_USER + 8;
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;
inline constexpr UINT PBM_STEPIT = WM_USER + 5;
inline constexpr UINT PBM_SETMARQUEE = WM_USER + 10;
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;

inline constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;

inline constexpr const char* WC_STATIC = "Static";
inline constexpr const char* WC_BUTTON = "Button";
inline constexpr const char* PROGRESS_CLASS = "msctls_progress32";
inline constexpr const char* WC_EDIT = "Edit";

namespace win32 {

// One control of a template. A static control with SS_BITMAP names its bitmap resource in `text`
// ("#129" for a number, as resource scripts write it).
struct DialogItem {
    int id = -1;
    std::string className;
    std::string text;
    int x = 0, y = 0, cx = 0, cy = 0; // dialog units
    DWORD style = 0;
};

struct DialogTemplate {
    std::string caption;
    int cx = 0, cy = 0; // dialog units
    std::string fontName = "MS Shell Dlg";
    int pointSize = 8;
    DWORD style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    DWORD exStyle = 0;
    std::vector<DialogItem> items; // in creation (and tab) order
};

// Dialog units to pixels for the 8-point dialog font: 4 units across are 6 pixels, 8 down are 13.
inline constexpr int kDialogBaseUnitX = 6;
inline constexpr int kDialogBaseUnitY = 13;
RECT dialogUnitsToPixels(int x, int y, int cx, int cy);

// The program's dialog resources: `name` is MAKEINTRESOURCEA(n) or a text. Registering a name
// again replaces its template.
void registerDialogTemplate(LPCSTR name, DialogTemplate dialog);

// What a dialog shows, read under the stand-in's locks from any thread.
struct ControlSnapshot {
    HWND hwnd = nullptr;
    int id = -1;
    std::string className; // "Static", "Button", "msctls_progress32"
    std::string text;
    RECT rect{}; // pixels, client coordinates of the dialog
    DWORD style = 0;
    bool enabled = true;
    bool focused = false;
    int low = 0, high = 100, position = 0; // progress bars
    std::string image;                     // the bitmap's resource ("BITMAP/129"), empty when none
    WORD hotKey = 0;
    int selStart = 0, selEnd = 0, limit = 0; // edits
    bool marquee = false;                    // progress bars: a marquee, at `marqueePosition`
    int marqueePosition = 0;
    int fontHeight = 0, fontWeight = 0; // the font WM_SETFONT gave (0: the dialog's)
};

struct DialogSnapshot {
    HWND hwnd = nullptr;
    std::string caption;
    LONG width = 0, height = 0; // client area in pixels
    std::vector<ControlSnapshot> controls;
    // The first control with `id` (a template may repeat -1), or null.
    const ControlSnapshot* control(int id) const;
};

bool describeDialog(HWND dialog, DialogSnapshot& out);
// The dialogs open in the process, oldest first.
std::vector<HWND> openDialogs();

// Draws dialogs. Every call comes on the dialog's own thread.
class DialogPainter {
public:
    virtual ~DialogPainter() = default;
    virtual void dialogOpened(HWND dialog) {}
    // Inside WM_PAINT, between BeginPaint and EndPaint.
    virtual void paint(HWND dialog) {}
    virtual void dialogClosed(HWND dialog) {}
    // The room `text` takes in a left-aligned static control at most `width` pixels wide, its lines
    // broken as they are drawn; false when the painter does not lay text out.
    virtual bool measureText(const std::string& text, int width, int& textWidth, int& textHeight) { return false; }
};

// The painter in force; null (the default) draws nothing. The caller keeps it alive meanwhile.
void setDialogPainter(DialogPainter* painter);
DialogPainter* dialogPainter();

// A key the user pressed in the dialog: Enter clicks the button that has the key as its hot key,
// else the default push button; Escape sends IDCANCEL. Posted, so any thread may call it.
BOOL pressDialogKey(HWND dialog, WORD virtualKey);

// Keys typed into a control (an edit): one WM_CHAR each, posted, so any thread may call it; a
// backspace is '\b'. False when the control is gone.
BOOL typeIntoControl(HWND control, const std::string& text);

} // namespace win32

// A modeless dialog: made and initialised like a modal one, shown when its template is WS_VISIBLE
// (else by ShowWindow), and living until DestroyWindow; its messages come through the thread's own
// loop, which hands them to IsDialogMessageA. Null when the template is missing.
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParamA(HINSTANCE instance, const win32::DialogTemplate* dialog, HWND owner, DLGPROC proc,
                                LPARAM param);
// The dialog manager's keyboard handling for a message of the dialog or one of its controls: Enter
// and Escape go to the dialog (its default button, IDCANCEL), the rest is dispatched. FALSE (not
// handled) for a message of another window.
BOOL IsDialogMessageA(HWND dialog, LPMSG message);

// A font as CreateFontA describes it: the handle keeps its height and weight (nothing else is used).
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
inline constexpr DWORD DEFAULT_CHARSET = 1;
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR faceName);
// Fonts made by CreateFontA go; other objects (bitmaps, stock objects) are left as they are.
BOOL DeleteObject(void* object);
namespace win32 {
// The height and weight of a font made by CreateFontA; false for another handle.
bool fontMetrics(HFONT font, int& height, int& weight);
} // namespace win32

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM param);
// -1 when the template cannot be found or the window cannot be made.
INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, const win32::DialogTemplate* dialog, HWND owner,
                                DLGPROC proc, LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);

HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

// Enabling: a disabled control takes no clicks and no focus. Answers whether it was disabled.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
// One keyboard focus in the process. Answers the window that had it.
HWND SetFocus(HWND window);
HWND GetFocus();

// A bitmap resource "BITMAP/<name>" of the program (a number written in decimal); null when the
// program has none. The handle names the resource; DeleteObject on it does nothing.
HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name);
