// The device manager program's flash operations: what a device object does with a unit in its boot
// loader. Memory as the host sees it: working-memory (SRAM) banks 0..15 and flash banks 0..127 of
// 32 KiB; a request names SRAM bank n as n and flash bank n as n | 0x80. Flash is erased in pairs
// (even, odd) and written in 32-byte pages; whole-flash writes use byte addresses (flash byte
// address A is flash bank A >> 15, offset A & 0x7FFF). Flash banks 0..63 hold the operating system,
// 64..115 the 26 ROM patch banks, and the last 96 bytes of flash banks 1 (copy A) and 127 (copy B)
// the unit's information block: name record (0x7FA0), FLSH record (0x7FC0), serial record (0x7FE0).
// SRAM bank 0 holds the screen (row r at 0x7300 + r x 0x100); RAM patch bank b is SRAM 2b+2, 2b+3.
//
// Every request goes to the channel the owner gives; every wait sleeps on the platform clock on the
// calling thread. One thread at a time; no queueing.
#pragma once

#include "device/BootLoaderProtocol.h"
#include "device/OrvixDeviceObjectProgressListener.h"

#include <cstddef>
#include <cstdint>

// The device object's way to the open unit: one vendor control transfer.
class FlashRequestChannel {
public:
    // `direction` bootloader::kDirectionIn or kDirectionOut; false when no unit answers. `answered`,
    // when given, gets how many bytes an IN request's answer held.
    virtual bool vendorRequest(uint8_t direction, uint16_t index, void* data, uint32_t length,
                               uint32_t* answered) = 0;

protected:
    ~FlashRequestChannel() = default;
};

namespace flashrecords {
inline constexpr size_t kRecordSize = 32;
inline constexpr uint32_t kNameAddress = 0x7FA0;
inline constexpr uint32_t kFlashRecordAddress = 0x7FC0;
inline constexpr uint32_t kSerialAddress = 0x7FE0;
inline constexpr uint32_t kCopyABank = 1;   // flash bank
inline constexpr uint32_t kCopyBBank = 127; // flash bank
inline constexpr int kRomBanks = 26;
inline constexpr int kMaxCrcRetries = 10;
inline constexpr int kPageSendAttempts = 200;
// The flash count of a serial record; a value above 65,530 is an unwritten one and counts 0.
int serialFlashCount(const uint8_t* serialRecord);
} // namespace flashrecords

class OrvixDeviceObjectFlash {
public:
    explicit OrvixDeviceObjectFlash(FlashRequestChannel& channel) : mChannel(channel) {}
    OrvixDeviceObjectFlash(const OrvixDeviceObjectFlash&) = delete;
    OrvixDeviceObjectFlash& operator=(const OrvixDeviceObjectFlash&) = delete;

