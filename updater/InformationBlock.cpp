/*
 * Works on the two copies of the block in the caller's memory; nothing here reaches a unit.
 * Bringing the signatures into line also settles the user-bank field, which lies inside them,
 * while the counter lies outside and is set separately. No function checks a length, so callers
 * must pass full-size blocks.
 */
#include "updater/InformationBlock.h"

#include <cstring>

namespace information_block {

namespace {

// "FLSH", "2008", "0101", "0000", "01", then zeros.
const uint8_t kDefaultSignature[kSignatureSize] = {'F', 'L', 'S', 'H', '2', '0', '0', '8', '0', '1', '0',
                                                   '1', '0', '0', '0', '0', '0', '1'};

// Built byte by byte, so the host's byte order does not matter: 80 00 00 00 gives 0x80000000, bank
// A alone.
uint32_t userBankField(const uint8_t* block) {
    const uint8_t* f = block + kUserBanksOffset;
    return uint32_t(f[0]) << 24 | uint32_t(f[1]) << 16 | uint32_t(f[2]) << 8 | f[3];
}

} // namespace

bool isSigned(const uint8_t* block) { return std::memcmp(block + kSignatureOffset, "FLSH", 4) == 0; }

const char* applyFlashSignature(uint8_t* dibA, uint8_t* dibB) {
    uint8_t* a = dibA + kSignatureOffset;
    uint8_t* b = dibB + kSignatureOffset;
    const bool signedA = isSigned(dibA), signedB = isSigned(dibB);
    if (!signedB && signedA) {
        std::memcpy(b, a, kSignatureSize);
        return "WARN: FLSH 255 not present, applying FLSH 129";
    }
    // The default holds zeros in the user-bank field, so afterwards no pair counts as the user's.
    if (!signedB && !signedA) {
        std::memcpy(a, kDefaultSignature, kSignatureSize);
        std::memcpy(b, kDefaultSignature, kSignatureSize);
        return "INFO: Initialising FLSH signature";
    }
    if (!signedA) {
        std::memcpy(a, b, kSignatureSize);
        return "WARN: FLSH 129 not present, applying FLSH 255";
    }
    // The first differing byte decides, so "2009" beats "2008". The user-bank bytes take part too:
    // copies that differ only there are not equal.
    const int order = std::memcmp(a, b, kSignatureSize);
    if (order < 0) {
        std::memcpy(a, b, kSignatureSize);
        return "WARN: FLSH 129 not current, applying FLSH 255";
    }
    if (order > 0) {
        std::memcpy(b, a, kSignatureSize);
        return "WARN: FLSH 255 not present, applying FLSH 129";
    }
    return "INFO: FLSH signature is current";
}

uint16_t updateCounter(const uint8_t* block) {
    return static_cast<uint16_t>(block[kCounterOffset] << 8 | block[kCounterOffset + 1]);
}

void setUpdateCounter(uint8_t* block, uint16_t counter) {
    block[kCounterOffset] = static_cast<uint8_t>(counter >> 8);
    block[kCounterOffset + 1] = static_cast<uint8_t>(counter);
}

uint16_t nextUpdateCounter(const uint8_t* dibA, const uint8_t* dibB) {
    const uint16_t a = updateCounter(dibA), b = updateCounter(dibB);
    // The sum is an int, so 65535 + 1 is 65536 and the cast gives 0.
    return static_cast<uint16_t>((a > b ? a : b) + 1);
}

bool isUserBank(const uint8_t* block, int pair) {
    // The range check keeps the shift between 31 and 6; pair 1 tests bit 30.
    if (pair < 0 || pair >= kLetteredPairs || !isSigned(block)) return false;
    return (userBankField(block) >> (31 - pair)) & 1;
}

std::string userBankText(const uint8_t* block) {
    if (!isSigned(block)) return "none";
    std::string text = "detected: ";
    for (int pair = kLetteredPairs - 1; pair >= 0; --pair)
        text += isUserBank(block, pair) ? static_cast<char>('A' + pair) : '.';
    return text;
}

} // namespace information_block
