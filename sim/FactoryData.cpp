#include "sim/FactoryData.h"

#include <algorithm>

namespace sim {

std::array<uint8_t, kInformationBlockSize> makeInformationBlock(const std::string& serial, const std::string& userName,
                                                                uint16_t hardwareA, uint16_t hardwareB) {
    std::array<uint8_t, kInformationBlockSize> b{};
    std::fill(b.begin(), b.begin() + 32, 0xFF);
    if (!userName.empty()) {
        std::fill(b.begin(), b.begin() + 31, 0);
        std::copy_n(userName.begin(), std::min<size_t>(userName.size(), 31), b.begin());
    }
    for (size_t i = 0; i < 11; ++i) {
        const uint8_t c = i < serial.size() ? static_cast<uint8_t>(serial[i]) : 0;
        b[64 + i] = c ^ kSerialKey[i];
    }
    b[79] = static_cast<uint8_t>(hardwareA >> 8);
    b[80] = static_cast<uint8_t>(hardwareA);
    b[81] = static_cast<uint8_t>(hardwareB >> 8);
    b[82] = static_cast<uint8_t>(hardwareB);
    return b;
}

std::array<uint8_t, kOsRecordSize> makeOsRecord(uint16_t version, const std::string& text) {
    std::array<uint8_t, kOsRecordSize> r{};
    r[0] = static_cast<uint8_t>((version / 128) & 0x7F);
    r[1] = static_cast<uint8_t>(version % 128);
    std::copy_n(text.begin(), std::min<size_t>(text.size(), kOsRecordSize - 38), r.begin() + 37);
    return r;
}

std::string unscrambleSerial(const uint8_t* b) {
    std::string s;
    for (size_t i = 0; i < 11; ++i) {
        const char c = static_cast<char>(b[i] ^ kSerialKey[i]);
        if (!c) break;
        s.push_back(c);
    }
    return s;
}

}  // namespace sim
