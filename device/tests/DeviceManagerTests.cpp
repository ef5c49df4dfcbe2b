// The device manager's rules that need no unit: recognition by product text and release number,
// claims over a list, and the driver's last configuration result in the registry.
#include "device/LastConfigResult.h"
#include "device/OrvixDeviceManager.h"
#include "model/ModelDescriptor.h"
#include "platform/win32/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>

namespace {

TEST(DeviceManagerRecognition, ProductTextAndReleaseNumberPickTheModel) {
    struct Case {
        const char* product;
        uint16_t bcd;
        int model; // -1: not recognised
    };
    for (const Case& c : {Case{"Orvix NX", 0x0100, 0}, Case{"ORVIX NX", 0x0100, 0}, Case{"Orvix NX", 0x0300, 2},
                          Case{"ORVIX NX", 0x0300, 2}, Case{"Orvix NX Brio", 0x0100, 1},
                          Case{"Orvix NX Brio", 0x0300, -1}, Case{"Orvix NX ", 0x0100, -1},
                          Case{"Orvix NX", 0x0200, -1}, Case{"orvix nx", 0x0100, -1}, Case{"", 0x0100, -1}}) {
        const ModelDescriptor* row = OrvixDeviceManager::recogniseModel(c.product, c.bcd);
        if (c.model < 0)
            EXPECT_EQ(row, nullptr) << c.product << " " << c.bcd;
        else
            EXPECT_EQ(row, findModelDescriptor(c.model)) << c.product << " " << c.bcd;
    }
}

// A manager whose list is filled by hand through appendEntry, so the claim rules run without
// hardware.
class HandBuiltList : public OrvixDeviceManager {
public:
    DeviceListEntry* add(int32_t id, int model, const char* serial, const char* display,
                         int32_t status = DeviceListEntry::kReady) {
        auto* e = new DeviceListEntry{};
        // The id is the first key byte and the other bytes stay zero, so a test can rebuild a
        // unit's key from its id alone. Ids must stay below 256 to keep keys distinct.
        e->key[0] = static_cast<uint8_t>(id);
        e->deviceId = id;
        e->model = findModelDescriptor(model);
        std::snprintf(e->serialNumber, sizeof e->serialNumber, "%s", serial);
        std::snprintf(e->displayName, sizeof e->displayName, "%s", display);
        e->status = status;
        appendEntry(e);
        return e;
    }
};

// Each row searches with a serial number, a name, a model and a minimum status. Unit 5 is claimed
// at minimum 4 but not at 5, so its status is exactly 4. "Studio" gives unit 2 for model 0 and
// unit 3 for model 2, so the model decides between equal names. "Nobody" matches no name and falls
// back to unnamed unit 1, not to named unit 2.
TEST(DeviceManagerClaims, TheProgramsFormScoresSerialThenModelAndName) {
    HandBuiltList m;
    m.add(1, 0, "DD000000001", "");                                          // unnamed Plinth
    m.add(2, 0, "DD000000002", "Studio");                                    // named Plinth
    m.add(3, 2, "ED000000003", "Studio");                                    // NX2 of the same name
    m.add(4, 0, "DD000000004", "", DeviceListEntry::kRebuild);               // below every minimum
    m.add(5, 0, "DD000000005", "", DeviceListEntry::kIdentifiedInBootLoader); // in its boot loader
    struct Case {
        const char* serial;
        const char* name;
        int32_t model, minimum, expected; // 0: no claim
    };
    for (const Case& c : {Case{"DD000000005", "", -1, 4, 5}, Case{"DD000000005", "", -1, 5, 0},
                          Case{"DD000000004", "", -1, 3, 0}, Case{"", "Studio", 0, 3, 2},
                          Case{"", "Studio", 2, 3, 3}, Case{"", "Nobody", 0, 3, 1},
                          // By serial with an empty name, another unnamed unit is not taken.
                          Case{"DD000000009", "", -1, 3, 0}}) {
        SCOPED_TRACE(std::string(c.serial) + "/" + c.name);
        int owner;
        DeviceListEntry got{};
        const bool claimed = m.claimDevice(&owner, c.serial, c.name, c.model, c.minimum, &got);
        // Ids in this list start at 1, so 0 can stand for no claim.
        EXPECT_EQ(claimed ? got.deviceId : 0, c.expected);
        if (claimed) {
            EXPECT_EQ(got.owner, &owner);
            // Each row must start with the whole list free, or an earlier claim would hide a unit
            // from later rows.
            m.releaseDevice(&owner, got.key);
        }
    }
}

// Claims for model 0 take unit 5 first, as it scores 2, then units 3 and 4, which tie at 1 and go
// in list order. Each claim holds its unit, so the next claimer gets the next best.
TEST(DeviceManagerClaims, BestFreeReadyUnitWinsAndEarlierBreaksTies) {
    HandBuiltList m;
    m.add(1, 2, "ER000000001", "Orvix NX2");                      // other model
    m.add(2, 0, "DD000000001", "Orvix NX Plinth", DeviceListEntry::kIdentifiedInBootLoader);
    m.add(3, 0, "DD000000002", "Plinth A");                       // score 1
    m.add(4, 0, "DD000000003", "Plinth B");                       // score 1, later
    m.add(5, 0, "DD000000004", "");                               // score 2
    // Only the addresses of these variables matter: they identify the claimers, and their values
    // are never read.
    int owner1, owner2, owner3, owner4;
    DeviceListEntry got{};
    ASSERT_TRUE(m.claimDevice(&owner1, 0, &got));
    EXPECT_EQ(got.deviceId, 5);
    EXPECT_EQ(got.owner, &owner1);
    ASSERT_TRUE(m.claimDevice(&owner2, 0, &got));
    EXPECT_EQ(got.deviceId, 3);
    ASSERT_TRUE(m.claimDevice(&owner3, 0, &got));
    EXPECT_EQ(got.deviceId, 4);
    EXPECT_FALSE(m.claimDevice(&owner4, 0, &got)) << "the unit in its boot loader is never claimed";

    // Given back under its key only; then the next claimer gets it.
    uint8_t key[16] = {};
    // No entry has key 9, so this release frees nothing.
    key[0] = 9;
    m.releaseDevice(&owner2, key);
    EXPECT_FALSE(m.claimDevice(&owner4, 0, &got));
    key[0] = 3;
    m.releaseDevice(&owner1, key); // not its owner
    EXPECT_FALSE(m.claimDevice(&owner4, 0, &got));
    m.releaseDevice(&owner2, key);
    // Unit 3 becomes free only now, when the key and the owner both match.
    ASSERT_TRUE(m.claimDevice(&owner4, 0, &got));
    EXPECT_EQ(got.deviceId, 3);

    // Any model; an empty serial number beats everything.
    m.setAnyModel(true);
    // Units 3, 4 and 5 are held and unit 2 is in its boot loader, so unit 1 of the other model is
    // the one left to take.
    ASSERT_TRUE(m.claimDevice(&owner4, 0, &got));
    EXPECT_EQ(got.deviceId, 1);
    m.add(6, 1, "", "Brio");
    m.add(7, 0, "DD000000009", "");
    m.setAnyModel(false);
    // Unit 6 wins although it is of model 1 and model 0 is asked for with any-model switched off;
    // unit 7 is a free, unnamed unit of the right model and still loses.
    ASSERT_TRUE(m.claimDevice(&owner4, 0, &got));
    EXPECT_EQ(got.deviceId, 6);
}

// The updater's claims: every free unit of the model whose status reaches the minimum, one by one;
// the list's change count and busy mark.
TEST(DeviceManagerClaims, ByMinimumStatusEnumeratesTheModel) {
    HandBuiltList m;
    m.add(1, 0, "DD000000001", "Plinth", DeviceListEntry::kReady);
    m.add(2, 0, "DD000000002", "Plinth", DeviceListEntry::kIdentifiedInBootLoader);
    m.add(3, 0, "DD000000003", "Plinth", DeviceListEntry::kFirmwareTooOld);
    m.add(4, 0, "DD000000004", "Plinth", DeviceListEntry::kRebuild);
    m.add(5, 1, "DS000000005", "Brio", DeviceListEntry::kIdentifiedInBootLoader);
    int updater;
    for (int32_t minimum : {3, 4}) {
        SCOPED_TRACE(minimum);
        std::vector<int32_t> claimed;
        DeviceListEntry got{};
        // Each claim takes a unit out of the free ones, so the loop ends once none that qualifies
        // is left.
        while (m.claimDevice(&updater, 0, minimum, &got))
            claimed.push_back(got.deviceId);
        // Sorting leaves the order of claims out of the check; only the set of units counts.
        std::sort(claimed.begin(), claimed.end());
        // Raising the minimum from 3 to 4 drops unit 3, whose firmware is too old. Unit 4 is below
        // both minimums and unit 5 is of another model.
        const std::vector<int32_t> expected =
            minimum == 3 ? std::vector<int32_t>{1, 2, 3} : std::vector<int32_t>{1, 2};
        EXPECT_EQ(claimed, expected);
        // Frees the units for the next pass. At minimum 4 unit 3 was not claimed, and releasing it
        // changes nothing.
        for (uint8_t id = 1; id <= 3; ++id) {
            uint8_t key[16] = {id};
            m.releaseDevice(&updater, key);
        }
    }
    DeviceListEntry got{};
    ASSERT_TRUE(m.claimDevice(&updater, 0, 4, &got));
    EXPECT_GE(got.status, 4);
    // Five appends and many claims and releases came before, so the count does not go up with each
    // of them.
    EXPECT_EQ(m.getChangeCount(), 1);
    // A second lock from the same thread must not block, and each lock is paired with an unlock.
    m.lockList();
    m.lockList();
    EXPECT_TRUE(m.isListBusy());
    m.unlockList();
    m.unlockList();
    EXPECT_FALSE(m.isListBusy());
}

TEST(DeviceManagerClaims, ByDeviceIdTakesTheUnitFromItsHolder) {
    HandBuiltList m;
    m.add(1, 0, "DD000000001", "A");
    m.add(2, 0, "DD000000002", "B", DeviceListEntry::kNotRecognised);
    int first, second;
    DeviceListEntry got{};
    ASSERT_TRUE(m.claimDevice(&first, 0, &got));
    // Despite its name, this call takes the device id, not the 16-byte key. It succeeds while the
    // first claimer still holds the unit.
    ASSERT_TRUE(m.claimDeviceByKey(&second, 1, &got));
    EXPECT_EQ(got.owner, &second);
    // Looks at the list's own entry, to show that the owner changed there and not just in the
    // returned entry.
    EXPECT_EQ(m.getEntry(0)->owner, &second);
    ASSERT_TRUE(m.claimDeviceByKey(&second, 2, &got)) << "by key, whatever its status";
    EXPECT_FALSE(m.claimDeviceByKey(&second, 3, &got));
    // Entries are indexed from 0, so index 2 is one past the end of a list of two.
    EXPECT_EQ(m.getEntry(2), nullptr);
    EXPECT_EQ(m.getEntryCount(), 2);
}

// Creates the service key if it is absent, else opens it, then stores a 32-bit value. A failed
// ASSERT leaves only this helper; the calling test goes on.
void setServiceValue(const char* name, uint32_t value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDriverServiceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
    RegCloseKey(key);
}

// The steps build on each other: the key must be absent at the start, and each later read sees the
// values set before it.
TEST(LastConfigResult, ReadsTheDriversValues) {
    // Starting from 7 shows that a failed read still sets both outputs to zero.
    uint32_t value = 7, usb = 7;
    EXPECT_FALSE(readLastConfigResult(&value, &usb)) << "no key";
    EXPECT_EQ(value + usb, 0u);
    setServiceValue("LAST_CONFIG_RESULT_USBD", kUsbStatusNoBandwidth);
    EXPECT_FALSE(readLastConfigResult(&value, &usb)) << "no result";
    setServiceValue("LAST_CONFIG_RESULT", 0);
    ASSERT_TRUE(readLastConfigResult(&value, &usb));
    EXPECT_EQ(usb, 0u) << "the USB value is read only after a failure";
    // This nonzero result counts as a failure, so the USB value stored earlier is now returned
    // with it.
    setServiceValue("LAST_CONFIG_RESULT", 0xC0000001);
    ASSERT_TRUE(readLastConfigResult(&value, &usb));
    EXPECT_EQ(value, 0xC0000001u);
    EXPECT_EQ(usb, kUsbStatusNoBandwidth);

    // A value of another size is not the driver's.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverServiceKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    // The first four bytes alone would read as 1 on a little-endian machine, so a reader that
    // ignored the size would report a result here.
    const uint8_t wide[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(RegSetValueExA(key, "LAST_CONFIG_RESULT", 0, REG_BINARY, wide, 8), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_FALSE(readLastConfigResult(&value, &usb));
}

} // namespace
