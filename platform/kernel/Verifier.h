// The driver verifier's reference accounting. A driver reports every change of a count it keeps for
// an object's lifetime (a device's outstanding-I/O count, with the references of its open files in
// it) with what the reference is held for (a kind and a key, the object it belongs to) and where it
// was taken or given back. The verifier records a fault naming that call site when the count goes
// below zero, a reference is given back that was not taken (per kind and key), or the object ends
// with references held that nobody will give back. A reference taken after the count drained is no
// fault by itself (a late request takes one, finds the removal and gives it back, as a remove
// lock's acquire does); one that is kept shows at the end.
//
// On in debug builds (the tests'), off in release builds; `verifierSetEnabled` overrides. A test
// asserts at its end that no fault was recorded, as it asserts that no kernel allocation leaked.
// Faults are also written to standard error as they happen.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace platform::kernel {

// Where a reference was taken or given back; `here()` as a default argument names the caller.
struct CallSite {
    const char* file;
    unsigned line;
    const char* function;
    static constexpr CallSite here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                   const char* function = __builtin_FUNCTION()) {
        return {file, line, function};
    }
};

// What one reference is held for. References of one kind and key are given back in any order.
struct ReferenceTag {
    const char* kind = "reference";
    const void* key = nullptr;
};

void verifierSetEnabled(bool enabled);
bool verifierEnabled();

// Starts accounting for `counter` (its count is zero); forgets what an earlier object at the same
// address left. Counters never tracked are ignored by the calls below.
void verifierTrack(const void* counter, const char* name);
// A reference was taken; `count` is the count after it.
void verifierAcquired(const void* counter, ReferenceTag tag, int32_t count, CallSite site);
// A reference was given back; `count` is the count after it.
void verifierReleased(const void* counter, ReferenceTag tag, int32_t count, CallSite site);
// The object ends with `count` references. `drained`: its wait saw the count reach zero, which then
// must hold. Otherwise (the wait ran out) only references of the `lingering` kinds may remain: those
// of clients that keep files open past the wait, and requests on their way that give theirs back.
void verifierEnded(const void* counter, int32_t count, bool drained, std::initializer_list<const char*> lingering,
                   CallSite site = CallSite::here());

// The faults recorded since the last call, oldest first; clears them.
std::vector<std::string> verifierTakeFaults();

} // namespace platform::kernel
