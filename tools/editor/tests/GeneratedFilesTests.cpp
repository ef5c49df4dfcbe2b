// The editor descriptions and images are made by hand with tools/editor; rerunning both must give
// what is committed (and embedded).
#include "base/Resource.h"
#include "platform/gui/CBitmap.h"
#include "tests/support/TestSupport.h"
#include "tools/editor/EditorImages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that line ends stay as they are in the byte comparisons. A file that
// can't be opened comes back as an empty string, not as an error.
std::string readFile(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const fs::path kResources = fs::path(ORVIX_SOURCE_DIR) / "resources" / "orvixcontrol";

// Three copies must agree byte for byte: the freshly generated one, the one in the resource folder
// and the one embedded in the binary. After a change to the generator, the last two need renewing.
TEST(EditorFiles, TheGeneratorWritesTheCommittedDescriptions) {
    const fs::path out = fs::path(testsupport::root()) / "generated";
    const std::string command =
        std::string(ORVIX_PYTHON) + " " + ORVIX_SOURCE_DIR + "/tools/editor/generate.py " + out.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* name : {"editor.xml", "editorGL.xml"}) {
        const std::string generated = readFile(out / name);
        // Two unreadable files would both be empty and compare equal, so the generated one must
        // have content first.
        ASSERT_FALSE(generated.empty()) << name;
        EXPECT_EQ(generated, readFile(kResources / "XML" / name)) << name;
        Ardent::IO::Resource embedded("XML", name);
        ASSERT_TRUE(embedded.isLoaded()) << name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(embedded.getData()), embedded.getSize()),
                  generated)
            << name;
    }
}

TEST(EditorFiles, TheImageToolDrawsTheCommittedImages) {
    const fs::path out = fs::path(testsupport::root()) / "images";
    // writeImages expects its folder to exist already.
    fs::create_directories(out);
    std::string error;
    ASSERT_TRUE(editorimages::writeImages(out.string(), error)) << error;

    std::set<std::string> committed;
    uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(kResources / "PNG")) {
        committed.insert(entry.path().filename().string());
        total += entry.file_size();
    }
    const std::vector<std::string> names = editorimages::imageNames();
    // Compared as sets, so order doesn't matter, but a stray file in the folder fails just like a
    // missing one.
    EXPECT_EQ(committed, std::set<std::string>(names.begin(), names.end()));
    // The whole folder must stay below 1048576 bytes (1 MiB).
    EXPECT_LT(total, 1u << 20);

    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        VSTGUI::CBitmap drawn(1, 1), stored(1, 1);
        const std::string a = readFile(out / name), b = readFile(kResources / "PNG" / name);
        // Pixels are compared instead of file bytes, so the same picture compressed differently
        // still passes.
        ASSERT_TRUE(drawn.loadPNG(a.data(), a.size()));
        ASSERT_TRUE(stored.loadPNG(b.data(), b.size()));
        ASSERT_EQ(drawn.getWidth(), stored.getWidth());
        ASSERT_EQ(drawn.getHeight(), stored.getHeight());
        int differing = 0;
        for (int y = 0; y < drawn.getHeight(); ++y)
            for (int x = 0; x < drawn.getWidth(); ++x)
                differing += drawn.getPixel(x, y) != stored.getPixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

} // namespace
