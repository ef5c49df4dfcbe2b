// The driver verifier's reference accounting. A driver makes every change of a count it keeps for
// an object's lifetime (a device's outstanding-I/O count, with the references of its open files in
// it) through the verifier, with what the reference is held for (a kind and a key, the object it
// belongs to) and where it was taken or given back. The verifier records a fault naming that call
// site when the count goes below zero, a reference is given back that was not taken (per kind and
// key), or the object ends with references held that nobody will give back. A reference taken after
// the count drained is no fault by itself (a late request takes one, finds the removal and gives it
// back, as a remove lock's acquire does); one that is kept shows at the end.
//
// On in debug builds (the tests'), off in release builds; `verifierSetEnabled` overrides. A test
// asserts at its end that no fault was recorded, as it asserts that no kernel allocation leaked.
// Faults are also written to standard error as they happen.
#pragma once

#include <cstddef>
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
// The driver's own change of a tracked count: the interlocked increment or decrement of `counter`,
// answering the count after it.
using CountChange = int32_t (*)(void* counter);
// A reference is taken (acquire) or given back (release): `change` moves the count and the verifier
// records it in one step, under its lock. A thread that reads the count then never finds it ahead of
// the records: a removal that sees the count drain must not find a reference given back on another
// thread a moment earlier still held. Answers the count after the change. With the verifier off only
// `change` runs.
int32_t verifierAcquire(void* counter, ReferenceTag tag, CountChange change,
                        CallSite site = CallSite::here());
int32_t verifierRelease(void* counter, ReferenceTag tag, CountChange change,
                        CallSite site = CallSite::here());
// Tests: runs on the thread giving a reference back, before its count changes (null: none), so that
// a test can hold a release there while other threads go on.
using ReleaseHook = void (*)(const void* counter, ReferenceTag tag);
void verifierSetReleaseHook(ReleaseHook hook);
// The object ends with `count` references. `drained`: its wait saw the count reach zero, which then
// must hold. Otherwise (the wait ran out) only references of the `lingering` kinds may remain: those
// of clients that keep files open past the wait, and requests on their way that give theirs back.
// Its record goes once nothing of it is held (at once, or with the last lingering reference).
void verifierEnded(const void* counter, int32_t count, bool drained,
                   std::initializer_list<const char*> lingering, CallSite site = CallSite::here());

// Tests: how many counters the verifier keeps records of.
size_t verifierTrackedCount();
// The faults recorded since the last call, oldest first; clears them.
std::vector<std::string> verifierTakeFaults();

} // namespace platform::kernel
