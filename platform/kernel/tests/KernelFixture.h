// Every kernel test runs on the virtual clock and ends with the kernel stopped and no pool
// memory left behind.
#pragma once

#include "TestDrivers.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Wdm.h"

#include <gtest/gtest.h>

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override { platform::kernel::clearDebugLog(); }
    void TearDown() override {
        platform::kernel::shutdown();
        testdrivers::unregisterAll();
        EXPECT_EQ(platform::kernel::outstandingAllocations(), 0) << "pool blocks leaked";
    }
    // Starts the kernel with the test bus and function driver.
    void startWithTestDrivers() {
        testdrivers::registerAll();
        ASSERT_TRUE(platform::kernel::start());
    }
    void settle() { ASSERT_TRUE(clock_.clock().settle()); }

    platform::Clock::VirtualScope clock_;
};

// Below the lowest address a process may map (vm.mmap_min_addr): never mapped, whatever other
// threads allocate meanwhile.
inline void* const kUnmapped = reinterpret_cast<void*>(0xE000);

inline LARGE_INTEGER relativeMs(LONGLONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10000;
    return t;
}
