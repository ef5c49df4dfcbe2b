/*
 * Reads, erases and writes a unit's flash and working memory with vendor requests over mChannel.
 * Page, erase and checksum commands go out on one index and their answers are polled on another;
 * the larger jobs are built from these steps. A write is widened to whole 64 KB bank pairs: the
 * bytes to keep are read first, then each pair is erased, written and compared by checksum.
 * readBootLoaderStatus has to run first, because the version and the legacy flag it stores decide
 * which commands the other methods send. Name, flash and serial records are held in members, with
 * one copy at the end of bank 1 and another in bank 127.
 */
#include "device/OrvixDeviceObjectFlash.h"

#include "base/System.h"
#include "device/UnitSerial.h"
#include "platform/clock/Clock.h"
#include "platform/win32/Sync.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

using namespace bootloader;
using namespace flashrecords;

namespace {

// One-byte commands for sendStateCommand, which sends them only to certain boot loader versions.
constexpr uint8_t kStateOpen = 'Y';
constexpr uint8_t kStateQuiet = 'y';
constexpr uint8_t kStateDone = 'd';
// Flash is erased two banks at a time, so a pair is the smallest piece that can be rewritten.
constexpr uint32_t kPairSize = 2 * kBankSize;
// First address past the flash: 128 banks of 0x8000 bytes. The 32 bytes just below it are the
// serial record in bank 127.
constexpr uint32_t kFlashEnd = 0x400000;

// tm_year counts from 1900 and tm_mon from 0, so the callers add 1900 and 1.
std::tm localNow() {
    const time_t now = static_cast<time_t>(platform::Clock::get().wallSeconds());
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

// 0xFF is what an erased flash cell reads as. An empty range counts as erased.
bool allErased(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0xFF; });
}

} // namespace

// The count is stored high byte first: bytes 1 and 2 give 258. An erased record reads 0xFF 0xFF,
// which is 65535 and above the limit, so a unit without a record starts at 0.
int flashrecords::serialFlashCount(const uint8_t* serialRecord) {
    const int count = serialRecord[15] * 256 + serialRecord[16];
    return count > 65530 ? 0 : count;
}

uint16_t OrvixDeviceObjectFlash::bankCrc16(const uint8_t* data, size_t length) {
    return bootloader::bankChecksum(data, length);
}

// The channel call also serves reads and fills its buffer then, so the constant bytes are sent
// from a local copy. At most kMaxCommandSize bytes go out.
bool OrvixDeviceObjectFlash::send(const uint8_t* bytes, uint32_t length) {
    uint8_t copy[kMaxCommandSize];
    length = std::min<uint32_t>(length, sizeof copy);
    std::memcpy(copy, bytes, length);
    return mChannel.vendorRequest(kDirectionOut, kIndexCommand, copy, length, nullptr);
}

// A true result alone does not tell how many bytes came. A caller that depends on a full answer
// passes answered and compares it.
bool OrvixDeviceObjectFlash::readIn(uint16_t index, uint8_t* data, uint32_t length, uint32_t* answered) {
    return mChannel.vendorRequest(kDirectionIn, index, data, length, answered);
}

void OrvixDeviceObjectFlash::bankStep(int bank) {
    if (mListener) mListener->bankStep(bank);
}

// Without a listener the work goes on. A false result is the listener's wish to stop, which the
// long operations pass up as a failure. a and b are the ends of the progress range and value the
// position in it; the arguments for format start after value. Text over 255 characters is cut.
bool OrvixDeviceObjectFlash::reportProgress(const char* format, int a, int b, int value, ...) {
    if (!mListener) return true;
    char text[256];
    va_list args;
    va_start(args, value);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return mListener->progress(text, a, b, value);
}

