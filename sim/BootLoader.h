// The unit's boot loader as the host sees it: commands on channel 17, replies on channel 16.
//
// Every command first drops the reply of the one before. A command that answers makes its reply
// readable once the command completed (page read, erase, page write and checksum take the time the
// hardware's timings say, a page read none unless set; the rest complete at once); until then, and when there is no reply, a read of
// channel 16 fails. Commands whose bytes do not fit their layout fail and change nothing.
//
//   FE 00 00 00       version                     reply 6F 11 hi lo
//   'r' bank hi lo    read the 32 bytes at bank x 0x8000 + offset (a multiple of 32)
//                                                 reply 6F 11 and the bytes
//   'u' bank hi lo +32  write a working-memory page (bank below 128)    reply 6F 11 00 00
//   'w' bank hi lo +32  program a flash page (bank 128 and up): cells AND the data, so a page
//                       not erased first keeps its cleared bits        reply 6F 11 00 00
//   'e' n             erase flash banks 128 + n and 129 + n (n even, below 128)   reply 6F 11
//   's' bank          CRC-16/MODBUS of a flash bank, low byte first   reply 6F 11 lo hi
//                     (boot loaders up to version 256 do not know it)
//   'z'               show the 640 bytes of working-memory bank 0 at 0x7300 + row x 0x100
//                     (4 rows of 160) on the screen                   reply 6F 11
//   'y' 'Y' 'd'       taken, no reply
//   'x'               leave: the unit restarts its operating system when the install-complete mark
//                     is set, else it comes back in its boot loader
#pragma once

#include "platform/usb/UsbDevice.h"
#include "sim/Hardware.h"

#include <optional>
#include <span>
#include <vector>

namespace sim {

enum FlashCommand : uint8_t {
    kCommandVersion = 0xFE,
    kCommandRead = 'r',
    kCommandWriteMemory = 'u',
    kCommandWriteFlash = 'w',
    kCommandErase = 'e',
    kCommandChecksum = 's',
    kCommandShowScreen = 'z',
    kCommandLeave = 'x',
};

inline constexpr uint32_t kScreenAddress = 0x7300; // in working-memory bank 0

class BootLoader {
public:
    BootLoader(Hardware& hardware, uint16_t version) : hardware_(hardware), version_(version) {}

    struct Outcome {
        platform::usb::ControlResult result;
        std::optional<Mode> restart; // the unit restarts into this mode
    };
    Outcome command(std::span<const uint8_t> bytes);
    platform::usb::ControlResult readReply(std::span<uint8_t> out);

private:
    void answer(std::vector<uint8_t> reply, platform::Nanos takes);

    Hardware& hardware_;
    const uint16_t version_;
    std::vector<uint8_t> reply_; // empty: nothing to read
    int64_t readyAtNs_ = 0;
};

} // namespace sim
