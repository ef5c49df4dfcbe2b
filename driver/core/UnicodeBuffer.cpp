/*
 * Manages counted wide strings in pool memory and converts wide text to 8-bit text. allocate fixes
 * the capacity, and the other operations write within it without growing the buffer.
 */
#include "driver/core/UnicodeBuffer.h"

#include "driver/core/Pool.h"
#include "platform/kernel/Rtl.h"

#include <cstring>

void UnicodeBuffer::allocate(uint32_t characters) {
    free();
    // Computed in 64 bits so a large count cannot wrap. 10 characters give 28 bytes; 32764 would
    // give 65536, which is capped because MaximumLength has 16 bits.
    uint64_t bytes = 2ull * characters + 8;
    if (bytes > 65535) bytes = 65535;
    string.Buffer = static_cast<PWCH>(poolNew(bytes));
    string.Length = 0;
    string.MaximumLength = string.Buffer ? static_cast<USHORT>(bytes) : 0;
}

void UnicodeBuffer::free() {
    poolFree(string.Buffer);
    string = UNICODE_STRING{0, 0, nullptr};
}

// Text that does not fit in the remaining space is not appended at all, and the string stays as it
// was.
void UnicodeBuffer::append(const WCHAR* text) {
    if (!string.Buffer || !text) return;
    RtlAppendUnicodeToString(&string, text);
}

void UnicodeBuffer::appendString(const UNICODE_STRING* text) {
    if (!string.Buffer || !text || !text->Buffer) return;
    RtlAppendUnicodeStringToString(&string, text);
}

// The buffer is cleared before copying, so `text` must not point into it. Null text leaves an
// empty string.
void UnicodeBuffer::assign(const WCHAR* text) {
    if (!string.Buffer) return;
    std::memset(string.Buffer, 0, string.MaximumLength);
    string.Length = 0;
    append(text);
}

namespace {
void setNumber(UNICODE_STRING& string, uint32_t value, uint32_t base) {
    if (!string.Buffer) return;
    std::memset(string.Buffer, 0, string.MaximumLength);
    string.Length = 0;
    RtlIntegerToUnicodeString(value, base, &string);
}
} // namespace

void UnicodeBuffer::setDecimal(int32_t value) {
    setNumber(string, static_cast<uint32_t>(value), 10);
}

void UnicodeBuffer::setHex(int32_t value) {
    setNumber(string, static_cast<uint32_t>(value), 16);
}

char* unicodeToAnsi(const WCHAR* text, uint32_t* length, uint32_t* bufferSize) {
    if (length) *length = 0;
    if (bufferSize) *bufferSize = 0;
    if (!text) return nullptr;
    UNICODE_STRING source;
    RtlInitUnicodeString(&source, text);
    // Leaves two bytes per wide character plus a terminator: "abc" has a Length of 6 and gets 8
    // bytes.
    const uint32_t size = static_cast<uint32_t>(source.Length) + 2;
    char* buffer = static_cast<char*>(poolNew(size));
    if (!buffer) return nullptr;
    ANSI_STRING target{0, static_cast<USHORT>(size > 65535 ? 65535 : size), buffer};
    if (!NT_SUCCESS(RtlUnicodeStringToAnsiString(&target, &source, FALSE))) {
        poolFree(buffer);
        return nullptr;
    }
    // Both values report the buffer's size, not the length of the converted text.
    if (length) *length = size;
    if (bufferSize) *bufferSize = size;
    return buffer;
}
