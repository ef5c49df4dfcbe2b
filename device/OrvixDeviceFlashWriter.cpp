// The updater's flash work on OrvixDeviceBaseClass: page writes that honour the object's own erase
// marks, pair erases, bank checksums, the screen, and the polling reads they wait with.
#include "device/OrvixDeviceBaseClass.h"

#include "platform/win32/Sync.h"

#include <cstdio>
#include <cstring>

using namespace bootloader;

namespace {

constexpr uint32_t kPagesPerBank = kBankSize / kPageSize;
constexpr uint16_t kSentValue = 0; // wValue of every request, printed with a failed send

// Banks above 255 must be refused as well: bank 256 would give page index 131,072, one past the
// last mark in mPageArea.
bool isRefusedBank(uint32_t bank) { return (bank >= 16 && bank < kFirstFlashBank) || bank > 255; }

// Bank 129, offset 0x40 gives 1,024 + 2 = 1,026, which is bit 2 of byte 128 in mPageArea. The
// caller checks the bank first, since the subtraction wraps below kFirstFlashBank.
uint32_t pageIndex(uint32_t bank, uint32_t offset) {
    return (bank - kFirstFlashBank) * kPagesPerBank + offset / kPageSize;
}

bool isBlank(const uint8_t* page) {
    for (size_t i = 0; i < kPageSize; ++i)
        if (page[i] != 0xFF) return false;
    return true;
}

void printSendError(uint32_t length) {
    std::fprintf(stderr, "error sending a request: %04x %04x (size: %d)\n", kSentValue, kIndexCommand,
                 static_cast<int>(length));
}

} // namespace

HVDeviceProxy* OrvixDeviceBaseClass::findDeviceById(int32_t deviceId) {
    const int32_t count = oc_getDeviceCount(this);
    for (int32_t i = 0; i < count; ++i) {
        DeviceInfoRecord info{};
        // A device whose record cannot be read is passed over, and the first match wins.
        if (oc_getDeviceInfo(this, i, &info) && info.deviceId == deviceId) return oc_getDevice(this, i);
    }
    return nullptr;
}

bool OrvixDeviceBaseClass::readBankRange(uint32_t bank, uint8_t* buffer, uint32_t length, uint32_t offset) {
    // The length is compared with the room left, because a sum could wrap: 0x20 + 0xFFFFFFF0 is
    // 0x10 in 32 bits. The offset test comes first to keep that subtraction from wrapping.
    if (offset > kBankSize || length > kBankSize - offset || isRefusedBank(bank)) return false;
    return readFlash(bank * kBankSize + offset, length, buffer);
}

bool OrvixDeviceBaseClass::isPageErased(uint32_t bank, uint32_t offset) const {
    if (bank < kFirstFlashBank || bank > 255 || offset >= kBankSize) return false;
    const uint32_t page = pageIndex(bank, offset);
    return (mPageArea[page / 8] >> (page % 8)) & 1;
}

bool OrvixDeviceBaseClass::writeFlashPage(uint32_t bank, uint32_t offset, const uint8_t* data) {
    if (isRefusedBank(bank) || offset >= kBankSize || offset % kPageSize) return false;
    // Lower banks carry no erase marks and go straight to the send.
    if (bank >= kFirstFlashBank) {
        if (!isPageErased(bank, offset)) return false;
        const uint32_t page = pageIndex(bank, offset);
        // The mark is cleared before the send, so a page whose write fails needs a new erase
        // before it can be tried again.
        mPageArea[page / 8] = static_cast<uint8_t>(mPageArea[page / 8] & ~(1u << (page % 8)));
        // An erased page already holds 0xFF.
        if (isBlank(data)) return true;
    }
    const Command command = writePageCommand(bank, offset, data);
    if (!sendCommand(command)) {
        printSendError(command.length);
        return false;
    }
    if (mWriteSettleMs) Sleep(static_cast<DWORD>(mWriteSettleMs));
    uint8_t reply[4];
    // Any answer whose first byte is not 0xFF counts here. With the default 5 ms interval this is
    // 1,000 tries.
    return readBlock(5000, reply, kIndexReply, sizeof reply, mReplyPollMs);
}

bool OrvixDeviceBaseClass::writeFlash(uint32_t address, uint32_t length, const uint8_t* data) {
    const uint32_t bank = bankOf(address);
    // Only the first bank is checked here. writeFlashPage checks the bank of each page, so a range
    // running into a refused bank fails there, after the earlier pages were handled.
    if (isRefusedBank(bank) || address % kPageSize || length % kPageSize) return false;
    for (uint32_t done = 0; done < length; done += kPageSize) {
        const uint32_t at = address + done;
        if (!writeFlashPage(bankOf(at), offsetOf(at), data + done)) return false;
    }
    return true;
}

