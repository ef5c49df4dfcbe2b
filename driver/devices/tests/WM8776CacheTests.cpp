// The WM8776 register cache: restored from the registry and the device defaults at configuration,
// read and written through the two property commands, each write sent and kept.
#include "driver/core/Registry.h"
#include "driver/devices/WM8776Cache.h"
#include "driver/devices/tests/SimPort.h"
#include "sim/VendorDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr const char16_t* kServiceKey = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\ORVIXUSB";
// The codec index in a command counts from 0 while the key suffix counts from 1: codec 0 keeps its
// values under WM8776_1, codec 1 under WM8776_2. The cache is given only the service key, and the
// tests read these subkeys to see what it stored.
constexpr const char16_t* kCodec0Key = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\ORVIXUSB\\WM8776_1";
constexpr const char16_t* kCodec1Key = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\ORVIXUSB\\WM8776_2";

// Packs three 16-bit fields at payload offsets 0, 2 and 4. The block is zeroed first, so the two
// bytes after the value are 0; a read leaves the value at 0.
PropertyCommand command(uint32_t code, uint16_t codec, uint16_t reg, uint16_t value = 0) {
    PropertyCommand c{};
    c.command = code;
    std::memcpy(c.payload, &codec, 2);
    std::memcpy(c.payload + 2, &reg, 2);
    std::memcpy(c.payload + 4, &value, 2);
    return c;
}

// The answer is 32 bits wide and starts at offset 4, over the 16-bit value that was passed in, so
// a command must be read after the call to see the result.
uint32_t valueOf(const PropertyCommand& c) {
    uint32_t v;
    std::memcpy(&v, c.payload + 4, 4);
    return v;
}

struct Codecs : ::testing::Test {
    Codecs() {
        sim::VendorConfig c;
        device = std::make_shared<sim::VendorDevice>(c);
        port = std::make_unique<SimPort>(device);
        cache.attach(port.get(), kServiceKey);
    }
    void configure(int32_t count = 2) {
        // load takes the count by reference and may lower it, hence a local copy.
        int32_t n = count;
        cache.load(n, id);
    }
    // Members are destroyed in reverse order, so the cache, which was given a raw pointer to the
    // port, goes before the port.
    std::shared_ptr<sim::VendorDevice> device;
    std::unique_ptr<SimPort> port;
    WM8776Cache cache;
    const DeviceIdentity id{0x0A4A, 0x5B01, 0x0100};
};

TEST_F(Codecs, DefaultsAreSentOnceAndKept) {
    configure();
    // A codec word carries the register above a 9-bit value: 7 << 9 | 144 is 3584 + 144 = 3728.
    // The two codecs' defaults differ only in register 21, 1 against 4.
    EXPECT_EQ(device->codecWords(0x0102), (std::vector<uint16_t>{7 << 9 | 144, 21 << 9 | 1, 22 << 9 | 1}));
    EXPECT_EQ(device->codecWords(0x0106), (std::vector<uint16_t>{7 << 9 | 144, 21 << 9 | 4, 22 << 9 | 1}));
    EXPECT_EQ(registryGetLong(kCodec0Key, u"7", 0), 144u);
    EXPECT_EQ(registryGetLong(kCodec1Key, u"21", 0), 4u);
    PropertyCommand get = command(38, 1, 21);
    EXPECT_EQ(cache.get(get), STATUS_SUCCESS);
    EXPECT_EQ(valueOf(get), 4u);
    // Only 7, 21 and 22 have defaults, so their neighbours are refused while the registry names no
    // others.
    for (uint16_t reg : {0, 6, 8, 20, 23}) {
        PropertyCommand other = command(38, 0, reg);
        EXPECT_EQ(cache.get(other), STATUS_INVALID_PARAMETER) << reg << " is not loaded";
    }
}