// Sends one read command and polls for its answer of two header bytes and 32 data bytes. Bit 0x80
// in bank selects flash, without it working memory is read. out32 is written only on success.
bool OrvixDeviceObjectFlash::readFlashBlock32(uint32_t bank, uint32_t address, uint8_t* out32) {
    if (!sendOnce(readPageCommand(bank, address))) return false;
    // The first read goes at once: a unit that has its answer ready is not made to wait, while the
    // 5 ms a unit may need before it answers stays part of the window, whose last read is still
    // 100 ms after the command.
    uint8_t reply[2 + kPageSize];
    for (int attempt = 0; attempt < 21; ++attempt) {
        if (attempt) Sleep(5);
        // Cleared on each attempt, so that a header left by an earlier read cannot pass for a new
        // answer.
        std::memset(reply, 0, sizeof reply);
        // A short answer (a stale reply, a cut transfer) is no page: its zeros would be written back
        // over the flash a pair write keeps, or stored in a backup.
        uint32_t answered = 0;
        if (readIn(kIndexReply, reply, sizeof reply, &answered) && answered >= sizeof reply &&
            reply[1] == kReplyHeader1) {
            std::memcpy(out32, reply + 2, kPageSize);
            return true;
        }
    }
    return false;
}

// Repeats the command until the channel accepts it, then waits for the unit's reply. True means
// that the unit answered; whether the flash holds the right bytes is found out later by the bank
// checksum.
bool OrvixDeviceObjectFlash::writeFlashPage(uint32_t bank, uint32_t address, const uint8_t* page32) {
    const Command command = writePageCommand(bank, address, page32);
    bool sent = false;
    for (int attempt = 0; attempt < kPageSendAttempts && !sent; ++attempt) {
        if (attempt) Sleep(5);
        sent = sendOnce(command);
    }
    if (!sent) return false;
    for (int attempt = 0; attempt < 20; ++attempt) {
        // One bus frame between reads: a transfer on the unit's bus takes that long, while the
        // simulated bus completes control transfers at once.
        if (attempt) Sleep(1);
        uint8_t reply[4] = {};
        if (readIn(kIndexReply, reply, sizeof reply) && reply[0] == kReplyHeader0) return true;
    }
    return false;
}

// Takes the even bank number of the pair, without the 0x80 flash bit, and refuses an odd one. Both
// banks lose their content, so what must stay has to be read beforehand.
bool OrvixDeviceObjectFlash::eraseBankPair(uint32_t bank) {
    if (bank & 1) return false;
    if (!sendOnce(erasePairCommand(bank))) return false;
    // 250 reads 5 ms apart give the erase at least 1.25 seconds to finish.
    for (int attempt = 0; attempt < 250; ++attempt) {
        Sleep(5);
        uint8_t reply[2] = {};
        if (readIn(kIndexReply, reply, sizeof reply) && reply[1] == kReplyHeader1) return true;
    }
    return false;
}

// Asks the unit for the checksum of one flash bank, to be compared with bankCrc16 over the local
// data. Legacy units get no command and the result is 0, so callers test mLegacy before they
// compare. A failed send or no answer within 400 reads, about 10 seconds, gives 0 too.
uint16_t OrvixDeviceObjectFlash::requestBankCrc(uint32_t bank) {
    if (mLegacy) return 0;
    Sleep(500);
    if (!sendOnce(checksumCommand(bank))) return 0;
    for (int attempt = 0; attempt < 400; ++attempt) {
        Sleep(25);
        uint8_t reply[4] = {};
        if (readIn(kIndexReply, reply, sizeof reply) && reply[1] == kReplyHeader1)
            return static_cast<uint16_t>(reply[2] * 256 + reply[3]);
    }
    return 0;
}

// Returns status byte 15, or 0 when a request fails. Only a unit in its boot loader is asked for
// its version; for a running unit mBootLoaderVersion stays 0.
int OrvixDeviceObjectFlash::readBootLoaderStatus() {
    uint8_t status[kStatusSize];
    // Bytes that the answer does not fill keep 0xFE, so byte 15 is never read uninitialised.
    std::memset(status, 0xFE, sizeof status);
    // Reset before the first request, so that a failure does not leave an earlier unit's version
    // behind. Version 0 turns the screen methods off and sends readFlashRecord down the old read
    // path.
    mBootLoaderVersion = 0;
    mLegacy = false;
    if (!readIn(kIndexStatusBlock, status, sizeof status)) {
        Ardent::traceMessage("Could not send BIOS version number request to orvix\n");
        return 0;
    }
    if (status[15] != kStatusBootLoader) return status[15];
    if (!sendOnce(versionCommand())) {
        Ardent::traceMessage("Could not send BIOS version number request (2) to orvix\n");
        return 0;
    }
    Sleep(250);
    // The 0xFF in the second byte is a marker. If it is still there after the read, the unit did
    // not answer the version command and is treated as legacy; that is why the read's own result
    // is not tested.
    uint8_t reply[4] = {0, 0xFF, 0, 0};
    readIn(kIndexReply, reply, sizeof reply);
    if (reply[1] == 0xFF) {
        mLegacy = true;
        // A fixed nonzero version, so that tests against 0 still see a unit in its boot loader,
        // while it lies below the ranges of sendStateCommand.
        mBootLoaderVersion = 90;
    } else {
        // High byte first: 2 and 6 give 518, the lowest version that takes the open and quiet
        // commands.
        mBootLoaderVersion = reply[2] * 256 + reply[3];
    }
    return kStatusBootLoader;
}

