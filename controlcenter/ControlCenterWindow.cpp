/*
 * Builds the main window's menu and dialogs and connects them to the application. The menu and
 * four dialog templates are registered during static initialisation, and the constructor and the
 * dialog methods later refer to them by number. User input arrives in windowProc, which forwards
 * it to the commands object. In the other direction the application asks for questions, help, file
 * choices and progress here. Two dialogs report through a DialogAnswer record stored in their user
 * data, so that pointer must be valid whenever it is not null. Window handles and flags are shared
 * between these methods, and open() has to come before anything that needs the window.
 */
#include "controlcenter/ControlCenterWindow.h"

#include "base/System.h"
#include "controlcenter/ProgressDialog.h"
#include "platform/clock/Clock.h"
#include "platform/win32/Console.h"
#include "platform/win32/Dialog.h"
#include "platform/win32/FileDialog.h"
#include "platform/win32/Menu.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Registry.h"

#include <cstring>

namespace Ardent {

namespace {

inline constexpr WORD VK_SHIFT_KEY = 0x10;
inline constexpr WORD VK_CONTROL_KEY = 0x11;

// The first number of a row is its depth: a 0 row opens a popup and the 1 rows after it belong to
// it. "Install binfiles" has no row, because insertBinfilesCommand adds it at run time.
const win32::MenuTemplateRegistration kMenu(ControlCenterWindow::kMenuId,
                                            {
                                                {0, "&File", 0, MF_POPUP},
                                                {1, "E&xit", ControlCenterWindow::kExit, 0},
                                                {0, "&Device", 0, MF_POPUP},
                                                {1, "Switch &device", ControlCenterWindow::kSwitchDevice, 0},
                                                {1, "&Factory restore", ControlCenterWindow::kFactoryRestore, 0},
                                                {1, "&Set device name", ControlCenterWindow::kSetDeviceName, 0},
                                                {0, "&Help", 0, MF_POPUP},
                                                {1, "About Orvix Control Center", ControlCenterWindow::kAbout, 0},
                                            });

// Positions and sizes are in dialog units, which scale with the dialog's font, unlike the pixels
// used in addPicture. The given style is added to WS_CHILD and WS_VISIBLE.
win32::DialogItem item(int id, const char* cls, const char* text, int x, int y, int cx, int cy, DWORD style = 0) {
    win32::DialogItem i;
    i.id = id;
    i.className = cls;
    i.text = text;
    i.x = x;
    i.y = y;
    i.cx = cx;
    i.cy = cy;
    i.style = WS_CHILD | WS_VISIBLE | style;
    return i;
}

// A null caption yields a dialog with neither title bar nor system menu. The help dialog passes a
// single space instead, so it keeps the bar with no visible text.
win32::DialogTemplate dialog(const char* caption, int cx, int cy, std::vector<win32::DialogItem> items) {
    win32::DialogTemplate t;
    t.caption = caption ? caption : "";
    t.cx = cx;
    t.cy = cy;
    // Centred over the main window that owns them.
    t.style = WS_POPUP | DS_MODALFRAME | DS_SHELLFONT | DS_CENTER | (caption ? WS_CAPTION | WS_SYSMENU : 0);
    t.items = std::move(items);
    return t;
}

// The program's dialog resources.
const bool kDialogs = [] {
    win32::registerDialogTemplate(
        MAKEINTRESOURCEA(ControlCenterWindow::kProgressDialog),
        dialog(nullptr, 276, 63,
               {item(ProgressDialog::kTitleText, WC_STATIC, ControlCenterWindow::kProgressTemplateTitle, 7, 7,
                     262, 15),
                item(ProgressDialog::kDetailText, WC_STATIC, "", 7, 23, 262, 14),
                item(ProgressDialog::kBar, PROGRESS_CLASS, "", 7, 42, 262, 14, PBS_SMOOTH)}));
    // The edit control is listed first because tab order follows the order of the template's
    // items.
    win32::registerDialogTemplate(
        MAKEINTRESOURCEA(ControlCenterWindow::kSetNameDialog),
        dialog("Set Device Name", 173, 61,
               {item(ControlCenterWindow::kNameEdit, WC_EDIT, "", 7, 20, 159, 14, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL),
                item(IDOK, WC_BUTTON, "OK", 116, 40, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP),
                item(IDCANCEL, WC_BUTTON, "Cancel", 59, 40, 50, 14, WS_TABSTOP),
                item(-1, WC_STATIC, "Please enter the name to be set for this Orvix NX", 7, 7, 159, 8)}));
    // "OK" and "Cancel" are placeholders: askChoice overwrites both captions, the title and the
    // body before each showing. The ids must remain IDOK and IDCANCEL, since messageDialogProc
    // recognises the buttons by the values 1 and 2.
    win32::registerDialogTemplate(
        MAKEINTRESOURCEA(ControlCenterWindow::kChoiceDialog),
        dialog(nullptr, 389, 108,
               {item(IDOK, WC_BUTTON, "OK", 332, 87, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP),
                item(IDCANCEL, WC_BUTTON, "Cancel", 271, 87, 50, 14, WS_TABSTOP),
                item(ControlCenterWindow::kBodyText, WC_STATIC, "", 61, 23, 321, 64),
                item(ControlCenterWindow::kTitleText, WC_STATIC, "", 61, 7, 321, 8)}));
    // There is no Cancel button here, so a dismissal reaches messageDialogProc as command 2 or as
    // the Escape key.
    win32::registerDialogTemplate(
        MAKEINTRESOURCEA(ControlCenterWindow::kHelpDialog),
        dialog(" ", 358, 138,
               {item(IDOK, WC_BUTTON, "OK", 301, 117, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP),
                item(ControlCenterWindow::kTitleText, WC_STATIC, "", 62, 7, 289, 25),
                item(ControlCenterWindow::kBodyText, WC_STATIC, "", 62, 36, 289, 79)}));
    return true;
}();

} // namespace

// Shared by dialogs 135 and 138: acts only while the dialog has a result record.
intptr_t messageDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    // The record is null while the dialog is being created and again once askChoice has returned.
    // Messages arriving then get the default handling.
    auto* answer = reinterpret_cast<ControlCenterWindow::DialogAnswer*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    if (!answer) return FALSE;
    bool first;
    if (message == WM_COMMAND && (LOWORD(wParam) == 1 || LOWORD(wParam) == 2))
        first = LOWORD(wParam) == 1;
    else if (message == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE))
        first = wParam == VK_RETURN;
    else
        return FALSE;
    // The flags are only ever set, so the caller must clear them first. Starting from false and
    // false, Enter leaves result and done true, while Escape leaves only done true.
    if (first && answer->result) *answer->result = true;
    // The dialog is hidden, not destroyed, so askChoice can show the same window again.
    ShowWindow(dialog, SW_HIDE);
    if (answer->done) *answer->done = true;
    return TRUE;
}

