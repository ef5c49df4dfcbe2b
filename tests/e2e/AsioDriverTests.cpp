// The driver object through its IASIO slots over the real driver and virtual units: control records
// that list, describe and select units and switch the performance mode, the channel descriptions,
// and what a reset request does to a running stream.
#include "ClientSupport.h"

#include "device/HVAsioDriver.h"
#include "device/HVDeviceManager.h"
#include "device/HVWinDevice.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace clienttest {
namespace {

// Fixture that plays the host: it reaches the driver object inside an initialised client and makes
// its calls on the client thread through call(). The accessors dereference client.state, so they
// need oc_init first.
class AsioDriverWithUnit : public ClientTest {
protected:
    HVAsioDriver& driver() { return *client.state->driver; }
    // The same object as driver(), seen through its interface, so that calls go through the IASIO
    // slots.
    IASIO* asio() { return client.state->driver; }
    HVWinDevice* current() { return driver().deviceManager()->currentDevice(); }

    // Sends a control record on the client thread; the answer, with the record as it came back.
    ASIOError control(int32_t command, int32_t argument, ControlRecord& record) {
        // Clearing the whole record first means that any result or payload found afterwards was
        // written by this call and not left from an earlier one.
        std::memset(&record, 0, sizeof record);
        record.size = ControlRecord::kSize;
        record.command = command;
        record.argument = argument;
        return call([&] { return asio()->future(kAsioControlRecord, &record); });
    }

    // The host's side: buffers for every channel and a record of its messages.
    ASIOError createBuffers() {
        int32_t inputs = 0, outputs = 0, minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        call([&] { driver().getChannels(inputs, outputs); });
        call([&] { driver().getBufferSize(minimum, maximum, preferred, granularity); });
        count = 0;
        // Inputs come first, then outputs, each numbered from 0 within its direction. Together
        // they must fit the 64 entries of infos.
        for (int32_t i = 0; i < inputs; ++i)
            infos[count++] = {ASIOTrue, i, {}};
        for (int32_t i = 0; i < outputs; ++i)
            infos[count++] = {ASIOFalse, i, {}};
        // Only the message callback is set; the fixture goes along as the user pointer, which
        // onMessage casts back.
        callbacks = {this, nullptr, nullptr, &AsioDriverWithUnit::onMessage, nullptr};
        return call([&] { return driver().createStreamBuffers(infos, count, preferred, &callbacks); });
    }
    static int64_t onMessage(void* user, int32_t selector, int32_t, void*, double*) {
        static_cast<AsioDriverWithUnit*>(user)->messages.push_back(selector);
        // Only the latency change is answered with 1. A reset request gets 0 and is merely
        // recorded, leaving the test to decide when the buffers are made anew.
        return selector == kAsioLatenciesChanged ? 1 : 0;
    }

    ASIOBufferInfo infos[64];
    int32_t count = 0;
    // A member and not a local, because messages arrive through it long after createBuffers has
    // returned.
    HostCallbacks callbacks{};
    std::vector<int32_t> messages; // written on the client thread, read after call() returns
};

TEST_F(AsioDriverWithUnit, ControlRecordsListDescribeAndSelectTheUnits) {
    plug(makeUnit(nullptr));
    plug(makeUnit("DR000000002"));
    ASSERT_TRUE(call([&] { return oc_init(&client); }));
    ControlRecord record;
    ASSERT_EQ(control(kControlDeviceCount, 0, record), ASE_SUCCESS);
    ASSERT_EQ(record.result, 2);

    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(control(kControlDeviceInfoAt, i, record), ASE_SUCCESS);
        ControlDeviceInfo info, expected;
        std::memcpy(&info, record.payload, sizeof info);
        // The same unit described by the client API serves as the reference for the record's
        // payload.
        call([&] { oc_getDevice(&client, i)->getDeviceInfo(expected); });
        EXPECT_EQ(info.deviceId, expected.deviceId);
        EXPECT_EQ(info.vendorId, 0x133E);
        EXPECT_EQ(info.productId, 0x0815);
        EXPECT_STREQ(info.product, expected.product);
        EXPECT_STREQ(info.serial, expected.serial);
    }
    ControlDeviceInfo second;
    // The record still holds the answer of the last pass, index 1, so this is the second unit.
    std::memcpy(&second, record.payload, sizeof second);
    EXPECT_STREQ(second.serial, "DR000000002");
    // Two units have indexes 0 and 1: one value just past the end and one below the start.
    for (int32_t index : {2, -1}) {
        std::memset(record.payload, 0x77, sizeof record.payload);
        EXPECT_EQ(control(kControlDeviceInfoAt, index, record), ASE_InvalidParameter) << index;
    }
    // oc_init lists the units without selecting one, so there is no current device to describe
    // yet.
    EXPECT_EQ(control(kControlCurrentDeviceInfo, 0, record), ASE_NotPresent) << "none selected yet";

