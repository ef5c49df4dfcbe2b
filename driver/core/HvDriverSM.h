// The device's shared block: the interface version and the device-to-host sample ring that clients
// map (the first kHvDriverSMMappedSize bytes), then, for the driver only, the descriptor of its pages
// and sixteen KeFile slots for the shared-memory files (opens without a name suffix). The pages are
// resident and zero-filled at creation.
//
// The block normally ends with its device. When the device goes while shared-memory files are still
// open (a removal that gave up waiting for them), release() keeps it as an orphan until the last of
// those files closes, so that nothing a client still holds points into freed pages.
#pragma once

#include "driver/core/KeFile.h"

class HvDriverSM {
public:
    static constexpr uint32_t kFileSlots = 16;

    // A new block, or null (trace "HvDriverSM::create allocation failed").
    static HvDriverSM* create();
    // Terminates every slot and frees the pages; null only prints a trace.
    static void term(HvDriverSM* block);
    // term() when no slot is in use; otherwise the block becomes an orphan that closeOrphanFile()
    // frees with its last file.
    static void release(HvDriverSM* block);
    // Closes `file` when it is a used slot of an orphaned block, freeing the block after its last
    // slot; false for any other file.
    static bool closeOrphanFile(KeFile* file);
    // Frees every orphan (the driver is unloading: no file can close any more).
    static void releaseOrphans();
    static uint32_t orphanCount();

    // The first free slot, zeroed and marked in use; null when all sixteen are taken.
    KeFile* fileCreate();
    // Frees the slot `file` when it is a used slot of this block (its user mapping goes with it).
    void fileClose(KeFile* file);
    bool isUsedSlot(const KeFile* file) const;
    uint32_t usedSlots() const;
    // KeFile::stcNotify on every used slot, in slot order.
    void stcNotify(uint32_t bits, uint32_t value);
    // The kind-1 generic request: maps the client's part of the block read-only into the calling
    // process, once per file (a repeated request answers the same address in mResult). A bad record
    // answers STATUS_INVALID_PARAMETER, a mapping that fails STATUS_INSUFFICIENT_RESOURCES; mResult
    // is 0 then.
    NTSTATUS mapToUser(KeFile* file, HnIOCTL* request);

    uint32_t mVersion; // kInterfaceVersion
    uint32_t mReserved;
    AudioSM mInput;
    // Driver-only tail.
    PMDL mpMdl;
    KeFile mFiles[kFileSlots];
};
static_assert(sizeof(HvDriverSM) == kHvDriverSMSize);
static_assert(offsetof(HvDriverSM, mInput) == 8 && offsetof(HvDriverSM, mpMdl) == kHvDriverSMMappedSize);
static_assert(offsetof(HvDriverSM, mFiles) == 528584);
static_assert(offsetof(HvDriverSM, mInput) + kAudioSMInputOwnerToken == 528416);
