// The shared bytes of the single dump (Parts 1.104, 1.106, 1.108): a freshly started model's
// conditions already follow what they test, so a part's rendered dump carries, on every byte that
// several parameters share, the alternative its conditions enable; received into another part, the
// dump leaves every enabled parameter there equal to the source's. Nothing is moved by hand before
// the first dump: a mode a setting does not change is left alone, as a user leaves it.
#include "model/Condition.h"
#include "model/MidiMessage.h"
#include "model/tests/ModelRig.h"

#include <map>
#include <random>
#include <set>
#include <sstream>

namespace {

// The bytes of a single dump that several parameters share.
const std::set<int> kSharedBytes = {26,  27,  28,  31,  32,  33,  36,  38,  39,  49,  50,  51,
                                    52,  55,  56,  57,  63,  64,  65,  66,  67,  115, 116, 117,
                                    118, 123, 124, 126, 128, 171, 287, 289, 290, 340};

constexpr const char* kOsc1Mode = "Oscillator 1/Mode";
constexpr const char* kOsc2Mode = "Oscillator 2/Mode";
constexpr const char* kVocoderMode = "Vocoder/Mode";

struct DumpLayout {
    std::vector<CParameter*> parameters;            // every parameter the dump carries, once
    std::map<int, std::vector<CParameter*>> shared; // byte -> its alternatives
};

DumpLayout layoutOf(CRemoteDevice& model) {
    DumpLayout layout;
    CMidiMessage* single = model.findMidiMessage("OrvixNX_Singledump");
    if (!single) return layout;
    std::map<int, std::vector<CParameter*>> byByte;
    std::set<CParameter*> seen;
    for (mmController* slot : single->getParameterSlots()) {
        byByte[slot->position].push_back(slot->parameter);
        if (seen.insert(slot->parameter).second) layout.parameters.push_back(slot->parameter);
    }
    for (auto& [position, alternatives] : byByte)
        if (alternatives.size() > 1) layout.shared[position] = alternatives;
    return layout;
}

std::set<int> sharedPositions(const DumpLayout& layout) {
    std::set<int> positions;
    for (const auto& entry : layout.shared)
        positions.insert(entry.first);
    return positions;
}

// A setting changes a parameter only where it differs, as an edit does.
void change(CParameter* parameter, int part, int value) {
    if (parameter->getValue(part) != value) parameter->setValue(part, value, false);
}

int randomValue(CParameter* parameter, int part, std::mt19937& random) {
    const int low = std::max(0, parameter->getMin(part));
    const int high = std::min(127, parameter->getMax(part));
    if (high <= low) return low;
    return std::uniform_int_distribution<int>(low, high)(random);
}

// The dump as the unit sends a part's edit buffer: through the device adapter, applied on the timer.
void receive(CRemoteDevice& model, const Bytes& dump) {
    model.routeMidi(dump.data(), int(dump.size()), false, 0, 0);
    model.applyIncomingMidi();
}

// Every shared byte of the part's dump holds the value of the one enabled alternative, 0 when none is.
std::string sharedByteFaults(const DumpLayout& layout, const Bytes& dump, int part) {
    std::ostringstream faults;
    for (const auto& [position, alternatives] : layout.shared) {
        std::vector<CParameter*> enabled;
        for (CParameter* p : alternatives)
            if (p->isEnabled(part)) enabled.push_back(p);
        if (enabled.size() > 1) {
            faults << "byte " << position << ": " << enabled.size() << " alternatives enabled ("
                   << enabled[0]->getPathName() << ", " << enabled[1]->getPathName() << ")\n";
            continue;
        }
        const int expected = enabled.empty() ? 0 : (enabled[0]->getValue(part) & 0x7F);
        if (size_t(position) >= dump.size() || dump[size_t(position)] != expected)
            faults << "byte " << position << ": "
                   << (size_t(position) < dump.size() ? int(dump[size_t(position)]) : -1) << " instead of "
                   << expected << "\n";
    }
    return faults.str();
}

// Received, every alternative of a shared byte takes the byte's value (where its range holds it).
std::string receivedFaults(const DumpLayout& layout, const Bytes& dump, int part) {
    std::ostringstream faults;
    for (const auto& [position, alternatives] : layout.shared) {
        const int value = dump[size_t(position)];
        for (CParameter* p : alternatives)
            if (value >= p->getMin(part) && value <= p->getMax(part) && p->getValue(part) != value)
                faults << "byte " << position << ": " << p->getPathName() << " " << p->getValue(part)
                       << " instead of " << value << "\n";
    }
    return faults.str();
}

// Every parameter the dump carries is enabled alike in both parts, and equal where enabled.
std::string transferFaults(const DumpLayout& layout, int source, int target) {
    std::ostringstream faults;
    for (CParameter* p : layout.parameters) {
        const bool enabled = p->isEnabled(target);
        if (enabled != p->isEnabled(source))
            faults << p->getPathName() << ": enabled " << enabled << " in the target, " << !enabled
                   << " in the source\n";
        else if (enabled && p->getValue(target) != p->getValue(source))
            faults << p->getPathName() << ": " << p->getValue(target) << " instead of " << p->getValue(source)
                   << "\n";
    }
    return faults.str();
}

class SharedBytes : public testing::TestWithParam<int> {};

TEST_P(SharedBytes, RandomSoundsCrossPartsWithTheEnabledAlternativeOnEverySharedByte) {
    ModelRig rig(GetParam());
    CRemoteDevice& model = *rig.model;
    const DumpLayout layout = layoutOf(model);
    ASSERT_FALSE(layout.parameters.empty());
    EXPECT_EQ(sharedPositions(layout), kSharedBytes);
    CParameter* osc1 = rig.param(kOsc1Mode);
    CParameter* osc2 = rig.param(kOsc2Mode);
    CParameter* vocoder = rig.param(kVocoderMode);
    ASSERT_TRUE(osc1 && osc2 && vocoder);
    const std::set<CParameter*> modes = {osc1, osc2, vocoder};

    const int parts = model.getPartCount();
    ASSERT_GE(parts, 2);
    std::mt19937 random(0x5EED0042u + unsigned(GetParam()));
    // Oscillator models: classic 0, swarm 1, wavetable 2 (each oscillator, so both together too);
    // vocoder: off 0, internal modulator 1..3, external 4 and up.
    const int oscillatorModes[] = {0, 1, 2};
    const std::pair<int, int> vocoderModes[] = {{0, 0}, {1, 3}, {4, vocoder->getMax(0)}};
    constexpr int kSettingsPerMode = 12;
    int settings = 0;
    int failures = 0;
    for (int m1 : oscillatorModes)
        for (int m2 : oscillatorModes)
            for (const auto& [vocoderLow, vocoderHigh] : vocoderModes)
                for (int n = 0; n < kSettingsPerMode && failures < 3; ++n, ++settings) {
                    const int source = settings % parts;
                    const int target = (source + 1 + int(random() % unsigned(parts - 1))) % parts;
                    // Half of the sound parameters change; the three modes take the combination.
                    for (CParameter* p : layout.parameters)
                        if (!modes.count(p) && random() % 2)
                            change(p, source, randomValue(p, source, random));
                    change(osc1, source, m1);
                    change(osc2, source, m2);
                    change(vocoder, source,
                           std::uniform_int_distribution<int>(vocoderLow, vocoderHigh)(random));

                    Bytes dump = renderedSingleDump(model, source);
                    ASSERT_EQ(dump.size(), size_t(SingleDump::kLength));
                    const std::string bytes = sharedByteFaults(layout, dump, source);
                    EXPECT_TRUE(bytes.empty()) << "setting " << settings << ", part " << source << ":\n"
                                               << bytes;

                    ASSERT_TRUE(retargetSingleDump(dump.data(), int(dump.size()), target));
                    receive(model, dump);
                    EXPECT_EQ(osc1->getValue(target), m1);
                    const std::string values =
                        receivedFaults(layout, dump, target) + transferFaults(layout, source, target);
                    EXPECT_TRUE(values.empty())
                        << "setting " << settings << ", part " << source << " into " << target << ":\n"
                        << values;
                    if (!bytes.empty() || !values.empty()) ++failures;
                }
    EXPECT_EQ(failures, 0);
    EXPECT_GE(settings, 300);
}

TEST_P(SharedBytes, AFreshModelRendersTheSameDumpBeforeAndAfterItsModesMoveAndReturn) {
    ModelRig rig(GetParam());
    CRemoteDevice& model = *rig.model;
    const DumpLayout layout = layoutOf(model);
    for (int part = 0; part < model.getPartCount(); ++part) {
        const Bytes before = renderedSingleDump(model, part);
        ASSERT_EQ(before.size(), size_t(SingleDump::kLength));
        EXPECT_EQ(sharedByteFaults(layout, before, part), "") << "part " << part;
        for (const char* name : {kVocoderMode, kOsc1Mode, kOsc2Mode}) {
            CParameter* mode = rig.param(name);
            const int was = mode->getValue(part);
            mode->setValue(part, mode->getMax(part), true);
            mode->setValue(part, was, true);
        }
        EXPECT_EQ(renderedSingleDump(model, part), before) << "part " << part;
    }
}

INSTANTIATE_TEST_SUITE_P(FullAndCompact, SharedBytes, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("Full") : std::string("Compact");
                         });

