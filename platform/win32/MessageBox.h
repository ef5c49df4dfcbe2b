// Message boxes go through one dialog service. The default one is headless: it prints the box on
// standard error and answers with the box's default button. Tests install ScriptedDialogs to answer
// boxes (button, check box) and to read back every box that was shown; a window back end can
// install a service of its own.
#pragma once

#include "platform/win32/Handles.h"
#include "platform/win32/Types.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_CANCELTRYCONTINUE = 0x6;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONASTERISK = 0x40;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_USERICON = 0x80;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFMASK = 0xF00;
inline constexpr UINT MB_APPLMODAL = 0x0000;
inline constexpr UINT MB_SYSTEMMODAL = 0x1000;
inline constexpr UINT MB_TASKMODAL = 0x2000;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;
inline constexpr UINT MB_TOPMOST = 0x40000;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;

struct HELPINFO;
using MSGBOXCALLBACK = void (*)(HELPINFO*);

struct MSGBOXPARAMSA {
    UINT cbSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpszText;
    LPCSTR lpszCaption;
    DWORD dwStyle;
    LPCSTR lpszIcon;
    DWORD_PTR dwContextHelpId;
    MSGBOXCALLBACK lpfnMsgBoxCallback;
    DWORD dwLanguageId;
};

namespace win32 {

struct MessageBoxRequest {
    HWND owner = nullptr; // the box is centred on it and keeps it disabled while open
    std::string text;
    std::string caption;
    UINT style = MB_OK;
    std::map<int, std::string> buttonCaptions; // button id -> caption in place of the standard one
    std::string checkBoxText;                  // empty: no check box
    bool checkBoxChecked = false;              // its state when the box opens
    std::function<void()> help;                // set: a "Help" button that calls it
};

struct MessageBoxAnswer {
    int button = 0; // IDOK, IDYES, ...; 0 when the box could not be shown
    bool checked = false;
};

// The buttons of a style in their order on the box, and the one MB_DEFBUTTONn selects.
std::vector<int> messageBoxButtons(UINT style);
int defaultMessageBoxButton(UINT style);
// The standard caption of a button ("OK", "Yes", ...), or the request's own.
std::string buttonCaption(const MessageBoxRequest& request, int button);

class DialogService {
public:
    virtual ~DialogService() = default;
    // Shows the box modally and returns when the user answered it.
    virtual MessageBoxAnswer showMessageBox(const MessageBoxRequest& request) = 0;
};

// The service in force; null restores the headless one.
void setDialogService(DialogService* service);
DialogService& dialogService();
MessageBoxAnswer showMessageBox(const MessageBoxRequest& request);

class HeadlessDialogs : public DialogService {
public:
    MessageBoxAnswer showMessageBox(const MessageBoxRequest& request) override;
};

// Installs itself for its lifetime. Boxes take the queued answers in order; a box with no answer
// left gets its default button and the check box as it opened.
class ScriptedDialogs : public DialogService {
public:
    struct Step {
        int button = IDOK;
        bool checked = false;
        bool pressHelp = false;          // the Help button is pressed (once) before the answer
        std::function<void()> whileOpen; // runs while the box is open (a test's nested work)
    };

    ScriptedDialogs();
    ~ScriptedDialogs() override;
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    void answer(int button, bool checked = false) { push(Step{button, checked, false, nullptr}); }
    void push(Step step);
    std::vector<MessageBoxRequest> shown() const;

    MessageBoxAnswer showMessageBox(const MessageBoxRequest& request) override;

private:
    mutable std::mutex m_;
    std::deque<Step> steps_;
    std::vector<MessageBoxRequest> shown_;
    DialogService* previous_;
};

} // namespace win32

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
int MessageBoxIndirectA(const MSGBOXPARAMSA* params);
