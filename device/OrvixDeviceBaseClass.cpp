/*
 * Sends requests to the open unit as vendor control transfers and polls separate index values for
 * the answers. openDevice has to run first: it sets the device and the boot-loader version, and
 * readFlash picks one of two read formats by that version. Requests pass through sendRequest and
 * reads through readIn, and both end in the virtual transfer, the one step that touches the driver
 * client. Polling loops refill the buffer before each read, so bytes left from an earlier try
 * cannot pass as a new answer.
 */
#include "device/OrvixDeviceBaseClass.h"

#include "device/HVAsioDriver.h"
#include "platform/win32/Sync.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace bootloader;

namespace {

// A request that never gets through sleeps 199 times 5 ms, so it fails after 995 ms of pauses plus
// the time of the transfers themselves.
constexpr int kSendAttempts = 200;
constexpr DWORD kSendPauseMs = 5;
// How long the unit may take before its first answer: the session's status, the version reply, and
// the replies of the two flash read kinds.
constexpr int32_t kSessionSettleMs = 300;
constexpr int32_t kVersionSettleMs = 250 + 200;
constexpr int32_t kPageReadSettleMs = 2;
constexpr int32_t kOldReadSettleMs = 50;

} // namespace

OrvixDeviceBaseClass::~OrvixDeviceBaseClass() {
    if (mInitialised) oc_term(this);
}

void OrvixDeviceBaseClass::orvixDetached(HVDeviceProxy* device) {
    // Only the pointer is dropped. mOpen stays set, so close() still calls oc_close after the unit
    // has gone.
    if (device && device == mDevice) mDevice = nullptr;
}

bool OrvixDeviceBaseClass::initialise() {
    if (mInitialised) return true;
    // Set before oc_init runs, so the destructor calls oc_term even when oc_init reported failure.
    mInitialised = true;
    return oc_init(this);
}

bool OrvixDeviceBaseClass::close() {
    if (!mOpen) return false;
    oc_close(this);
    mDevice = nullptr;
    mBootLoaderVersion = 0;
    mOpen = false;
    return true;
}

bool OrvixDeviceBaseClass::openDevice(HVDeviceProxy* device) {
    if (mDevice) return true;
    if (!oc_open(this, device)) return false;
    mOpen = true;
    // Compared only while the flag is still true, so one mismatch is remembered across later
    // openings.
    if (mVersionsMatch) mVersionsMatch = oc_getDriverVersion(this) == HVAsioDriver::kDriverVersion;
    return startSession(device);
}

bool OrvixDeviceBaseClass::startSession(HVDeviceProxy* device) {
    // Set before the first read, so a detach during the waits can clear it again; the test before
    // the version query and the return value both rely on that.
    mDevice = device;
    mBootLoaderVersion = 0;
    mCounters = {};
    // A unit that answers at once is not made to wait: each pause before a read becomes part of the
    // window in which the read is repeated, so a slow unit still gets the whole time.
    uint8_t status[kStatusSize];
    // Without a boot-loader status the version stays 0, which isInBootLoader() reports as false.
    if (readStatus(status, kSessionSettleMs) && status[15] == kStatusBootLoader && mDevice &&
        sendCommand(versionCommand())) {
        uint8_t reply[4];
        // High byte first: reply bytes 2 and 8 give 2 * 256 + 8 = 520.
        if (readReply(reply, kVersionSettleMs)) mBootLoaderVersion = reply[2] * 256 + reply[3];
    }
    return mDevice != nullptr;
}

bool OrvixDeviceBaseClass::transfer(uint8_t direction, uint16_t index, void* data, uint32_t length,
                                    uint32_t* answered) {
    const uint8_t request = direction == kDirectionIn ? kRequestIn : kRequestOut;
    return oc_vendorRequest(this, direction, kTypeVendor, kRecipientInterface, request, 0, index, data, length,
                            answered);
}

bool OrvixDeviceBaseClass::sendRequest(uint16_t index, const uint8_t* bytes, uint32_t length) {
    uint8_t copy[kMaxCommandSize];
    // A longer request is cut to kMaxCommandSize, not refused, so callers must stay within it.
    length = std::min<uint32_t>(length, sizeof copy);
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        if (attempt) Sleep(kSendPauseMs);
        // Copied anew for each attempt, because transfer takes a writable buffer and may leave it
        // changed.
        std::memcpy(copy, bytes, length);
        ++mCounters.commandsSent;
        if (transfer(kDirectionOut, index, copy, length, nullptr)) return true;
        ++mCounters.commandsFailed;
    }
    return false;
}

