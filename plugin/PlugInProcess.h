// What every plug-in object of one process shares: the library's module handle, the process lock
// (created by the library's entry routine at the first attach, deleted at the last detach), the
// list of open plug-in objects with their numbering and open count, the first instance (the one
// that registered the flight recorder), and the library's own message thread.
//
// The message thread runs from the first open to the last close. No Linux host pumps a Windows
// message loop, so the work that belongs on a user-interface thread runs there: the 20 ms poll,
// which walks the open instances under the process lock, and the editors' timer ticks, which the
// view layer's timer hands to it (they also run under the process lock). Host calls that belong
// on the user-interface thread take the process lock too; the audio calls never wait for it.
#pragma once

#include "base/Lock.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Types.h"

#include <functional>
#include <vector>

class CVSTPlugIn;

// The library's entry routine: its constructor calls it with DLL_PROCESS_ATTACH, its destructor
// with DLL_PROCESS_DETACH. TRUE for every reason.
BOOL PlugInDllMain(HMODULE module, DWORD reason, LPVOID reserved);

namespace PlugInProcess {

inline constexpr int kPollMs = 20;

HMODULE moduleHandle();
// The process lock; null before the first attach and after the last detach.
Ardent::Threading::Lock* lock();
bool isLockInitialised();
int attachCount();

// Holds the process lock while it lives (nothing when there is none).
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    Ardent::Threading::Lock* lock_;
};

// Under the process lock: counts the object open (the first open starts the message thread and
// its poll timer), numbers it and appends it to the list. Its number.
int openInstance(CVSTPlugIn* instance);
// Under the process lock: removes every entry of the object and counts it closed. When none is
// left open, the message thread is asked to stop and runs no poll or work from then on; it ends on
// its own (a caller holding the lock cannot wait for it, and the host's close does not) and is
// joined by a later open or close once it ended, or before the library goes.
void closeInstance(CVSTPlugIn* instance);
std::vector<CVSTPlugIn*> openInstances();
int openCount();
// How many objects were ever opened in this process (the last number given).
int numberedSoFar();

// The plug-in object that registered the flight recorder and the sequencer information, or null.
CVSTPlugIn* firstInstance();
void setFirstInstance(CVSTPlugIn* instance);

// The last IO configuration position any instance saw (0 at start).
int lastIOConfiguration();
void setLastIOConfiguration(int position);

bool isMessageThreadRunning();
DWORD messageThreadId();
// Runs work on the message thread under the process lock, later; without a running message
// thread, now on the calling thread when the lock can be had at once, else not at all (the next
// timer tick comes soon).
void runOnMessageThread(std::function<void()> work);

} // namespace PlugInProcess
