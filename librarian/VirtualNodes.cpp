/*
 * Gives one long result list and the patches in it a second appearance without copying any dump. A
 * page turns its index into a position in the holder's list and asks the holder for the entry on
 * every call, so it keeps no nodes. A proxy borrows the dump pointer of the patch it is attached
 * to and copies the name, length and sum. A cluster is a proxy with a member list: it compares
 * candidates with the patch it shows, and must drop a member before that patch's dump goes.
 */
#include "librarian/VirtualNodes.h"

#include "librarian/RepositorySearchInterface.h"
#include "model/SingleDump.h"

#include <algorithm>
#include <cstdio>

// Only the format is scanned, so a '%' inside the inserted name is plain text. "%s %d/%d" with
// "bass", 1 and 3 gives "bass 1/3"; a second %s or a third %d is copied unchanged.
std::string formatTitle(const std::string& format, const std::string& name, int page, int number) {
    std::string out;
    int integers = 0;
    bool textUsed = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        const char c = format[++i];
        if (c == '%') {
            out += '%';
        } else if (c == 's' && !textUsed) {
            out += name;
            textUsed = true;
        } else if ((c == 'd' || c == 'i') && integers < 2) {
            out += std::to_string(integers++ == 0 ? page : number);
        } else {
            out += '%';
            out += c;
        }
    }
    return out;
}

CRepositoryVirtualBank::CRepositoryVirtualBank(int page, int number, const std::string& titleFormat,
                                               CRepositoryListHolder* holder,
                                               const CRepositorySearchInterface* owner)
    : CRepositoryVirtualFolder(""), page(page), number(number), titleFormat(titleFormat), holder(holder),
      owner(owner) {
    // The node name holds the page counted from 0 and the title counts from 1: page 7 is named
    // "00007" and titled with 8. Retitling leaves this name alone.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05d", page);
    name_ = digits;
    retitle();
}

void CRepositoryVirtualBank::retitle() {
    title_ = formatTitle(titleFormat, owner ? owner->searchText : std::string(), page + 1, number);
}

std::string CRepositoryVirtualBank::fullPath() const {
    return path.empty() ? title_ : path + "/" + title_;
}

CRepositoryNode* CRepositoryVirtualBank::childAt(int index) {
    if (!holder || index < 0 || index >= kPageSize) return nullptr;
    // Page 2, index 5 is entry 2 * 128 + 5 = 261. The last page may be partly filled; the holder
    // answers null there.
    return holder->entryAt(page * kPageSize + index);
}

CRepositoryNode* CRepositoryVirtualBank::childByName(const std::string& displayName) {
    if (!holder) return nullptr;
    for (int i = 0; i < kPageSize; ++i) {
        CRepositoryNode* node = holder->entryAt(page * kPageSize + i);
        if (node && node->displayName() == displayName) return node;
    }
    return nullptr;
}

void CSinglePatchProxy::attachTo(CSinglePatchNode* patch) {
    writable = false;
    // The flag must be tested before it is cleared: a borrowed buffer belongs to the other patch
    // and must not be freed here.
    if (ownsDump) delete[] dump;
    ownsDump = false;
    target = patch;
    pendingWrite = false;
    if (patch) {
        // The cast is needed only because the base field is not const; with ownsDump false,
        // ownDump() gives null, so no caller gets a writable pointer from it.
        dump = const_cast<uint8_t*>(patch->dumpData());
        length = patch->dumpLength();
        name_ = patch->name();
        contentSum = patch->contentSum;
        slot = patch->index();
        hasData = patch->holdsDump();
    } else {
        dump = nullptr;
        name_.clear();
        length = 0;
        slot = 0;
        hasData = false;
    }
}

void CSinglePatchProxy::clearDump() {
    if (ownsDump) delete[] dump;
    dump = nullptr;
    length = 0;
    ownsDump = false;
    target = nullptr;
    patchFlag = true;
    name_.clear();
}

CRepositoryPatchCluster::CRepositoryPatchCluster(CSinglePatchNode* first, CRepositoryListHolder* holder)
    : holder(holder) {
    // Attaching fills in the name, length and sum that accept() compares candidates with.
    attachTo(first);
    if (first) members_.push_back(first);
}

namespace {
// The sound of two dumps of one length is the same: bytes 14..264 and, in the long format,
// 266..521 (the header, address, origin bytes and checksums may differ).
bool sameSound(const uint8_t* a, const uint8_t* b, uint32_t length) {
    constexpr uint32_t kFirst = 14;
    // Too short to have a sound part, so all of its bytes count.
    if (length <= kFirst) return std::equal(a, a + length, b);
    const uint32_t firstEnd = std::min<uint32_t>(length, kDumpFirstChecksum);
    if (!std::equal(a + kFirst, a + firstEnd, b + kFirst)) return false;
    if (length <= uint32_t(kDumpSecondHalf)) return true;
    const uint32_t secondEnd = std::min<uint32_t>(length, kDumpSecondChecksum);
    return std::equal(a + kDumpSecondHalf, a + secondEnd, b + kDumpSecondHalf);
}
} // namespace

bool CRepositoryPatchCluster::accept(CRepositoryNode* node) {
    auto* patch = dynamic_cast<CSinglePatchNode*>(node);
    // The cheap comparisons come first; equal lengths are also what lets sameSound read both
    // buffers with one length.
    if (!patch || patch->contentSum != contentSum || patch->name() != name() || patch->dumpLength() != length)
        return false;
    // Equal sums do not make equal sounds.
    if (length && (!dump || !patch->dumpData() || !sameSound(dump, patch->dumpData(), length))) return false;
    members_.push_back(patch);
    return true;
}

bool CRepositoryPatchCluster::hasMember(const CRepositoryNode* node) const {
    return std::find(members_.begin(), members_.end(), node) != members_.end();
}

bool CRepositoryPatchCluster::removeMember(CRepositoryNode* node) {
    // The member goes before a successor is chosen, so front() cannot be the one leaving.
    members_.erase(std::remove(members_.begin(), members_.end(), node), members_.end());
    if (static_cast<CRepositoryNode*>(attached()) == node) {
        // Never show the dump of a patch that has left: it may be freed next.
        const int shownSlot = slot;
        attachTo(members_.empty() ? nullptr : members_.front());
        // attachTo took over the new member's slot; the cluster keeps its own place.
        slot = shownSlot;
    }
    return members_.empty();
}

std::string CRepositoryPatchCluster::memberPaths() const {
    std::string out;
    for (size_t i = 0; i < members_.size(); ++i) {
        // The separator goes between paths only, so a single member gives its bare path.
        if (i) out += '\r';
        out += members_[i]->fullPath();
    }
    return out;
}

std::string CRepositoryPatchCluster::fullPath() const {
    return holder ? holder->clusterPath(this) : CSinglePatchProxy::fullPath();
}
