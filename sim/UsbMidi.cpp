/*
 * Turns a MIDI byte stream into 4-byte packets for one cable and tells how many MIDI bytes a code
 * index stands for. encode gathers bytes in message_ until a message, or three bytes of a
 * system-exclusive one, is complete; emit then adds the cable number and appends the packet. The
 * gathering state outlives the call, so a message may be split between calls at any byte.
 */
#include "sim/UsbMidi.h"

namespace sim {

size_t usbMidiPayloadLength(uint8_t cin) {
    static constexpr uint8_t kLength[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};
    return kLength[cin & 0x0F];
}

void UsbMidiEncoder::emit(uint8_t cin, const uint8_t* b, size_t n, std::vector<UsbMidiPacket>& out) {
    UsbMidiPacket p{static_cast<uint8_t>(cable_ << 4 | cin), 0, 0, 0};
    for (size_t i = 0; i < n && i < 3; ++i) p[1 + i] = b[i];
    out.push_back(p);
}

namespace {
size_t messageLength(uint8_t status) {
    // The mask joins 0xC0-0xDF: 0xC5 and 0xD5 both give 0xC0, so two bytes; other channel messages
    // take three.
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
    switch (status) {
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    default: return 1;
    }
}
uint8_t commonCin(uint8_t status, size_t length) {
    if (status < 0xF0) return status >> 4;
    if (length == 2) return 0x2;
    if (length == 3) return 0x3;
    return 0x5;
}
}  // namespace

void UsbMidiEncoder::encode(std::span<const uint8_t> bytes, std::vector<UsbMidiPacket>& out) {
    for (uint8_t b : bytes) {
        // message_ and have_ stay untouched, so a clock byte inside another message does not
        // disturb it.
        if (b >= 0xF8) {  // real-time: a packet of its own, anywhere
            emit(0xF, &b, 1, out);
            continue;
        }
        if (sysex_) {
            if (b == 0xF7 || b < 0x80) {
                message_[have_++] = b;
                if (b == 0xF7) {
                    // F0 7E 09 F7 goes out as F0 7E 09 with index 4, then F7 alone with index 5.
                    emit(static_cast<uint8_t>(0x4 + have_), message_, have_, out);  // 5, 6 or 7
                    have_ = 0;
                    sysex_ = false;
                } else if (have_ == 3) {
                    emit(0x4, message_, 3, out);
                    have_ = 0;
                }
                continue;
            }
            // A status byte ends an unterminated message; what was held is flushed as its end.
            if (have_) emit(static_cast<uint8_t>(0x4 + have_), message_, have_, out);
            have_ = 0;
            sysex_ = false;
        }
        if (b == 0xF0) {
            sysex_ = true;
            runningStatus_ = 0;
            message_[0] = b;
            have_ = 1;
            continue;
        }
        if (b >= 0x80) {
            have_ = 0;
            need_ = messageLength(b);
            // System common messages clear running status, so data bytes after a finished one are
            // dropped until the next status.
            runningStatus_ = b < 0xF0 ? b : 0;
            message_[have_++] = b;
        } else {
            if (have_ == 0) {
                if (!runningStatus_) continue;  // stray data byte
                need_ = messageLength(runningStatus_);
                message_[have_++] = runningStatus_;
            }
            message_[have_++] = b;
        }
        if (have_ == need_) {
            emit(commonCin(message_[0], need_), message_, need_, out);
            have_ = 0;
        }
    }
}

}  // namespace sim
