// A property a fuzz target holds: when it fails, the target says where before it aborts, so a
// failed replay in the test log is not a bare exit code.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzzing {

inline void check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed at %s:%d\n", file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzzing
