// String helpers shared by every user-mode deliverable. None of them keeps state between calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Ardent {

// Characters before the terminator, at most `maximum`; 0 for a null text.
size_t boundedStrLen(const char* text, size_t maximum);

// "%i" of the value. Returned by value so that two threads may call it at once.
std::string formatInt(int value);

// A copy with A-Z lowered; every other byte unchanged.
std::string toLowerAscii(std::string_view text);

// Offset of the first match of `pattern` in `text`, ASCII letters compared without regard to case;
// -1 when there is none or the pattern is empty.
int findNoCase(std::string_view text, std::string_view pattern);

// A copy without leading and trailing blanks (the character 32 only).
std::string trimSpaces(std::string_view text);

std::string concatStrings(std::string_view a, std::string_view b);

// Leading tab, line feed, carriage return and blanks are skipped; "0x" reads hexadecimal digits of
// either case, otherwise decimal digits are read; reading stops at the first other character (there
// is no sign). An empty or null text gives 0. Values beyond 32 bits wrap.
int parseInteger(const char* text);
int parseInteger(std::string_view text);

// Cuts `text` at every `separator` into `out` (emptied first), keeping empty pieces; returns the
// number of pieces. An empty text gives one empty piece.
size_t splitString(std::string_view text, std::vector<std::string>& out, char separator);

// Splits `text` into tokens in `out` (emptied first). A character of `escapes` makes the next one
// literal; `quotes` open and close quoted sections (the quote is dropped); outside quotes,
// `separators` end a token and are dropped, `singles` end a token and become tokens themselves.
// Empty tokens are never produced.
void tokenizeString(std::string_view text, std::vector<std::string>& out, std::string_view separators,
                    std::string_view singles, std::string_view quotes, std::string_view escapes);

// `text` as it may be shown: well-formed UTF-8 is kept, and each control byte (below 0x20, or 0x7F)
// and each byte that begins no well-formed sequence becomes the replacement character U+FFFD.
std::string displayableText(std::string_view text);

// The USB tree section of a system profile.
void collectUsbTreeInfo(std::vector<std::string>& lines);

} // namespace Ardent
