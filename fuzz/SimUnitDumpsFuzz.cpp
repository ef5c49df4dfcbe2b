// The virtual unit's dump codec and its MIDI intake over arbitrary bytes: every edit the codec
// accepts leaves valid checksums, every one it refuses leaves the bytes as they were, and nothing
// the unit is sent changes its ROM.
#include "fuzz/FuzzCheck.h"
#include "sim/SynthBrain.h"
#include "sim/factory/FactoryBanks.h"
#include "sim/factory/UnitDumps.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

namespace dumps = sim::dumps;

using fuzzing::check;

void codec(const std::vector<uint8_t>& input) {
    const bool dump = dumps::isDump(input);
    std::vector<uint8_t> d = input;
    if (dumps::address(d, 3, 9)) {
        check(input.size() > dumps::kFirstChecksumAt && d[7] == 3 && d[8] == 9);
        check(input.size() < dumps::kShortLength || dumps::checksumsValid(d));
    } else {
        check(d == input);
    }
    d = input;
    check(dumps::rename(d, "Fuzzed") == dump);
    check(dump ? dumps::name(d) == "Fuzzed    " && dumps::checksumsValid(d) : d == input);
    d = input;
    if (dumps::upgradeStored(d))
        check(d.size() == dumps::kLength && d[9] == dumps::kStoredVersion && dumps::checksumsValid(d));
    else
        check(d == input);
    dumps::Record r;
    if (dumps::toRecord(input, r)) check(dumps::fromRecord(r, 1, 2).size() == dumps::kLength);
    dumps::hash(input);
}

class Sink : public sim::MidiOut {
public:
    void sendToHost(uint8_t, std::span<const uint8_t>) override {}
    void sendPacketToHost(const uint8_t*) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    codec(input);

    // One unit for every input, as a unit on the bus takes one message after another.
    static Sink sink;
    static sim::SynthBrain brain(sim::factory::kModelBrio, 1);
    static const auto rom = brain.patch(5, 0);
    brain.attached(&sink);
    brain.received(sim::MidiPath::DataPipe, 0, input);
    // The same bytes made into a single dump for a RAM, ROM or absent bank.
    if (size >= 9) {
        std::vector<uint8_t> m(size % 2 ? dumps::kLength : dumps::kShortLength);
        for (size_t i = 0; i < m.size(); ++i)
            m[i] = data[i % size] & 0x7F;
        std::memcpy(m.data(), dumps::kHeader, sizeof dumps::kHeader);
        m[6] = 0x10;
        m[7] = data[7] % 8;
        m.back() = 0xF7;
        brain.received(sim::MidiPath::DataPipe, 0, m);
        if (m[7] == 1) check(brain.patch(1, m[8]) == m);
    }
    check(brain.patch(5, 0) == rom);
    brain.attached(nullptr);
    return 0;
}
