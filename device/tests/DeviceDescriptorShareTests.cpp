/*
 * Tests the pool that hands out shared copies of device descriptors. Requests with equal bytes get
 * the same copy, and one differing byte, early or late in the structure, gets a separate one. The
 * count of held copies follows the holders, so a copy lasts until its last holder lets go.
 */
#include "device/DeviceDescriptorShare.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

std::unique_ptr<DeviceDescriptorInfo> summary(uint16_t product, uint8_t lastByte) {
    auto d = std::make_unique<DeviceDescriptorInfo>();
    d->vendorId = 0x133E;
    d->productId = product;
    // A difference past the first pages counts too.
    reinterpret_cast<uint8_t*>(d.get())[sizeof(DeviceDescriptorInfo) - 1] = lastByte;
    return d;
}

TEST(DeviceDescriptorShare, EqualBytesShareOneCopyAndADifferenceAnywhereKeepsItsOwn) {
    // The count is static and shared by the whole process, so the checks use differences from this
    // start value.
    const size_t before = DeviceDescriptorShare::heldCopies();
    auto read = summary(0x0815, 0);
    auto first = DeviceDescriptorShare::share(*read);
    ASSERT_NE(first.get(), read.get()) << "a copy, not the scratch read";
    auto same = DeviceDescriptorShare::share(*summary(0x0815, 0));
    auto otherProduct = DeviceDescriptorShare::share(*summary(0x0816, 0));
    auto otherTail = DeviceDescriptorShare::share(*summary(0x0815, 1));
    EXPECT_EQ(first, same);
    EXPECT_NE(first, otherProduct);
    EXPECT_NE(first, otherTail);
    EXPECT_EQ(otherTail->productId, 0x0815);
    // Four requests give three copies, since the first two have equal bytes.
    EXPECT_EQ(DeviceDescriptorShare::heldCopies(), before + 3);

    // The first holder going leaves the copy to the other; the last one takes it along.
    first.reset();
    EXPECT_EQ(same->productId, 0x0815);
    EXPECT_EQ(DeviceDescriptorShare::heldCopies(), before + 3);
    same.reset();
    EXPECT_EQ(DeviceDescriptorShare::heldCopies(), before + 2);
    auto again = DeviceDescriptorShare::share(*summary(0x0815, 0));
    EXPECT_EQ(again->productId, 0x0815);
    EXPECT_EQ(DeviceDescriptorShare::heldCopies(), before + 3);
}

} // namespace
