/*
 * Places queued MIDI bytes into OUT transfers, just ahead of the block the device is estimated to
 * be taking. The call turns the clock into a transfer number and a block index, finds that
 * transfer by its midiSequence and walks on from its midiCursor, which carries the position from
 * one call to the next.
 */
#include "driver/devices/midi/BulkMidiInsertion.h"

#include "driver/core/Trace.h"

namespace {
AudioBulkIRP* findMidiTarget(AudioBulkIRP* blocks, uint32_t count, int32_t number) {
    for (uint32_t i = 0; i < count; ++i)
        if (blocks[i].midiSequence == number && blocks[i].usable()) return &blocks[i];
    return nullptr;
}
} // namespace

void insertBulkOutMidi(AudioBulkIRP* blocks, uint32_t count, const BulkOutMidiClock& clock, USBMidiPattern& pattern,
                       ByteFifo2048& port1) {
    if (clock.lastSequence == 0 || !blocks) return;
    const int64_t b = clock.blocksPerSecond;
    int64_t ahead = static_cast<int64_t>(clock.currentFrame) - clock.lastFrame;
    if (ahead < 0) {
        driverTrace("rtsProcessBulkOutMIDI iUSBFramesAhead < 0 (%d)\n", static_cast<int32_t>(ahead));
        ahead = 0;
    }
    // With b = 32000, ahead = 10 and lastSequence = 7, e is 448, so target becomes 9 and e 192;
    // blockMin is then 352 and blockMax 448.
    int64_t e = b * (ahead + 4) / 1000;
    int32_t target = clock.lastSequence + 1 + static_cast<int32_t>(e / AudioBulkIRP::kBlocks);
    e %= AudioBulkIRP::kBlocks;
    int64_t blockMin = e + b * 5 / 1000;
    int64_t blockMax = e + b * 8 / 1000;
    bool previousGotByte = false;
    for (;;) {
        AudioBulkIRP* irp = findMidiTarget(blocks, count, target);
        if (!irp) return;
        if (irp->midiCursor < e) irp->midiCursor = static_cast<int32_t>(e);
        int64_t block = irp->midiCursor;
        // Blocks below blockMin are always filled; from there to blockMax the loop goes on only
        // while the last marked block got a byte.
        while (block < blockMin || (block < blockMax && previousGotByte)) {
            if (block >= static_cast<int64_t>(AudioBulkIRP::kBlocks)) break;
            uint8_t* p = irp->block(static_cast<uint32_t>(block));
            if (pattern.nextBulk() == 1) {
                uint8_t byte = 0;
                previousGotByte = port1.read(&byte, 1) == 1;
                p[AudioBulkIRP::kMidiByte] = previousGotByte ? byte : MidiOutQueues::kFiller;
            } else {
                p[AudioBulkIRP::kMidiByte] = MidiOutQueues::kFiller;
            }
            ++block;
        }
        // A transfer filled to its end gives up its number, so later calls no longer find it.
        if (block >= static_cast<int64_t>(AudioBulkIRP::kBlocks)) irp->midiSequence = 0;
        irp->midiCursor = static_cast<int32_t>(block);
        if (block >= blockMin) return;
        ++target;
        e = 0;
        if (blockMin >= static_cast<int64_t>(AudioBulkIRP::kBlocks)) {
            blockMin -= AudioBulkIRP::kBlocks;
            blockMax -= AudioBulkIRP::kBlocks;
        } else {
            driverTrace("ASSERT processedBlock:%d blockMin:%d\n", static_cast<int32_t>(block), static_cast<int32_t>(blockMin));
            blockMin = blockMax = 0;
        }
    }
}
