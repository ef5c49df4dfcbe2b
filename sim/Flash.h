// The unit's memory as its boot loader addresses it: 256 banks of 32 KB, address = bank x 0x8000 +
// offset. Banks 128-255 are the flash, which behaves like NOR flash: programming can only clear
// bits (each cell keeps the AND of what it held and what is written) until an erase of its bank
// sets every cell back to 0xFF. Banks below 128 are the battery-backed working memory, written as
// given. A bank never written reads 0xFF; factory banks are shared between units until one of them
// changes its copy.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace sim {

class Flash {
public:
    static constexpr uint32_t kBankSize = 0x8000;
    static constexpr uint32_t kBanks = 256;
    static constexpr uint32_t kSize = kBanks * kBankSize;
    static constexpr uint32_t kFirstFlashBank = 128;
    using SharedBank = std::shared_ptr<const std::vector<uint8_t>>;

    // Addresses wrap at the end of the address space.
    void read(uint32_t address, std::span<uint8_t> out) const;
    uint8_t byteAt(uint32_t address) const;
    // Sets the bytes as given: working memory, and the factory's own programming of the flash.
    void write(uint32_t address, std::span<const uint8_t> data);
    // Programs flash cells: each byte becomes the AND of itself and the data.
    void program(uint32_t address, std::span<const uint8_t> data);
    // Sets the whole bank to 0xFF.
    void erase(uint32_t bank);
    // Puts a bank of kBankSize bytes in place; it is copied only when written.
    void setBank(uint32_t bank, SharedBank contents);

private:
    struct Bank {
        SharedBank data;
        bool owned = false; // data was made by this object and may be changed in place
    };
    template <class Op> void modify(uint32_t address, std::span<const uint8_t> data, Op op);

    mutable std::mutex m_;
    std::map<uint32_t, Bank> banks_;
};

} // namespace sim
