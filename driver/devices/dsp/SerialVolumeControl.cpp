/*
 * Turns mute, volume and port settings into control bytes and hands them to a sink. A setter
 * stores the new value, builds its word between begin and commit, then flushes; the buffer keeps
 * two positions, committed for finished words and cursor for the one being built. Mute and volume
 * of one side share a device address, so either setter combines both stored values into the word
 * it sends.
 */
#include "driver/devices/dsp/SerialVolumeControl.h"

bool ControlByteBuffer::begin() {
    if (committed >= kCapacity) return false;
    cursor = committed;
    return true;
}

bool ControlByteBuffer::push(uint8_t byte) {
    if (cursor >= kCapacity) return false;
    bytes[cursor++] = byte;
    return true;
}

void ControlByteBuffer::commit() {
    committed = cursor;
    // Parking the cursor at kCapacity makes push refuse bytes until the next begin.
    cursor = kCapacity;
}

bool ControlByteBuffer::flush() {
    if (sink) {
        const bool sent = sink(sinkContext, bytes, committed);
        committed = cursor = 0;
        return sent;
    }
    if (keepWhenNoSink) return begin();
    committed = cursor = 0;
    return false;
}

void ControlByteBuffer::setSink(Sink routine, void* context) {
    sink = routine;
    sinkContext = context;
}

SerialVolumeControl::SerialVolumeControl() {
    for (uint32_t i = 0; i < 4; ++i) state[i] = 0;
    for (uint32_t i = 4; i < 8; ++i) state[i] = 127;
    state[kPort] = 0;
}

bool SerialVolumeControl::sendControlWord(uint32_t address, uint32_t data) {
    if (!begin()) return false;
    const uint8_t port = state[kPort];
    // Output right (address 7) at volume 100 gives 0xA000 | 0x0700 | 0x64 = 0xA764.
    const uint32_t word = 0xA000u | (address & 0x1F) << 8 | (data & 0xFF);
    bool ok = push(port | 0xE0) && push(port | 0xC0);
    for (int bit = 15; ok && bit >= 0; --bit) {
        if (word >> bit & 1) ok = push(port | 0x40) && push(port | 0xC0);
        else ok = push(port) && push(port | 0x80);
    }
    // Leaving without commit keeps committed where it was, so a half-built word is not handed to
    // the sink.
    if (!ok || !push(port | 0xE0)) return false;
    commit();
    return true;
}

bool SerialVolumeControl::sendAndFlush(uint32_t address, uint32_t data) {
    const bool sent = sendControlWord(address, data);
    // The flush stands first in the expression so that words committed earlier still go out when
    // this one did not fit.
    return flush() && sent;
}

bool SerialVolumeControl::setOutputMute(uint32_t side, bool on, bool force) {
    if (side > 1) return false;
    if (!force && state[kOutputMuteLeft + side] == on) return true;
    state[kOutputMuteLeft + side] = on;
    // A mute sends 0 and leaves the stored volume alone, so unmuting can send that volume again.
    return sendAndFlush(6 + side, on ? 0 : state[kOutputVolumeLeft + side]);
}

bool SerialVolumeControl::setInputMute(uint32_t side, bool on, bool force) {
    if (side > 1) return false;
    if (!force && state[kInputMuteLeft + side] == on) return true;
    state[kInputMuteLeft + side] = on;
    return sendAndFlush(4 + side, on ? 0 : state[kInputVolumeLeft + side]);
}

bool SerialVolumeControl::setOutputVolume(uint32_t side, uint32_t volume, bool force) {
    if (side > 1) return false;
    const uint8_t v = volume & 0x7F;
    if (!force && state[kOutputVolumeLeft + side] == v) return true;
    state[kOutputVolumeLeft + side] = v;
    return sendAndFlush(6 + side, state[kOutputMuteLeft + side] ? 0 : v);
}

bool SerialVolumeControl::setInputVolume(uint32_t side, uint32_t volume, bool force) {
    if (side > 1) return false;
    const uint8_t v = volume & 0xFF;
    if (!force && state[kInputVolumeLeft + side] == v) return true;
    state[kInputVolumeLeft + side] = v;
    return sendAndFlush(4 + side, state[kInputMuteLeft + side] ? 0 : v);
}

bool SerialVolumeControl::setPort(uint32_t port, bool force) {
    const uint8_t p = port & 0x1F;
    if (!force && state[kPort] == p) return true;
    state[kPort] = p;
    const bool queued = begin() && push(p | 0xE0);
    if (queued) commit();
    return flush() && queued;
}

// Each setter flushes for itself: the words pile up only with no sink and keepWhenNoSink set,
// while a sink gets nine separate calls.
void SerialVolumeControl::queueSettings(const SerialVolumeSettings& r) {
    // Volumes first, unsent: the mute words carry the stored volume of their side, and a start must
    // not turn an unmuted channel to full volume before its own volume word arrives.
    state[kOutputVolumeLeft] = r.volumeLOut & 0x7F;
    state[kOutputVolumeLeft + 1] = r.volumeROut & 0x7F;
    state[kInputVolumeLeft] = r.volumeLIn & 0xFF;
    state[kInputVolumeLeft + 1] = r.volumeRIn & 0xFF;
    setOutputMute(0, r.muteLOut != 0, true);
    setOutputMute(1, r.muteROut != 0, true);
    setInputMute(0, r.muteLIn != 0, true);
    setInputMute(1, r.muteRIn != 0, true);
    // The volumes were stored above, so without force these setters would find no change and queue
    // nothing.
    setOutputVolume(0, r.volumeLOut, true);
    setOutputVolume(1, r.volumeROut, true);
    setInputVolume(0, r.volumeLIn, true);
    setInputVolume(1, r.volumeRIn, true);
    setPort(r.port, true);
}
