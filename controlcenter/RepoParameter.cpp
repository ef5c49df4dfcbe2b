/*
 * Caches the patch names of one librarian bank. selectBank points the bank watch at the bank and
 * passes one dump per patch through queue_ to cut out its name; getPatchName then serves the names
 * from names_ without touching the repository.
 */
#include "controlcenter/RepoParameter.h"

#include "base/System.h"
#include "controlcenter/RepositoryROMBridgeOQX.h"
#include "librarian/Repository.h"
#include "model/SingleDump.h"

#include <cstring>
#include <vector>

namespace Ardent {

void RepoParameter::attach(CRepository* repository, int watch) {
    repository_ = repository;
    watch_ = watch;
}

void RepoParameter::selectBank(int v) {
    if (v > 26 || v < 0) {
        // The old names stay in names_, but getPatchName answers null while this is negative.
        selectedBank_ = -1;
        return;
    }
    // Target value 5 selects librarian bank 8, which is ROM bank 4.
    if (repository_ && watch_ >= 0) repository_->selectWatchedBank(watch_, v + 3);
    selectedBank_ = v;
    set(0, get(0) == 0 ? 1 : 0, 0);
    struct Capture : CMidiQueue {
        std::vector<uint8_t> bytes;
        bool push(const uint8_t* data, uint32_t length, int, int) override {
            if (bytes.empty()) bytes.assign(data, data + length);
            return true;
        }
    };
    for (int p = 0; p < kPatches; ++p) {
        std::memset(names_[p], 0, sizeof names_[p]);
        // Emptied for each patch, because only the first block popped below is kept.
        queue_.clear();
        if (repository_ && watch_ >= 0 && repository_->isWatchedPatchLoaded(watch_, p)) {
            repository_->loadWatchedPatch(watch_, p, p, &queue_, false);
        } else {
            uint8_t zeros[524] = {};
            readdressDump(zeros, sizeof zeros, 1, p);
            queue_.push(zeros, sizeof zeros, 0, 0);
        }
        Capture first;
        // The name is dump bytes 249..258, hence at least 259 bytes; the eleventh byte stays zero
        // and ends the string.
        if (queue_.popTo(&first, -1) && first.bytes.size() >= 259) {
            std::memcpy(names_[p], first.bytes.data() + 249, 10);
        } else {
            traceMessage("Could not get pointer to patch number %d\n", p);
        }
    }
}

const char* RepoParameter::getPatchName(int, int index) const {
    if (selectedBank_ < 0 || index < 0 || index >= kPatches) return nullptr;
    return names_[index];
}

} // namespace Ardent
