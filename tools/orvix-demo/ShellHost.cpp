/*
 * Plays the plug-in shell as a VST 3 host would, from loading the bundle to unloading it. The
 * plug-in library is staged first, then the bundle's entry points lead to a factory, a component
 * and its processor. Setup, playing and teardown each run on a thread that is joined before the
 * next step, so the shared pointers and counters need no lock. The checks cover staging, loading
 * and making the class; the peak and the saved state are only printed.
 */
#include "tools/orvix-demo/ShellHost.h"

#include "tools/orvix-demo/DemoChecks.h"

#include "platform/vst/IAudioProcessor.h"
#include "platform/vst/IComponent.h"
#include "platform/vst/IEditController.h"
#include "platform/vst/IPluginFactory.h"
#include "platform/vst/VstStrings.h"
#include "shell/ShellModule.h"
#include "shell/tests/fake/FakeVst3Host.h"

#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The plug-in library where the shell loads it from, replaced by renaming a whole copy over it.
bool stageBaseLibrary(const std::string& controlLibrary, std::string& where) {
    where = BaseModulePath();
    // The path is already set here, so the caller can name it when staging fails. An error from
    // making the directories isn't tested by itself, as the copy then fails.
    std::error_code error;
    fs::create_directories(fs::path(where).parent_path(), error);
    const std::string partial = where + ".partial";
    if (!fs::copy_file(controlLibrary, partial, fs::copy_options::overwrite_existing, error)) return false;
    // The partial file lies in the same directory, so the rename swaps in a whole library in one
    // step and a reader never sees half a copy.
    fs::rename(partial, where, error);
    return !error;
}

} // namespace