bool OrvixDeviceObjectFlash::requestBootLoader() {
    uint8_t byte = kRebootByte;
    if (!mChannel.vendorRequest(kDirectionOut, kIndexReboot, &byte, 1, nullptr)) return false;
    mRebootRequested = true;
    return true;
}

bool OrvixDeviceObjectFlash::leaveBootLoader() {
    // Pending changes to the name or flash record are written now, while the boot loader still
    // takes flash commands.
    if (mSettingsChanged) applyDeviceSettings();
    if (!sendOnce(leaveCommand())) return false;
    mRebootRequested = true;
    return true;
}

// Done goes to versions 513 to 767 (high byte 2, low byte from 1), open and quiet to 518 to 767.
// Anything else returns false with nothing sent; callers ignore that result, as the other versions
// work without these commands.
bool OrvixDeviceObjectFlash::sendStateCommand(uint8_t command) {
    const int v = mBootLoaderVersion;
    const bool allowed = command == kStateDone ? (v >= 513 && v <= 767)
                                               : ((command == kStateOpen || command == kStateQuiet) && v >= 518 && v <= 767);
    if (!allowed) return false;
    return send(&command, 1);
}

// Reads 16 bytes from a unit that is not in its boot loader, hence the test for version 0. It
// takes three steps: send the address, poll a one-byte flag until the block is ready, then fetch
// the block.
bool OrvixDeviceObjectFlash::readFlashLegacy16(uint32_t bank, uint32_t address, uint8_t* out16) {
    if (mBootLoaderVersion != 0) return false;
    const Command request = oldReadRequest(bank | 0x80, address);
    uint8_t bytes[3];
    std::memcpy(bytes, request.bytes, 3);
    if (!mChannel.vendorRequest(kDirectionOut, kIndexOldReadRequest, bytes, 3, nullptr)) return false;
    bool ready = false;
    for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
        if (attempt) Sleep(20);
        uint8_t flag = 0xFE;
        ready = readIn(kIndexOldReadStatus, &flag, 1) && flag == kOldReadReady;
    }
    if (!ready) return false;
    // The first two bytes are preset to 0xFF and the countdown; if both are unchanged, nothing
    // arrived. Data that really starts with 0xFF 0x64 looks empty at i = 100 but is accepted at i
    // = 99. Erased flash passes at once, since i never reaches 0xFF.
    for (int i = 100; i > 0; --i) {
        out16[0] = 0xFF;
        out16[1] = static_cast<uint8_t>(i);
        Sleep(20);
        if (readIn(kIndexOldReadData, out16, kOldBlockSize) && (out16[0] != 0xFF || out16[1] != i)) return true;
    }
    return false;
}

// One 32-byte page read in the boot loader, otherwise two old reads of 16 bytes each.
bool OrvixDeviceObjectFlash::readFlashRecord(uint8_t* out32) {
    if (mBootLoaderVersion != 0) return readFlashBlock32(kCopyBBank | 0x80, kFlashRecordAddress, out32);
    if (readFlashLegacy16(kCopyBBank, kFlashRecordAddress, out32) &&
        readFlashLegacy16(kCopyBBank, kFlashRecordAddress + 16, out32 + 16))
        return true;
    // Spoils the leading 'F' in case only the first half arrived, so that romBankBit does not take
    // the block for a valid record.
    out32[0] = 0;
    return false;
}

