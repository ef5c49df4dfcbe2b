// The synth model's numbered actions (menus, patch parameters and its own handlers fire them) and
// the section locks: a locked section of a part keeps its values when a new patch arrives, because
// the incoming dump is rewritten with them before it reaches the unit.
#include "model/RemoteDevice.h"

#include "model/MidiMessage.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RepositoryInterface.h"
#include "model/SectionParameter.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// Values missing here, such as 32 to 36, reach the default branch of trigger and do nothing. Codes
// 26 to 31 also land there and count as one range of presets.
enum Action {
    kReloadFiles = 19,
    kRevert = 20,
    kRecentPatch = 21,
    kSelect = 22,
    kLockAll = 23,
    kUnlockAll = 24,
    kUnlockAllParts = 25,
    kFirstPreset = 26,
    kLastPreset = 31,
    kRandomizePattern = 37,
    kRandomizeVelocity = 38,
    kRandomizeLength = 39,
    kShiftRight = 40,
    kShiftLeft = 41,
    kResetWholePattern = 42,
    kResetPattern = 43,
    kFillUpPattern = 44,
};

const char* const kLinkParameters[] = {"OrvixControl Links/Filter Link", "OrvixControl Links/Vocoder Link",
                                       "OrvixControl Links/LFO1 Mod Link",
                                       "OrvixControl Links/LFO2 Mod Link"};

// Row order is tied to the action codes: lockPreset indexes with code minus kFirstPreset, so code
// 28 picks row 2, the LFO sections. Moving a row changes what an existing action locks.
const std::vector<const char*> kPresets[] = {
    {"Locks/Oscillator 1", "Locks/Oscillator 2", "Locks/Oscillator 3", "Locks/Oscillator Common",
     "Locks/Oscillator Mixer", "Locks/Noise", "Locks/Punch", "Locks/Unison"},
    {"Locks/Filter 1", "Locks/Filter 2", "Locks/Filter Common", "Locks/Filter Amplifier",
     "Locks/Filter Envelope", "Locks/Amplifier Envelope"},
    {"Locks/LFO 1", "Locks/LFO 2", "Locks/LFO 3", "Locks/LFO Modulation 1", "Locks/LFO Modulation 2",
     "Locks/LFO Modulation 3"},
    {"Locks/Matrix Slot 1", "Locks/Matrix Slot 2", "Locks/Matrix Slot 3", "Locks/Matrix Slot 4",
     "Locks/Matrix Slot 5", "Locks/Matrix Slot 6"},
    {"Locks/Arpeggiator Settings", "Locks/Arpeggiator Pattern"},
    {"Locks/FX Input", "Locks/FX Distortion", "Locks/FX Filter Bank", "Locks/FX Characters",
     "Locks/FX Env Follower", "Locks/FX Vocoder", "Locks/FX Phaser", "Locks/FX Chorus", "Locks/FX Delay",
     "Locks/FX Reverb", "Locks/FX EQ"},
};
// Codes 26 to 31 need exactly 6 rows. Adding a row or a code without the other stops the build
// instead of letting lockPreset index past the table.
static_assert(std::size(kPresets) == kLastPreset - kFirstPreset + 1);

constexpr int kSteps = 32;
// These values are the second index into arpeggiatorStepParameters. They are not the order of
// writing: rotatePattern and fillUpPattern send velocity before length.
enum StepField { kBitfield = 0, kLength = 1, kVelocity = 2 };

// The first message pushed, kept.
struct FirstMessage : CMidiQueue {
    std::vector<uint8_t> bytes;
    // Later messages are accepted but dropped, so the sender sees success either way. If nothing
    // is pushed, bytes stays empty.
    bool push(const uint8_t* data, uint32_t length, int, int) override {
        if (bytes.empty() && data) bytes.assign(data, data + length);
        return true;
    }
};