    // Selecting by id makes it current and tells the driver object its texts.
    ASSERT_EQ(control(kControlSelectDevice, static_cast<int32_t>(second.deviceId), record), ASE_SUCCESS);
    EXPECT_EQ(record.result, 0);
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->getDeviceId(), second.deviceId);
    ASSERT_EQ(control(kControlCurrentDeviceInfo, 0, record), ASE_SUCCESS);
    ControlDeviceInfo now;
    std::memcpy(&now, record.payload, sizeof now);
    EXPECT_EQ(now.deviceId, second.deviceId);
    HVString product;
    EXPECT_TRUE(driver().registry().readText("LastProduct", product, ""));
    EXPECT_STREQ(product.text(), second.product);

    // A refusal shows twice, as the call's return value and in the record's result, and both must
    // agree.
    EXPECT_EQ(control(kControlSelectDevice, 12345, record), ASE_InvalidParameter);
    EXPECT_EQ(record.result, ASE_InvalidParameter);
    EXPECT_EQ(current()->getDeviceId(), second.deviceId) << "an unknown id leaves the selection";

    // The unit has no interrupt IN pipe: the read fails, and says so in both places.
    record.data = 0x55;
    const ASIOError interrupt = control(kControlReadInterruptIn, 0, record);
    EXPECT_EQ(interrupt, ASE_HWMalfunction);
    EXPECT_EQ(record.result, interrupt);
    EXPECT_EQ(record.data, 0);
    EXPECT_EQ(call([&] { return asio()->future(kAsioCanInputMonitor, nullptr); }), ASE_NotPresent)
        << "the unit has no monitoring switch";

    // While streaming the selection stays.
    ASSERT_EQ(createBuffers(), ASE_OK);
    ASSERT_EQ(call([&] { return asio()->start(); }), ASE_OK);
    // Reading another unit's description is still allowed while the stream runs; only selecting it
    // is refused.
    ASSERT_EQ(control(kControlDeviceInfoAt, 0, record), ASE_SUCCESS);
    ControlDeviceInfo first;
    std::memcpy(&first, record.payload, sizeof first);
    EXPECT_EQ(control(kControlSelectDevice, static_cast<int32_t>(first.deviceId), record), ASE_InvalidMode);
    EXPECT_EQ(record.result, ASE_InvalidMode);
    EXPECT_EQ(current()->getDeviceId(), second.deviceId);
    call([&] { asio()->stop(); });
    call([&] { asio()->disposeBuffers(); });
    call([&] { oc_term(&client); });
}

TEST_F(AsioDriverWithUnit, ChannelInfoFollowsTheUnitsChannels) {
    plug(makeUnit(nullptr));
    ASSERT_TRUE(call([&] { return oc_init(&client); }));
    ASSERT_TRUE(call([&] { return oc_open(&client, oc_getDevice(&client, 0)); }));
    ASSERT_TRUE(call([&] { return oc_openStream(&client); }));
    ASIOLong inputs = 0, outputs = 0;
    ASSERT_EQ(call([&] { return asio()->getChannels(&inputs, &outputs); }), ASE_OK);
    DeviceSettingsHeader settings;
    ASSERT_TRUE(call([&] { return current()->getStreamSettings(settings); }));
    // An odd channel count is rounded up to the next even one: 5 input channels are reported as 6,
    // and 6 stay 6.
    EXPECT_EQ(inputs, settings.config.inChannels + (settings.config.inChannels & 1));
    ASSERT_GT(inputs, 2);
    // Buffers for every channel come first, since isActive is expected to be true for each channel
    // described below.
    ASSERT_EQ(createBuffers(), ASE_OK);
    struct Case {
        ASIOBool input;
        ASIOLong channel;
        ASIOError answer;
        std::string name;
    };
    // The last valid index and the one after it, for both directions. Names count from 1 while
    // indexes count from 0: with 6 inputs, index 5 is "In 6" and index 6 is refused.
    const Case cases[] = {
        {ASIOTrue, inputs - 1, ASE_OK, "In " + std::to_string(inputs)},
        {ASIOTrue, inputs, ASE_InvalidParameter, ""},
        {ASIOFalse, outputs - 1, ASE_OK, "Out " + std::to_string(outputs)},
        {ASIOFalse, outputs, ASE_InvalidParameter, ""},
    };
    for (const Case& c : cases) {
        ASIOChannelInfo info{};
        // The direction and channel are the question and are filled in before the call; the
        // remaining fields are its answer.
        info.isInput = c.input;
        info.channel = c.channel;
        ASSERT_EQ(call([&] { return asio()->getChannelInfo(&info); }), c.answer) << c.name;
        if (c.answer != ASE_OK) continue;
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.isActive, ASIOTrue);
    }
    call([&] { asio()->disposeBuffers(); });
    call([&] { oc_term(&client); });
}

