// Volume and mute settings of a device that takes them as serial control words, bit-banged through
// the control byte of the MIDI engine's OUT packets: bit 7 clock, bit 6 data, bit 5 latch, bits 0-4
// the port. A word is 16 bits, most significant first: 1 0 1, a 5-bit address (4/5 input left/right,
// 6/7 output left/right), 8 data bits; each bit is set with the clock low, then the clock rises;
// the latch is low during the word and rises at its end. One word is 35 control bytes.
#pragma once

#include "driver/core/DriverInterface.h"

#include <cstdint>

// Control bytes gathered in a buffer and handed to a sink in one go. A command is built between
// begin and commit; bytes of a command that did not complete are dropped by the next begin.
class ControlByteBuffer {
public:
    static constexpr uint32_t kCapacity = 1024;
    // Takes (context, bytes, count); answers true when the bytes went out.
    using Sink = bool (*)(void* context, const uint8_t* bytes, uint32_t count);

    ControlByteBuffer() = default;
    virtual ~ControlByteBuffer() = default;

    bool begin();            // false when the buffer is full of committed bytes
    bool push(uint8_t byte); // false when no command is open or the buffer is full
    void commit();
    // With a sink: hands it the committed bytes, empties the buffer and answers the sink's answer.
    // Without one: keeps the bytes and reopens when keepWhenNoSink, else empties and answers false.
    bool flush();
    void setSink(Sink sink, void* context);

    uint32_t committed = 0;
    uint8_t bytes[kCapacity] = {};
    bool keepWhenNoSink = false;
    void* sinkContext = nullptr;
    Sink sink = nullptr;
    uint32_t cursor = 0; // kCapacity: no command open
};

class SerialVolumeControl : public ControlByteBuffer {
public:
    enum StateIndex : uint32_t {
        kOutputMuteLeft = 0,
        kInputMuteLeft = 2,
        kOutputVolumeLeft = 4,
        kInputVolumeLeft = 6,
        kPort = 8,
    };

    // Mutes off, volumes 127, port 0, nothing buffered, no sink.
    SerialVolumeControl();
    ~SerialVolumeControl() override = default;

    // Side 0 left, 1 right (another side: false). An unchanged value without force sends nothing and
    // answers true; otherwise the value is stored, its word is sent and the buffer flushed. Answers
    // false when the word did not fit or the flush failed.
    bool setOutputMute(uint32_t side, bool on, bool force = false);
    bool setInputMute(uint32_t side, bool on, bool force = false);
    bool setOutputVolume(uint32_t side, uint32_t volume, bool force = false); // 7 bits kept
    bool setInputVolume(uint32_t side, uint32_t volume, bool force = false);  // 8 bits kept
    // Stores the low 5 bits and sends the single byte port | 0xE0.
    bool setPort(uint32_t port, bool force = false);
    bool sendControlWord(uint32_t address, uint32_t data);

    // Buffers the words that program every setting of a record: all four mutes, all four volumes,
    // then the port byte. The record's volumes are taken in first, so that no word carries a volume
    // the record does not hold (8 words and the port byte: 281 bytes).
    void queueSettings(const SerialVolumeSettings& record);

    uint8_t state[9];

private:
    bool sendAndFlush(uint32_t address, uint32_t data);
};