// Parts are cast to size_t to index arrays, where a negative number would turn into a huge index,
// so trigger checks them here first.
bool isPart(int part) {
    return part >= 0 && part < CRemoteDevice::kParts;
}

} // namespace

// What argument means depends on the code: a part for most actions, an entry index for
// kRecentPatch and a position for kSelect. Only those last two use object, and the cast is
// unchecked, so callers must pass a CParameterInstance there.
void CRemoteDevice::trigger(int code, int, int argument, void* object) {
    const int a = argument;
    switch (code) {
    case kReloadFiles: {
        // The browsers stay still while the files are read again.
        CParameterInstance* browsers[4] = {};
        const char* names[4] = {"Browser 0/Selected Bank", "Browser 0/Current Bank Table",
                                "Browser 1/Selected Bank", "Browser 1/Current Bank Table"};
        // A name that isn't found leaves null in its slot, which the second loop skips when it
        // enables the browsers again.
        for (int i = 0; i < 4; ++i)
            if ((browsers[i] = findParameterInstance(names[i], 0))) browsers[i]->setEnabled(false);
        librarian->rescanFileLocations();
        for (CParameterInstance* browser : browsers)
            if (browser) browser->setEnabled(true);
        break;
    }
    case kRevert:
        if (isPart(a)) revertPart(a);
        break;
    case kRecentPatch: {
        auto* instance = static_cast<CParameterInstance*>(object);
        if (!instance) break;
        int length = 0;
        // An index past the part's entries names no patch.
        if (const uint8_t* patch = getRecentPatch(instance->getPart(), a, &length))
            routeMidi(patch, length, true, 0, 2);
        break;
    }
    case kSelect:
        if (object) static_cast<CParameterInstance*>(object)->setPosition(a, true);
        break;
    case kLockAll:
        if (isPart(a)) setSections(a, 1);
        break;
    case kUnlockAll:
        if (isPart(a)) setSections(a, 0);
        break;
    case kUnlockAllParts:
        for (int part = 0; part < kParts; ++part)
            setSections(part, 0);
        break;
    case kRandomizePattern:
    case kRandomizeVelocity:
    case kRandomizeLength:
        if (isPart(a)) randomizePattern(code, a);
        break;
    case kShiftRight:
    case kShiftLeft:
        if (isPart(a)) rotatePattern(a, code == kShiftRight);
        break;
    case kResetWholePattern:
        if (isPart(a)) resetPattern(a, kSteps);
        break;
    case kResetPattern:
        // The length parameter stores the step count minus one, so a value of 15 resets 16 steps.
        if (isPart(a)) resetPattern(a, patternLength(a) + 1);
        break;
    case kFillUpPattern:
        if (isPart(a)) fillUpPattern(a);
        break;
    default:
        if (code >= kFirstPreset && code <= kLastPreset && isPart(a)) lockPreset(code, a);
        break;
    }
}

// --- revert: the part and its revert buffer swap places ---

void CRemoteDevice::revertPart(int part) {
    // The current sound has to be captured before the old dump is routed, since it is what goes
    // into the revert buffer afterwards.
    FirstMessage current;
    sendMidiMessage("OrvixNX_Singledump", part, &current);
    for (const char* link : kLinkParameters)
        setParameterValue(link, part, 0, true);
    // This has to run before the lines below, which overwrite both the length and the buffer it
    // passes on.
    routeMidi(getPreviousSingleDump(part), previousDumpLengths[size_t(part)], true, 0, 2);

    // The recorded length becomes the full buffer size whatever was captured. A shorter capture
    // leaves zeros at the end and a longer one is cut at kDumpBytes.
    previousDumpLengths[size_t(part)] = kDumpBytes;
    uint8_t* buffer = getPreviousSingleDump(part);
    std::memset(buffer, 0, kDumpBytes);
    std::memcpy(buffer, current.bytes.data(), std::min<size_t>(current.bytes.size(), kDumpBytes));
    // States 2 and 3 trade places on each revert, so two reverts restore the original; other
    // states are left alone.
    int32_t& state = dumpStates[size_t(part)];
    if (state == 2)
        state = 3;
    else if (state == 3)
        state = 2;
}

