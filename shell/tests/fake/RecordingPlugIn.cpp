/*
 * Answers a host's calls with simple, predictable results and logs many of them as text lines, so
 * a test can check what arrived and in which order. Parameters are laid out part after part, one
 * run of the named table per part, with global ones after them. Parameter values, counts of
 * received notes and SysEx, and the panel part form the state, which getChunk() writes as text and
 * setChunk() reads back. Separate parameter instances, with values of their own, are handed out
 * through vendorSpecific(). Hooks in the settings run once the call's own effect is in place. The
 * editor keeps its log in the same way.
 */
#include "shell/tests/fake/RecordingPlugIn.h"

#include "model/ParameterInstance.h"

#include <cstdio>
#include <cstring>
#include <sstream>

// The object vendorSpecific() hands to its caller. The automation index is fixed when it is built,
// -1 if indexOf() finds none; the value changes only through set().
class FakeParameterInstance : public CParameterInstance {
public:
    explicit FakeParameterInstance(int automationIndex) : automationIndex_(automationIndex) {}
    int getAutomationIndex() const override { return automationIndex_; }
    int getValue() const override { return value_; }
    void set(int value) { value_ = value; }

private:
    int automationIndex_;
    int value_ = 0;
};

// An entry's position is its section number, and a parameter's index is part * count + section, so
// inserting or moving an entry shifts indices in every part. Entry 0 is special: it has an
// instance but cannot be automated. The flag marks a switch.
const RecordingPlugIn::Section RecordingPlugIn::kNamedParameters[] = {
    {"Internal MIDI Standard Parameters/01 Modulation Wheel", false},
    {"Oscillator 1/Shape", false},
    {"Oscillator 1/Sync", true},
    {"Filter 1/Cutoff", false},
    {"Filter 1/Resonance", false},
    {"Amp Envelope/Attack", false},
    {"LFO 1/Rate", false},
    {"Patch Common/Volume", false},
};
const VstInt32 RecordingPlugIn::kNamedParameterCount =
    static_cast<VstInt32>(sizeof kNamedParameters / sizeof kNamedParameters[0]);

namespace {

// Both numbers are always passed; a format with one conversion ignores the second. Integers arrive
// as doubles too, so formats must use %g or %f, never %d. %g keeps six significant digits: 44100
// stays "44100", but 1234567 becomes "1.23457e+06".
std::string format(const char* f, double a, double b = 0) {
    char text[128];
    std::snprintf(text, sizeof text, f, a, b);
    return text;
}

} // namespace

RecordingPlugIn::RecordingPlugIn(audioMasterCallback host, VstInt32 modelVariant, RecordingSettings settings,
                                 std::vector<std::string>* log)
    : CVSTPlugInBase(host, 1, settings.mappedParameters), variant_(modelVariant), settings_(std::move(settings)),
      log_(log) {
    // Only an answer of exactly 1 selects the full parameter count. This and the queries below
    // reach the host from within the constructor, before it has received the plug-in it is
    // creating, so its callback must cope with that.
    const bool full = hostVendorSpecific(CCONST('a', 'r', 'd', 'n'), CCONST('V', 'S', 'T', '3'), nullptr, 0.0f) == 1;
    numParams = full ? settings_.fullParameters : settings_.mappedParameters;
    // The base class was built with the mapped count, so the count in the structure the host reads
    // has to follow. Both must be set before the instances are made, because indexOf() compares
    // with numParams.
    cEffect.numParams = numParams;
    char text[kVstMaxVendorStrLen] = {};
    getHostVendorString(text);
    hostVendorAtConstruction = text;
    getHostProductString(text);
    hostProductAtConstruction = text;
    timeAtConstruction = getTimeInfo(kVstTempoValid);

    setNumInputs(settings_.inputs);
    setNumOutputs(settings_.outputs);
    setUniqueID(CCONST('O', 'C', 'P', ' '));
    isSynth(true);
    canProcessReplacing(true);
    programsAreChunks(settings_.chunks);
    // Filled part by part, in the order setInstanceValue() and vendorSpecific() compute positions:
    // 16 parts give 128 instances, including those whose index is -1.
    for (VstInt32 part = 0; part < settings_.parts; ++part)
        for (VstInt32 s = 0; s < kNamedParameterCount; ++s)
            instances_.push_back(std::make_unique<FakeParameterInstance>(indexOf(s, part)));
    if (settings_.makeEditor) setEditor(settings_.makeEditor(this));
    record("construct");
}

RecordingPlugIn::~RecordingPlugIn() {
    record("destroy");
}

void RecordingPlugIn::record(const std::string& line) {
    // The log may be null. It is not owned and must outlive the plug-in, since the destructor
    // still writes to it.
    if (log_) log_->push_back(line);
}

