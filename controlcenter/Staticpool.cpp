/*
 * Packs terminated strings into one fixed buffer, each cut at its first NUL.
 */
#include "controlcenter/Staticpool.h"

#include <cstring>

namespace Ardent::Utils {

const char* Staticpool::add(std::string_view text) {
    const size_t length = text.find('\0') == std::string_view::npos ? text.size() : text.find('\0');
    // Equality fails too, because of the terminator: with 5 bytes left, 4 characters fit and 5 do
    // not.
    if (length >= capacity_ - used_) return nullptr;
    char* copy = buffer_.get() + used_;
    std::memcpy(copy, text.data(), length);
    copy[length] = 0;
    used_ += length + 1;
    return copy;
}

} // namespace Ardent::Utils
