// The device class of the Orvix NX family. It owns the program's device object (the device manager
// build, with the flash operations), follows the chosen unit into its boot loader and out, and runs
// the long operations there: backup into a backup file and restore from one, a bank at a time, ROM
// bank burning and operating-system installation. While one runs it reports progress, the seconds
// left and status lines to the application, and cycles the task's pictures on the unit's screen.
//
// Backup file (".oqxbackup"; N ROM banks, 26 for the full-size families, 4 for the compact one):
//   0        32         the unit's serial number, NUL-padded
//   32       4 x 64 KiB RAM banks A..D (128 patches of 512 bytes each)
//   262176   N x 64 KiB ROM banks
//   then     32         FLSH record, 32 device name record, 3 x 64 KiB multi banks
// 2,162,784 bytes with 26 ROM banks, 720,992 with 4. A bank half the unit reports empty (its first
// 32 bytes 0xFF) is kept as 32 KiB of 0xFF.
//
// Runs on the application's user-interface thread and blocks it for a whole operation.
#pragma once

#include "controlcenter/ArdentDevice.h"
#include "controlcenter/Binfile.h"
#include "controlcenter/FirmwareContents.h"
#include "controlcenter/OrvixNXDeviceObjectProgressListener.h"
#include "controlcenter/RepositoryROMBridge.h"
#include "device/OrvixDeviceObjectProgressListener.h"
#include "model/DeviceListEntry.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CMidiQueue;
class OrvixDeviceObject;
class OrvixDeviceObjectFlash;

namespace backupfile {
inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kBankSize = 65536;
inline constexpr size_t kRecordSize = 32;
inline constexpr int kRamBanks = 4;
inline constexpr int kMultiBanks = 3;
inline constexpr int kFullRomBanks = 26;
inline constexpr int kCompactRomBanks = 4;
inline constexpr size_t sizeFor(int romBanks) {
    return kHeaderSize + (kRamBanks + romBanks + kMultiBanks) * kBankSize + 2 * kRecordSize;
}
static_assert(sizeFor(kFullRomBanks) == 2162784);
static_assert(sizeFor(kCompactRomBanks) == 720992);
} // namespace backupfile

// A backup file read whole and checked, before anything of it is written to a unit.
struct BackupImage {
    std::vector<uint8_t> banks; // RAM, ROM and multi banks, 64 KiB each, in file order
    uint8_t flashRecord[32] = {};
    uint8_t nameRecord[32] = {};
    bool multiPresent[backupfile::kMultiBanks] = {};
};
// 0, -1 for a short file (a missing multi bank only traces: files of the older layout have none),
// -4 when the header's family does not fit the unit's serial number.
int readBackupFile(Ardent::IO::File& file, int romBankCount, const std::string& unitSerial, BackupImage& out);

// Whether a backup whose header's second character is `headerSecond` may restore the unit of
// `unitSerial` (the same family of models).
bool backupFitsUnit(const std::string& unitSerial, char headerSecond);

// The model name of a serial number's (or backup header's) first two letters; null when unknown.
const char* familyModelName(char first, char second);

class OrvixNXDevice : public ArdentDevice, public OrvixDeviceObjectProgressListener {
public:
    enum Task { kNoTask = 0, kBackup = 1, kRestore = 2, kRomBurn = 3, kInstall = 4 };
    static constexpr int kImageLists = 6;
    static const char* const kTaskKeys[kImageLists]; // backup restore flashrom update connected configuring

    // Makes the program's device object; tests give one over a unit of their own.
    using DeviceObjectMaker = std::function<OrvixDeviceObject*()>;

    explicit OrvixNXDevice(OrvixNXDeviceObjectProgressListener* listener, DeviceObjectMaker maker = {});
    ~OrvixNXDevice() override;
    OrvixNXDevice(const OrvixNXDevice&) = delete;
    OrvixNXDevice& operator=(const OrvixNXDevice&) = delete;

