// Builders for USB descriptor bytes (USB 2.0 chapter 9 and USB Audio 1.0), for test fixtures.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// Joins the parts in order and changes none of their length fields. The total length is filled in
// by configuration(), which therefore has to wrap the finished body.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Low byte first, as USB descriptors store numbers; bits above the sixteenth are dropped.
inline void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Used for sampling rates, which take three bytes: 44100 is 0x00AC44 and becomes 44 AC 00.
inline void put24(Bytes& b, uint32_t v) {
    put16(b, v);
    b.push_back(static_cast<uint8_t>(v >> 16));
}

// The class triple EF/02/01 announces a device that uses interface associations. The strings are
// numbered 1, 2 and 3, and the serial number is the third.
inline Bytes device(uint16_t vendor, uint16_t product, uint16_t bcd, uint8_t configurations) {
    Bytes b = {18, 1};
    put16(b, 0x0200);
    b.insert(b.end(), {0xEF, 0x02, 0x01, 64});
    put16(b, vendor);
    put16(b, product);
    put16(b, bcd);
    b.insert(b.end(), {1, 2, 3, configurations});
    return b;
}

// A configuration descriptor with its total length computed over the body.
inline Bytes configuration(uint8_t interfaces, uint8_t value, const Bytes& body, int totalOverride = -1) {
    // A negative override means that the length is computed. Any other value is written as it is,
    // so a test can claim 4000 bytes while sending 18.
    Bytes b = {9, 2};
    put16(b,
          totalOverride >= 0 ? static_cast<uint32_t>(totalOverride) : static_cast<uint32_t>(9 + body.size()));
    b.insert(b.end(), {interfaces, value, 4, 0x80, 50});
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

inline Bytes interface(uint8_t number, uint8_t alternate, uint8_t endpoints, uint8_t cls, uint8_t subclass) {
    return {9, 4, number, alternate, endpoints, cls, subclass, 0, 0};
}

inline Bytes association(uint8_t first, uint8_t count) {
    return {8, 0x0B, first, count, 1, 2, 0, 0};
}

// The audio form has nine bytes, with refresh and synch address both zero; the standard form has
// seven. The parser tells the two apart by this length.
inline Bytes endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval,
                      bool audio = true) {
    Bytes b = {static_cast<uint8_t>(audio ? 9 : 7), 5, address, attributes};
    put16(b, maxPacket);
    b.push_back(interval);
    if (audio) b.insert(b.end(), {0, 0});
    return b;
}

inline Bytes classEndpoint(uint8_t attributes, uint8_t lockUnits = 0, uint16_t lockDelay = 0) {
    Bytes b = {7, 0x25, 1, attributes, lockUnits};
    put16(b, lockDelay);
    return b;
}

// The last two bytes are the format tag 1, PCM, low byte first.
inline Bytes streamingGeneral(uint8_t terminal) {
    return {7, 0x24, 1, terminal, 1, 1, 0};
}

// Eight fixed bytes and three for each rate, so two rates give a length of 14. The sample size is
// rounded up to whole bytes: 20 bits take 3.
inline Bytes formatTypeI(uint8_t channels, uint8_t bits, std::initializer_list<uint32_t> rates) {
    Bytes b = {static_cast<uint8_t>(8 + 3 * rates.size()),
               0x24,
               2,
               1,
               channels,
               static_cast<uint8_t>((bits + 7) / 8),
               bits,
               static_cast<uint8_t>(rates.size())};
    for (uint32_t r : rates)
        put24(b, r);
    return b;
}

// A rate count of zero marks a range: the two rates that follow are its lower and upper limit, not
// a list.
inline Bytes formatContinuous(uint8_t channels, uint8_t bits, uint32_t lower, uint32_t upper) {
    Bytes b = {14, 0x24, 2, 1, channels, static_cast<uint8_t>((bits + 7) / 8), bits, 0};
    put24(b, lower);
    put24(b, upper);
    return b;
}

inline Bytes controlHeader() {
    return {9, 0x24, 1, 0x00, 0x01, 9, 0, 1, 1};
}

// A streaming setting: interface descriptor, general and format descriptors, one isochronous endpoint.
inline Bytes streamingSetting(uint8_t number, uint8_t alternate, const Bytes& format, uint8_t address,
                              uint16_t maxPacket, uint8_t interval = 1) {
    // The order matters, since class-specific descriptors belong to the interface or endpoint
    // before them. Attributes 0x05 mean isochronous (1) with asynchronous synchronisation (1 in
    // bits 2 and 3).
    return cat({interface(number, alternate, 1, 1, 2), streamingGeneral(1), format,
                endpoint(address, 0x05, maxPacket, interval), classEndpoint(0x01)});
}

// A small class-compliant unit as the synthesizer presents itself at high speed: audio control,
// stereo 24-bit output and input at 44.1 and 48 kHz (and 16-bit output), a MIDI interface and the
// vendor interface 4 with the bulk pipes of the data pipe.
inline Bytes synthesizerConfiguration() {
    // The count of 5 covers the interface numbers 0 to 4; alternate settings are not counted
    // separately.
    return configuration(5, 1,
                         cat({interface(0, 0, 0, 1, 1), controlHeader(), interface(1, 0, 0, 1, 2),
                              streamingSetting(1, 1, formatTypeI(2, 24, {44100, 48000}), 0x01, 0x0038, 1),
                              streamingSetting(1, 2, formatTypeI(2, 16, {44100, 48000}), 0x01, 0x0028, 1),
                              interface(2, 0, 0, 1, 2),
                              streamingSetting(2, 1, formatTypeI(2, 24, {44100, 48000}), 0x82, 0x0038, 1),
                              interface(3, 0, 0, 1, 3), interface(4, 0, 2, 0xFF, 0),
                              endpoint(0x04, 0x02, 512, 0, false), endpoint(0x84, 0x02, 512, 0, false)}));
}

} // namespace fixtures
