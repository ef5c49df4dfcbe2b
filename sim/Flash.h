// The unit's flash: 256 banks of 32 KB, erased to 0xFF, kept sparse.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

namespace sim {

class Flash {
public:
    static constexpr uint32_t kBankSize = 0x8000;
    static constexpr uint32_t kSize = 256 * kBankSize;

    void read(uint32_t address, std::span<uint8_t> out) const;
    void write(uint32_t address, std::span<const uint8_t> data);

private:
    mutable std::mutex m_;
    std::map<uint32_t, std::vector<uint8_t>> banks_;
};

}  // namespace sim