void RecordingPlugIn::setInstanceValue(VstInt32 section, VstInt32 part, int value) {
    // at() throws for a position outside the whole table, but a section that is too large lands in
    // the next part: part 0, section 8 is part 1, section 0. getParameter() does not see this
    // value.
    instances_.at(static_cast<size_t>(part * kNamedParameterCount + section))->set(value);
}

VstInt32 RecordingPlugIn::indexOf(VstInt32 section, VstInt32 part) const {
    // Section 0 is refused here just as canParameterBeAutomated() refuses it.
    if (section <= 0 || section >= kNamedParameterCount || part < 0 || part >= settings_.parts) return -1;
    const VstInt32 index = part * kNamedParameterCount + section;
    // The parameter count can end in the middle of a part. With 16 parts and 125 parameters, part
    // 15, section 4 gives 124, while section 5 gives 125 and so -1.
    return index < numParams ? index : -1;
}

std::string RecordingPlugIn::nameOf(VstInt32 index) const {
    // Names from the settings come before the range check, so a test can rename any index, even
    // one beyond the count.
    if (auto it = settings_.names.find(index); it != settings_.names.end()) return it->second.first;
    if (index < 0 || index >= numParams) return "";
    if (index < settings_.parts * kNamedParameterCount) {
        char text[128];
        // Parts are counted from 1 in names: index 10 gives 10 / 8 + 1 = 2 and entry 10 % 8 = 2,
        // so "Part 02/Oscillator 1/Sync".
        std::snprintf(text, sizeof text, "Part %02d/%s", static_cast<int>(index / kNamedParameterCount + 1),
                      kNamedParameters[index % kNamedParameterCount].path);
        return text;
    }
    return "Global/Parameter " + std::to_string(index);
}

void RecordingPlugIn::open() {
    record("open");
}
void RecordingPlugIn::close() {
    record("close");
}
void RecordingPlugIn::suspend() {
    record("suspend");
}
void RecordingPlugIn::resume() {
    record("resume");
}
void RecordingPlugIn::setSampleRate(float rate) {
    AudioEffectX::setSampleRate(rate);
    record(format("setSampleRate %g", rate));
}
void RecordingPlugIn::setBlockSize(VstInt32 frames) {
    AudioEffectX::setBlockSize(frames);
    record(format("setBlockSize %g", frames));
}
bool RecordingPlugIn::setProcessPrecision(VstInt32 precision) {
    record(format("setProcessPrecision %g", precision));
    // Every precision is refused once it is logged.
    return false;
}

void RecordingPlugIn::processReplacing(float** inputs, float** outputs, VstInt32 frames) {
    // Keeps the channel pointers, not the samples, so a test can compare which buffers were
    // passed. They mean nothing once the caller frees the buffers.
    lastInputs_.assign(inputs, inputs + cEffect.numInputs);
    lastOutputs_.assign(outputs, outputs + cEffect.numOutputs);
    lastFrames_ = frames;
    // Each output channel gets its own level, so a test sees where each went.
    for (VstInt32 c = 0; c < cEffect.numOutputs; ++c)
        for (VstInt32 i = 0; i < frames; ++i)
            outputs[c][i] = 0.125f * static_cast<float>(c + 1) + inputs[c % 2][i];
    // Runs after the outputs are filled, so the hook can inspect or replace what the host will
    // get.
    if (settings_.onProcess) settings_.onProcess(*this);
}

VstInt32 RecordingPlugIn::processEvents(VstEvents* events) {
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* e = vstEventAt(events, i);
        // Starts without bytes, so an event of a type not handled below is still recorded, with
        // its type and offset.
        ReceivedMidi m{e->deltaFrames, e->type, {}, e->flags, 0, 0};
        if (e->type == kVstMidiType) {
            const auto* midi = reinterpret_cast<const VstMidiEvent*>(e);
            // midiData is of type char, which may be signed; without the cast, 0x90 could be
            // negative and the comparisons below would fail.
            const uint8_t status = static_cast<uint8_t>(midi->midiData[0]);
            // Program change (0xC0) and channel pressure (0xD0) have one data byte, so two bytes
            // are kept; any other status keeps three.
            const size_t length = status >= 0xC0 && status < 0xE0 ? 2 : 3;
            m.bytes.assign(midi->midiData, midi->midiData + length);
            m.detune = midi->detune;
            m.noteLength = midi->noteLength;
            // The mask drops the channel. A note-on with velocity 0 is counted as well.
            if ((status & 0xF0) == 0x90) ++notes_;
        } else if (e->type == kVstSysExType) {
            const auto* sysex = reinterpret_cast<const VstMidiSysexEvent*>(e);
            // The dump belongs to the caller, so its bytes are copied to stay readable after the
            // call.
            m.bytes.assign(sysex->sysexDump, sysex->sysexDump + sysex->dumpBytes);
            ++sysEx_;
        }
        midi_.push_back(std::move(m));
    }
    return 1;
}

