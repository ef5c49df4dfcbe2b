// Key and value names: splitting key paths, case folding, and the folder name a key is kept
// under. Key names compare without regard to letter case (ASCII letters, as the system's names
// are ASCII); a folder name is built only from [a-z0-9 _-] and %XX escapes, so no name ("..",
// "/", a NUL, a serial number) can reach outside its parent key's folder or collide with the
// store's own files, which all start with '.'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// Longest key name component and value name, in bytes, as on Windows.
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxValueNameLength = 16383;

// Splits a backslash-separated key path into its components. Empty components (a leading,
// doubled or trailing backslash) are skipped. False when a component is longer than
// kMaxKeyNameLength.
bool splitKeyPath(std::string_view path, std::vector<std::string>* components);

// ASCII letters to lower case; other bytes unchanged.
std::string foldName(std::string_view name);
// foldName into `out`, whose buffer is reused: for lookups made for every value set.
void foldNameInto(std::string_view name, std::string* out);

// True when `a` and `b` name the same key or value.
bool sameName(std::string_view a, std::string_view b);

// The folder name of a key component: the folded name, escaped. Long names end in '~' and a hash
// of the whole folded name so that the result fits a file name.
std::string folderName(std::string_view component);

// Escaping for names written into a key file: '%', control bytes, tab and DEL as %XX.
std::string escapeText(std::string_view text);
// False for a malformed escape.
bool unescapeText(std::string_view text, std::string* out);

} // namespace platform::registry
