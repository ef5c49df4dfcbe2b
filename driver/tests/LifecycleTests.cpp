// Removal, surprise removal with files open, the end of the device while requests are still on their
// way, stop queries, power down and up, and the driver installation flags.
#include "DriverFixture.h"

#include "driver/FileContexts.h"
#include "platform/win32/Registry.h"

#include <cstring>

namespace drivertest {
namespace {

using platform::usb::Speed;

TEST_F(DriverTest, UnpluggedUnitLetsOpenHandlesFailCleanly) {
    const auto id = plug(makeUnit());
    std::vector<HANDLE> files;
    for (const char* suffix : {"", "\\IO_SINGLE_INSTANCE", "\\CONTROL"}) {
        files.push_back(open(suffix));
        ASSERT_NE(files.back(), INVALID_HANDLE_VALUE) << suffix;
    }
    platform::Machine::get().bus().unplug(id);
    run(1000ms, 100ms);
    uint32_t version = 0;
    // Removal waits for the open files; meanwhile the device refuses.
    EXPECT_EQ(request(files[0], HVIOCTL_GET_INTERFACE_VERSION, &version, 4).status, STATUS_DELETE_PENDING);
    EXPECT_NE(functionDeviceObject(), nullptr);
    run(18000ms, 100ms);
    EXPECT_NE(functionDeviceObject(), nullptr) << "the removal waits up to 10 x 2000 ms";
    run(2000ms, 100ms);
    EXPECT_EQ(functionDeviceObject(), nullptr) << "and then goes on";
    for (HANDLE h : files)
        EXPECT_EQ(request(h, HVIOCTL_GET_INTERFACE_VERSION, &version, 4),
                  (Outcome{STATUS_DEVICE_REMOVED, 0}));
    EXPECT_EQ(HvDriverSM::orphanCount(), 1u) << "the shared block outlives its device for the open file";
}

// Every open file holds one I/O reference: removal ends at once without files and otherwise with the
// last close, and the device's state goes only then.
TEST_F(DriverTest, RemovalWaitsForTheLastOpenFileToClose) {
    for (size_t files : {0u, 1u, 2u}) {
        SCOPED_TRACE(std::to_string(files) + " files open");
        platform::kernel::clearDebugLog();
        const auto id = plug(makeUnit());
        PDEVICE_OBJECT fdo = functionDeviceObject();
        ASSERT_NE(fdo, nullptr);
        ObReferenceObject(fdo); // to read the count after the end
        HVKernelDevice* kd = HVKernelDevice::fromDevice(fdo);
        std::vector<HANDLE> open_;
        for (size_t i = 0; i < files; ++i) {
            open_.push_back(open());
            ASSERT_NE(open_.back(), INVALID_HANDLE_VALUE);
        }
        platform::Machine::get().bus().unplug(id);
        run(1000ms, 100ms);
        if (files == 0) {
            EXPECT_EQ(functionDeviceObject(), nullptr) << "nothing to wait for";
        } else {
            for (size_t i = 0; i < files; ++i) {
                EXPECT_NE(functionDeviceObject(), nullptr) << "removal waits with " << files - i << " open";
                EXPECT_FALSE(traced("Shutdown of shared memory -enter"))
                    << "the state stays while files are open";
                EXPECT_EQ(kd->getIoCount(), static_cast<int32_t>(files - i)) << "one reference per open file";
                close(open_[i]);
                run(500ms, 100ms);
            }
            EXPECT_EQ(functionDeviceObject(), nullptr) << "the last close ends the removal";
        }
        EXPECT_TRUE(traced("Shutdown of shared memory -enter"));
        EXPECT_EQ(kd->getIoCount(), 0);
        ObDereferenceObject(fdo);
        run(100ms);
    }
}

TEST_F(DriverTest, FilesClosingAfterTheDeviceEndedTouchNothingFreed) {
    const auto id = plug(makeUnit());
    PDEVICE_OBJECT fdo = functionDeviceObject();
    ASSERT_NE(fdo, nullptr);
    ObReferenceObject(fdo); // the device object stays while requests still reach it
    TestFile shared(u""), control(u"\\CONTROL"), streaming(u"\\IO_ASIO");
    for (TestFile* f : {&shared, &control, &streaming})
        ASSERT_EQ(sendDirect(fdo, IRP_MJ_CREATE, &f->file), STATUS_SUCCESS)
            << std::string(f->text.begin(), f->text.end());
    EXPECT_EQ(FileContexts::count(), 2u);

    platform::Machine::get().bus().unplug(id);
    run(21000ms, 100ms);
    ASSERT_EQ(functionDeviceObject(), nullptr) << "removed";
    EXPECT_EQ(HvDriverSM::orphanCount(), 1u);

    uint32_t version = 0;
    EXPECT_EQ(
        sendDirect(fdo, IRP_MJ_DEVICE_CONTROL, &shared.file, HVIOCTL_GET_INTERFACE_VERSION, &version, 4),
        STATUS_DELETE_PENDING);
    for (TestFile* f : {&shared, &control, &streaming})
        EXPECT_EQ(sendDirect(fdo, IRP_MJ_CLOSE, &f->file), STATUS_SUCCESS);
    EXPECT_EQ(HvDriverSM::orphanCount(), 0u) << "the last shared-memory file took the block with it";
    EXPECT_EQ(FileContexts::count(), 0u);
    ObDereferenceObject(fdo);
}

// A request that gives its dispatch lock back on another thread while the removal waits for the
// mutex it held (the worker stopping the stream of a unit that vanished mid-stream): the removal's own
// release must not drain the count past that request's, nor find it in the verifier's records once
// the count says it is gone.
namespace heldRelease {
std::atomic<const void*> watched{nullptr};
KEVENT reached, resume;
void hook(const void*, platform::kernel::ReferenceTag tag) {
    if (tag.key != watched.load() || std::strcmp(tag.kind, "dispatch lock") != 0) return;
    KeSetEvent(&reached, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&resume, Executive, KernelMode, FALSE, nullptr);
}
} // namespace heldRelease

TEST_F(DriverTest, RemovalWaitsForADispatchLockGivenBackOnAnotherThread) {
    const auto id = plug(makeUnit());
    PDEVICE_OBJECT fdo = functionDeviceObject();
    ASSERT_NE(fdo, nullptr);
    ObReferenceObject(fdo); // to read the count after the end
    HVKernelDevice* kd = HVKernelDevice::fromDevice(fdo);
    KEVENT unlock;
    KeInitializeEvent(&unlock, NotificationEvent, FALSE);
    KeInitializeEvent(&heldRelease::reached, NotificationEvent, FALSE);
    KeInitializeEvent(&heldRelease::resume, NotificationEvent, FALSE);
    platform::kernel::verifierSetReleaseHook(heldRelease::hook);

    std::thread worker = platform::startRegisteredThread([&] {
        KeDispatchLock lock;
        heldRelease::watched = &lock;
        if (lock.lock(kd, "test") != STATUS_SUCCESS) return;
        KeWaitForSingleObject(&unlock, Executive, KernelMode, FALSE, nullptr);
        lock.unlock();
    });
    settle();
    platform::Machine::get().bus().unplug(id);
    run(100ms);
    EXPECT_NE(functionDeviceObject(), nullptr) << "the removal waits for the dispatch mutex";

    // The mutex is free, the release of the lock's I/O reference held where it starts.
    KeSetEvent(&unlock, IO_NO_INCREMENT, FALSE);
    settle();
    EXPECT_EQ(KeReadStateEvent(&heldRelease::reached), 1);
    run(1000ms, 100ms);
    EXPECT_EQ(kd->getIoCount(), 1) << "the release under way still counts";
    EXPECT_NE(functionDeviceObject(), nullptr) << "the removal waits for it";

    KeSetEvent(&heldRelease::resume, IO_NO_INCREMENT, FALSE);
    run(100ms);
    worker.join();
    platform::kernel::verifierSetReleaseHook(nullptr);
    EXPECT_EQ(functionDeviceObject(), nullptr) << "the last release ends the removal";
    EXPECT_EQ(kd->getIoCount(), 0);
    ObDereferenceObject(fdo);
}

TEST_F(DriverTest, StartedDeviceRefusesToStop) {
    plug(makeUnit());
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    EXPECT_EQ(platform::kernel::sendPnpRequest(kd->mpPhysicalDeviceObject, IRP_MN_QUERY_STOP_DEVICE),
              STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(kd->isReady());
}

TEST_F(DriverTest, PowerDownAndUpCyclesThePortIntoAFreshDevice) {
    auto unit = makeUnit();
    plug(unit);
    HVKernelDevice* before = functionDevice();
    ASSERT_NE(before, nullptr);
    // Held, so that the fresh device cannot be given the old one's memory and look like it.
    PDEVICE_OBJECT beforeObject = functionDeviceObject();
    ObReferenceObject(beforeObject);
    platform::kernel::setSystemPowerState(PowerSystemSleeping3);
    run(100ms);
    EXPECT_TRUE(before->mbPoweredDown);
    EXPECT_EQ(unit->configurationValue(), 0) << "unconfigured in D3";
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_GEN_FAILURE)) << "STATUS_UNSUCCESSFUL";
    EXPECT_TRUE(traced("PoCallDriver(pKDEV->m_pLowerDriver, pIrp) returned"));

