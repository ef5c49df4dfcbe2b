// The driver object through its IASIO slots, without a unit: what it answers about itself, the
// future() table, control records that need no device, and its reference count.
#include "device/HVAsioDriver.h"
#include "device/HVDeviceManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The 0xA5 bytes that controlRecord() fills a record with, read as a 32-bit result. A record that
// still holds this value in `result` shows that the command never wrote the field.
constexpr int32_t kUntouched = static_cast<int32_t>(0xA5A5A5A5);

ControlRecord controlRecord(int32_t command, int32_t argument = 0) {
    ControlRecord record;
    // Fill first, then set the three inputs: everything else keeps the pattern, which lets a test
    // tell an unwritten field from one written as zero.
    std::memset(&record, 0xA5, sizeof record);
    record.size = ControlRecord::kSize;
    record.command = command;
    record.argument = argument;
    return record;
}

class AsioDriverTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(asio->init(nullptr), ASIOTrue); }

    // A member rather than a heap object: the fixture ends its life, so a test here must not
    // release it down to zero, which deletes the object.
    HVAsioDriver driver;
    IASIO* asio = &driver;
};

TEST_F(AsioDriverTest, DescribesItselfAndItsOneClock) {
    char name[32];
    // The non-zero fill gives the tail check its meaning. The name has 21 characters, so the loop
    // looks at bytes 21 to 31 and must find zeros the driver wrote, not leftovers.
    std::memset(name, 'x', sizeof name);
    asio->getDriverName(name);
    EXPECT_STREQ(name, "Orvix USB ASIO driver");
    for (size_t i = std::strlen(name); i < sizeof name; ++i)
        ASSERT_EQ(name[i], 0) << "the rest of the field is zero";
    EXPECT_EQ(asio->getDriverVersion(), 0x02094200);
    char message[124];
    std::memset(message, 'x', sizeof message);
    asio->getErrorMessage(message);
    EXPECT_STREQ(message, "USB hardware not found.");

    // Two slots and a pattern, though the driver has a single clock: the second slot shows that a
    // larger array is not filled beyond the sources that exist.
    ASIOClockSource clocks[2];
    std::memset(clocks, 0x5A, sizeof clocks);
    ASIOLong count = 2;
    ASSERT_EQ(asio->getClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(clocks[0].index, 0);
    EXPECT_EQ(clocks[0].associatedChannel, -1);
    EXPECT_EQ(clocks[0].associatedGroup, -1);
    EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
    EXPECT_STREQ(clocks[0].name, "Hardware");
    EXPECT_EQ(clocks[1].index, 0x5A5A5A5A) << "one source written";
    ASIOClockSource untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    // On input the count is the room in the array, on output the number of sources, so a caller
    // can ask with 0 and learn that it needs 1.
    count = 0;
    ASSERT_EQ(asio->getClockSources(&untouched, &count), ASE_OK);
    EXPECT_EQ(count, 1) << "the count is reported";
    EXPECT_EQ(untouched.index, 0x5A5A5A5A) << "an array without room is not written";
    EXPECT_EQ(asio->getClockSources(clocks, nullptr), ASE_InvalidParameter);

    EXPECT_EQ(asio->setClockSource(0), ASE_OK);
    EXPECT_EQ(asio->setClockSource(1), ASE_NotPresent);
    EXPECT_EQ(asio->controlPanel(), ASE_OK);
    ASIOBufferInfo info{ASIOTrue, 0, {}};
    ASIOCallbacks callbacks{};
    EXPECT_EQ(asio->createBuffers(&info, 1, 256, &callbacks), ASE_InvalidMode);
    EXPECT_EQ(info.buffers[0], nullptr);
}

// The first 31 bytes decide. Dashes in all of them give the built-in name even when byte 31 is
// 'Z', whereas "My" followed by 30 dashes is taken literally and cut to "My" and 29 dashes. A NUL
// ends the name earlier, as in the "Studio A" case.
TEST(AsioDriverName, APatchedFieldGivesItsFirstThirtyOneCharacters) {
    struct Case {
        std::string field;
        std::string name;
    };
    const Case cases[] = {
        {std::string(32, '-'), "Orvix USB ASIO driver"},
        {std::string(31, '-') + "Z", "Orvix USB ASIO driver"}, // byte 31 is the terminator's
        {std::string(32, 'N'), std::string(31, 'N')},
        {std::string("Studio A") + std::string(24, '\0'), "Studio A"},
        {std::string("My") + std::string(30, '-'), "My" + std::string(29, '-')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HVAsioDriver::nameFromField(c.field.data()), c.name) << c.field;
}

TEST_F(AsioDriverTest, ChannelInfoNamesTheChannelAndKnowsWhichAreActive) {
    HostCallbacks callbacks{nullptr, nullptr, nullptr, nullptr, nullptr};
    // The second input and the first output: the two active channels differ in number, so mixing
    // up the directions would swap the expected answers.
    ASIOBufferInfo infos[2] = {{ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}};
    ASSERT_EQ(driver.createStreamBuffers(infos, 2, driver.settings().bufferSize, &callbacks), ASE_OK);
    struct Case {
        ASIOBool input;
        ASIOLong channel;
        ASIOError answer;
        const char* name;
        ASIOBool active;
    };
    const Case cases[] = {
        {ASIOTrue, 0, ASE_OK, "In 1", ASIOFalse},   {ASIOTrue, 1, ASE_OK, "In 2", ASIOTrue},
        {ASIOFalse, 0, ASE_OK, "Out 1", ASIOTrue},  {ASIOFalse, 1, ASE_OK, "Out 2", ASIOFalse},
        {ASIOTrue, 2, ASE_InvalidParameter, "", 0}, {ASIOFalse, -1, ASE_InvalidParameter, "", 0},
    };
    for (const Case& c : cases) {
        ASIOChannelInfo info{};
        info.channel = c.channel;
        info.isInput = c.input;
        // An invalid type, so that the later check proves the driver filled the field in.
        info.type = -1;
        ASSERT_EQ(asio->getChannelInfo(&info), c.answer) << c.input << " " << c.channel;
        if (c.answer != ASE_OK) continue;
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(info.type, ASIOSTInt32LSB);
        EXPECT_EQ(info.channelGroup, 0);
        EXPECT_EQ(info.isActive, c.active) << c.name;
    }
    asio->disposeBuffers();
    ASIOChannelInfo info{};
    info.channel = 1;
    info.isInput = ASIOTrue;
    ASSERT_EQ(asio->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, ASIOFalse) << "disposed buffers leave no channel active";
}

TEST_F(AsioDriverTest, SamplePositionIsTheFiltersAndLeavesTheRateChangeToTheSwitch) {
    HVTimestampFilter& filter = driver.timestampFilter();
    filter.resetFilter(256, 48000, 512);
    filter.markFilter(256);
    for (int i = 0; i < 5; ++i)
        filter.advanceFilter();
    ASIOSamples position{};
    ASIOTimeStamp time{};
    ASSERT_EQ(asio->getSamplePosition(&position, &time), ASE_OK);
    EXPECT_EQ(asio64(position), filter.samplePosition());
    EXPECT_EQ(static_cast<int64_t>(asio64(time)), filter.predictedTime());
    EXPECT_EQ(asio->getSamplePosition(nullptr, &time), ASE_InvalidParameter);

    // The next time record the host gets still flags the new rate.
    ASIOTime record;
    double lastRate = 0;
    filter.fillTimeInfo(record, lastRate);
    // getSamplePosition() ran before this; had it consumed the rate change, the flag would be
    // clear here.
    EXPECT_TRUE(record.timeInfo.flags & kSampleRateChanged);
}

TEST_F(AsioDriverTest, FutureAnswersItsSelectorTable) {
    struct Case {
        ASIOLong selector;
        ASIOError answer;
    };
    ASIOInputMonitor monitor{0, 0, 0x20000000, ASIOTrue, 0};
    // No device: nothing to monitor; time code is never offered.
    const Case cases[] = {
        {kAsioEnableTimeCodeRead, ASE_NotPresent}, {kAsioDisableTimeCodeRead, ASE_SUCCESS},
        {kAsioSetInputMonitor, ASE_NotPresent},    {kAsioCanInputMonitor, ASE_NotPresent},
        {kAsioCanTimeInfo, ASE_SUCCESS},           {kAsioCanTimeCode, ASE_SUCCESS},
        {kAsioTransport, ASE_NotPresent},          {kAsioCanTransport, ASE_NotPresent},
        {kAsioGetInputMeter, ASE_NotPresent},      {0, ASE_NotPresent},
        {4000, ASE_NotPresent},                    {-1, ASE_NotPresent},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asio->future(c.selector, &monitor), c.answer) << c.selector;
    EXPECT_EQ(asio->future(kAsioSetInputMonitor, nullptr), ASE_NotPresent);

    // A format without a device changes nothing; the selector still answers success.
    IoFormatRequest format{48000, 2, 24, 2, 24, 0};
    // Success here is no proof that a format was applied, so the check that matters is
    // resetPending(): without a device no reset may be left waiting.
    EXPECT_EQ(asio->future(kAsioApplyIoFormat, &format), ASE_SUCCESS);
    EXPECT_EQ(asio->future(kAsioApplyIoFormat, nullptr), ASE_SUCCESS);
    EXPECT_FALSE(driver.resetPending());
    // Unlike the two selectors above, the control record needs an argument and refuses null.
    EXPECT_EQ(asio->future(kAsioControlRecord, nullptr), ASE_InvalidParameter);
}

TEST_F(AsioDriverTest, ControlRecordsOfTheWrongSizeOrCommandAreRefusedUntouched) {
    // 815 and 817 lie one byte either side of 816, so neither a shorter nor a longer record gets
    // through; 0 and the largest value cover the ends of the range.
    for (uint32_t size : {0u, 815u, 817u, 0xFFFFFFFFu}) {
        ControlRecord record = controlRecord(kControlDeviceCount);
        record.size = size;
        const ControlRecord before = record;
        EXPECT_EQ(asio->future(kAsioControlRecord, &record), ASE_InvalidParameter) << size;
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << size;
    }
    for (int32_t command : {0, 13, 4710, 4712, -1}) {
        ControlRecord record = controlRecord(command);
        EXPECT_EQ(asio->future(kAsioControlRecord, &record), ASE_InvalidParameter) << command;
    }
    ControlRecord noop = controlRecord(kControlNoOperation);
    const ControlRecord before = noop;
    EXPECT_EQ(asio->future(kAsioControlRecord, &noop), ASE_OK);
    EXPECT_EQ(std::memcmp(&noop, &before, sizeof noop), 0) << "4711 changes nothing";
}

TEST_F(AsioDriverTest, ControlRecordCommandsWithoutADevice) {
    struct Case {
        int32_t command;
        int32_t argument;
        ASIOError answer;
        int32_t result;
    };
    // The last column tells whether `result` was written. kUntouched means the command was refused
    // without storing one, while selecting a device and reading the interrupt put their error code
    // in the field as well as returning it.
    const Case cases[] = {
        {kControlDeviceCount, 0, ASE_SUCCESS, 0},
        {kControlDeviceInfoAt, 0, ASE_InvalidParameter, kUntouched},
        {kControlCurrentDeviceInfo, 0, ASE_NotPresent, kUntouched},
        {kControlSelectDevice, 7, ASE_InvalidParameter, ASE_InvalidParameter},
        {kControlReadInterruptIn, 0, ASE_NotPresent, ASE_NotPresent},
        {kControlInterfaceVersion, 0, ASE_OK, 4},
        {kControlModeBufferSize, 1, ASE_OK, 128},
        {kControlModeBufferSize, 2, ASE_OK, 192},
        {kControlModeBufferSize, 3, ASE_OK, 256},
        {kControlModeBufferSize, 4, ASE_OK, 512},
        {kControlModeBufferSize, 0, ASE_InvalidParameter, kUntouched},
        {kControlModeBufferSize, 5, ASE_InvalidParameter, kUntouched},
        {kControlSetPerformanceMode, 0, ASE_InvalidParameter, kUntouched},
        {kControlGetTotalLatency, 0, ASE_OK, 953},
    };
    for (const Case& c : cases) {
        ControlRecord record = controlRecord(c.command, c.argument);
        EXPECT_EQ(asio->future(kAsioControlRecord, &record), c.answer) << c.command << " " << c.argument;
        EXPECT_EQ(record.result, c.result) << c.command << " " << c.argument;
        // The two look-ups fail here, yet their first payload byte is no longer the 0xA5 of the
        // fill, so a caller does not find its old bytes there after an error.
        if (c.command == kControlDeviceInfoAt || c.command == kControlCurrentDeviceInfo)
            EXPECT_EQ(record.payload[0], 0) << "the payload is cleared before the look-up";
    }

    // 176.4 kHz and above need twice the frames per mode.
    driver.settingsCopy().config.rate = 192000;
    // Mode 1 gave 128 in the table; at 192000 it gives 2 * 128 = 256.
    ControlRecord size = controlRecord(kControlModeBufferSize, 1);
    ASSERT_EQ(asio->future(kAsioControlRecord, &size), ASE_OK);
    EXPECT_EQ(size.result, 256);

    ControlRecord latency = controlRecord(kControlSetTotalLatency, 3072);
    ASSERT_EQ(asio->future(kAsioControlRecord, &latency), ASE_OK);
    // A second, freshly filled record reads the latency back, so 3072 must come from the driver,
    // where the table still found 953.
    ControlRecord read = controlRecord(kControlGetTotalLatency);
    ASSERT_EQ(asio->future(kAsioControlRecord, &read), ASE_OK);
    EXPECT_EQ(read.result, 3072);

    ControlRecord values = controlRecord(kControlStoreValues);
    // All bytes of a value differ, so a lost half or a changed byte order would show; the two
    // values share no byte, so a swap would too.
    values.value0 = 0x0102030405060708;
    values.value1 = 0x1112131415161718;
    ASSERT_EQ(asio->future(kAsioControlRecord, &values), ASE_OK);
    EXPECT_EQ(values.result, 0);
    EXPECT_EQ(driver.storedValue(0), 0x0102030405060708u);
    EXPECT_EQ(driver.storedValue(1), 0x1112131415161718u);
    asio->disposeBuffers();
    EXPECT_EQ(driver.storedValue(0), 0u) << "disposing forgets them";

    ControlRecord guid = controlRecord(kControlInterfaceGuid);
    ASSERT_EQ(asio->future(kAsioControlRecord, &guid), ASE_OK);
    EXPECT_EQ(std::memcmp(guid.payload, &HVDeviceInterfaceGuid(), 16), 0);
    EXPECT_EQ(guid.payload[16], 0xA5) << "only the 16 bytes of the class";
}

// The performance mode without a device lives under the driver's Parameters key.
TEST_F(AsioDriverTest, PerformanceModeCommandWritesTheModeAndRemembersIt) {
    const uint32_t before = driver.deviceManager()->readPerformanceMode();
    // Picks a mode other than the stored one, so the write is visible: 1 becomes 2, and 2, 3 or 4
    // becomes 1.
    const int32_t other = before == 1 ? 2 : 1;
    ControlRecord record = controlRecord(kControlSetPerformanceMode, other);
    ASSERT_EQ(asio->future(kAsioControlRecord, &record), ASE_OK);
    EXPECT_EQ(driver.deviceManager()->readPerformanceMode(), static_cast<uint32_t>(other));
    // Starting value and default are both 0, which is neither mode the test writes, so a 1 or 2
    // can only have come from the registry.
    uint32_t remembered = 0;
    EXPECT_TRUE(driver.registry().readDword("PerformanceMode", remembered, 0));
    EXPECT_EQ(remembered, static_cast<uint32_t>(other));
    EXPECT_FALSE(driver.resetPending()) << "nothing ran, so nothing stopped";
}

TEST(AsioDriverReferences, CountsNeverReportBelowOneAndTheLastReleaseDeletes) {
    // On the heap, since the last Release() deletes the object; `asio` must not be used after it.
    auto* driver = new HVAsioDriver();
    IASIO* asio = driver;
    // A non-null junk pointer, to show that a refused QueryInterface() clears the caller's
    // pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(asio->QueryInterface(GUID{}, &object), -1);
    EXPECT_EQ(object, nullptr);
    // The first AddRef() answers 1, so the refused query took no reference. Three AddRef() calls
    // are then matched by three Release() calls, the last of which answers 0.
    EXPECT_EQ(asio->AddRef(), 1u);
    EXPECT_EQ(asio->AddRef(), 2u);
    EXPECT_EQ(asio->AddRef(), 3u);
    EXPECT_EQ(asio->Release(), 2u);
    EXPECT_EQ(asio->Release(), 1u);
    EXPECT_EQ(asio->Release(), 0u); // deleted: ASan reports a leak or a double delete otherwise
}

} // namespace
