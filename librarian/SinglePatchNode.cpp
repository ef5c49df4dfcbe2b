/*
 * Holds one patch: its dump, slot and name, and for each search a record of whether the patch is
 * among the results. receiveDump() stores new bytes, renames the patch in its parent, then
 * refreshes lists and searches. Before dump or name changes, leaveSearchResults() has to run,
 * because the results look the patch up by its old name. It keeps the records, from which
 * updateListMemberships() repeats the searches afterwards.
 */
#include "librarian/SinglePatchNode.h"

#include "base/Strings.h"
#include "librarian/RepositorySearchInterface.h"
#include "model/MidiMessage.h"
#include "model/MidiQueue.h"
#include "model/SingleDump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Replaces "/" in the name bytes; true when one was found.
bool replaceSlashesInName(uint8_t* d, uint32_t n) {
    bool any = false;
    // The check against n keeps a dump that ends inside the name from being read past its end.
    for (uint32_t i = kDumpNameOffset; i < kDumpNameOffset + kDumpNameLength && i < n; ++i)
        if (d[i] == '/') {
            d[i] = '-';
            any = true;
        }
    return any;
}

} // namespace

CSinglePatchNode::CSinglePatchNode(const std::string& name, int slot)
    : CExplorableRepositoryNodeWithMidiQueue(name), slot(slot) {
    patchFlag = true;
    writable = true;
}

CSinglePatchNode::~CSinglePatchNode() {
    freeDump();
}

// Listeners are told while the records still exist; clearing those first would leave the patch in
// their results.
void CSinglePatchNode::close() {
    leaveSearchResults();
    searchRecords.clear();
    CExplorableRepositoryNodeWithMidiQueue::close();
}

void CSinglePatchNode::leaveSearchResults() {
    // A listener may search again while it is told; take the searches first.
    std::vector<CRepositorySearchInterface*> holding;
    for (auto& record : searchRecords)
        if (record.second) {
            record.second = false;
            holding.push_back(record.first);
        }
    for (auto* criteria : holding)
        criteria->entryRemoved(REPLIST_SEARCH_RESULTS, nullptr, this, 0);
}

// The record goes before the listener is told, so a search started from that call begins with a
// new one.
void CSinglePatchNode::forgetSearch(CRepositorySearchInterface* criteria) {
    auto record = std::find_if(searchRecords.begin(), searchRecords.end(),
                               [&](auto& r) { return r.first == criteria; });
    if (record == searchRecords.end()) return;
    const bool held = record->second;
    searchRecords.erase(record);
    if (held) criteria->entryRemoved(REPLIST_SEARCH_RESULTS, nullptr, this, 0);
}

// A dump that is not owned is let go without a delete. ownsDump returns to true, which fits the
// buffers allocated later.
void CSinglePatchNode::freeDump() {
    if (ownsDump) delete[] dump;
    dump = nullptr;
    length = 0;
    ownsDump = true;
}

// Adds up the 251 bytes from 14 to 264; missing or short data gives 0. receiveDump() uses it to
// notice changed content, though bytes that merely swap places leave the sum the same.
uint32_t CSinglePatchNode::sumContent(const uint8_t* d, uint32_t n) {
    if (!d || n < uint32_t(SingleDump::kShortLength)) return 0;
    uint32_t sum = 0;
    for (int i = 14; i <= 264; ++i)
        sum += d[i];
    return sum;
}

// Slot 7 with the name A/B gives "007 A\B", and a negative slot gives the name without a number.
// The slash is replaced because it separates the parts of a path.
std::string CSinglePatchNode::displayName() const {
    // "%03d %s" of slot and name, written out: it keys every patch and is asked for often.
    std::string shown;
    if (slot >= 0) {
        const std::string digits = std::to_string(slot);
        shown.reserve(digits.size() + 4 + name_.size());
        shown.append(digits.size() < 3 ? 3 - digits.size() : 0, '0');
        shown += digits;
        shown += ' ';
    }
    shown += name_;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    return shown;
}

