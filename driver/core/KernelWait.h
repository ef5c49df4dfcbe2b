// Event waits and sleeps that respect the current IRQL.
#pragma once

#include "platform/kernel/Ke.h"

#include <cstdint>

// Waits on `event` for `timeoutMs` milliseconds (negative: no time-out). Above PASSIVE_LEVEL only a
// zero-timeout poll at DISPATCH_LEVEL or below is allowed; anything else prints a trace and answers
// 0 at once, without waiting. `waitId` names the caller in that trace.
NTSTATUS KeWaitForEvent(PKEVENT event, int32_t timeoutMs, uint32_t waitId);
// Waits on a fresh event that nobody signals (wait id 16).
NTSTATUS KeSleep(int32_t milliseconds);
