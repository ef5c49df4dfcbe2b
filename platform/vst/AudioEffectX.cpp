/*
 * Translates between the host's numbered opcodes and this class's virtual methods, in both
 * directions. For calls coming in, dispatcher casts the untyped arguments to what the opcode
 * needs, turns away null pointers and bad indexes in many cases, and calls the matching virtual;
 * opcodes it does not list go to AudioEffect. For calls going out, thin wrappers pack their
 * arguments into callHost and convert the integer reply. The sample rate and block size fields can
 * be written from either direction, and the flag set by isSynth decides the default category
 * reported to the host.
 */
#include "platform/vst/AudioEffectX.h"

#include "platform/vst/HostText.h"

AudioEffectX::AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : AudioEffect(audioMaster, numPrograms, numParams) {}

// The meaning of index, value, ptr and opt changes with the opcode, so each case picks its own
// casts. Methods that return bool are answered as 1 or 0, while those that return a number pass it
// through unchanged.
VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    using vsthost::InputText;
    using vsthost::intoHostText;
    switch (opcode) {
    case effProcessEvents:
        return ptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case effCanBeAutomated:
        // The index is checked first, so an override of canParameterBeAutomated is not asked about
        // an index that failed the check.
        return validParameterIndex(index) && canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter: {
        InputText text(ptr);
        return text && validParameterIndex(index) && string2parameter(index, text.get()) ? 1 : 0;
    }
    case effGetProgramNameIndexed:
        // The category travels in value and the program in index: value 2 with index 5 calls
        // getProgramNameIndexed(2, 5, t).
        return intoHostText(ptr, kVstMaxProgNameLen, [&](char* t) {
            return getProgramNameIndexed(static_cast<VstInt32>(value), index, t);
        });
    case effGetInputProperties:
        // Bounded by the pin count the plug-in publishes in cEffect: with numInputs at 2, indexes
        // 0 and 1 reach the override and 2 answers 0.
        if (!ptr || index < 0 || index >= cEffect.numInputs) return 0;
        return getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
        if (!ptr || index < 0 || index >= cEffect.numOutputs) return 0;
        return getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effOfflineNotify:
        // Here index is the start flag and value the number of files. The pointer is passed on as
        // received, so an override must allow for null.
        return offlineNotify(static_cast<VstAudioFile*>(ptr), static_cast<VstInt32>(value), index != 0) ? 1
                                                                                                        : 0;
    case effOfflinePrepare:
        return offlinePrepare(static_cast<VstOfflineTask*>(ptr), static_cast<VstInt32>(value)) ? 1 : 0;
    case effOfflineRun:
        return offlineRun(static_cast<VstOfflineTask*>(ptr), static_cast<VstInt32>(value)) ? 1 : 0;
    case effProcessVarIo:
        return ptr && processVariableIo(static_cast<VstVariableIo*>(ptr)) ? 1 : 0;
    case effSetSpeakerArrangement:
        // The input arrangement arrives as a pointer inside value and the output one in ptr.
        // Either can be null when it reaches the override.
        return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                     static_cast<VstSpeakerArrangement*>(ptr))
                   ? 1
                   : 0;
    case effGetSpeakerArrangement:
        // Both addresses are required because getSpeakerArrangement writes through each of them,
        // even when it answers false.
        if (!value || !ptr) return 0;
        return getSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement**>(value),
                                     static_cast<VstSpeakerArrangement**>(ptr))
                   ? 1
                   : 0;
    case effSetBlockSizeAndSampleRate:
        // The setter returns nothing, so the host is told 1 whatever an override does.
        setBlockSizeAndSampleRate(static_cast<VstInt32>(value), opt);
        return 1;
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
        return intoHostText(ptr, kVstMaxEffectNameLen, [&](char* t) { return getEffectName(t) ? 1 : 0; });
    case effGetVendorString:
        return intoHostText(ptr, kVstMaxVendorStrLen, [&](char* t) { return getVendorString(t) ? 1 : 0; });
    case effGetProductString:
        return intoHostText(ptr, kVstMaxProductStrLen, [&](char* t) { return getProductString(t) ? 1 : 0; });
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo: {
        // A canDo answer of -1 must reach the host as it is, so it is not reduced to 1 or 0; a
        // missing text gives 0, "do not know".
        InputText text(ptr);
        return text ? canDo(text.get()) : 0;
    }
    case effGetTailSize:
        return getGetTailSize();
    case effIdle:
        return fxIdle();
    case effGetParameterProperties:
        if (!ptr || !validParameterIndex(index)) return 0;
        return getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1 : 0;
    case effGetVstVersion:
        return getVstVersion();
    case effEditKeyDown:
    case effEditKeyUp: {
        // Without an editor the answer is 0, which tells the host that the key was not used.
        if (!editor) return 0;
        // The modifier bits arrive as a float, so an opt of 3.0 becomes 3. The casts to unsigned
        // char keep value and opt within one byte.
        VstKeyCode key{index, static_cast<unsigned char>(value), static_cast<unsigned char>(opt)};
        bool used = opcode == effEditKeyDown ? editor->onKeyDown(key) : editor->onKeyUp(key);
        return used ? 1 : 0;
    }
    case effSetEditKnobMode:
        return editor && editor->setKnobMode(static_cast<VstInt32>(value)) ? 1 : 0;
    case effGetMidiProgramName:
        return ptr ? getMidiProgramName(index, static_cast<MidiProgramName*>(ptr)) : 0;
    case effGetCurrentMidiProgram:
        // The failure answer is -1, as in the method's default, because 0 can be a real program
        // number.
        return ptr ? getCurrentMidiProgram(index, static_cast<MidiProgramName*>(ptr)) : -1;
    case effGetMidiProgramCategory:
        return ptr ? getMidiProgramCategory(index, static_cast<MidiProgramCategory*>(ptr)) : 0;
    case effHasMidiProgramsChanged:
        return hasMidiProgramsChanged(index) ? 1 : 0;
    case effGetMidiKeyName:
        return ptr && getMidiKeyName(index, static_cast<MidiKeyName*>(ptr)) ? 1 : 0;
    case effBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case effEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case effShellGetNextPlugin:
        // The number from getNextShellPlugin is passed on unreduced, as it identifies the
        // sub-plug-in; the default 0 means there are no more.
        return intoHostText(ptr, kVstMaxProductStrLen, [&](char* t) { return getNextShellPlugin(t); });
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    case effSetTotalSampleToProcess:
        return setTotalSampleToProcess(static_cast<VstInt32>(value));
    case effSetPanLaw:
        return setPanLaw(static_cast<VstInt32>(value), opt) ? 1 : 0;
    case effBeginLoadBank:
        return ptr ? beginLoadBank(static_cast<VstPatchChunkInfo*>(ptr)) : 0;
    case effBeginLoadProgram:
        return ptr ? beginLoadProgram(static_cast<VstPatchChunkInfo*>(ptr)) : 0;
    case effSetProcessPrecision:
        return setProcessPrecision(static_cast<VstInt32>(value)) ? 1 : 0;
    case effGetNumMidiInputChannels:
        return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels:
        return getNumMidiOutputChannels();
    default:
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