// Only stores the image; writeScreen sends it. Null clears the image and the record of what was
// sent, so a following writeScreen(true) finds no difference and sends nothing.
void OrvixDeviceObjectFlash::setScreenImage(const uint8_t* image640) {
    if (mBootLoaderVersion == 0) return;
    if (image640) {
        std::memcpy(mScreen, image640, sizeof mScreen);
    } else {
        std::memset(mScreen, 0, sizeof mScreen);
        std::memset(mScreenSent, 0, sizeof mScreenSent);
    }
}

// Sends the 640-byte image as 20 pages of 32 bytes, in 4 rows of 5, to working memory. The commit
// command follows only if at least one page went out.
void OrvixDeviceObjectFlash::writeScreen(bool onlyChanged) {
    if (mLegacy || mBootLoaderVersion == 0) return;
    bool sentAny = false;
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t col = 0; col < 5; ++col) {
            // Row 2, column 3 is image offset 2 * 160 + 3 * 32 = 416 and goes to address 0x7560.
            const size_t at = row * 160 + col * 32;
            Sleep(40);
            if (onlyChanged && std::memcmp(mScreen + at, mScreenSent + at, kPageSize) == 0) continue;
            uint8_t bytes[4 + kPageSize] = {kCommandWriteMemoryPage, 0, static_cast<uint8_t>(0x73 + row),
                                            static_cast<uint8_t>(col * 32)};
            std::memcpy(bytes + 4, mScreen + at, kPageSize);
            if (send(bytes, sizeof bytes)) sentAny = true;
        }
    if (sentAny) {
        Sleep(150);
        uint8_t z = kCommandCommitScreen;
        send(&z, 1);
        Sleep(250);
    }
    std::memcpy(mScreenSent, mScreen, sizeof mScreen);
}

// Null or empty text keeps the present name. A longer name is cut to the record's size, and one
// that fills it has no terminating zero. The unit gets it from applyDeviceSettings.
void OrvixDeviceObjectFlash::setDeviceName(const char* text) {
    if (!text || !*text) return;
    std::memset(mNameRecord, 0, sizeof mNameRecord);
    std::memcpy(mNameRecord, text, strnlen(text, sizeof mNameRecord));
    mSettingsChanged = true;
}

bool OrvixDeviceObjectFlash::romBankBit(int bank, const uint8_t* record32) {
    if (!record32 || record32[0] != 'F') {
        Ardent::traceMessage("ROM bitfield is uninitialized\n");
        return false;
    }
    if (bank < 0 || bank >= kRomBanks) return false;
    // The bitmap starts at byte 18, after four letters and 14 stamp digits, with the highest bit
    // first. Bank 10 is in byte 19, shifted down by 5.
    return (record32[18 + bank / 8] >> (7 - bank % 8)) & 1;
}

// Replaces the held record and marks it for applyDeviceSettings. Input that is null or does not
// start with 'F' gives an empty record with a new "FLSH" mark. With restamp false the stamp in the
// input stays.
void OrvixDeviceObjectFlash::setFlashRecord(const uint8_t* record32, bool restamp) {
    // Built in a local copy, because applyDeviceSettings passes mFlashRecord itself as the input.
    uint8_t record[32] = {};
    if (record32 && record32[0] == 'F')
        std::memcpy(record, record32, sizeof record);
    else
        std::memcpy(record, "FLSH", 4);
    if (restamp) {
        const std::tm tm = localNow();
        char stamp[15];
        // Two digits each: the calendar's fields are in range, and the remainders say so.
        const auto two = [](int v) { return static_cast<unsigned>(v) % 100u; };
        // Always 14 digits: 5 January 2031, 09:07:03 becomes 20310105090703.
        std::snprintf(stamp, sizeof stamp, "20%02u%02u%02u%02u%02u%02u", two(tm.tm_year + 1900),
                      two(tm.tm_mon + 1), two(tm.tm_mday), two(tm.tm_hour), two(tm.tm_min), two(tm.tm_sec));
        // 14 bytes without the terminating zero, which would otherwise clear byte 18, the first of
        // the bitmap.
        std::memcpy(record + 4, stamp, 14);
    }
    std::memcpy(mFlashRecord, record, sizeof record);
    mSettingsChanged = true;
}