    bool waitForBIOS() override;
    bool bootIntoBIOS() override;
    int BackupDevice(Ardent::IO::File* file, int romBankCount) override;
    // Reads and checks the whole file before its first write: a short or foreign file leaves the
    // unit as it was.
    int RestoreDevice(Ardent::IO::File* file, int romBankCount, bool noMultiBanks) override;
    int BackupROMBank(Ardent::IO::File* file, int bank, bool ram) override;
    int RestoreROMBank(const uint8_t* image, int bank, bool ram) override;
    void Reboot() override;
    int BurnROMBank(const uint8_t* image, int bank);
    // 0, -2 when not ready, -1 when a range failed (the others are still written) or the unit's
    // FLSH record could not be read.
    int InstallFirmware(const uint8_t* images, int flashCount, int sramCount, const uint8_t* present,
                        bool overwriteUserBanks);

    // --- the listener part ---
    bool progress(const char* text, int a, int total, int done) override;
    void bankStep(int bank) override;

    bool identifyDevice();
    // 0, or -1 when a half could not be read; `buffer` holds 65,536 bytes.
    int readBank(uint8_t* buffer, int bank, bool ram, bool startProgress);
    bool recreateDeviceObject();
    bool isRomBankUserWritten(int bank);
    void markRomBankWritten(int bank, bool on);
    bool applyDeviceName(const char* name);
    void showConnectedImage();
    void markClientInitialised() { clientInitialised = true; }
    int modelId() const;
    void setStatusText(const char* verb, int bank, const char* kind);
    // Pushes the bank's 128 patches as single dumps (ROM bank r as bank byte r + 5, RAM bank b as b + 1).
    void sendBankToLibrarian(const uint8_t* image, int bank, bool ram);
    // False (with a trace) for an unknown task key or no image.
    bool addScreenImage(const char* task, int index, const uint8_t* image);

    void setDeviceListEntry(DeviceListEntry* entry) { mEntry = entry; }
    DeviceListEntry* deviceListEntry() const { return mEntry; }
    void setLibrarianQueue(CMidiQueue* queue) { mLibrarianQueue = queue; }
    void setROMBridge(RepositoryROMBridge* bridge) { mBridge = bridge; }
    OrvixDeviceObject* deviceObject() const { return mDevice; }
    OrvixDeviceObjectFlash* flash() const;
    const std::vector<const uint8_t*>& imageList(int list) const { return mImages[list]; }
    bool isRebootPending() const { return rebootPending; }
    double percent() const { return mPercent; }
    Task task() const { return mTask; }

private:
    bool createAndAttachDeviceObject();
    void resetProgress(double total);
    void startTask(Task task, int list);
    void finishTask();
    void estimateAfterBank(double startedSeconds, double extra, double units);
    double nowSeconds() const;
    void stateCommand(uint8_t command);
    bool writeRomBank(const uint8_t* image, int bank);

    std::vector<const uint8_t*> mImages[kImageLists];
    Task mTask = kNoTask;
    const std::vector<const uint8_t*>* mTaskImages = nullptr;
    size_t mImagePosition = 0;
    double mPercent = 0, mTotal = 0, mDone = 0, mRemaining = 0;
    int mMaxBlocks = 0;
    double mLastEstimate = 0;
    OrvixDeviceObject* mDevice = nullptr;
    DeviceListEntry* mEntry = nullptr;
    OrvixNXDeviceObjectProgressListener* mListener = nullptr;
    bool rebootPending = false;
    CMidiQueue* mLibrarianQueue = nullptr;
    RepositoryROMBridge* mBridge = nullptr;
    DeviceObjectMaker mMaker;
};

// Sets the class's list entry, then files every screen picture of the table.
void fileScreenImages(OrvixNXDevice& device, DeviceListEntry* entry, const FirmwareTable& table);
// The driver client library and the MIDI driver file must be the versions this program was built for.
bool checkDriverVersions(OrvixNXDevice& device);