namespace {

// The 64 x 64 picture at (10, 10) of the message dialogs, made once per dialog.
void addPicture(HWND dialog) {
    HWND picture = CreateWindowExA(WS_EX_TOPMOST, WC_STATIC, "", WS_CHILD | WS_VISIBLE | SS_BITMAP | SS_REALSIZEIMAGE,
                                   10, 10, 64, 64, dialog, reinterpret_cast<HMENU>(static_cast<intptr_t>(-1)),
                                   getModuleHandle(), nullptr);
    if (!picture) return;
    HBITMAP bitmap = LoadBitmapA(getModuleHandle(), MAKEINTRESOURCEA(ControlCenterWindow::kPictureBitmap));
    SendMessageA(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
}

// What dispatchOne met, so that askChoice can tell an empty queue, where it sleeps, from the end
// of the program, where it stops waiting.
enum class Pumped { kNothing, kMessage, kQuit };

// Handles at most one message, for any window of this thread. The main window therefore keeps
// working while askChoice waits.
Pumped dispatchOne() {
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return Pumped::kNothing;
    if (msg.message == WM_QUIT) {
        // PM_REMOVE has already taken the quit message from the queue. Without posting it again
        // the outer loop would never see it, and the program would keep running.
        PostQuitMessage(static_cast<int>(msg.wParam)); // for the loop outside
        return Pumped::kQuit;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    return Pumped::kMessage;
}

} // namespace

// The commands pointer is borrowed here and may be null, so each use checks it. The progress
// dialog's update thread calls the lambda, hence the object must outlive that thread.
ControlCenterWindow::ControlCenterWindow(Application* application, LogicEngine::Core* core,
                                         ControlCenterCommands* commands)
    : Window(application, core), commands_(commands) {
    (void)kDialogs;
    setMenuName(MAKEINTRESOURCEA(kMenuId));
    progress_ = std::make_unique<ProgressDialog>([this] { return commands_ ? commands_->progressPercent() : 0.0; });
}

ControlCenterWindow::ControlCenterWindow(Application* application, LogicEngine::Core* core,
                                         std::unique_ptr<ControlCenterCommands> commands)
    : ControlCenterWindow(application, core, commands.get()) {
    // The delegated constructor has already stored the raw pointer. Moving the unique_ptr
    // transfers ownership without moving the object, so commands_ stays valid.
    ownCommands_ = std::move(commands);
}

ControlCenterWindow::~ControlCenterWindow() {
    if (getWindow()) close();
}

// The base class must create the window first, as the later steps use its handle. Device commands
// start greyed until enableDeviceMenu(true). The modifier mask is cleared before the timer starts,
// so the timer reports only keys noted since opening.
bool ControlCenterWindow::open() {
    const bool result = Window::open();
    modifierKeys_ = 0;
    progress_->setMainWindow(getWindow());
    enableDeviceMenu(false);
    if (getWindow()) SetTimer(getWindow(), kHiddenModeTimerId, kHiddenModeTimerMs, hiddenModeTimerProc);
    return result;
}

// Progress ends first, while the main window whose handle it was given still exists. The other
// dialogs follow, and the main window goes last.
void ControlCenterWindow::close() {
    progress_->close();
    progress_->finish();
    for (std::atomic<HWND>* d : {&setNameDialog_, &choiceDialog_, &helpDialog_}) {
        // The stored handle is cleared before the window is destroyed, so code that runs during
        // destruction finds no dialog. IsWindow skips one that is already gone.
        if (HWND h = d->exchange(nullptr); h && IsWindow(h)) DestroyWindow(h);
    }
    Window::close();
}

void ControlCenterWindow::hiddenModeTimerProc(HWND window, UINT, UINT_PTR, DWORD) {
    // Windows timers repeat, so killing it here makes the check happen once per open().
    KillTimer(window, kHiddenModeTimerId);
    // The user data holds a Window pointer, so the cast back goes through that type. A null
    // pointer or another kind of window gives null and the call is skipped.
    auto* self = dynamic_cast<ControlCenterWindow*>(reinterpret_cast<Window*>(GetWindowLongPtrA(window, GWLP_USERDATA)));
    if (self && self->commands_) self->commands_->hiddenModeTimer(self->modifierKeys_);
}

LRESULT ControlCenterWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    // The base class sees each message first, and what it handles goes no further. After that,
    // handled is assumed true, and branches wanting the default treatment set it back to false.
    const LRESULT framed = Window::windowProc(window, message, wParam, lParam, handled);
    if (handled) return framed;
    handled = true;
    switch (message) {
    case WM_CLOSE:
        // Refused while a task or reboot runs; otherwise the default closes the window.
        if (!(commands_ && commands_->isBusy())) handled = false;
        return 0;
    case WM_ERASEBKGND:
        // Nonzero tells Windows that the background is already erased, so it is not filled before
        // painting.
        return 1;
    case WM_KEYDOWN:
        if (wParam == VK_SHIFT_KEY || wParam == VK_CONTROL_KEY) modifierKeys_ |= static_cast<unsigned>(wParam);
        return 0;
    case WM_KEYUP:
        // Releasing either key clears the whole mask, not just that key's bits.
        if (wParam == VK_SHIFT_KEY || wParam == VK_CONTROL_KEY) modifierKeys_ = 0;
        return 0;
    case WM_INITMENU:
        // The check mark is read from the registry each time a menu opens, so it also follows
        // changes made outside this window.
        CheckMenuItem(GetMenu(window), kVst3Compatibility, readVST3Compatibility() ? MF_CHECKED : MF_UNCHECKED);
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kAbout:
            showMessage("Orvix Control Center", commands_ ? commands_->versionText().c_str() : "", true);
            break;
        case kExit:
            PostQuitMessage(0);
            break;
        case kSwitchDevice:
            if (commands_) commands_->switchDevice();
            break;
        case kFactoryRestore:
            // askChoice pumps messages itself, so windowProc can be entered again while this case
            // is still waiting for the answer.
            if (askChoice("Restore to Factory Settings?",
                          "Are you sure you want to restore your Orvix NX to the factory settings?\n"
                          "All user ROM banks will be lost!",
                          "Restore", "Cancel") &&
                commands_)
                commands_->triggerFactoryRestore();
            break;
        case kSetDeviceName:
            openSetNameDialog();
            break;
        case kInstallBinfiles:
            if (commands_) commands_->chooseBinfiles();
            break;
        case kVst3Compatibility:
            toggleVst3Compatibility();
            break;
        default:
            break;
        }
        return 0;
    default:
        if (message == ProgressDialog::kWindowMessage) {
            progress_->handleWindowMessage(wParam, lParam);
            return 0;
        }
        if (message == kInterruptMessage) {
            // When idle, an interrupt takes the same path as closing the window. During a task it
            // asks once for the end to follow the task, and endingNoted_ makes further interrupts
            // do nothing.
            if (!(commands_ && commands_->isBusy())) {
                SendMessageA(window, WM_CLOSE, 0, 0);
            } else if (!endingNoted_) {
                endingNoted_ = true;
                commands_->endAfterTask();
            }
            return 0;
        }
        handled = false;
        return 0;
    }
}

