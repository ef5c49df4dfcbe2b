// The driver package "ORVIXUSB": its entry and unload routines and its registration with the kernel,
// which happens when this library is linked. It serves the synthesizer in normal mode and in its
// boot loader, and the other makers' devices its tables name.
#include "driver/FileContexts.h"
#include "driver/HVKernelDevice.h"
#include "driver/core/ByteFunctions.h"
#include "driver/core/Registry.h"
#include "driver/core/Trace.h"
#include "driver/devices/ServedDevices.h"
#include "driver/devices/dsp/DmaCodecs.h"
#include "platform/kernel/Kernel.h"

#include <cstring>

char16_t gServiceKeyPath[1024];

namespace {

constexpr const char* kVersionText = "v2.9.66.0";
constexpr uint32_t kKeyPathBytes = sizeof gServiceKeyPath;
constexpr ULONG kKeyInfoBytes = 536;
constexpr const char16_t* kParametersKey =
    u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\ORVIXUSB\\Parameters";

size_t length16(const char16_t* s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Deletes the key at `path` with all its subkeys. A key that cannot be opened, or a subkey whose path
// does not fit the path buffer, ends that branch.
void deleteKeyTree(const char16_t* path) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, reinterpret_cast<PCWSTR>(path));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes))) return;
    alignas(8) uint8_t info[kKeyInfoBytes];
    ULONG count = 0;
    for (;; ++count) {
        ULONG needed = 0;
        if (!NT_SUCCESS(ZwEnumerateKey(key, count, KeyBasicInformation, info, sizeof info, &needed))) break;
    }
    for (ULONG i = count; i-- > 0;) {
        ULONG needed = 0;
        if (!NT_SUCCESS(ZwEnumerateKey(key, i, KeyBasicInformation, info, sizeof info, &needed))) continue;
        const auto* basic = reinterpret_cast<const KEY_BASIC_INFORMATION*>(info);
        const size_t nameUnits = basic->NameLength / 2;
        const size_t pathUnits = length16(path);
        if ((pathUnits + 1 + nameUnits + 1) * 2 > kKeyPathBytes) continue; // too long: that branch ends
        char16_t subkey[kKeyPathBytes / 2];
        std::memcpy(subkey, path, pathUnits * 2);
        subkey[pathUnits] = u'\\';
        std::memcpy(subkey + pathUnits + 1, basic->Name, nameUnits * 2);
        subkey[pathUnits + 1 + nameUnits] = 0;
        deleteKeyTree(subkey);
    }
    ZwDeleteKey(key);
    ZwClose(key);
}

void DriverUnload(PDRIVER_OBJECT) {
    driverTrace("UNLOAD %s (USB) %s built:%s - %s\n", getDriverDisplayName(), kVersionText, __DATE__,
                __TIME__);
    // Closes that never came for files of devices already gone.
    FileContexts::releaseAll();
    HvDriverSM::releaseOrphans();
}

} // namespace

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    driverTrace("DriverEntry %s (USB) %s built:%s - %s\n", getDriverDisplayName(), kVersionText, __DATE__,
                __TIME__);
    std::memset(gServiceKeyPath, 0, sizeof gServiceKeyPath);
    driver->DriverUnload = DriverUnload;
    driver->MajorFunction[IRP_MJ_CREATE] = HVKernelDevice::DISPCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = HVKernelDevice::DISPClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = HVKernelDevice::DISPIOCTL;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = HVKernelDevice::DISPInternalDeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = HVKernelDevice::DISPProcessPnPIrp;
    driver->MajorFunction[IRP_MJ_POWER] = HVKernelDevice::DISPProcessPowerIrp;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = HVKernelDevice::DISPProcessSysControlIrp;
    driver->DriverExtension->AddDevice = HVKernelDevice::AddDevice;
    if (registryPath && registryPath->Buffer) {
        size_t bytes = registryPath->Length;
        if (bytes > kKeyPathBytes - 2) bytes = kKeyPathBytes - 2;
        std::memcpy(gServiceKeyPath, registryPath->Buffer, bytes & ~size_t{1});
    }
    selectDMACodecs(0);
    if (registryGetLong(gServiceKeyPath, u"DRIVERSETUPACTIVE", 0)) deleteKeyTree(kParametersKey);
    return STATUS_SUCCESS;
}

extern "C" {
// Referenced by the link options of the library, so that the registration below is always linked.
int orvix_driver_package_anchor = 0;
}

namespace {
const bool kRegistered = [] {
    std::vector<std::string> ids = {"USB\\VID_133E&PID_0815", "USB\\VID_133E&PID_0816"};
    // The other makers' devices of the driver's tables.
    for (std::string& id : servedHardwareIds())
        ids.push_back(std::move(id));
    platform::kernel::registerDriver("ORVIXUSB", DriverEntry, std::move(ids));
    return true;
}();
} // namespace
