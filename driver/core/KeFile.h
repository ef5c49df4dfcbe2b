// The context of one open file of a device (FILE_OBJECT::FsContext): its two wake-up registrations
// (buffer switch "BS" and "Notify"), the notification bits collected for it, its extended level
// readers, and what the open created (the streaming file or the control file). Shared-memory files
// keep theirs in a slot of the device's shared block; every other kind in zero-filled pool memory.
#pragma once

#include "driver/core/DriverInterface.h"
#include "platform/kernel/Ke.h"
#include "platform/kernel/Mm.h"

#include <cstddef>
#include <cstdint>

class HVDeviceFile;
struct ControlFile;
struct KeAPCData;

// One wake-up registration: unregistered, an event to signal, or an APC to queue to a client thread.
struct KeAPC_Info {
    uint64_t mContext; // handed to the client routine; 0 when unregistered or in event mode
    PKTHREAD mThread;  // referenced client thread, null when unregistered
    KeAPCData* mpAPC;  // the call object in APC mode
    PKEVENT mEvent;    // referenced client event in event mode
    uint8_t mBoost;    // the BS slot raises its thread while registered

    // Drops whatever the registration holds; an unregistered slot stays as it is.
    void unregister();
};
static_assert(sizeof(KeAPC_Info) == 40);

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
    // ORs the bits in and keeps the value (the Notify wake-up is the client-notification work's).
    void stcNotify(uint32_t bits, uint32_t value);
    // Answers {bits, value} and clears both; traces when bits were set.
    NotificationReply takeNotification();
    // The same into an HnIOCTL's result: bits in the low, value in the high half.
    void getNotificationCode(HnIOCTL& request);
    // Wake-up registrations (HVIOCTL_REGISTER_APC_BS / _Notify); they come with the client
    // wake-ups and answer STATUS_NOT_IMPLEMENTED until then.
    NTSTATUS registerAPC_BS(const WakeupRegistration* registration);
    NTSTATUS registerAPC_Notify(const WakeupRegistration* registration);
};
static_assert(sizeof(KeFile) == 136);
static_assert(offsetof(KeFile, mBS) == 32 && offsetof(KeFile, mpDeviceFile) == 112);
static_assert(offsetof(KeFile, mNotificationBits) == 128);