// Changes one bit in the held record and renews its stamp; a bank out of range is ignored. The
// mask mirrors romBankBit: bank 10 is 0x20 in byte 19.
void OrvixDeviceObjectFlash::setRomBankBit(int bank, bool on) {
    if (bank < 0 || bank >= kRomBanks) return;
    uint8_t record[32];
    std::memcpy(record, mFlashRecord, sizeof record);
    if (record[0] != 'F') {
        std::memset(record, 0, sizeof record);
        std::memcpy(record, "FLSH", 4);
    }
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bank % 8));
    if (on)
        record[18 + bank / 8] |= mask;
    else
        record[18 + bank / 8] &= static_cast<uint8_t>(~mask);
    setFlashRecord(record, true);
}

// Fills the held records from what is already known of the unit, without marking them as changed.
// A null argument clears its record, and without a serial applyDeviceSettings refuses to write.
void OrvixDeviceObjectFlash::takeUnitRecords(const char* serial, const uint8_t* name32, const uint8_t* flash32,
                                             bool inBootLoader) {
    std::memset(mSerial, 0, sizeof mSerial);
    if (serial) std::memcpy(mSerial, serial, strnlen(serial, sizeof mSerial - 1));
    if (name32)
        std::memcpy(mNameRecord, name32, sizeof mNameRecord);
    else
        std::memset(mNameRecord, 0, sizeof mNameRecord);
    if (flash32)
        std::memcpy(mFlashRecord, flash32, sizeof mFlashRecord);
    else
        std::memset(mFlashRecord, 0, sizeof mFlashRecord);
    // Lets the next flash write through writeToFlashBank raise the unit's flash count once.
    if (inBootLoader) mFlashCountFlag = true;
}

// Reads from the start of a bank in whole pages; a remainder of length below 32 bytes is not read.
// With probe set, an erased first page ends the read with true and leaves dst untouched, so the
// caller has to fill dst beforehand.
bool OrvixDeviceObjectFlash::readFromFlashBank(uint32_t bank, uint8_t* dst, uint32_t length, bool flash,
                                               bool probe) {
    const uint32_t request = flash ? (bank | 0x80) : bank;
    if (probe) {
        uint8_t first[kPageSize];
        if (!readFlashBlock32(request, 0, first)) return false;
        if (allErased(first, sizeof first)) return true;
    }
    const int blocks = static_cast<int>(length / kPageSize);
    bool ok = true;
    for (int i = 0; i < blocks; ++i) {
        const uint32_t address = static_cast<uint32_t>(i) * kPageSize;
        // Every 0x4000 bytes, so twice for a full bank.
        if (address % 0x4000 == 0) bankStep(static_cast<int>(bank));
        ok = readFlashBlock32(request, address, dst + address);
        if (!ok) {
            Ardent::traceMessage("ERROR reading flash @ bank 0x%x, startaddress 0x%x\n", request, address);
            return false;
        }
        // A stop of the listener is a read that did not complete.
        if (!reportProgress("reading bank %d startaddress %04x", 0, blocks, i + 1, request, address)) return false;
    }
    return ok;
}

// Builds the 32-byte serial record: the serial XORed with the key, then day, month, year and flash
// count. The two-byte values go high byte first, so 2031 is stored as 0x07 0xEF. Bytes that no
// field uses stay 0xFF, as in erased flash.
void OrvixDeviceObjectFlash::buildSerialRecord(uint8_t* out, int flashCount) const {
    std::memset(out, 0xFF, kRecordSize);
    for (size_t i = 0; i < unitserial::kKey.size(); ++i)
        out[i] = static_cast<uint8_t>(mSerial[i] ^ unitserial::kKey[i]);
    const std::tm tm = localNow();
    const int year = tm.tm_year + 1900;
    out[11] = static_cast<uint8_t>(tm.tm_mday);
    out[12] = static_cast<uint8_t>(tm.tm_mon + 1);
    out[13] = static_cast<uint8_t>(year >> 8);
    out[14] = static_cast<uint8_t>(year);
    out[15] = static_cast<uint8_t>(flashCount >> 8);
    out[16] = static_cast<uint8_t>(flashCount);
}

