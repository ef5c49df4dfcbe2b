// The driver's registry readers over a hive anyone may have written: values of any type and size
// under the names they read, or a key file of arbitrary bytes. A number is taken only from a value
// of its own type and exact size, a binary block only when its size is the one asked for, and every
// other value (or a key that does not read) gives the default.
//   byte 0       bit 0: the rest is the key's file itself
//   then records [name (low 3 bits)] [type (a table, or raw with bit 7)] [length (0-31)] [data]
#include "driver/core/DriverInterface.h"
#include "driver/core/Registry.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/FuzzRoot.h"
#include "platform/registry/RegistryStore.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using fuzzing::check;
namespace reg = platform::registry;

namespace {

constexpr const char16_t* kKeyPath = u"\\REGISTRY\\Machine\\SOFTWARE\\OrvixFuzz";
constexpr const char* kStorePath = "SOFTWARE\\OrvixFuzz";
// The clock's names, and three of the tests' own.
constexpr const char16_t* kNames16[] = {u"ClockSource", u"USB1Mode", u"DigitalOutMode", u"UH7K_WINDEX",
                                        u"UH7K_WVALUE", u"Number",   u"Wide",           u"Block"};
constexpr const char* kNames[] = {"ClockSource", "USB1Mode", "DigitalOutMode", "UH7K_WINDEX",
                                  "UH7K_WVALUE", "Number",   "Wide",           "Block"};
constexpr uint32_t kTypes[] = {REG_DWORD, REG_QWORD, REG_BINARY, REG_SZ, 7 /* multi */, 0};
constexpr uint32_t kBlock = 12;
constexpr uint32_t kDefault = 0xA5A5A5A5u;

struct Written {
    uint32_t type;
    std::vector<uint8_t> data;
};

template <class T> T numberOr(const std::optional<Written>& w, uint32_t type, T fallback) {
    if (!w || w->type != type || w->data.size() != sizeof(T)) return fallback;
    T v;
    std::memcpy(&v, w->data.data(), sizeof v);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzzing::usePrivateRoot("driver-registry-readers");
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    reg::Store store;
    reg::Key key;
    if (reg::Key old; store.openKey(reg::Hive::LocalMachine, kStorePath, &old) == reg::Status::Ok)
        store.deleteKey(old);
    check(store.createKey(reg::Hive::LocalMachine, kStorePath, &key) == reg::Status::Ok);

    std::optional<Written> written[std::size(kNames)];
    const bool rawFile = data[0] & 1;
    if (rawFile) {
        fuzzing::writeFile(key.directory() + "/.key", data + 1, size - 1);
    } else {
        size_t at = 1;
        while (at + 3 <= size) {
            const size_t name = data[at] & 7;
            const uint32_t type =
                data[at + 1] & 0x80 ? data[at + 1] & 0x7F : kTypes[data[at + 1] % std::size(kTypes)];
            const size_t length = std::min<size_t>(data[at + 2] & 31, size - at - 3);
            const uint8_t* bytes = data + at + 3;
            at += 3 + length;
            if (store.setValue(key, kNames[name], type, bytes, length) == reg::Status::Ok)
                written[name] = Written{type, std::vector<uint8_t>(bytes, bytes + length)};
        }
    }

    for (size_t i = 0; i < std::size(kNames); ++i) {
        const uint32_t got = registryGetLong(kKeyPath, kNames16[i], kDefault);
        const uint64_t wide = registryGetQWord(kKeyPath, kNames16[i], 0x1122334455667788ull);
        uint8_t block[kBlock + 1];
        std::memset(block, 0xEE, sizeof block);
        const bool binary = registryReadBinary(kKeyPath, kNames16[i], block, kBlock);
        check(block[kBlock] == 0xEE);
        if (rawFile) continue; // what a damaged file holds is the store's to say
        check(got == numberOr<uint32_t>(written[i], REG_DWORD, kDefault));
        check(wide == numberOr<uint64_t>(written[i], REG_QWORD, 0x1122334455667788ull));
        const bool exact = written[i] && written[i]->type == REG_BINARY && written[i]->data.size() == kBlock;
        check(binary == exact);
        if (exact) check(std::memcmp(block, written[i]->data.data(), kBlock) == 0);
    }
    {
        RegistryReadGroup group(kKeyPath);
        for (size_t i = 0; i < std::size(kNames); ++i) {
            const uint32_t got = group.getLong(kNames16[i], kDefault);
            if (!rawFile) check(got == numberOr<uint32_t>(written[i], REG_DWORD, kDefault));
        }
    }
    ClockSettings clock{};
    clock.load(kKeyPath);
    check(clock.ClockSource <= 1);
    if (!rawFile)
        check(clock.UH7K_WINDEX == static_cast<uint16_t>(numberOr<uint32_t>(written[3], REG_DWORD, 12)));
    return 0;
}
