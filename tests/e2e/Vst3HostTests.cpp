// A VST 3 host's view of the plug-in shell: the bundles and a base library staged with
// tools/stage-shell under the test's ORVIX_ROOT, the bundle's library loaded with dlopen, and
// everything else through the module's entries and the factory, as a Linux VST 3 host does.
#include "platform/vst/CPluginFactory.h"
#include "platform/vst/IComponent.h"
#include "platform/vst/IEditController.h"
#include "platform/vst/IPlugView.h"
#include "platform/vst/VstStrings.h"
#include "platform/win32/Registry.h"
#include "shell/tests/fake/FakeVst3Host.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

using e2e::run;

// Turns a host-side UTF-16 string into a std::string so names can be compared and printed by
// gtest. The texts passed in come from String128 fields, 128 units long; even at three bytes a
// unit, the most UTF-8 needs, that is 384 bytes and fits the 512 of the buffer.
std::string narrow(const char16_t* text) {
    char out[512];
    narrowString(out, text);
    return out;
}

// A bundle's library, entered and left as a host does.
class Module {
public:
    // Loads the library named after the bundle: "Orvix NX.vst3" gives Contents/x86_64-linux/Orvix
    // NX.so. RTLD_NOW makes an unresolved symbol fail here rather than at a later call. The
    // constructor does not throw; on failure the handle stays null, factory() returns null and
    // error() holds the text of dlerror.
    explicit Module(const fs::path& bundle) {
        const fs::path library = bundle / "Contents/x86_64-linux" / (bundle.stem().string() + ".so");
        handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) error_ = dlerror();
    }
    // The order matters: the factory's code lives in the library, so its reference is dropped
    // before ModuleExit, and the library is closed last. Left to the member's own destructor, the
    // release would run after dlclose. Components and views must be gone by then too, which is why
    // the tests declare the Module before them.
    ~Module() {
        factory_.reset();
        if (entered_) {
            EXPECT_TRUE(reinterpret_cast<bool (*)()>(dlsym(handle_, "ModuleExit"))());
        }
        if (handle_) dlclose(handle_);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& error() const { return error_; }
    // Enters the module on the first call instead of in the constructor, so a test can tell a
    // failed load from a failed entry. Once entered, later calls return the same factory. The
    // pointer is borrowed: the Module keeps the reference, so callers neither release it nor use
    // it after the Module is gone.
    IPluginFactory* factory() {
        if (!handle_) return nullptr;
        if (!entered_) {
            auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle_, "ModuleEntry"));
            // ModuleEntry receives the dlopen handle, as the VST 3 convention on Linux asks. A
            // missing entry leaves entered_ false, and the destructor then does not call
            // ModuleExit.
            entered_ = entry && entry(handle_);
            auto get = reinterpret_cast<GetFactoryProc>(dlsym(handle_, "GetPluginFactory"));
            if (get) factory_ = IPtr<IPluginFactory>::adopt(get());
        }
        return factory_.get();
    }
    // A new component of class `index`, initialised by a host application.
    IPtr<IComponent> create(int32 index, FUnknown* host) {
        // The class identifier is looked up by index and not written into the tests, because the
        // identifiers change with a setting. A bad index or a refused createInstance gives an
        // empty pointer, which callers check with ASSERT_TRUE.
        PClassInfo info{};
        if (!factory() || factory()->getClassInfo(index, &info) != kResultOk) return {};
        void* obj = nullptr;
        if (factory()->createInstance(info.cid, IComponent::iid.toTUID(), &obj) != kResultOk) return {};
        auto component = IPtr<IComponent>::adopt(static_cast<IComponent*>(obj));
        // EXPECT and not ASSERT, since gtest's ASSERT macros return void and cannot be used in a
        // function with a result. A failed initialize is reported, but the component is still
        // handed back.
        EXPECT_EQ(component->initialize(host), kResultOk);
        return component;
    }

private:
    void* handle_ = nullptr;
    std::string error_;
    bool entered_ = false;
    IPtr<IPluginFactory> factory_;
};

