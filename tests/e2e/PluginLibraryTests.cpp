// A VST 2 host's view of the plug-in library itself: OrvixControl.so loaded with dlopen, a
// recording host callback, no unit plugged. The library runs on its own copies of the stand-ins
// (real clock, its own registry view of the test's ORVIX_ROOT).
#include "platform/vst/AEffectX.h"
#include "plugin/CVSTPlugInBase.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using PluginMain = AEffect* (*)(audioMasterCallback);
using GlimmerMain = AEffect* (*)(audioMasterCallback, int);

// One callback as the library made it. The pointer and float arguments are not kept, so count()
// matches on opcode, index and value alone.
struct Call {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
};

// Callbacks can arrive on the audio thread a test starts as well as on the test's own, so host()
// and count() both take this lock around the list.
std::mutex callsMutex;
// Nothing empties the list between tests in one process, so a count is best checked as a lower
// bound.
std::vector<Call> calls;
// The answer to audioMasterVersion. A test sets it to 0 to play a host without a version; being
// global, it has to be put back, which TearDown does.
VstIntPtr hostVersion = kVstVersion;
// host() gives out this address, not a copy, so the plug-in reads the fields as the audio loop
// last wrote them.
VstTimeInfo timeInfo{};

// Records the call before choosing an answer, so opcodes that get the default 0, such as
// audioMasterVendorSpecific, can still be counted. The lock is released before the answer is made.
VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float) {
    {
        std::lock_guard<std::mutex> lk(callsMutex);
        calls.push_back({opcode, index, value});
    }
    switch (opcode) {
    case audioMasterVersion:
        return hostVersion;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&timeInfo);
    case audioMasterGetCurrentProcessLevel:
        return kVstProcessLevelRealtime;
    case audioMasterGetProductString:
        std::snprintf(static_cast<char*>(ptr), kVstMaxProductStrLen, "e2e host");
        return 1;
    default:
        return 0;
    }
}

size_t count(VstInt32 opcode, VstInt32 index, VstIntPtr value) {
    std::lock_guard<std::mutex> lk(callsMutex);
    size_t n = 0;
    for (const Call& c : calls)
        n += c.opcode == opcode && c.index == index && c.value == value;
    return n;
}

// The array of five takes a four-letter literal with its closing null; a literal of another length
// does not compile. code("ardn") gives CCONST('a', 'r', 'd', 'n').
constexpr VstInt32 code(const char (&c)[5]) {
    return CCONST(c[0], c[1], c[2], c[3]);
}

VstIntPtr call(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
               float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// Reads a string from the plug-in and checks that it keeps to the length limit. For size 32 the
// buffer is 40 bytes of '#', and byte 32 must still be '#' afterwards: text and closing null
// together fit in 32. The spare bytes keep a small overrun inside the allocation, where the check
// can see it.
std::string text(AEffect* e, VstInt32 opcode, size_t size) {
    std::vector<char> buffer(size + 8, '#');
    call(e, opcode, 0, 0, buffer.data());
    EXPECT_EQ(buffer[size], '#');
    return buffer.data();
}

// Opens the library for each test and looks its entries up by name. A test must close its
// instances before TearDown, since dlclose may take their code away.
class PluginLibrary : public testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves every function at load, so a missing symbol fails here with a message
        // and not in the middle of a test.
        handle_ = dlopen(ORVIX_CONTROL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        main_ = reinterpret_cast<PluginMain>(dlsym(handle_, "VSTPluginMain"));
        glimmer_ = reinterpret_cast<GlimmerMain>(dlsym(handle_, "VSTPluginMainGlimmer"));
        ASSERT_NE(main_, nullptr);
        ASSERT_NE(glimmer_, nullptr);
    }
    void TearDown() override {
        hostVersion = kVstVersion;
        if (handle_) dlclose(handle_);
    }

    void* handle_ = nullptr;
    PluginMain main_ = nullptr;
    GlimmerMain glimmer_ = nullptr;
};

