// A fixed-size pool of strings: each added string is copied behind the previous ones and lives as
// long as the pool. Nothing is freed one by one.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace Ardent::Utils {

class Staticpool {
public:
    explicit Staticpool(size_t capacity) : capacity_(capacity), buffer_(new char[capacity ? capacity : 1]) {}

    // The copy, terminated; null (nothing used) when it and its terminator do not fit.
    const char* add(std::string_view text);

    size_t getCapacity() const { return capacity_; }
    size_t getUsed() const { return used_; }

private:
    size_t capacity_;
    size_t used_ = 0;
    std::unique_ptr<char[]> buffer_;
};

} // namespace Ardent::Utils