// The steps: part 3 of a fresh full model, its filter and oscillator edited, dumped.
TEST(SharedBytesFreshModel, TheFilterAndOscillatorValuesReachTheDump) {
    ModelRig rig;
    CRemoteDevice& model = *rig.model;
    EXPECT_FALSE(rig.param("Vocoder/Carrier Center Frequency")->isEnabled(3));
    EXPECT_FALSE(rig.param("Oscillator 1 Swarm/Density")->isEnabled(3));
    EXPECT_TRUE(rig.param("Filter 1/Cutoff")->isEnabled(3));
    const std::pair<const char*, int> edits[] = {{"Filter 1/Cutoff", 100},
                                                 {"Filter 1/Resonance", 33},
                                                 {"Filter 1/Keyfollow", 77},
                                                 {"Oscillator 1/Shape", 90},
                                                 {"Oscillator 1/Pulsewidth", 12}};
    for (const auto& [name, value] : edits)
        rig.param(name)->setValue(3, value, true);
    const Bytes dump = renderedSingleDump(model, 3);
    ASSERT_EQ(dump.size(), size_t(SingleDump::kLength));
    EXPECT_EQ(dump[49], 100);
    EXPECT_EQ(dump[51], 33);
    EXPECT_EQ(dump[55], 77);
    EXPECT_EQ(dump[26], 90);
    EXPECT_EQ(dump[27], 12);
}

} // namespace