void ControlCenterWindow::toggleVst3Compatibility() {
    HMENU menu = GetMenu(getWindow());
    // GetMenuState returns -1 for a missing item. That value has every bit set and would pass for
    // checked, so existence is tested before MF_CHECKED. A checked item is unchecked and false is
    // stored, an unchecked one becomes checked and true is stored, and a missing one stores false.
    const UINT state = menu ? GetMenuState(menu, kVst3Compatibility, MF_BYCOMMAND) : static_cast<UINT>(-1);
    const bool exists = state != static_cast<UINT>(-1);
    const bool wasChecked = exists && (state & MF_CHECKED);
    if (exists) CheckMenuItem(menu, kVst3Compatibility, wasChecked ? MF_UNCHECKED : MF_CHECKED);
    writeVST3Compatibility(exists && !wasChecked);
}

void ControlCenterWindow::enableDeviceMenu(bool enabled) {
    HMENU menu = getWindow() ? GetMenu(getWindow()) : nullptr;
    if (!menu) return;
    // Until kInstallBinfiles has been inserted, EnableMenuItem finds no such item and changes
    // nothing.
    for (UINT command : {kSwitchDevice, kFactoryRestore, kSetDeviceName, kInstallBinfiles})
        EnableMenuItem(menu, command, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    DrawMenuBar(getWindow());
}

void ControlCenterWindow::insertBinfilesCommand() {
    HMENU menu = getWindow() ? GetMenu(getWindow()) : nullptr;
    if (!menu) return;
    // The new row goes in front of kSwitchDevice and starts enabled, whatever the state of its
    // neighbours, until the next enableDeviceMenu call. Each call inserts another row, so call it
    // once per menu.
    InsertMenuA(menu, kSwitchDevice, MF_BYCOMMAND | MF_STRING, kInstallBinfiles, "Install binfiles");
    DrawMenuBar(getWindow());
}

void ControlCenterWindow::pumpMainWindow() {
    HWND main = getWindow();
    if (!main) return;
    MSG msg;
    // The handle filter limits this to the main window and its children. Dialogs are owned
    // windows, not children, so their messages stay queued during a task.
    while (PeekMessageA(&msg, main, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
}

// ---- dialogs ----

bool ControlCenterWindow::showMessage(const char* caption, const char* text, bool information) {
    // No button flags means a single OK button, so false tells that the box could not be shown.
    return MessageBoxA(getWindow(), text, caption, information ? MB_ICONINFORMATION : MB_ICONERROR) == IDOK;
}

// Shows a modeless dialog and waits in its own message loop, so it looks modal to the caller while
// other windows stay alive. The dialog is created on first use and reused afterwards. Failure to
// create it counts as the second button.
bool ControlCenterWindow::askChoice(const char* title, const char* text, const char* first, const char* second) {
    if (!choiceDialog_) {
        choiceDialog_ = CreateDialogParamA(getModuleHandle(), MAKEINTRESOURCEA(kChoiceDialog), getWindow(),
                                           messageDialogProc, 0);
        if (!choiceDialog_) return false;
        addPicture(choiceDialog_);
    }
    bool result = false, done = false;
    DialogAnswer answer{&result, &done};
    SetWindowLongPtrA(choiceDialog_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&answer));
    SetDlgItemTextA(choiceDialog_, kTitleText, title);
    SetDlgItemTextA(choiceDialog_, kBodyText, text);
    SetDlgItemTextA(choiceDialog_, IDOK, first);
    SetDlgItemTextA(choiceDialog_, IDCANCEL, second);
    ShowWindow(choiceDialog_, SW_SHOW);
    // The program ending meanwhile answers the second button.
    while (!done && IsWindow(choiceDialog_)) {
        const Pumped pumped = dispatchOne();
        if (pumped == Pumped::kQuit) break;
        if (pumped == Pumped::kNothing) sleepMilliseconds(50);
    }
    if (!done && IsWindow(choiceDialog_)) ShowWindow(choiceDialog_, SW_HIDE);
    // The record is a local variable. Left attached, it would let a later message write through a
    // pointer into a stack frame that no longer exists.
    if (IsWindow(choiceDialog_)) SetWindowLongPtrA(choiceDialog_, GWLP_USERDATA, 0);
    return result;
}

void ControlCenterWindow::showNoDeviceHelp(const char* title, const char* text, bool* lookAgain, bool* dismissed) {
    // Cleared before anything can fail, so old answers do not survive even if no dialog appears.
    if (lookAgain) *lookAgain = false;
    if (dismissed) *dismissed = false;
    // Destroying the previous dialog also ends its use of the earlier flags. The new flags must
    // stay valid while the new dialog exists, because this method returns without waiting.
    if (helpDialog_ && IsWindow(helpDialog_)) DestroyWindow(helpDialog_);
    helpDialog_ = CreateDialogParamA(getModuleHandle(), MAKEINTRESOURCEA(kHelpDialog), getWindow(), messageDialogProc, 0);
    if (!helpDialog_) return;
    // The record lives as long as the dialog.
    helpAnswer_ = {lookAgain, dismissed};
    SetWindowLongPtrA(helpDialog_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&helpAnswer_));
    addPicture(helpDialog_);
    SetDlgItemTextA(helpDialog_, kTitleText, title);
    SetDlgItemTextA(helpDialog_, kBodyText, text);
    ShowWindow(helpDialog_, SW_SHOW);
}

void ControlCenterWindow::hideNoDeviceHelp() {
    // Only hides the window: the dialog, its record and the flags stay as they are.
    if (helpDialog_ && IsWindow(helpDialog_)) ShowWindow(helpDialog_, SW_HIDE);
}

void ControlCenterWindow::openSetNameDialog() {
    if (setNameDialog_ && IsWindow(setNameDialog_)) DestroyWindow(setNameDialog_);
    setNameDialog_ = CreateDialogParamA(getModuleHandle(), MAKEINTRESOURCEA(kSetNameDialog), getWindow(),
                                        setNameDialogProc, reinterpret_cast<LPARAM>(this));
    if (!setNameDialog_) return;
    SetWindowLongPtrA(setNameDialog_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SendDlgItemMessageA(setNameDialog_, kNameEdit, EM_LIMITTEXT, kNameLimit, 0);
    const std::string name = commands_ ? commands_->setNameText() : std::string();
    SetDlgItemTextA(setNameDialog_, kNameEdit, name.c_str());
    // Selects the whole text, from 0 to -1, so typing replaces the proposed name.
    SendDlgItemMessageA(setNameDialog_, kNameEdit, EM_SETSEL, 0, -1);
    ShowWindow(setNameDialog_, SW_SHOW);
}

intptr_t ControlCenterWindow::setNameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message != WM_COMMAND) return FALSE;
    // Commands sent while the dialog is being created find no pointer yet, which is why self is
    // checked below.
    auto* self = reinterpret_cast<ControlCenterWindow*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    if (LOWORD(wParam) == IDOK) {
        char name[24] = {};
        GetDlgItemTextA(dialog, kNameEdit, name, sizeof name); // at most 23 characters
        traceMessage("Setting orvix name to %s\n", name);
        ShowWindow(dialog, SW_HIDE);
        DestroyWindow(dialog);
        if (self) {
            // The handle is cleared before the command runs, so nothing it triggers finds the
            // destroyed dialog. The name was copied out of the edit control earlier, while the
            // control still existed.
            self->setNameDialog_ = nullptr;
            if (self->commands_) self->commands_->triggerSetName(name);
        }
        return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
        ShowWindow(dialog, SW_HIDE);
        DestroyWindow(dialog);
        if (self) self->setNameDialog_ = nullptr;
        return TRUE;
    }
    return FALSE;
}

