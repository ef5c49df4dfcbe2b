// The committed descriptions and images are what the generator writes, and they are embedded.
#include "base/Resource.h"
#include "tests/support/TestSupport.h"

#include "platform/gui/CBitmap.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>

namespace {

// A file that cannot be opened gives an empty string, so callers must rule out empty text before
// taking two equal results as a match.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Skips names that start with a dot, which covers the "." and ".." entries. A folder that cannot
// be opened gives an empty set, and the set's ordering makes comparisons independent of the order
// readdir delivers.
std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Same size and the same pixels (compressed bytes may differ between zlib versions).
bool samePixels(const std::string& a, const std::string& b) {
    VSTGUI::CBitmap x(0, 0), y(0, 0);
    // An image that does not load counts as different, so two missing files do not pass as equal.
    if (!x.loadPNG(a.data(), a.size()) || !y.loadPNG(b.data(), b.size())) return false;
    // The sizes must agree first, because the loops use the bounds of x to read y as well.
    if (x.getWidth() != y.getWidth() || x.getHeight() != y.getHeight()) return false;
    for (int row = 0; row < x.getHeight(); ++row)
        for (int col = 0; col < x.getWidth(); ++col)
            if (x.getPixel(col, row) != y.getPixel(col, row)) return false;
    return true;
}

TEST(GeneratedResources, CommittedFilesAreTheGeneratorsOutput) {
    const std::string out = testsupport::root() + "/generated";
    const std::string source = std::string(ORVIX_SOURCE_DIR) + "/resources/controlcenter";
    const std::string command =
        "python3 '" + std::string(ORVIX_SOURCE_DIR) + "/tools/controlcenter/generate.py' '" + out + "'";
    // Without a successful run there is nothing meaningful to compare, so the test ends here.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* name : {"Engine.xml", "Editor.xml"}) {
        const std::string committed = readFile(source + "/XML/" + name);
        ASSERT_FALSE(committed.empty()) << name;
        // Comparing inside EXPECT_TRUE keeps a failure to the file's name instead of printing both
        // whole texts.
        EXPECT_TRUE(readFile(out + "/XML/" + name) == committed)
            << name << " differs from the generator's output";
        // rfind with start position 0 can match only at the beginning, which makes this a prefix
        // test.
        EXPECT_EQ(committed.rfind("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>", 0), 0u) << name;
        Ardent::IO::Resource embedded("XML", name);
        // The size is passed along, so the comparison covers all embedded bytes and does not stop
        // at a zero byte.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(embedded.getData()), embedded.getSize()),
                  committed);
    }
    const std::set<std::string> images = filesIn(source + "/PNG");
    EXPECT_EQ(images.size(), 54u); // 53 images and the font
    // Comparing whole sets finds images missing on either side, while the loop below covers only
    // committed ones.
    EXPECT_EQ(filesIn(out + "/PNG"), images);
    for (const std::string& name : images) {
        const std::string committed = readFile(source + "/PNG/" + name);
        EXPECT_TRUE(samePixels(readFile(out + "/PNG/" + name), committed)) << name;
        EXPECT_TRUE(Ardent::IO::Resource("PNG", name).isLoaded()) << name;
    }
    // The message dialogs' picture is a bitmap resource of its own.
    EXPECT_TRUE(samePixels(readFile(out + "/BITMAP/137"), readFile(source + "/BITMAP/137")));
    // Loads the picture through its resource name, as opposed to the file comparison above, so
    // this checks the embedded copy.
    VSTGUI::CBitmap picture(VSTGUI::CResourceDescription("BITMAP/137"));
    EXPECT_EQ(picture.getWidth(), 64);
    EXPECT_EQ(picture.getHeight(), 64);
}

} // namespace
