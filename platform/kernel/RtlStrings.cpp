// Rtl string and memory calls.
#include "platform/kernel/IoInternal.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Rtl.h"

#include <cstdio>
#include <cstring>

namespace {

// Implements counted-string and raw memory calls, along with the UTF-8, UTF-16 and GUID text
// helpers that other kernel code uses. Lengths in the string structures are bytes held in 16 bits,
// so much of the code halves them to get characters and guards against sizes that would not fit.
// Some calls only borrow the caller's text, others fill a buffer the caller supplies, and others
// allocate from paged pool; only that last kind may be passed to the free calls. Case folding
// covers ASCII letters alone.
WCHAR upcase(WCHAR c) {
    return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - 32) : c;
}

} // namespace

// Copies no text: the structure points at the source, which must outlive it and must not be passed
// to RtlFreeUnicodeString.
void RtlInitUnicodeString(PUNICODE_STRING d, PCWSTR s) {
    d->Buffer = const_cast<PWCH>(s);
    if (!s) {
        d->Length = d->MaximumLength = 0;
        return;
    }
    size_t n = 0;
    while (s[n])
        ++n;
    // With 32766 characters MaximumLength is 65534; one more would make it 65536, which wraps to 0
    // in a USHORT. Longer text is cut off in the counts only.
    if (n > 32766) n = 32766;
    d->Length = static_cast<USHORT>(n * 2);
    d->MaximumLength = static_cast<USHORT>(n * 2 + 2);
}

void RtlInitAnsiString(PANSI_STRING d, PCSTR s) {
    d->Buffer = const_cast<PCHAR>(s);
    size_t n = s ? std::strlen(s) : 0;
    // The cap leaves room for the terminator: 65534 + 1 is the largest value a USHORT holds.
    if (n > 65534) n = 65534;
    d->Length = static_cast<USHORT>(n);
    d->MaximumLength = static_cast<USHORT>(s ? n + 1 : 0);
}

void RtlCopyUnicodeString(PUNICODE_STRING d, PCUNICODE_STRING s) {
    if (!s || !s->Buffer) {
        d->Length = 0;
        return;
    }
    // Text that doesn't fit is cut without any error. With a source of 10 bytes and a
    // MaximumLength of 8, 8 bytes are copied and no terminator is added, so readers must go by
    // Length.
    USHORT n = s->Length < d->MaximumLength ? s->Length : d->MaximumLength;
    std::memmove(d->Buffer, s->Buffer, n);
    d->Length = n;
    if (n + 2 <= d->MaximumLength) d->Buffer[n / 2] = 0;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING d, PCWSTR s) {
    if (!s) return STATUS_SUCCESS;
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, s);
    return RtlAppendUnicodeStringToString(d, &u);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING d, PCUNICODE_STRING s) {
    if (!s || s->Length == 0) return STATUS_SUCCESS;
    // All or nothing: if the whole source doesn't fit, the destination stays unchanged. The
    // terminator isn't part of this test and is added only when 2 bytes are left over.
    if (static_cast<ULONG>(d->Length) + s->Length > d->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    std::memmove(reinterpret_cast<char*>(d->Buffer) + d->Length, s->Buffer, s->Length);
    d->Length = static_cast<USHORT>(d->Length + s->Length);
    if (d->Length + 2 <= d->MaximumLength) d->Buffer[d->Length / 2] = 0;
    return STATUS_SUCCESS;
}

// Returns the difference of the first code units that differ, or else the difference in length, so
// a prefix sorts before the longer string. Ignoring case, "a" against "B" gives 65 - 66 = -1.
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN ci) {
    size_t na = a->Length / 2, nb = b->Length / 2;
    for (size_t i = 0; i < na && i < nb; ++i) {
        WCHAR x = ci ? upcase(a->Buffer[i]) : a->Buffer[i];
        WCHAR y = ci ? upcase(b->Buffer[i]) : b->Buffer[i];
        if (x != y) return static_cast<LONG>(x) - static_cast<LONG>(y);
    }
    return static_cast<LONG>(na) - static_cast<LONG>(nb);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN ci) {
    // Different lengths settle it without reading the text, as case folding here doesn't change
    // the length.
    return a->Length == b->Length && RtlCompareUnicodeString(a, b, ci) == 0;
}

void RtlFreeUnicodeString(PUNICODE_STRING s) {
    if (s && s->Buffer) ExFreePool(s->Buffer);
    // Clearing the structure makes a second call harmless, since it then finds a null Buffer.
    if (s) *s = UNICODE_STRING{0, 0, nullptr};
}

