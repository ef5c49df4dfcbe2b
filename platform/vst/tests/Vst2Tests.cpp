// The VST 2 base classes as a host drives them: every call goes through the AEffect's entries,
// exactly as a host built against any SDK would make it.
#include "platform/vst/AudioEffectX.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// 1,024 pointers of 8 bytes take 8,192 bytes; the other 16 come from what stands before the
// pointers.
static_assert(vstEventsBlockSize(1024) == 8208, "a block of 1,024 event pointers on x86-64");

// Records each virtual the dispatcher reaches, as "name(args)".
class RecordingEffect : public AudioEffectX {
public:
    // Two programs, four parameters, two inputs and six outputs: the tests below use these counts
    // as limits, so the first index refused is 2, 4, 2 and 6 respectively. Changing a count here
    // means changing those rows too.
    explicit RecordingEffect(audioMasterCallback master) : AudioEffectX(master, 2, 4) {
        setNumInputs(2);
        setNumOutputs(6);
        isSynth();
        canProcessReplacing();
        programsAreChunks();
        setUniqueID(CCONST('O', 'C', 'P', ' '));
    }

    // Grows until a test clears it. The text getters, the version and the MIDI channel counts
    // write nothing here, so their tests look at the answer instead.
    std::vector<std::string> calls;
    // Longer than any text buffer a host offers in these tests. The getters below copy all 301
    // bytes, terminator included, so the cut to the host's size has to happen in the base class
    // and the pointer they are given must have room for the whole text.
    std::string longText = std::string(300, 'x');
    float* lastInputs = nullptr;
    float* lastOutputs = nullptr;

    void log(std::string s) { calls.push_back(std::move(s)); }

