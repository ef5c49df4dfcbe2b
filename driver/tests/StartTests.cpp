// The driver starts the virtual synthesizer: descriptors, configuration and rate, the interface that
// SetupDi finds, the child devices, the configuration results in the registry, and the file kinds.
#include "DriverFixture.h"

#include <cstdlib>
#include <cstring>

namespace drivertest {
namespace {

using platform::usb::Speed;

// Each test of this suite runs once per speed in the instantiation below, so a failure at one
// speed is reported apart from the other.
class Start : public DriverTest, public ::testing::WithParamInterface<Speed> {};

TEST_P(Start, ConfiguresTheUnitAndOffersTheInterface) {
    // The unit the setting names, as a user's machine starts it.
    platform::Machine::shutdown();
    // The variable has to be set between shutdown() and get(), so that the machine get() brings up
    // sees it. It applies to the whole process, so it is removed again right after, before it can
    // reach the machines of later tests.
    setenv("ORVIX_UNITS", GetParam() == Speed::High ? "nx:speed=high" : "nx:speed=full", 1);
    platform::Machine::get();
    unsetenv("ORVIX_UNITS");
    run(200ms);
    auto& bus = platform::Machine::get().bus();
    ASSERT_EQ(bus.devices().size(), 1u);
    auto unit = std::dynamic_pointer_cast<sim::Synthesizer>(bus.device(bus.devices().front()));
    ASSERT_NE(unit, nullptr);
    // The configuration value and the rate are read from the model, not from the driver, so they
    // show that the requests reached the unit.
    EXPECT_EQ(unit->configurationValue(), 1);
    EXPECT_EQ(unit->sampleRate(), 44100u);
    ASSERT_EQ(interfacePaths().size(), 1u);
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    EXPECT_TRUE(kd->isReady());
    EXPECT_EQ(kd->mpDevice->isUSB2Device(), GetParam() == Speed::High);

    // Both values start at 1, so the zeros expected below can only come from the registry.
    DWORD result = 1, usbd = 1;
    ASSERT_TRUE(readServiceValue("LAST_CONFIG_RESULT", result));
    ASSERT_TRUE(readServiceValue("LAST_CONFIG_RESULT_USBD", usbd));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(usbd, 0u);

    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DeviceSettingsHeader settings{};
    EXPECT_EQ(request(h, HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings),
              (Outcome{STATUS_SUCCESS, sizeof settings}));
    // The configuration is copied out of the raw answer at byte 24 instead of through the header's
    // fields. This pins the layout that a client sees: a field added before the configuration
    // would shift all six numbers and fail here.
    int32_t config[6];
    std::memcpy(config, reinterpret_cast<uint8_t*>(&settings) + 24, sizeof config);
    EXPECT_EQ(std::vector<int32_t>(config, config + 6), (std::vector<int32_t>{44100, 6, 2, 16, 16, 0}));

    // Both children, MIDI first, reported under the unit; the MIDI child named by its interface.
    ASSERT_NE(kd->mpMidiChild, nullptr);
    ASSERT_NE(kd->mpMmeChild, nullptr);
    EXPECT_EQ(std::u16string(kd->mpMidiChild->mHardwareId), u"USB\\VID_133E&PID_0815&MI_01");
    EXPECT_EQ(std::u16string(kd->mpMmeChild->mHardwareId), u"MEDIA\\OQXAUDIOADAPTER");
    EXPECT_EQ(childrenOf(kd->mpPhysicalDeviceObject).size(), 2u);
    EXPECT_TRUE(kd->mpMidiChild->mbReported && kd->mpMmeChild->mbReported);
}

INSTANTIATE_TEST_SUITE_P(Speeds, Start, ::testing::Values(Speed::Full, Speed::High));

TEST_F(DriverTest, EachFileKindOpensByItsExactName) {
    plug(makeUnit());
    struct Case {
        const char* suffix;
        DWORD error; // 0: opens
    };
    // The order of the cases matters. The handles stay open through the whole loop, so the second
    // \IO_SINGLE_INSTANCE meets the first one still open and is refused.
    const Case cases[] = {
        {"", 0},
        {"\\IO_ASIO", 0},
        {"\\IO_SINGLE_INSTANCE", 0},
        {"\\CONTROL", 0},
        {"\\FW_UPDATE", 0},
        {"\\IO_SINGLE_INSTANCE", ERROR_INVALID_PARAMETER}, // one per device
        {"\\io_asio", ERROR_INVALID_PARAMETER},            // names compare with their case
        {"\\IO_ASIO\\", ERROR_INVALID_PARAMETER},          // and as a whole
        {"\\OTHER", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        HANDLE h = open(c.suffix);
        if (c.error == 0) {
            EXPECT_NE(h, INVALID_HANDLE_VALUE) << c.suffix;
        } else {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.suffix;
            // lastError belongs to the most recent open(), so it has to be checked before the next
            // case runs.
            EXPECT_EQ(lastError, c.error) << c.suffix;
        }
    }
    // Five of the nine opens succeed, yet the count is 2: not every file kind adds to it.
    EXPECT_EQ(functionDevice()->mpDevice->getFileCount(), 2u);
}

TEST_F(DriverTest, OpensBeyondTheSlotsFailUntilOneCloses) {
    plug(makeUnit());
    struct Case {
        const char* suffix;
        int slots;
    };
    // Each kind has its own limit. With 16 plain files the 17th open fails, with 4 control files
    // the 5th. The first round closes all it opened, so the second starts with free slots.
    for (const Case c : {Case{"", 16}, Case{"\\CONTROL", 4}}) {
        std::vector<HANDLE> open_;
        for (int i = 0; i < c.slots; ++i) {
            open_.push_back(open(c.suffix));
            ASSERT_NE(open_.back(), INVALID_HANDLE_VALUE) << c.suffix << " " << i;
        }
        EXPECT_EQ(open(c.suffix), INVALID_HANDLE_VALUE) << c.suffix;
        EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        // The second handle is closed rather than the last, so the next open has to find a free
        // slot between used ones.
        close(open_[1]);
        HANDLE again = open(c.suffix);
        EXPECT_NE(again, INVALID_HANDLE_VALUE) << c.suffix;
        // open_[1] is already closed and must not be closed twice; its successor is held in
        // `again`.
        for (HANDLE h : open_)
            if (h != open_[1]) close(h);
        close(again);
    }
    HVKernelDevice* kd = functionDevice();
    // After both rounds the counters must be back where they began. An open that failed but kept
    // its slot or its I/O reference would show here.
    EXPECT_EQ(kd->mSharedFileCount, 0);
    EXPECT_EQ(kd->mpDevice->controlFileCount(), 0u);
    EXPECT_EQ(kd->getIoCount(), 1) << "only the base reference is left";
}

TEST_F(DriverTest, HaltedUnitOpensOnlyForTheFirmwareUpdater) {
    auto unit = makeUnit();
    plug(unit);
    // This handle is opened before the halt because no plain open succeeds afterwards. It also
    // carries the second halt request at the end.
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(request(h, HVIOCTL_HALT_DEVICE, nullptr, 0), (Outcome{STATUS_SUCCESS, 0}));
    EXPECT_EQ(unit->configurationValue(), 0) << "unconfigured";
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "STATUS_DELETE_PENDING";
    EXPECT_NE(open("\\FW_UPDATE"), INVALID_HANDLE_VALUE);
    // Halting works once per start: a second halt changes nothing.
    EXPECT_EQ(request(h, HVIOCTL_HALT_DEVICE, nullptr, 0), (Outcome{STATUS_SUCCESS, 0}));
}

TEST_F(DriverTest, RefusedConfigurationIsRecordedAndFallsBackToTheDefaults) {
    auto unit = makeUnit();
    const auto id = plug(unit);
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The fault is injected after plug(), so the start has already configured the unit and it is
    // the client's change of configuration that gets refused.
    platform::usb::Fault fault;
    fault.kind = platform::usb::Fault::Kind::NoBandwidth;
    platform::Machine::get().bus().injectFault(id, fault);
    CurrentConfig wanted{48000, 6, 2, 16, 16, 0};
    // The outcome is left unchecked on purpose: this test is about what the registry records and
    // which configuration is in force afterwards.
    request(h, HVIOCTL_SET_CURRENT_CONFIG, &wanted, sizeof wanted);
    DWORD result = 0, usbd = 0;
    ASSERT_TRUE(readServiceValue("LAST_CONFIG_RESULT", result));
    ASSERT_TRUE(readServiceValue("LAST_CONFIG_RESULT_USBD", usbd));
    EXPECT_EQ(result, static_cast<DWORD>(STATUS_INSUFFICIENT_RESOURCES));
    EXPECT_EQ(usbd, 0x80000700u);
    DeviceSettingsHeader settings{};
    request(h, HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings);
    // The refused configuration differs from the default only in its rate, 48000 against 44100.
    // The rate is therefore the check that tells the fallback from the wanted configuration; six
    // inputs would fit both.
    EXPECT_EQ(settings.config.rate, 44100) << "the default configuration again";
    EXPECT_EQ(settings.config.inChannels, 6);
}

} // namespace
} // namespace drivertest