// Reads the serial records of both copies and, where the pointers are not null, copy B's flash and
// name records. Each call stands before "&& ok", so later reads are still tried after a failed
// one.
bool OrvixDeviceObjectFlash::readInformationBlocks(uint8_t* serialA, uint8_t* serialB, uint8_t* flashB,
                                                   uint8_t* nameB) {
    bool ok = readFlashBlock32(kCopyABank | 0x80, kSerialAddress, serialA);
    ok = readFlashBlock32(kCopyBBank | 0x80, kSerialAddress, serialB) && ok;
    if (flashB) ok = readFlashBlock32(kCopyBBank | 0x80, kFlashRecordAddress, flashB) && ok;
    if (nameB) ok = readFlashBlock32(kCopyBBank | 0x80, kNameAddress, nameB) && ok;
    return ok;
}

// The pages must be erased already; both callers erase pair 126 just before. The first failed page
// ends the write.
bool OrvixDeviceObjectFlash::writeRecordsToCopyB(const uint8_t* name, const uint8_t* flash, const uint8_t* serial) {
    const uint32_t bank = kCopyBBank | 0x80;
    return writeFlashPage(bank, kNameAddress, name) && writeFlashPage(bank, kFlashRecordAddress, flash) &&
           writeFlashPage(bank, kSerialAddress, serial);
}

