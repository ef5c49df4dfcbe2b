#include "platform/vst/IASIO.h"

#include <gtest/gtest.h>

#include <cstring>

// A host on the other side reads the time record as raw bytes: the 64-bit values are two 32-bit
// halves, high first, at the packed offsets.
TEST(AsioRecords, TimeRecordPlacesFieldsWhereAHostReadsThem) {
    ASIOTime time{};
    time.timeInfo.samplePosition = asioSamples(0x0000000100000002ull);
    time.timeInfo.systemTime = asioTimeStamp(0x0000000300000004ull);
    time.timeInfo.sampleRate = 48000.0;
    time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    time.timeCode.flags = kTcValid;

    unsigned char bytes[sizeof(ASIOTime)];
    std::memcpy(bytes, &time, sizeof bytes);
    auto word = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, bytes + at, 4);
        return v;
    };
    EXPECT_EQ(word(24), 3u); // systemTime.hi
    EXPECT_EQ(word(28), 4u); // systemTime.lo
    EXPECT_EQ(word(32), 1u); // samplePosition.hi
    EXPECT_EQ(word(36), 2u); // samplePosition.lo
    double rate;
    std::memcpy(&rate, bytes + 40, 8);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(word(48), 7u);      // timeInfo.flags
    EXPECT_EQ(word(64 + 16), 1u); // timeCode.flags after its speed and samples
    EXPECT_EQ(asio64(time.timeInfo.samplePosition), 0x0000000100000002ull);
}
