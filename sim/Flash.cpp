/*
 * Keeps a sparse map of banks under one lock and copies a shared bank the first time it is
 * changed. Reads and changes walk an address range bank by bank; write and program both go through
 * modify and differ only in how the old and new byte combine.
 */
#include "sim/Flash.h"

#include <algorithm>
#include <cstring>

namespace sim {

void Flash::read(uint32_t address, std::span<uint8_t> out) const {
    std::lock_guard<std::mutex> lk(m_);
    for (size_t done = 0; done < out.size();) {
        // kSize divides the 32-bit range evenly, so overflow of the sum wraps correctly too.
        // Reading 32 bytes at 0x7FFFF0 takes 16 from bank 255 and 16 from bank 0.
        const uint32_t a = (address + static_cast<uint32_t>(done)) % kSize;
        const size_t n = std::min<size_t>(out.size() - done, kBankSize - a % kBankSize);
        auto it = banks_.find(a / kBankSize);
        if (it == banks_.end())
            std::memset(out.data() + done, 0xFF, n);
        else
            std::memcpy(out.data() + done, it->second.data->data() + a % kBankSize, n);
        done += n;
    }
}

uint8_t Flash::byteAt(uint32_t address) const {
    uint8_t b;
    read(address, std::span<uint8_t>(&b, 1));
    return b;
}

template <class Op> void Flash::modify(uint32_t address, std::span<const uint8_t> data, Op op) {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<uint8_t>* bytes = nullptr;
    // kBanks is no valid bank number, so the first byte always looks its bank up.
    uint32_t current = kBanks;
    for (size_t i = 0; i < data.size(); ++i) {
        const uint32_t a = (address + static_cast<uint32_t>(i)) % kSize;
        if (a / kBankSize != current) {
            current = a / kBankSize;
            Bank& bank = banks_[current];
            // Other units may hold the same vector, so it must be copied before its first change.
            if (!bank.owned) {
                auto copy = bank.data ? std::make_shared<std::vector<uint8_t>>(*bank.data)
                                      : std::make_shared<std::vector<uint8_t>>(kBankSize, 0xFF);
                bank.data = copy;
                bank.owned = true;
            }
            // Owned banks were made above as non-const vectors.
            bytes = const_cast<std::vector<uint8_t>*>(bank.data.get());
        }
        uint8_t& cell = (*bytes)[a % kBankSize];
        cell = op(cell, data[i]);
    }
}

void Flash::write(uint32_t address, std::span<const uint8_t> data) {
    modify(address, data, [](uint8_t, uint8_t d) { return d; });
}

void Flash::program(uint32_t address, std::span<const uint8_t> data) {
    // A cell of 0xF0 programmed with 0x3C becomes 0x30.
    modify(address, data, [](uint8_t cell, uint8_t d) { return static_cast<uint8_t>(cell & d); });
}

void Flash::erase(uint32_t bank) {
    std::lock_guard<std::mutex> lk(m_);
    banks_.erase(bank % kBanks);
}

void Flash::setBank(uint32_t bank, SharedBank contents) {
    // A null or wrongly sized bank is ignored, since read and modify index the vector without
    // checking its length.
    if (!contents || contents->size() != kBankSize) return;
    std::lock_guard<std::mutex> lk(m_);
    banks_[bank % kBanks] = Bank{std::move(contents), false};
}

} // namespace sim
