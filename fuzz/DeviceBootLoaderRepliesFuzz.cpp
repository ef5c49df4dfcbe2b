// What a unit answers the device base class, from arbitrary bytes: each transfer of the session
// (status block, version reply) and of the flash requests (page and older block reads, checksum,
// erase and write replies, the screen) fails, answers "not ready", or answers bytes of the input;
// once the input is used up the unit answers well, so every wait ends. Requests run on a
// registered thread while this one moves the virtual clock on. Addresses, counts and banks are
// any; every read lands inside the caller's buffer of exactly the asked size.
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzWorker.h"
#include "device/BootLoaderProtocol.h"
#include "device/HVWinDevice.h"
#include "device/OrvixDeviceBaseClass.h"
#include "platform/clock/Clock.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace bootloader;

namespace {

using fuzzing::Reader;

class FuzzedUnit : public OrvixDeviceBaseClass {
public:
    explicit FuzzedUnit(Reader& in) : in_(in) {}
    void orvixAttached(HVDeviceProxy*) override {}
    void bufferSwitch(int32_t, uint32_t) override {}
    void midiReceived(const uint32_t*, int32_t) override {}
    int deviceNotification(HVDeviceProxy*, int32_t, int32_t value, int32_t) override { return value; }

    bool start() { return startSession(&device()); }

protected:
    bool transfer(uint8_t direction, uint16_t index, void* data, uint32_t length, uint32_t* answered) override {
        if (answered) *answered = length;
        auto* d = static_cast<uint8_t*>(data);
        const bool scripted = in_.more();
        const uint8_t how = in_.take<uint8_t>();
        if (direction == kDirectionOut) return !scripted || (how & 3) != 0;
        if (!scripted) {
            // Well answered: ready, a valid reply, data ready.
            std::memset(d, 0, length);
            d[0] = index == kIndexOldReadStatus ? kOldReadReady : kReplyHeader0;
            if (length > 1) d[1] = kReplyHeader1;
            if (index == kIndexStatusBlock && length > 15) d[15] = kStatusBootLoader;
            return true;
        }
        switch (how % 4) {
        case 0:
            return false;
        case 1:
            std::memset(d, 0xFF, length);
            return true;
        default:
            // Bytes of the input, with a valid reply header now and then so readers go on.
            for (uint32_t i = 0; i < length; ++i)
                d[i] = in_.take<uint8_t>();
            if ((how & 4) && length > 1 && index == kIndexReply) {
                d[0] = kReplyHeader0;
                d[1] = kReplyHeader1;
            }
            return true;
        }
    }

private:
    // The proxy the session names: the unit answers through transfer() above, so one serves every
    // input (making one maps and unmaps its shared blocks, most of a run's time).
    static HVWinDevice& device() {
        static auto* d = new HVWinDevice(nullptr, "", 4242);
        return *d;
    }

    Reader& in_;
};

void requests(FuzzedUnit& unit, Reader& in) {
    unit.start();
    for (int step = 0; step < 6 && in.more(); ++step) {
        switch (in.take<uint8_t>() % 8) {
        case 0: {
            const uint32_t address = in.take<uint32_t>();
            std::vector<uint8_t> data(in.take<uint16_t>() % 1025);
            unit.readFlash(address, uint32_t(data.size()), data.data());
            break;
        }
        case 1: {
            const uint32_t bank = in.take<uint16_t>() % 300;
            const uint32_t offset = in.take<uint16_t>();
            std::vector<uint8_t> data(in.take<uint16_t>() % 1025);
            unit.readBankRange(bank, data.data(), uint32_t(data.size()), offset);
            break;
        }
        case 2: {
            uint16_t crc = 0;
            unit.requestBankCrc(in.take<uint16_t>() % 300, &crc);
            unit.readBankChecksum(in.take<uint8_t>(), &crc);
            break;
        }
        case 3: {
            const uint32_t bank = 128 + (in.take<uint8_t>() % 64) * 2;
            uint8_t page[kPageSize];
            std::memset(page, in.take<uint8_t>(), sizeof page);
            if (unit.eraseBankPair(bank))
                unit.writeFlashPage(bank, (in.take<uint16_t>() % 1024) * kPageSize, page);
            break;
        }
        case 4: {
            std::vector<uint8_t> screen(kScreenSize, in.take<uint8_t>());
            unit.setDeviceScreen((in.take<uint8_t>() & 1) ? screen.data() : nullptr);
            break;
        }
        case 5: {
            uint8_t block[kStatusSize];
            unit.readBlock(in.take<uint8_t>(), block, kIndexStatusBlock, sizeof block,
                           in.take<uint8_t>() % 50);
            unit.readStatus(block);
            break;
        }
        case 6: {
            // The writer side's own replies: page, pair erase, screen, whole pages of flash.
            uint8_t page[kPageSize];
            std::memset(page, in.take<uint8_t>(), sizeof page);
            unit.writePage(in.take<uint8_t>(), in.take<uint16_t>(), page);
            unit.erasePair(in.take<uint8_t>());
            std::vector<uint8_t> screen(kScreenSize, page[0]);
            unit.writeScreen(screen.data());
            std::vector<uint8_t> pages(kPageSize * (in.take<uint8_t>() % 4));
            unit.writeFlash(in.take<uint32_t>(), uint32_t(pages.size()), pages.data());
            break;
        }
        default:
            unit.start();
            unit.sendLeaveCommand();
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::ClockedWorker& worker = fuzzing::ClockedWorker::get();
    Reader in{data, size};
    FuzzedUnit unit(in);
    // Every wait of the requests is bounded; a unit that never answers well is done with in a
    // few virtual minutes.
    worker.run([&] { requests(unit, in); }, std::chrono::seconds(1), 3600);
    return 0;
}