void reportShellHost(const std::string& shellDir, const std::string& controlLibrary, const std::string& outDir,
                     DemoChecks& checks) {
    const std::string bundle = shellDir + "/Orvix NX.vst3";
    std::printf("\nPlug-in shell, VST 3 (%s)\n", bundle.c_str());
    std::string staged;
    if (!stageBaseLibrary(controlLibrary, staged)) {
        std::printf("  the plug-in library could not be staged at %s\n", staged.c_str());
        checks.expect(false, "shell", "the plug-in library could not be staged at " + staged);
        return;
    }
    std::printf("  plug-in library staged as %s\n", staged.c_str());
    const std::string library = bundle + "/Contents/x86_64-linux/Orvix NX.so";
    // RTLD_NOW resolves the functions at load, so a missing one is reported here and not in the
    // middle of playing.
    void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror clears its message when called, so the text is kept for both uses.
        const std::string why = dlerror();
        std::printf("  could not be loaded: %s\n", why.c_str());
        checks.expect(false, "shell", "the bundle could not be loaded: " + why);
        return;
    }
    auto enter = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
    auto leave = reinterpret_cast<bool (*)()>(dlsym(module, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactoryProc>(dlsym(module, "GetPluginFactory"));
    // The module is entered only when all three functions were found, since the test stops at the
    // first missing one.
    if (!enter || !leave || !getFactory || !enter(module)) {
        std::printf("  the module's entries are missing or refused\n");
        checks.expect(false, "shell", "the bundle's module entries are missing or refused");
        return;
    }
    {
        // This inner scope ends before the module is left and closed: releasing the factory runs
        // code inside the library, which must still be mapped.
        auto factory = IPtr<IPluginFactory>::adopt(getFactory());
        PFactoryInfo info{};
        factory->getFactoryInfo(&info);
        std::printf("  factory of \"%s\": %d classes\n", info.vendor, int(factory->countClasses()));
        PClassInfo compact{};
        // Class indices start at 0, so 1 is the second class.
        factory->getClassInfo(1, &compact);
        auto host = IPtr<fakehost::HostApplication>::adopt(new fakehost::HostApplication(u"orvix-demo"));

        // Set up on a thread of its own, like a host's user-interface thread; the host plays.
        IPtr<IComponent> component;
        IPtr<IAudioProcessor> processor;
        // Each early return leaves processor null, which is the one sign of failure tested after
        // the join.
        std::thread([&] {
            void* object = nullptr;
            if (factory->createInstance(compact.cid, IComponent::iid.toTUID(), &object) != kResultOk) return;
            component = IPtr<IComponent>::adopt(static_cast<IComponent*>(object));
            if (component->initialize(host.get()) != kResultOk) return;
            processor = FUnknownPtr<IAudioProcessor>(component.get());
            // The 512 frames are the largest block the processor must expect, and each block
            // played below has that size. Setup has to come before activation.
            ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
            if (processor) processor->setupProcessing(setup);
            component->setActive(true);
        }).join();
        if (!processor) {
            std::printf("  class \"%s\" could not be made\n", compact.name);
            checks.expect(false, "shell", std::string("class \"") + compact.name + "\" could not be made");
        } else {
            // The controller is asked of the component itself; when that offers none, the report
            // shows 0 parameters.
            auto controller = FUnknownPtr<IEditController>(component.get());
            std::printf("  \"%s\": %d output buses, %d parameters\n", compact.name,
                        int(component->getBusCount(kAudio, kOutput)), controller ? int(controller->getParameterCount()) : 0);
            // Ten zeroed channels: 0 to 5 serve three stereo outputs, 6 to 9 two stereo inputs
            // that this code leaves silent.
            std::vector<std::vector<float>> channels(10, std::vector<float>(512));
            std::vector<float*> pointers;
            for (auto& c : channels)
                pointers.push_back(c.data());
            // Each bus points at two neighbouring entries of pointers, so that vector must not
            // grow from here on.
            AudioBusBuffers outputs[3] = {{2, 0, {&pointers[0]}}, {2, 0, {&pointers[2]}}, {2, 0, {&pointers[4]}}};
            AudioBusBuffers inputs[2] = {{2, 0, {&pointers[6]}}, {2, 0, {&pointers[8]}}};
            ProcessContext context{};
            // The flags tell the plug-in which context fields it may read, here the tempo and the
            // musical position.
            context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid;
            context.sampleRate = 48000.0;
            context.tempo = 120.0;
            double peak = 0;
            int blocks = 0;
            std::thread([&] {
                // 94 blocks of 512 frames are 48128 frames, just over a second at 48 kHz. The
                // counter lives outside the thread so that it can be printed after the join.
                for (; blocks < 94; ++blocks) {
                    fakehost::EventList events;
                    // Even blocks start the note and odd ones end it; the last block, 93, is odd,
                    // so playing ends on a release.
                    events.events.push_back(blocks % 2 ? fakehost::noteOff(100, 0, 60, 0.0f)
                                                       : fakehost::noteOn(100, 0, 60, 0.8f));
                    context.projectTimeSamples = blocks * 512;
                    // Position in quarter notes: 120 a minute is 2 a second, so block 47 starts at
                    // 24064 / 48000 * 2, about 1.003. The factor 2.0 has to follow the tempo.
                    context.projectTimeMusic = blocks * 512 / 48000.0 * 2.0;
                    ProcessData data{};
                    data.processMode = kRealtime;
                    data.symbolicSampleSize = kSample32;
                    data.numSamples = 512;
                    data.numInputs = 2;
                    data.numOutputs = 3;
                    data.inputs = inputs;
                    data.outputs = outputs;
                    data.inputEvents = &events;
                    data.processContext = &context;
                    processor->process(data);
                    // Only the six output channels count towards the peak.
                    for (int c = 0; c < 6; ++c)
                        for (float v : channels[size_t(c)])
                            peak = std::max(peak, double(std::fabs(v)));
                }
            }).join();
            std::printf("  played %d blocks of 512 frames at 48 kHz with notes; output peak %.3f\n", blocks, peak);
            auto saved = IPtr<fakehost::MemoryStream>::adopt(new fakehost::MemoryStream);
            if (component->getState(saved.get()) == kResultOk) {
                const std::string path = outDir + "/plugin-vst3-state.bin";
                std::ofstream(path, std::ios::binary).write(saved->data.data(), std::streamsize(saved->data.size()));
                std::printf("  state: %zu bytes, saved to %s\n", saved->data.size(), path.c_str());
            }
        }
        // Teardown mirrors setup: deactivate, terminate, then drop the references. It also runs
        // when no processor was obtained, and component is null if the class was never created.
        std::thread([&] {
            if (component) {
                component->setActive(false);
                component->terminate();
            }
            processor = nullptr;
            component = nullptr;
        }).join();
    }
    // No object of the module is held any more, so its exit function can run, and only then may
    // its code be unmapped.
    leave();
    dlclose(module);
}