void RtlFreeAnsiString(PANSI_STRING s) {
    if (s && s->Buffer) ExFreePool(s->Buffer);
    if (s) *s = ANSI_STRING{0, 0, nullptr};
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING s) {
    if (base == 0) base = 10;
    if (base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
    char digits[40];
    int n = 0;
    // Digits come out lowest first and are reversed when copied. The loop body runs before the
    // test so that 0 gives "0". Base 2 needs at most 32 digits, which fit in the array.
    do {
        ULONG d = value % base;
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        value /= base;
    } while (value);
    // The terminator is required here: 255 in base 16 is "FF" and needs 6 bytes. On failure the
    // string is not touched.
    if (static_cast<ULONG>(n) * 2 + 2 > s->MaximumLength) return STATUS_BUFFER_OVERFLOW;
    for (int i = 0; i < n; ++i)
        s->Buffer[i] = static_cast<WCHAR>(digits[n - 1 - i]);
    s->Buffer[n] = 0;
    s->Length = static_cast<USHORT>(n * 2);
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING d, PCUNICODE_STRING s, BOOLEAN allocate) {
    size_t n = s->Length / 2;
    // An allocated buffer belongs to the caller, who gives it back with RtlFreeAnsiString.
    // Whatever Buffer pointed to before is overwritten, not freed.
    if (allocate) {
        d->Buffer = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, n + 1, 0));
        if (!d->Buffer) return STATUS_NO_MEMORY;
        d->MaximumLength = static_cast<USHORT>(n + 1);
    } else if (n + 1 > d->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < n; ++i) {
        WCHAR c = s->Buffer[i];
        // Each code unit gives exactly one byte, so the size is known in advance. Units from 0x100
        // up become '?', and a surrogate pair becomes two of them.
        d->Buffer[i] = c < 0x100 ? static_cast<char>(c) : '?';
    }
    d->Buffer[n] = 0;
    d->Length = static_cast<USHORT>(n);
    return STATUS_SUCCESS;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING d, const ANSI_STRING* s, BOOLEAN allocate) {
    size_t n = s->Length;
    // 32766 characters need 65534 bytes and pass; 32767 would need 65536, more than MaximumLength
    // can hold.
    if (n * 2 + 2 > 0xFFFF) return STATUS_INVALID_PARAMETER_2;
    if (allocate) {
        d->Buffer = static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, n * 2 + 2, 0));
        if (!d->Buffer) return STATUS_NO_MEMORY;
        d->MaximumLength = static_cast<USHORT>(n * 2 + 2);
    } else if (n * 2 + 2 > d->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    // Bytes are widened one to one. Without the unsigned cast a byte such as 0xE9 could be
    // sign-extended to 0xFFE9 instead of 0x00E9.
    for (size_t i = 0; i < n; ++i)
        d->Buffer[i] = static_cast<unsigned char>(s->Buffer[i]);
    d->Buffer[n] = 0;
    d->Length = static_cast<USHORT>(n * 2);
    return STATUS_SUCCESS;
}

void RtlZeroMemory(void* d, SIZE_T n) {
    std::memset(d, 0, n);
}
void RtlCopyMemory(void* d, const void* s, SIZE_T n) {
    std::memcpy(d, s, n);
}
// Unlike RtlCopyMemory, this one allows source and destination to overlap.
void RtlMoveMemory(void* d, const void* s, SIZE_T n) {
    std::memmove(d, s, n);
}
void RtlFillMemory(void* d, SIZE_T n, UCHAR f) {
    std::memset(d, f, n);
}

// Returns how many leading bytes match, not an ordering. A full match gives n, which is what
// RtlEqualMemory tests for; 0 means that the first byte already differs, or that n is 0.
SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T n) {
    auto* x = static_cast<const unsigned char*>(a);
    auto* y = static_cast<const unsigned char*>(b);
    SIZE_T i = 0;
    while (i < n && x[i] == y[i])
        ++i;
    return i;
}

// The text is 38 characters with braces, so Length is 76 and MaximumLength 78. The buffer is
// always newly allocated, and the caller releases it with RtlFreeUnicodeString.
NTSTATUS RtlStringFromGUID(const GUID& guid, PUNICODE_STRING s) {
    std::u16string w = platform::kernel::detail::toUtf16(platform::kernel::detail::guidToString(guid));
    for (auto& c : w)
        if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - 32);
    auto* buf = static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, (w.size() + 1) * 2, 0));
    if (!buf) return STATUS_NO_MEMORY;
    std::memcpy(buf, w.c_str(), (w.size() + 1) * 2);
    s->Buffer = buf;
    s->Length = static_cast<USHORT>(w.size() * 2);
    s->MaximumLength = static_cast<USHORT>(w.size() * 2 + 2);
    return STATUS_SUCCESS;
}

namespace platform::kernel::detail {

std::u16string toUtf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        int extra;
        if (c < 0x80)
            cp = c, extra = 0;
        else if ((c >> 5) == 6)
            cp = c & 0x1F, extra = 1;
        else if ((c >> 4) == 14)
            cp = c & 0x0F, extra = 2;
        else
            cp = c & 0x07, extra = 3;
        ++i;
        // Each following byte adds 6 bits: E2 82 AC becomes 0x20AC. The bounds check ends the loop
        // early when the input stops in the middle of a sequence.
        for (int k = 0; k < extra && i < s.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        if (cp >= 0x10000) {
            // Values beyond 16 bits become a surrogate pair. For 0x1F600 the remainder is 0xF600,
            // which gives D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string toUtf8(const char16_t* s, size_t units) {
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = s[i];
        // Joins a high surrogate with the low one after it and skips both. A surrogate without its
        // partner falls through to the three-byte form, which toUtf16 turns back into the same
        // unit, so odd names survive the round trip.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Works on its own copy. Bytes outside A to Z stay as they are, so multi-byte UTF-8 characters are
// not damaged.
std::string lowerAscii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

std::string guidToString(const GUID& g) {
    // The result is 38 characters plus the terminator, 39 bytes in all. Letters are lowercase
    // here; RtlStringFromGUID raises them itself.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buf;
}

} // namespace platform::kernel::detail
