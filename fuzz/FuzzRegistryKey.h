// A registry key of the run's own root filled from a fuzz input, for targets whose subject is a
// reader of stored values: byte 0 bit 0 set makes the rest the key's file itself; otherwise the rest
// is records [name (an index into the target's names; bit 7: a long value)] [type (a table, or raw
// with bit 7)] [length (low 5 bits)] [data], each set as a value. A long value is 2,040 to 2,055
// copies of one byte (the record's fourth), around the 2,048-byte limit of a stored text.
#pragma once

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzFiles.h"
#include "platform/registry/RegistryStore.h"
#include "platform/registry/RegistryTypes.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fuzzing {

struct StoredValue {
    uint32_t type;
    std::vector<uint8_t> data;
};

// The key `path` below HKEY_LOCAL_MACHINE made anew from `data`. `values` (one per name) says what
// was set; nothing when `rawFile` (what a damaged file holds is the store's to say).
inline void fillRegistryKey(const char* path, const std::vector<std::string>& names, const uint8_t* data,
                            size_t size, std::vector<std::optional<StoredValue>>& values, bool& rawFile) {
    namespace reg = platform::registry;
    static constexpr uint32_t kTypes[] = {REG_DWORD, REG_BINARY, REG_SZ, REG_QWORD, 0};
    values.assign(names.size(), std::nullopt);
    rawFile = size > 0 && (data[0] & 1);
    reg::Store store;
    if (reg::Key old; store.openKey(reg::Hive::LocalMachine, path, &old) == reg::Status::Ok)
        store.deleteKey(old);
    reg::Key key;
    check(store.createKey(reg::Hive::LocalMachine, path, &key) == reg::Status::Ok);
    if (rawFile) {
        writeFile(key.directory() + "/.key", data + 1, size - 1);
        return;
    }
    size_t at = 1;
    while (at + 3 <= size) {
        const size_t name = (data[at] & 0x7F) % names.size();
        const uint32_t type =
            data[at + 1] & 0x80 ? data[at + 1] & 0x7F : kTypes[data[at + 1] % std::size(kTypes)];
        const bool longOne = data[at] & 0x80;
        const size_t length =
            longOne ? 2040 + (data[at + 2] & 15) : std::min<size_t>(data[at + 2] & 31, size - at - 3);
        std::vector<uint8_t> bytes;
        if (longOne) {
            bytes.assign(length, at + 3 < size ? data[at + 3] : 'x');
            at += 4;
        } else {
            bytes.assign(data + at + 3, data + at + 3 + length);
            at += 3 + length;
        }
        if (store.setValue(key, names[name], type, bytes.data(), bytes.size()) == reg::Status::Ok)
            values[name] = StoredValue{type, std::move(bytes)};
    }
}

} // namespace fuzzing