bool OrvixDeviceBaseClass::sendCommand(const Command& command) {
    return sendRequest(kIndexCommand, command.bytes, command.length);
}

bool OrvixDeviceBaseClass::readIn(uint16_t index, uint8_t* data, uint32_t length, uint32_t* answered) {
    // Counts tries, not answers: a poll that fails ten times adds ten to both counters.
    ++mCounters.repliesRead;
    if (transfer(kDirectionIn, index, data, length, answered)) return true;
    ++mCounters.repliesFailed;
    return false;
}

bool OrvixDeviceBaseClass::readStatus(uint8_t* status, int32_t settleMs) {
    // With settleMs 300 the limit is 480 ms, which gives 25 reads at 0, 20 and so on up to 480.
    // Only the sleeps are counted, not the time the transfers take.
    const int32_t limit = settleMs + 9 * 20;
    for (int32_t waited = 0;; waited += 20) {
        std::memset(status, 0xFF, kStatusSize);
        if (readIn(kIndexStatusBlock, status, kStatusSize) && status[0] != kStatusNotReady) return true;
        if (waited + 20 > limit) return false;
        Sleep(20);
    }
}

bool OrvixDeviceBaseClass::readReply(uint8_t* reply, int32_t settleMs) {
    // For the version reply the limit is 450 + 2,980 = 3,430 ms; in steps of 20 the last read
    // falls at 3,420 ms.
    return pollReply(reply, 4, settleMs + 149 * 20, 20);
}

bool OrvixDeviceBaseClass::readFlashBlock32(uint32_t bank, uint32_t offset, uint8_t* data) {
    if (!sendCommand(readPageCommand(bank, offset))) return false;
    // Two header bytes, which isValidReply checks, then the 32 bytes of the page.
    uint8_t reply[2 + kPageSize];
    for (int32_t waited = 0;; ++waited) {
        std::memset(reply, 0xCD, sizeof reply);
        // A short answer is no page: its fill would pass for flash read back or kept.
        uint32_t answered = 0;
        if (readIn(kIndexReply, reply, sizeof reply, &answered) && answered >= sizeof reply &&
            isValidReply(reply, sizeof reply)) {
            std::memcpy(data, reply + 2, kPageSize);
            return true;
        }
        if (waited + 1 > kPageReadSettleMs + 199) return false;
        Sleep(1);
    }
}

bool OrvixDeviceBaseClass::readFlashBlock16(uint32_t bank, uint32_t offset, uint8_t* data) {
    const Command request = oldReadRequest(bank, offset);
    // The request, the ready byte and the data each have their own index here, so this does not go
    // through sendCommand.
    if (!sendRequest(kIndexOldReadRequest, request.bytes, request.length)) return false;
    for (int32_t waited = 0;; waited += 10) {
        // The start value must differ from kOldReadReady, or an untouched byte would pass as
        // ready.
        uint8_t ready = 0xFE;
        if (readIn(kIndexOldReadStatus, &ready, 1) && ready == kOldReadReady) break;
        if (waited + 10 > kOldReadSettleMs + 99 * 10) return false;
        Sleep(10);
    }
    for (int countdown = 100; countdown >= 1; --countdown) {
        if (countdown != 100) Sleep(10);
        std::memset(data, 0, kOldBlockSize);
        // Flash data may itself begin with 0xFF, so the marker changes on each try. A block
        // beginning FF 64 looks untouched at countdown 100, but is accepted on the next try, where
        // the marker is FF 63.
        data[0] = 0xFF;
        data[1] = static_cast<uint8_t>(countdown);
        if (readIn(kIndexOldReadData, data, kOldBlockSize) && (data[0] != 0xFF || data[1] != countdown))
            return true;
    }
    // The unit said ready but never delivered: no data.
    return false;
}

