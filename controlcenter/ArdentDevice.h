// The device manager's device class: one connected synthesizer at a time, brought into its boot
// loader and out of it, and the long operations on it (backup into a file, restore from one, a
// bank at a time). Result codes: 0 success, -1 failure (file, short read, a bank read or write),
// -2 the unit is not ready (not in its boot loader), -4 a backup of another family.
#pragma once

#include "base/File.h"

#include <cstdint>
#include <string>

class ArdentDevice {
public:
    virtual ~ArdentDevice() = default;
    // One poll step; whether the unit is connected.
    virtual bool waitForBIOS() = 0;
    virtual bool bootIntoBIOS() = 0;
    virtual int BackupDevice(Ardent::IO::File* file, int romBankCount) = 0;
    virtual int RestoreDevice(Ardent::IO::File* file, int romBankCount, bool noMultiBanks) = 0;
    virtual int BackupROMBank(Ardent::IO::File* file, int bank, bool ram) = 0;
    virtual int RestoreROMBank(const uint8_t* image, int bank, bool ram) = 0;
    virtual void Reboot() = 0;

    bool isConnected() const { return connected; }
    bool isReady() const { return ready; }
    const std::string& deviceClassName() const { return mDeviceClass; }
    const std::string& serialNumber() const { return mSerial; }
    const std::string& familyName() const { return mFamily; }

protected:
    bool connected = false;
    bool clientInitialised = false;
    bool ready = false;
    std::string mDeviceClass;
    std::string mSecond;
    std::string mSerial;
    std::string mFamily;
};
