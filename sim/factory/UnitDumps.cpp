/*
 * Builds, checks, edits and converts patch dumps held as plain bytes. Functions that edit a dump
 * in place finish with fixChecksums, because the bytes they change are covered by the sums.
 * toRecord strips a dump down to its flash record, and fromRecord puts one back into the frame of
 * the init patch. Apart from that patch, which is built once, no state is kept between calls.
 */
#include "sim/factory/UnitDumps.h"

#include <algorithm>
#include <cstring>

namespace sim::dumps {
namespace {

// The init patch's bytes up to 271; the rest is runs over zeros (built below).
// clang-format off
const uint8_t kInitHead[272] = {
    /*   0 */ 0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x10, 0x05, 0x7F, 0x08, 0x20, 0x01, 0x7F, 0x00, 0x00, 0x00,
    /*  16 */ 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x60, 0x40,
    /*  32 */ 0x00, 0x00, 0x40, 0x20, 0x00, 0x00, 0x40, 0x40, 0x60, 0x00, 0x40, 0x00, 0x00, 0x40, 0x00, 0x00,
    /*  48 */ 0x40, 0x7F, 0x40, 0x00, 0x00, 0x00, 0x00, 0x40, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    /*  64 */ 0x2E, 0x00, 0x40, 0x7F, 0x00, 0x7F, 0x7F, 0x40, 0x04, 0x00, 0x00, 0x00, 0x30, 0x01, 0x00, 0x00,
    /*  80 */ 0x40, 0x00, 0x00, 0x40, 0x40, 0x40, 0x40, 0x40, 0x30, 0x01, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40,
    /*  96 */ 0x40, 0x40, 0x40, 0x40, 0x64, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x30, 0x7F, 0x40, 0x00, 0x01,
    /* 112 */ 0x00, 0x00, 0x00, 0x45, 0x10, 0x7F, 0x40, 0x01, 0x00, 0x01, 0x00, 0x40, 0x00, 0x10, 0x0C, 0x01,
    /* 128 */ 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00,
    /* 144 */ 0x5E, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x39, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
    /* 160 */ 0x00, 0x00, 0x01, 0x42, 0x3E, 0x01, 0x00, 0x01, 0x01, 0x01, 0x24, 0x00, 0x00, 0x40, 0x00, 0x00,
    /* 176 */ 0x00, 0x00, 0x00, 0x40, 0x40, 0x28, 0x2B, 0x55, 0x40, 0x40, 0x40, 0x40, 0x00, 0x00, 0x00, 0x40,
    /* 192 */ 0x40, 0x40, 0x40, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x03, 0x3A, 0x64, 0x00, 0x00, 0x40, 0x00,
    /* 208 */ 0x40, 0x00, 0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x00, 0x03, 0x00, 0x24,
    /* 224 */ 0x70, 0x30, 0x40, 0x7F, 0x00, 0x40, 0x47, 0x33, 0x40, 0x40, 0x28, 0x20, 0x00, 0x00, 0x00, 0x00,
    /* 240 */ 0x03, 0x00, 0x40, 0x03, 0x00, 0x40, 0x03, 0x00, 0x40, 0x20, 0x2D, 0x49, 0x6E, 0x69, 0x74, 0x2D,
    /* 256 */ 0x20, 0x20, 0x20, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x00, 0x01, 0x00, 0x02, 0x44, 0x14,
};
// clang-format on

std::array<uint8_t, kLength> buildInitPatch() {
    // Both checksums are written as constants, 265 within kInitHead and 522 below, and nothing
    // recalculates them here. A change to any byte from 5 on needs new values for them.
    std::array<uint8_t, kLength> d{};
    std::memcpy(d.data(), kInitHead, sizeof kInitHead);
    d[272] = 0x40;
    d[273] = 0x01;
    d[308] = 0x40;
    d[328] = 0x40;
    for (size_t i = 357; i < 375; i += 2)
        d[i] = 0x40;
    const uint8_t lfo[6] = {0x01, 0x01, 0x01, 0x00, 0x00, 0x1F};
    std::memcpy(d.data() + 388, lfo, sizeof lfo);
    const uint8_t step[6] = {0x40, 0x64, 0x01, 0x40, 0x64, 0x00};
    // Sixteen copies of six bytes fill 394..489 exactly.
    for (size_t i = 394; i < 490; i += sizeof step)
        std::memcpy(d.data() + i, step, sizeof step);
    d[kSecondChecksumAt] = 0x34;
    d[kLength - 1] = 0xF7;
    return d;
}

// The length is tested first, so the header and type can be read, and callers may write up to byte
// 265 once this holds.
bool longerThanFirstChecksum(std::span<const uint8_t> bytes) {
    return bytes.size() > kFirstChecksumAt && std::memcmp(bytes.data(), kHeader, sizeof kHeader) == 0 &&
           bytes[kTypeAt] == kSingleDumpType;
}

} // namespace

const std::array<uint8_t, kLength>& initPatch() {
    // Built on the first call and shared by all later ones, so the returned reference stays valid
    // for the rest of the run.
    static const std::array<uint8_t, kLength> patch = buildInitPatch();
    return patch;
}

bool isDump(std::span<const uint8_t> bytes) {
    return bytes.size() >= kShortLength && longerThanFirstChecksum(bytes);
}

void fixChecksums(std::span<uint8_t> bytes) {
    if (bytes.size() <= kFirstChecksumAt) return;
    uint32_t sum = 0;
    for (size_t i = kDeviceIdAt; i < kFirstChecksumAt; ++i)
        sum += bytes[i];
    // Must be written before the second sum is taken, which runs on from the same total and
    // includes this byte.
    bytes[kFirstChecksumAt] = uint8_t(sum & 0x7F);
    if (bytes.size() < kLength) return;
    for (size_t i = kFirstChecksumAt; i < kSecondChecksumAt; ++i)
        sum += bytes[i];
    bytes[kSecondChecksumAt] = uint8_t(sum & 0x7F);
}

// Recalculates the sums on a copy and compares: a dump whose checksums hold comes out unchanged.
// Header and type are not looked at, so this does not replace isDump.
bool checksumsValid(std::span<const uint8_t> bytes) {
    if (bytes.size() < kShortLength) return false;
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    fixChecksums(copy);
    return std::equal(copy.begin(), copy.end(), bytes.begin());
}

bool address(std::span<uint8_t> dump, int bank, int slot) {
    if (!longerThanFirstChecksum(dump) || slot < 0) return false;
    dump[kDeviceIdAt] = kDeviceId;
    dump[kBankAt] = uint8_t(bank);
    dump[kSlotAt] = uint8_t(slot);
    // Comes last because device id, bank and slot all count towards both sums.
    fixChecksums(dump);
    return true;
}

std::string name(std::span<const uint8_t> dump) {
    if (dump.size() < kNameAt + kNameLength) return {};
    const auto first = dump.begin() + kNameAt;
    return std::string(first, std::find(first, first + kNameLength, uint8_t(0)));
}

bool rename(std::span<uint8_t> dump, const std::string& text) {
    if (!isDump(dump)) return false;
    for (size_t i = 0; i < kNameLength; ++i) {
        const uint8_t c = i < text.size() ? uint8_t(text[i]) : uint8_t(' ');
        // Keeps each character a 7-bit data byte, as a value of 0x80 or more would be a status
        // byte inside the message. The unsigned c makes 0xE9 become 0x7F rather than pass for a
        // control character.
        dump[kNameAt + i] = c < 0x20 ? uint8_t(' ') : std::min<uint8_t>(c, 0x7F);
    }
    fixChecksums(dump);
    return true;
}

uint32_t hash(std::span<const uint8_t> dump) {
    if (dump.size() <= kFirstChecksumAt) return 0;
    uint32_t sum = 0;
    // Stops short of the second checksum and the end byte. For 524 bytes that is 521; for 267 it
    // is 265, the first checksum, which is taken off again below.
    const size_t last = std::min(kSecondChecksumAt - 1, dump.size() - 2);
    // Starting at 13 leaves out bank, slot and version, so the same patch has the same hash in
    // every slot.
    for (size_t i = 13; i <= last; ++i)
        sum += dump[i];
    return (sum - dump[kFirstChecksumAt]) & 0x3FFF;
}

// Only the length is checked, not the header. On false the record is left untouched.
bool toRecord(std::span<const uint8_t> dump, Record& record) {
    if (dump.size() != kLength) return false;
    std::memcpy(record.data(), dump.data() + kVersionAt, kFirstHalfLength);
    std::memcpy(record.data() + kFirstHalfLength, dump.data() + kSecondHalfAt, kSecondHalfLength);
    return true;
}

std::vector<uint8_t> fromRecord(const Record& record, int bank, int slot) {
    // The init patch supplies the header, type and end byte, which a record lacks. address then
    // sets the destination and recalculates both checksums, for which slot must not be negative.
    std::vector<uint8_t> d(initPatch().begin(), initPatch().end());
    std::memcpy(d.data() + kVersionAt, record.data(), kFirstHalfLength);
    std::memcpy(d.data() + kSecondHalfAt, record.data() + kFirstHalfLength, kSecondHalfLength);
    address(d, bank, slot);
    return d;
}

bool upgradeStored(std::vector<uint8_t>& dump) {
    // Every condition is tested before the first write, so a refused dump stays as it was. Length
    // comes first, as the fixed offsets below reach up to 338.
    if (dump.size() != kLength || !isDump(dump) || dump[kBankAt] == 0 || dump[kVersionAt] != kFactoryVersion)
        return false;
    uint8_t* d = dump.data();
    if (d[263] >= 2) d[263] = 0x00;
    // The values at 296 and 301 decide whether 308 and 328 are reset; below 4 they are. None of
    // the writes here touches 296 or 301.
    if (d[296] < 4) d[308] = 0x40;
    if (d[301] < 4) d[328] = 0x40;
    d[278] = 0x03;
    d[279] = 0x04;
    d[280] = 0x02;
    for (size_t i : {276, 283, 292, 336, 337})
        d[i] = 0x00;
    const uint8_t modulation[6] = {0x00, 0x7F, 0x40, 0x40, 0x7F, 0x7F};
    std::memcpy(d + 285, modulation, sizeof modulation);
    d[338] = 0x7F;
    // The new version makes a second call return false, so a dump is converted only once. It is
    // set before the checksums, which cover it.
    d[kVersionAt] = kStoredVersion;
    fixChecksums(dump);
    return true;
}

} // namespace sim::dumps
