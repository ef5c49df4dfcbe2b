// The updater program: its entry, dialog 103 and the user-interface timer. The entry starts the
// manager's thread, starts a 100 ms timer of the user-interface thread and shows the dialog
// modally; the timer copies the manager's status, text and progress into the dialog, keeps Cancel
// disabled while units reboot and update (statuses 2 to 6), stops the manager for statuses 10 and
// 14, and once the manager's thread has ended destroys the manager and turns Cancel into Finish.
// Cancel or Finish posts the quit message, which ends the dialog and the program.
#pragma once

#include "platform/win32/Dialog.h"

#include <cstdint>

class CFirmwareUpdateManager;

inline constexpr int kUpdaterDialog = 103;
inline constexpr int kUpdaterBanner = 129;
inline constexpr int kStatusLabel = -1; // the first control with id -1
inline constexpr int kProgressBar = 1000;
inline constexpr const char* kUpdaterCaption = "Orvix NX Firmware Updater";
inline constexpr UINT kProgressTimerMs = 100;

// Runs the program on the calling thread (the user-interface thread); returns 0.
int updaterMain(HINSTANCE instance);
// updaterMain with a manager of the caller's, which from here on the program owns and deletes
// (tests drive the dialog with managers whose run they script).
int updaterMainWith(HINSTANCE instance, CFirmwareUpdateManager* manager);

INT_PTR updaterDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void progressTimerProc();

// Registers dialog template 103 (updaterMain does it too).
void registerUpdaterDialog();

namespace updater {
// The process-wide state of the user-interface side, readable from any thread.
HWND dialogWindow();
CFirmwareUpdateManager* currentManager();
int32_t lastStatusSeen();
} // namespace updater
