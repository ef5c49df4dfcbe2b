/*
 * Parses the unit setting into entries and makes devices from them through factories registered by
 * kind. Text is split at commas into entries, then at colons into a kind and its options; the
 * first fault gives up the whole parse. Parsing does not consult the registry, so an unknown kind
 * shows only when make looks it up.
 */
#include "platform/usb/UnitCatalog.h"

#include <mutex>

namespace platform::usb {

namespace {

struct Registry {
    std::mutex m;
    std::map<std::string, UnitCatalog::Factory> factories;
};

// Made on first use, so a factory can be added from a static initializer in another source file
// whatever the initialization order.
Registry& registry() {
    static Registry r;
    return r;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Kinds and option names are words of this setting, not data: "NX" is the unit "nx".
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Gives at least one part, even for empty text, which is why parts[0] can be read unchecked;
// "a,,b" gives three, the middle one empty.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

} // namespace

std::optional<std::vector<UnitEntry>> parseUnits(const std::string& text, std::string* error) {
    std::vector<UnitEntry> units;
    // A blank setting is no error: it gives an empty list, unlike a blank entry between commas.
    if (trim(text).empty()) return units;
    for (const std::string& rawEntry : split(text, ',')) {
        const std::string entryText = trim(rawEntry);
        if (entryText.empty()) {
            if (error) *error = "empty entry in \"" + text + "\"";
            return std::nullopt;
        }
        const auto parts = split(entryText, ':');
        UnitEntry unit;
        unit.kind = lower(trim(parts[0]));
        if (unit.kind.empty()) {
            if (error) *error = "entry \"" + entryText + "\" names no kind";
            return std::nullopt;
        }
        std::string lastKey;
        for (size_t i = 1; i < parts.size(); ++i) {
            const auto eq = parts[i].find('=');
            // A part without a name continues the value before it: "id=0A4A:5B01".
            if (eq == std::string::npos && !lastKey.empty() && !trim(parts[i]).empty()) {
                // Splitting "id=0A4A:5B01" gave "id=0A4A" and "5B01"; the colon lost there is put
                // back, so the value grows from "0A4A" to "0A4A:5B01".
                unit.options[lastKey] += ":" + trim(parts[i]);
                continue;
            }
            const std::string key = lower(trim(parts[i].substr(0, eq)));
            if (eq == std::string::npos || key.empty()) {
                if (error) *error = "option \"" + parts[i] + "\" of \"" + entryText + "\" is not name=value";
                return std::nullopt;
            }
            if (unit.options.count(key)) {
                if (error) *error = "option \"" + key + "\" given twice in \"" + entryText + "\"";
                return std::nullopt;
            }
            // Only the first '=' separates, so "a=b=c" gives "a" the value "b=c"; an empty value
            // is accepted.
            unit.options[key] = trim(parts[i].substr(eq + 1));
            lastKey = key;
        }
        units.push_back(std::move(unit));
    }
    return units;
}

// A later factory for the same kind replaces the earlier one. The kind is stored as given while
// parseUnits lowers its kinds, so it must be in lower case to be found.
void UnitCatalog::add(const std::string& kind, Factory factory) {
    auto& r = registry();
    std::lock_guard<std::mutex> lk(r.m);
    r.factories[kind] = std::move(factory);
}

bool UnitCatalog::has(const std::string& kind) {
    auto& r = registry();
    std::lock_guard<std::mutex> lk(r.m);
    return r.factories.count(kind) != 0;
}

std::shared_ptr<UsbDevice> UnitCatalog::make(const UnitEntry& entry, unsigned ordinal, std::string* error) {
    Factory f;
    {
        auto& r = registry();
        std::lock_guard<std::mutex> lk(r.m);
        auto it = r.factories.find(entry.kind);
        if (it == r.factories.end()) {
            if (error) *error = "unknown unit kind \"" + entry.kind + "\"";
            return nullptr;
        }
        // Copied so that the factory runs after the lock is released and may call the catalog
        // itself.
        f = it->second;
    }
    return f(entry, ordinal, error);
}

} // namespace platform::usb
