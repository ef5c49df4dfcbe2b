#include "sim/Flash.h"

namespace sim {

void Flash::read(uint32_t address, std::span<uint8_t> out) const {
    std::lock_guard<std::mutex> lk(m_);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint32_t a = (address + static_cast<uint32_t>(i)) % kSize;
        auto it = banks_.find(a / kBankSize);
        out[i] = it == banks_.end() ? 0xFF : it->second[a % kBankSize];
    }
}

void Flash::write(uint32_t address, std::span<const uint8_t> data) {
    std::lock_guard<std::mutex> lk(m_);
    for (size_t i = 0; i < data.size(); ++i) {
        const uint32_t a = (address + static_cast<uint32_t>(i)) % kSize;
        auto& bank = banks_[a / kBankSize];
        if (bank.empty()) bank.assign(kBankSize, 0xFF);
        bank[a % kBankSize] = data[i];
    }
}

}  // namespace sim
