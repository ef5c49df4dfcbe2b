// The updater's whole per-unit procedure (screen, information blocks, version check, firmware and
// ROM pairs, checksums, completion record, leave) against a unit whose flash, boot-loader version
// and answers come from the input, with a package whose banks come from it too. The unit keeps a
// flash image and answers as a real one would, except where the input says a transfer fails,
// answers "not ready" or answers any bytes; once the input is used up it answers well, so every
// wait ends. The procedure runs on a registered thread while this one moves the virtual clock on.
// It must end (done or fatal), and the checks of what it did must hold: an up-to-date unit is
// never written, a user's ROM pair is never erased, nothing is written to a pair not erased first.
#include "device/BootLoaderProtocol.h"
#include "device/HVWinDevice.h"
#include "device/OrvixFirmwarePack.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzWorker.h"
#include "model/ModelDescriptor.h"
#include "platform/clock/Clock.h"
#include "updater/FirmwareUpdateThread.h"
#include "updater/InformationBlock.h"
#include "updater/OrvixDeviceInterface.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace bootloader;
namespace ib = information_block;

namespace {

using fuzzing::Reader;
using Bytes = std::vector<uint8_t>;

using fuzzing::check;

constexpr uint32_t kBanks = 256;

class FuzzedUnit : public OrvixDeviceInterface {
public:
    FuzzedUnit(const DeviceListEntry& entry, Reader& in, Bytes& flash, uint16_t version)
        : OrvixDeviceInterface(entry), in_(in), flash_(flash), version_(version) {}
    bool start() { return startSession(&device()); }

    std::vector<bool> erased = std::vector<bool>(kBanks, false); // pairs the unit was told to erase
    bool wroteFlash = false;

protected:
    bool transfer(uint8_t direction, uint16_t index, void* data, uint32_t length, uint32_t* answered) override {
        if (answered) *answered = length;
        auto* d = static_cast<uint8_t*>(data);
        uint8_t how = 7;
        if (in_.more()) how = in_.take<uint8_t>();
        if (direction == kDirectionOut) {
            if ((how & 7) == 0) return false;
            command(index, d, length);
            return true;
        }
        switch (how & 7) {
        case 0:
            return false;
        case 1:
            std::memset(d, 0xFF, length);
            return true;
        case 2:
            for (uint32_t i = 0; i < length; ++i)
                d[i] = in_.take<uint8_t>();
            if ((how & 8) && length > 1) {
                d[0] = kReplyHeader0;
                d[1] = kReplyHeader1;
            }
            return true;
        default:
            answer(index, d, length);
            return true;
        }
    }

private:
    void command(uint16_t index, const uint8_t* d, uint32_t length) {
        if (index == kIndexOldReadRequest && length >= 3)
            oldAddress_ = d[0] * kBankSize + ((d[1] << 8 | d[2]) & 0x7FFF);
        if (index != kIndexCommand || length == 0) return;
        reply_ = {kReplyHeader0, kReplyHeader1, 0, 0};
        const uint32_t bank = length > 1 ? d[1] : 0;
        const uint32_t address = length > 3 ? bank * kBankSize + ((d[2] << 8 | d[3]) & 0x7FFF) : 0;
        switch (d[0]) {
        case kCommandVersion:
            reply_[2] = static_cast<uint8_t>(version_ >> 8);
            reply_[3] = static_cast<uint8_t>(version_);
            break;
        case kCommandWriteFlashPage:
        case kCommandWriteMemoryPage:
            if (length >= 4 + kPageSize) {
                if (d[0] == kCommandWriteFlashPage) {
                    // A unit only takes a page into flash that was erased.
                    check(bank >= 128 && erased[bank & 0xFE]);
                    wroteFlash = true;
                }
                std::memcpy(&flash_[address], d + 4, kPageSize);
            }
            break;
        case kCommandErasePair:
            if (length >= 2) {
                const uint32_t first = 128 + (bank & 0x7E);
                erased[first] = true;
                std::memset(&flash_[first * kBankSize], 0xFF, 2 * kBankSize);
            }
            break;
        case kCommandChecksum:
            if (length >= 2) {
                const uint16_t sum = bankChecksum(&flash_[(bank | 0x80) * kBankSize]);
                reply_[2] = static_cast<uint8_t>(sum >> 8);
                reply_[3] = static_cast<uint8_t>(sum);
            }
            break;
        case kCommandReadPage:
            reply_.resize(2 + kPageSize);
            std::memcpy(reply_.data() + 2, &flash_[address], kPageSize);
            break;
        default:
            break;
        }
    }

