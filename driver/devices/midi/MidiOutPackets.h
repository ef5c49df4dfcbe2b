// The MIDI engine's output queues and the packets its OUT writers build from them. Three shapes:
// - two-cable vendor packet (9 bytes): cable 1 in bytes 0-3, cable 2 in bytes 4-7, the control
//   byte in byte 8; bytes without data are 0xFD. The pattern limits the bytes per cable.
// - one-cable vendor packet (9 bytes): cable 1 in bytes 0-7, the control byte in byte 8.
// - USB-MIDI: cable 1's bytes, already 4-byte event packets, as many whole events as the pipe's
//   packet size holds, a short last event padded with 0xFD.
// The builders only fill a buffer; the engine claims the request, submits it and paces the calls.
// Each queue has one producer and one consumer: the builders are the consumer.
#pragma once

#include "driver/core/ByteFifo.h"
#include "driver/devices/midi/USBMidiPattern.h"

#include <atomic>
#include <cstdint>

struct MidiOutQueues {
    static constexpr uint8_t kFiller = 0xFD;
    static constexpr uint8_t kInitialControlByte = 0xE0;

    ByteFifo256 controlFifo; // control bytes (HVIOCTL_MIDI_WRITE)
    ByteFifo2048 mcPort1;    // cable 1
    ByteFifo256 mcPort2;     // cable 2
    // Set by the OUT side (writers, bulk claims), read by the IN completion for footswitch events.
    std::atomic<uint8_t> controlByte{kInitialControlByte};

    // Empty queues, the initial control byte.
    void init();
    // Drops everything queued, as the consumer (a writer of a stopped engine does this).
    void empty();
};

enum class MidiOutWriter : uint8_t { None, TwoCable, OneCable, UsbMidi };

constexpr uint32_t kVendorMidiPacketBytes = 9;
constexpr uint32_t kMidiPacketBufferBytes = 512;

// True when the writer has bytes to send: control bytes and both cables for the two-cable packet,
// control bytes and cable 1 for the one-cable packet, cable 1 for USB-MIDI.
bool midiOutPending(MidiOutWriter writer, const MidiOutQueues& queues);

// Each builder writes one packet into `packet` (room for kMidiPacketBufferBytes) and answers its
// length. A queued control byte becomes the control byte, one per packet; otherwise the last one
// repeats.
uint32_t buildTwoCablePacket(MidiOutQueues& queues, USBMidiPattern& pattern, uint8_t* packet);
// At most 8 MIDI bytes, however much the pattern allows.
uint32_t buildOneCablePacket(MidiOutQueues& queues, USBMidiPattern& pattern, uint8_t* packet);
// At most the largest multiple of 4 within the packet size (and the buffer), so that an event is
// never split between packets; answers 0 when nothing is queued.
uint32_t buildUsbMidiPacket(MidiOutQueues& queues, uint32_t maxPacketSize, uint8_t* packet);