// ---- file dialogs ----

bool ControlCenterWindow::chooseRestoreFile(std::string& path) {
    char file[MAX_PATH] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = getWindow();
    // The filter is a list of description and pattern pairs, each string ended by a NUL. The
    // literal's own terminator supplies the second NUL that closes the list.
    ofn.lpstrFilter = "Orvix NX Backup (*.oqxbackup)\0*.oqxbackup\0All Files (*.*)\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrDefExt = "oqxbackup";
    ofn.lpstrTitle = "Open File...";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_DONTADDTORECENT;
    // On cancel or failure the caller's path is left untouched.
    if (!GetOpenFileNameA(&ofn)) return false;
    path = file;
    return true;
}

bool ControlCenterWindow::chooseBackupFile(std::string& path) {
    // The buffer's initial content is the name the dialog proposes. With the default extension,
    // accepting it unchanged gives a file named Untitled.oqxbackup.
    char file[MAX_PATH] = "Untitled";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = getWindow();
    ofn.lpstrFilter = "Orvix NX Backup (*.oqxbackup)\0*.oqxbackup\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrDefExt = "oqxbackup";
    ofn.lpstrTitle = "Save File...";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_SHOWHELP;
    if (!GetSaveFileNameA(&ofn)) return false;
    path = file;
    return true;
}

