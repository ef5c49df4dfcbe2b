#include "updater/UpdaterProgram.h"

#include "updater/CFirmwareUpdateManager.h"
#include "updater/HeadlessConsole.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<HWND> gDialog{nullptr};
std::atomic<CFirmwareUpdateManager*> gManager{nullptr};
std::atomic<int32_t> gLastStatus{-1};
std::atomic<int32_t> gLastUpToDate{0};
std::atomic<bool> gEndRequested{false};
std::mutex gReportsLock;
std::vector<UpdateUnitReport> gReports;

void keepReports(const CFirmwareUpdateManager& manager) {
    std::vector<UpdateUnitReport> reports = manager.unitReports();
    std::lock_guard<std::mutex> lock(gReportsLock);
    gReports = std::move(reports);
}

void onProgressTimer(HWND, UINT, UINT_PTR, DWORD) {
    progressTimerProc();
}

bool cancelAllowed(int32_t status) {
    return status < kStatusRebooting || status > kStatusCollecting;
}

// The line below the bar that says, after Ctrl-C, what the run finishes before it ends; made the
// first time it is needed (the dialog's own template has no place for it).
void showEndingNote(HWND dialog, int32_t status) {
    std::string text;
    std::vector<UpdateUnitReport> units;
    {
        std::lock_guard<std::mutex> lock(gReportsLock);
        units = gReports;
    }
    // One line of the dialog's width: the console names every unit with its serial.
    std::vector<std::string> rewriting;
    for (const UpdateUnitReport& u : units)
        if (u.rewriting && !u.finished) rewriting.push_back(u.model);
    if (status == kStatusRebooting || status == kStatusWaiting || status == kStatusStarting)
        text = "Reflash ends once the units are back from Update Mode";
    else if (rewriting.size() == 1)
        text = "Reflash ends once the update of " + rewriting[0] + " is finished";
    else
        text = "Reflash ends once the updates under way are finished";
    HWND note = GetDlgItem(dialog, kEndingNote);
    if (!note) {
        const RECT r = win32::dialogUnitsToPixels(38, 80, 260, 8);
        note = CreateWindowExA(0, "static", "", WS_CHILD | WS_VISIBLE | SS_LEFT, r.left, r.top,
                               r.right - r.left, r.bottom - r.top, dialog,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(kEndingNote)), nullptr, nullptr);
        if (!note) return;
    }
    char present[160] = {};
    GetWindowTextA(note, present, sizeof present);
    if (text != present) SetWindowTextA(note, text.c_str());
}

} // namespace

void registerUpdaterDialog() {
    win32::DialogTemplate t;
    t.caption = kUpdaterCaption;
    t.cx = 333;
    t.cy = 118;
    t.fontName = "MS Shell Dlg";
    t.pointSize = 8;
    // No system menu: no close box.
    t.style = DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION;
    t.items = {
        {kStatusLabel, "static", "Status:", 38, 50, 260, 8, SS_LEFT | WS_GROUP},
        {IDCANCEL, "button", "Cancel", 275, 95, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP},
        {kProgressBar, "msctls_progress32", "", 38, 66, 259, 7, PBS_SMOOTH},
        {-1, "static", "#129", 0, 0, 333, 67, SS_BITMAP | SS_REALSIZEIMAGE},
    };
    win32::registerDialogTemplate(MAKEINTRESOURCEA(kUpdaterDialog), std::move(t));
}

int updaterMain(HINSTANCE instance) {
    return updaterMainWith(instance, new CFirmwareUpdateManager);
}

int updaterMainWith(HINSTANCE instance, CFirmwareUpdateManager* manager) {
    registerUpdaterDialog();
    gLastStatus = -1;
    gLastUpToDate = 0;
    {
        std::lock_guard<std::mutex> lock(gReportsLock);
        gReports.clear();
    }
    gManager = manager;
    manager->start();
    const UINT_PTR timer = SetTimer(nullptr, 0, kProgressTimerMs, onProgressTimer);
    DialogBoxParamA(instance, MAKEINTRESOURCEA(kUpdaterDialog), nullptr, updaterDialogProc, 0);
    KillTimer(nullptr, timer);
    if (CFirmwareUpdateManager* m = gManager.exchange(nullptr)) {
        m->stop();
        delete m; // waits for its thread and closes the handle
    }
    gDialog = nullptr;
    gEndRequested = false; // it ended the run it came in
    return 0;
}