template <class I> IPtr<I> as(FUnknown* object) {
    FUnknownPtr<I> p(object);
    return p;
}

// Stages a bundle before each test body, so a Module can be opened straight away. The staging tool
// runs as a separate process and must return 0; the ASSERT in SetUp keeps the body from running on
// a half-made tree.
class Vst3Host : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(run({ORVIX_STAGE_SHELL, "--root", root_, "--shell", ORVIX_SHELL_DIR, "--vst3", vst3_,
                       "--base", ORVIX_PLUGIN_BASE_LIBRARY, "--firmware", ORVIX_FIRMWARE_PACKAGE}),
                  0);
        host_ = IPtr<fakehost::HostApplication>::adopt(new fakehost::HostApplication(u"e2e host"));
    }

    // Declared before vst3_ because members are initialised in declaration order and vst3_ is
    // built from it.
    const fs::path root_ = testsupport::root();
    const fs::path vst3_ = root_ / "vst3";
    IPtr<fakehost::HostApplication> host_;
};

} // namespace

TEST_F(Vst3Host, TheBundleOffersBothModelsAndTheSettingSwitchesTheirIdentifiers) {
    const unsigned char nx[16] = {0xb4, 0x9f, 0x90, 0xd9, 0x73, 0x5f, 0x43, 0x05,
                                  0xac, 0x53, 0x97, 0xbe, 0x89, 0x58, 0xcd, 0x31};
    // The same identifier as nx in another byte order: the first four bytes are reversed, the two
    // pairs after them are swapped, and the last eight are unchanged.
    const unsigned char nxCross[16] = {0xd9, 0x90, 0x9f, 0xb4, 0x5f, 0x73, 0x05, 0x43,
                                       0xac, 0x53, 0x97, 0xbe, 0x89, 0x58, 0xcd, 0x31};
    {
        // Lives in its own block so that the factory is released, the module left and the library
        // closed before the setting is written.
        Module module(vst3_ / "Orvix NX.vst3");
        ASSERT_TRUE(module.factory()) << module.error();
        PFactoryInfo info{};
        ASSERT_EQ(module.factory()->getFactoryInfo(&info), kResultOk);
        EXPECT_EQ(info.flags, 17);
        EXPECT_STREQ(info.vendor, "Ardent Derad Electronics GmbH");
        // The order of the classes is relied on elsewhere: index 0 is the full model and index 1
        // the Brio, which the other tests create by these numbers.
        ASSERT_EQ(module.factory()->countClasses(), 2);
        auto factory2 = as<IPluginFactory2>(module.factory());
        ASSERT_TRUE(factory2);
        PClassInfo2 c{};
        ASSERT_EQ(factory2->getClassInfo2(0, &c), kResultOk);
        EXPECT_EQ(std::memcmp(c.cid, nx, 16), 0);
        EXPECT_STREQ(c.name, "Orvix NX");
        EXPECT_STREQ(c.subCategories, "Fx|Instrument|External");
        ASSERT_EQ(factory2->getClassInfo2(1, &c), kResultOk);
        EXPECT_STREQ(c.name, "Orvix NX Brio");
    }

    // The setting is read when a module is entered: a fresh copy of the bundle sees it.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Ardent Derad\\Orvix NX\\Orvix Control", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD one = 1;
    RegSetValueExA(key, "VST3CrossPlatformCompatibility", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegCloseKey(key);
    // Only the parent directory differs. The bundle keeps its file name because Module derives the
    // library's name from it, and the new path makes dlopen load a separate library.
    const fs::path copy = root_ / "copy" / "Orvix NX.vst3";
    fs::create_directories(copy.parent_path());
    fs::copy(vst3_ / "Orvix NX.vst3", copy, fs::copy_options::recursive);
    Module module(copy);
    ASSERT_TRUE(module.factory()) << module.error();
    PClassInfo c{};
    ASSERT_EQ(module.factory()->getClassInfo(0, &c), kResultOk);
    EXPECT_EQ(std::memcmp(c.cid, nxCross, 16), 0);
    EXPECT_STREQ(c.name, "Orvix NX OS X");
    ASSERT_EQ(module.factory()->getClassInfo(1, &c), kResultOk);
    EXPECT_STREQ(c.name, "Orvix NX Brio OS X");
}

TEST_F(Vst3Host, ACompactModelProcessesKeepsItsStateMapsControllersAndSizesItsView) {
    Module module(vst3_ / "Orvix NX.vst3");
    ASSERT_TRUE(module.factory()) << module.error();
    IPtr<IComponent> component = module.create(1, host_.get());
    ASSERT_TRUE(component);
    // The processor, the controller and the MIDI mapping are all reached by querying the
    // component; no separate controller class is created.
    auto processor = as<IAudioProcessor>(component.get());
    auto controller = as<IEditController>(component.get());
    auto mapping = as<IMidiMapping>(component.get());
    ASSERT_TRUE(processor && controller && mapping);

    // Buses: three stereo outputs, "Dummy In" and "Sidechain", a 16-channel MIDI input.
    const auto bus = [&](MediaType type, BusDirection dir, int32 index) {
        BusInfo info{};
        EXPECT_EQ(component->getBusInfo(type, dir, index, info), kResultOk);
        return narrow(info.name) + "/" + std::to_string(info.channelCount);
    };
    ASSERT_EQ(component->getBusCount(kAudio, kOutput), 3);
    for (int32 i = 0; i < 3; ++i)
        EXPECT_EQ(bus(kAudio, kOutput, i), "Out " + std::to_string(i + 1) + "/2");
    ASSERT_EQ(component->getBusCount(kAudio, kInput), 2);
    EXPECT_EQ(bus(kAudio, kInput, 0), "Dummy In/2");
    EXPECT_EQ(bus(kAudio, kInput, 1), "Sidechain/2");
    ASSERT_EQ(component->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(bus(kEvent, kInput, 0), "Midi In/16");
    // The plug-in's, pressure and bend per part, the modulation wheel's own parameter per part.
    EXPECT_EQ(controller->getParameterCount(), 10372 + 8 + 4);

    // 48 kHz, 512 frames, active, 200 blocks with notes, SysEx and parameter changes.
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    // VST 3 allows setupProcessing only while the component is inactive, so it comes before
    // setActive(true).
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);
    // Ten channels make five stereo pairs: 0 to 5 are the three outputs, 6 to 9 the two inputs.
    // The bus structures keep addresses inside pointers, so that vector must be filled completely
    // before they are built and must not grow afterwards.
    std::vector<std::vector<float>> channels(10, std::vector<float>(512, 0.0f));
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back(c.data());
    AudioBusBuffers outputs[3] = {{2, 0, {&pointers[0]}}, {2, 0, {&pointers[2]}}, {2, 0, {&pointers[4]}}};
    AudioBusBuffers inputs[2] = {{2, 0, {&pointers[6]}}, {2, 0, {&pointers[8]}}};
    const std::vector<uint8> dump = {0xF0, 0x3E, 0x10, 0x00, 0x01, 0xF7};
    for (int blockIndex = 0; blockIndex < 200; ++blockIndex) {
        fakehost::EventList events;
        // The offset moves by one frame per block and reaches 199 at most, so the note starts
        // before its note-off at frame 300 in the same block.
        events.events.push_back(fakehost::noteOn(blockIndex % 512, 1, 60, 0.8f));
        events.events.push_back(fakehost::noteOff(300, 1, 60, 0.0f));
        if (blockIndex % 10 == 0) events.events.push_back(fakehost::sysEx(100, dump));
        fakehost::ParameterChanges changes;
        // Two points in one block, at frames 0 and 256, spread over the first 40 parameters.
        changes.add(ParamID(blockIndex % 40), {{0, 0.25}, {256, blockIndex / 200.0}});
        // The bend of part 3: 0x100000 plus 2 times 4096 plus controller 129 is 0x102081, the
        // identifier the mapping is expected to return below.
        changes.add(0x100000 + 2 * 4096 + 129, {{10, 0.5}});
        // Built anew for each block because it points at the events and changes, which live for
        // one pass of the loop only.
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = 512;
        data.numInputs = 2;
        data.numOutputs = 3;
        data.inputs = inputs;
        data.outputs = outputs;
        data.inputParameterChanges = &changes;
        data.inputEvents = &events;
        ASSERT_EQ(processor->process(data), kResultOk);
    }
    // Channel 5 is the right side of the third output pair and 511 the last frame of a block, so
    // 0.75 here shows that the last bus was filled to its end.
    EXPECT_EQ(channels[5][511], 0.125f * 6) << "the plug-in rendered into the host's third pair";

    // The state moves into a second instance, which gives it back unchanged.
    fakehost::MemoryStream saved;
    ASSERT_EQ(component->getState(&saved), kResultOk);
    const std::string state(saved.data.begin(), saved.data.end());
    // The counts follow from the loop: one note-on in each of 200 blocks, with note-offs not
    // counted, and SysEx in blocks 0, 10 and so on to 190, which makes 20. A dropped or doubled
    // event would change them.
    EXPECT_NE(state.find("notes 200\nsysex 20\n"), std::string::npos) << state;
    IPtr<IComponent> second = module.create(1, host_.get());
    ASSERT_TRUE(second);
    fakehost::MemoryStream load(saved.data);
    ASSERT_EQ(second->setState(&load), kResultOk);
    fakehost::MemoryStream again;
    ASSERT_EQ(second->getState(&again), kResultOk);
    EXPECT_EQ(again.data, saved.data);
    second->terminate();

    // Controllers on channel 2: none, a parameter of part 3 with its name, or (no host index) the
    // controller's own hidden parameter of part 3; never kResultOk without a parameter.
    int mapped = 0, own = 0;
    for (int16 cc = 0; cc < 128; ++cc) {
        ParamID id = 0;
        // Channels count from 0, so channel 2 is part 3. A controller without a parameter is
        // skipped here; the counters after the loop make sure that not everything was skipped.
        if (mapping->getMidiControllerAssignment(0, 2, cc, id) != kResultOk) continue;
        ASSERT_NE(id, kNoParamId) << cc;
        ParameterInfo info{};
        if (id >= 0x100000) {
            ++own;
            // For controller 1 this is 0x100000 + 0x2000 + 1 = 0x102001.
            EXPECT_EQ(id, 0x100000u + 2 * 4096 + ParamID(cc));
            bool listed = false;
            // Stops at the first match so that info still describes that parameter for the checks
            // on flags, title and unit below.
            for (int32 i = 10380; i < controller->getParameterCount() && !listed; ++i)
                listed = controller->getParameterInfo(i, info) == kResultOk && info.id == id;
            ASSERT_TRUE(listed) << cc;
            EXPECT_EQ(info.flags, ParameterInfo::kIsHidden) << cc;
            EXPECT_EQ(narrow(info.title), "MIDI CC " + std::to_string(cc));
        } else {
            ++mapped;
            // The identifier doubles as the index here: for the plug-in's own parameters, those
            // below 10372, the two are the same number.
            ASSERT_EQ(controller->getParameterInfo(int32(id), info), kResultOk) << cc;
            const std::string title = narrow(info.title);
            EXPECT_EQ(title.rfind("Part 03/", 0), 0u) << cc << " " << title;
        }
        EXPECT_EQ(info.unitId, 3) << cc;
    }
    EXPECT_GT(mapped, 0);
    EXPECT_EQ(own, 1) << "the modulation wheel";
    ParamID bend = 0;
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 2, 129, bend), kResultOk);
    EXPECT_EQ(bend, 0x102081u);
    // Channel 4 would be a fifth part. There are four, so the mapping has to refuse it.
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 4, 1, bend), kResultFalse);

    // The plug-in's own operations, called by their place in a library compiled apart: its value
    // text and its panel part.
    String128 shown{};
    ASSERT_EQ(controller->getParamStringByValue(11, 0.5, shown), kResultOk);
    EXPECT_EQ(narrow(shown), "Part 02/Filter 1/Cutoff at 0.50");
    auto units = as<IUnitInfo>(component.get());
    ASSERT_TRUE(units);
    // The root unit and one unit for each of the four parts; part 3 is therefore unit 3, as in the
    // unitId check above.
    EXPECT_EQ(units->getUnitCount(), 5);
    EXPECT_EQ(units->selectUnit(3), kResultOk);
    EXPECT_EQ(units->getSelectedUnit(), 3);

    // The editor view asks for the editor's size.
    unsetenv("DISPLAY");
    auto view = IPtr<IPlugView>::adopt(controller->createView("editor"));
    ASSERT_TRUE(view);
    auto frame = IPtr<fakehost::PlugFrame>::adopt(new fakehost::PlugFrame);
    // Set before attached, because the frame is what receives the resize request, and exactly one
    // is expected once the view is attached.
    view->setFrame(frame.get());
    ASSERT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultOk);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(0x400001), "X11EmbedWindowID"), kResultOk);
    ASSERT_EQ(frame->requests.size(), 1u);
    EXPECT_EQ(frame->requests[0].getWidth(), 907);
    EXPECT_EQ(frame->requests[0].getHeight(), 513);
    view->removed();
    // Dropped by hand while frame is still held. At the end of the scope frame would go first, as
    // it is declared later.
    view.reset();

    // The reverse of the start: deactivated first, then terminated, and released when the scope
    // ends, before the Module closes the library.
    ASSERT_EQ(component->setActive(false), kResultOk);
    EXPECT_EQ(component->terminate(), kResultOk);
}