void CSinglePatchNode::clearDump() {
    leaveSearchResults();
    freeDump();
    contentSum = 0;
    hadData = hasData = pendingWrite = false;
    name_.clear();
    patchFlag = true;
}

// `data` must not point into this patch's own dump, which clearDump() frees before the copy is
// made. Null or zero bytes leave the patch empty.
void CSinglePatchNode::setDump(const uint8_t* data, uint32_t n) {
    writtenMark = true;
    leaveSearchResults();
    // Read before clearDump(), which resets the flags.
    const bool had = holdsDump();
    clearDump();
    hadData = had;
    if (!data || n == 0) return;
    ownsDump = true;
    dump = new uint8_t[n];
    std::memcpy(dump, data, n);
    length = n;
    hasData = true;
    // The name may not carry a path separator; keep the checksums true to the bytes.
    if (replaceSlashesInName(dump, length) && hasSingleDumpHeader(dump, length, 266))
        fixSingleDumpChecksum(dump, int(length));
    contentSum = sumContent(dump, length);
    name_ = singleDumpName(dump, length);
}

// Null or zero bytes empty the slot. Bytes equal to the stored ones end the call early, with no
// list or search event.
bool CSinglePatchNode::receiveDump(const uint8_t* data, uint32_t n, int time, int tag) {
    if (data && n > 0 && n == length && dump && std::memcmp(data, dump, n) == 0) {
        hasData = true;
        writtenMark = true;
        return true;
    }
    // The parent knows its children by display name, so the old one is needed for renameChild()
    // later on.
    const std::string before = displayName();
    leaveSearchResults();
    const bool withData = data && n > 0;
    if (withData) {
        setDump(data, n);
        if (hasSingleDumpHeader(dump, length, SingleDump::kShortLength)) {
            // The stored dump takes on this node's slot, whatever slot it arrived with, and the
            // checksum is redone after these changes.
            dump[5] = 0x10;
            if (slot >= 0) dump[8] = static_cast<uint8_t>(slot);
            fixSingleDumpChecksum(dump, int(length));
        }
    } else {
        clearDump();
        name_ = " ";
    }
    // Must follow setDump() and clearDump(), which both reset the flag.
    pendingWrite = tag == 2;
    if (withData) {
        if (parent && parent->isWritableNode()) {
            // If the upgrade changes this sum, the stored content differs from what arrived and is
            // marked for writing even when the tag was not 2.
            const uint32_t sumBefore = contentSum;
            if (length == uint32_t(SingleDump::kShortLength) || length == uint32_t(SingleDump::kLength)) {
                std::vector<uint8_t> copy(dump, dump + length);
                if (upgradeSingleDump(copy)) {
                    hadData = hasData = pendingWrite = true;
                }
                freeDump();
                dump = new uint8_t[copy.size()];
                std::memcpy(dump, copy.data(), copy.size());
                length = uint32_t(copy.size());
                contentSum = sumContent(dump, length);
                if (contentSum != sumBefore) pendingWrite = true;
            }
        }
        hasData = true;
    } else {
        hasData = false;
    }
    if (parent) parent->renameChild(before, displayName());
    updateListMemberships();
    // Without a record no search was repeated above, so the sink is asked to have its searches
    // look at this patch.
    if (searchRecords.empty() && listSink) listSink->nodeChanged(this);
    writtenMark = true;
    markModified();
    if (parent) parent->markModified();
    return true;
}

void CSinglePatchNode::discard() {
    writtenMark = true;
    push(nullptr, 0, 0, 0);
}

