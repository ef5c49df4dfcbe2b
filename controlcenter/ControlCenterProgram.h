// The program's entry: the process-wide objects made before it (the device manager, the activation
// message, the single-instance check, the shared librarian), then either the import of a patch bank
// named on the command line or a run of the application until the user quits.
#pragma once

#include "platform/win32/Handles.h"
#include "platform/win32/Types.h"

#include <functional>

namespace Ardent {
class ControlCenterApp;
}

namespace controlcenter {

inline constexpr const char* kActivateMessageName = "af7648e0-106c-11dd-bd0b-0800200c9a66";
inline constexpr const char* kSingleInstanceMutexName = "65006520-106c-11dd-bd0b-0800200c9a66";

// The activation message's number (0 before registerActivateMessage).
UINT activateMessage();
void registerActivateMessage();
// Returns when this process is the only instance; otherwise brings a window that answers the
// activation message forward and ends the process with 0 (`end`, by default exit).
void enforceSingleInstance(const std::function<void(int)>& end = {});
BOOL findRunningInstance(HWND window, LPARAM result);

// 0 when the user was told the outcome or cancelled, 1 when the import could not be done.
int importCommandLinePatchBank(const char* commandLine);

// `configure` (tests) sees the application before its run.
int WinMain(HINSTANCE instance, HINSTANCE previous, const char* commandLine, int show,
            const std::function<void(Ardent::ControlCenterApp&)>& configure = {});

} // namespace controlcenter