// A new performance mode stops a running stream and asks the host to recreate its buffers, at the
// size the mode now gives; start is refused until it has.
TEST_F(AsioDriverWithUnit, APerformanceModeChangeStopsTheStreamAndAsksForNewBuffers) {
    plug(makeUnit(nullptr));
    ASSERT_TRUE(call([&] { return oc_init(&client); }));
    ASSERT_TRUE(call([&] { return oc_open(&client, oc_getDevice(&client, 0)); }));
    ASSERT_TRUE(call([&] { return oc_openStream(&client); }));
    // The unit starts in mode 3, so the later switch to mode 1 is a real change.
    ASSERT_EQ(call([&] { return current()->getPerformanceMode(); }), 3u);
    ASSERT_EQ(createBuffers(), ASE_OK);
    ASSERT_EQ(call([&] { return asio()->start(); }), ASE_OK);
    run(200ms);

    ControlRecord record;
    // This only asks which buffer size mode 1 would give; the mode itself is switched further
    // down.
    ASSERT_EQ(control(kControlModeBufferSize, 1, record), ASE_OK);
    const int32_t modeOneSize = record.result;
    EXPECT_EQ(modeOneSize, 128);
    // Drops what buffer creation and the start may have reported, so that the count below covers
    // the mode change alone.
    messages.clear();
    ASSERT_EQ(control(kControlSetPerformanceMode, 1, record), ASE_OK);
    EXPECT_FALSE(driver().isStarted());
    EXPECT_EQ(call([&] { return current()->getPerformanceMode(); }), 1u);
    uint32_t remembered = 0;
    // The chosen mode is also kept in the registry, not just in the running device.
    EXPECT_TRUE(driver().registry().readDword("PerformanceMode", remembered, 0));
    EXPECT_EQ(remembered, 1u);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), kAsioResetRequest), 1);
    EXPECT_TRUE(driver().resetPending());
    // While the reset is pending the old buffers no longer match the mode, so start is turned down
    // instead of streaming with them.
    EXPECT_EQ(call([&] { return asio()->start(); }), ASE_NotPresent);

    // The same mode again changes nothing.
    messages.clear();
    ASSERT_EQ(control(kControlSetPerformanceMode, 1, record), ASE_OK);
    // Setting the mode already in force must not ask for another reset, or a host that answers
    // each request could go round in circles.
    EXPECT_TRUE(messages.empty());

    // The host asks the size again, recreates its buffers and may start.
    ASIOLong minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(call([&] { return asio()->getBufferSize(&minimum, &maximum, &preferred, &granularity); }), ASE_OK);
    DeviceSettingsHeader settings;
    ASSERT_TRUE(call([&] { return current()->getStreamSettings(settings); }));
    // The preferred size is compared with what the unit's settings report, so the host's new
    // buffers and the device agree on the block length.
    EXPECT_EQ(preferred, static_cast<ASIOLong>(settings.bufferSize)) << "the size the unit now runs";
    // Recreating the buffers is what clears the pending reset; the host makes no disposeBuffers
    // call in between.
    ASSERT_EQ(createBuffers(), ASE_OK);
    EXPECT_FALSE(driver().resetPending());
    ASSERT_EQ(call([&] { return asio()->start(); }), ASE_OK);
    run(200ms);
    call([&] { asio()->stop(); });
    call([&] { asio()->disposeBuffers(); });
    call([&] { oc_term(&client); });
}

} // namespace
} // namespace clienttest
