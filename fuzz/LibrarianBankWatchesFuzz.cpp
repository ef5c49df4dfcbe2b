// Fuzz target: the bank watches of a repository, as editor tables and the device manager's ROM page
// drive them, over a unit's banks (two RAM banks from their caches, a ROM bank from the firmware
// package) and two folders of patch libraries, made once per process and given back their files,
// caches and locations at every run. The input is a
// run of operations, each an opcode and its arguments: watches added, moved to any position of the
// list, removed; patches loaded, swapped within a bank and with any patch by path (a real one or
// the input's text), copied in, renamed, resynchronised; banks sorted and resynchronised; dumps
// stored (a valid one readdressed, or the input's bytes); the watch queues snapshotted and restored;
// searches that add cluster patches to the list. Slots and positions reach past both ends.
// Holds: a watch that is not there answers nothing (size 0, nothing loaded, no paths); a bank has at
// most 128 positions; every client hears only positions of a bank.
#include "device/OrvixFirmwarePack.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzRoot.h"
#include "librarian/Repository.h"
#include "librarian/RepositoryLists.h"
#include "librarian/RepositoryNode.h"
#include "librarian/SharedRepository.h"
#include "librarian/tests/LibrarianFixtures.h"
#include "model/PathMacros.h"
#include "tools/firmware/GeneratedPackage.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using fuzzing::check;
namespace fs = std::filesystem;

namespace {

constexpr int kClients = 4;

// Hears a bank's names; every position it hears is one of a bank.
class CheckingClient : public CRepositoryBankWatchClient {
public:
    void patchChanged(int slot, const char* name) override {
        check(slot >= 0 && slot < 128 && name != nullptr);
    }
};

struct World {
    std::string first, second;
    CSharedRepository shared;
    std::unique_ptr<CRepository> repo;
    CheckingClient clients[kClients];

