// The context of one open file of a device (FILE_OBJECT::FsContext): its two wake-up registrations
// (buffer switch "BS" and "Notify"), the notification bits collected for it, its extended level
// readers, and what the open created (the streaming file or the control file). Shared-memory files
// keep theirs in a slot of the device's shared block; every other kind in zero-filled pool memory.
//
// A wake-up is either the signalling of a client event or a user-mode APC queued to a client thread.
// Registration and unregistration run at PASSIVE_LEVEL; triggers come from completion routines and
// the DPC at DISPATCH_LEVEL. A small lock per registration keeps a trigger off the event, thread and
// call object while they are being taken away.
#pragma once

#include "driver/core/DriverInterface.h"
#include "platform/kernel/Ke.h"
#include "platform/kernel/Mm.h"

#include <cstddef>
#include <cstdint>

class HVDeviceFile;
struct ControlFile;

// The call object of an APC-mode registration. Its normal context doubles as the idle marker: all
// bits set while no call is queued, the registration's context while one is.
struct KeAPCData {
    KAPC mApc;

    static PVOID idleMark() { return reinterpret_cast<PVOID>(~uintptr_t{0}); }

    // A new call object for `thread` that runs `routine` in user mode; null when memory is short.
    static KeAPCData* create(PKTHREAD thread, PKNORMAL_ROUTINE routine);
    // Frees the object once no call is queued (polled every 10 ms, at most 100 times); a call still
    // queued after that keeps the memory, which the kernel owns until the call has run.
    static void destroy(KeAPCData* data);
    bool isIdle() const;
};
static_assert(sizeof(KeAPCData) == 88);

// One wake-up registration: unregistered, an event to signal, or an APC to queue to a client thread.
struct KeAPC_Info {
    uint64_t mContext;      // handed to the client routine; 0 when unregistered or in event mode
    PKTHREAD mThread;       // referenced client thread, null when unregistered
    KeAPCData* mpAPC;       // the call object in APC mode
    PKEVENT mEvent;         // referenced client event in event mode
    uint8_t mBoost;         // the BS slot raises its thread while registered
    int8_t mFormerPriority; // the thread's priority before the raise
    uint8_t mReserved[2];
    uint32_t mLock; // keeps triggers off what an unregistration is taking away

    // Registers from `request` (null, or a record naming no thread or no third field: unregisters).
    // An unusable thread or event handle fails with STATUS_INVALID_HANDLE, an APC routine outside
    // the caller's memory with STATUS_INVALID_PARAMETER; either way nothing is registered. A slot
    // that is registered already is left as it is (success).
    NTSTATUS registerAPC(const WakeupRegistration* request, bool boost);
    // Drops whatever the registration holds and gives a raised thread its priority back; an
    // unregistered slot stays as it is.
    void unregister();
    // Signals the event, or queues the call when none is queued yet (wake-ups meanwhile merge into
    // the queued one). Nothing when unregistered. Any IRQL up to DISPATCH_LEVEL.
    void trigger();
    bool isRegistered() const;

private:
    KIRQL lock();
    void unlock(KIRQL old);
};
static_assert(sizeof(KeAPC_Info) == 40 && offsetof(KeAPC_Info, mBoost) == 32);

struct KeFile {
    uint8_t mInUse;              // slots only
    uint32_t mFirmwareUpdate;    // a "\FW_UPDATE" open
    uint8_t mSharedMemory;       // a slot of the shared block (no name suffix)
    int32_t mLevelInfoExReaders; // HVIOCTL_LEVELINFOEX_ATTACH minus DETACH
    PMDL mpUserMdl;              // the block's mapping into the client, null until mapped
    void* mpUserAddress;
    KeAPC_Info mBS;
    KeAPC_Info mNotify;
    HVDeviceFile* mpDeviceFile;  // "\IO_ASIO" and "\IO_SINGLE_INSTANCE"
    ControlFile* mpControlFile;  // "\CONTROL"
    uint32_t mNotificationBits;  // DriverNotification, ORed in by senders at up to DISPATCH_LEVEL
    uint32_t mNotificationValue; // the value of the last notification

    // Both wake-ups cleared and no level readers.
    void init();
    // Unregisters both wake-ups (BS, then Notify).
    void term();
    // ORs the bits in, keeps the value and triggers the Notify wake-up.
    void stcNotify(uint32_t bits, uint32_t value);
    // Answers {bits, value} and clears both; traces when bits were set.
    NotificationReply takeNotification();
    // The same into an HnIOCTL's result: bits in the low, value in the high half.
    void getNotificationCode(HnIOCTL& request);
    // Wake-up registrations (HVIOCTL_REGISTER_APC_BS / _Notify); the BS thread is raised to
    // priority 31 while registered.
    NTSTATUS registerAPC_BS(const WakeupRegistration* registration);
    NTSTATUS registerAPC_Notify(const WakeupRegistration* registration);
    // The buffer-switch wake-up; a null file does nothing.
    static void triggerBS(KeFile* file);
};
static_assert(sizeof(KeFile) == 136);
static_assert(offsetof(KeFile, mBS) == 32 && offsetof(KeFile, mpDeviceFile) == 112);
static_assert(offsetof(KeFile, mNotificationBits) == 128);