TEST_F(PluginLibrary, ExportsItsThreeEntriesAndNothingElse) {
    FILE* nm = popen((std::string("nm -D --defined-only '") + ORVIX_CONTROL_LIBRARY + "'").c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char address[64], kind[8], name[256];
    // Each width is one less than its buffer, leaving room for the null. Defined symbols come as
    // address, kind and name; the loop ends at the first line that does not give all three.
    while (std::fscanf(nm, "%63s %7s %255s", address, kind, name) == 3)
        names.insert(name);
    // A failed nm would otherwise show up only as a puzzling set of names.
    EXPECT_EQ(pclose(nm), 0);
    EXPECT_EQ(names, (std::set<std::string>{"VSTPluginMain", "VSTPluginMainGlimmer", "main"}));
    // The older entry name must lead to the same function, not to a second one.
    EXPECT_EQ(dlsym(handle_, "main"), reinterpret_cast<void*>(main_));
}

TEST_F(PluginLibrary, AHostWithoutUnitLoadsPlaysAutomatesAndMovesTheState) {
    hostVersion = 0;
    EXPECT_EQ(main_(host), nullptr);
    EXPECT_EQ(glimmer_(host, 0), nullptr);
    hostVersion = kVstVersion;
    // The second argument picks the model: 1 below gives the Brio, while 3 and -1 are outside the
    // range and give no plug-in.
    EXPECT_EQ(glimmer_(host, 3), nullptr);
    EXPECT_EQ(glimmer_(host, -1), nullptr);

    AEffect* brio = glimmer_(host, 1);
    ASSERT_NE(brio, nullptr);
    EXPECT_EQ(text(brio, effGetEffectName, kVstMaxEffectNameLen), "Orvix NX Brio");
    EXPECT_EQ(call(brio, effGetNumMidiInputChannels), 4);
    call(brio, effClose);

    AEffect* e = main_(host);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, CCONST('V', 's', 't', 'P'));
    EXPECT_EQ(e->numParams, 125);
    EXPECT_EQ(e->uniqueID, CCONST('O', 'C', 'P', ' '));
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 6);
    // Compared through a mask, so further flags, such as the one for the editor, may be set as
    // well.
    const VstInt32 flags = effFlagsIsSynth | effFlagsCanReplacing | effFlagsProgramChunks;
    EXPECT_EQ(e->flags & flags, flags);
    EXPECT_EQ(text(e, effGetEffectName, kVstMaxEffectNameLen), "Orvix NX");
    EXPECT_EQ(text(e, effGetVendorString, kVstMaxVendorStrLen), "Ardent Derad Electronics GmbH");
    EXPECT_EQ(call(e, effGetNumMidiInputChannels), 16);

    call(e, effOpen);
    // Rate and block size are given before effMainsChanged switches processing on; the 512 matches
    // the blocks processed below.
    call(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    call(e, effSetBlockSize, 0, 512);
    call(e, effMainsChanged, 0, 1);

    // 200 blocks on an audio thread of the host's, with parameter automation along the way.
    std::vector<std::vector<float>> out(6, std::vector<float>(512));
    std::vector<float*> outputs;
    for (auto& c : out)
        outputs.push_back(c.data());
    // Written on the audio thread and read here only after join(), so it needs no lock.
    bool silent = true;
    std::thread audio([&] {
        for (int b = 0; b < 200; ++b) {
            // Filled with ones first, so a block the plug-in leaves unwritten does not pass as
            // silence.
            for (auto& c : out)
                std::fill(c.begin(), c.end(), 1.0f);
            timeInfo.samplePos = b * 512.0;
            // Seconds times two quarter notes a second at 120 BPM: block 100 starts at 51200 /
            // 44100 = 1.161 s, which is 2.322 quarters.
            timeInfo.ppqPos = b * 512.0 / 44100.0 * 2.0;
            timeInfo.tempo = 120.0;
            timeInfo.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid;
            // Ten changes, at blocks 0, 20 and so on to 180. The last sets 180 / 200 = 0.9, the
            // value read back after the loop.
            if (b % 20 == 0) e->setParameter(e, 0, float(b) / 200.0f);
            e->processReplacing(e, nullptr, outputs.data(), 512);
            for (auto& c : out)
                for (float v : c)
                    silent = silent && v == 0.0f;
        }
    });
    audio.join();
    EXPECT_TRUE(silent);
    EXPECT_NEAR(e->getParameter(e, 0), 0.9f, 0.01f);

    // The plug-in's own operations by their place, as the plug-in shell calls them.
    auto* object = static_cast<CVSTPlugInBase*>(e->object);
    VstPinProperties pin{};
    // Pins count from 0, so index 1 is the second input and index 2 is already past the two
    // inputs.
    EXPECT_TRUE(object->getInputPinProperties(1, &pin));
    EXPECT_STREQ(pin.label, "Orvix In 2");
    EXPECT_FALSE(object->getInputPinProperties(2, &pin));
    char value[128] = {};
    object->getParameterTextForValue(0, 0.5f, value);
    EXPECT_NE(value[0], 0);
    object->findModuleFolder();
    object->applyHostProfile("e2e vendor", "e2e host", 1000);
    object->setLatencyCompensation(0);
    EXPECT_NE(object->getRemoteDevice(), nullptr);
    EXPECT_NE(object->getViewManager(), nullptr);
    EXPECT_NE(object->getBitmapManager(), nullptr);
    std::thread([&] {
        for (auto& c : out)
            std::fill(c.begin(), c.end(), 1.0f);
        object->render(nullptr, outputs.data(), 512, true);
    }).join();
    // The last sample of the sixth output was 1.0 before the call, so a zero here shows that
    // render wrote to the very end.
    EXPECT_EQ(out[5][511], 0.0f);

    // A panel-part change through the plug-in's own operation, as the plug-in shell makes it.
    object->setPanelPart(2);
    EXPECT_EQ(object->getPanelPart(), 2);
    // The panel-part change reaches the host as a vendor call, with one code as its index and the
    // other as its value.
    EXPECT_GE(count(audioMasterVendorSpecific, code("ardn"), code("NtPC")), 1u);

    // The state goes to a second instance, which takes all of it.
    void* data = nullptr;
    const VstIntPtr size = call(e, effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    // The chunk's memory stays the plug-in's, so the bytes are copied before any other call can
    // change them.
    const std::vector<uint8_t> state(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    AEffect* second = main_(host);
    ASSERT_NE(second, nullptr);
    call(second, effOpen);
    // The return value is the number of bytes taken, so anything below size means part of the
    // state was left.
    EXPECT_EQ(call(second, effSetChunk, 0, size, const_cast<uint8_t*>(state.data())), size);
    call(second, effClose);
    call(e, effMainsChanged, 0, 0);
    call(e, effClose);
}

// A second instance that takes a state gives it back equal.
TEST_F(PluginLibrary, ASecondInstanceGivesTheStateBackEqual) {
    AEffect* first = main_(host);
    ASSERT_NE(first, nullptr);
    call(first, effOpen);
    first->setParameter(first, 0, 0.25f);
    EXPECT_NEAR(first->getParameter(first, 0), 0.25f, 0.01f);
    static_cast<CVSTPlugInBase*>(first->object)->setPanelPart(2);
    void* data = nullptr;
    const VstIntPtr size = call(first, effGetChunk, 0, 0, &data);
    const std::vector<uint8_t> state(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    AEffect* second = main_(host);
    call(second, effOpen);
    call(second, effSetChunk, 0, size, const_cast<uint8_t*>(state.data()));
    void* back = nullptr;
    const VstIntPtr backSize = call(second, effGetChunk, 0, 0, &back);
    // Compares length and bytes, so the state must be written out the same way each time, not just
    // mean the same.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(back), static_cast<uint8_t*>(back) + backSize), state);
    call(second, effClose);
    call(first, effClose);
}

// Every host parameter's name and shown value, as a host lists them.
std::vector<std::string> hostParameters(AEffect* e) {
    std::vector<std::string> lines;
    for (VstInt32 i = 0; i < e->numParams; ++i) {
        // VST 2 allows eight characters for these strings; the larger zeroed buffers leave room
        // for a plug-in that writes more.
        char name[256] = {}, display[256] = {};
        call(e, effGetParamName, i, 0, name);
        call(e, effGetParamDisplay, i, 0, display);
        lines.push_back(std::string(name) + " = " + display);
    }
    return lines;
}

// Instances read what every instance reads from one copy: two instances, and one made after the
// library was closed and opened again, list the same parameters, and a change in one stays there.
TEST_F(PluginLibrary, TwoInstancesAndALibraryOpenedAgainReadTheSameDescriptions) {
    AEffect* first = main_(host);
    AEffect* second = main_(host);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    call(first, effOpen);
    call(second, effOpen);
    const std::vector<std::string> listed = hostParameters(second);
    ASSERT_EQ(listed.size(), 125u);
    EXPECT_EQ(hostParameters(first), listed);

    first->setParameter(first, 0, 0.5f);
    first->setParameter(first, 1, 0.5f);
    // Holds only while 0.5 is shown differently from the starting values of parameters 0 and 1.
    EXPECT_NE(hostParameters(first)[0], listed[0]);
    EXPECT_NE(hostParameters(first)[1], listed[1]);
    EXPECT_EQ(hostParameters(second), listed);
    call(first, effClose);
    // The descriptions both instances read must outlive the closing of either one.
    EXPECT_EQ(hostParameters(second), listed);
    call(second, effClose);

    // Both instances are closed by now. The new handle goes into handle_ so that TearDown closes
    // it, and main_ is looked up again because the library may load at another address. glimmer_
    // is not renewed, so it is not for use after this.
    dlclose(handle_);
    handle_ = dlopen(ORVIX_CONTROL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    main_ = reinterpret_cast<PluginMain>(dlsym(handle_, "VSTPluginMain"));
    ASSERT_NE(main_, nullptr);
    AEffect* third = main_(host);
    ASSERT_NE(third, nullptr);
    call(third, effOpen);
    EXPECT_EQ(hostParameters(third), listed);
    call(third, effClose);
}

TEST_F(PluginLibrary, UnderAnXServerTheEditorOpensInTheHostsWindowAndMovesToAnother) {
    testsupport::Xvfb server;
    std::string error;
    if (!server.start(error, "1024x768x24")) GTEST_SKIP() << error;
    // Set before the instance is made, so the library finds this server; the test's own connection
    // below is separate.
    setenv("DISPLAY", server.display().c_str(), 1);
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    auto parent = [&](int x) {
        const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), x, 0, 1000, 600, 0, 0, 0);
        XMapWindow(display, w);
        // Without the sync the requests could still wait in this connection's buffer when another
        // connection uses the window's id.
        XSync(display, False);
        return w;
    };
    auto children = [&](Window w) {
        XSync(display, False);
        Window root = 0, up = 0, *list = nullptr;
        unsigned n = 0;
        XQueryTree(display, w, &root, &up, &list, &n);
        // Copied because Xlib's list is freed next. A window without children gives a null list
        // and n = 0, hence an empty vector.
        std::vector<Window> out(list, list + n);
        if (list) XFree(list);
        return out;
    };
    const Window first = parent(0), second = parent(10);

    AEffect* e = main_(host);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->flags & effFlagsHasEditor);
    call(e, effOpen);
    ERect* rect = nullptr;
    ASSERT_EQ(call(e, effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right - rect->left, 907);
    EXPECT_EQ(rect->bottom - rect->top, 513);
    // The window's id itself travels in the pointer argument, not the address of a variable.
    ASSERT_EQ(call(e, effEditOpen, 0, 0, reinterpret_cast<void*>(first)), 1);
    std::vector<Window> shown = children(first);
    ASSERT_EQ(shown.size(), 1u);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display, shown[0], &attributes));
    EXPECT_EQ(attributes.width, 907);
    EXPECT_EQ(attributes.height, 513);
    // IsViewable needs the ancestors mapped too, which is why parent() maps its window.
    EXPECT_EQ(attributes.map_state, IsViewable);

    // Closed, nothing of the editor stays in the host's window; opened in another, it shows there.
    call(e, effEditClose);
    EXPECT_TRUE(children(first).empty());
    ASSERT_EQ(call(e, effEditOpen, 0, 0, reinterpret_cast<void*>(second)), 1);
    shown = children(second);
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_TRUE(XGetWindowAttributes(display, shown[0], &attributes));
    EXPECT_EQ(attributes.width, 907);
    EXPECT_EQ(attributes.map_state, IsViewable);
    call(e, effEditClose);
    EXPECT_TRUE(children(second).empty());
    call(e, effClose);
    XCloseDisplay(display);
    // Later tests in this process must not inherit a display made for this one.
    unsetenv("DISPLAY");
}

} // namespace
