// The device manager program's build of the device object: it opens the chosen unit without
// streaming (a unit in its boot loader has no audio), copies the unit's records from its list entry
// for the flash operations, and takes no process-wide lock: the program has one device object,
// opened and closed on its user-interface thread.
#include "device/OrvixDeviceManager.h"
#include "device/OrvixDeviceObject.h"
#include "platform/win32/Sync.h"

#include <cstring>

OrvixDeviceObject::OrvixDeviceObject(Build build) : OrvixDeviceObject() {
    mBuild = build;
    if (build == Build::DeviceManager) {
        mFlashChannel = std::make_unique<ClientFlashChannel>(*this);
        mFlash = std::make_unique<OrvixDeviceObjectFlash>(*mFlashChannel);
    }
}

void OrvixDeviceObject::setProgressListener(OrvixDeviceObjectProgressListener* listener) {
    if (mFlash) mFlash->setProgressListener(listener);
}

bool OrvixDeviceObject::isConnectedInBootLoaderBuild(const DeviceListEntry* wanted) {
    if (mListOwner) mListOwner->refresh();
    // The unit went (its removal cleared the current device): close what is left of it.
    if (mOpen && !mCurrentDevice) closeDeviceInBootLoaderBuild();
    if (!mOpen && wanted) openDeviceInBootLoaderBuild(wanted);
    return mOpen;
}

bool OrvixDeviceObject::openDeviceInBootLoaderBuild(const DeviceListEntry* entry) {
    if (mOpen) return true;
    HVDeviceProxy* device = findDevice(entry);
    if (!device || !oc_open(this, device)) return false;
    mWanted = entry;
    mCurrentDevice = device;
    mOpen = true;
    Sleep(300);
    uint8_t status[bootloader::kStatusSize];
    bool ready = false;
    for (int attempt = 0; attempt < 10 && !ready; ++attempt) {
        if (attempt) Sleep(20);
        std::memset(status, 0xFF, sizeof status);
        ready = oc_vendorRequest(this, bootloader::kDirectionIn, bootloader::kTypeVendor, bootloader::kRecipientInterface,
                                 bootloader::kRequestIn, 0, bootloader::kIndexStatusBlock, status, sizeof status) &&
                status[0] != bootloader::kStatusNotReady;
    }
    const bool inBootLoader = ready && status[15] == kBootLoaderStatus;
    uint8_t name[32] = {};
    if (entry->hasUserName) std::memcpy(name, entry->displayName, strnlen(entry->displayName, sizeof name));
    mFlash->takeUnitRecords(entry->serialNumber, name, entry->flashSignature, inBootLoader);
    mBootLoader = false;
    mBiosVersion = 0;
    if (inBootLoader && mFlash->readBootLoaderStatus() == kBootLoaderStatus) {
        mBootLoader = true;
        mBiosVersion = mFlash->bootLoaderVersion();
    }
    return true;
}

void OrvixDeviceObject::closeDeviceInBootLoaderBuild() {
    if (mOpen) oc_close(this);
    mOpen = false;
    mCurrentDevice = nullptr;
    mBootLoader = false;
    mBiosVersion = 0;
}
