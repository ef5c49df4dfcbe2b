/*
 * Builds and steps through two repeating tables: bytes per cable for vendor packets, and a 0 or 1
 * mark per bulk audio block. Rebuilding the bulk pattern ends in measureRate, which rewinds
 * bulkIndex so that the new pattern starts at its first entry.
 */
#include "driver/devices/midi/USBMidiPattern.h"

#include "driver/core/Trace.h"

USBMidiPattern::USBMidiPattern() {
    loadPattern34();
    initForBulk(44100, 8);
}

void USBMidiPattern::loadPattern34() {
    for (uint32_t i = 0; i < kTableLength; ++i) table[i] = (i % 8 == 0 && i < 248) ? 4 : 3;
    index = 0;
}

void USBMidiPattern::loadPattern39() {
    for (uint32_t i = 0; i < kTableLength; ++i) table[i] = 39;
    index = 0;
}

uint32_t USBMidiPattern::next() {
    // index is 8 bits wide and the table has 256 entries, so the wrap needs no check.
    return table[index++];
}

void USBMidiPattern::initForBulk(uint32_t sampleRate, int32_t framesPerBlock) {
    driverTrace("***** USBMidiPattern::initForBulk sr:%d rtsBulkOutFramesPerBlock:%d", static_cast<int>(sampleRate),
                framesPerBlock);
    if (framesPerBlock < 2 || framesPerBlock > 32) framesPerBlock = 8;
    // 64-bit: a high rate times 1000 does not fit 32 bits.
    const uint64_t blocksPerSecond = sampleRate / static_cast<uint32_t>(framesPerBlock);
    const int64_t step = static_cast<int64_t>(blocksPerSecond * 1000 / 500);
    for (uint32_t& entry : bulkPattern) entry = 0;
    bulkLength = 0;
    // Fewer than 500 blocks a second: every block is marked, and the rate stays below 500 bytes.
    if (step < 1000) {
        bulkLength = 256;
        for (uint32_t i = 0; i < bulkLength; ++i) bulkPattern[i] = 1;
    } else {
        int64_t acc = 1000;
        do {
            // A credit counter: each block adds 1000 and each mark costs step. 44100 Hz at 10
            // frames gives 4410 blocks a second and step 8820, so 441 entries hold 50 marks, which
            // is 500 a second.
            if (acc > 0) {
                bulkPattern[bulkLength++] = 1;
                acc -= step;
            } else {
                bulkPattern[bulkLength++] = 0;
            }
            acc += 1000;
        } while (acc != 0 && bulkLength < kMaxBulkLength);
        // At credit 0 the next entry would be a 0 that brings the counter back to its starting
        // 1000, so this entry closes the cycle.
        if (bulkLength < kMaxBulkLength) bulkPattern[bulkLength++] = 0;
    }
    const uint32_t rate = measureRate(sampleRate, framesPerBlock);
    driverTrace("***************** USBMidiPattern::initForBulk sr:%d iCalc:%d", static_cast<int>(sampleRate),
                static_cast<int>(rate));
}

uint32_t USBMidiPattern::nextBulk() {
    if (bulkIndex >= bulkLength) bulkIndex = 0;
    return bulkPattern[bulkIndex++];
}

uint32_t USBMidiPattern::measureRate(uint32_t sampleRate, int32_t framesPerBlock) {
    bulkIndex = 0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < bulkLength; ++i) sum += nextBulk();
    bulkIndex = 0;
    const uint64_t divisor = static_cast<uint64_t>(static_cast<uint32_t>(framesPerBlock)) * bulkLength;
    return divisor ? static_cast<uint32_t>(uint64_t{sampleRate} * sum / divisor) : 3125;
}