INT_PTR updaterDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    gDialog = window;
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) PostQuitMessage(0);
    return FALSE;
}

void progressTimerProc() {
    CFirmwareUpdateManager* manager = gManager;
    HWND dialog = gDialog;
    // The button, pressed for the user who asked to end: never while units reboot or are rewritten;
    // meanwhile the manager starts nothing new and the dialog says what it waits for.
    if (gEndRequested && manager) manager->requestEnd();
    if (gEndRequested && dialog && (!manager || cancelAllowed(manager->getStatus())))
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    else if (gEndRequested && dialog)
        showEndingNote(dialog, manager->getStatus());
    if (!manager) return;
    const int32_t status = manager->getStatus();
    const int32_t total = manager->getTotalTicks();
    const int32_t current = manager->getCurrentTicks();
    if (status == kStatusNeedsService || status == kStatusNotFound) manager->stop();
    HWND cancel = GetDlgItem(dialog, IDCANCEL);
    HWND label = GetDlgItem(dialog, kStatusLabel);
    HWND bar = GetDlgItem(dialog, kProgressBar);
    SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, total));
    SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(current), 0);
    // The units before the text: a console that reads the text sees the units' ends as well.
    keepReports(*manager);
    SetWindowTextA(label, manager->statusTextCopy().c_str());
    // The status after its text: a console that reads the status first never pairs it with the
    // text of an earlier one (the dialog's first "Status:" beside a scan's "nothing to update").
    if (status != gLastStatus) {
        gLastStatus = status;
        EnableWindow(cancel, cancelAllowed(status));
    }
    if (!manager->isFinished()) return;
    keepReports(*manager);
    SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(total), 0);
    SetWindowTextA(cancel, "Finish");
    EnableWindow(cancel, TRUE);
    SetFocus(cancel);
    SendMessageA(cancel, WM_SETHOTKEY, VK_RETURN, 0);
    SetWindowTextA(label, manager->statusTextCopy().c_str());
    gLastUpToDate = manager->getUpToDateCount();
    gManager = nullptr;
    delete manager; // waits for its thread and closes the handle
}

namespace updater {

HWND dialogWindow() {
    return gDialog;
}

CFirmwareUpdateManager* currentManager() {
    return gManager;
}

int32_t lastStatusSeen() {
    return gLastStatus;
}

int32_t lastUpToDateCount() {
    return gLastUpToDate;
}

bool headlessPresses(int32_t status, bool finishShown, bool cancelEnabled, const std::string& statusText) {
    if (finishShown) return true;
    if (!cancelEnabled) return false;
    if (status == kStatusInUse) return true;
    return status == kStatusNothingToUpdate && statusText != "Scanning for Orvix NX";
}

std::vector<UpdateUnitReport> unitReports() {
    std::lock_guard<std::mutex> lock(gReportsLock);
    return gReports;
}

void requestEnd() {
    gEndRequested = true;
}

bool unitsAtWork() {
    return !cancelAllowed(gLastStatus);
}

std::string endingWaitsFor(int32_t status, const std::vector<UpdateUnitReport>& units) {
    if (cancelAllowed(status)) return "";
    if (status == kStatusRebooting || status == kStatusWaiting || status == kStatusStarting)
        return "the units switching to Update Mode are back in their system; no update starts";
    std::vector<std::string> names;
    for (const UpdateUnitReport& u : units)
        if (u.rewriting && !u.finished) names.push_back(HeadlessConsole::unitName(u));
    if (names.empty()) return "the units are back in their system";
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text + (names.size() == 1 ? " is rewritten" : " are rewritten");
}

} // namespace updater