// The load list follows the dump: a patch joins with one and leaves without. Under a writable
// parent an empty patch joins the save list too, so it can be chosen as a place to store.
void CSinglePatchNode::updateListMemberships() {
    const bool withDump = holdsDump();
    if (isMember(REPLIST_SINGLES_LOAD)) {
        if (withDump)
            updateListEntry(REPLIST_SINGLES_LOAD, ENTRY_LOAD_SINGLE);
        else
            leaveList(REPLIST_SINGLES_LOAD);
    } else if (withDump) {
        joinList(REPLIST_SINGLES_LOAD, ENTRY_LOAD_SINGLE);
    }
    if (isMember(REPLIST_SINGLES_SAVE))
        updateListEntry(REPLIST_SINGLES_SAVE, ENTRY_STORE_SINGLE);
    else if (parent && parent->isWritableNode())
        joinList(REPLIST_SINGLES_SAVE, ENTRY_STORE_SINGLE);
    if (withDump) {
        // search() can add and erase records, so the loop runs over a copy.
        std::vector<CRepositorySearchInterface*> interfaces;
        for (auto& record : searchRecords)
            interfaces.push_back(record.first);
        for (auto* criteria : interfaces)
            search(criteria);
    } else {
        // Each search drops the record of a patch without dump.
        while (!searchRecords.empty()) {
            size_t before = searchRecords.size();
            search(searchRecords.front().first);
            // Makes sure the loop ends: if the search left as many records as before, the front
            // one is dropped here.
            if (searchRecords.size() >= before) searchRecords.erase(searchRecords.begin());
        }
    }
}

// Updates one search: a new match is added, a match already held is reported as changed, and a
// held patch that no longer fits is removed. When text and category are both set, both must fit.
void CSinglePatchNode::search(CRepositorySearchInterface* criteria) {
    if (!criteria) return;
    bool wanted = holdsDump() && (!criteria->searchText.empty() || criteria->searchCategory >= 1);
    // Tells "nothing to search" from "no match". A patch that merely fails to match keeps its
    // record, so its next dump is tried again; without criteria or dump the record is dropped at
    // the end.
    const bool wantedAtFirst = wanted;
    auto record = std::find_if(searchRecords.begin(), searchRecords.end(),
                               [&](auto& r) { return r.first == criteria; });
    if (record == searchRecords.end()) {
        searchRecords.emplace_back(criteria, false);
        record = std::prev(searchRecords.end());
    }
    if (wanted) {
        if (!criteria->searchText.empty() && Ardent::findNoCase(name(), criteria->searchText) < 0)
            wanted = false;
        if (wanted && criteria->searchCategory >= 1) {
            // Category bytes only exist in a dump long enough to hold them.
            const bool long_enough = length > uint32_t(kDumpCategoryOffset + 1);
            wanted = long_enough && (dump[kDumpCategoryOffset] == criteria->searchCategory ||
                                     dump[kDumpCategoryOffset + 1] == criteria->searchCategory);
        }
    }
    if (wanted) {
        if (record->second) {
            criteria->entryChanged(REPLIST_SEARCH_RESULTS, nullptr, this, 0, ENTRY_LOAD_SINGLE);
        } else {
            // Set before the call, because the listener may search again and `record` may then no
            // longer be valid.
            record->second = true;
            criteria->entryAdded(REPLIST_SEARCH_RESULTS, nullptr, this, 0, ENTRY_LOAD_SINGLE);
        }
    } else if (record->second) {
        record->second = false;
        criteria->entryRemoved(REPLIST_SEARCH_RESULTS, nullptr, this, 0);
    }
    if (!wantedAtFirst) {
        // The listener may have searched again meanwhile; look the record up anew.
        auto again = std::find_if(searchRecords.begin(), searchRecords.end(),
                                  [&](auto& r) { return r.first == criteria; });
        if (again != searchRecords.end()) searchRecords.erase(again);
    }
}

