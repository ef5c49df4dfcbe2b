// A VST 2 host's view of the plug-in shell: the shell and the base library staged with
// tools/stage-shell under the test's ORVIX_ROOT, the shell loaded with dlopen under the file names
// it ships as (and others), plug-ins created through its VST 2 entry; and what a host's scan of
// everything staged lists.
#include "platform/vst/AEffectX.h"
#include "platform/vst/IPluginFactory.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using PluginMain = AEffect* (*)(audioMasterCallback);
using ModuleCall = bool (*)();

// The version a host answers decides whether the base library builds a plug-in at all.
VstIntPtr hostVersion = kVstVersion;

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? hostVersion : 0;
}

using e2e::run;

std::string effectName(AEffect* e) {
    char name[kVstMaxEffectNameLen + 1] = {};
    e->dispatcher(e, effGetEffectName, 0, 0, name, 0.0f);
    return name;
}

// A four-character code as its characters.
std::string fourChars(VstInt32 code) {
    const auto u = static_cast<uint32_t>(code);
    return {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
}

// What a host reads of a new instance of a model.
void expectModel(AEffect* e, const std::string& name, VstIntPtr midiChannels, const std::string& uniqueId) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(effectName(e), name);
    EXPECT_EQ(e->dispatcher(e, effGetNumMidiInputChannels, 0, 0, nullptr, 0.0f), midiChannels);
    EXPECT_EQ(e->numParams, 125);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 6);
    EXPECT_EQ(fourChars(e->uniqueID), uniqueId);
    EXPECT_TRUE(e->flags & effFlagsIsSynth);
}

void close(AEffect* e) {
    if (e) e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

class LoadedShell {
public:
    explicit LoadedShell(const fs::path& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedShell() {
        if (handle_) dlclose(handle_);
    }
    LoadedShell(const LoadedShell&) = delete;
    LoadedShell& operator=(const LoadedShell&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    void* symbol(const char* name) const { return dlsym(handle_, name); }
    AEffect* create() const {
        auto entry = reinterpret_cast<PluginMain>(symbol("VSTPluginMain"));
        return entry ? entry(host) : nullptr;
    }

private:
    void* handle_;
};

class ShellHost : public testing::Test {
protected:
    void TearDown() override { hostVersion = kVstVersion; }

    void stage(bool withBase) {
        std::vector<std::string> args = {ORVIX_STAGE_SHELL, "--root", root_, "--shell",
                                         ORVIX_SHELL_DIR,   "--vst",  vst_};
        if (withBase)
            args.insert(args.end(), {"--base", ORVIX_BASE_LIBRARY, "--firmware", ORVIX_FIRMWARE_PACKAGE});
        ASSERT_EQ(run(args), 0);
    }
    // A copy of the staged shell under another file name.
    fs::path copyOfShell(const fs::path& folder, const std::string& fileName) {
        fs::create_directories(folder);
        fs::copy_file(vst_ / "Orvix NX.so", folder / fileName);
        return folder / fileName;
    }

    const fs::path root_ = testsupport::root();
    const fs::path vst_ = root_ / "vst";
};

} // namespace

TEST_F(ShellHost, EachStagedShellCreatesItsModelThroughBothEntryNames) {
    stage(true);
    EXPECT_TRUE(fs::is_regular_file(root_ / "Program Files/Ardent Derad/Orvix NX/Common/Orvix Control.so"));
    struct Row {
        const char* fileName;
        const char* model;
        VstIntPtr midiChannels;
        const char* uniqueId; // a host keys VST 2 plug-ins by it: each model its own
    };
    for (const Row& r :
         {Row{"Orvix NX Brio.so", "Orvix NX Brio", 4, "OCPB"}, Row{"Orvix NX.so", "Orvix NX", 16, "OCP "}}) {
        SCOPED_TRACE(r.fileName);
        LoadedShell shell(vst_ / r.fileName);
        ASSERT_TRUE(shell.loaded()) << dlerror();
        void* vstMain = shell.symbol("VSTPluginMain");
        ASSERT_NE(vstMain, nullptr);
        EXPECT_EQ(shell.symbol("main"), vstMain);

        AEffect* first = shell.create();
        expectModel(first, r.model, r.midiChannels, r.uniqueId);
        AEffect* second = reinterpret_cast<PluginMain>(shell.symbol("main"))(host);
        expectModel(second, r.model, r.midiChannels, r.uniqueId);
        EXPECT_NE(first, second);
        close(first);
        close(second);

        hostVersion = 0; // a host the base library refuses
        EXPECT_EQ(shell.create(), nullptr);
        hostVersion = kVstVersion;
    }
}

// This process's standard error goes into a file until end(), which gives back what was written.
class StandardErrorCapture {
public:
    explicit StandardErrorCapture(const fs::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = dup(2);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        ::close(fd);
    }
    ~StandardErrorCapture() { end(); }
    std::string end() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
        std::ifstream in(file_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    fs::path file_;
    int saved_ = -1;
};

// A root staged for a scanner, made when it is missing, holds the firmware package of the base
// library's own build beside it: a plug-in made through the shell reads its factory banks and
// unpacks its pages without an error.
TEST_F(ShellHost, AStagedRootIsMadeWhenMissingAndHoldsTheFirmwarePackage) {
    const fs::path fresh = root_ / "fresh-root";
    const fs::path said = root_ / "stage.out";
    {
        StandardErrorCapture quiet(root_ / "stage.err");
        const int out = dup(1);
        const int fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        ::close(fd);
        // The package is found beside the base library's build, as a user's build has it.
        const int code = run({ORVIX_STAGE_SHELL, "--root", fresh, "--base", ORVIX_BASE_LIBRARY});
        dup2(out, 1);
        ::close(out);
        ASSERT_EQ(code, 0) << quiet.end();
    }
    std::ifstream lines(said);
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first, "made the folder " + fresh.string() + " (it did not exist)");
    const fs::path common = fresh / "Program Files/Ardent Derad/Orvix NX/Common";
    ASSERT_TRUE(fs::is_regular_file(common / "firmware.bin"));
    EXPECT_EQ(fs::file_size(common / "firmware.bin"), fs::file_size(ORVIX_FIRMWARE_PACKAGE));

    // This test's own root, staged the same way, is the one its plug-ins read.
    ASSERT_EQ(run({ORVIX_STAGE_SHELL, "--root", root_, "--shell", ORVIX_SHELL_DIR, "--vst", vst_, "--base",
                   ORVIX_BASE_LIBRARY}),
              0);
    StandardErrorCapture err(root_ / "plugin.err");
    bool unpacked = false;
    {
        LoadedShell shell(vst_ / "Orvix NX.so");
        ASSERT_TRUE(shell.loaded()) << dlerror();
        AEffect* e = shell.create();
        ASSERT_NE(e, nullptr);
        e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
        // The pages come out of the package on a thread of the library's own.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !unpacked && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (const auto& f :
                 fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied))
                unpacked = unpacked || (f.path().filename() == "Welcome.htm" &&
                                        f.path().string().rfind(fresh.string(), 0) != 0);
        }
        close(e);
    }
    const std::string printed = err.end();
    EXPECT_TRUE(unpacked) << printed;
    EXPECT_EQ(printed.find("can not open resource"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("page does not exist"), std::string::npos) << printed;
}