bool ControlCenterWindow::chooseBinfiles(std::string& result) {
    // All chosen names share these 4096 bytes. A selection that does not fit makes the dialog call
    // fail, and the trace below shows the code; a plain cancel is traced as 0.
    std::vector<char> file(4096, 0);
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = getWindow();
    ofn.lpstrFilter = "Orvix NX Binfile (*.bin)\0*.bin\0All Files (*.*)\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrDefExt = "bin";
    ofn.lpstrTitle = "Open Files...";
    ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_DONTADDTORECENT;
    if (!GetOpenFileNameA(&ofn)) {
        traceMessage("GetOpenFileName() failed with error code %d\n", static_cast<int>(CommDlgExtendedError()));
        return false;
    }
    // Up to the double NUL, which ends both forms.
    size_t end = 0;
    // For the single path C:\a.bin, 8 characters long, the loop stops at end = 8 and 10 bytes are
    // copied, both NULs included. With several files, the single NULs between folder and names do
    // not stop it.
    while (end + 1 < file.size() && !(file[end] == 0 && file[end + 1] == 0))
        ++end;
    // The explicit length keeps the embedded NULs, which a plain C string copy would cut at the
    // first one. If no double NUL is found, the whole buffer is returned.
    result.assign(file.data(), end + 2 <= file.size() ? end + 2 : file.size());
    return true;
}