    // Single requests. `bank` is the request byte (flash | 0x80) unless said otherwise.
    // The reply is read at once and then every 5 ms until it came, the last read 100 ms after the
    // command.
    bool readFlashBlock32(uint32_t bank, uint32_t address, uint8_t* out32);
    // Repeats a refused command every 5 ms, 200 sends at most; then up to 20 reply reads.
    bool writeFlashPage(uint32_t bank, uint32_t address, const uint8_t* page32);
    // `bank` a flash bank number; an odd one is refused with nothing sent.
    bool eraseBankPair(uint32_t bank);
    // The unit's swapped CRC of flash bank `bank` (0..127); 0 on failure or on a legacy boot loader.
    uint16_t requestBankCrc(uint32_t bank);
    // The status block's mode byte (27: boot loader, then the version is read); 0 on failure.
    int readBootLoaderStatus();
    bool isInBootLoader() { return readBootLoaderStatus() == bootloader::kStatusBootLoader; }
    bool requestBootLoader();
    // Applies pending settings first, then 'x'.
    bool leaveBootLoader();
    // 'Y' and 'y' for boot loaders 518..767, 'd' for 513..767; false (nothing sent) outside.
    bool sendStateCommand(uint8_t command);
    // The operating system's 16-byte read; only while the boot-loader version is 0.
    bool readFlashLegacy16(uint32_t bank, uint32_t address, uint8_t* out16);
    // Copy B's FLSH record.
    bool readFlashRecord(uint8_t* out32);
    // None clears both the current and the last-sent image. Ignored while the version is 0.
    void setScreenImage(const uint8_t* image640);
    void writeScreen(bool onlyChanged);
    void setDeviceName(const char* text);
    static bool romBankBit(int bank, const uint8_t* record32);
    void setFlashRecord(const uint8_t* record32, bool restamp);
    void setRomBankBit(int bank, bool on);
    // `bank` a bank number (flash sets 0x80). With `probe` an erased first page leaves `dst` alone.
    // False when a block failed or the listener said stop.
    bool readFromFlashBank(uint32_t bank, uint8_t* dst, uint32_t length, bool flash, bool probe);
    // Direct: `target` is a bank, pages written as given. Else `target` is a byte address; the
    // range is widened to whole pairs, the rest of each pair kept, flash erased and checked.
    bool writeToFlashBank(uint32_t target, const uint8_t* data, uint32_t length, bool flash, bool direct);
    bool applyDeviceSettings();
    bool reportProgress(const char* format, int a, int b, int value, ...) __attribute__((format(printf, 2, 6)));

    void setProgressListener(OrvixDeviceObjectProgressListener* listener) { mListener = listener; }
    OrvixDeviceObjectProgressListener* progressListener() const { return mListener; }
    // What opening a unit copies from its list entry; `inBootLoader` sets the flash-count flag.
    void takeUnitRecords(const char* serial, const uint8_t* name32, const uint8_t* flash32, bool inBootLoader);

    int bootLoaderVersion() const { return mBootLoaderVersion; }
    bool isLegacy() const { return mLegacy; }
    int flashCount() const { return mFlashCount; }
    bool flashCountFlag() const { return mFlashCountFlag; }
    void setFlashCountFlag(bool on) { mFlashCountFlag = on; }
    int crcFailures() const { return mCrcFailures; }
    bool rebootRequested() const { return mRebootRequested; }
    bool settingsChanged() const { return mSettingsChanged; }
    const uint8_t* flashRecord() const { return mFlashRecord; }
    const uint8_t* nameRecord() const { return mNameRecord; }
    const char* serialText() const { return mSerial; }
    // The serial record `applyDeviceSettings` writes, with the given flash count.
    void buildSerialRecord(uint8_t* out32, int flashCount) const;

    // A ramp bank and other checks: CRC-16/MODBUS of `length` bytes with its two bytes swapped.
    static uint16_t bankCrc16(const uint8_t* data, size_t length = bootloader::kBankSize);

private:
    bool send(const uint8_t* bytes, uint32_t length);
    bool sendOnce(const bootloader::Command& command) { return send(command.bytes, command.length); }
    bool readIn(uint16_t index, uint8_t* data, uint32_t length, uint32_t* answered = nullptr);
    void bankStep(int bank);
    // Reads copy A's and B's serial records (and B's FLSH and name records when given).
    bool readInformationBlocks(uint8_t* serialA, uint8_t* serialB, uint8_t* flashB, uint8_t* nameB);
    bool writeRecordsToCopyB(const uint8_t* name, const uint8_t* flash, const uint8_t* serial);

    FlashRequestChannel& mChannel;
    OrvixDeviceObjectProgressListener* mListener = nullptr;
    int mBootLoaderVersion = 0;
    bool mLegacy = false;
    int mFlashCount = 0;
    bool mFlashCountFlag = false;
    int mCrcFailures = 0;
    bool mRebootRequested = false;
    bool mSettingsChanged = false;
    uint8_t mScreen[bootloader::kScreenSize] = {};
    uint8_t mScreenSent[bootloader::kScreenSize] = {};
    char mSerial[32] = {};
    uint8_t mNameRecord[32] = {};
    uint8_t mFlashRecord[32] = {};
};
