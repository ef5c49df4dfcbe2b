/*
 * Serves patch names, images and dumps out of a librarian repository through one bank watch. open
 * replaces the repository, adds its locations and registers the watch; without a watch the patch
 * reads return false. Each patch read goes through fetch, which selects the bank and queues one
 * dump, and readFirst, which takes it out of queue_ again. These calls share queue_ and the
 * watch's selected bank, so one read must end before the next begins.
 */
#include "controlcenter/RepositoryROMBridgeOQX.h"

#include "base/System.h"
#include "librarian/Repository.h"
#include "librarian/RepositoryLists.h"
#include "librarian/SharedRepository.h"
#include "model/SingleDump.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kDump = 524;

struct InitDump {
    uint8_t bytes[kDump];
    InitDump() {
        // The shared initial dump stays as it is; the bytes are cleared in this copy. In the
        // 512-byte image they are bytes 1, 298 and 318 (328 - 266 + 256).
        std::memcpy(bytes, initialSingleDump, kDump);
        bytes[10] = 0;
        bytes[308] = 0;
        bytes[328] = 0;
    }
};

} // namespace

const uint8_t* controlCenterInitDump() {
    // Built on the first call and kept for the program's life, so callers may hold the pointer.
    static const InitDump dump;
    return dump.bytes;
}

void patchImageOfDump(const uint8_t* dump, uint8_t* image) {
    // Dump byte 264 becomes image byte 255 and dump byte 266 image byte 256: byte 265 between the
    // halves is left out, as are the 9 leading and 2 trailing bytes.
    std::memcpy(image, dump + 9, 256);
    std::memcpy(image + 256, dump + 266, 256);
}

RepositoryROMBridgeOQX::RepositoryROMBridgeOQX()
    : repository_(std::make_unique<CRepository>(&CSharedRepository::processWide(), CRepository::Build::DeviceManager)) {}

RepositoryROMBridgeOQX::~RepositoryROMBridgeOQX() { closeRepository(); }

void RepositoryROMBridgeOQX::closeRepository() {
    // The watch belongs to this repository and must be removed while it still exists.
    if (repository_ && watch_ >= 0) repository_->removeBankWatch(watch_);
    watch_ = -1;
    repository_.reset();
}

void RepositoryROMBridgeOQX::openDevice(const char* serial, int ramBanks, int romBanks, const char* letters,
                                        CMidiQueue* device, int modelId, const char* name) {
    char url[64];
    std::snprintf(url, sizeof url, "orvix://%s/%d/%d/%s", serial ? serial : "", ramBanks, romBanks,
                  letters ? letters : "");
    open(url, device, modelId, name);
}

void RepositoryROMBridgeOQX::open(const char* url, CMidiQueue* device, int modelId, const char* name) {
    closeRepository();
    // Created before the arguments are checked, because the other methods use repository_ without
    // a null test. An early return below leaves watch_ at -1.
    repository_ = std::make_unique<CRepository>(&CSharedRepository::processWide(), CRepository::Build::DeviceManager);
    if (!url) {
        Ardent::traceMessage("Repo URL is invalid!\n");
        return;
    }
    if (!name) {
        Ardent::traceMessage("Repo name is invalid\n");
        return;
    }
    url_.assign(url, strnlen(url, kUrlLength - 1));
    name_.assign(name, strnlen(name, kNameLength - 1));
    modelId_ = modelId;
    repository_->addDefaultLocations(modelId);
    repository_->addLocation(name_, url_, 3);
    watch_ = repository_->addBankWatch(REPLIST_LIBRARIES_AND_BANKS, 0, this);
    device_ = device;
}

bool RepositoryROMBridgeOQX::getBankCount(int& count, int32_t& revision) {
    const int32_t now = repository_->listRevision(REPLIST_LIBRARIES_AND_BANKS);
    count = repository_->listCount(REPLIST_LIBRARIES_AND_BANKS);
    // With a caller's revision of 7 and a current one of 9 this answers true and stores 9; the
    // next call answers false unless the list has changed again.
    const bool changed = now != revision;
    revision = now;
    return changed;
}

