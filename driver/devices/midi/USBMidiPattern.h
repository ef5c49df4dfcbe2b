// Pacing of the MIDI engine's OUT traffic. `table` gives the MIDI bytes per cable that each 9-byte
// vendor packet may carry (the 3/4 table keeps a cable at 3,125 bytes a second when the device takes
// 1,000 packets a second, the MIDI wire rate); `bulkPattern` marks which bulk audio OUT blocks may
// carry a MIDI byte so that about 500 bytes a second go out whatever the rate and block size.
#pragma once

#include <cstdint>

class USBMidiPattern {
public:
    static constexpr uint32_t kTableLength = 256;
    static constexpr uint32_t kMaxBulkLength = 882;

    // The 3/4 table, and the bulk pattern for 44,100 Hz at 8 frames per block.
    USBMidiPattern();

    void loadPattern34(); // 4 at every eighth entry below 248, else 3
    void loadPattern39(); // 39 everywhere
    // The entry at `index`; the 8-bit index then moves on (255 wraps to 0).
    uint32_t next();

    // Rebuilds the bulk pattern for a rate and OUT frames per block (outside 2..32: 8).
    void initForBulk(uint32_t sampleRate, int32_t framesPerBlock);
    // The bulk entry at `bulkIndex` (restarting at the end), then the index moves on.
    uint32_t nextBulk();
    // MIDI bytes a second the bulk pattern lets through; restarts `bulkIndex`.
    uint32_t measureRate(uint32_t sampleRate, int32_t framesPerBlock);

    uint32_t table[kTableLength];
    uint32_t bulkPattern[kMaxBulkLength];
    uint8_t index = 0;
    uint32_t bulkIndex = 0;
    uint32_t bulkLength = 0;
};
