#include "platform/win32/MessageBoxDialog.h"

#include "platform/win32/Dialog.h"

#include <algorithm>
#include <vector>

namespace win32 {

namespace {

constexpr int kWidth = 260;        // dialog units
constexpr int kCharsPerLine = 60;  // of the dialog font across the text
constexpr int kLineHeight = 10;
constexpr int kButtonWidth = 50, kButtonHeight = 14, kGap = 6;

struct Box {
    std::vector<int> buttons;
    int defaultButton;
};

int lineCount(const std::string& text) {
    int lines = 0;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        const size_t length = (end == std::string::npos ? text.size() : end) - start;
        lines += std::max<int>(1, static_cast<int>((length + kCharsPerLine - 1) / kCharsPerLine));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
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
    const int textHeight = lineCount(request.text) * kLineHeight;
    DialogTemplate t;
    t.caption = request.caption;
    t.cx = kWidth;
    t.cy = 10 + textHeight + 10 + kButtonHeight + 7;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    t.items.push_back({kTextId, WC_STATIC, request.text, 10, 10, kWidth - 20, textHeight, SS_LEFT});
    int x = kWidth - 7 - static_cast<int>(box.buttons.size()) * (kButtonWidth + kGap) + kGap;
    for (int id : box.buttons) {
        const DWORD style = WS_TABSTOP | (id == defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        t.items.push_back({id, WC_BUTTON, buttonCaption(request, id), x, t.cy - 7 - kButtonHeight, kButtonWidth,
                           kButtonHeight, style});
        x += kButtonWidth + kGap;
    }
    const INT_PTR pressed = DialogBoxIndirectParamA(nullptr, &t, nullptr, boxProc, reinterpret_cast<LPARAM>(&box));
    MessageBoxAnswer answer;
    answer.button = pressed > 0 ? static_cast<int>(pressed) : 0;
    answer.checked = request.checkBoxChecked;
    return answer;
}

} // namespace win32