    void open() override { log("open"); }
    void close() override { log("close"); }
    void suspend() override { log("suspend"); }
    void resume() override { log("resume"); }
    // The rate is logged as a whole number, so 48000.0f reads "48000" and the expected text needs
    // no decimals.
    void setSampleRate(float r) override {
        log("setSampleRate(" + std::to_string(static_cast<int>(r)) + ")");
    }
    void setBlockSize(VstInt32 n) override { log("setBlockSize(" + std::to_string(n) + ")"); }
    // Keeps the first channel pointer of each side, which lets a test see that the host's own
    // buffers arrive and not copies of them.
    void processReplacing(float** in, float** out, VstInt32 n) override {
        lastInputs = in[0];
        lastOutputs = out[0];
        log("processReplacing(" + std::to_string(n) + ")");
    }
    // The value is logged in whole hundredths, cut towards zero: 0.5 gives 50 and 0.25 gives 25.
    // Both are exact in a float, so the cut loses nothing for the values used here.
    void setParameter(VstInt32 i, float v) override {
        log("setParameter(" + std::to_string(i) + "," + std::to_string(static_cast<int>(v * 100)) + ")");
    }
    // Not zero, so that a real answer differs from the 0.0 a host gets for an index past the
    // count.
    float getParameter(VstInt32 i) override {
        log("getParameter(" + std::to_string(i) + ")");
        return 0.75f;
    }
    VstInt32 getProgram() override {
        log("getProgram");
        return 1;
    }
    void setProgram(VstInt32 p) override { log("setProgram(" + std::to_string(p) + ")"); }
    void setProgramName(char* name) override { log(std::string("setProgramName(") + name + ")"); }
    void getProgramName(char* name) override { std::strcpy(name, longText.c_str()); }
    void getParameterName(VstInt32, char* text) override { std::strcpy(text, longText.c_str()); }
    void getParameterDisplay(VstInt32 i, char* text) override { std::strcpy(text, "12.5"); }
    VstInt32 getChunk(void** data, bool preset) override {
        // Static, because the host reads the bytes after getChunk has returned. The size of 10 is
        // nine letters and the terminator, which lets the test read the chunk back as a C string.
        static char chunk[10] = "chunkdata";
        *data = chunk;
        log(std::string("getChunk(") + (preset ? "1" : "0") + ")");
        return 10;
    }
    VstInt32 setChunk(void* data, VstInt32 size, bool preset) override {
        // The text is built from the pointer and the size, without relying on a terminator, so the
        // log shows exactly how many bytes the host announced.
        log("setChunk(" + std::string(static_cast<char*>(data), size) + "," + (preset ? "1" : "0") + ")");
        return 1;
    }
    VstInt32 processEvents(VstEvents* ev) override {
        log("processEvents(" + std::to_string(ev->numEvents) + ")");
        return 1;
    }
    bool canParameterBeAutomated(VstInt32 i) override {
        log("canParameterBeAutomated(" + std::to_string(i) + ")");
        return true;
    }
    bool string2parameter(VstInt32 i, char* text) override {
        log("string2parameter(" + std::to_string(i) + "," + text + ")");
        return true;
    }
    VstInt32 getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override {
        std::strcpy(text, longText.c_str());
        return 1;
    }
    bool getInputProperties(VstInt32 i, VstPinProperties*) override {
        log("getInputProperties(" + std::to_string(i) + ")");
        return true;
    }
    bool getOutputProperties(VstInt32 i, VstPinProperties*) override {
        log("getOutputProperties(" + std::to_string(i) + ")");
        return true;
    }
    // Answers false although the call was received: the row for it expects the log entry together
    // with a result of 0.
    bool setBypass(bool on) override {
        log(std::string("setBypass(") + (on ? "1" : "0") + ")");
        return false;
    }
    bool getEffectName(char* name) override {
        std::strcpy(name, longText.c_str());
        return true;
    }
    bool getVendorString(char* text) override {
        std::strcpy(text, longText.c_str());
        return true;
    }
    bool getProductString(char* text) override {
        std::strcpy(text, longText.c_str());
        return true;
    }
    VstInt32 getVendorVersion() override { return 0x05010700; }
    // The float is logged in tenths, so 1.5 becomes 15. The unusual answer 42 shows that the
    // virtual's own result travels back to the host.
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override {
        log("vendorSpecific(" + std::to_string(index) + "," + std::to_string(value) + "," +
            std::to_string(static_cast<int>(opt * 10)) + ")");
        return 42;
    }
    VstInt32 canDo(char* text) override {
        log(std::string("canDo(") + text + ")");
        return -1;
    }
    bool getParameterProperties(VstInt32 i, VstParameterProperties* p) override {
        log("getParameterProperties(" + std::to_string(i) + ")");
        // Written through the pointer received, so the test can see that the host's own structure
        // was passed on.
        p->flags = kVstParameterUsesFloatStep;
        return true;
    }
    bool setProcessPrecision(VstInt32 p) override {
        log("setProcessPrecision(" + std::to_string(p) + ")");
        return false;
    }
    VstInt32 getNumMidiInputChannels() override { return 16; }
    VstInt32 getNumMidiOutputChannels() override { return 4; }
    void setBlockSizeAndSampleRate(VstInt32 frames, float rate) override {
        log("setBlockSizeAndSampleRate(" + std::to_string(frames) + "," +
            std::to_string(static_cast<int>(rate)) + ")");
    }
    VstInt32 fxIdle() override {
        log("fxIdle");
        return 0;
    }
};

// Answers 0 to everything, for tests that look only at calls from the host to the effect.
VstIntPtr silentHost(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) {
    return 0;
}

// One host call through the AEffect.
struct Host {
    // Keeps only the AEffect pointer and owns nothing, so the plug-in must outlive this object.
    explicit Host(AudioEffect* plugin) : effect(plugin->getAeffect()) {}
    VstIntPtr operator()(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                         float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    AEffect* effect;
};

} // namespace

TEST(Vst2Effect, AEffectCarriesWhatTheConstructorSet) {
    RecordingEffect plugin(silentHost);
    AEffect* e = plugin.getAeffect();
    EXPECT_EQ(e->magic, 0x56737450); // 'VstP'
    // The cast comes first because object is compared as an address, and the address that counts
    // is that of the AudioEffect part.
    EXPECT_EQ(e->object, static_cast<AudioEffect*>(&plugin));
    EXPECT_EQ(e->numPrograms, 2);
    EXPECT_EQ(e->numParams, 4);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 6);
    // The four letters are packed with the first one highest: 0x4F, 0x43, 0x50 and 0x20 make
    // 0x4F435020, which is 1329811488.
    EXPECT_EQ(e->uniqueID, 1329811488); // 'OCP '
    EXPECT_EQ(e->flags, effFlagsIsSynth | effFlagsCanReplacing | effFlagsProgramChunks);
    // Taking the chunk flag back must leave the other two flags as they were.
    plugin.programsAreChunks(false);
    plugin.setInitialDelay(4096);
    EXPECT_EQ(e->flags, effFlagsIsSynth | effFlagsCanReplacing);
    EXPECT_EQ(e->initialDelay, 4096);
    EXPECT_EQ(plugin.getPlugCategory(), kPlugCategSynth);
}

