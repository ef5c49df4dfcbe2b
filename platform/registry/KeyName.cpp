/*
 * Splits key paths and maps names to the forms used for comparing, for folders and for text files.
 * Comparison and folder names share one folding of letter case, so two spellings that sameName
 * accepts also get the same folder. escapeText and unescapeText are a pair that keeps the case and
 * restores the exact bytes.
 */
#include "platform/registry/KeyName.h"

#include <cstdint>

namespace platform::registry {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
// Folder names stay well below NAME_MAX (255) with room for the hash suffix.
constexpr size_t kMaxFolderPrefix = 200;

// Folds ASCII letters only; other bytes, such as those of UTF-8 sequences, stay as they are and
// must match exactly.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Leaves out '%' and '~', which folderName adds itself, and also '.' and '/', so a component ".."
// becomes "%2E%2E".
bool plainInFolderName(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '-';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void appendEscape(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

} // namespace

bool splitKeyPath(std::string_view path, std::vector<std::string>* components) {
    components->clear();
    size_t start = 0;
    // Empty parts are skipped, so "\A\\B" gives A and B. At the last part `end` is the path's
    // size, and `start` then steps past it and ends the loop.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.size() > kMaxKeyNameLength) return false;
        if (!part.empty()) components->emplace_back(part);
        start = end + 1;
    }
    return true;
}

std::string foldName(std::string_view name) {
    std::string out;
    foldNameInto(name, &out);
    return out;
}

void foldNameInto(std::string_view name, std::string* out) {
    out->assign(name);
    for (char& c : *out)
        c = lower(c);
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string folderName(std::string_view component) {
    const std::string folded = foldName(component);
    std::string out;
    for (char ch : folded) {
        auto c = static_cast<unsigned char>(ch);
        if (plainInFolderName(c)) {
            out += ch;
        } else {
            appendEscape(out, c);
        }
    }
    if (out.size() <= kMaxFolderPrefix) return out;
    // Cut at an escape boundary, then make the name unique again with a hash of the whole name.
    size_t cut = kMaxFolderPrefix;
    // Backs up when the cut would keep only "%" or "%X" of an escape. With one starting at index
    // 198, the cut goes from 200 to 199 to 198.
    while (cut > 0 && (out[cut - 1] == '%' || (cut > 1 && out[cut - 2] == '%')))
        --cut;
    out.resize(cut);
    uint64_t h = 1469598103934665603ull; // FNV-1a
    // Hashes the whole folded name, not the shortened text, so what was cut off still counts. The
    // result is at most 200 + 1 + 16 = 217 characters.
    for (char ch : folded) {
        h ^= static_cast<unsigned char>(ch);
        h *= 1099511628211ull;
    }
    out += '~';
    for (int shift = 60; shift >= 0; shift -= 4)
        out += kHex[(h >> shift) & 15];
    return out;
}

std::string escapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // '%' is escaped as well, so each one in the result starts an escape: "a%b" becomes
        // "a%25b".
        if (c == '%' || c < 0x20 || c == 0x7F) {
            appendEscape(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

bool unescapeText(std::string_view text, std::string* out) {
    out->clear();
    out->reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // escapeText never leaves a raw control byte, so one here means the text didn't come from
        // it.
        if (c < 0x20 || c == 0x7F) return false;
        if (c != '%') {
            *out += text[i];
            continue;
        }
        // An escape needs '%' and two digits, so "%4" at the end fails before anything past the
        // text is read.
        if (text.size() - i < 3) return false;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

} // namespace platform::registry