// The meaning of target depends on direct. With direct it is a bank number including the 0x80
// flash bit, and the pages are written with no erase and no checksum, which the caller has to do.
// Without it target is a byte address, and the method keeps the surrounding data, erases, writes
// and compares. Target address and length must be multiples of 32.
bool OrvixDeviceObjectFlash::writeToFlashBank(uint32_t target, const uint8_t* data, uint32_t length, bool flash,
                                              bool direct) {
    if (direct) {
        const int pages = static_cast<int>(length / kPageSize);
        for (uint32_t offset = 0; offset < length; offset += kPageSize) {
            if (!reportProgress("writing bank %d address %04x", 0, pages, static_cast<int>(offset / kPageSize), target,
                                offset))
                return false;
            if (!writeFlashPage(target, offset, data + offset)) {
                Ardent::traceMessage("ERROR writing to flash at bank 0x%x, address 0x%x\n", target, offset);
                return false;
            }
        }
        return true;
    }

    // The unit's information block copies, so that a write over either end keeps its serial record.
    bool readOk = true;
    uint8_t serialA[32], serialB[32], flashB[32], nameB[32];
    if (flash) {
        readOk = readInformationBlocks(serialA, serialB, flashB, nameB);
        // The larger count wins, so a copy that was erased or left behind does not set the count
        // back.
        mFlashCount = std::max(serialFlashCount(serialA), serialFlashCount(serialB));
        if (mFlashCountFlag) {
            ++mFlashCount;
            Ardent::traceMessage("increasing flash count: %d", mFlashCount);
            // serialB now carries the raised count, for the patch of the new data below and for
            // the final write to copy B. 300 is stored as 0x01 0x2C.
            serialB[15] = static_cast<uint8_t>(mFlashCount >> 8);
            serialB[16] = static_cast<uint8_t>(mFlashCount);
        }
        if (!readOk) reportProgress("error reading bank 1/bank 127", 0, 1, 0);
    }

    // Widens the range to whole pairs. Target 0x12000 with length 0x5000 gives head 0x2000, tail
    // 0x9000, start 0x10000 and total 0x10000: the one pair of banks 2 and 3.
    const uint32_t head = target & 0xFFFF;
    const uint32_t tail = (0u - (head + length)) & 0xFFFF;
    const uint32_t start = target - head;
    const uint32_t total = head + length + tail;
    // Flash ends at 0x400000, working memory after 16 banks. The widened range has to fit, not
    // just the new data.
    if (length == 0 || (flash && start + total > kFlashEnd) || (!flash && start + total > 16 * kBankSize)) return false;
    std::vector<uint8_t> buffer(total, 0xFF);
    sendStateCommand(kStateQuiet);
    const uint8_t high = flash ? 0x80 : 0;
    const int totalBlocks = static_cast<int>((head + tail) / kPageSize);
    int blocksDone = 0;
    // Reads into the buffer those parts of the pairs that the new data does not cover, since the
    // erase would lose them. A stop by the listener counts as a failed read.
    auto readRange = [&](uint32_t from, uint32_t count) {
        for (uint32_t at = from; at < from + count && readOk; at += kPageSize) {
            const uint32_t address = start + at;
            if (!readFlashBlock32(((address >> 15) & 0x7F) | high, address & 0x7FFF, buffer.data() + at)) readOk = false;
            if (++blocksDone % 4 == 0 &&
                !reportProgress("reading bank %d address %04x", 0, totalBlocks, blocksDone, address >> 15,
                                address & 0x7FFF))
                readOk = false;
        }
    };
    readRange(0, head);
    readRange(head + length, tail);

    sendStateCommand(kStateOpen);
    std::memcpy(buffer.data() + head, data, length);
    if (flash) {
        // Where new data covers a serial record, the unit's own goes back in.
        for (uint32_t recordAt : {0xFFE0u, kFlashEnd - 32}) {
            // Tested byte by byte, so that data covering only part of a record has just that part
            // replaced.
            for (uint32_t k = 0; k < 32; ++k) {
                const uint32_t address = recordAt + k;
                if (address >= target && address < target + length) buffer[address - start] = serialB[k];
            }
        }
    }
    // Last exit before the flash is touched: any failed or stopped read ends here with nothing
    // erased.
    if (!readOk) {
        reportProgress("error during read.. aborting", 0, static_cast<int>(total / kPageSize), 0);
        Ardent::traceMessage("completed with errors (retries: %d)\n", 0);
        return false;
    }

    // retries runs on over all pairs, so kMaxCrcRetries limits the whole write and not each pair.
    int retries = 0, written = 0, skipped = 0;
    bool goOn = true, ok = true;
    for (uint32_t pair = 0; pair < total && ok && goOn; pair += kPairSize) {
        const uint32_t bank = ((start + pair) >> 15) & 0x7F;
        const uint8_t* pairData = buffer.data() + pair;
        bool pairDone = false;
        // One round erases, writes and checks the pair; a checksum mismatch starts it again from
        // the erase. ok turns false on a failure, goOn on a stop by the listener.
        while (!pairDone && ok && goOn) {
            if (flash) {
                goOn = reportProgress("erasing bank %d", 0, 1, 0, bank);
                if (!goOn) break;
                if (!eraseBankPair(bank)) {
                    reportProgress("erasing flash bank %d failed!!", 0, 1, 0, bank);
                    // Pages written over cells that were not erased cannot hold the data; with no
                    // CRC to catch it (older boot loaders) the write would pass as done.
                    Sleep(2500);
                    ok = false;
                    break;
                }
            }
            bankStep(static_cast<int>(bank));
            for (uint32_t offset = 0; offset < kPairSize && ok && goOn; offset += kPageSize) {
                const uint32_t pageBank = bank + offset / kBankSize;
                const uint32_t address = offset % kBankSize;
                if (offset && offset % 0x4000 == 0) bankStep(static_cast<int>(pageBank));
                if (offset % 256 == 0) {
                    goOn = flash ? reportProgress("writing flash bank %d address %04X (retries %d)", 0,
                                                  static_cast<int>(kPairSize / 256), static_cast<int>(offset / 256),
                                                  pageBank, address, retries)
                                 : reportProgress("writing sram bank %d address %04X (retries %d)", 0,
                                                  static_cast<int>(kPairSize / 256), static_cast<int>(offset / 256),
                                                  pageBank, address, retries);
                    if (!goOn) break;
                }
                // Freshly erased flash already reads 0xFF; working memory keeps what it had.
                if (flash && allErased(pairData + offset, kPageSize)) {
                    ++skipped;
                    continue;
                }
                if (!writeFlashPage(pageBank | high, address, pairData + offset)) {
                    Ardent::traceMessage("FAILED writing block to flash (0x%ld @ bank %d)\n", static_cast<long>(address),
                                         static_cast<int>(pageBank));
                    ok = false;
                    break;
                }
                ++written;
            }
            if (!ok || !goOn) break;
            goOn = reportProgress("checking crc...", 0, 1, 0);
            if (!goOn) break;
            // Working memory and legacy units have no checksum to compare, so the page replies
            // have to do.
            if (!flash || mLegacy) {
                pairDone = true;
                break;
            }
            // Skipped pages are included: they are 0xFF in the buffer and in the erased flash
            // alike.
            const uint16_t want0 = bankCrc16(pairData), want1 = bankCrc16(pairData + kBankSize);
            const uint16_t got0 = requestBankCrc(bank), got1 = requestBankCrc(bank + 1);
            goOn = reportProgress("checking crc %d/%d = %d/%d", 0, 1, 0, want0, want1, got0, got1);
            if (want0 == got0 && want1 == got1) {
                pairDone = true;
                break;
            }
            ++mCrcFailures;
            ++retries;
            Ardent::traceMessage("CRC FAILURE: %x/%x, %x/%x\n", want0, got0, want1, got1);
            if (retries >= kMaxCrcRetries) {
                ok = false;
                break;
            }
            Sleep(1000);
        }
    }

    // A stop after an erase leaves that pair incomplete. mFlashCountFlag stays set, so a later
    // write still raises the count.
    if (!goOn) {
        reportProgress("aborted by user", 0, 1, 0);
        return false;
    }
    if (!ok) {
        reportProgress("completed with errors (retries: %d)", 0, 1, 0, retries);
        return false;
    }
    if (flash && mFlashCountFlag) {
        reportProgress("finalizing...", 0, 1, 0);
        bool finalized = false;
        // Erasing pair 126 clears all of copy B, so the name and flash records read at the start
        // go back together with the new serial record. Each attempt begins with the erase again.
        for (int attempt = 0; attempt < 10 && !finalized; ++attempt)
            finalized = eraseBankPair(126) && writeRecordsToCopyB(nameB, flashB, serialB);
        if (!finalized) {
            reportProgress("completed with errors (retries: %d)", 0, 1, 0, retries);
            return false;
        }
        // Cleared only after copy B is written, so that further writes to the unit do not raise
        // the count again.
        mFlashCountFlag = false;
    }
    reportProgress("%d blocks completed without errors, %d empty blocks skipped", 0, 1, 1, written, skipped);
    return true;
}