// Each row is one host call with the log entry and the result it must produce. An empty entry has
// two meanings: the dispatcher refused the call, as with a null pointer or an index past the
// count, or the virtual answered without logging, as with the vendor version.
TEST(Vst2Effect, DispatcherRoutesEachOpcodeToItsVirtual) {
    RecordingEffect plugin(silentHost);
    Host host(&plugin);
    // Filled by the "chunk out" row and read again after the loop.
    void* chunk = nullptr;
    char chunkData[] = "state";
    VstEvents events{};
    events.numEvents = 2;
    VstPinProperties pin{};
    VstParameterProperties props{};
    char canDoText[] = "bypass";
    char valueText[] = "0.5";
    char programName[] = "Init";

    struct Row {
        const char* what;
        VstInt32 opcode, index;
        VstIntPtr value;
        void* ptr;
        float opt;
        const char* call; // "" when nothing may be called
        VstIntPtr result;
    };
    // Where a virtual takes a bool, the host sends a number: the index selects preset or bank for
    // the chunks, and the value switches mains and bypass. The limits come from the constructor:
    // output pin 5 is the last of six, so 6 and -1 must both stop before the virtual. The null
    // rows check the same for pointers the virtual would otherwise follow.
    const Row rows[] = {
        {"open", effOpen, 0, 0, nullptr, 0, "open", 0},
        {"resume", effMainsChanged, 0, 1, nullptr, 0, "resume", 0},
        {"suspend", effMainsChanged, 0, 0, nullptr, 0, "suspend", 0},
        {"rate", effSetSampleRate, 0, 0, nullptr, 48000.0f, "setSampleRate(48000)", 0},
        {"block", effSetBlockSize, 0, 512, nullptr, 0, "setBlockSize(512)", 0},
        {"program", effSetProgram, 0, 1, nullptr, 0, "setProgram(1)", 0},
        {"program past the count", effSetProgram, 0, 2, nullptr, 0, "", 0},
        {"current program", effGetProgram, 0, 0, nullptr, 0, "getProgram", 1},
        {"program name in", effSetProgramName, 0, 0, programName, 0, "setProgramName(Init)", 0},
        {"chunk out", effGetChunk, 0, 0, &chunk, 0, "getChunk(0)", 10},
        {"chunk out, null", effGetChunk, 0, 0, nullptr, 0, "", 0},
        {"chunk in", effSetChunk, 1, 5, chunkData, 0, "setChunk(state,1)", 1},
        {"chunk in, null data", effSetChunk, 0, 5, nullptr, 0, "", 0},
        {"chunk in, negative size", effSetChunk, 0, -1, chunkData, 0, "", 0},
        {"events", effProcessEvents, 0, 0, &events, 0, "processEvents(2)", 1},
        {"events, null", effProcessEvents, 0, 0, nullptr, 0, "", 0},
        {"automatable", effCanBeAutomated, 3, 0, nullptr, 0, "canParameterBeAutomated(3)", 1},
        {"automatable past the count", effCanBeAutomated, 4, 0, nullptr, 0, "", 0},
        {"string to parameter", effString2Parameter, 1, 0, valueText, 0, "string2parameter(1,0.5)", 1},
        {"input pin", effGetInputProperties, 1, 0, &pin, 0, "getInputProperties(1)", 1},
        {"input pin past the count", effGetInputProperties, 2, 0, &pin, 0, "", 0},
        {"output pin", effGetOutputProperties, 5, 0, &pin, 0, "getOutputProperties(5)", 1},
        {"output pin past the count", effGetOutputProperties, 6, 0, &pin, 0, "", 0},
        {"output pin, negative", effGetOutputProperties, -1, 0, &pin, 0, "", 0},
        {"category", effGetPlugCategory, 0, 0, nullptr, 0, "", kPlugCategSynth},
        {"bypass", effSetBypass, 0, 1, nullptr, 0, "setBypass(1)", 0},
        {"vendor version", effGetVendorVersion, 0, 0, nullptr, 0, "", 0x05010700},
        {"vendor call", effVendorSpecific, 7, 9, nullptr, 1.5f, "vendorSpecific(7,9,15)", 42},
        {"can do", effCanDo, 0, 0, canDoText, 0, "canDo(bypass)", -1},
        {"can do, null", effCanDo, 0, 0, nullptr, 0, "", 0},
        {"parameter properties", effGetParameterProperties, 2, 0, &props, 0, "getParameterProperties(2)", 1},
        {"parameter properties past the count", effGetParameterProperties, 9, 0, &props, 0, "", 0},
        {"VST version", effGetVstVersion, 0, 0, nullptr, 0, "", 2400},
        {"precision", effSetProcessPrecision, 0, 1, nullptr, 0, "setProcessPrecision(1)", 0},
        {"MIDI in channels", effGetNumMidiInputChannels, 0, 0, nullptr, 0, "", 16},
        {"MIDI out channels", effGetNumMidiOutputChannels, 0, 0, nullptr, 0, "", 4},
        {"block and rate", effSetBlockSizeAndSampleRate, 0, 256, nullptr, 44100.0f,
         "setBlockSizeAndSampleRate(256,44100)", 1},
        {"idle", effIdle, 0, 0, nullptr, 0, "fxIdle", 0},
        {"unknown opcode", 200, 0, 0, nullptr, 0, "", 0},
    };
    for (const Row& r : rows) {
        // Cleared for each row, so that a call left from the row before cannot satisfy or spoil
        // this one.
        plugin.calls.clear();
        EXPECT_EQ(host(r.opcode, r.index, r.value, r.ptr, r.opt), r.result) << r.what;
        std::vector<std::string> expected;
        // An empty text leaves the expected list empty, which makes any logged call a failure, not
        // just a wrong one.
        if (*r.call) expected.push_back(r.call);
        EXPECT_EQ(plugin.calls, expected) << r.what;
    }
    // Both values were written through pointers the host passed in, and the rows that were refused
    // must not have disturbed them.
    EXPECT_EQ(props.flags, kVstParameterUsesFloatStep);
    EXPECT_STREQ(static_cast<char*>(chunk), "chunkdata");
}