TEST_F(ShellHost, CopiesUnderOtherNamesChooseByNameIgnoringLetterCase) {
    stage(true);
    fs::path deep = root_ / "deep";
    while (deep.native().size() < 300)
        deep /= "a-folder-with-a-long-name";
    struct Row {
        fs::path folder;
        const char* fileName;
        const char* model; // null: no model, no plug-in
    };
    const Row rows[] = {
        {root_ / "c1", "ORVIX NX BRIO.VST3", "Orvix NX Brio"},
        {root_ / "c2", "orvix nx.dpm", "Orvix NX"},
        {root_ / "c3", "Orvix NX.dll", "Orvix NX"},
        {root_ / "c4", "Orvix NX Brio.dpm", "Orvix NX Brio"},
        {root_ / "c5", "Orvix NX.vst3", "Orvix NX"},
        {deep, "Orvix NX Brio.so", "Orvix NX Brio"},
        {root_ / "c6", "Orvix NX 2.so", nullptr},
        {root_ / "c7", "Orvix NX Brio copy.so", nullptr},
        {root_ / "c8", "Orvix NX", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.folder / r.fileName);
        LoadedShell shell(copyOfShell(r.folder, r.fileName));
        ASSERT_TRUE(shell.loaded()) << dlerror();
        AEffect* effect = shell.create();
        if (r.model) {
            EXPECT_NE(effect, nullptr);
            if (effect) {
                EXPECT_EQ(effectName(effect), r.model);
            }
        } else {
            EXPECT_EQ(effect, nullptr);
        }
        close(effect);
    }
}

TEST_F(ShellHost, WithoutTheBaseLibraryEveryCallIsNullAndTheErrorShowsOnce) {
    stage(false);
    testing::internal::CaptureStderr();
    std::string shown;
    {
        LoadedShell shell(vst_ / "Orvix NX Brio.so");
        if (shell.loaded()) {
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(shell.create(), nullptr);
            EXPECT_EQ(reinterpret_cast<PluginMain>(shell.symbol("main"))(host), nullptr);
        }
        shown = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(shell.loaded()) << dlerror();
    }
    size_t boxes = 0;
    for (size_t at = shown.find("Fatal Error!"); at != std::string::npos;
         at = shown.find("Fatal Error!", at + 1))
        ++boxes;
    EXPECT_EQ(boxes, 1u) << shown;
    EXPECT_NE(shown.find("Unable to load the Orvix Control Base Module!"), std::string::npos) << shown;
}