// ---- progress ----

namespace {
std::string closingTitle(const std::string& title) {
    return title + " (then closing)";
}
} // namespace

void ControlCenterWindow::showProgress(bool marquee, const char* title) {
    progress_->setMainWindow(getWindow());
    // Stored without the closing suffix, so it can be added later and never twice. "Backing Up
    // Orvix" is then shown as "Backing Up Orvix (then closing)".
    progressTitle_ = title ? title : "";
    const std::string shown = progressTitle_.empty() ? kProgressTemplateTitle : progressTitle_;
    // A null title normally passes through and keeps the dialog's own text. Once the program is
    // ending, a text is needed to carry the suffix, so the template's title stands in.
    progress_->show(marquee, endingAfterTask_ ? closingTitle(shown).c_str() : title);
}

void ControlCenterWindow::setProgressTitle(const char* text) {
    if (!text) return;
    progressTitle_ = text;
    progress_->setTitle(endingAfterTask_ ? closingTitle(progressTitle_).c_str() : text);
}

void ControlCenterWindow::showEndingAfterTask() {
    // The flag is not reset here, so the console hears this once and each later progress title
    // carries the suffix.
    if (endingAfterTask_) return;
    endingAfterTask_ = true;
    const std::string shown = progressTitle_.empty() ? kProgressTemplateTitle : progressTitle_;
    progress_->setTitle(closingTitle(shown).c_str());
    win32::sayOnConsole(endingAfterTaskText(shown));
}