TEST_F(Vst3Host, UnderAnXServerTheEditorShowsInTheHostsWindowUntilRemoved) {
    testsupport::Xvfb server;
    std::string error;
    // A machine where the server cannot start skips the test instead of failing it. The screen is
    // larger than the 1000 by 600 host window, which in turn has room for the 907 by 513 editor.
    if (!server.start(error, "1024x768x24")) GTEST_SKIP() << error;
    // Set before the library is loaded, so that the editor finds the same server as the test's own
    // connection.
    setenv("DISPLAY", server.display().c_str(), 1);
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1000, 600, 0, 0, 0);
    XMapWindow(display, window);
    // Makes sure the server has created and mapped the window before the plug-in refers to it. The
    // mapping also matters for the check on map_state: a child counts as viewable only if its
    // ancestors are mapped.
    XSync(display, False);
    // Lists the direct children of the host window as the server sees them. With no children the
    // list is null and the count 0, which gives an empty vector and nothing to free.
    const auto children = [&] {
        Window root = 0, parent = 0, *list = nullptr;
        unsigned count = 0;
        XQueryTree(display, window, &root, &parent, &list, &count);
        std::vector<Window> out(list, list + count);
        if (list) XFree(list);
        return out;
    };

    // The real editor: the plug-in library itself staged as the base library, before anything loads
    // (a loaded library stays, and a second load of its path would give it back).
    ASSERT_EQ(run({ORVIX_STAGE_SHELL, "--root", root_, "--shell", ORVIX_SHELL_DIR, "--vst3", vst3_, "--base",
                   ORVIX_CONTROL_LIBRARY, "--firmware", ORVIX_FIRMWARE_PACKAGE}),
              0);
    {
        // The inner block unloads the plug-in while the host window and the display connection
        // still exist.
        Module module(vst3_ / "Orvix NX.vst3");
        ASSERT_TRUE(module.factory()) << module.error();
        IPtr<IComponent> component = module.create(0, host_.get());
        ASSERT_TRUE(component);
        auto controller = as<IEditController>(component.get());
        auto view = IPtr<IPlugView>::adopt(controller->createView("editor"));
        ASSERT_TRUE(view);
        // The X window number itself travels in the pointer argument; it is not an address to read
        // from.
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(window), "X11EmbedWindowID"), kResultOk);
        // Asked at once, without waiting: the editor's window must already be on the server when
        // attached returns, and likewise be gone when removed returns.
        const std::vector<Window> shown = children();
        ASSERT_EQ(shown.size(), 1u);
        XWindowAttributes attributes{};
        ASSERT_TRUE(XGetWindowAttributes(display, shown[0], &attributes));
        EXPECT_EQ(attributes.width, 907);
        EXPECT_EQ(attributes.height, 513);
        EXPECT_EQ(attributes.map_state, IsViewable);
        view->removed();
        EXPECT_TRUE(children().empty());
        view.reset();
        component->terminate();
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    // Leaves no name of a stopped server behind for tests that run later in the same process.
    unsetenv("DISPLAY");
}

