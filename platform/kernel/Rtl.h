// The Rtl string calls and the registry calls drivers use, over the one registry store.
#pragma once

#include "platform/kernel/NtTypes.h"
#include "platform/kernel/Ke.h"

// ---- Strings ---------------------------------------------------------------------------------
void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
void RtlInitAnsiString(PANSI_STRING destination, PCSTR source);
void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
// Frees a string the kernel allocated (IoRegisterDeviceInterface, RtlUnicodeStringToAnsiString...).
void RtlFreeUnicodeString(PUNICODE_STRING s);
void RtlFreeAnsiString(PANSI_STRING s);
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING s);
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate);
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, const ANSI_STRING* source, BOOLEAN allocate);
void RtlZeroMemory(void* destination, SIZE_T length);
void RtlCopyMemory(void* destination, const void* source, SIZE_T length);
void RtlMoveMemory(void* destination, const void* source, SIZE_T length);
void RtlFillMemory(void* destination, SIZE_T length, UCHAR fill);
SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T length);
#define RtlEqualMemory(a, b, n) (RtlCompareMemory((a), (b), (n)) == (n))
NTSTATUS RtlStringFromGUID(const GUID& guid, PUNICODE_STRING s);
