/*
 * Fills OUT packets from the cable and control queues. The vendor builders lay down filler,
 * overwrite it with what the queues give, and end with the control byte; the USB-MIDI builder
 * sends cable 1 alone, in whole 4-byte events. controlByte lives in the queues object, so it
 * carries over from packet to packet.
 */
#include "driver/devices/midi/MidiOutPackets.h"

#include <algorithm>
#include <cstring>

void MidiOutQueues::init() {
    controlFifo.init();
    mcPort1.init();
    mcPort2.init();
    controlByte = kInitialControlByte;
}

namespace {

template <class Fifo> void drain(Fifo& fifo) {
    uint8_t scratch[64];
    while (fifo.read(scratch, sizeof scratch) > 0) {
    }
}

void takeControlByte(MidiOutQueues& q) {
    uint8_t byte;
    if (q.controlFifo.read(&byte, 1) == 1) q.controlByte = byte;
}

} // namespace

void MidiOutQueues::empty() {
    drain(controlFifo);
    drain(mcPort1);
    drain(mcPort2);
}

bool midiOutPending(MidiOutWriter writer, const MidiOutQueues& q) {
    switch (writer) {
    // Queued control bytes alone are enough to send a vendor packet, which then has filler in the
    // cable bytes.
    case MidiOutWriter::TwoCable: return q.controlFifo.count() + q.mcPort1.count() + q.mcPort2.count() > 0;
    case MidiOutWriter::OneCable: return q.controlFifo.count() + q.mcPort1.count() > 0;
    case MidiOutWriter::UsbMidi: return q.mcPort1.count() > 0;
    case MidiOutWriter::None: break;
    }
    return false;
}

uint32_t buildTwoCablePacket(MidiOutQueues& q, USBMidiPattern& pattern, uint8_t* packet) {
    // A cable has four bytes of the packet, whatever the table says.
    const uint32_t n = std::min<uint32_t>(pattern.next(), 4);
    std::memset(packet, MidiOutQueues::kFiller, 8);
    q.mcPort1.read(packet, n);
    q.mcPort2.read(packet + 4, n);
    takeControlByte(q);
    packet[8] = q.controlByte;
    return kVendorMidiPacketBytes;
}

uint32_t buildOneCablePacket(MidiOutQueues& q, USBMidiPattern& pattern, uint8_t* packet) {
    const uint32_t n = std::min<uint32_t>(pattern.next(), 8);
    std::memset(packet, MidiOutQueues::kFiller, kVendorMidiPacketBytes);
    q.mcPort1.read(packet, n);
    takeControlByte(q);
    packet[8] = q.controlByte;
    return kVendorMidiPacketBytes;
}

uint32_t buildUsbMidiPacket(MidiOutQueues& q, uint32_t maxPacketSize, uint8_t* packet) {
    // Rounds down to whole events but never below one: 64 stays 64, 70 gives 68, and 3 gives 4
    // instead of 0.
    const uint32_t limit = std::max<uint32_t>(std::min(maxPacketSize, kMidiPacketBufferBytes) & ~3u, 4);
    const uint32_t taken = q.mcPort1.read(packet, limit);
    if (taken == 0) return 0;
    // Rounds up to a whole event: 5 bytes taken become 8, the last 3 filler.
    const uint32_t length = (taken + 3) & ~3u;
    std::memset(packet + taken, MidiOutQueues::kFiller, length - taken);
    return length;
}