// A missing dump or one of another length passes unchecked.
bool CSinglePatchNode::checkHash(uint32_t hash) {
    if (!dump || length != uint32_t(SingleDump::kLength)) return true;
    uint32_t sum = 0;
    for (int i = 13; i <= 521; ++i)
        sum += dump[i];
    // The low 14 bits are compared: a sum of 20000 with a checksum byte of 100 gives 19900 - 16384
    // = 3516. A mismatch clears hasData but keeps the bytes.
    const uint32_t own = (sum - dump[kDumpFirstChecksum]) & 0x3FFF;
    if (own == hash) return true;
    hasData = false;
    return false;
}

void CSinglePatchNode::markNotSynced() {
    uint8_t copy[SingleDump::kLength];
    std::memcpy(copy, initialSingleDump, sizeof copy);
    readdressDump(copy, sizeof copy, bankNumber(), slot);
    std::memcpy(copy + kDumpNameOffset, "!NOTSYNCED", kDumpNameLength);
    push(copy, sizeof copy, 0, 2);
    // Cleared after the push, because receiving a dump with tag 2 sets it.
    pendingWrite = false;
}

void CSinglePatchNode::sendToPart(CMidiQueue* queue, int bank, int part, bool upgrade,
                                  bool programChangeAllowed, bool markOrigin) {
    if (!queue) return;
    const bool inDevice = originCode == kOriginDevice;
    // A patch that is in the device is selected there instead of being sent, which works without a
    // stored dump: the slot then serves as program number.
    if (programChangeAllowed && inDevice && bank == 0) {
        const uint8_t channel = static_cast<uint8_t>(part & 0x0F);
        const uint8_t program = dump && length > 8 ? dump[8] : static_cast<uint8_t>(slot & 0x7F);
        // MIDI bank select takes effect with the next program change, so both halves go first.
        // Part 2, bank number 3 and program 5 give B2 00 00, B2 20 02, C2 05.
        const uint8_t high[3] = {uint8_t(0xB0 + channel), 0x00, 0x00};
        const uint8_t low[3] = {uint8_t(0xB0 + channel), 0x20, uint8_t((bankNumber() - 1) & 0x7F)};
        const uint8_t change[2] = {uint8_t(0xC0 + channel), program};
        queue->push(high, sizeof high, 0, 2);
        queue->push(low, sizeof low, 0, 2);
        queue->push(change, sizeof change, 0, 2);
        return;
    }
    if (!holdsDump()) return;
    std::vector<uint8_t> copy(dump, dump + length);
    readdressDump(copy.data(), uint32_t(copy.size()), bank, part);
    if (markOrigin && copy.size() > 12) {
        if (inDevice && bank == 0) {
            copy[10] = 0x00;
            copy[11] = static_cast<uint8_t>(bankNumber());
            copy[12] = static_cast<uint8_t>(slot);
        } else {
            copy[10] = 0x20;
        }
        // The origin bytes lie inside the first checksum.
        if (hasSingleDumpHeader(copy.data(), uint32_t(copy.size()), 266))
            fixSingleDumpChecksum(copy.data(), int(copy.size()));
    }
    if (upgrade) upgradeSingleDump(copy);
    queue->push(copy.data(), uint32_t(copy.size()), -1, 2);
}

// Without a writable parent or an owned dump longer than 266 bytes the name stays as it is, and
// only the lists and searches are refreshed.
void CSinglePatchNode::rename(const std::string& newName) {
    if (parent && parent->isWritableNode() && ownsDump && holdsDump() && length > 266) {
        leaveSearchResults();
        const std::string before = displayName();
        setSingleDumpName(dump, int(length), newName);
        if (replaceSlashesInName(dump, length) && hasSingleDumpHeader(dump, length, 266))
            fixSingleDumpChecksum(dump, int(length));
        // Read back from the dump, so that the node's name agrees with the bytes after slashes
        // were replaced.
        setName(singleDumpName(dump, length));
        parent->renameChild(before, displayName());
        pendingWrite = true;
        markModified();
        parent->markModified();
    }
    updateListMemberships();
}