void ControlCenterWindow::taskEnded(bool succeeded) {
    // The console was told to wait for it: it is told that it is over.
    if (!endingAfterTask_) return;
    const std::string shown = progressTitle_.empty() ? kProgressTemplateTitle : progressTitle_;
    win32::sayOnConsole(shown + (succeeded ? ": done" : ": failed"));
}

void ControlCenterWindow::setProgressDetail(const char* text) {
    progress_->setDetail(text);
}

void ControlCenterWindow::closeProgress() {
    progress_->close();
}

bool ControlCenterWindow::isProgressShown() const {
    return progress_->isShown();
}

// ---- VST 3 switch ----

namespace {
const char* kPreferenceKey = "SOFTWARE\\Ardent Derad\\Orvix NX\\Orvix Control";
const char* kVst3Value = "VST3CrossPlatformCompatibility";
} // namespace

void writeVST3Compatibility(bool flag) {
    HKEY key = nullptr;
    // Creates the key if it does not exist yet. On failure the setting is silently not saved.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kPreferenceKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    const DWORD value = flag ? 1 : 0;
    RegSetValueExA(key, kVst3Value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

bool readVST3Compatibility() {
    HKEY key = nullptr;
    // Opening with the create call means that even a first read makes the key.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kPreferenceKey, 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The value starts at 0, so a missing entry reads as off. Only exactly 1 counts as on.
    DWORD value = 0, size = sizeof value;
    RegQueryValueExA(key, kVst3Value, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return value == 1;
}

} // namespace Ardent
