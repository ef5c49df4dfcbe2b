// The updater program: its entry, dialog 103 and the user-interface timer. The entry starts the
// manager's thread, starts a 100 ms timer of the user-interface thread and shows the dialog
// modally; the timer copies the manager's status, text and progress into the dialog, keeps Cancel
// disabled while units reboot and update (statuses 2 to 6), stops the manager for statuses 10 and
// 14, and once the manager's thread has ended destroys the manager and turns Cancel into Finish.
// Cancel or Finish posts the quit message, which ends the dialog and the program.
#pragma once

#include "platform/win32/Dialog.h"
#include "updater/CFirmwareUpdateManager.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kUpdaterDialog = 103;
inline constexpr int kUpdaterBanner = 129;
inline constexpr int kStatusLabel = -1; // the first control with id -1
inline constexpr int kProgressBar = 1000;
// The line below the bar that, after Ctrl-C, says what the run finishes before it ends.
inline constexpr int kEndingNote = 1001;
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
// The up-to-date count of the last manager the timer saw finish (0 before one did).
int32_t lastUpToDateCount();
// Whether a program without a user (headless) presses the dialog's button now: Finish once shown;
// Cancel where the run rests with nothing left to do (the device is in use, or nothing to update
// once the status text says so). While the scan still waits for a unit the status is "nothing to
// update" too, under the scan's text: pressing then would end a run that finds a unit a moment
// later, or one that finds none, as if it had nothing to do.
bool headlessPresses(int32_t status, bool finishShown, bool cancelEnabled, const std::string& statusText);
// The units of the current or last run as the timer last saw them (UpdateUnitReport).
std::vector<UpdateUnitReport> unitReports();
// Asks the timer to press Cancel (or Finish) as soon as the button may be pressed: at once, or
// once no unit is rebooting or being rewritten any more. Safe from any thread.
void requestEnd();
// Units are rebooting or being rewritten now (Cancel is disabled).
bool unitsAtWork();
// What a run asked to end at `status` finishes first: "Orvix NX (serial DR000000001) is rewritten",
// several units named and "are rewritten"; while units switch to Update Mode, their return; empty
// where the run ends at once.
std::string endingWaitsFor(int32_t status, const std::vector<UpdateUnitReport>& units);
} // namespace updater