// --- section locks ---

void CRemoteDevice::setSections(int part, int position) {
    // Positions are compared as zero or nonzero, so a section already in the wanted state is not
    // set again.
    for (CParameter* section : sectionParameters)
        if ((section->getPosition(part) != 0) != (position != 0)) section->setPosition(part, position, true);
}

// Presets replace each other: all sections of the part are unlocked first, then the row's own are
// locked.
void CRemoteDevice::lockPreset(int code, int part) {
    setSections(part, 0);
    for (const char* name : kPresets[code - kFirstPreset]) {
        CParameter* section = findParameter(name);
        // Skips names without a parameter, and sections that still read as locked after the
        // clearing above.
        if (!section || section->getPosition(part) == 1) continue;
        section->markForResend();
        section->setPosition(part, 1, true);
    }
}

// Rewrites the dump in place. The length alone picks the layout: kShortLength means the C dump,
// and any other length is treated as NX. Null data, a bad part or an unknown layout leaves the
// bytes as they came.
void CRemoteDevice::applySectionLocks(int part, uint8_t* data, int length) {
    if (!data || part < 0 || part >= kParts) return;
    CMidiMessage* layout =
        findMidiMessage(length == SingleDump::kShortLength ? "OrvixC_Singledump" : "OrvixNX_Singledump");
    if (!layout) return;
    for (CParameter* section : sectionParameters) {
        // Only the value 1 counts as locked, the same test as in anySectionLocked.
        if (section->getValue(part) != 1) continue;
        auto* instance = dynamic_cast<CSectionParameterInstance*>(section->getInstance(part));
        if (!instance) continue;
        for (CParameterInstance* member : instance->getMembers())
            layout->writeParameterInto(data, length, member);
    }
}

bool CRemoteDevice::anySectionLocked() const {
    for (CParameter* section : sectionParameters)
        for (int part = 0; part < kParts; ++part)
            if (section->getValue(part) == 1) return true;
    return false;
}

// --- the arpeggiator's user pattern: steps 1..L+1 of a part ---

int CRemoteDevice::patternLength(int part) const {
    // The result is the last step's zero-based index, 0 to 31, so callers add 1 for a count.
    // Without the parameter the pattern counts as one step. The clamp keeps every step index built
    // from it inside the 32 entries.
    if (!arpeggiatorPatternLengthParameter) return 0;
    return std::clamp(arpeggiatorPatternLengthParameter->getValue(part), 0, kSteps - 1);
}

int CRemoteDevice::nextRandom() {
    // A linear congruential generator. Bits 16 to 30 are returned because the low bits of such a
    // generator repeat quickly. From state 0 the new state is 2531011 and the result is 38.
    randomState = randomState * 214013u + 2531011u;
    return static_cast<int>((randomState >> 16) & 0x7FFF);
}

void CRemoteDevice::randomizePattern(int code, int part) {
    const int steps = patternLength(part) + 1;
    // Dividing by 32768 keeps the result below 1: the largest draw, 32767, gives about 0.99997.
    auto random = [this] { return static_cast<float>(nextRandom()) * (1.0f / 32768.0f); };
    if (code == kRandomizePattern) {
        // Step 1 always plays; every fourth low draw becomes a played step.
        if (CParameter* first = arpeggiatorStepParameters[0][kBitfield]) first->setNormalizedUser(part, 1.0f);
        int low = 0;
        for (int n = 2; n <= steps; ++n) {
            float x = random();
            // High draws don't reset the counter. Draws of 0.2, 0.7, 0.1, 0.4 and 0.3 for steps 2
            // to 6 bring low to 4 at step 6, which is raised to 1.0, and counting starts over.
            if (x < 0.5f && ++low > 3) {
                x = 1.0f;
                low = 0;
            }
            if (CParameter* bit = arpeggiatorStepParameters[size_t(n - 1)][kBitfield])
                bit->setNormalizedUser(part, x);
        }
        return;
    }
    const int field = code == kRandomizeVelocity ? kVelocity : kLength;
    for (int n = 1; n <= steps; ++n) {
        // The draw is made even if the step has no parameter, so a missing one doesn't shift the
        // values of later steps.
        const float x = random();
        if (CParameter* p = arpeggiatorStepParameters[size_t(n - 1)][size_t(field)])
            p->setNormalizedUser(part, x);
    }
}

