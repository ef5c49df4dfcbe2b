/*
 * Fills a bank with patch nodes and brings them data from the firmware records, the cache file or
 * the unit. All three sources come in through receiveMidi, which finds the patch by the slot byte
 * of the message. So explore has to run first: it creates the patches and the slot table used for
 * that lookup. After that findNextSyncStep picks what to send or request next, and close writes
 * the cache while the patches still exist.
 */
#include "librarian/OrvixBank.h"

#include "base/File.h"
#include "librarian/BankCache.h"
#include "librarian/CacheWriter.h"
#include "librarian/FileNode.h"
#include "librarian/RepositorySearchInterface.h"
#include "librarian/SinglePatchNode.h"
#include "model/PathMacros.h"
#include "model/SingleDump.h"
#include "platform/files/SafeWrite.h"
#include "platform/win32/Debug.h"

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

std::string cacheFolderName(const std::string& modelLetters) {
    std::string out = modelLetters;
    for (char& c : out) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_';
        // Characters are replaced one for one, so the length stays: "NX 1/2" becomes "NX_1_2", and
        // ".." becomes "__".
        if (!kept) c = '_';
    }
    return out;
}

namespace {

// What cache writers killed mid-write left ("ROM Z.orvix-<pid>-..."): once per folder and process.
void sweepCacheFolder(const std::string& cachePath) {
    static std::mutex m;
    // Allocated once and not deleted, so the set is still valid if a bank is created while static
    // objects are being destroyed.
    static auto* swept = new std::set<std::string>;
    const size_t slash = cachePath.find_last_of('/');
    if (slash == std::string::npos) return;
    const std::string folder = cachePath.substr(0, slash);
    {
        // The lock covers only the set. The sweep itself runs after it is released, so a second
        // bank in the same folder does not wait for it.
        std::lock_guard<std::mutex> hold(m);
        if (!swept->insert(folder).second) return;
    }
    platform::files::sweepTemporaries(folder);
}

} // namespace

COrvixBank::COrvixBank(const std::string& name, const std::string& modelLetters, int number, bool writable,
                       int64_t slotsShown)
    : CExplorableRepositoryNodeWithMidiQueue(name), hashCheckPending(writable), number(number) {
    // The parameter hides the member of the same name, hence this->.
    this->writable = writable;
    slotCount = slotsShown;
    // The bank's name is the file name. The two layouts name their banks differently ("RAM A" or
    // "RAM 1+2"), so they do not share cache files.
    cachePath_ = expandPathMacros("{common_appdata}/Ardent Derad/Orvix NX/Cache/" +
                                  cacheFolderName(modelLetters) + "/" + name);
    // A trace: a host's process has no console to show it on.
    OutputDebugStringA(("COrvixBank \"" + name + "\" cached at \"" + cachePath_ + "\"\n").c_str());
    sweepCacheFolder(cachePath_);
}

// Null for a slot out of range, and for every slot before explore and after close, when the table
// is empty.
CRepositoryNode* COrvixBank::childAt(int slot) {
    return slot >= 0 && size_t(slot) < slots.size() ? slots[size_t(slot)] : nullptr;
}

CSinglePatchNode* COrvixBank::patchAt(int slot) {
    return slot >= 0 && size_t(slot) < slots.size() ? slots[size_t(slot)] : nullptr;
}

int COrvixBank::explore() {
    slots.assign(kPatchCount, nullptr);
    for (int i = 0; i < kPatchCount; ++i) {
        auto* patch = new CSinglePatchNode("(not synced yet)", i);
        patch->originCode = CSinglePatchNode::kOriginDevice;
        // A patch that was refused still belongs to this method. Its slot stays null, which
        // patchAt callers must expect.
        if (!addChild(patch)) {
            delete patch;
            continue;
        }
        slots[size_t(i)] = patch;
        if (!writable) patch->discard();
    }
    // A ROM bank without usable factory data falls back to its cache, unless ignoreRomCache is
    // set. Then neither source is read and the slots are left to the synchronisation.
    if (!writable && romFirstHalf && romSecondHalf && !userFlashed)
        takeFactoryData();
    else if (writable || !ignoreRomCache)
        readCache();
    // What was just read from the cache or the package is no change to be saved.
    save();
    joinList(REPLIST_LIBRARIES_AND_BANKS, ENTRY_BANK);
    if (writable) joinList(REPLIST_LIBRARIES_AND_BANKS_ACCEPTING_TARGETS, ENTRY_BANK);
    return 1;
}

void COrvixBank::takeFactoryData() {
    for (int j = 0; j < kPatchCount; ++j) {
        // Each half holds 64 records. Slot 70, for example, is record 6 of the second half, at
        // byte 6 * 512 = 3072.
        const uint8_t* record = (j < 64 ? romFirstHalf : romSecondHalf) + (j % 64) * kRomRecordSize;
        uint8_t dump[SingleDump::kLength];
        // The initial dump supplies all bytes outside the two stretches copied from the record
        // below.
        std::memcpy(dump, initialSingleDump, sizeof dump);
        std::memcpy(dump + SingleDump::kFormat, record, kDumpSecondHalfLength);
        std::memcpy(dump + kDumpSecondHalf, record + kDumpSecondHalfLength, kDumpSecondHalfLength);
        if (hasSingleDumpHeader(dump, sizeof dump, sizeof dump)) {
            // receiveMidi takes a dump only when byte 6 is 0x10 and byte 7 is this bank's number,
            // and it finds the slot by byte 8. The checksum is redone last, after the address
            // bytes have changed.
            dump[5] = 0x10;
            dump[7] = static_cast<uint8_t>(number);
            dump[8] = static_cast<uint8_t>(j);
            fixSingleDumpChecksum(dump, int(sizeof dump));
        }
        push(dump, sizeof dump, 0, 0);
    }
}

