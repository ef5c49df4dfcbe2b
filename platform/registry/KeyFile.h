// The contents of one key: its name as created and its values, and the small text file they are
// kept in. The file reads:
//
//   orvix-registry-key 1
//   name<TAB><key name>
//   value<TAB><type, decimal><TAB><data, hex><TAB><value name>
//   ...
//
// Names are escaped with escapeText; every line ends in a newline, so a cut file is detected.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

struct Value {
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct KeyFile {
    std::string name;
    std::vector<Value> values; // in the order they were first set

    // The value of that name (letter case ignored), or null.
    const Value* find(std::string_view valueName) const;
    // Replaces the data and type of an existing value (its name keeps its case) or appends one.
    void set(std::string_view valueName, uint32_t type, const void* data, size_t size);
    // False when there is no such value.
    bool erase(std::string_view valueName);

    std::string serialize() const;
    // False, with `out` unspecified, for anything this writer does not produce.
    static bool parse(std::string_view text, KeyFile* out);
};

} // namespace platform::registry
