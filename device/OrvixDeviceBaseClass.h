// A driver client that speaks the unit's boot-loader protocol: the status block, the version query,
// flash reads in 32-byte pages (boot loader) or 16-byte blocks (operating system), page writes, pair
// erase, bank checksums, the screen area, leaving the boot loader and rebooting into it. The device
// manager identifies units with it; the updater and the device manager program add their procedures
// on top of the writer side here.
//
// Every request retries as its contract says and then reports false; the waits are sleeps on the
// platform clock on the calling thread. A wait for the unit ends with its answer: the time a unit
// may need is the window in which the read is repeated, never a pause every unit pays. One thread at a time
// uses an object, and one unit is open at a time.
#pragma once

#include "device/BootLoaderProtocol.h"
#include "device/OrvixClient.h"

#include <cstdint>

class OrvixDeviceBaseClass : public OrvixClient {
public:
    OrvixDeviceBaseClass() = default;
    OrvixDeviceBaseClass(const OrvixDeviceBaseClass&) = delete;
    OrvixDeviceBaseClass& operator=(const OrvixDeviceBaseClass&) = delete;

    void orvixAttached(HVDeviceProxy* device) override = 0;
    // Forgets the device when it is the open one.
    void orvixDetached(HVDeviceProxy* device) override;
    void bufferSwitch(int32_t index, uint32_t position) override = 0;
    void midiReceived(const uint32_t* words, int32_t bytes) override = 0;
    int deviceNotification(HVDeviceProxy* device, int32_t kind, int32_t value, int32_t extra) override = 0;
    // Tears the driver client down when initialised.
    virtual ~OrvixDeviceBaseClass();
    // True at once when initialised, else the driver client's creation.
    virtual bool initialise();
    virtual bool isOpen() const { return mOpen; }
    virtual bool hasDevice() const { return mDevice != nullptr; }
    virtual bool isInBootLoader() const { return mDevice != nullptr && mBootLoaderVersion != 0; }
    virtual int32_t getBootLoaderVersion() const { return mDevice ? mBootLoaderVersion : 0; }
    // False when nothing is open.
    virtual bool close();
    // Asks the unit to restart into its boot loader; it then leaves the bus and arrives again.
    virtual bool reboot();
    virtual bool sendLeaveCommand();

    // Opens `device`, reads its status and, in the boot loader, its version, each as soon as the unit
    // answers (status within 480 ms, the version within 3,430 ms). True while a device is set, so
    // also for a unit that never became ready; a busy object answers true for its own unit.
    bool openDevice(HVDeviceProxy* device);
    // Up to 200 attempts 5 ms apart; each counts as sent, each failure as failed.
    bool sendRequest(uint16_t index, const uint8_t* bytes, uint32_t length);
    bool sendCommand(const bootloader::Command& command);
    // 16 bytes, prefilled 0xFF: reads 20 ms apart, the first at once, until byte 0 is not 0xFF;
    // the last no later than `settleMs` + 180 ms.
    bool readStatus(uint8_t* status, int32_t settleMs = 0);
    // 4 bytes, prefilled 0xFF: reads 20 ms apart, the first at once, until one begins 6F 11; the
    // last no later than `settleMs` + 2,980 ms.
    bool readReply(uint8_t* reply, int32_t settleMs = 0);
    // The reply is read every 1 ms from the command on, for up to 201 ms.
    bool readFlashBlock32(uint32_t bank, uint32_t offset, uint8_t* data);
    // The ready byte is read every 10 ms from the request on, for up to 1,040 ms; then up to 100
    // data reads 10 ms apart. True only when a read showed ready data.
    bool readFlashBlock16(uint32_t bank, uint32_t offset, uint8_t* data);
    // Any address and count, in pages of the running mode; false at the first failed page.
    bool readFlash(uint32_t address, uint32_t count, uint8_t* data);