void COrvixBank::readCache() {
    Ardent::IO::File file;
    // Without a cache file the patches simply stay as explore created them.
    if (!file.openForReading(cachePath_)) return;
    const int64_t size = file.size();
    // A file larger than one bank is damaged: the bank is read from the unit instead.
    if (size <= 0 || size > int64_t(BankCache::kMaxImageBytes)) {
        if (size > 0) librarianTrace("bank cache is damaged", cachePath_);
        return;
    }
    std::vector<uint8_t> image(static_cast<size_t>(size));
    if (!file.read(image.data(), image.size())) return;
    file.close();
    // Restored patches are no pending writes: tag 0.
    for (auto block : BankCache::parse(image))
        push(block.data(), uint32_t(block.size()), 0, 0);
}

void COrvixBank::writeCache() {
    // The spans only point at the patches' own bytes, so no patch may change or go away until the
    // image is built.
    std::vector<std::span<const uint8_t>> dumps;
    for (auto& [key, child] : children) {
        auto* patch = dynamic_cast<CSinglePatchNode*>(child);
        if (patch && patch->holdsDump()) dumps.emplace_back(patch->dumpData(), patch->dumpLength());
    }
    CacheWriter::write(cachePath_, BankCache::build(dumps), "bank cache",
                       "The bank will be read from the unit again.");
}

void COrvixBank::close() {
    // Must come before the base class closes the children, because writeCache collects the dumps
    // from them.
    if (!hashCheckPending) writeCache();
    // The patches go one by one now: none is found by its slot any more.
    slots.clear();
    CExplorableRepositoryNodeWithMidiQueue::close();
}

// Returns whether the bank itself was marked modified before the call; the children's results are
// not used. The mark is cleared after the children are saved, so one set during their save goes
// too.
bool COrvixBank::save() {
    const bool was = modified;
    for (auto& [key, child] : children)
        child->save();
    modified = false;
    return was;
}

bool COrvixBank::receiveMidi(const uint8_t* data, uint32_t length, int time, int tag) {
    static const uint8_t kHeader[5] = {0xF0, 0x00, 0x20, 0x33, 0x01};
    // The length test comes first: it guarantees at least 256 bytes, so the fixed header bytes
    // read here and below are in range.
    if (!data || length <= 255 || std::memcmp(data, kHeader, sizeof kHeader) != 0 || data[7] != number)
        return false;
    if (data[6] == kBankHashReply) {
        // Shorter replies would be read past their end (cache blocks reach here unfiltered).
        if (length < kBankHashReplyLength) return false;
        // From here on close may write the cache of a writable bank.
        hashCheckPending = false;
        for (auto& [key, child] : children) {
            auto* patch = dynamic_cast<CSinglePatchNode*>(child);
            const int s = patch ? patch->index() : -1;
            if (s < 0 || s >= kPatchCount) continue;
            // An edit not yet sent wins over the unit's older copy.
            if (patch->pendingWrite && patch->hasData) continue;
            // Each slot has two bytes, low 7 bits first: 5 and 2 give 2 * 128 + 5 = 261. Slot 127
            // reads bytes 263 and 264, within the 267 required above.
            patch->checkHash(uint32_t(data[10 + 2 * s]) * 128 + data[9 + 2 * s]);
        }
        return true;
    }
    if (data[6] != 0x10) return false;
    // Null for a slot byte above 127, or when the bank is not explored or already closed; the dump
    // is then refused.
    CSinglePatchNode* patch = patchAt(data[8]);
    if (!patch) return false;
    patch->push(data, length, time, tag);
    if (listSink) listSink->wakeSync();
    return true;
}

// At most one of transmit and request is set on return. When there is nothing to do, bank and slot
// keep the caller's values.
bool COrvixBank::findNextSyncStep(int& bank, int& slot, CSinglePatchNode*& transmit,
                                  CSinglePatchNode*& request) {
    transmit = request = nullptr;
    for (auto& [key, child] : children) {
        if (!child->isPatch()) continue;
        auto* patch = static_cast<CSinglePatchNode*>(child);
        if (!patch->hasData) {
            // The walk ends at the second patch without data, so a pending write goes ahead of the
            // first request only if it is met before that. With patches 0 and 3 empty, a pending 2
            // is sent first, while a pending 5 waits and 0 is requested.
            if (request) break;
            request = patch;
            continue;
        }
        if (patch->pendingWrite && writable) {
            transmit = patch;
            request = nullptr;
            break;
        }
    }
    CSinglePatchNode* found = transmit ? transmit : request;
    if (!found) return false;
    bank = number;
    slot = found->index();
    return true;
}
