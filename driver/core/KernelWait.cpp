/*
 * Turns millisecond time-outs into kernel waits and refuses those the current IRQL does not
 * permit.
 */
#include "driver/core/KernelWait.h"

#include "driver/core/Irql.h"
#include "driver/core/Trace.h"

NTSTATUS KeWaitForEvent(PKEVENT event, int32_t timeoutMs, uint32_t waitId) {
    const uint8_t irql = getCurrentIrql();
    if (irql > kPassiveLevel && (timeoutMs != 0 || irql > kDispatchLevel)) {
        driverTrace("KeWaitForEvent - invalid IRQ Level %d / timeout %d /ID %u\n", irql, timeoutMs, waitId);
        return STATUS_SUCCESS;
    }
    if (timeoutMs < 0) return KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
    LARGE_INTEGER timeout;
    // Negative means relative to now, in units of 100 ns: 16 ms becomes -160000.
    timeout.QuadPart = -static_cast<LONGLONG>(timeoutMs) * 10000;
    return KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout);
}

// The normal result is STATUS_TIMEOUT; a negative time would wait forever, as nothing sets this
// event.
NTSTATUS KeSleep(int32_t milliseconds) {
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    return KeWaitForEvent(&never, milliseconds, 16);
}
