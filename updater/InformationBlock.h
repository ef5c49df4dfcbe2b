// The unit's device information block (96 bytes, one copy at the end of bank 129, one at the end
// of bank 255) as the updater reads and rewrites it: the flash signature at bytes 32-63 ("FLSH"
// and a text; as a byte string, larger is newer) holding the user-bank field at bytes 50-53
// (big-endian, bit 31 bank A down to bit 6 bank Z), and the update counter at bytes 79-80
// (big-endian). All other bytes are carried unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace information_block {

inline constexpr size_t kSize = 96;
inline constexpr size_t kSignatureOffset = 32;
inline constexpr size_t kSignatureSize = 32;
inline constexpr size_t kUserBanksOffset = 50;
inline constexpr size_t kCounterOffset = 79;
inline constexpr uint32_t kBlockOffset = 0x7FA0; // in banks 129 and 255
inline constexpr int kLetteredPairs = 26;        // ROM pairs A-Z

bool isSigned(const uint8_t* block);
// Brings the two signatures into line (the newer or the only one wins; none: the default one) and
// answers the log line that says what was done.
const char* applyFlashSignature(uint8_t* dibA, uint8_t* dibB);
// The larger of the two counters plus one, 16-bit.
uint16_t nextUpdateCounter(const uint8_t* dibA, const uint8_t* dibB);
uint16_t updateCounter(const uint8_t* block);
void setUpdateCounter(uint8_t* block, uint16_t counter);
// True when ROM pair `pair` (0 = A) is the user's: a signed block with the pair's bit set.
bool isUserBank(const uint8_t* block, int pair);
// "detected: " and one character per bank from Z down to A (its letter when a user bank, else '.'),
// or "none" for a block that is not signed.
std::string userBankText(const uint8_t* block);

} // namespace information_block