// Writes the held name and flash records and a new serial record to both copies. Banks 0 and 1 are
// read whole, patched in memory and rewritten, since the records share their erase pair with other
// data.
bool OrvixDeviceObjectFlash::applyDeviceSettings() {
    if (!mSerial[0]) return false;
    if (mFlashRecord[0] != 'F') setFlashRecord(mFlashRecord, true);
    sendStateCommand(kStateQuiet);
    sendStateCommand(kStateDone);
    std::vector<uint8_t> pair(kPairSize, 0xFF);
    // Both banks whole before anything is erased: they hold the start of the operating system.
    bool ok = readFromFlashBank(0, pair.data(), kBankSize, true, false) &&
              readFromFlashBank(1, pair.data() + kBankSize, kBankSize, true, false);
    uint8_t serialB[32];
    ok = ok && readFlashBlock32(kCopyBBank | 0x80, kSerialAddress, serialB);
    if (!ok) {
        Ardent::traceMessage("ERROR: could not read the device information, nothing written\n");
        return false;
    }
    // One above the unit's count, the larger of its two copies.
    const int count = std::max(serialFlashCount(pair.data() + 0xFFE0), serialFlashCount(serialB)) + 1;
    uint8_t serial[32];
    buildSerialRecord(serial, count);
    mFlashCount = count;
    // The records fill the last 96 bytes of bank 1: pair offset 0xFFA0 is address 0x7FA0 in that
    // bank.
    std::memcpy(pair.data() + 0xFFA0, mNameRecord, 32);
    std::memcpy(pair.data() + 0xFFC0, mFlashRecord, 32);
    std::memcpy(pair.data() + 0xFFE0, serial, 32);

    // 128 and 129 are banks 0 and 1 with the flash bit. The direct form fits here because the pair
    // has just been erased and the buffer holds all of it.
    ok = eraseBankPair(0) && writeToFlashBank(128, pair.data(), kBankSize, true, true) &&
         writeToFlashBank(129, pair.data() + kBankSize, kBankSize, true, true);
    if (ok && !mLegacy)
        ok = requestBankCrc(0) == bankCrc16(pair.data()) && requestBankCrc(1) == bankCrc16(pair.data() + kBankSize);
    // Copy B is erased only after the first pair was written and, except on legacy units, its
    // checksums matched. Until then it still holds the previous records.
    ok = ok && eraseBankPair(126) && writeRecordsToCopyB(mNameRecord, mFlashRecord, serial);
    sendStateCommand(kStateOpen);
    // Stays set after a failure, so that leaveBootLoader tries the write again.
    if (ok) mSettingsChanged = false;
    return ok;
}