TEST_F(Codecs, RegistryValuesComeFirst) {
    registrySetLong(kCodec0Key, u"7", 100);
    // Register 3 has no default and is loaded only because the registry holds it; 0x1FF (511) is
    // the largest 9-bit value.
    registrySetLong(kCodec0Key, u"3", 0x1FF);
    registrySetLong(kCodec1Key, u"22", 600); // no register holds it: as if absent
    configure();
    PropertyCommand get = command(38, 0, 7);
    ASSERT_EQ(cache.get(get), STATUS_SUCCESS);
    EXPECT_EQ(valueOf(get), 100u);
    get = command(38, 0, 3);
    ASSERT_EQ(cache.get(get), STATUS_SUCCESS);
    EXPECT_EQ(valueOf(get), 0x1FFu);
    get = command(38, 1, 22);
    ASSERT_EQ(cache.get(get), STATUS_SUCCESS);
    EXPECT_EQ(valueOf(get), 1u) << "the default";
    // The default also replaces the unusable 600 in the registry.
    EXPECT_EQ(registryGetLong(kCodec1Key, u"22", 0), 1u);
    const auto words = device->codecWords(0x0102);
    // The stored value takes the default's place before anything is sent, so 144 never reaches the
    // codec, not even briefly.
    EXPECT_EQ(std::count(words.begin(), words.end(), 7 << 9 | 100), 1);
    EXPECT_EQ(std::count(words.begin(), words.end(), 7 << 9 | 144), 0);
}

TEST_F(Codecs, PropertyCommandsCheckBeforeAnyRequest) {
    configure();
    // Configuration itself sends words, which would spoil the checks for an empty request list.
    device->clearRequests();
    struct Case {
        uint32_t code;
        uint16_t codec, reg, value;
        NTSTATUS status;
    };
    const Case cases[] = {
        {39, 1, 5, 10, STATUS_INVALID_PARAMETER}, // never loaded
        {39, 2, 7, 10, STATUS_INVALID_PARAMETER}, // no third codec
        {39, 0, 24, 10, STATUS_INVALID_PARAMETER},
        {38, 0xFFFF, 7, 0, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        PropertyCommand cmd = command(c.code, c.codec, c.reg, c.value);
        bool taken = true;
        EXPECT_EQ(c.code == 38 ? cache.get(cmd) : cache.set(cmd, taken), c.status) << c.codec << "/" << c.reg;
    }
    EXPECT_TRUE(device->requests().empty());
    // A value beyond 9 bits is not sent and not kept; the old value answers, with success.
    PropertyCommand big = command(39, 0, 7, 600);
    // Starts as true so that the false below must come from set itself.
    bool taken = true;
    EXPECT_EQ(cache.set(big, taken), STATUS_SUCCESS);
    EXPECT_FALSE(taken);
    EXPECT_EQ(valueOf(big), 144u);
    EXPECT_TRUE(device->requests().empty());
    // A good one is sent, kept and stored.
    PropertyCommand set = command(39, 1, 7, 200);
    EXPECT_EQ(cache.set(set, taken), STATUS_SUCCESS);
    EXPECT_TRUE(taken);
    EXPECT_EQ(valueOf(set), 200u);
    EXPECT_EQ(device->codecWords(0x0106).back(), 7 << 9 | 200);
    EXPECT_EQ(registryGetLong(kCodec1Key, u"7", 0), 200u);
    // The next configuration restores it.
    device->clearRequests();
    // 200 now comes back from the registry in place of the default 144.
    configure();
    PropertyCommand get = command(38, 1, 7);
    ASSERT_EQ(cache.get(get), STATUS_SUCCESS);
    EXPECT_EQ(valueOf(get), 200u);
}

TEST_F(Codecs, DevicesWithoutCodecsHaveNone) {
    WM8776Cache none;
    none.attach(port.get(), kServiceKey);
    int32_t count = 0;
    none.load(count, DeviceIdentity{0x133E, 0x0815, 0});
    PropertyCommand get = command(38, 0, 7), set = command(39, 0, 7, 1);
    bool taken = false;
    EXPECT_EQ(none.get(get), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(none.set(set, taken), STATUS_INVALID_PARAMETER);
    // Checked before the second load, which is for a device with codecs.
    EXPECT_TRUE(device->requests().empty());
    int32_t many = 5;
    none.load(many, id);
    EXPECT_EQ(many, 2) << "capped";
}

} // namespace
