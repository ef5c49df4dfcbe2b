#include "platform/win32/MessageBoxDialog.h"

#include "platform/win32/Dialog.h"

#include <algorithm>
#include <vector>

namespace win32 {

namespace {

constexpr int kMaxTextWidth = 240; // dialog units; longer lines are broken
constexpr int kMargin = 10;
constexpr int kButtonWidth = 50, kButtonHeight = 14, kGap = 6, kButtonMargin = 7;
constexpr int kGuessCharWidth = 6, kGuessLineHeight = 16; // pixels, with no painter to ask

struct Box {
    std::vector<int> buttons;
    int defaultButton;
};

// The text control's width in pixels where it stands.
int pixelsAcross(int units) {
    const RECT r = dialogUnitsToPixels(kMargin, 0, units, 0);
    return r.right - r.left;
}

// Rounded up, and a unit more, so that the control is not a pixel short wherever it stands.
int unitsAcross(int pixels) {
    return (pixels * 4 + kDialogBaseUnitX - 1) / kDialogBaseUnitX + 1;
}

int unitsDown(int pixels) {
    return (pixels * 8 + kDialogBaseUnitY - 1) / kDialogBaseUnitY + 1;
}

// The painter's layout of the text; without one, a guess of fixed-width characters broken at blanks.
void measure(const std::string& text, int width, int& textWidth, int& textHeight) {
    if (DialogPainter* painter = dialogPainter();
        painter && painter->measureText(text, width, textWidth, textHeight))
        return;
    const size_t perLine = static_cast<size_t>(std::max(1, width / kGuessCharWidth));
    size_t widest = 0;
    int lines = 0;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        std::string rest = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        do {
            size_t cut = rest.size();
            if (cut > perLine) {
                const size_t blank = rest.rfind(' ', perLine);
                cut = blank == std::string::npos || blank == 0 ? perLine : blank;
            }
            widest = std::max(widest, cut);
            ++lines;
            rest.erase(0, cut < rest.size() && rest[cut] == ' ' ? cut + 1 : cut);
        } while (!rest.empty());
        if (end == std::string::npos) break;
        start = end + 1;
    }
    textWidth = static_cast<int>(widest) * kGuessCharWidth;
    textHeight = lines * kGuessLineHeight;
}

INT_PTR boxProc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, GWLP_USERDATA, l);
        // The default button has the focus, so Enter presses it.
        SetFocus(GetDlgItem(dialog, reinterpret_cast<Box*>(l)->defaultButton));
        return FALSE;
    }
    auto* box = reinterpret_cast<Box*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    if (message != WM_COMMAND || !box) return FALSE;
    int id = LOWORD(w);
    const auto& b = box->buttons;
    if (id == IDCANCEL && std::find(b.begin(), b.end(), IDCANCEL) == b.end()) {
        if (b.size() != 1 || b[0] != IDOK) return TRUE; // no way out but a button
        id = IDOK;
    }
    if (std::find(b.begin(), b.end(), id) != b.end()) EndDialog(dialog, id);
    return TRUE;
}

} // namespace

DialogMessageBoxes::DialogMessageBoxes() : previous_(&dialogService()) {
    setDialogService(this);
}

DialogMessageBoxes::~DialogMessageBoxes() {
    setDialogService(previous_);
}

MessageBoxAnswer DialogMessageBoxes::showMessageBox(const MessageBoxRequest& request) {
    Box box{messageBoxButtons(request.style), defaultMessageBoxButton(request.style)};
    const int defaultButton = box.defaultButton;
    // Sized to the text as drawn: as wide as its widest line (broken at the widest box's text
    // width), never narrower than the button row.
    const int buttonsWidth = static_cast<int>(box.buttons.size()) * (kButtonWidth + kGap) - kGap;
    int textWidth = 0, textHeight = 0;
    measure(request.text, pixelsAcross(kMaxTextWidth), textWidth, textHeight);
    const int textCx = std::min(
        kMaxTextWidth, std::max(unitsAcross(textWidth), buttonsWidth + 2 * kButtonMargin - 2 * kMargin));
    // Laid out again at the width the control has, so the height holds what is drawn there.
    measure(request.text, pixelsAcross(textCx), textWidth, textHeight);
    const int textCy = unitsDown(textHeight);
    DialogTemplate t;
    t.caption = request.caption;
    t.cx = textCx + 2 * kMargin;
    t.cy = kMargin + textCy + kMargin + kButtonHeight + kButtonMargin;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    t.items.push_back({kTextId, WC_STATIC, request.text, kMargin, kMargin, textCx, textCy, SS_LEFT});
    int x = t.cx - kButtonMargin - buttonsWidth;
    for (int id : box.buttons) {
        const DWORD style = WS_TABSTOP | (id == defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        t.items.push_back({id, WC_BUTTON, buttonCaption(request, id), x, t.cy - kButtonMargin - kButtonHeight,
                           kButtonWidth, kButtonHeight, style});
        x += kButtonWidth + kGap;
    }
    HWND owner = request.owner && IsWindow(request.owner) ? request.owner : nullptr;
    const INT_PTR pressed =
        DialogBoxIndirectParamA(nullptr, &t, owner, boxProc, reinterpret_cast<LPARAM>(&box));
    MessageBoxAnswer answer;
    answer.button = pressed > 0 ? static_cast<int>(pressed) : 0;
    answer.checked = request.checkBoxChecked;
    return answer;
}

} // namespace win32