// Clears both results before refusing, so a caller that overlooks the false reads null and not a
// stale pointer. Both addresses must be valid here; dispatcher checks them before calling.
bool AudioEffectX::getSpeakerArrangement(VstSpeakerArrangement** pluginInput,
                                         VstSpeakerArrangement** pluginOutput) {
    *pluginInput = nullptr;
    *pluginOutput = nullptr;
    return false;
}

// ---- host calls ----

VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter) {
    // The host returns the address as an integer, and a reply of 0 becomes null. The structure
    // belongs to the host, so the caller must not free it.
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

bool AudioEffectX::sendVstEventsToHost(VstEvents* events) {
    // Only a reply of exactly 1 counts as success, while the other bool wrappers accept any
    // nonzero reply.
    return callHost(audioMasterProcessEvents, 0, 0, events) == 1;
}

void AudioEffectX::wantEvents(VstInt32 filter) {
    callHost(audioMasterWantMidi, 0, filter);
}

// Opens an edit gesture on one parameter; endEdit with the same index closes it.
bool AudioEffectX::beginEdit(VstInt32 index) {
    return callHost(audioMasterBeginEdit, index) != 0;
}

bool AudioEffectX::endEdit(VstInt32 index) {
    return callHost(audioMasterEndEdit, index) != 0;
}

bool AudioEffectX::ioChanged() {
    return callHost(audioMasterIOChanged) != 0;
}

bool AudioEffectX::sizeWindow(VstInt32 width, VstInt32 height) {
    // The width travels in the index argument and the height in value.
    return callHost(audioMasterSizeWindow, width, height) != 0;
}

double AudioEffectX::updateSampleRate() {
    VstIntPtr rate = callHost(audioMasterGetSampleRate);
    // The reply is an integer, and only a positive one replaces the stored rate. With 44100
    // stored, a reply of 48000 stores 48000, while 0 leaves 44100 to be returned.
    if (rate > 0) sampleRate = static_cast<float>(rate);
    return sampleRate;
}

VstInt32 AudioEffectX::updateBlockSize() {
    VstIntPtr frames = callHost(audioMasterGetBlockSize);
    // Same rule as the sample rate: a host that answers 0 leaves the last known block size in
    // place.
    if (frames > 0) blockSize = static_cast<VstInt32>(frames);
    return blockSize;
}

VstInt32 AudioEffectX::getInputLatency() {
    return static_cast<VstInt32>(callHost(audioMasterGetInputLatency));
}

VstInt32 AudioEffectX::getOutputLatency() {
    return static_cast<VstInt32>(callHost(audioMasterGetOutputLatency));
}

VstInt32 AudioEffectX::getCurrentProcessLevel() {
    return static_cast<VstInt32>(callHost(audioMasterGetCurrentProcessLevel));
}

VstInt32 AudioEffectX::getAutomationState() {
    return static_cast<VstInt32>(callHost(audioMasterGetAutomationState));
}

bool AudioEffectX::getHostVendorString(char* text) {
    if (!text) return false;
    // A host that writes nothing leaves an empty string. No length is passed along, so the
    // caller's buffer must be large enough for the longest string the host may write.
    text[0] = 0;
    return callHost(audioMasterGetVendorString, 0, 0, text) != 0;
}

bool AudioEffectX::getHostProductString(char* text) {
    if (!text) return false;
    text[0] = 0;
    return callHost(audioMasterGetProductString, 0, 0, text) != 0;
}

VstInt32 AudioEffectX::getHostVendorVersion() {
    return static_cast<VstInt32>(callHost(audioMasterGetVendorVersion));
}

VstIntPtr AudioEffectX::hostVendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return callHost(audioMasterVendorSpecific, index, value, ptr, opt);
}

VstInt32 AudioEffectX::canHostDo(char* text) {
    // Null text is answered 0 without asking the host; a negative reply keeps its sign through the
    // cast.
    return text ? static_cast<VstInt32>(callHost(audioMasterCanDo, 0, 0, text)) : 0;
}

VstInt32 AudioEffectX::getHostLanguage() {
    return static_cast<VstInt32>(callHost(audioMasterGetLanguage));
}

void* AudioEffectX::getDirectory() {
    return reinterpret_cast<void*>(callHost(audioMasterGetDirectory));
}

bool AudioEffectX::updateDisplay() {
    return callHost(audioMasterUpdateDisplay) != 0;
}

bool AudioEffectX::needIdle() {
    return callHost(audioMasterNeedIdle) != 0;
}

void AudioEffectX::isSynth(bool state) {
    setFlag(effFlagsIsSynth, state);
}

void AudioEffectX::noTail(bool state) {
    setFlag(effFlagsNoSoundInStop, state);
}

VstPlugCategory AudioEffectX::getPlugCategory() {
    // Only synth or unknown can be derived from the flags, so a plug-in of another category has to
    // override this.
    return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}
