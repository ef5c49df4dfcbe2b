// Arbitrary copies A and B of the information block through the updater's reading of them: after
// the signatures are brought into line both carry the same signed block, nothing outside it moves,
// the counter is the larger one plus one, and the user-bank text keeps its shape.
#include "updater/InformationBlock.h"

#include <cstdlib>
#include <cstring>

namespace ib = information_block;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t a[ib::kSize] = {}, b[ib::kSize] = {};
    std::memcpy(a, data, size < ib::kSize ? size : ib::kSize);
    if (size > ib::kSize) std::memcpy(b, data + ib::kSize, size - ib::kSize < ib::kSize ? size - ib::kSize : ib::kSize);
    uint8_t a0[ib::kSize], b0[ib::kSize];
    std::memcpy(a0, a, sizeof a);
    std::memcpy(b0, b, sizeof b);

    const uint16_t next = ib::nextUpdateCounter(a, b);
    const uint16_t larger = ib::updateCounter(a) > ib::updateCounter(b) ? ib::updateCounter(a) : ib::updateCounter(b);
    if (next != static_cast<uint16_t>(larger + 1)) std::abort();

    if (!ib::applyFlashSignature(a, b)) std::abort();
    if (!ib::isSigned(a) || !ib::isSigned(b)) std::abort();
    if (std::memcmp(a + ib::kSignatureOffset, b + ib::kSignatureOffset, ib::kSignatureSize) != 0) std::abort();
    for (size_t i = 0; i < ib::kSize; ++i) {
        const bool inSignature = i >= ib::kSignatureOffset && i < ib::kSignatureOffset + ib::kSignatureSize;
        if (!inSignature && (a[i] != a0[i] || b[i] != b0[i])) std::abort();
    }
    ib::setUpdateCounter(a, next);
    if (ib::updateCounter(a) != next) std::abort();

    for (const uint8_t* block : {b0, b}) {
        const std::string text = ib::userBankText(block);
        if (text != "none" && text.size() != std::strlen("detected: ") + ib::kLetteredPairs) std::abort();
        for (int pair = 0; pair < 31; ++pair)
            if (ib::isUserBank(block, pair) && pair >= ib::kLetteredPairs) std::abort();
    }
    return 0;
}
