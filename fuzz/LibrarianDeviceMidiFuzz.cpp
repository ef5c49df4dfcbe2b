// Arbitrary MIDI from the unit into the repository and, unfiltered as cache blocks reach them, into
// its device banks: nothing may be read outside a message, a bank keeps only dumps addressed to it,
// and the synchronisation steps on afterwards.
#include "fuzz/FuzzRoot.h"
#include "librarian/OrvixBank.h"
#include "librarian/OrvixBanksLocation.h"
#include "librarian/Repository.h"
#include "librarian/SharedRepository.h"
#include "librarian/SinglePatchNode.h"
#include "model/MidiQueue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class Discard : public CMidiQueue {
public:
    bool push(const uint8_t*, uint32_t, int, int) override { return true; }
};

CRepository& repository() {
    static CRepository* repo = [] {
        fuzzing::usePrivateRoot("librarian-device-midi");
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
        static CSharedRepository shared;
        auto* r = new CRepository(&shared);
        r->addLocation("Unit", "orvix://FUZZ/2/1", 3);
        return r;
    }();
    return *repo;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CRepository& repo = repository();
    // The input as it came, and with the maker's header in front, so that the deeper paths are reached.
    std::vector<uint8_t> message(data, data + size);
    std::vector<uint8_t> addressed(message);
    static const uint8_t header[] = {0xF0, 0x00, 0x20, 0x33, 0x01};
    if (addressed.size() >= sizeof header) std::memcpy(addressed.data(), header, sizeof header);
    repo.queueFromDevice(message.data(), uint32_t(message.size()), 0, 0);
    repo.getDeviceLocation()->receiveMidi(addressed.data(), uint32_t(addressed.size()), 0, 0);
    Discard toUnit;
    repo.idle(&toUnit);
    for (COrvixBank* bank : repo.getDeviceLocation()->banks())
        for (auto& [key, child] : bank->getChildren()) {
            auto* patch = dynamic_cast<CSinglePatchNode*>(child);
            if (!patch || !patch->holdsDump() || patch->dumpLength() < 9) continue;
            const uint8_t* d = patch->dumpData();
            if (std::memcmp(d, header, sizeof header) == 0 &&
                (d[7] != bank->bankNumber() || d[8] != patch->index()))
                std::abort();
        }
    return 0;
}