void RecordingPlugIn::setParameter(VstInt32 index, float value) {
    // Stored and logged before the hook runs, so the hook already reads the new value through
    // getParameter(). The index is not checked: any index becomes an entry and goes into the
    // state.
    values_[index] = value;
    record(format("setParameter %g %g", index, value));
    if (settings_.onSetParameter) settings_.onSetParameter(*this, index, value);
}

float RecordingPlugIn::getParameter(VstInt32 index) {
    auto it = values_.find(index);
    return it == values_.end() ? 0.0f : it->second;
}

void RecordingPlugIn::getParameterLabel(VstInt32, char* label) {
    *label = 0;
}

void RecordingPlugIn::getParameterName(VstInt32 index, char* text) {
    // The caller's buffer holds 128 bytes.
    const std::string name = nameOf(index);
    std::snprintf(text, 128, "%s", name.c_str());
}

bool RecordingPlugIn::getParameterProperties(VstInt32 index, VstParameterProperties* p) {
    const std::string name = nameOf(index);
    const bool perPart = index >= 0 && index < settings_.parts * kNamedParameterCount;
    p->flags = kVstParameterUsesFloatStep;
    if (perPart && kNamedParameters[index % kNamedParameterCount].isSwitch) p->flags |= kVstParameterIsSwitch;
    // A parameter that cannot be automated is labelled "(free)" instead of its name.
    std::snprintf(p->label, sizeof p->label, "%s", canParameterBeAutomated(index) ? name.c_str() : "(free)");
    std::memcpy(p->shortLabel, p->label, sizeof p->shortLabel); // eight characters, no terminator
    // Parts count from 1 and 0 means global: with eight entries per part, index 17 gives 17 / 8 +
    // 1 = 3. A category given with a name in the settings replaces this below.
    p->category = static_cast<VstInt16>(perPart ? index / kNamedParameterCount + 1 : 0);
    if (auto it = settings_.names.find(index); it != settings_.names.end()) p->category = it->second.second;
    std::snprintf(p->categoryLabel, sizeof p->categoryLabel, "Part %02d", static_cast<int>(p->category));
    return true;
}

bool RecordingPlugIn::canParameterBeAutomated(VstInt32 index) {
    const bool perPart = index < settings_.parts * kNamedParameterCount;
    // Excludes the first entry of each part: indices 0, 8, 16 and so on. perPart is also true for
    // a negative index, but the test for index >= 0 comes first.
    return index >= 0 && index < numParams && !(perPart && index % kNamedParameterCount == 0);
}

bool RecordingPlugIn::string2parameter(VstInt32 index, char* text) {
    record(std::string("string2parameter ") + std::to_string(index) + " " + text);
    // The test chooses the answer; no parameter value changes either way.
    return acceptsText;
}

std::string RecordingPlugIn::state() const {
    std::ostringstream out;
    out << "fake plug-in state\nnotes " << notes_ << "\nsysex " << sysEx_ << "\npanel " << panelPart_ << "\n";
    // The map is ordered by index, so equal states give equal text. The stream writes six
    // significant digits, so a value with more comes back rounded.
    for (const auto& [index, value] : values_)
        out << "p " << index << " " << value << "\n";
    return out.str();
}

VstInt32 RecordingPlugIn::getChunk(void** data, bool isPreset) {
    record("getChunk");
    // Kept in a member because the caller gets a pointer into it, which holds until the next
    // getChunk() or the plug-in's end.
    chunk_ = state();
    *data = chunk_.data();
    return static_cast<VstInt32>(chunk_.size());
}

VstInt32 RecordingPlugIn::setChunk(void* data, VstInt32 byteSize, bool isPreset) {
    record("setChunk " + std::to_string(byteSize));
    static const char kHeader[] = "fake plug-in state\n";
    // The size is checked first, so that memcmp does not read past a short chunk. The header is
    // compared without its terminator, which the chunk does not contain.
    if (byteSize < VstInt32(sizeof kHeader - 1) || std::memcmp(data, kHeader, sizeof kHeader - 1) != 0) return 0;
    std::istringstream in(std::string(static_cast<const char*>(data), static_cast<size_t>(byteSize)));
    std::string line;
    std::getline(in, line);
    // Everything is read into locals and taken over only at the end, so a chunk refused halfway
    // leaves the plug-in as it was. Fields that are absent become 0 or empty: a chunk of just the
    // header resets the state.
    std::map<VstInt32, float> values;
    int notes = 0, sysEx = 0, panel = 0;
    std::string word;
    while (in >> word) {
        if (word == "notes") in >> notes;
        else if (word == "sysex") in >> sysEx;
        else if (word == "panel") in >> panel;
        else if (word == "p") {
            VstInt32 index = 0;
            float value = 0;
            in >> index >> value;
            values[index] = value;
        } else {
            return 0;
        }
        // Catches a missing or unreadable number, such as "notes x".
        if (!in) return 0;
    }
    values_ = values;
    notes_ = notes;
    sysEx_ = sysEx;
    // Set directly and not through setPanelPart(), so loading a state neither logs a panel change
    // nor notifies the host.
    panelPart_ = panel;
    if (settings_.onSetChunk) settings_.onSetChunk(*this);
    return 1;
}

