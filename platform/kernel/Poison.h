// Memory the stand-in keeps for reuse is poisoned while it waits, so AddressSanitizer reports a
// driver that still touches a freed block or IRP.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ORVIX_ASAN)
#define ORVIX_ASAN 1
#endif
#ifdef ORVIX_ASAN
#include <sanitizer/asan_interface.h>
#define ORVIX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ORVIX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ORVIX_POISON(p, n) ((void)(p), (void)(n))
#define ORVIX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
