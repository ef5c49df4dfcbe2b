// The flight recorder: a process-wide ring of 65,536 fixed-size event records that the audio,
// MIDI and host-synchronisation code log into, cheaply enough for the audio thread. Each call
// takes its own slot with a compare-and-swap on the ring index (the first record written is
// record 1; after record 65,535 comes record 0, overwriting the oldest), fills it without a lock
// and marks it 128 while it is being filled. The ring goes whole into the issue file ('FRec'),
// beside a 16-byte header ('FRHd') that names the counter frequency.
//
// Record (96 bytes, little-endian):
//   0  u32 event id          16 i64 performance counter at logging time
//   4  u32 flags             24 i32 value
//   8  u32 process id        28 f32 value
//   12 u32 process id again  32 payload: with flags bit 2, 64 bytes as given; else a text of at
//                               most 63 characters zero-padded to 63 bytes (byte 95 untouched);
//                               without a payload byte 32 is 0
#pragma once

#include <cstddef>
#include <cstdint>

namespace Ardent::Issues {

struct FlightRecord {
    uint32_t id;
    uint32_t flags;
    uint32_t processId;
    uint32_t processId2;
    int64_t counter;
    int32_t intValue;
    float floatValue;
    uint8_t payload[64];
};
static_assert(sizeof(FlightRecord) == 96);
static_assert(offsetof(FlightRecord, flags) == 4);
static_assert(offsetof(FlightRecord, counter) == 16);
static_assert(offsetof(FlightRecord, intValue) == 24);
static_assert(offsetof(FlightRecord, floatValue) == 28);
static_assert(offsetof(FlightRecord, payload) == 32);

inline constexpr uint32_t kFlightRecords = 65536;
inline constexpr uint32_t kFlightRingBytes = kFlightRecords * sizeof(FlightRecord); // 6,291,456
inline constexpr uint32_t kFlightFilling = 128;
inline constexpr uint32_t kFlightBinaryPayload = 4;
inline constexpr size_t kFlightTextMax = 63;

// Event ids this library logs itself.
inline constexpr uint32_t kHostSyncEvent = 1128; // int: time-info flags, float: quarter position

// Header block: u32 16, u32 0, i64 performance-counter frequency.
struct FlightHeader {
    uint32_t size;
    uint32_t reserved;
    int64_t frequency;
};
static_assert(sizeof(FlightHeader) == 16);

// Appends one record; any thread, never blocks. payload: see the record layout.
void flightRecorderLog(uint32_t id, int32_t intValue, float floatValue, const void* payload, uint32_t flags);

// The ring as it is in memory, and the index of the record written last.
FlightRecord* flightRecorderRing();
uint32_t flightRecorderIndex();
// The header, filled on first use.
const FlightHeader& flightRecorderHeader();
// Writes into every page of the ring once per process, so that no log (the audio thread's
// included) takes the page's first-touch fault. Changes no record; logs may run meanwhile.
void flightRecorderPrefault();
// The same on a thread of its own, started once per process (at the first plug-in made): the
// host's thread does not pay for six megabytes of first writes. Without a thread to spare it
// runs here.
void flightRecorderPrefaultAhead();
// Waits for that thread, if one was started; at the library's detach and at the process's end.
void flightRecorderPrefaultJoin();

} // namespace Ardent::Issues