VstIntPtr RecordingPlugIn::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    if (index != CCONST('a', 'r', 'd', 'n') || value != CCONST('g', 'p', 'f', 's') || !ptr) return 0;
    const char* name = static_cast<const char*>(ptr);
    // The part travels in the float argument and counts from 0, unlike the names, which start at
    // "Part 01".
    const int part = static_cast<int>(opt);
    record(std::string("gpfs ") + name + " " + format("%.1f", opt));
    // The path must match an entry exactly, without the part prefix. The instance is converted to
    // CParameterInstance* before it becomes an integer, so a caller can cast it back to that type.
    // It stays owned by the plug-in. Entry 0 is found too, with an automation index of -1.
    for (VstInt32 s = 0; s < kNamedParameterCount; ++s)
        if (std::strcmp(kNamedParameters[s].path, name) == 0 && part >= 0 && part < settings_.parts)
            return reinterpret_cast<VstIntPtr>(
                static_cast<CParameterInstance*>(instances_[static_cast<size_t>(part * kNamedParameterCount + s)].get()));
    return 0;
}

void RecordingPlugIn::applyHostProfile(const char*, const char*, VstInt32) {
    record("applyHostProfile");
}
bool RecordingPlugIn::getInputPinProperties(VstInt32, VstPinProperties*) {
    record("getInputPinProperties");
    return false;
}
void RecordingPlugIn::poll() {
    record("poll");
}
void RecordingPlugIn::getParameterTextForValue(VstInt32 index, float value, char* text) {
    // Index 3 at 0.5 gives "Part 01/Filter 1/Cutoff at 0.50"; the text is cut to 127 characters.
    std::snprintf(text, 128, "%s at %.2f", nameOf(index).c_str(), value);
}
void RecordingPlugIn::findModuleFolder() {
    record("findModuleFolder");
}
CRemoteDevice* RecordingPlugIn::getRemoteDevice() {
    record("getRemoteDevice");
    return nullptr;
}
EViewManager* RecordingPlugIn::getViewManager() {
    record("getViewManager");
    return nullptr;
}
EBitmapManager* RecordingPlugIn::getBitmapManager() {
    record("getBitmapManager");
    return nullptr;
}
void RecordingPlugIn::setPanelPart(int part) {
    record(format("setPanelPart %g", part));
    // The call is logged even if nothing changes, but the host is notified only of a real change.
    // The new part is stored before the notification, so a host that asks back sees it, and one
    // that sets the same part again causes no loop.
    if (part == panelPart_) return;
    panelPart_ = part;
    hostVendorSpecific(CCONST('a', 'r', 'd', 'n'), CCONST('N', 't', 'P', 'C'), nullptr, 0.0f);
}
int RecordingPlugIn::getPanelPart() {
    return panelPart_;
}
void RecordingPlugIn::setLatencyCompensation(VstInt32) {
    record("setLatencyCompensation");
}
void RecordingPlugIn::render(float**, float**, VstInt32, bool) {
    record("render");
}

void RecordingEditor::record(const std::string& line) {
    // An editor may be built without a log, as the X11 one is.
    if (log_) log_->push_back(line);
}

bool RecordingEditor::getRect(ERect** rect) {
    *rect = hasRect_ ? &rect_ : nullptr;
    // Without a rectangle the caller gets both null and false. Otherwise the pointer leads into
    // the editor and is good only while it lives.
    return hasRect_;
}

bool RecordingEditor::open(void* parent) {
    AEffEditor::open(parent);
    record("editor open");
    return true;
}

void RecordingEditor::close() {
    AEffEditor::close();
    record("editor close");
}

bool RecordingEditor::onKeyDown(VstKeyCode& keyCode) {
    // Key down and key up share this field, so it holds the latest of either; the log tells which
    // it was. usesInput is the test's choice of whether the editor claims the key.
    lastKey = keyCode;
    record("editor keyDown");
    return usesInput;
}

bool RecordingEditor::onKeyUp(VstKeyCode& keyCode) {
    lastKey = keyCode;
    record("editor keyUp");
    return usesInput;
}

bool RecordingEditor::onWheel(float distance) {
    record(format("editor wheel %g", distance));
    return usesInput;
}

bool RecordingEditor::setKnobMode(VstInt32 mode) {
    record(format("editor knobMode %g", mode));
    // Accepts any mode, whatever usesInput says.
    return true;
}