TEST(Vst2Effect, TextsReachTheHostCutToTheirBufferSizes) {
    RecordingEffect plugin(silentHost);
    Host host(&plugin);
    // The size counts the terminator: a limit of 24 leaves 23 characters of the 300 offered.
    struct Row {
        VstInt32 opcode, index;
        size_t size;
    };
    const Row rows[] = {
        {effGetProgramName, 0, 24},  {effGetProgramNameIndexed, 0, 24}, {effGetEffectName, 0, 32},
        {effGetVendorString, 0, 64}, {effGetProductString, 0, 64},      {effGetParamName, 3, 64},
    };
    for (const Row& r : rows) {
        // Large enough for the whole 301 bytes, so a copy that was not cut would still land inside
        // this array and show up as a failed check instead of damaging the stack.
        char buffer[400];
        // The filler marks untouched bytes. The byte at index size is the first one past the
        // host's buffer, and it must still be the filler after the call.
        std::memset(buffer, '#', sizeof buffer);
        host(r.opcode, r.index, 0, buffer);
        EXPECT_EQ(std::strlen(buffer), r.size - 1) << r.opcode;
        EXPECT_EQ(buffer[r.size], '#') << "wrote past the host's buffer, opcode " << r.opcode;
    }
    // Starts with text in it, so that an empty result can only come from a write and not from a
    // call that did nothing.
    char display[64] = "stale";
    host(effGetParamDisplay, 1, 0, display);
    EXPECT_STREQ(display, "12.5");
    host(effGetParamDisplay, 4, 0, display); // past the count: empty, the plug-in not asked
    EXPECT_STREQ(display, "");
    // With no buffer to write to, the answer is 0.
    EXPECT_EQ(host(effGetEffectName, 0, 0, nullptr), 0);
}