// Rotates by one place within the active steps and leaves those past the length alone. With four
// steps A B C D, right gives D A B C and left gives B C D A.
void CRemoteDevice::rotatePattern(int part, bool right) {
    const int last = patternLength(part) + 1;
    // Bitfield, then velocity, then length, as the unit expects them.
    const StepField order[3] = {kBitfield, kVelocity, kLength};
    auto valueOf = [&](int step, StepField f) {
        // Steps count from 1 and the array from 0. A missing parameter reads as 0, and setStep
        // skips it when writing.
        CParameter* p = arpeggiatorStepParameters[size_t(step - 1)][f];
        return p ? p->getValue(part) : 0;
    };
    auto setStep = [&](int step, const int(&values)[3]) {
        for (int i = 0; i < 3; ++i)
            if (CParameter* p = arpeggiatorStepParameters[size_t(step - 1)][order[i]])
                p->setValue(part, values[i], true);
    };
    auto read = [&](int step, int(&values)[3]) {
        for (int i = 0; i < 3; ++i)
            values[i] = valueOf(step, order[i]);
    };
    int saved[3], moved[3];
    if (right) {
        read(last, saved);
        // Runs downwards so that each step is read before it is overwritten; upwards, step 1 would
        // be copied into every step. The last step, overwritten first, was saved for step 1.
        for (int n = last; n >= 2; --n) {
            read(n - 1, moved);
            setStep(n, moved);
        }
        setStep(1, saved);
    } else {
        read(1, saved);
        // The mirror case runs upwards for the same reason, with step 1 saved for the end.
        for (int n = 1; n < last; ++n) {
            read(n + 1, moved);
            setStep(n, moved);
        }
        setStep(last, saved);
    }
}

// The caller sets the reach: all 32 steps or just the active ones. The loop also stops at kSteps,
// so a larger count cannot index past the array.
void CRemoteDevice::resetPattern(int part, int steps) {
    // The values the unit last reported.
    for (int n = 1; n <= steps && n <= kSteps; ++n)
        for (CParameter* p : arpeggiatorStepParameters[size_t(n - 1)])
            if (p) p->setPosition(part, p->getAuxPosition(part), true);
}

// Repeats the active steps up to step 32. With 12 steps, 13 to 24 copy 1 to 12, and the length
// becomes 24, stored as 23. With 20 steps the copies are still made, but 40 doesn't fit, so the
// length stays.
void CRemoteDevice::fillUpPattern(int part) {
    const int steps = patternLength(part) + 1;
    if (steps >= kSteps) return;
    const StepField order[3] = {kBitfield, kVelocity, kLength};
    // Ascending order matters because later steps copy from ones filled earlier in this loop: with
    // 12 steps, step 25 takes from step 13, which already holds step 1.
    for (int n = steps + 1; n <= kSteps; ++n)
        for (StepField f : order) {
            CParameter* to = arpeggiatorStepParameters[size_t(n - 1)][f];
            CParameter* from = arpeggiatorStepParameters[size_t(n - steps - 1)][f];
            if (to && from) to->setPosition(part, from->getPosition(part), true);
        }
    // The pattern doubles when the doubled pattern fits.
    if (2 * steps <= kSteps && arpeggiatorPatternLengthParameter)
        arpeggiatorPatternLengthParameter->setValue(part, 2 * steps - 1, true);
}
