// The driver client's heap string: a NUL-terminated buffer with its capacity and length. The buffer
// always holds at least the text and its NUL; every new buffer is zero-filled, with 33 bytes of
// room beyond the text where the string grows.
#pragma once

#include "device/HVObject.h"

#include <cstdint>

class HVString : public HVObject {
public:
    HVString();
    // Null gives an empty string.
    explicit HVString(const char* text);
    HVString(const HVString& other);
    // `count` copies of `fill`; a NUL fill gives length 0, a count of 0 or less an empty string.
    HVString(char fill, int32_t count);
    ~HVString() override;
    HVString& operator=(const HVString& other);

    // Byte-wise order of the texts; 0 when `other` is not a string.
    int compare(const HVObject* other) const override;

    // A fresh zero-filled 33-byte buffer, length 0.
    void clear();
    // Null assigns the empty text.
    void assign(const char* text);
    void assign(const HVString& other) { assign(other.text()); }
    // Room for n characters and the NUL; a negative n counts as 0.
    void reserve(int32_t n);
    // Null appends nothing.
    void append(const char* text);
    // Longer: pads with spaces; shorter or equal: cuts at n. A negative n counts as 0.
    void setLength(int32_t n);
    // printf-style into at most 2,047 characters, replacing the text.
    void format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void toUpper();

    const char* text() const { return mText; }
    int32_t length() const { return mLength; }
    int32_t capacity() const { return mCapacity; }

private:
    void replaceBuffer(int32_t bytes);

    char* mText = nullptr;
    int32_t mCapacity = 0;
    int32_t mLength = 0;
};
