// Kept apart from the tests that include the kernel stand-in, whose headers declare the same
// access rights as the user-mode ones.
#include "platform/win32/Named.h"
#include "platform/win32/Sync.h"

#include <string>

namespace clienttest {

// Takes the named mutex for good; the name's first maker may be another process, and an opener
// owns it only once it waited.
bool holdNamedMutex(const std::string& name) {
    HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
    return m && WaitForSingleObject(m, INFINITE) == WAIT_OBJECT_0;
}

} // namespace clienttest
