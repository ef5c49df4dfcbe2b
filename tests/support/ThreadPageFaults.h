#pragma once

// Page faults taken by the calling thread, and whether they measure the program's own pages.
// ThreadSanitizer's shadow and bookkeeping fault pages on the thread that touches memory, and its
// calloc writes every byte it hands out, so under it a test checks no upper bound on faults.
#include <sys/resource.h>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVIX_FAULTS_COUNT_SANITIZER_PAGES 1
#endif
#endif

namespace testsupport {

#ifdef ORVIX_FAULTS_COUNT_SANITIZER_PAGES
inline constexpr bool kFaultsCountOurPagesOnly = false;
#else
inline constexpr bool kFaultsCountOurPagesOnly = true;
#endif

// Minor and major faults of this thread since it started.
inline long threadPageFaults() {
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    return r.ru_minflt + r.ru_majflt;
}

} // namespace testsupport
