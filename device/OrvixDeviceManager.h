// The process's one device manager: the list of connected units with what the programs show about
// them, identification of each unit from its information block in flash, claims so that two device
// objects never drive the same unit, and the registration block "DeArdentOrvixDevMgr" that lets
// only one program per machine manage units.
//
// Arrivals and removals only mark the list dirty (a removal also marks its entries for rebuild);
// the next refresh rebuilds it. The list lock guards the list and the owner marks and is held while
// a unit is identified; the dirty flag has a lock of its own so that arrivals never wait for a
// running refresh. A program that found the block already made manages nothing until the holder
// has gone: every refresh tries to register again.
//
// The registration and the list belong to the driver client they were made with: once that client
// has ended (oc_term, with the machine it served), the next initialise, registerApplication or
// refresh gives both up and starts over with a new client, so the one manager of the process
// follows a machine that is made again.
#pragma once

#include "base/Lock.h"
#include "base/SharedMemory.h"
#include "device/OrvixDeviceBaseClass.h"
#include "model/DeviceListEntry.h"
#include "model/DeviceManagerInterface.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The first bytes of the registration block; the rest of its 1,024 bytes are zero.
struct DeviceManagerRegistration {
    uint32_t recordSize; // 264
    uint32_t version;    // 1
    char applicationName[128];
    char applicationDetail[128];
};
static_assert(sizeof(DeviceManagerRegistration) == 264);
static_assert(offsetof(DeviceManagerRegistration, applicationName) == 8);
static_assert(offsetof(DeviceManagerRegistration, applicationDetail) == 136);

inline constexpr const char* kRegistrationBlockName = "DeArdentOrvixDevMgr";
inline constexpr uint32_t kRegistrationBlockSize = 1024;

class OrvixDeviceManager : public OrvixDeviceBaseClass, public CDeviceManagerInterface {
public:
    OrvixDeviceManager();
    ~OrvixDeviceManager() override;

    // The one instance of the process; never destroyed.
    static OrvixDeviceManager& instance();

    void orvixAttached(HVDeviceProxy* device) override;
    void orvixDetached(HVDeviceProxy* device) override;
    void bufferSwitch(int32_t, uint32_t) override {}
    void midiReceived(const uint32_t*, int32_t) override {}
    int deviceNotification(HVDeviceProxy*, int32_t, int32_t value, int32_t) override { return value; }
    // Registers with the manager's own name and detail.
    bool initialise() override;
    // Makes the driver client without registering. Its device window belongs to the calling
    // thread, which hears units arrive and leave while it takes its messages.
    bool startClient() { return OrvixDeviceBaseClass::initialise(); }
    // False when already registered or when another program made the block first (the block is
    // then let go, so that a later call can take over once that program has ended).
    virtual bool registerApplication(const char* name, const char* detail);
    // Rebuilds a dirty list; true when the driver's last configuration of a unit failed for lack of
    // bus bandwidth.
    bool refresh() override;

    void refreshList();
    // Opens the entry's unit, reads its information block and operating-system record, closes it.
    // False when another unit is open or this one cannot be opened.
    bool identifyDevice(DeviceListEntry* entry);
    bool claimDevice(void* owner, int32_t modelId, DeviceListEntry* entry) override;
    // The best free entry for the model among those whose status is at least `minimumStatus`.
    bool claimDevice(void* owner, int32_t modelId, int32_t minimumStatus, DeviceListEntry* entry);
    // The device manager program's form: among free entries of at least `minimumStatus`, an equal
    // serial text scores 3, else an equal model id (or any model) 1 and an equal name 1 more; the
    // first entry of the highest score above 0 is claimed.
    bool claimDevice(void* owner, const char* serial, const char* name, int32_t modelId, int32_t minimumStatus,
                     DeviceListEntry* entry);
    bool claimDeviceByKey(void* owner, int32_t deviceId, DeviceListEntry* entry) override;
    // The list revision, read under the list lock.
    int32_t getChangeCount();
    // Hold the list (and mark it busy) while reading its entries; re-entrant.
    void lockList();
    void unlockList();
    bool isListBusy() const { return mListBusy > 0; }
    void releaseDevice(void* owner, const uint8_t* key) override;

    Ardent::Threading::Lock& getListLock() override { return mListLock; }
    int32_t getListRevision() const override { return mListRevision; }
    int getEntryCount() const override { return static_cast<int>(mList.size()); }
    const DeviceListEntry* getEntry(int index) const override;
    bool isConfigurationFailure() const override { return mConfigurationFailure; }
    bool isAnotherProgramMaster() const override { return mAnotherProgramHolds; }
    bool driverVersionsMatch() const override { return versionsMatch(); }

    bool isRegistered() const { return mRegistered; }
    bool isListDirty();
    const char* applicationName() const { return mApplicationName; }
    const char* applicationDetail() const { return mApplicationDetail; }
    void setAnyModel(bool any) { mAnyModel = any; }

    // The display name and status an entry gets from the USB product text and bcdDevice, or null.
    static const ModelDescriptor* recogniseModel(const char* product, uint16_t bcdDevice);

protected:
    // Takes ownership; used by the refresh (and by tests that build a list by hand).
    void appendEntry(DeviceListEntry* entry);

private:
    // Drops the registration and the list of a driver client that has ended since it started.
    void startOverWhenClientEnded();
    void readConfigurationFailure();
    void markDirty();
    bool claimBest(void* owner, int32_t modelId, bool (*eligible)(int32_t status, int32_t minimum),
                   int32_t minimum, DeviceListEntry* out);

    Ardent::Threading::Lock mListLock;
    Ardent::Threading::IPC::SharedMemory* mRegistrationBlock = nullptr;
    char mApplicationName[128] = {};
    char mApplicationDetail[128] = {};
    std::vector<std::unique_ptr<DeviceListEntry>> mList;
    uint32_t mCreatingThreadId = 0;
    bool mRegistered = false;
    Ardent::Threading::Lock mDirtyLock;
    bool mListDirty = true;
    bool mRefreshRunning = false;
    int32_t mListRevision = 1;
    bool mAnyModel = false;
    bool mConfigurationFailure = false;
    int mListBusy = 0; // guarded by mListLock
    bool mAnotherProgramHolds = false;
};
