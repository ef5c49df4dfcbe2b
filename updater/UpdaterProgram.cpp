#include "updater/UpdaterProgram.h"

#include "updater/CFirmwareUpdateManager.h"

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
    // The button, pressed for the user who asked to end: never while units reboot or are rewritten.
    if (gEndRequested && dialog && (!manager || cancelAllowed(manager->getStatus())))
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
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

} // namespace updater
