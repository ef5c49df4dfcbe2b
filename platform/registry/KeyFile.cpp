/*
 * Keeps a key's values in memory and turns them into text and back. Lookups go through sameName,
 * so letter case never tells two values apart, and parse holds a file to the same rule by refusing
 * names that fold alike. Escaping keeps tabs and newlines out of the names, which lets parse cut
 * the text at newlines first and then at tabs.
 */
#include "platform/registry/KeyFile.h"

#include "platform/registry/KeyName.h"

#include <unordered_set>

namespace platform::registry {
namespace {

constexpr std::string_view kHeader = "orvix-registry-key 1";
constexpr char kHex[] = "0123456789abcdef";

// Lower case only, as serialize writes it; an upper-case digit makes the data invalid.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Splits `line` at tabs into exactly `n` fields; the last field takes the rest of the line.
bool splitFields(std::string_view line, size_t n, std::string_view* fields) {
    for (size_t i = 0; i + 1 < n; ++i) {
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return false;
        fields[i] = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    fields[n - 1] = line;
    return true;
}

// Ten digits can't overflow the 64-bit sum, so the range is checked once at the end: 4294967295
// passes and 4294967296 fails.
bool parseType(std::string_view text, uint32_t* type) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    *type = static_cast<uint32_t>(v);
    return true;
}

// Empty text is valid and gives empty data. On failure `data` may be partly filled.
bool parseHex(std::string_view text, std::vector<uint8_t>* data) {
    if (text.size() % 2 != 0) return false;
    data->resize(text.size() / 2);
    for (size_t i = 0; i < data->size(); ++i) {
        int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        (*data)[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

} // namespace

const Value* KeyFile::find(std::string_view valueName) const {
    for (const Value& v : values) {
        if (sameName(v.name, valueName)) return &v;
    }
    return nullptr;
}

void KeyFile::set(std::string_view valueName, uint32_t type, const void* data, size_t size) {
    Value* target = nullptr;
    for (Value& v : values) {
        if (sameName(v.name, valueName)) target = &v;
    }
    if (!target) {
        // Appending may move the vector's elements, so a pointer from an earlier find is no longer
        // valid after this.
        values.emplace_back();
        target = &values.back();
        target->name = std::string(valueName);
    }
    target->type = type;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // With null `data` the size is ignored and the value becomes empty.
    target->data.assign(bytes, bytes + (bytes ? size : 0));
}

bool KeyFile::erase(std::string_view valueName) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (sameName(it->name, valueName)) {
            values.erase(it);
            return true;
        }
    }
    return false;
}

std::string KeyFile::serialize() const {
    // Sized first: a settings key holds hundreds of values, and growing the text step by step
    // copied it each time.
    size_t size = kHeader.size() + 7 + 3 * name.size();
    // The fixed part of a value line is at most 19 bytes: "value\t" is 6, the type up to 10
    // digits, then two tabs and a newline.
    for (const Value& v : values)
        size += 20 + 2 * v.data.size() + 3 * v.name.size();
    std::string out;
    out.reserve(size);
    out += kHeader;
    out += "\nname\t";
    out += escapeText(name);
    out += '\n';
    for (const Value& v : values) {
        out += "value\t";
        out += std::to_string(v.type);
        out += '\t';
        for (uint8_t b : v.data) {
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
        out += '\t';
        out += escapeText(v.name);
        out += '\n';
    }
    return out;
}

bool KeyFile::parse(std::string_view text, KeyFile* out) {
    out->name.clear();
    out->values.clear();
    bool haveHeader = false, haveName = false;
    std::unordered_set<std::string> seen; // folded value names
    while (!text.empty()) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return false; // cut short
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        if (!haveHeader) {
            if (line != kHeader) return false;
            haveHeader = true;
            continue;
        }
        std::string_view f[4];
        if (!haveName) {
            if (!splitFields(line, 2, f) || f[0] != "name" || !unescapeText(f[1], &out->name)) return false;
            haveName = true;
            continue;
        }
        Value v;
        // The length limit applies to the unescaped name. The insert comes last and fails for a
        // repeated name, so "Port" and "port" can't both load, since find would only ever reach
        // the first.
        if (!splitFields(line, 4, f) || f[0] != "value" || !parseType(f[1], &v.type) ||
            !parseHex(f[2], &v.data) || !unescapeText(f[3], &v.name) || v.name.size() > kMaxValueNameLength ||
            !seen.insert(foldName(v.name)).second) {
            return false;
        }
        out->values.push_back(std::move(v));
    }
    // A file without values is complete, but one that stops before its name line is not.
    return haveName;
}

} // namespace platform::registry