bool RepositoryROMBridgeOQX::getBankName(int bank, int revision, char* out, int length) {
    ListEntry entry;
    repository_->lock();
    repository_->getListEntry(REPLIST_LIBRARIES_AND_BANKS, revision, bank, entry);
    repository_->unlock();
    if (!out) return true;
    const size_t n = strnlen(entry.name, sizeof entry.name);
    // A positive length counts the terminator: 5 turns "Factory" into "Fact". Zero or less sets no
    // bound, so the buffer must hold the whole name and its terminator.
    if (length > 0) {
        const size_t k = std::min(n, static_cast<size_t>(length - 1));
        std::memcpy(out, entry.name, k);
        out[k] = '\0';
    } else {
        std::memcpy(out, entry.name, n + 1);
    }
    return true;
}

bool RepositoryROMBridgeOQX::fetch(int bank, int patch, bool zerosWhenMissing) {
    // Selected on every read, since the previous read may have left the watch on another bank.
    repository_->selectWatchedBank(watch_, bank);
    queue_.clear();
    if (repository_->isWatchedPatchLoaded(watch_, patch)) {
        repository_->loadWatchedPatch(watch_, patch, patch, &queue_, false);
    } else {
        uint8_t dump[kDump] = {};
        if (!zerosWhenMissing) std::memcpy(dump, controlCenterInitDump(), kDump);
        // The substitute dump carries its own address, so it is moved to the requested position
        // before it is queued.
        readdressDump(dump, kDump, 1, patch);
        queue_.push(dump, kDump, 0, 0);
    }
    return queue_.count() > 0;
}

bool RepositoryROMBridgeOQX::readPatchDump(int bank, int patch, uint8_t* out) {
    if (watch_ < 0) return false;
    uint8_t block[kDump] = {};
    // On failure the caller's buffer stays untouched, whereas readPatchImage falls back to the
    // INIT dump and still succeeds.
    if (!fetch(bank, patch, false) || !readFirst(block)) {
        Ardent::traceMessage("Could not get pointer to patch number %d\n", patch);
        return false;
    }
    std::memcpy(out, block, kDump);
    return true;
}

bool RepositoryROMBridgeOQX::readPatchImage(int bank, int patch, uint8_t* out) {
    if (watch_ < 0) return false;
    uint8_t block[kDump] = {};
    if (!fetch(bank, patch, false) || !readFirst(block)) {
        Ardent::traceMessage("Could not get pointer to patch number %d -- using INIT patch\n", patch);
        std::memcpy(block, controlCenterInitDump(), kDump);
    }
    patchImageOfDump(block, out);
    return true;
}

bool RepositoryROMBridgeOQX::readFirst(uint8_t* out524) {
    // The queue hands its blocks out only by pushing them on.
    struct Capture : CMidiQueue {
        std::vector<uint8_t> bytes;
        bool push(const uint8_t* data, uint32_t length, int, int) override {
            // Keeps the first block; later ones are accepted and dropped.
            if (bytes.empty()) bytes.assign(data, data + length);
            return true;
        }
    } capture;
    if (!queue_.popTo(&capture, -1) || capture.bytes.size() < kDump) return false;
    std::memcpy(out524, capture.bytes.data(), kDump);
    return true;
}

bool RepositoryROMBridgeOQX::getPatchName(int bank, int patch, char* out11) {
    uint8_t image[512];
    const bool ok = readPatchImage(bank, patch, image);
    // Dump byte 249, where the name starts, is image byte 249 - 9 = 240. The name has 10
    // characters; the eleventh byte copied is overwritten by the terminator.
    std::memcpy(out11, image + 240, 11);
    out11[10] = '\0';
    return ok;
}

bool RepositoryROMBridgeOQX::readBankImages(int bank, uint8_t* out) {
    if (!out || watch_ < 0) return false;
    queue_.clear();
    for (int p = 0; p < 128; ++p) {
        // Patch 3 lands at byte 1536; the whole bank needs 128 * 512 = 65536 bytes.
        if (!readPatchImage(bank, p, out + p * 512)) {
            Ardent::traceMessage("Could not read in patch %d\n", p);
            break;
        }
    }
    return true;
}

// device_ is null until an open call has got as far as adding its watch.
bool RepositoryROMBridgeOQX::idle() { return repository_->idle(device_); }

bool RepositoryROMBridgeOQX::push(const uint8_t* data, uint32_t length, int time, int tag) {
    Ardent::traceMessage("Sending MIDI data to repository\n");
    return repository_->push(data, length, time, tag);
}