bool OrvixDeviceBaseClass::writeScreenArea(bool onlyChanged) {
    bool result = true;
    bool written = false;
    for (size_t page = 0; page < kScreenPages; ++page) {
        const uint8_t* next = mScreenArea[1] + page * kPageSize;
        if (onlyChanged && std::memcmp(next, mScreenArea[0] + page * kPageSize, kPageSize) == 0) continue;
        // The call stands to the left of the &&, so the remaining pages are still sent after one
        // has failed.
        result = writeFlashPage(0, screenPageOffset(page), next) && result;
        written = true;
    }
    // When no page differs, nothing is sent and the result is true.
    if (written) {
        const Command commit = commitScreenCommand();
        if (sendCommand(commit)) {
            Sleep(300);
            uint8_t reply[2];
            result = readBlock(3000, reply, kIndexReply, sizeof reply, 100) && result;
        } else {
            printSendError(commit.length);
            result = false;
        }
    }
    std::memcpy(mScreenArea[0], mScreenArea[1], kScreenSize);
    return result;
}

bool OrvixDeviceBaseClass::setDeviceScreen(const uint8_t* image) {
    // Boot loaders 520-767 want the screen update bracketed.
    const bool bracket = mBootLoaderVersion >= 520 && mBootLoaderVersion < 768;
    if (bracket) {
        const uint8_t begin = 'y';
        sendRequest(kIndexCommand, &begin, 1);
    }
    Sleep(30);
    bool result;
    if (image) {
        std::memcpy(mScreenArea[1], image, kScreenSize);
        result = writeScreenArea(true);
    } else {
        // Both halves become zero, so a changed-only pass would find no difference and send
        // nothing; the call below therefore sends all pages.
        std::memset(mScreenArea, 0, sizeof mScreenArea);
        result = writeScreenArea(false);
    }
    if (bracket) {
        const uint8_t end = 'Y';
        sendRequest(kIndexCommand, &end, 1);
    }
    Sleep(30);
    return result;
}

bool OrvixDeviceBaseClass::eraseBankPair(uint32_t bank) {
    if (bank % 2 || bank < kFirstFlashBank || bank > 254) return false;
    Sleep(200);
    if (!sendCommand(erasePairCommand(bank))) return false;
    Sleep(500);
    uint8_t reply[2];
    // 20,000 / 150 gives 133 tries, the last one 19,800 ms after the first, not counting transfer
    // time.
    if (!readReply(20000, reply, sizeof reply, 150)) return false;
    // Only a confirmed erase lets the pages be written.
    const uint32_t first = pageIndex(bank, 0);
    // A bank's 1,024 marks fill 128 whole bytes, so the pair takes 256 bytes and no neighbour's
    // bits are touched. Bank 130 starts at page 2,048, which is byte 256.
    std::memset(mPageArea + first / 8, 0xFF, 2 * kPagesPerBank / 8);
    return true;
}

bool OrvixDeviceBaseClass::requestBankCrc(uint32_t bank, uint16_t* crc) {
    *crc = 0;
    // True with 0 means that there is no checksum to compare, not that the bank's checksum is 0.
    // Version 0 also ends here.
    if (bank < kFirstFlashBank || mBootLoaderVersion <= 256) return true;
    if (bank > 255) return false;
    Sleep(200);
    if (!sendCommand(checksumCommand(bank))) return false;
    Sleep(150);
    uint8_t reply[4];
    if (!readReply(10000, reply, sizeof reply, 100)) return false;
    *crc = static_cast<uint16_t>(reply[2] * 256 + reply[3]);
    return true;
}

uint16_t OrvixDeviceBaseClass::bankCrc16(const uint8_t* data) { return bankChecksum(data, kBankSize); }

bool OrvixDeviceBaseClass::readBlock(int32_t timeout, uint8_t* out, uint16_t index, uint32_t length,
                                     int32_t interval) {
    // The division rounds down, and a timeout shorter than the interval gives no tries at all:
    // false, with the buffer untouched. 3,000 ms at 100 gives 30 tries with 29 pauses between
    // them.
    const int32_t tries = interval > 0 ? timeout / interval : timeout;
    for (int32_t attempt = 0; attempt < tries; ++attempt) {
        if (attempt && interval > 0) Sleep(static_cast<DWORD>(interval));
        // The fill makes a read that delivered nothing fail the test below; a real answer
        // beginning with 0xFF is likewise taken as not ready.
        std::memset(out, 0xFF, length);
        if (readIn(index, out, length) && out[0] != 0xFF) return true;
    }
    return false;
}

bool OrvixDeviceBaseClass::readReply(int32_t timeout, uint8_t* out, uint32_t length, int32_t interval) {
    const int32_t tries = interval > 0 ? timeout / interval : timeout;
    for (int32_t attempt = 0; attempt < tries; ++attempt) {
        if (attempt && interval > 0) Sleep(static_cast<DWORD>(interval));
        std::memset(out, 0xFF, length);
        // Stricter than readBlock: an answer with another header is ignored and polling goes on.
        // The erase and checksum requests wait with this one.
        if (readIn(kIndexReply, out, length) && isValidReply(out, length)) return true;
    }
    return false;
}