bool OrvixDeviceBaseClass::readFlash(uint32_t address, uint32_t count, uint8_t* data) {
    // A detach between blocks ends the loop with count above 0, so the result is false. A count of
    // 0 is true even with no device.
    while (mDevice && count > 0) {
        const bool boot = isInBootLoader();
        const uint32_t blockSize = boot ? kPageSize : kOldBlockSize;
        const uint32_t offset = offsetOf(address);
        // Rounds down to a block start. In the boot loader, 40 bytes from offset 0x35 read the
        // page at 0x20 and take 11 bytes from position 21; the next pass takes the other 29 from
        // 0x40.
        const uint32_t start = offset & (boot ? 0x7FE0 : 0x7FF0);
        uint8_t block[kPageSize];
        std::memset(block, 0xFF, sizeof block);
        const bool read = boot ? readFlashBlock32(bankOf(address), start, block)
                               : readFlashBlock16(bankOf(address), start, block);
        if (!read) return false;
        const uint32_t position = offset - start;
        const uint32_t take = std::min(count, blockSize - position);
        std::memcpy(data, block + position, take);
        data += take;
        count -= take;
        address += take;
    }
    return count == 0;
}

bool OrvixDeviceBaseClass::reboot() {
    Sleep(500);
    std::printf("Sending reboot command to Orvix\n");
    const uint8_t byte = kRebootByte;
    // Each of the up to three rounds has sendRequest's own 200 attempts. The open state is left
    // alone: the detach clears mDevice, and close() is still due.
    bool ok = sendRequest(kIndexReboot, &byte, 1);
    if (!ok) {
        std::printf("Orvix Device BOOT request failed, retry...\n");
        Sleep(100);
        ok = sendRequest(kIndexReboot, &byte, 1);
        if (!ok) {
            std::printf("Orvix Device BOOT request failed again, retry...\n");
            Sleep(100);
            ok = sendRequest(kIndexReboot, &byte, 1);
        }
    }
    std::printf("Orvix Device Boot... waiting...\n");
    Sleep(500);
    std::printf("Orvix Device BOOT request result: %s\n", ok ? "okay" : "failed");
    std::fflush(stdout);
    return ok;
}

bool OrvixDeviceBaseClass::sendLeaveCommand() {
    // True means the command was accepted; no reply is awaited.
    return sendCommand(leaveCommand());
}

bool OrvixDeviceBaseClass::pollReply(uint8_t* reply, uint32_t length, int32_t timeoutMs, int32_t stepMs) {
    // A step of 0 would never advance the waited time, and the loop would not end.
    const int32_t step = std::max(stepMs, 1);
    for (int32_t waited = 0;; waited += step) {
        std::memset(reply, 0xFF, length);
        if (readIn(kIndexReply, reply, length) && isValidReply(reply, length)) return true;
        if (waited + step > timeoutMs) return false;
        Sleep(static_cast<DWORD>(step));
    }
}

bool OrvixDeviceBaseClass::writePage(uint32_t bank, uint32_t offset, const uint8_t* data) {
    // Neither checks nor clears the erase marks that writeFlashPage keeps.
    if (!sendCommand(writePageCommand(bank, offset, data))) return false;
    uint8_t reply[4];
    return pollReply(reply, sizeof reply, mWriteSettleMs + 5000, mReplyPollMs);
}

bool OrvixDeviceBaseClass::erasePair(uint32_t bank) {
    // Sets no erase marks, so this erase does not make writeFlashPage accept the pages.
    if (!sendCommand(erasePairCommand(bank))) return false;
    uint8_t reply[2];
    return pollReply(reply, sizeof reply, 500 + 20000, 150);
}

bool OrvixDeviceBaseClass::readBankChecksum(uint32_t bank, uint16_t* checksum) {
    if (!sendCommand(checksumCommand(bank))) return false;
    // The value comes high byte first, so 12 34 gives 0x1234. On failure the caller's variable is
    // left as it was.
    uint8_t reply[4];
    if (!pollReply(reply, sizeof reply, 150 + 10000, 100)) return false;
    *checksum = static_cast<uint16_t>(reply[2] << 8 | reply[3]);
    return true;
}

bool OrvixDeviceBaseClass::writeScreen(const uint8_t* picture) {
    // The first failed page ends the call before the commit is sent. mScreenArea is not updated
    // here.
    for (size_t page = 0; page < kScreenPages; ++page)
        if (!writePage(0, screenPageOffset(page), picture + page * kPageSize)) return false;
    if (!sendCommand(commitScreenCommand())) return false;
    uint8_t reply[2];
    return pollReply(reply, sizeof reply, 300 + 3000, 100);
}
