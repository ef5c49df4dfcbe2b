/*
 * Manages one owned buffer whose pointer is never null once a constructor has finished, so the
 * methods use it unchecked. Growth replaces the buffer, which makes pointers from an earlier
 * text() call invalid. For that reason assign and append first test whether their argument lies
 * inside the string's own buffer.
 */
#include "device/HVString.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kSlack = 33;
constexpr size_t kFormatBuffer = 2048;

int32_t lengthOf(const char* text) {
    return static_cast<int32_t>(std::strlen(text));
}

} // namespace

HVString::HVString() {
    clear();
}

HVString::HVString(const char* text) {
    if (!text) {
        clear();
        return;
    }
    mLength = lengthOf(text);
    // "abc" gets 3 + 33 = 36 bytes. The NUL need not be copied because the new buffer is
    // zero-filled.
    replaceBuffer(mLength + kSlack);
    std::memcpy(mText, text, static_cast<size_t>(mLength));
}

HVString::HVString(const HVString& other) : HVString(other.text()) {}

HVString::HVString(char fill, int32_t count) {
    if (count <= 0) {
        clear();
        return;
    }
    replaceBuffer(count + kSlack);
    std::memset(mText, fill, static_cast<size_t>(mCapacity));
    // The fill covers the whole buffer, so the end must be set by hand: 'x' with count 3 fills 36
    // bytes and puts the NUL at index 3.
    mText[count] = '\0';
    mLength = fill ? count : 0;
}

HVString::~HVString() {
    delete[] mText;
}

HVString& HVString::operator=(const HVString& other) {
    if (this != &other) assign(other.text());
    return *this;
}

int HVString::compare(const HVObject* other) const {
    const auto* s = dynamic_cast<const HVString*>(other);
    if (!s || !mText || !s->mText) return 0;
    const int c = std::strcmp(mText, s->mText);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void HVString::replaceBuffer(int32_t bytes) {
    // The old text is gone after this, and mLength is left for the caller to set.
    delete[] mText;
    mText = new char[static_cast<size_t>(bytes)]();
    mCapacity = bytes;
}

void HVString::clear() {
    replaceBuffer(kSlack);
    mLength = 0;
}

void HVString::assign(const char* text) {
    if (!text) text = "";
    const int32_t n = lengthOf(text);
    // A tail always fits where the whole text did, so no capacity test is needed. From "abcdef", a
    // pointer to index 2 moves five bytes, NUL included, and leaves length 4.
    if (text >= mText && text < mText + mCapacity) {
        // Our own text (or a tail of it): move it to the front in place.
        std::memmove(mText, text, static_cast<size_t>(n) + 1);
        mLength = n;
        return;
    }
    if (n + 1 > mCapacity) replaceBuffer(n + kSlack);
    std::memcpy(mText, text, static_cast<size_t>(n) + 1);
    mLength = n;
}

void HVString::reserve(int32_t n) {
    if (n < 0) n = 0;
    if (mCapacity >= n) return;
    char* bigger = new char[static_cast<size_t>(n) + 1]();
    // Only the characters are copied; the zero fill supplies the NUL that lengthOf relies on
    // below.
    std::memcpy(bigger, mText, static_cast<size_t>(mLength));
    delete[] mText;
    mText = bigger;
    mCapacity = n + 1;
    mLength = lengthOf(mText);
}

void HVString::append(const char* text) {
    if (!text) return;
    const int32_t added = lengthOf(text);
    if (text >= mText && text < mText + mCapacity) {
        // Appending (part of) ourselves: copy first, the buffer may move.
        HVString copy(text);
        append(copy.text());
        return;
    }
    // The NUL needs a byte too, hence >=. Adding 3 characters to 30 in a 33-byte buffer calls
    // reserve(35), which allocates 36 bytes.
    if (mLength + added >= mCapacity) reserve(mLength + added + 2);
    std::memcpy(mText + mLength, text, static_cast<size_t>(added) + 1);
    mLength = lengthOf(mText);
}

void HVString::setLength(int32_t n) {
    if (n < 0) n = 0;
    if (n > mLength) {
        HVString spaces(' ', n - mLength);
        append(spaces.text());
        return;
    }
    mText[n] = '\0';
    mLength = n;
}

void HVString::format(const char* fmt, ...) {
    char buffer[kFormatBuffer];
    va_list args;
    va_start(args, fmt);
    buffer[0] = 0;
    if (fmt) std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    // The old text is dropped only after formatting, so an argument may point into this very
    // string. A null fmt leaves the buffer empty and so empties the string.
    setLength(0);
    append(buffer);
}

void HVString::toUpper() {
    // toupper is undefined for negative values other than EOF, so a char above 127 must pass
    // through unsigned char.
    for (int32_t i = 0; i < mLength; ++i)
        mText[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mText[i])));
}
