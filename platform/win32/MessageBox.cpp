/*
 * Turns Win32 message box calls into a request and passes it to the dialog service in force, whose
 * answer carries the pressed button back. With no service installed, the headless one prints the
 * box as a line and picks the default button. The scripted one installs itself, records each
 * request and answers from a queue. Button order, default button and captions are worked out by
 * shared helpers, so the two agree on what a style means.
 */
#include "platform/win32/MessageBox.h"

#include "platform/win32/Console.h"
#include "platform/win32/Handles.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace win32 {
namespace {

// Null stands for the headless service. The pointer does not own its target, so an installed
// service must stay alive until it is replaced.
std::atomic<DialogService*> gService{nullptr};

HeadlessDialogs& headless() {
    static HeadlessDialogs* h = new HeadlessDialogs;
    return *h;
}

const char* iconWord(UINT style) {
    switch (style & MB_ICONMASK) {
    case MB_ICONERROR:
        return "error";
    case MB_ICONQUESTION:
        return "question";
    case MB_ICONWARNING:
        return "warning";
    case MB_ICONINFORMATION:
        return "information";
    default:
        return nullptr;
    }
}

} // namespace

// The order matters: defaultMessageBoxButton uses it as an index. An unknown type gets a lone OK
// button.
std::vector<int> messageBoxButtons(UINT style) {
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
        return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default:
        return {IDOK};
    }
}

int defaultMessageBoxButton(UINT style) {
    auto buttons = messageBoxButtons(style);
    // The default button's number sits in bits 8 to 11. MB_YESNOCANCEL with MB_DEFBUTTON2 gives
    // index 1, IDNO; MB_OK with MB_DEFBUTTON2 points past the only button and falls back to OK.
    const size_t index = (style & MB_DEFMASK) >> 8;
    return index < buttons.size() ? buttons[index] : buttons.front();
}

std::string buttonCaption(const MessageBoxRequest& request, int button) {
    if (auto it = request.buttonCaptions.find(button); it != request.buttonCaptions.end()) return it->second;
    switch (button) {
    case IDOK:
        return "OK";
    case IDCANCEL:
        return "Cancel";
    case IDABORT:
        return "Abort";
    case IDRETRY:
        return "Retry";
    case IDIGNORE:
        return "Ignore";
    case IDYES:
        return "Yes";
    case IDNO:
        return "No";
    case IDTRYAGAIN:
        return "Try Again";
    case IDCONTINUE:
        return "Continue";
    default:
        return "?";
    }
}

void setDialogService(DialogService* service) {
    gService.store(service);
}

DialogService& dialogService() {
    DialogService* s = gService.load();
    return s ? *s : headless();
}

MessageBoxAnswer showMessageBox(const MessageBoxRequest& request) {
    return dialogService().showMessageBox(request);
}

MessageBoxAnswer HeadlessDialogs::showMessageBox(const MessageBoxRequest& r) {
    MessageBoxAnswer a{defaultMessageBoxButton(r.style), r.checkBoxChecked};
    std::string buttons;
    for (int b : messageBoxButtons(r.style)) {
        if (!buttons.empty()) buttons += '/';
        buttons += buttonCaption(r, b);
    }
    if (r.help) buttons += "/Help";
    // A yes/no question reads: message box "Save" (question): Keep it? [Yes/No] -> Yes.
    std::string line = "message box \"";
    line += r.caption;
    line += '"';
    if (const char* icon = iconWord(r.style)) {
        line += " (";
        line += icon;
        line += ')';
    }
    line += ": ";
    line += r.text;
    line += " [";
    line += buttons;
    line += ']';
    if (!r.checkBoxText.empty()) {
        line += a.checked ? " [x] " : " [ ] ";
        line += r.checkBoxText;
    }
    line += " -> ";
    line += buttonCaption(r, a.button);
    sayOnConsole(line);
    return a;
}

// The exchange remembers the service it displaces and the destructor puts it back, so nested
// instances must end in reverse order of their creation.
ScriptedDialogs::ScriptedDialogs() : previous_(gService.exchange(this)) {}

ScriptedDialogs::~ScriptedDialogs() {
    gService.store(previous_);
}

void ScriptedDialogs::push(Step step) {
    std::lock_guard<std::mutex> lk(m_);
    steps_.push_back(std::move(step));
}

std::vector<MessageBoxRequest> ScriptedDialogs::shown() const {
    std::lock_guard<std::mutex> lk(m_);
    return shown_;
}

MessageBoxAnswer ScriptedDialogs::showMessageBox(const MessageBoxRequest& request) {
    // The fallback for an empty queue: the default button and the check box as it opened.
    Step step{defaultMessageBoxButton(request.style), request.checkBoxChecked, false, nullptr};
    bool scripted = false;
    {
        // The lock ends before the callbacks run, so they may queue steps, read shown() or open
        // another box. This step has already left the queue, so a nested box takes the next one.
        std::lock_guard<std::mutex> lk(m_);
        shown_.push_back(request);
        if (!steps_.empty()) {
            step = std::move(steps_.front());
            steps_.pop_front();
            scripted = true;
        }
    }
    if (step.whileOpen) step.whileOpen();
    if (step.pressHelp && request.help) request.help();
    // A box without a check box answers unchecked, whatever the script says.
    MessageBoxAnswer a{step.button, request.checkBoxText.empty()
                                        ? false
                                        : (scripted ? step.checked : request.checkBoxChecked)};
    // A button the box does not have cannot be pressed: the script is wrong, the box fails.
    auto buttons = messageBoxButtons(request.style);
    if (std::find(buttons.begin(), buttons.end(), a.button) == buttons.end()) a.button = 0;
    return a;
}

} // namespace win32

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    win32::MessageBoxRequest r;
    r.owner = owner;
    // A std::string cannot be built from null, so a missing text becomes an empty one.
    r.text = text ? text : "";
    r.caption = caption ? caption : "Error"; // the Windows default title
    r.style = type;
    return win32::showMessageBox(r).button;
}

int MessageBoxIndirectA(const MSGBOXPARAMSA* p) {
    if (!p) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return MessageBoxA(p->hwndOwner, p->lpszText, p->lpszCaption, p->dwStyle);
}