    // Writer side. Each sends its command, then polls the reply from then on until it begins 6F 11
    // or its window is up. A page write polls 4 bytes for the settle time + 5,000 ms at the poll
    // interval; `data` holds 32 bytes.
    bool writePage(uint32_t bank, uint32_t offset, const uint8_t* data);
    // The pair holding `bank`: 2 bytes for 20,500 ms in 150 ms steps.
    bool erasePair(uint32_t bank);
    // 4 bytes for 10,150 ms in 100 ms steps; the unit's value (swapped CRC).
    bool readBankChecksum(uint32_t bank, uint16_t* checksum);
    // 640 bytes into the screen pages, then 'z': 2 bytes for 3,300 ms in 100 ms steps.
    bool writeScreen(const uint8_t* picture);
    // Polls `length` reply bytes every `stepMs` until they begin 6F 11 or `timeoutMs` passed.
    bool pollReply(uint8_t* reply, uint32_t length, int32_t timeoutMs, int32_t stepMs);

    // Flash work of the updater. The object remembers which flash pages it erased itself and
    // writes each of them at most once after that erase; banks 16-127 are refused throughout.
    // The driver client's device whose information record carries `deviceId`; null when none.
    HVDeviceProxy* findDeviceById(int32_t deviceId);
    // False when the range leaves the bank or the bank is not memory or flash.
    bool readBankRange(uint32_t bank, uint8_t* buffer, uint32_t length, uint32_t offset);
    // Page by page as writeFlashPage; `address` and `length` in whole pages. Length 0 is true.
    bool writeFlash(uint32_t address, uint32_t length, const uint8_t* data);
    // One 32-byte page. A flash page must have been erased by this object and not offered since;
    // a blank flash page is then taken as written without being sent.
    bool writeFlashPage(uint32_t bank, uint32_t offset, const uint8_t* data);
    // Sends the pages of the next screen (only those that differ from the shown one when asked),
    // then 'z' when anything was sent; the next screen becomes the shown one.
    bool writeScreenArea(bool onlyChanged);
    // Shows `image` (640 bytes), or blanks the screen and forgets what it showed when null.
    bool setDeviceScreen(const uint8_t* image);
    // Erases the pair of an even flash bank 128-254; its pages count as erased once the unit
    // confirmed the erase.
    bool eraseBankPair(uint32_t bank);
    // The unit's checksum of a flash bank. Boot loaders up to version 256 have none: true with 0.
    bool requestBankCrc(uint32_t bank, uint16_t* crc);
    // The checksum the unit answers for a bank holding `data` (32,768 bytes).
    static uint16_t bankCrc16(const uint8_t* data);
    // Reads `length` bytes on `index` until the first is not 0xFF, every `interval` ms for up to
    // `timeout` ms (interval 0: `timeout` tries).
    bool readBlock(int32_t timeout, uint8_t* out, uint16_t index, uint32_t length, int32_t interval);
    // The same on the reply channel, until the bytes begin 6F 11.
    bool readReply(int32_t timeout, uint8_t* out, uint32_t length, int32_t interval);
    bool isPageErased(uint32_t bank, uint32_t offset) const;
    static constexpr uint32_t kErasablePages = 128 * 1024;

    struct Counters {
        uint64_t commandsSent;
        uint64_t commandsFailed;
        uint64_t repliesRead;
        uint64_t repliesFailed;
    };
    const Counters& counters() const { return mCounters; }
    bool versionsMatch() const { return mVersionsMatch; }
    bool isInitialised() const { return mInitialised; }
    HVDeviceProxy* openedDevice() const { return mDevice; }

protected:
    // One control transfer to the open unit (direction kDirectionIn or kDirectionOut); `answered`,
    // when given, gets how many bytes an IN answer held.
    virtual bool transfer(uint8_t direction, uint16_t index, void* data, uint32_t length, uint32_t* answered);
    // Steps after the driver client opened `device`: counters, status and boot-loader version.
    bool startSession(HVDeviceProxy* device);
    // Counts as replies read; `prefill` fills the buffer before the read.
    bool readIn(uint16_t index, uint8_t* data, uint32_t length, uint32_t* answered = nullptr);

    Counters mCounters{};
    bool mVersionsMatch = true;
    bool mInitialised = false;
    bool mOpen = false;
    HVDeviceProxy* mDevice = nullptr; // not owned
    int32_t mBootLoaderVersion = 0;
    int32_t mWriteSettleMs = 5;
    int32_t mReplyPollMs = 5;
    // [0] the screen the unit shows as far as this object knows, [1] the next one.
    uint8_t mScreenArea[2][bootloader::kScreenSize] = {};
    // One bit per flash page of banks 128-255: erased by this object and not yet offered.
    uint8_t mPageArea[kErasablePages / 8] = {};
};
