/*
 * Drives ShellDllMain through attach and detach as a loader would, and checks what that leaves in
 * ShellModule, in the RTAS description and among the loaded libraries. A test that attaches first
 * puts a test library at BaseModulePath, or clears that place, and then loads another copy under a
 * shell file name, since the name picks the model. The base library has to be in place before the
 * attach, which is when it is loaded. The state belongs to the whole process, so an attach is
 * paired with a detach.
 */
#include "shell/ShellModule.h"

#include "platform/vst/AEffectX.h"
#include "platform/vst/RtasKit.h"
#include "platform/win32/MessageBox.h"
#include "shell/RtasDescription.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives a real answer to the version question alone, because VST 2 plug-ins commonly refuse to be
// created for a host that answers 0 to it.
VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

// A new file at `to`: a library still mapped from the old one is left as it is.
void copyTo(const std::string& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    // Removing a file that does not exist is no error, so the first copy to a place works too.
    fs::remove(to);
    fs::copy_file(from, to);
}

// A library standing in for the shell's own module: only its file name matters to the binding.
HMODULE moduleNamed(const std::string& fileName) {
    // Kept in a folder of its own under the test root. The caller owns the returned handle and has
    // to free it.
    const fs::path path = fs::path(testsupport::root()) / "plugins" / fileName;
    copyTo(ORVIX_FAKE_BASE, path);
    return LoadLibraryA(path.c_str());
}

// The buffer starts zeroed, so an effect that writes no name gives an empty string.
std::string effectName(AEffect* e) {
    char name[kVstMaxEffectNameLen] = {};
    e->dispatcher(e, effGetEffectName, 0, 0, name, 0.0f);
    return name;
}

} // namespace

TEST(ShellModule, TheFileNameChoosesTheModel) {
    struct Row {
        const char* fileName;
        int32_t variant;
    };
    // The whole name has to match, with letter case ignored and one of the extensions dll, dpm,
    // vst3 or so. The -1 rows each miss by a little: a number added, no extension, something after
    // the extension, an unlisted extension, an underscore or a leading space.
    const Row rows[] = {
        {"Orvix NX.dll", 0},       {"Orvix NX.dpm", 0},       {"Orvix NX.vst3", 0},
        {"Orvix NX.so", 0},        {"orvix nx.dpm", 0},       {"Orvix NX Brio.dll", 1},
        {"Orvix NX Brio.dpm", 1},  {"Orvix NX Brio.vst3", 1}, {"Orvix NX Brio.so", 1},
        {"ORVIX NX BRIO.VST3", 1}, {"Orvix NX 2.so", -1},     {"Orvix NX Brio (2).so", -1},
        {"Orvix NX", -1},          {"Orvix NX.so.1", -1},     {"Orvix NX Brio.dylib", -1},
        {"Orvix_NX.so", -1},       {" Orvix NX.so", -1},      {"", -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ShellVariantOfFileName(r.fileName), r.variant) << '"' << r.fileName << '"';
}

TEST(ShellModule, AttachBindsTheBaseLibraryForTheNamedModelAndDetachLetsGo) {
    struct Row {
        const char* fileName;
        int32_t variant;
        const char* product;
        uint32_t productId;
    };
    // Staged once for both rows: detach unloads the library but leaves its file, so the second
    // attach finds it again.
    const std::string base = BaseModulePath();
    copyTo(ORVIX_FAKE_BASE, base);
    // The second file name is all capitals while the expected product is not, which shows that the
    // display name comes from the model and not from the file.
    for (const Row& r : {Row{"Orvix NX Brio.so", 1, "Orvix NX Brio", uint32_t(CCONST('O', 'C', 'P', 'B'))},
                         Row{"ORVIX NX.VST3", 0, "Orvix NX", uint32_t(CCONST('O', 'C', 'P', ' '))}}) {
        SCOPED_TRACE(r.fileName);
        HMODULE module = moduleNamed(r.fileName);
        ASSERT_NE(module, nullptr);
        // These counters run on across tests, so the checks below compare with the value at the
        // start and not with fixed numbers.
        const int attaches = RtasKitDllMainCalls(DLL_PROCESS_ATTACH);
        const int detaches = RtasKitDllMainCalls(DLL_PROCESS_DETACH);

        EXPECT_EQ(ShellDllMain(module, DLL_PROCESS_ATTACH, nullptr), TRUE);
        EXPECT_EQ(RtasKitDllMainCalls(DLL_PROCESS_ATTACH), attaches + 1);
        const ShellModuleState& shell = ShellModule();
        EXPECT_EQ(shell.modelVariant, r.variant);
        EXPECT_STREQ(shell.displayName, r.product);
        ASSERT_NE(shell.boundEntry, nullptr);
        AEffect* effect = shell.boundEntry(host, shell.modelVariant);
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effectName(effect), r.product);
        // Has to come before the detach: the effect's code lives in the base library, which the
        // detach unloads.
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);

        RtasPlugInGroup group = RtasKitDescribePlugIn(RtasDescriptionOfShell());
        EXPECT_EQ(group.manufacturerName, "Ardent Derad");
        EXPECT_EQ(group.productName, r.product);
        EXPECT_EQ(group.productId, r.productId);
        EXPECT_TRUE(group.wantsMidi);
        EXPECT_TRUE(group.typeOption);
        EXPECT_EQ(group.outputPairs, (std::vector<std::string>{"Out 3+4", "Out 5+6"}));

        EXPECT_EQ(ShellDllMain(module, DLL_PROCESS_DETACH, nullptr), TRUE);
        EXPECT_EQ(RtasKitDllMainCalls(DLL_PROCESS_DETACH), detaches + 1);
        // A null handle shows that the detach gave up the last reference to the base library.
        EXPECT_EQ(GetModuleHandleA(base.c_str()), nullptr) << "the base library stays loaded";
        EXPECT_STREQ(RtasProductName(), "");
        EXPECT_EQ(ShellModule().modelVariant, -1);
        EXPECT_EQ(ShellModule().boundEntry, nullptr);
        // Gives back the test's own load from moduleNamed, which is separate from the shell's hold
        // on the base library.
        FreeLibrary(module);
    }
}

