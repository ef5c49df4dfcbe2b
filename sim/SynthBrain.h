// The unit's sound memory and the part of its MIDI protocol the librarian speaks: 16 edit buffers,
// RAM banks 1..n and ROM banks from 5 of 128 single dumps each. RAM patches are 524-byte dumps of
// the current format addressed to their own bank and slot; ROM patches are the factory patches of
// the firmware package, made by the same function as the package.
//
// Requests (system-exclusive, joined per path and cable) and their answers, sent on the cable the
// request came on:
//   F0 00 20 33 01 10 74 01 7E xx F7   prefix before a request: taken silently
//   F0 00 20 33 01 10 39 bb F7         bank hash request: 267 bytes F0 00 20 33 01 10 14 bb 00, per
//                                      slot (low, high) of (sum of bytes 13..521 - byte 265) & 3FFF,
//                                      a checksum, F7; nothing for a bank the unit does not have
//   F0 00 20 33 01 10 30 bb ss F7      single request: the dump held there (bank 0: part ss's edit
//                                      buffer)
//   F0 00 20 33 01 xx 10 bb ss ... F7  a single dump of 267 or 524 bytes: stored in RAM bank bb
//                                      slot ss (bank 0: part ss's edit buffer; ROM: ignored)
// Channel messages: Bn 00 00, Bn 20 (bank - 1), Cn ss loads bank slot ss into part n's edit buffer.
// A controller of the sound (any below 120 but the bank select, 1-4, 6-9, 11-16 and 64-66) sets
// its parameter in part n's edit buffer: byte 9 + the controller's number. A new sound in a part
// (a program change or a dump into its edit buffer) counts as a sound change and resets the part's
// performance controllers (1-4, 6, 8, 9, 11-16); the others are kept. Parameter changes
// (F0 00 20 33 01 dd 70..73 pp nn vv F7) change nothing here; they and the controllers are traced
// to the debug output ("unit: parameter 72 01 05 40": page, part, number, value; "unit: controller
// 01 27 40": channel, number, value), so that a run in a host shows what reached the unit.
//
// Calls arrive on the bus's frame thread (or any thread); the test hooks may be called from any
// thread.
#pragma once

#include "sim/MidiBrain.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class SynthBrain : public RecordingBrain {
public:
    static constexpr int kParts = 16;
    static constexpr int kSlots = 128;
    static constexpr int kFirstRomBank = 5;
    static constexpr size_t kDumpLength = 524;
    static constexpr size_t kShortDumpLength = 267;
    static constexpr size_t kHashReplyLength = 267;

    // What happens to the answers: sent, dropped (a silent unit), or held until released.
    enum class Replies { Answer, Drop, Hold };

    // The ROM banks of the firmware package's model `packageModel`, and `ramBanks` RAM banks of
    // distinct patches.
    explicit SynthBrain(int packageModel = 0, int ramBanks = 4);

    void received(MidiPath path, uint8_t cable, std::span<const uint8_t> bytes) override;

    int ramBanks() const { return ramBanks_; }
    int romBanks() const { return romBanks_; }
    // The dump held in bank and slot (bank 0: a part's edit buffer); empty when none.
    std::vector<uint8_t> patch(int bank, int slot) const;
    // Puts a dump into a RAM or ROM slot as given (for example an older 267-byte one).
    void setPatch(int bank, int slot, std::vector<uint8_t> dump);
    // An edit on the unit itself: the patch gets another name, checksums kept valid.
    void renamePatch(int bank, int slot, const std::string& name);
    void setReplies(Replies mode);
    // The value of a part's controller as the unit plays it: the last one received, -1 when none
    // came (or a new sound reset it).
    int controller(int part, int number) const;
    // How often the part's sound changed (program changes and dumps into its edit buffer).
    int soundChanges(int part) const;
    // Sends the held answers from the calling thread; their number.
    size_t releaseHeldReplies();

    // The hash of one dump, as a bank hash reply gives it.
    static uint32_t patchHash(const std::vector<uint8_t>& dump);
    // The 524-byte RAM patch the unit is made with.
    static std::vector<uint8_t> initialRamPatch(int bank, int slot);

private:
    struct Stream {
        std::vector<uint8_t> sysex;
        bool inSysex = false;
        bool overlong = false; // longer than any message the unit knows: dropped at its end
        uint8_t status = 0;
        uint8_t data[2] = {};
        size_t have = 0;
    };
    struct Reply {
        uint8_t cable;
        std::vector<uint8_t> bytes;
    };

    void take(Stream& s, uint8_t cable, uint8_t byte, std::vector<Reply>& replies);
    void handleSysex(uint8_t cable, const std::vector<uint8_t>& m, std::vector<Reply>& replies);
    void handleChannel(uint8_t status, const uint8_t* data);
    void newSound(int part);
    std::vector<uint8_t>* slotOf(int bank, int slot);
    void buildInitialBanks(int packageModel, std::map<int, std::vector<std::vector<uint8_t>>>& banks,
                           int& romBanks) const;
    bool isRam(int bank) const { return bank >= 1 && bank <= ramBanks_; }
    bool isRom(int bank) const { return bank >= kFirstRomBank && bank < kFirstRomBank + romBanks_; }

    mutable std::mutex s_;
    int ramBanks_;
    int romBanks_ = 0;
    std::vector<std::vector<uint8_t>> editBuffers_;
    std::map<int, std::vector<std::vector<uint8_t>>> banks_;
    std::map<int, Stream> streams_;
    uint8_t bankHigh_[kParts] = {};
    uint8_t bankLow_[kParts] = {};
    int controllers_[kParts][128];
    int soundChanges_[kParts] = {};
    Replies mode_ = Replies::Answer;
    std::vector<Reply> held_;
};

} // namespace sim