TEST(Vst2Effect, CloseCallsCloseThenDeletesTheObject) {
    // Static because a member of a local class cannot use the function's ordinary variables, and
    // because the list has to outlive the object that writes to it.
    static std::vector<std::string> order;
    struct Closing : RecordingEffect {
        Closing() : RecordingEffect(silentHost) {}
        ~Closing() override { order.push_back("destroyed"); }
        void close() override { order.push_back("close"); }
    };
    order.clear();
    // Made with new, since effClose deletes the object. The AEffect goes with it, so e must not be
    // used after the call below.
    AEffect* e = (new Closing)->getAeffect();
    EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(order, (std::vector<std::string>{"close", "destroyed"}));
}

TEST(Vst2Effect, ProcessAndParameterEntriesReachTheVirtualsWithinTheParameterCount) {
    RecordingEffect plugin(silentHost);
    AEffect* e = plugin.getAeffect();
    float in[2][8] = {}, out[6][8] = {};
    float* ins[2] = {in[0], in[1]};
    // One pointer for each of the six outputs the effect declares.
    float* outs[6] = {out[0], out[1], out[2], out[3], out[4], out[5]};
    e->processReplacing(e, ins, outs, 8);
    EXPECT_EQ(plugin.lastInputs, in[0]);
    EXPECT_EQ(plugin.lastOutputs, out[0]);

    // Index 3 is the last of four parameters; 4 and -1 lie on either side of the range and must
    // leave no entry in the log.
    e->setParameter(e, 3, 0.5f);
    e->setParameter(e, 4, 0.5f);
    e->setParameter(e, -1, 0.5f);
    EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.75f);
    // The override would have answered 0.75, so 0.0 shows that it was not asked.
    EXPECT_FLOAT_EQ(e->getParameter(e, 4), 0.0f);
    EXPECT_EQ(plugin.calls,
              (std::vector<std::string>{"processReplacing(8)", "setParameter(3,50)", "getParameter(0)"}));
}

namespace {

class RecordingEditor : public AEffEditor {
public:
    // The flag belongs to the test and must outlive the editor, because the destructor writes to
    // it.
    explicit RecordingEditor(AudioEffect* effect, bool* destroyed)
        : AEffEditor(effect), destroyed_(destroyed) {}
    ~RecordingEditor() override { *destroyed_ = true; }
    ERect rect{0, 0, 513, 907};
    std::vector<std::string> calls;
    VstKeyCode lastKey{};

    // Hands out the address of a member, so the host's pointer is good only while the editor
    // lives.
    bool getRect(ERect** r) override {
        *r = &rect;
        return true;
    }
    bool open(void* parent) override {
        // The base class goes first: it is what keeps the window that parent() reads back.
        AEffEditor::open(parent);
        calls.push_back("open");
        return true;
    }
    void close() override {
        // The base class forgets the window here, after which parent() answers null.
        AEffEditor::close();
        calls.push_back("close");
    }
    void idle() override { calls.push_back("idle"); }
    bool onKeyDown(VstKeyCode& key) override {
        // Copied, because the reference is only good for the length of the call.
        lastKey = key;
        calls.push_back("keyDown");
        return true;
    }
    bool onKeyUp(VstKeyCode& key) override {
        lastKey = key;
        calls.push_back("keyUp");
        // False here and true for key down, so the test can tell that the editor's answer decides
        // what the host receives.
        return false;
    }
    bool setKnobMode(VstInt32 mode) override {
        calls.push_back("knobMode(" + std::to_string(mode) + ")");
        return true;
    }
    void* parent() const { return systemWindow; }

private:
    bool* destroyed_;
};

} // namespace

