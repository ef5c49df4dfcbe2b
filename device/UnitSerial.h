// How a unit's serial number is kept in its information block, as the factory programs it: the 11
// characters combined by exclusive or with a key, the first character the generation ('D' first,
// 'E' second), the second the model letter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace unitserial {

inline constexpr std::array<uint8_t, 11> kKey = {0x42, 0x1F, 0x6A, 0x33, 0x5C, 0x0E, 0x71, 0x29, 0x54, 0x17, 0x48};

inline constexpr char kGenerationFirst = 'D';
inline constexpr char kGenerationSecond = 'E';
inline constexpr char kLetterPlinth = 'D';
inline constexpr char kLetterTundra = 'P';
inline constexpr char kLetterClavier = 'K';
inline constexpr char kLetterBase = 'R';
inline constexpr char kLetterBrio = 'S';
inline constexpr char kLetterBrioAlt = 'T';

// The 11 characters from block bytes 64-74.
inline void unscramble(const uint8_t* scrambled, char* serial) {
    for (size_t i = 0; i < kKey.size(); ++i)
        serial[i] = static_cast<char>(scrambled[i] ^ kKey[i]);
}

} // namespace unitserial
