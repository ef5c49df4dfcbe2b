// Counts a thread that is not registered (a host's or a test's own) as a registered one for the
// length of a call into the stand-ins, on the virtual clock: what it does there is work of the
// machine, which a stand-in thread may be waiting for (a lock its request holds), so settle()
// waits for it as for theirs, and virtual time does not run on meanwhile. Nothing on the real clock
// or for a thread already registered. Lives in Clock.cpp beside the count it changes.
#pragma once

namespace platform {

class CallRegistration {
public:
    CallRegistration();
    ~CallRegistration();
    CallRegistration(const CallRegistration&) = delete;
    CallRegistration& operator=(const CallRegistration&) = delete;

private:
    bool active_;
};

} // namespace platform
