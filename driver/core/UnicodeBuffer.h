// A counted wide string whose buffer the type allocates (2n + 8 bytes for n characters, at most
// 65,535 bytes, zero-filled). Every operation does nothing on a buffer without memory.
#pragma once

#include "platform/kernel/NtTypes.h"

#include <cstdint>

struct UnicodeBuffer {
    UNICODE_STRING string{0, 0, nullptr};

    void allocate(uint32_t characters);
    void free();
    void append(const WCHAR* text);
    void appendString(const UNICODE_STRING* text);
    void assign(const WCHAR* text);
    void setDecimal(int32_t value);
    void setHex(int32_t value);
};

// A new pool buffer holding the 8-bit conversion of `text`; its size (the wide string's byte length
// plus 2) goes to both out values. Null and 0 on a null input or a failed allocation or conversion.
char* unicodeToAnsi(const WCHAR* text, uint32_t* length, uint32_t* bufferSize = nullptr);