    World() {
        fuzzing::usePrivateRoot("fuzz_librarian_bank_watches");
        const std::string root = fuzzing::privateFolder("bank-watches");
        first = root + "/Libraries";
        second = root + "/More";
        check(firmware_package::installGenerated());
        repo = std::make_unique<CRepository>(&shared);
        repo->firmwarePackage().load();
    }
    // The files and locations of a fresh run: whatever the last run stored, sorted or moved is gone.
    void reset() {
        repo->removeLocation(CRepository::kSearchResultsName);
        repo->removeLocation("Libraries");
        repo->removeLocation("More");
        repo->removeLocation("Unit"); // writes its banks' caches, which go too
        std::error_code ignored;
        fs::remove_all(expandPathMacros("{common_appdata}/Ardent Derad/Orvix NX/Cache"), ignored);
        fs::remove_all(first, ignored);
        fs::remove_all(second, ignored);
        writeLibrary(first + "/a.mid", {fixtures::dump(1, 0, "Alpha"), fixtures::dump(1, 1, "beta"),
                                        fixtures::dump(1, 5, "Alpha"), fixtures::dump(1, 127, "Last")});
        writeLibrary(first + "/b.mid", {fixtures::dump(2, 3, "Other")});
        writeLibrary(second + "/c.mid", {fixtures::dump(1, 0, "Gamma"), fixtures::shortDump(1, 9, 1)});
        repo->addLocation("Unit", "orvix://DR000000001/2/1", 3);
        repo->addLocation("Libraries", "file://" + first, 4);
        repo->addLocation("More", "file://" + second, 4);
    }
    static void writeLibrary(const std::string& path, const std::vector<std::vector<uint8_t>>& dumps) {
        fs::create_directories(fs::path(path).parent_path());
        fixtures::Track t;
        for (const auto& d : dumps)
            t.sysex(d);
        fixtures::writeFile(path, fixtures::smf({t}));
    }
};

std::string text(fuzzing::Reader& in, size_t max) {
    const std::vector<uint8_t> bytes = in.bytes(max);
    return std::string(bytes.begin(), bytes.end());
}

// A patch's path: one from the singles list, or the input's text.
std::string path(fuzzing::Reader& in, CRepository& repo) {
    if (in.take<uint8_t>() & 1) return text(in, 64);
    repo.lock();
    ListEntry e;
    repo.getListEntry(REPLIST_SINGLES_LOAD, 0, int(in.take<uint8_t>()), e);
    const std::string p = e.node ? e.node->fullPath() : std::string(e.name);
    repo.unlock();
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World;
    world->reset();
    CRepository& repo = *world->repo;
    fuzzing::Reader in{data, size};
    fixtures::RecordingQueue sent;
    int slots[kClients] = {-1, -1, -1, -1};
    for (int step = 0; step < 48 && in.more(); ++step) {
        const int slot = int(in.take<uint8_t>() % 7) - 1;
        const int position = int(in.take<uint8_t>() % 134) - 3;
        const bool watched =
            slot >= 0 && size_t(slot) < repo.watches().size() && repo.watches()[size_t(slot)].client;
        switch (in.take<uint8_t>() % 21) {
        case 0:
        case 1: {
            const int c = in.take<uint8_t>() % kClients;
            if (slots[c] >= 0) break; // a client shows one bank
            slots[c] = in.take<uint8_t>() & 1
                           ? repo.addBankWatch(&world->clients[c])
                           : repo.addBankWatch(REPLIST_LIBRARIES_AND_BANKS, position, &world->clients[c]);
            check(slots[c] >= 0);
            break;
        }
        case 2:
            repo.selectWatchedBank(slot, position);
            break;
        case 3:
            repo.removeBankWatch(slot);
            for (int& s : slots)
                if (s == slot) s = -1;
            break;
        case 4: {
            const int n = repo.getWatchedBankSize(slot);
            check(n >= 0 && n <= 128);
            if (!watched) check(n == 0);
            break;
        }
        case 5:
            repo.loadWatchedPatch(slot, position, int(in.take<uint8_t>() % 18) - 1, &sent,
                                  in.take<uint8_t>() & 1);
            if (!watched) check(sent.blocks.empty());
            sent.blocks.clear();
            break;
        case 6:
            check(watched || !repo.isWatchedPatchLoaded(slot, position));
            break;
        case 7:
            check(watched || repo.getWatchedPatchClusterPaths(slot, position).empty());
            break;
        case 8:
            repo.swapWatchedPatches(slot, position, int(in.take<uint8_t>() % 134) - 3);
            break;
        case 9:
            repo.swapWatchedPatchWithNode(slot, position, path(in, repo));
            break;
        case 10:
            repo.copyNodeToWatchedBank(slot, position, path(in, repo));
            break;
        case 11:
            repo.resyncWatchedPatch(slot, position);
            break;
        case 12:
            repo.renameWatchedPatch(slot, position, text(in, 24));
            break;
        case 13:
            check(watched || !repo.isWatchedBankWritable(slot));
            break;
        case 14:
            repo.resyncWatchedBank(slot);
            break;
        case 15:
            repo.sortWatchedBank(slot);
            break;
        case 16: {
            std::vector<uint8_t> dump;
            if (in.take<uint8_t>() & 1) {
                dump = fixtures::dump(in.take<uint8_t>() % 8, in.take<uint8_t>() % 128, text(in, 12));
                for (uint32_t k = in.take<uint8_t>() % 4; k > 0; --k)
                    dump[in.take<uint16_t>() % dump.size()] = in.take<uint8_t>();
            } else {
                dump = in.bytes(700);
            }
            repo.storeDumpInWatchedBank(slot, position, dump.data(), uint32_t(dump.size()));
            break;
        }
        case 17:
            if (in.take<uint8_t>() & 1)
                repo.clearWatchQueues();
            else
                repo.hasQueuedWatchTransfers();
            break;
        case 18:
            repo.snapshotWatchedBanks();
            break;
        case 19:
            repo.restoreWatchedBanks();
            break;
        default:
            repo.search(text(in, 8), int32_t(in.take<uint8_t>() % 4) - 1, text(in, 8));
            break;
        }
    }
    for (int s : slots)
        if (s >= 0) repo.removeBankWatch(s);
    return 0;
}
