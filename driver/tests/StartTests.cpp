// The driver starts the virtual synthesizer: descriptors, configuration, rate, interface, children.
#include "DriverFixture.h"

#include "platform/win32/Registry.h"

namespace drivertest {
namespace {

class Start : public DriverTest, public ::testing::WithParamInterface<platform::usb::Speed> {};

TEST_P(Start, ConfiguresTheUnitAndOffersTheInterface) {
    auto unit = makeUnit(GetParam());
    plug(unit);
    EXPECT_EQ(unit->configurationValue(), 1);
    EXPECT_EQ(unit->sampleRate(), 44100u);
    ASSERT_EQ(interfacePaths().size(), 1u);
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    EXPECT_TRUE(kd->isReady());
    EXPECT_EQ(kd->mbHighSpeed, GetParam() == platform::usb::Speed::High ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, Start, ::testing::Values(platform::usb::Speed::Full, platform::usb::Speed::High));

} // namespace
} // namespace drivertest