TEST(Vst2Effect, EditorOpcodesReachTheEditorAndAnswerZeroWithoutOne) {
    // Declared outside the block, so it can still be read once the effect and its editor are gone.
    bool editorGone = false;
    {
        RecordingEffect plugin(silentHost);
        Host host(&plugin);
        ERect* rect = nullptr;
        // Without an editor these opcodes answer 0, and the editor flag stays clear.
        EXPECT_EQ(host(effEditGetRect, 0, 0, &rect), 0);
        EXPECT_EQ(host(effEditOpen, 0, 0, reinterpret_cast<void*>(0x1234)), 0);
        EXPECT_EQ(host(effEditKeyDown, 'a', 0, nullptr, 0), 0);
        EXPECT_EQ(plugin.getAeffect()->flags & effFlagsHasEditor, 0);

        // There is no delete for this object: setEditor hands it to the effect, whose destructor
        // destroys it at the end of the block.
        auto* editor = new RecordingEditor(&plugin, &editorGone);
        plugin.setEditor(editor);
        EXPECT_NE(plugin.getAeffect()->flags & effFlagsHasEditor, 0);
        EXPECT_EQ(editor->getEffect(), &plugin);

        EXPECT_EQ(host(effEditGetRect, 0, 0, &rect), 1);
        // The same address, not an equal rectangle: the host is given the editor's own member. The
        // check stops the test on failure.
        ASSERT_EQ(rect, &editor->rect);
        EXPECT_EQ(host(effEditGetRect, 0, 0, nullptr), 0);
        // A recognisable value that is only stored and compared, never followed as a pointer.
        EXPECT_EQ(host(effEditOpen, 0, 0, reinterpret_cast<void*>(0x1234)), 1);
        EXPECT_EQ(editor->parent(), reinterpret_cast<void*>(0x1234));
        host(effEditIdle);
        // A key travels in three arguments: the character in the index, the virtual key in the
        // value and the modifiers as a float in the last one. The editor must find all three again
        // in one VstKeyCode.
        EXPECT_EQ(host(effEditKeyDown, 'a', VKEY_RETURN, nullptr, MODIFIER_SHIFT | MODIFIER_CONTROL), 1);
        EXPECT_EQ(editor->lastKey.character, 'a');
        EXPECT_EQ(editor->lastKey.virt, VKEY_RETURN);
        EXPECT_EQ(editor->lastKey.modifier, MODIFIER_SHIFT | MODIFIER_CONTROL);
        EXPECT_EQ(host(effEditKeyUp, 0, VKEY_ESCAPE), 0);
        EXPECT_EQ(editor->lastKey.virt, VKEY_ESCAPE);
        EXPECT_EQ(host(effSetEditKnobMode, 0, 2), 1);
        host(effEditClose);
        EXPECT_EQ(editor->parent(), nullptr);
        // getRect writes no entry, so the list holds only the six other calls, in the order they
        // were made.
        EXPECT_EQ(editor->calls,
                  (std::vector<std::string>{"open", "idle", "keyDown", "keyUp", "knobMode(2)", "close"}));
        EXPECT_FALSE(editorGone);
    }
    EXPECT_TRUE(editorGone) << "the effect owns the editor it holds";
}

namespace {

// The pointer is kept as it came, without the text or structure behind it.
struct HostCall {
    VstInt32 opcode, index;
    VstIntPtr value;
    void* ptr;
    float opt;
};
// Shared by the file because the host callback is a plain function with no object of its own.
// Tests clear it before the calls they want to count.
std::vector<HostCall> hostCalls;
VstTimeInfo hostTime{};
VstIntPtr hostVersion = 2400;

VstIntPtr recordingHost(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    // Recorded before it is answered, so that opcodes falling to the default are seen as well.
    hostCalls.push_back({opcode, index, value, ptr, opt});
    switch (opcode) {
    case audioMasterVersion:
        return hostVersion;
    case audioMasterGetTime:
        // The callback can only return an integer, so the address is carried in one and turned
        // back into a pointer on the effect's side.
        return reinterpret_cast<VstIntPtr>(&hostTime);
    case audioMasterGetVendorString:
        std::strcpy(static_cast<char*>(ptr), "Test Vendor");
        return 1;
    case audioMasterCanDo:
        // Yes to one question and -1 to the others, which keeps a plain no apart from the 0 of a
        // host that does not answer.
        return std::strcmp(static_cast<char*>(ptr), "sendVstTimeInfo") == 0 ? 1 : -1;
    case audioMasterGetCurrentProcessLevel:
        return kVstProcessLevelOffline;
    case audioMasterGetOutputLatency:
        return 256;
    case audioMasterGetLanguage:
        return kVstLangEnglish;
    default:
        return 0;
    }
}

} // namespace