// The same host with the plug-in library itself staged as the base library: the wrapper drives the
// real plug-in object of the compact model (no unit plugged).
TEST_F(Vst3Host, TheRealPlugInLibraryBehindTheCompactModel) {
    ASSERT_EQ(run({ORVIX_STAGE_SHELL, "--root", root_, "--shell", ORVIX_SHELL_DIR, "--vst3", vst3_, "--base",
                   ORVIX_CONTROL_LIBRARY, "--firmware", ORVIX_FIRMWARE_PACKAGE}),
              0);
    Module module(vst3_ / "Orvix NX.vst3");
    ASSERT_TRUE(module.factory()) << module.error();
    IPtr<IComponent> component = module.create(1, host_.get());
    ASSERT_TRUE(component);
    auto processor = as<IAudioProcessor>(component.get());
    auto controller = as<IEditController>(component.get());
    auto units = as<IUnitInfo>(component.get());
    ASSERT_TRUE(processor && controller && units);

    // The wrapper answers 'ardn'/'VST3', so the plug-in offers every parameter; 4 parts, 2 extra each,
    // where they always were; then the hidden parameters of the controllers whose parameter has no
    // host index, which each part's controllers map onto.
    ASSERT_GT(controller->getParameterCount(), 10372 + 8);
    // The first and last entry of two ranges. Index 10372 is pressure (128) of part 1, 0x100080;
    // index 10379 is bend (129) of part 4, 0x100000 + 3 * 4096 + 129 = 0x103081.
    for (const auto& [index, id] :
         {std::pair<int32, ParamID>{0, 0}, {10371, 10371}, {10372, 0x100080}, {10379, 0x103081}}) {
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(index, info), kResultOk);
        EXPECT_EQ(info.id, id) << index;
    }
    auto mapping = as<IMidiMapping>(component.get());
    ASSERT_TRUE(mapping);
    std::set<ParamID> hidden;
    for (int32 i = 10380; i < controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
        EXPECT_EQ(info.flags, ParameterInfo::kIsHidden) << i;
        hidden.insert(info.id);
    }
    for (int16 channel = 0; channel < 4; ++channel)
        for (int16 cc = 0; cc < 128; ++cc) {
            // Starts as kNoParamId so that a kResultOk without an identifier fails: that value is
            // neither below 10372 nor among the hidden ones.
            ParamID id = kNoParamId;
            if (mapping->getMidiControllerAssignment(0, channel, cc, id) != kResultOk) continue;
            EXPECT_TRUE(id < 10372 || hidden.count(id)) << channel << "/" << cc << ": " << id;
        }
    // The loop above passes over unmapped controllers and would also succeed if none were mapped.
    // These three must have a parameter.
    for (CtrlNumber cc : {74, 91, 93}) {
        ParamID id = kNoParamId;
        EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, cc, id), kResultOk) << cc;
        EXPECT_NE(id, kNoParamId) << cc;
    }
    ASSERT_EQ(component->getBusCount(kEvent, kInput), 1);
    BusInfo midi{};
    ASSERT_EQ(component->getBusInfo(kEvent, kInput, 0, midi), kResultOk);
    EXPECT_EQ(midi.channelCount, 16);

    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);
    // Filled with ones, not zeros, so that silence proves something: an output left unwritten in
    // the first block, or an input passed through, would show up as a nonzero sample.
    std::vector<std::vector<float>> channels(10, std::vector<float>(512, 1.0f));
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back(c.data());
    AudioBusBuffers outputs[3] = {{2, 0, {&pointers[0]}}, {2, 0, {&pointers[2]}}, {2, 0, {&pointers[4]}}};
    AudioBusBuffers inputs[2] = {{2, 0, {&pointers[6]}}, {2, 0, {&pointers[8]}}};
    bool silent = true;
    for (int blockIndex = 0; blockIndex < 50; ++blockIndex) {
        fakehost::EventList events;
        events.events.push_back(fakehost::noteOn(blockIndex, 1, 60, 0.8f));
        events.events.push_back(fakehost::noteOff(300, 1, 60, 0.0f));
        fakehost::ParameterChanges changes;
        changes.add(ParamID(blockIndex % 40), {{0, 0.25}, {256, blockIndex / 50.0}});
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = 512;
        data.numInputs = 2;
        data.numOutputs = 3;
        data.inputs = inputs;
        data.outputs = outputs;
        data.inputParameterChanges = &changes;
        data.inputEvents = &events;
        ASSERT_EQ(processor->process(data), kResultOk);
        // Only the six output channels are examined; the inputs keep their ones. A single nonzero
        // sample in any block makes silent false for good.
        for (int c = 0; c < 6; ++c)
            for (float v : channels[size_t(c)])
                silent = silent && v == 0.0f;
    }
    EXPECT_TRUE(silent) << "without a unit the plug-in returns silence on every output";

    // The plug-in's own operations through the wrapper: a value's text, the panel part by unit.
    String128 shown{};
    ParameterInfo info{};
    ASSERT_EQ(controller->getParameterInfo(128, info), kResultOk);
    ASSERT_EQ(controller->getParamStringByValue(128, 0.5, shown), kResultOk);
    EXPECT_EQ(narrow(info.title), "[1] Amp Envelope/Attack");
    // Only the unit is checked, since the number in front of it comes from the plug-in's own
    // scaling.
    EXPECT_NE(narrow(shown).find(" ms"), std::string::npos) << narrow(shown);
    EXPECT_EQ(units->selectUnit(3), kResultOk);
    EXPECT_EQ(units->getSelectedUnit(), 3);

    // The saved state is a whole chunk of the synth model; a second instance takes it and gives it
    // back equal.
    fakehost::MemoryStream saved;
    ASSERT_EQ(component->getState(&saved), kResultOk);
    // At least 2097 bytes. Without this bound, two empty states would also compare equal below.
    ASSERT_GT(saved.data.size(), 4u * 524u) << "a single dump per part at least";
    IPtr<IComponent> second = module.create(1, host_.get());
    ASSERT_TRUE(second);
    fakehost::MemoryStream load(saved.data);
    EXPECT_EQ(second->setState(&load), kResultOk);
    fakehost::MemoryStream again;
    ASSERT_EQ(second->getState(&again), kResultOk);
    EXPECT_EQ(again.data, saved.data);
    second->terminate();

    // The editor view asks for the real editor's size.
    unsetenv("DISPLAY");
    auto view = IPtr<IPlugView>::adopt(controller->createView("editor"));
    ASSERT_TRUE(view);
    auto frame = IPtr<fakehost::PlugFrame>::adopt(new fakehost::PlugFrame);
    view->setFrame(frame.get());
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(0x400001), "X11EmbedWindowID"), kResultOk);
    ASSERT_EQ(frame->requests.size(), 1u);
    // The same size that the editor's window has under a real X server in the test before.
    EXPECT_EQ(frame->requests[0].getWidth(), 907);
    EXPECT_EQ(frame->requests[0].getHeight(), 513);
    view->removed();
    view.reset();

    ASSERT_EQ(component->setActive(false), kResultOk);
    EXPECT_EQ(component->terminate(), kResultOk);
}