TEST_F(ShellHost, TheShellExportsItsEntryPointsAndNothingElse) {
    stage(true);
    const std::set<std::string> entries = {"VSTPluginMain", "main",       "InitDll",         "ExitDll",
                                           "ModuleEntry",   "ModuleExit", "GetPluginFactory"};
    for (const char* fileName : {"Orvix NX.so", "Orvix NX Brio.so"}) {
        SCOPED_TRACE(fileName);
        const std::string command = "nm -D --defined-only '" + (vst_ / fileName).string() + "'";
        FILE* nm = popen(command.c_str(), "r");
        ASSERT_NE(nm, nullptr);
        std::set<std::string> exported;
        char address[64], kind[8], name[256];
        while (std::fscanf(nm, "%63s %7s %255s", address, kind, name) == 3)
            exported.insert(name);
        EXPECT_EQ(pclose(nm), 0);
        EXPECT_EQ(exported, entries);

        LoadedShell shell(vst_ / fileName);
        ASSERT_TRUE(shell.loaded()) << dlerror();
        for (const char* call : {"InitDll", "ExitDll", "ModuleExit"})
            EXPECT_TRUE(reinterpret_cast<ModuleCall>(shell.symbol(call))()) << call;
        EXPECT_TRUE(reinterpret_cast<bool (*)(void*)>(shell.symbol("ModuleEntry"))(nullptr));
    }
}

// A host scans the folders tools/stage-shell fills (here over an earlier staging that made a VST 3
// bundle per model): each model is listed once per format, under its own identity, which is what a
// host keys it by (VST 2: the unique id; VST 3: the class id).
TEST_F(ShellHost, OneScanOfWhatIsStagedListsEachModelOncePerFormat) {
    const fs::path vst3 = root_ / "vst3";
    const fs::path oldBundle = vst3 / "Orvix NX Brio.vst3/Contents/x86_64-linux";
    fs::create_directories(oldBundle);
    fs::copy_file(fs::path(ORVIX_SHELL_DIR) / "Orvix NX Brio.so", oldBundle / "Orvix NX Brio.so");
    ASSERT_EQ(run({ORVIX_STAGE_SHELL, "--root", root_, "--base", ORVIX_BASE_LIBRARY, "--shell", ORVIX_SHELL_DIR,
                   "--vst", vst_, "--vst3", vst3}),
              0);

    std::multiset<std::string> vst2;
    for (const fs::directory_entry& entry : fs::directory_iterator(vst_)) {
        SCOPED_TRACE(entry.path());
        LoadedShell shell(entry.path());
        ASSERT_TRUE(shell.loaded()) << dlerror();
        AEffect* e = shell.create();
        ASSERT_NE(e, nullptr);
        vst2.insert(fourChars(e->uniqueID) + " " + effectName(e));
        close(e);
    }
    EXPECT_EQ(vst2, (std::multiset<std::string>{"OCP  Orvix NX", "OCPB Orvix NX Brio"}));

    std::multiset<std::string> vst3Classes;
    for (const fs::directory_entry& entry : fs::directory_iterator(vst3)) {
        SCOPED_TRACE(entry.path());
        const fs::path library = entry.path() / "Contents/x86_64-linux" / (entry.path().stem().string() + ".so");
        LoadedShell shell(library);
        ASSERT_TRUE(shell.loaded()) << dlerror();
        ASSERT_TRUE(reinterpret_cast<bool (*)(void*)>(shell.symbol("ModuleEntry"))(nullptr));
        Steinberg::IPluginFactory* factory =
            reinterpret_cast<Steinberg::GetFactoryProc>(shell.symbol("GetPluginFactory"))();
        ASSERT_NE(factory, nullptr);
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i) {
            Steinberg::PClassInfo info{};
            ASSERT_EQ(factory->getClassInfo(i, &info), Steinberg::kResultOk);
            std::string cid;
            for (unsigned char b : info.cid) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", b);
                cid += hex;
            }
            vst3Classes.insert(cid + " " + info.name);
        }
        factory->release();
        EXPECT_TRUE(reinterpret_cast<ModuleCall>(shell.symbol("ModuleExit"))());
    }
    EXPECT_EQ(vst3Classes, (std::multiset<std::string>{"B49F90D9735F4305AC5397BE8958CD31 Orvix NX",
                                                       "0B384C1BEADB40679E8EEEE233A98C9C Orvix NX Brio"}));
}