TEST(Vst2Effect, HostCallsSendTheirOpcodes) {
    RecordingEffect plugin(recordingHost);
    char canDo[] = "sendVstTimeInfo";
    // Shared by the vendor and product rows. The first fills it with "Test Vendor" and the second,
    // which this host does not answer, must leave it empty; the check after the loop relies on
    // that order.
    char vendor[64];
    struct Row {
        const char* what;
        // Each lambda turns its result into a VstIntPtr, so that pointers, bools and integers fit
        // one column.
        std::function<VstIntPtr()> call;
        VstInt32 opcode, index;
        VstIntPtr value;
        VstIntPtr result;
    };
    const Row rows[] = {
        {"master version", [&] { return VstIntPtr(plugin.getMasterVersion()); }, audioMasterVersion, 0, 0,
         2400},
        {"time info", [&] { return reinterpret_cast<VstIntPtr>(plugin.getTimeInfo(0x9E0F)); },
         audioMasterGetTime, 0, 0x9E0F, reinterpret_cast<VstIntPtr>(&hostTime)},
        {"can do", [&] { return VstIntPtr(plugin.canHostDo(canDo)); }, audioMasterCanDo, 0, 0, 1},
        {"vendor string", [&] { return VstIntPtr(plugin.getHostVendorString(vendor)); },
         audioMasterGetVendorString, 0, 0, 1},
        {"product string", [&] { return VstIntPtr(plugin.getHostProductString(vendor)); },
         audioMasterGetProductString, 0, 0, 0},
        {"vendor version", [&] { return VstIntPtr(plugin.getHostVendorVersion()); },
         audioMasterGetVendorVersion, 0, 0, 0},
        {"vendor call",
         [&] {
             return plugin.hostVendorSpecific(CCONST('a', 'r', 'd', 'n'), CCONST('V', 'S', 'T', '3'), nullptr,
                                              0.0f);
         },
         audioMasterVendorSpecific, CCONST('a', 'r', 'd', 'n'), CCONST('V', 'S', 'T', '3'), 0},
        {"language", [&] { return VstIntPtr(plugin.getHostLanguage()); }, audioMasterGetLanguage, 0, 0, 1},
        {"process level", [&] { return VstIntPtr(plugin.getCurrentProcessLevel()); },
         audioMasterGetCurrentProcessLevel, 0, 0, kVstProcessLevelOffline},
        {"output latency", [&] { return VstIntPtr(plugin.getOutputLatency()); }, audioMasterGetOutputLatency,
         0, 0, 256},
        {"io changed", [&] { return VstIntPtr(plugin.ioChanged()); }, audioMasterIOChanged, 0, 0, 0},
        {"update display", [&] { return VstIntPtr(plugin.updateDisplay()); }, audioMasterUpdateDisplay, 0, 0,
         0},
        {"begin edit", [&] { return VstIntPtr(plugin.beginEdit(5)); }, audioMasterBeginEdit, 5, 0, 0},
        {"end edit", [&] { return VstIntPtr(plugin.endEdit(5)); }, audioMasterEndEdit, 5, 0, 0},
        {"want events",
         [&] {
             // Its result is not looked at, so the row answers a fixed 0 and checks only what was
             // sent.
             plugin.wantEvents();
             return VstIntPtr(0);
         },
         audioMasterWantMidi, 0, 1, 0},
    };
    for (const Row& r : rows) {
        hostCalls.clear();
        EXPECT_EQ(r.call(), r.result) << r.what;
        // Exactly one host call per method. It must stop the test on failure, as the next lines
        // read the first element.
        ASSERT_EQ(hostCalls.size(), 1u) << r.what;
        EXPECT_EQ(hostCalls[0].opcode, r.opcode) << r.what;
        EXPECT_EQ(hostCalls[0].index, r.index) << r.what;
        EXPECT_EQ(hostCalls[0].value, r.value) << r.what;
    }
    EXPECT_STREQ(vendor, "") << "a host that does not answer leaves an empty text";

    hostCalls.clear();
    plugin.calls.clear();
    // One call does two things: it sets the parameter through the virtual and tells the host, with
    // the index in its usual place and the value in the float argument.
    plugin.setParameterAutomated(2, 0.25f);
    EXPECT_EQ(plugin.calls, std::vector<std::string>{"setParameter(2,25)"});
    ASSERT_EQ(hostCalls.size(), 1u);
    EXPECT_EQ(hostCalls[0].opcode, audioMasterAutomate);
    EXPECT_EQ(hostCalls[0].index, 2);
    EXPECT_FLOAT_EQ(hostCalls[0].opt, 0.25f);

    hostVersion = 0;
    EXPECT_EQ(plugin.getMasterVersion(), 1) << "a host answering 0 counts as version 1";
    // Put back because the variable is shared with the other tests.
    hostVersion = 2400;
}