    platform::kernel::setSystemPowerState(PowerSystemWorking);
    ASSERT_TRUE(runUntil([&] {
        PDEVICE_OBJECT now = functionDeviceObject();
        return now && now != beforeObject && HVKernelDevice::fromDevice(now)->isReady();
    }));
    ObDereferenceObject(beforeObject);
    EXPECT_TRUE(traced("HVKernelDevice::PwrPowerIrp_CompletionToD0"));
    EXPECT_TRUE(traced("IoCallDriver cycle port returned :00000000"));
    EXPECT_EQ(unit->configurationValue(), 1);
    EXPECT_NE(open(), INVALID_HANDLE_VALUE);
}

// Keys under the driver's Parameters key: one short, and a nested one whose deepest path does not
// fit the driver's path buffer.
void createParameterKeys(const std::string& deep) {
    const std::string parameters = "System\\CurrentControlSet\\SERVICES\\ORVIXUSB\\Parameters";
    for (const std::string& sub : {parameters + "\\Keep", parameters + deep}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS)
            << sub.size();
        RegCloseKey(key);
    }
}

bool keyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

TEST_F(DriverTest, InstallationClearsTheParametersAndHidesTheChildrenUntilAsked) {
    platform::Machine::shutdown();
    const std::string name(250, 'n');
    const std::string deep = "\\" + name + "1\\" + name + "2\\" + name + "3\\" + name + "4";
    createParameterKeys(deep);
    writeServiceValue("DRIVERSETUPACTIVE", 1);
    platform::Machine::get(); // the driver loads and deletes what fits its buffer
    const std::string parameters = "System\\CurrentControlSet\\SERVICES\\ORVIXUSB\\Parameters";
    EXPECT_FALSE(keyExists(parameters + "\\Keep"));
    EXPECT_TRUE(keyExists(parameters + deep)) << "a path longer than the buffer ends its branch";

    plug(makeUnit());
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    EXPECT_EQ(kd->mDriverSetupActive, 1u);
    DWORD value = 7;
    ASSERT_TRUE(readServiceValue("DRIVERSETUPACTIVE", value));
    EXPECT_EQ(value, 0u) << "read once and cleared";
    ASSERT_NE(kd->mpMidiChild, nullptr);
    EXPECT_TRUE(childrenOf(kd->mpPhysicalDeviceObject).empty()) << "not reported during the installation";

    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The request writes no reply: Information stays 0 whatever the buffer.
    uint8_t buffer[32];
    EXPECT_EQ(request(h, HVIOCTL_IoInvalidateDeviceRelations, buffer, sizeof buffer),
              (Outcome{STATUS_SUCCESS, 0}));
    run(100ms);
    EXPECT_EQ(childrenOf(kd->mpPhysicalDeviceObject).size(), 2u);
}

TEST_F(DriverTest, ReenumerationFlagReportsTheChildrenDuringAnInstallation) {
    writeServiceValue("DRIVERSETUPACTIVE", 1);
    plug(makeUnit());
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    EXPECT_TRUE(childrenOf(kd->mpPhysicalDeviceObject).empty());
    writeServiceValue("DRIVERSETUP_REENUM", 1);
    IoInvalidateDeviceRelations(kd->mpPhysicalDeviceObject, BusRelations);
    run(100ms);
    EXPECT_EQ(childrenOf(kd->mpPhysicalDeviceObject).size(), 2u);
    EXPECT_TRUE(traced("IRP_MN_QUERY_DEVICE_RELATIONS Force Reenumerate(DRIVERSETUP_REENUM)"));
    DWORD value = 7;
    ASSERT_TRUE(readServiceValue("DRIVERSETUP_REENUM", value));
    EXPECT_EQ(value, 0u);
}

} // namespace
} // namespace drivertest
