/*
 * Simulates a synthesizer's patch memory behind a MIDI byte parser. Incoming bytes go through a
 * parser state kept for each path and cable, and complete messages then read or change the banks,
 * edit buffers and controllers. Answers are collected while the state lock is held and sent, held
 * or dropped once parsing is done, with sending left until the lock is released. The private
 * helpers take no lock and rely on the caller holding it. The first unit of a model and memory
 * size builds the initial banks, and later ones copy them.
 */
#include "sim/SynthBrain.h"

#include "platform/win32/Debug.h"
#include "sim/FactoryData.h"
#include "sim/factory/FactoryBanks.h"
#include "sim/factory/UnitDumps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace sim {
namespace {

const uint8_t kHeader[5] = {0xF0, 0x00, 0x20, 0x33, 0x01};
constexpr uint8_t kPrefix = 0x74;
constexpr uint8_t kBankHashRequest = 0x39;
constexpr uint8_t kSingleRequest = 0x30;
constexpr uint8_t kSingleDump = 0x10;
constexpr uint8_t kBankHashReply = 0x14;
constexpr uint8_t kFirstParameterType = 0x70;
constexpr uint8_t kLastParameterType = 0x73;

bool hasHeader(const std::vector<uint8_t>& m) {
    // The minimum size lets handleSysex read the type at byte 6 before it checks exact lengths.
    // Byte 5 is not compared, so any value there is accepted.
    return m.size() >= 8 && std::memcmp(m.data(), kHeader, sizeof kHeader) == 0;
}

// Controllers that are no parameter of the sound.
bool performanceController(int number) {
    // The gaps matter: 5 and 10 are not listed, so handleChannel writes them into the edit buffer
    // as sound parameters.
    return number <= 4 || (number >= 6 && number <= 9) || (number >= 11 && number <= 16) ||
           (number >= 64 && number <= 66);
}
// Those a new sound starts again from their defaults: all but the volume and the pedals.
bool resetByNewSound(int number) {
    return (number >= 1 && number <= 4) || number == 6 || number == 8 || number == 9 ||
           (number >= 11 && number <= 16);
}
// Bytes 0 to 8 of a dump are its header, type, bank and slot; controller 5 therefore lands at byte
// 14.
constexpr int kFirstSoundByte = 9;

size_t dataBytesOf(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    // Program change and channel pressure carry one data byte, the other channel messages two.
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// A factory patch of the package as a dump of that bank and slot.
std::vector<uint8_t> romDump(const uint8_t* record, int bank, int slot) {
    dumps::Record r;
    std::memcpy(r.data(), record, r.size());
    return dumps::fromRecord(r, bank, slot);
}

} // namespace

uint32_t SynthBrain::patchHash(const std::vector<uint8_t>& dump) {
    return dumps::hash(dump);
}

std::vector<uint8_t> SynthBrain::initialRamPatch(int bank, int slot) {
    std::vector<uint8_t> d(dumps::initPatch().begin(), dumps::initPatch().end());
    d[dumps::kBankAt] = uint8_t(bank);
    dumps::upgradeStored(d);
    char name[16];
    // The modulos bound the name's length: bank 1, slot 5 gives "UA005 Pad".
    std::snprintf(name, sizeof name, "U%c%03d Pad", 'A' + (bank - 1) % 26, slot % 1000);
    dumps::rename(d, name);
    // Two sound bytes of their own, so that no two patches sound (or hash) alike.
    d[20] = uint8_t(slot & 0x7F);
    // Masked to seven bits, since a byte of 0x80 or more inside a dump would read as a status
    // byte. Bank 2, slot 5 gets the pair 5, 2.
    d[21] = uint8_t(bank & 0x7F);
    dumps::address(d, bank, slot);
    return d;
}

// The clamp keeps RAM banks below the first ROM bank, so a request for 9 gives 4.
SynthBrain::SynthBrain(int packageModel, int ramBanks)
    : ramBanks_(std::clamp(ramBanks, 0, kFirstRomBank - 1)), editBuffers_(kParts) {
    for (int part = 0; part < kParts; ++part) {
        editBuffers_[size_t(part)].assign(dumps::initPatch().begin(), dumps::initPatch().end());
        dumps::address(editBuffers_[size_t(part)], 0, part);
        // The array has no initializer in the class, so -1 for "none received" must be filled in
        // here.
        for (int& value : controllers_[part])
            value = -1;
    }
    // Every unit of a model and memory size starts with the same patches: made once, then copied
    // (a dump per slot of every bank, and tests and fuzz targets make units by the thousand).
    static std::mutex madeLock;
    static std::map<std::pair<int, int>, std::pair<std::map<int, std::vector<std::vector<uint8_t>>>, int>>
        made;
    // Held through building and copying, so that no other thread copies a half-built entry. Each
    // unit gets its own copy, which it can change without touching the cache.
    std::lock_guard<std::mutex> lk(madeLock);
    // The key uses the clamped count, so 9 and 4 share an entry. A new entry starts with a ROM
    // count of 0, which stays if the package has no complete pair of banks.
    auto [it, first] = made.try_emplace({packageModel, ramBanks_});
    if (first) buildInitialBanks(packageModel, it->second.first, it->second.second);
    banks_ = it->second.first;
    romBanks_ = it->second.second;
}

void SynthBrain::buildInitialBanks(int packageModel, std::map<int, std::vector<std::vector<uint8_t>>>& banks,
                                   int& romBanks) const {
    for (int bank = 1; bank <= ramBanks_; ++bank) {
        auto& slots = banks[bank];
        for (int slot = 0; slot < kSlots; ++slot)
            slots.push_back(initialRamPatch(bank, slot));
    }
    const auto& factory = packageBanks(packageModel);
    for (int rom = 0;; ++rom) {
        // One ROM bank is joined from two neighbouring flash banks: rom 1 takes those at offsets 2
        // and 3 and becomes bank 6. The first pair lacking a half ends the loop, so ROM bank
        // numbers have no holes.
        auto first = factory.find(factory::kFirstRomBank + 2 * rom);
        auto second = factory.find(factory::kFirstRomBank + 2 * rom + 1);
        if (first == factory.end() || second == factory.end()) break;
        auto& slots = banks[kFirstRomBank + rom];
        for (int slot = 0; slot < kSlots; ++slot) {
            const auto& half = slot < factory::kPatchesPerFlashBank ? *first->second : *second->second;
            const uint8_t* record =
                half.data() + (slot % factory::kPatchesPerFlashBank) * factory::kPatchRecordSize;
            slots.push_back(romDump(record, kFirstRomBank + rom, slot));
        }
        romBanks = rom + 1;
    }
}

// Needs s_ held, also for as long as the pointer is used. In bank 0 the slot is a part, so slot 16
// there gives null, as does any bank or slot the unit does not have.
std::vector<uint8_t>* SynthBrain::slotOf(int bank, int slot) {
    if (slot < 0) return nullptr;
    if (bank == 0) return slot < kParts ? &editBuffers_[size_t(slot)] : nullptr;
    auto it = banks_.find(bank);
    if (it == banks_.end() || slot >= int(it->second.size())) return nullptr;
    return &it->second[size_t(slot)];
}

std::vector<uint8_t> SynthBrain::patch(int bank, int slot) const {
    std::lock_guard<std::mutex> lk(s_);
    // slotOf is not const because writers share it; here the result is only read.
    auto* self = const_cast<SynthBrain*>(this);
    const std::vector<uint8_t>* p = self->slotOf(bank, slot);
    return p ? *p : std::vector<uint8_t>();
}

void SynthBrain::setPatch(int bank, int slot, std::vector<uint8_t> dump) {
    std::lock_guard<std::mutex> lk(s_);
    // Does not go through newSound: even for an edit buffer, the sound count and the controllers
    // stay as they were.
    if (std::vector<uint8_t>* p = slotOf(bank, slot)) *p = std::move(dump);
}

void SynthBrain::renamePatch(int bank, int slot, const std::string& name) {
    std::lock_guard<std::mutex> lk(s_);
    std::vector<uint8_t>* p = slotOf(bank, slot);
    if (p && !p->empty()) dumps::rename(*p, name);
}

int SynthBrain::controller(int part, int number) const {
    std::lock_guard<std::mutex> lk(s_);
    if (part < 0 || part >= kParts || number < 0 || number >= 128) return -1;
    return controllers_[part][number];
}

int SynthBrain::soundChanges(int part) const {
    std::lock_guard<std::mutex> lk(s_);
    return part >= 0 && part < kParts ? soundChanges_[part] : 0;
}

// Needs s_ held and a part from 0 to 15, which is not checked here. Callers get it from a status
// byte's low four bits or from a slot that slotOf has accepted.
void SynthBrain::newSound(int part) {
    ++soundChanges_[part];
    for (int number = 0; number < 128; ++number)
        if (resetByNewSound(number)) controllers_[part][number] = -1;
}

void SynthBrain::setReplies(Replies mode) {
    std::lock_guard<std::mutex> lk(s_);
    // Answers already held stay held whatever the new mode, until releaseHeldReplies.
    mode_ = mode;
}

size_t SynthBrain::releaseHeldReplies() {
    std::vector<Reply> replies;
    {
        std::lock_guard<std::mutex> lk(s_);
        // Taken out under the lock but sent without it, because sending may lead back into
        // received(), which locks s_ itself. The mode stays as it is, so answers that arise
        // meanwhile under Hold wait for the next release.
        replies.swap(held_);
    }
    for (const Reply& r : replies)
        send(r.cable, r.bytes);
    return replies.size();
}

void SynthBrain::received(MidiPath path, uint8_t cable, std::span<const uint8_t> bytes) {
    RecordingBrain::received(path, cable, bytes);
    std::vector<Reply> replies;
    {
        std::lock_guard<std::mutex> lk(s_);
        // Streams 0 to 15 are the data pipe's cables, 16 to 31 those of other paths: cable 3 is 3
        // or 19. They persist between calls, so a message may arrive in pieces and interleaved
        // with other cables.
        Stream& stream = streams_[(path == MidiPath::DataPipe ? 0 : 16) + (cable & 0x0F)];
        for (uint8_t b : bytes)
            take(stream, cable, b, replies);
        // Only the answers are dropped; dumps and controllers in the same bytes have already taken
        // effect.
        if (mode_ == Replies::Drop) replies.clear();
        if (mode_ == Replies::Hold) {
            held_.insert(held_.end(), replies.begin(), replies.end());
            replies.clear();
        }
    }
    // Sent without the state lock: the answer travels on into the host at once.
    for (const Reply& r : replies)
        send(r.cable, r.bytes);
}

void SynthBrain::take(Stream& s, uint8_t cable, uint8_t b, std::vector<Reply>& replies) {
    if (b >= 0xF8) return; // real time: no part of any message
    if (b == 0xF0) {
        s.inSysex = true;
        s.overlong = false;
        s.sysex.assign(1, b);
        // A system-exclusive message ends running status, so data bytes after it are ignored until
        // a new status byte.
        s.status = 0;
        return;
    }
    if (s.inSysex) {
        if (b < 0x80) {
            // A message that never ends must not grow without bound.
            if (s.sysex.size() >= kDumpLength)
                s.overlong = true;
            else
                s.sysex.push_back(b);
            return;
        }
        if (b == 0xF7) {
            s.sysex.push_back(b);
            s.inSysex = false;
            if (!s.overlong) handleSysex(cable, s.sysex, replies);
            s.sysex.clear();
            return;
        }
        // Any other status byte ends an unfinished message, which is dropped.
        s.inSysex = false;
        // The byte that broke off the message is not lost: it goes on below as a status of its
        // own.
        s.sysex.clear();
    }
    if (b >= 0x80) {
        // System common bytes clear the status, so data bytes that follow them are skipped.
        s.status = b < 0xF0 ? b : 0;
        s.have = 0;
        return;
    }
    if (!s.status) return;
    s.data[s.have++] = b;
    // The status stays set after a message: B0 07 40 0A 20 is two controller changes. Resetting
    // the count here also keeps the index within the two bytes of data.
    if (s.have == dataBytesOf(s.status)) {
        handleChannel(s.status, s.data);
        s.have = 0; // running status
    }
}

void SynthBrain::handleSysex(uint8_t cable, const std::vector<uint8_t>& m, std::vector<Reply>& replies) {
    if (!hasHeader(m)) return;
    const uint8_t type = m[6];
    if (type == kPrefix && m.size() == 11) return;
    if (type >= kFirstParameterType && type <= kLastParameterType && m.size() == 11) {
        char line[48];
        std::snprintf(line, sizeof line, "unit: parameter %02X %02X %02X %02X\n", type, m[7], m[8], m[9]);
        OutputDebugStringA(line);
        return;
    }
    if (type == kBankHashRequest && m.size() == 9) {
        // Edit buffers are not in banks_, so a hash request for bank 0 gets no answer.
        auto it = banks_.find(m[7]);
        if (it == banks_.end()) return;
        std::vector<uint8_t> reply(kHashReplyLength, 0);
        std::memcpy(reply.data(), kHeader, sizeof kHeader);
        reply[5] = 0x10;
        reply[6] = kBankHashReply;
        reply[7] = m[7];
        // Each hash is sent as its low, then its high seven bits: 0x1234 becomes 34 24. Slot 0
        // fills bytes 9 and 10, slot 127 bytes 263 and 264, which leaves 265 for the checksum and
        // 266 for F7. The checksum must come after this loop.
        for (int s = 0; s < kSlots && s < int(it->second.size()); ++s) {
            const uint32_t hash = patchHash(it->second[size_t(s)]);
            reply[size_t(9 + 2 * s)] = uint8_t(hash & 0x7F);
            reply[size_t(10 + 2 * s)] = uint8_t(hash >> 7 & 0x7F);
        }
        dumps::fixChecksums(reply);
        reply[kHashReplyLength - 1] = 0xF7;
        replies.push_back({cable, std::move(reply)});
        return;
    }
    if (type == kSingleRequest && m.size() == 10) {
        const std::vector<uint8_t>* held = slotOf(m[7], m[8]);
        if (held && !held->empty()) replies.push_back({cable, *held});
        return;
    }
    if (type == kSingleDump && (m.size() == kDumpLength || m.size() == kShortDumpLength)) {
        const int bank = m[7];
        if (bank != 0 && !isRam(bank)) return; // ROM cannot be written this way
        // A dump for bank 0 with a part above 15 finds no slot and is ignored.
        if (std::vector<uint8_t>* slot = slotOf(bank, m[8])) {
            *slot = m;
            if (bank == 0) newSound(m[8]);
        }
    }
}

void SynthBrain::handleChannel(uint8_t status, const uint8_t* data) {
    const int part = status & 0x0F;
    switch (status & 0xF0) {
    case 0xB0: {
        char line[48];
        std::snprintf(line, sizeof line, "unit: controller %02X %02X %02X\n", part, data[0], data[1]);
        OutputDebugStringA(line);
        // Bank select is only remembered here; the next program change uses it.
        if (data[0] == 0x00) bankHigh_[part] = data[1];
        if (data[0] == 0x20) bankLow_[part] = data[1];
        controllers_[part][data[0]] = data[1];
        std::vector<uint8_t>& sound = editBuffers_[size_t(part)];
        const size_t at = kFirstSoundByte + data[0];
        // The size checks keep the write off the checksum and inside the buffer, as setPatch can
        // put a dump of any length there. Controller 0x27 (39) sets byte 48.
        if (data[0] != 0x00 && data[0] != 0x20 && data[0] < 120 && !performanceController(data[0]) &&
            at < dumps::kFirstChecksumAt && sound.size() > dumps::kFirstChecksumAt) {
            sound[at] = data[1];
            dumps::fixChecksums(sound);
        }
        break;
    }
    case 0xC0: {
        if (bankHigh_[part] != 0) break;
        // Bank select counts from 0 and banks here from 1: low byte 4 means bank 5, the first ROM
        // bank. The added 1 also means a program change cannot load from an edit buffer. An empty
        // slot leaves the current sound in place.
        const std::vector<uint8_t>* source = slotOf(bankLow_[part] + 1, data[0]);
        if (!source || source->empty()) break;
        std::vector<uint8_t> loaded = *source;
        // The copy is readdressed to bank 0 and this part, so that a later single request returns
        // it as that edit buffer; the stored patch keeps its own address.
        dumps::address(loaded, 0, part);
        editBuffers_[size_t(part)] = std::move(loaded);
        newSound(part);
        break;
    }
    default:
        break;
    }
}

} // namespace sim
