// Device objects that a closing model let go of, finished on a thread of their own so that the
// host's thread never waits for the unit: a unit the host drove keeps its reset master mode for a
// while before it is sent again, and only then is its device closed and deleted.
//
// Jobs run one after another, in the order handed, on one thread that exists while there is work.
// A job's wait for the unit is a wait that hurry() cuts short: a process that ends, or a machine
// that goes, finishes its units at once instead of leaving their files open.
#pragma once

#include "platform/clock/Clock.h"

#include <functional>

namespace DeviceRetirement {

// Runs `job` after every job handed before it, off the caller's thread.
void hand(std::function<void()> job);

// For a job: waits `delay` on the clock, or less once hurry() was called.
void settle(platform::Nanos delay);

// Cuts every pending and future settle short until the queue is empty, then returns once every
// job handed so far has run. Safe to call with nothing pending.
void hurry();

// Returns once every job handed so far has run, waiting out their settles. Safe with nothing pending.
void finish();

// Whether no job is pending or running.
bool idle();

} // namespace DeviceRetirement