    void answer(uint16_t index, uint8_t* d, uint32_t length) {
        std::memset(d, 0, length);
        switch (index) {
        case kIndexStatusBlock:
            d[0] = 1;
            if (length > 15) d[15] = kStatusBootLoader;
            break;
        case kIndexOldReadStatus:
            d[0] = kOldReadReady;
            break;
        case kIndexOldReadData:
            std::memcpy(d, &flash_[oldAddress_], std::min<uint32_t>(length, kOldBlockSize));
            break;
        case kIndexReply:
            std::memcpy(d, reply_.data(), std::min<size_t>(length, reply_.size()));
            break;
        default:
            break;
        }
    }

    Reader& in_;
    Bytes& flash_;
    uint16_t version_;
    Bytes reply_ = {kReplyHeader0, kReplyHeader1, 0, 0};
    uint32_t oldAddress_ = 0;
    // The proxy the session names: the unit answers through transfer(), so one serves every input
    // (making one maps and unmaps its shared blocks, most of a run's time).
    static HVWinDevice& device() {
        static auto* d = new HVWinDevice(nullptr, "", 4242);
        return *d;
    }
};

void putId(Bytes& out, const std::string& id, uint32_t length) {
    out.insert(out.end(), id.begin(), id.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(length >> shift));
}

// An operating-system image of the banks the input picks: each bank 0xFF but for its first bytes.
// Made in place: growing it bank by bank copied it a dozen times over. One buffer serves every
// input: a fresh one of a few hundred KiB was fresh pages each run (a sixth of the run's time).
const Bytes& osImage(Reader& in) {
    static constexpr int kChoices[] = {128, 129, 130, 131, 160, 161, 192, 193, 194, 195, 252, 253};
    const uint16_t present = in.take<uint16_t>();
    size_t banks = 0;
    for (size_t i = 0; i < std::size(kChoices); ++i)
        banks += present >> i & 1;
    const size_t body = banks * (8 + kBankSize);
    static Bytes image;
    image.clear();
    image.reserve(8 + body);
    putId(image, "FORM", static_cast<uint32_t>(body));
    for (size_t i = 0; i < std::size(kChoices); ++i) {
        if (!(present >> i & 1)) continue;
        char id[8];
        std::snprintf(id, sizeof id, "F%03d", kChoices[i] - 128);
        putId(image, id, kBankSize);
        const size_t at = image.size();
        image.resize(at + kBankSize, 0xFF);
        const Bytes head = in.bytes(96);
        std::copy(head.begin(), head.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return image;
}

void run(Reader& in) {
    static Bytes flash(kBanks * kBankSize);
    std::memset(flash.data(), 0xFF, flash.size());
    // What the unit holds before: both information blocks, the completion record, user-bank marks.
    const uint8_t held = in.take<uint8_t>();
    for (uint32_t bank : {129u, 255u}) {
        const Bytes block = in.bytes(ib::kSize);
        std::copy(block.begin(), block.end(), flash.begin() + bank * kBankSize + ib::kBlockOffset);
    }
    if (held & 1) flash[191 * kBankSize] = 0x00;

    OrvixFirmwarePack pack;
    const Bytes& image = osImage(in);
    const ModelDescriptor* model = findModelDescriptor(in.take<uint8_t>() % 4);
    const int modelId = model ? model->modelId : 0;
    pack.parseOsImage(modelId, image.data(), static_cast<uint32_t>(image.size()));

    DeviceListEntry entry{};
    entry.model = model;
    std::snprintf(entry.modelName, sizeof entry.modelName, "fuzz");
    if (held & 2) {
        // The unit runs what the package holds.
        entry.osVersion = pack.getOsVersion(modelId);
        std::snprintf(entry.osVersionText, sizeof entry.osVersionText, "%s", pack.getVersionText(modelId));
    } else {
        entry.osVersion = in.take<uint16_t>();
    }
    const uint16_t version = in.take<uint16_t>();

    FirmwareUpdateThread thread(nullptr, entry, &pack);
    FuzzedUnit unit(thread.getEntry(), in, flash, version);
    if (!unit.start() || !unit.isInBootLoader()) return;
    const int end = thread.runProcedure(unit);
    check(end == FirmwareUpdateThread::kDone || end == FirmwareUpdateThread::kFatal);
    if (thread.isUpToDate()) check(!unit.wroteFlash);
    // The pairs the block B it went by marks as the user's are never erased.
    for (int pair = 0; pair < ib::kLetteredPairs; ++pair)
        if (ib::isUserBank(thread.dibB, pair)) check(!unit.erased[192 + 2 * pair]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::ClockedWorker& worker = fuzzing::ClockedWorker::get();
    Reader in{data, size};
    // Every wait of the procedure is bounded; a unit that never answers well is done with in a
    // few virtual hours.
    worker.run([&] { run(in); }, std::chrono::milliseconds(100), 2000000);
    return 0;
}
