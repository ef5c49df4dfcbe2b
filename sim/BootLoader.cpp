/*
 * Carries out the boot loader's commands on the unit's simulated memory and holds one reply for
 * the host to collect. command() checks the bytes, acts on the memory at once and hands the reply
 * to answer(), which stamps the time from which readReply() lets it out. The delay therefore lies
 * in the reply alone: an erase or a write has already taken effect when command() returns. A
 * restart is not performed here either, but handed back in the Outcome for the caller to carry
 * out.
 */
#include "sim/BootLoader.h"

#include "sim/FactoryData.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sim {

using platform::usb::ControlResult;

namespace {

constexpr uint8_t kReplyHeader0 = 0x6F;
constexpr uint8_t kReplyHeader1 = 0x11;
constexpr size_t kPage = 32;

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final exclusive or;
// table-driven, one step per byte.
constexpr std::array<uint16_t, 256> kCrcTable = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        // Entry i is the remainder after eight shifts starting from i, so crc16Modbus() can take a
        // whole byte per step. For i = 1 the first shift gives 0xA001 and the eighth 0xC0C1.
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        t[i] = crc;
    }
    return t;
}();

// The low byte of the register picks the table entry, as the polynomial is reflected. A single
// byte 0x00 gives 0x00FF ^ 0x4040 = 0x40BF; no bytes at all give 0xFFFF.
uint16_t crc16Modbus(const uint8_t* data, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i)
        crc = static_cast<uint16_t>(crc >> 8 ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

uint32_t addressOf(uint8_t bank, uint32_t offset) {
    return bank * Flash::kBankSize + offset;
}

} // namespace

void BootLoader::answer(std::vector<uint8_t> reply, platform::Nanos takes) {
    // Needs a reply of at least two bytes, which each caller supplies by starting with the header.
    // The fault alters the second header byte only; length and payload stay as they were.
    if (hardware_.faults().badReplyHeader) reply[1] = 0x12;
    reply_ = std::move(reply);
    readyAtNs_ = platform::Clock::get().nowNs() + takes.count();
}

BootLoader::Outcome BootLoader::command(std::span<const uint8_t> b) {
    // Comes before any check, so even a refused command loses the previous reply.
    reply_.clear();
    const Outcome taken{ControlResult::ok(static_cast<uint32_t>(b.size())), std::nullopt};
    const Outcome refused{ControlResult::stall(), std::nullopt};
    if (b.empty()) return refused;
    const UnitFaults faults = hardware_.faults();
    const BootLoaderTimings timings = hardware_.timings();
    // neverCompletes holds the command byte to hang on, 0 for none. A stuck command is still
    // checked for layout and accepted, but has no effect and leaves no reply, so readReply() keeps
    // stalling.
    const bool stuck = faults.neverCompletes != 0 && faults.neverCompletes == b[0];
    const std::vector<uint8_t> done = {kReplyHeader0, kReplyHeader1};
    Flash& flash = hardware_.flash();

    switch (b[0]) {
    case kCommandVersion:
        if (b.size() != 4) return refused;
        if (stuck || faults.noVersionReply) return taken;
        answer({kReplyHeader0, kReplyHeader1, static_cast<uint8_t>(version_ >> 8), static_cast<uint8_t>(version_)},
               {});
        return taken;
    case kCommandRead: {
        if (b.size() != 4) return refused;
        const uint32_t offset = static_cast<uint32_t>(b[2] << 8 | b[3]);
        if (offset % kPage || offset >= Flash::kBankSize) return refused;
        if (stuck) return taken;
        std::vector<uint8_t> reply = done;
        reply.resize(2 + kPage);
        flash.read(addressOf(b[1], offset), std::span<uint8_t>(reply.data() + 2, kPage));
        answer(std::move(reply), timings.pageRead);
        return taken;
    }
    case kCommandWriteMemory:
    case kCommandWriteFlash: {
        // Bit 0x80 of the high byte would mean an offset of 0x8000 or more, past the bank's end;
        // 7F E0 is the last page accepted.
        if (b.size() != 4 + kPage || b[2] & 0x80) return refused;
        const uint32_t offset = static_cast<uint32_t>(b[2] << 8 | b[3]);
        const bool toFlash = b[0] == kCommandWriteFlash;
        // The bank must belong to the command's kind of memory, so neither write command can reach
        // the other's banks.
        if (offset % kPage || (b[1] >= Flash::kFirstFlashBank) != toFlash) return refused;
        if (stuck) return taken;
        const auto data = b.subspan(4, kPage);
        if (toFlash)
            flash.program(addressOf(b[1], offset), data);
        else
            flash.write(addressOf(b[1], offset), data);
        answer({kReplyHeader0, kReplyHeader1, 0, 0}, timings.pageWrite);
        return taken;
    }
    case kCommandErase: {
        // An even n below 128 keeps the pair inside the flash: n = 6 erases banks 134 and 135, and
        // the largest, 126, erases 254 and 255.
        if (b.size() != 2 || b[1] % 2 || b[1] >= Flash::kFirstFlashBank) return refused;
        if (stuck) return taken;
        flash.erase(Flash::kFirstFlashBank + b[1]);
        flash.erase(Flash::kFirstFlashBank + b[1] + 1);
        answer(done, timings.erase);
        return taken;
    }
    case kCommandChecksum: {
        if (version_ <= 256 || b.size() != 2 || b[1] < Flash::kFirstFlashBank) return refused;
        if (stuck) return taken;
        std::vector<uint8_t> bank(Flash::kBankSize);
        flash.read(addressOf(b[1], 0), bank);
        uint16_t crc = crc16Modbus(bank.data(), bank.size());
        // Only the reported sum is off by one; the flash contents are untouched.
        if (faults.wrongChecksum) ++crc;
        answer({kReplyHeader0, kReplyHeader1, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)},
               timings.checksum);
        return taken;
    }
    case kCommandShowScreen: {
        if (b.size() != 1) return refused;
        if (stuck) return taken;
        std::array<uint8_t, kScreenSize> picture;
        constexpr size_t kRow = kScreenSize / 4;
        // Closes the gaps between the rows: row 3 is read at 0x7600 and lands at picture byte 480.
        for (uint32_t row = 0; row < 4; ++row)
            flash.read(kScreenAddress + row * 0x100, std::span<uint8_t>(picture.data() + row * kRow, kRow));
        hardware_.setScreen(picture);
        answer(done, {});
        return taken;
    }
    case 'y':
    case 'Y':
    case 'd':
        return b.size() == 1 ? taken : refused;
    case kCommandLeave: {
        if (b.size() != 1) return refused;
        if (stuck) return taken;
        const bool complete = flash.byteAt(kInstallCompleteAddress) == 0x00;
        return {taken.result, complete ? Mode::Normal : Mode::BootLoader};
    }
    default:
        return refused;
    }
}

// Reading does not use the reply up: it can be read again from its first byte until the next
// command. A short buffer gets just the beginning, not an error.
ControlResult BootLoader::readReply(std::span<uint8_t> out) {
    if (reply_.empty() || platform::Clock::get().nowNs() < readyAtNs_) return ControlResult::stall();
    const size_t n = std::min(reply_.size(), out.size());
    std::memcpy(out.data(), reply_.data(), n);
    return ControlResult::ok(static_cast<uint32_t>(n));
}

} // namespace sim