TEST(ShellModule, AnUnknownNameStaysLoadedWithoutModelOrDescription) {
    // The base library is in place, so the missing model below can only come from the file name.
    copyTo(ORVIX_FAKE_BASE, BaseModulePath());
    HMODULE module = moduleNamed("Orvix NX Brio 2.so");
    ASSERT_NE(module, nullptr);
    const int attaches = RtasKitDllMainCalls(DLL_PROCESS_ATTACH);

    // An unknown name is no failure to the loader: attach still answers TRUE and the kit still
    // gets its call.
    EXPECT_EQ(ShellDllMain(module, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(RtasKitDllMainCalls(DLL_PROCESS_ATTACH), attaches + 1);
    EXPECT_EQ(ShellModule().modelVariant, -1);
    RtasPlugInGroup group = RtasKitDescribePlugIn(RtasDescriptionOfShell());
    EXPECT_EQ(group.productName, "");
    EXPECT_EQ(group.productId, 0u);

    EXPECT_EQ(ShellDllMain(module, DLL_PROCESS_DETACH, nullptr), TRUE);
    FreeLibrary(module);
}

TEST(ShellModule, ABaseLibraryThatCannotBeBoundLeavesTheEntryNull) {
    struct Row {
        const char* staged; // null: nothing at the base library's place
        bool loaded;
        size_t boxes;
    };
    // The two rows fail at different steps. With no file the load itself fails, which shows one
    // box; a library without the entry loads and stays loaded, and neither a box nor a line on
    // stderr appears.
    for (const Row& r : {Row{nullptr, false, 1}, Row{ORVIX_FAKE_BASE_WITHOUT_ENTRY, true, 0}}) {
        SCOPED_TRACE(r.staged ? r.staged : "no base library");
        std::error_code ec;
        // Clears what an earlier test or row left there. The error code overload reports a failure
        // without throwing.
        fs::remove(BaseModulePath(), ec);
        if (r.staged) copyTo(r.staged, BaseModulePath());
        HMODULE module = moduleNamed("Orvix NX Brio.so");
        ASSERT_NE(module, nullptr);
        // Has to exist before the attach, so that a box shown during it is recorded.
        win32::ScriptedDialogs dialogs;

        testing::internal::CaptureStderr();
        EXPECT_EQ(ShellDllMain(module, DLL_PROCESS_ATTACH, nullptr), TRUE);
        const std::string said = testing::internal::GetCapturedStderr();
        // The model follows from the file name alone, so it is set even though no entry was bound.
        EXPECT_EQ(ShellModule().modelVariant, 1);
        EXPECT_EQ(ShellModule().baseModule != nullptr, r.loaded);
        EXPECT_EQ(ShellModule().boundEntry, nullptr);
        const auto shown = dialogs.shown();
        // Stops the test on a wrong count, since shown[0] is read below.
        ASSERT_EQ(shown.size(), r.boxes);
        if (r.boxes) {
            EXPECT_EQ(shown[0].caption, "Fatal Error!");
            EXPECT_EQ(shown[0].text, "Unable to load the Orvix Control Base Module!\r\n"
                                     "Please try to reinstall the Orvix NX Software Package");
            EXPECT_EQ(shown[0].style, MB_OK);
            // The box keeps its text; the terminal is told which file was looked for, and why it failed.
            EXPECT_EQ(
                said,
                "Orvix NX Brio: the Orvix Control Base Module \"" + BaseModulePath() +
                    "\" could not be loaded: cannot open shared object file: No such file or directory\n");
        } else {
            EXPECT_EQ(said, "");
        }

        // In the first row there is no base library to let go of, and detach still has to answer
        // TRUE.
        EXPECT_EQ(ShellDllMain(module, DLL_PROCESS_DETACH, nullptr), TRUE);
        FreeLibrary(module);
    }
}
