// A stall of the whole process as a loaded machine gives it (its threads taken off the processor
// for a while), seen by the buses' frame clocks. On the real clock the bus thread wakes late and
// runs at once only the frames of the last kCatchUpFrames milliseconds; the frames before are never
// run, so the devices' clocks, which count the frames, stood still for them. On the virtual clock a
// test asks for the same with stallFrameClocks.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform::usb {

// Frames a bus thread that woke late runs at once; the ones due before are skipped.
inline constexpr uint64_t kCatchUpFrames = 50;

// Virtual clock: every bus's frame clock stalls for `duration` from now, then runs the frames of the
// stall's last kCatchUpFrames milliseconds at once. A later call replaces an earlier stall's end;
// the real clock ignores it (its stalls are real).
void stallFrameClocks(std::chrono::nanoseconds duration);

} // namespace platform::usb
